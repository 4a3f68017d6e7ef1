// What a build with a client-only TLS (Windows) says: a tls:// listener
// fails the start saying that receiving is not available. A build that
// receives skips it (tls_receive_tests and tls_session_tests cover that).
// Client certificates are in every build (tls_session_tests and
// tls_sink_forward_tests present one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exit_codes.h"
#include "support/engine_fixture.h"
#include "tls/tls_session.h"

namespace wstest {
namespace {

constexpr const char* kNoReceiving = "tls:// receiving is not available in this build";

class TlsClientOnly : public EngineFixture {
 protected:
  void SetUp() override {
    if (wsengine::tls::receivingAvailable()) GTEST_SKIP() << "this build receives over TLS";
  }
};

TEST_F(TlsClientOnly, ATlsListenerFailsTheStartSayingReceivingIsNotAvailable) {
  configure("tls://127.0.0.1:0", [](wsengine::EngineConfig& config) {
    config.tlsCertFile = "server.pem";
    config.tlsKeyFile = "server.key";
  });
  EXPECT_EQ(engine_.start(), wsengine::EXIT_CODE_NO_ACCEPT_THREAD_CONFIG);
  EXPECT_TRUE(reported(std::string("listen address 'tls://127.0.0.1:0': ") + kNoReceiving))
      << ::testing::PrintToString(reports());
}

}  // namespace
}  // namespace wstest
