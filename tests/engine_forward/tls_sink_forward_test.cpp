// The forwarder over TLS to `openssl s_server` on loopback (the tls_peer
// fixture's sinks, which write every byte they receive to a file): every
// record arrives, in order, on every platform, the host given as a name and
// as an address; to a sink that requires a client certificate of its CA,
// the forwarder's own certificate (WIRESCRIBE_FORWARD_TLS_CERT/KEY) is
// served when the CA signed it, and without one no record arrives and the
// forwarder reports the refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "forward/forwarder.h"
#include "support/eventually.h"
#include "support/report_log.h"

namespace {

using wsengine::Forwarder;
using wsengine::ForwardSettings;
using wsengine::ForwardTransport;

std::string peerFile(const std::string& name) {
  return std::string(WIRESCRIBE_TLS_PEER_DIR) + "/" + name;
}

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int sinkPort(const char* name = "sink-port") {
  std::ifstream file(peerFile(name));
  int port = 0;
  file >> port;
  return port;
}

// How many lines of `text` (openssl's error output) tell an error.
std::size_t errorLines(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find(":error:"); at != std::string::npos;
       at = text.find(":error:", at + 1))
    ++count;
  return count;
}

// How many of `texts` appear in `received` one after the other, in order.
std::size_t inOrder(const std::string& received, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  std::size_t found = 0;
  for (const std::string& text : texts) {
    const std::size_t where = received.find(text, at);
    if (where == std::string::npos) break;
    at = where + text.size();
    ++found;
  }
  return found;
}

struct HostRow {
  const char* label;
  const char* host;
};

class TlsSinkForward : public testing::TestWithParam<HostRow> {};

TEST_P(TlsSinkForward, EveryRecordArrivesInOrder) {
  const HostRow& row = GetParam();
  ForwardSettings settings;
  settings.transport = ForwardTransport::Tls;
  settings.tls.caFile = peerFile("ca.pem");
  wstest::ReportLog log;
  Forwarder forwarder(row.host, sinkPort(), settings, log.path());
  ASSERT_EQ(forwarder.start(), 0);
  std::vector<std::string> texts;
  const std::string run =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 0; i < 2000; ++i) {
    // A space after the number keeps "record 1" from matching "record 10".
    texts.push_back("sink record " + std::to_string(i) + " of run " + run + " via " + row.label +
                    " ");
    wsengine::Record record;
    record.received = std::chrono::system_clock::now();
    record.message =
        "<14>1 2026-12-24T12:00:00.000000+00:00 host app - - - " + texts.back() + "end";
    forwarder.accept(record);
  }
  const bool all = wstest::eventually(
      [&] { return inOrder(readAll(peerFile("sink.out")), texts) == texts.size(); });
  forwarder.stop();
  EXPECT_TRUE(all) << inOrder(readAll(peerFile("sink.out")), texts) << " of " << texts.size()
                   << " arrived in order; reports: " << testing::PrintToString(log.lines());
  EXPECT_EQ(forwarder.counters().forwarded, texts.size());
  EXPECT_THAT(log.containing("refused"), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TlsSinkForward,
                         testing::Values(HostRow{"name", "localhost"},
                                         HostRow{"address", "127.0.0.1"}),
                         [](const testing::TestParamInfo<HostRow>& row) {
                           return std::string(row.param.label);
                         });

struct CertificateRow {
  const char* label;
  const char* cert;  // the forwarder's; empty: none
  const char* key;
  bool served;
};

class TlsSinkForwardClientCertificate : public testing::TestWithParam<CertificateRow> {};

TEST_P(TlsSinkForwardClientCertificate, IsServedOnlyWhenTheCaSignedIt) {
  const CertificateRow& row = GetParam();
  ForwardSettings settings;
  settings.transport = ForwardTransport::Tls;
  settings.tls.caFile = peerFile("ca.pem");
  if (*row.cert != '\0') {
    settings.tls.certFile = peerFile(row.cert);
    settings.tls.keyFile = peerFile(row.key);
  }
  const std::size_t errorsBefore = errorLines(readAll(peerFile("verify-sink.err")));
  wstest::ReportLog log;
  Forwarder forwarder("localhost", sinkPort("verify-sink-port"), settings, log.path());
  ASSERT_EQ(forwarder.start(), 0) << testing::PrintToString(log.lines());
  std::vector<std::string> texts;
  const std::string run =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 0; i < 200; ++i) {
    texts.push_back("verified record " + std::to_string(i) + " of run " + run + " via " +
                    row.label + " ");
    wsengine::Record record;
    record.received = std::chrono::system_clock::now();
    record.message =
        "<14>1 2026-12-24T12:00:00.000000+00:00 host app - - - " + texts.back() + "end";
    forwarder.accept(record);
  }
  if (row.served) {
    const bool all = wstest::eventually(
        [&] { return inOrder(readAll(peerFile("verify-sink.out")), texts) == texts.size(); });
    forwarder.stop();
    EXPECT_TRUE(all) << inOrder(readAll(peerFile("verify-sink.out")), texts) << " of "
                     << texts.size()
                     << " arrived in order; reports: " << testing::PrintToString(log.lines());
    EXPECT_EQ(forwarder.counters().forwarded, texts.size());
    return;
  }
  // The sink refuses the session (it writes why to its error file), and the
  // forwarder reports that as a refused handshake, also under TLS 1.3 where
  // the server's refusal comes after the client's handshake: it waits for
  // the server's word before it sends. No record reaches the sink, and none
  // is counted as forwarded.
  const bool refused = wstest::eventually(
      [&] { return errorLines(readAll(peerFile("verify-sink.err"))) > errorsBefore; });
  const bool reported = wstest::eventually([&] { return !log.containing("refused").empty(); });
  forwarder.stop();
  EXPECT_TRUE(refused) << readAll(peerFile("verify-sink.err"));
  EXPECT_TRUE(reported) << testing::PrintToString(log.lines());
  EXPECT_EQ(inOrder(readAll(peerFile("verify-sink.out")), texts), 0u)
      << testing::PrintToString(log.lines());
  EXPECT_EQ(forwarder.counters().forwarded, 0u) << testing::PrintToString(log.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsSinkForwardClientCertificate,
    testing::Values(CertificateRow{"SignedByTheCa", "rsa-client.pem", "rsa-client.key", true},
                    CertificateRow{"Missing", "", "", false},
                    CertificateRow{"OfAnotherCa", "rsa-rogue-client.pem", "rsa-rogue-client.key",
                                   false}),
    [](const testing::TestParamInfo<CertificateRow>& row) { return std::string(row.param.label); });

}  // namespace
