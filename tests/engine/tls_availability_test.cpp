// What a build with a client-only TLS (Windows) says: a tls:// listener
// fails the start saying that receiving is not available, and a client
// certificate is refused saying so. Rows for what a build has are
// skipped (tls_receive_tests, tls_forward_tests and tls_session_tests cover
// it).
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

TEST(TlsClientCertificates, AreRefusedSayingSoWhereTheBuildHasNone) {
  if (wsengine::tls::clientCertificatesAvailable())
    GTEST_SKIP() << "this build presents client certificates";
  std::string why;
  EXPECT_EQ(wsengine::tls::Context::client({"ca.pem", "client.pem", "client.key"}, why), nullptr);
  EXPECT_EQ(why, "a client certificate is not available in this build");
}

}  // namespace
}  // namespace wstest
