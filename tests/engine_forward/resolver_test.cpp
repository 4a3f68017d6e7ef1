#include "forward/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "forward/hosts_file.h"
#include "support/temp_directory.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using wsengine::ForwardTransport;

std::vector<std::string> texts(const wsengine::Resolution& resolution) {
  std::vector<std::string> all;
  for (const auto& address : resolution.addresses) all.push_back(address.text());
  return all;
}

class ResolverTest : public testing::Test {
 protected:
  void writeHosts(const std::string& text) { std::ofstream(hosts_) << text; }

  wsengine::fwdnet::SocketLibrary library_;
  wstest::TempDirectory dir_;
  std::string hosts_ = dir_.file("hosts");
};

TEST_F(ResolverTest, HostsFileMatchesNamesAndAliasesIgnoringCaseAndComments) {
  writeHosts(
      "# collectors\n"
      "127.0.0.1   localhost\n"
      "127.0.0.1   Collector.Test  central   # the main one\n"
      "::1         collector.test\n"
      "#127.0.0.9  collector.test\n");
  EXPECT_THAT(wsengine::lookupHostsFile(hosts_, "collector.test").addresses,
              ElementsAre("127.0.0.1", "::1"));
  EXPECT_THAT(wsengine::lookupHostsFile(hosts_, "CENTRAL").addresses, ElementsAre("127.0.0.1"));
  EXPECT_TRUE(wsengine::lookupHostsFile(hosts_, "other").addresses.empty());
  EXPECT_FALSE(wsengine::lookupHostsFile(dir_.file("missing"), "collector.test").readable);
}

TEST_F(ResolverTest, ResolvesThroughTheHostsFileWithThePort) {
  writeHosts("127.0.0.1 collector.test\n::1 collector.test\n");
  const auto resolution =
      wsengine::resolveHost("collector.test", 6514, ForwardTransport::Tcp, hosts_);
  EXPECT_EQ(resolution.error, "");
  EXPECT_THAT(texts(resolution), ElementsAre("127.0.0.1:6514", "[::1]:6514"));
}

TEST_F(ResolverTest, ReReadsTheHostsFileAtEachResolution) {
  writeHosts("127.0.0.1 collector.test\n");
  EXPECT_THAT(texts(wsengine::resolveHost("collector.test", 514, ForwardTransport::Udp, hosts_)),
              ElementsAre("127.0.0.1:514"));
  writeHosts("::1 collector.test\n");
  EXPECT_THAT(texts(wsengine::resolveHost("collector.test", 514, ForwardTransport::Udp, hosts_)),
              ElementsAre("[::1]:514"));
}

TEST_F(ResolverTest, AddressLiteralsNeedNoLookup) {
  writeHosts("");
  EXPECT_THAT(texts(wsengine::resolveHost("127.0.0.1", 514, ForwardTransport::Udp, hosts_)),
              ElementsAre("127.0.0.1:514"));
  EXPECT_THAT(texts(wsengine::resolveHost("[::1]", 514, ForwardTransport::Udp, hosts_)),
              ElementsAre("[::1]:514"));
  EXPECT_THAT(texts(wsengine::resolveHost("::1", 514, ForwardTransport::Udp, "")),
              ElementsAre("[::1]:514"));
}

TEST_F(ResolverTest, SaysWhyANameDoesNotResolve) {
  writeHosts("127.0.0.1 collector.test\n");
  const auto missing = wsengine::resolveHost("elsewhere.test", 514, ForwardTransport::Udp, hosts_);
  EXPECT_TRUE(missing.addresses.empty());
  EXPECT_THAT(missing.error, HasSubstr("not in the hosts file"));
  const auto unreadable =
      wsengine::resolveHost("collector.test", 514, ForwardTransport::Udp, dir_.file("none"));
  EXPECT_THAT(unreadable.error, HasSubstr("cannot read the hosts file"));
  EXPECT_THAT(wsengine::resolveHost("", 514, ForwardTransport::Udp, hosts_).error,
              HasSubstr("empty"));
}

}  // namespace
