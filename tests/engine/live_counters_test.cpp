// The counters of a running engine: with -ml a periodic own record carries
// them as RFC 5424 structured data; with -dir a status file in the directory
// holds them, replaced whole at each interval and once more, exact, at stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/live_counters.h"
#include "support/engine_fixture.h"
#include "support/temp_directory.h"

namespace wstest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Short, so that a periodic update falls well within the time a test waits for it.
constexpr std::chrono::milliseconds kInterval{100};

// A file that does not exist yet gives an empty string, so callers can poll before the first
// write.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The counters' SD-ELEMENT of the newest own "counters" record; empty when none.
std::string newestCountersElement(const CollectingSink& sink) {
  std::string found;
  for (const std::string& message : sink.messages()) {
    const auto at = message.find(" counters [wirescribe@32473 ");
    if (at == std::string::npos) continue;
    const auto end = message.find(']', at);
    // The match starts at the blank before the word, and " counters " is 10 characters long, so at
    // + 10 is the opening bracket. The length end - at - 9 takes in the closing one. Later matches
    // overwrite earlier ones, which leaves the newest.
    found = message.substr(at + 10, end - at - 9);
  }
  return found;
}

class LiveCountersTest : public EngineFixture {
 protected:
  LiveCountersTest() {
    configure("udp://127.0.0.1:0",
              [](wsengine::EngineConfig& config) { config.countersInterval = kInterval; });
  }
  std::string status() const { return readAll(fs::path(dir_.path()) / "wirescribe-status.json"); }
  // Returns void because ASSERT_TRUE needs that; a failed send ends only this helper, not the
  // calling test.
  void sendNumbered(int count) {
    UdpClient client(port("udp"));
    for (int i = 0; i < count; ++i) ASSERT_TRUE(client.send("m" + std::to_string(i)));
  }
  TempDirectory dir_;
};

TEST_F(LiveCountersTest, TheOwnRecordCarriesTheCountersAsStructuredData) {
  engine_.setParameters({"-ml"});
  ASSERT_EQ(engine_.start(), 0);
  sendNumbered(5);
  ASSERT_TRUE(eventually([&] {
    // The quotes and blanks around the pair make the match exact: neither 50 nor a longer name
    // ending in udpReceived would fit.
    return newestCountersElement(sink_).find(" udpReceived=\"5\" ") != std::string::npos;
  })) << newestCountersElement(sink_);
  engine_.stop();
  const std::string element = newestCountersElement(sink_);
  // Well formed: PARAM-NAME="digits" pairs only, every counter named once.
  const std::regex wellFormed(R"(\[wirescribe@32473( [A-Za-z]{1,32}="\d+")+\])");
  EXPECT_TRUE(std::regex_match(element, wellFormed)) << element;
  // The names come from the engine's own field list, so a counter added there is checked here
  // without a change. The values of this default object are not used.
  for (const auto& [name, value] : wsengine::counterFields(wsengine::EngineCounters{})) {
    EXPECT_THAT(element, HasSubstr(std::string(" ") + name + "=\"")) << name;
  }
  EXPECT_THAT(element, HasSubstr(" received=\"5\" "));
}

TEST_F(LiveCountersTest, TheStatusFileFollowsTheRunAndEndsExact) {
  engine_.setParameters({"-dir", dir_.path()});
  ASSERT_EQ(engine_.start(), 0);
  sendNumbered(7);
  ASSERT_TRUE(eventually([&] {
    // Both searches use one reading of the file, so they judge the same state and not two
    // successive ones. The comma after 7 keeps 70 from matching.
    const std::string text = status();
    return text.find("\"udpReceived\": 7,") != std::string::npos &&
           text.find("\"running\": true") != std::string::npos;
  })) << status();
  engine_.stop();
  const std::string text = status();
  EXPECT_THAT(text, HasSubstr("\"running\": false"));
  // With -ml absent no own record is added, so written equals the seven datagrams.
  EXPECT_THAT(text, HasSubstr("\"written\": 7,"));
  EXPECT_THAT(text, HasSubstr("\"dropped\": 0,"));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "wirescribe-status.json.tmp"));
  // No own records without -ml.
  EXPECT_EQ(newestCountersElement(sink_), "");
}

TEST_F(LiveCountersTest, WithoutItsThreadTheRunGoesOnAndTheStopStillCounts) {
  // The fault must be set before start(), which is where the thread would be created.
  env_.inject(Fault::CountersThread);
  engine_.setParameters({"-dir", dir_.path(), "-ml"});
  ASSERT_EQ(engine_.start(), 0);
  EXPECT_THAT(reports(), Contains(HasSubstr("cannot create the counters thread")));
  sendNumbered(3);
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0);
  // With no thread to write at intervals, these numbers can come only from the write at stop.
  // There is no wait after sending, so stop() must also take in what is still queued on the
  // socket.
  EXPECT_THAT(status(), HasSubstr("\"udpReceived\": 3,"));
  EXPECT_THAT(status(), HasSubstr("\"running\": false"));
}

#if !defined(_WIN32)
TEST_F(LiveCountersTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  const std::string target = dir_.file("target");
  { std::ofstream(target) << "keep\n"; }
  // The link sits where the engine builds its next status file. Opening it as it stands would
  // overwrite the target's text.
  fs::create_symlink(target, fs::path(dir_.path()) / "wirescribe-status.json.tmp");
  engine_.setParameters({"-dir", dir_.path()});
  ASSERT_EQ(engine_.start(), 0);
  engine_.stop();
  EXPECT_EQ(readAll(target), "keep\n");
  EXPECT_THAT(status(), HasSubstr("\"running\": false"));
  // Had the link been renamed into place, the status file itself would now be a link.
  EXPECT_FALSE(fs::is_symlink(fs::path(dir_.path()) / "wirescribe-status.json"));
}
#endif

}  // namespace
}  // namespace wstest
