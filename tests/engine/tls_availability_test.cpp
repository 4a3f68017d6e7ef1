// A build without TLS (Windows) says so at start: a tls:// listener fails the
// start naming it, and tls forwarding is not usable, for the same reason. In
// a build with TLS these rows are skipped (tls_receive_tests and
// tls_forward_tests cover it there).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exit_codes.h"
#include "forward/forward_settings.h"
#include "support/engine_fixture.h"
#include "tls/tls_session.h"

namespace wstest {
namespace {

constexpr const char* kUnavailable = "TLS is not available in this build of the engine";

class TlsUnavailable : public EngineFixture {
 protected:
  void SetUp() override {
    if (wsengine::tls::available()) GTEST_SKIP() << "this build has TLS";
  }
};

TEST_F(TlsUnavailable, ATlsListenerFailsTheStartNamingIt) {
  configure("tls://127.0.0.1:0", [](wsengine::EngineConfig& config) {
    config.tlsCertFile = "server.pem";
    config.tlsKeyFile = "server.key";
  });
  EXPECT_EQ(engine_.start(), wsengine::EXIT_CODE_NO_ACCEPT_THREAD_CONFIG);
  EXPECT_TRUE(reported(std::string("listen address 'tls://127.0.0.1:0': ") + kUnavailable))
      << ::testing::PrintToString(reports());
}

TEST_F(TlsUnavailable, TlsForwardingIsNotUsable) {
  wsengine::ForwardSettings settings;
  settings.transport = wsengine::ForwardTransport::Tls;
  settings.tls.caFile = "ca.pem";
  std::string why;
  EXPECT_FALSE(wsengine::forwardTlsUsable(settings, why));
  EXPECT_EQ(why, kUnavailable);
}

}  // namespace
}  // namespace wstest
