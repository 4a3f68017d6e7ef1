// The system's resolver on what needs no name server (address literals, an
// empty host, localhost), and the tests' own table resolver that stands in
// for it wherever a test needs a made-up name or a lookup that never ends.
#include "forward/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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

// What a lookup of `resolver` ends with, polled for at most 10 s; an error
// saying so when it is still under way then.
wsengine::Resolution lookUp(const wsengine::NameResolver& resolver, const std::string& host,
                            int port, ForwardTransport transport) {
  const auto lookup = resolver.lookUp(host, port, transport);
  for (int round = 0; round < 2000; ++round) {
    if (auto answer = lookup->poll()) return *answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  wsengine::Resolution none;
  none.error = "the lookup did not end";
  return none;
}

class ResolverTest : public testing::Test {
 protected:
  wsengine::net::SocketLibrary library_;
};

TEST_F(ResolverTest, AddressLiteralsStandForThemselvesWithThePort) {
  const wsengine::NameResolver& system = wsengine::NameResolver::system();
  EXPECT_THAT(texts(lookUp(system, "127.0.0.1", 514, ForwardTransport::Udp)),
              ElementsAre("127.0.0.1:514"));
  EXPECT_THAT(texts(lookUp(system, "[::1]", 6514, ForwardTransport::Tcp)),
              ElementsAre("[::1]:6514"));
  EXPECT_THAT(texts(lookUp(system, "::1", 514, ForwardTransport::Udp)), ElementsAre("[::1]:514"));
  EXPECT_THAT(texts(wsengine::resolveAddress("[::1]", 514, ForwardTransport::Udp)),
              ElementsAre("[::1]:514"));
}

TEST_F(ResolverTest, LocalhostResolvesToLoopbackOnly) {
  const auto resolution =
      lookUp(wsengine::NameResolver::system(), "localhost", 514, ForwardTransport::Udp);
  EXPECT_EQ(resolution.error, "");
  ASSERT_THAT(resolution.addresses, Not(IsEmpty()));
  for (const std::string& text : texts(resolution)) {
    EXPECT_TRUE(text == "[::1]:514" || text.rfind("127.", 0) == 0) << text;
  }
}

TEST_F(ResolverTest, SaysWhyAHostDoesNotResolve) {
  const auto empty = lookUp(wsengine::NameResolver::system(), "", 514, ForwardTransport::Udp);
  EXPECT_THAT(empty.addresses, IsEmpty());
  EXPECT_THAT(empty.error, HasSubstr("empty"));
  const auto bracketsOnly =
      lookUp(wsengine::NameResolver::system(), "[]", 514, ForwardTransport::Udp);
  EXPECT_THAT(bracketsOnly.error, HasSubstr("empty"));
  // resolveAddress() takes literals only and never looks a name up.
  const auto name = wsengine::resolveAddress("localhost", 514, ForwardTransport::Udp);
  EXPECT_THAT(name.addresses, IsEmpty());
  EXPECT_NE(name.error, "");
}

TEST_F(ResolverTest, TableResolverFollowsItsTableAsItChanges) {
  wstest::TableResolver table;
  table.set("collector.test", {"127.0.0.1", "::1"});
  EXPECT_THAT(texts(lookUp(table, "collector.test", 6514, ForwardTransport::Tcp)),
              ElementsAre("127.0.0.1:6514", "[::1]:6514"));
  table.set("collector.test", {"::1"});
  EXPECT_THAT(texts(lookUp(table, "collector.test", 514, ForwardTransport::Udp)),
              ElementsAre("[::1]:514"));
  table.remove("collector.test");
  const auto gone = lookUp(table, "collector.test", 514, ForwardTransport::Udp);
  EXPECT_THAT(gone.addresses, IsEmpty());
  EXPECT_THAT(gone.error, HasSubstr("not in the test's table"));
  EXPECT_THAT(lookUp(table, "elsewhere.test", 514, ForwardTransport::Udp).error,
              HasSubstr("not in the test's table"));
  EXPECT_THAT(texts(lookUp(table, "127.0.0.1", 514, ForwardTransport::Udp)),
              ElementsAre("127.0.0.1:514"));
  EXPECT_EQ(table.calls(), 5u);
}

TEST_F(ResolverTest, TableResolverKeepsAHeldNameUnderWayUntilReleased) {
  wstest::TableResolver table;
  table.set("collector.test", {"127.0.0.1"});
  table.hold("collector.test");
  const auto held = table.lookUp("collector.test", 514, ForwardTransport::Udp);
  auto dropped = table.lookUp("collector.test", 514, ForwardTransport::Udp);
  // Other names are not held.
  EXPECT_THAT(texts(lookUp(table, "127.0.0.1", 514, ForwardTransport::Udp)),
              ElementsAre("127.0.0.1:514"));
  EXPECT_FALSE(held->poll().has_value());
  EXPECT_EQ(table.waiting(), 2u);
  dropped.reset();
  EXPECT_EQ(table.waiting(), 1u);
  table.set("collector.test", {"::1"});
  EXPECT_FALSE(held->poll().has_value());
  table.release("collector.test");
  EXPECT_EQ(table.waiting(), 0u);
  const auto answer = held->poll();
  ASSERT_TRUE(answer.has_value());
  EXPECT_THAT(texts(*answer), ElementsAre("[::1]:514"));
  EXPECT_THAT(texts(lookUp(table, "collector.test", 514, ForwardTransport::Udp)),
              ElementsAre("[::1]:514"));
  EXPECT_EQ(table.calls(), 4u);
}

}  // namespace
