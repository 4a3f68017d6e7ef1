// The system's resolver on what needs no name server (address literals, an
// empty host, localhost), and the tests' own table resolver that stands in
// for it wherever a test needs a made-up name.
#include "forward/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/table_resolver.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using wsengine::ForwardTransport;

std::vector<std::string> texts(const wsengine::Resolution& resolution) {
  std::vector<std::string> all;
  for (const auto& address : resolution.addresses) all.push_back(address.text());
  return all;
}

class ResolverTest : public testing::Test {
 protected:
  wsengine::net::SocketLibrary library_;
};

TEST_F(ResolverTest, AddressLiteralsStandForThemselvesWithThePort) {
  const wsengine::NameResolver& system = wsengine::NameResolver::system();
  EXPECT_THAT(texts(system.resolve("127.0.0.1", 514, ForwardTransport::Udp)),
              ElementsAre("127.0.0.1:514"));
  EXPECT_THAT(texts(system.resolve("[::1]", 6514, ForwardTransport::Tcp)),
              ElementsAre("[::1]:6514"));
  EXPECT_THAT(texts(system.resolve("::1", 514, ForwardTransport::Udp)), ElementsAre("[::1]:514"));
  EXPECT_THAT(texts(wsengine::resolveAddress("[::1]", 514, ForwardTransport::Udp)),
              ElementsAre("[::1]:514"));
}

TEST_F(ResolverTest, LocalhostResolvesToLoopbackOnly) {
  const auto resolution =
      wsengine::NameResolver::system().resolve("localhost", 514, ForwardTransport::Udp);
  EXPECT_EQ(resolution.error, "");
  ASSERT_THAT(resolution.addresses, Not(IsEmpty()));
  for (const std::string& text : texts(resolution)) {
    EXPECT_TRUE(text == "[::1]:514" || text.rfind("127.", 0) == 0) << text;
  }
}

TEST_F(ResolverTest, SaysWhyAHostDoesNotResolve) {
  const auto empty = wsengine::NameResolver::system().resolve("", 514, ForwardTransport::Udp);
  EXPECT_THAT(empty.addresses, IsEmpty());
  EXPECT_THAT(empty.error, HasSubstr("empty"));
  const auto bracketsOnly =
      wsengine::NameResolver::system().resolve("[]", 514, ForwardTransport::Udp);
  EXPECT_THAT(bracketsOnly.error, HasSubstr("empty"));
  // resolveAddress() takes literals only and never looks a name up.
  const auto name = wsengine::resolveAddress("localhost", 514, ForwardTransport::Udp);
  EXPECT_THAT(name.addresses, IsEmpty());
  EXPECT_NE(name.error, "");
}

TEST_F(ResolverTest, TableResolverFollowsItsTableAsItChanges) {
  wstest::TableResolver table;
  table.set("collector.test", {"127.0.0.1", "::1"});
  EXPECT_THAT(texts(table.resolve("collector.test", 6514, ForwardTransport::Tcp)),
              ElementsAre("127.0.0.1:6514", "[::1]:6514"));
  table.set("collector.test", {"::1"});
  EXPECT_THAT(texts(table.resolve("collector.test", 514, ForwardTransport::Udp)),
              ElementsAre("[::1]:514"));
  table.remove("collector.test");
  const auto gone = table.resolve("collector.test", 514, ForwardTransport::Udp);
  EXPECT_THAT(gone.addresses, IsEmpty());
  EXPECT_THAT(gone.error, HasSubstr("not in the test's table"));
  EXPECT_THAT(table.resolve("elsewhere.test", 514, ForwardTransport::Udp).error,
              HasSubstr("not in the test's table"));
  EXPECT_THAT(texts(table.resolve("127.0.0.1", 514, ForwardTransport::Udp)),
              ElementsAre("127.0.0.1:514"));
  EXPECT_EQ(table.calls(), 5u);
}

}  // namespace
