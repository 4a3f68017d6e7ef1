#include "core/engine_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wsengine::EngineConfig;

EngineConfig read(const std::map<std::string, std::string>& environment,
                  std::vector<std::string>& problems) {
  return wsengine::readEngineConfig(
      [&](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
      },
      problems);
}

TEST(EngineConfig, UdpThreadsByDefaultAreHalfTheProcessorsFromOneToFour) {
  const int half = static_cast<int>(std::thread::hardware_concurrency() / 2);
  EXPECT_EQ(wsengine::defaultUdpThreads(), std::clamp(half, 1, 4));
}

TEST(EngineConfig, WithoutVariablesTheDefaultsHold) {
  std::vector<std::string> problems;
  const EngineConfig config = read({}, problems);
  EXPECT_EQ(config.listen, "udp://127.0.0.1:5514,tcp://127.0.0.1:5514");
  EXPECT_EQ(config.fileSizeLimit, 10u * 1024 * 1024);
  EXPECT_EQ(config.fileMode, 0640u);
  EXPECT_EQ(config.receiveBuffer, 64 * 1024 * 1024);
  EXPECT_EQ(config.maxMessage, 65536u);
  EXPECT_EQ(config.frameTimeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(config.restartGrace, std::chrono::milliseconds(2000));
  EXPECT_EQ(config.connectionThreads, 2);
  EXPECT_EQ(config.udpThreads, wsengine::defaultUdpThreads());
  EXPECT_EQ(config.frameDeadline, std::chrono::milliseconds(60000));
  EXPECT_EQ(config.heldBudget, std::size_t{64} << 20);
  EXPECT_EQ(config.maxConnections, 4096u);
  EXPECT_EQ(config.maxPerSender, 256u);
  EXPECT_EQ(config.reportFile, "");
  EXPECT_EQ(config.forward.queueRecords, wsengine::ForwardSettings().queueRecords);
  EXPECT_TRUE(config.compress);
  EXPECT_EQ(config.directoryBudget, std::uint64_t{1} << 30);
  EXPECT_EQ(config.maxAge, std::chrono::seconds(0));
  EXPECT_THAT(problems, IsEmpty());
}

TEST(EngineConfig, EveryVariableIsRead) {
  std::vector<std::string> problems;
  const EngineConfig config = read({{"WIRESCRIBE_LISTEN", "tcp://[::1]:0"},
                                    {"WIRESCRIBE_FILE_SIZE", "4096"},
                                    {"WIRESCRIBE_FILE_MODE", "600"},
                                    {"WIRESCRIBE_RCVBUF", "1048576"},
                                    {"WIRESCRIBE_MAX_MESSAGE", "2048"},
                                    {"WIRESCRIBE_TCP_THREADS", "4"},
                                    {"WIRESCRIBE_FRAME_TIMEOUT_MS", "500"},
                                    {"WIRESCRIBE_FRAME_DEADLINE_MS", "700"},
                                    {"WIRESCRIBE_TCP_HELD_BYTES", "1048576"},
                                    {"WIRESCRIBE_TCP_MAX_CONNECTIONS", "100"},
                                    {"WIRESCRIBE_TCP_MAX_PER_SENDER", "10"},
                                    {"WIRESCRIBE_RESTART_GRACE_MS", "0"},
                                    {"WIRESCRIBE_REPORT_FILE", "/tmp/r.txt"},
                                    {"WIRESCRIBE_FORWARD_QUEUE", "77"}},
                                   problems);
  EXPECT_EQ(config.listen, "tcp://[::1]:0");
  EXPECT_EQ(config.fileSizeLimit, 4096u);
  EXPECT_EQ(config.fileMode, 0600u);
  EXPECT_EQ(config.receiveBuffer, 1048576);
  EXPECT_EQ(config.maxMessage, 2048u);
  EXPECT_EQ(config.connectionThreads, 4);
  EXPECT_EQ(config.frameTimeout, std::chrono::milliseconds(500));
  EXPECT_EQ(config.frameDeadline, std::chrono::milliseconds(700));
  EXPECT_EQ(config.heldBudget, 1048576u);
  EXPECT_EQ(config.maxConnections, 100u);
  EXPECT_EQ(config.maxPerSender, 10u);
  EXPECT_EQ(config.restartGrace, std::chrono::milliseconds(0));
  EXPECT_EQ(config.reportFile, "/tmp/r.txt");
  EXPECT_EQ(config.forward.queueRecords, 77u);
  EXPECT_THAT(problems, IsEmpty());
}

// The bounds of each number are taken; the length bound counts zeros ahead.
struct GoodValueCase {
  const char* name;
  const char* variable;
  const char* value;
  std::uint64_t expected;
};

// Printed by its name in test output.
void PrintTo(const GoodValueCase& c, std::ostream* os) { *os << c.name; }

std::uint64_t numberOf(const EngineConfig& config, const std::string& variable) {
  if (variable == "WIRESCRIBE_FILE_SIZE") return config.fileSizeLimit;
  if (variable == "WIRESCRIBE_FILE_MODE") return config.fileMode;
  if (variable == "WIRESCRIBE_RCVBUF") return static_cast<std::uint64_t>(config.receiveBuffer);
  if (variable == "WIRESCRIBE_MAX_MESSAGE") return config.maxMessage;
  if (variable == "WIRESCRIBE_TCP_THREADS") {
    return static_cast<std::uint64_t>(config.connectionThreads);
  }
  if (variable == "WIRESCRIBE_UDP_THREADS") return static_cast<std::uint64_t>(config.udpThreads);
  if (variable == "WIRESCRIBE_FRAME_TIMEOUT_MS") {
    return static_cast<std::uint64_t>(config.frameTimeout.count());
  }
  if (variable == "WIRESCRIBE_FRAME_DEADLINE_MS") {
    return static_cast<std::uint64_t>(config.frameDeadline.count());
  }
  if (variable == "WIRESCRIBE_TCP_HELD_BYTES") return config.heldBudget;
  if (variable == "WIRESCRIBE_TCP_MAX_CONNECTIONS") return config.maxConnections;
  if (variable == "WIRESCRIBE_TCP_MAX_PER_SENDER") return config.maxPerSender;
  if (variable == "WIRESCRIBE_COMPRESS") return config.compress ? 1 : 0;
  if (variable == "WIRESCRIBE_DIR_BUDGET") return config.directoryBudget;
  if (variable == "WIRESCRIBE_MAX_AGE") return static_cast<std::uint64_t>(config.maxAge.count());
  return static_cast<std::uint64_t>(config.restartGrace.count());
}

class EngineConfigGoodValue : public ::testing::TestWithParam<GoodValueCase> {};

TEST_P(EngineConfigGoodValue, IsTakenWithoutAReport) {
  std::vector<std::string> problems;
  const EngineConfig config = read({{GetParam().variable, GetParam().value}}, problems);
  EXPECT_EQ(numberOf(config, GetParam().variable), GetParam().expected);
  EXPECT_THAT(problems, IsEmpty());
}

const GoodValueCase kGoodValues[] = {
    {"FileSizeLowest", "WIRESCRIBE_FILE_SIZE", "1024", 1024},
    {"FileSizeHighest", "WIRESCRIBE_FILE_SIZE", "4294967295", 4294967295u},
    {"FileSizeNineteenCharacters", "WIRESCRIBE_FILE_SIZE", "0000000000000001024", 1024},
    {"FileModeLowest", "WIRESCRIBE_FILE_MODE", "600", 0600},
    {"FileModeHighest", "WIRESCRIBE_FILE_MODE", "777", 0777},
    {"FileModeFourCharacters", "WIRESCRIBE_FILE_MODE", "0644", 0644},
    {"ReceiveBufferHighest", "WIRESCRIBE_RCVBUF", "1073741823", 1073741823},
    {"MaxMessageLowest", "WIRESCRIBE_MAX_MESSAGE", "480", 480},
    {"MaxMessageHighest", "WIRESCRIBE_MAX_MESSAGE", "16777216", 16777216},
    {"ThreadsOne", "WIRESCRIBE_TCP_THREADS", "1", 1},
    {"ThreadsHighest", "WIRESCRIBE_TCP_THREADS", "64", 64},
    {"UdpThreadsOne", "WIRESCRIBE_UDP_THREADS", "1", 1},
    {"UdpThreadsHighest", "WIRESCRIBE_UDP_THREADS", "64", 64},
    {"FrameTimeoutLowest", "WIRESCRIBE_FRAME_TIMEOUT_MS", "10", 10},
    {"FrameTimeoutAnHour", "WIRESCRIBE_FRAME_TIMEOUT_MS", "3600000", 3600000},
    {"RestartGraceHighest", "WIRESCRIBE_RESTART_GRACE_MS", "600000", 600000},
    {"FrameDeadlineLowest", "WIRESCRIBE_FRAME_DEADLINE_MS", "10", 10},
    {"FrameDeadlineADay", "WIRESCRIBE_FRAME_DEADLINE_MS", "86400000", 86400000},
    {"HeldBytesLowest", "WIRESCRIBE_TCP_HELD_BYTES", "65536", 65536},
    {"HeldBytesFourGigabytesLessOne", "WIRESCRIBE_TCP_HELD_BYTES", "4294967295", 4294967295u},
    {"MaxConnectionsOne", "WIRESCRIBE_TCP_MAX_CONNECTIONS", "1", 1},
    {"MaxConnectionsAMillion", "WIRESCRIBE_TCP_MAX_CONNECTIONS", "1000000", 1000000},
    {"MaxPerSenderOne", "WIRESCRIBE_TCP_MAX_PER_SENDER", "1", 1},
    {"MaxPerSenderAMillion", "WIRESCRIBE_TCP_MAX_PER_SENDER", "1000000", 1000000},
    {"CompressOff", "WIRESCRIBE_COMPRESS", "0", 0},
    {"CompressOn", "WIRESCRIBE_COMPRESS", "1", 1},
    {"DirectoryBudgetNone", "WIRESCRIBE_DIR_BUDGET", "0", 0},
    {"DirectoryBudgetHighest", "WIRESCRIBE_DIR_BUDGET", "4611686018427387904",
     std::uint64_t{1} << 62},
    {"MaxAgeADay", "WIRESCRIBE_MAX_AGE", "86400", 86400},
    {"MaxAgeHighest", "WIRESCRIBE_MAX_AGE", "3153600000", 3153600000u},
};

INSTANTIATE_TEST_SUITE_P(Values, EngineConfigGoodValue, ::testing::ValuesIn(kGoodValues),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct BadValueCase {
  const char* name;
  const char* variable;
  const char* value;
  std::string problem;
};

// The forwarder's largest queue bound, as the report writes it (it depends on the platform).
const std::string kSizeMax = std::to_string(std::numeric_limits<std::size_t>::max());
// The largest budget of held bytes: 2^40, or less where a size is narrower.
const std::string kHeldBytesMax = std::to_string(
    std::min<std::uint64_t>(std::uint64_t{1} << 40, std::numeric_limits<std::size_t>::max()));

// The UDP threads' default, as the report writes it (it depends on the processors).
const std::string kUdpThreadsDefault = std::to_string(wsengine::defaultUdpThreads());

// Printed by its name in test output.
void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.name; }

class EngineConfigBadValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(EngineConfigBadValue, IsReportedOnceAndTheDefaultKept) {
  std::vector<std::string> problems;
  const EngineConfig config = read({{GetParam().variable, GetParam().value}}, problems);
  const EngineConfig defaults;
  EXPECT_THAT(problems, ElementsAre(GetParam().problem));
  EXPECT_EQ(config.fileSizeLimit, defaults.fileSizeLimit);
  EXPECT_EQ(config.fileMode, defaults.fileMode);
  EXPECT_EQ(config.receiveBuffer, defaults.receiveBuffer);
  EXPECT_EQ(config.connectionThreads, defaults.connectionThreads);
  EXPECT_EQ(config.udpThreads, defaults.udpThreads);
  EXPECT_EQ(config.maxMessage, defaults.maxMessage);
  EXPECT_EQ(config.frameTimeout, defaults.frameTimeout);
  EXPECT_EQ(config.restartGrace, defaults.restartGrace);
  EXPECT_EQ(config.forward.queueRecords, defaults.forward.queueRecords);
  EXPECT_EQ(config.compress, defaults.compress);
  EXPECT_EQ(config.directoryBudget, defaults.directoryBudget);
  EXPECT_EQ(config.maxAge, defaults.maxAge);
}

const BadValueCase kBadValues[] = {
    {"FileSizeWord", "WIRESCRIBE_FILE_SIZE", "ten",
     "WIRESCRIBE_FILE_SIZE=\"ten\" is not a number from 1024 to 4294967295; the default "
     "10485760 is kept"},
    {"FileSizeNegative", "WIRESCRIBE_FILE_SIZE", "-1",
     "WIRESCRIBE_FILE_SIZE=\"-1\" is not a number from 1024 to 4294967295; the default "
     "10485760 is kept"},
    {"FileSizeBelowTheLowest", "WIRESCRIBE_FILE_SIZE", "12",
     "WIRESCRIBE_FILE_SIZE=\"12\" is not a number from 1024 to 4294967295; the default "
     "10485760 is kept"},
    {"FileSizeAboveTheHighest", "WIRESCRIBE_FILE_SIZE", "4294967296",
     "WIRESCRIBE_FILE_SIZE=\"4294967296\" is not a number from 1024 to 4294967295; the default "
     "10485760 is kept"},
    {"FileSizeTwentyCharacters", "WIRESCRIBE_FILE_SIZE", "00000000000000001024",
     "WIRESCRIBE_FILE_SIZE=\"00000000000000001024\" is not a number from 1024 to 4294967295; "
     "the default 10485760 is kept"},
    {"FileModeNotOctal", "WIRESCRIBE_FILE_MODE", "680",
     "WIRESCRIBE_FILE_MODE=\"680\" is not an octal number from 600 to 777; the default 640 is "
     "kept"},
    {"FileModeWord", "WIRESCRIBE_FILE_MODE", "rw",
     "WIRESCRIBE_FILE_MODE=\"rw\" is not an octal number from 600 to 777; the default 640 is "
     "kept"},
    {"FileModeEmpty", "WIRESCRIBE_FILE_MODE", "",
     "WIRESCRIBE_FILE_MODE=\"\" is not an octal number from 600 to 777; the default 640 is kept"},
    {"FileModeOwnerCannotWrite", "WIRESCRIBE_FILE_MODE", "444",
     "WIRESCRIBE_FILE_MODE=\"444\" is not an octal number from 600 to 777; the default 640 is "
     "kept"},
    {"FileModeSetUserId", "WIRESCRIBE_FILE_MODE", "4640",
     "WIRESCRIBE_FILE_MODE=\"4640\" is not an octal number from 600 to 777; the default 640 is "
     "kept"},
    {"FileModeFiveCharacters", "WIRESCRIBE_FILE_MODE", "00640",
     "WIRESCRIBE_FILE_MODE=\"00640\" is not an octal number from 600 to 777; the default 640 is "
     "kept"},
    {"FileModeSigned", "WIRESCRIBE_FILE_MODE", "+640",
     "WIRESCRIBE_FILE_MODE=\"+640\" is not an octal number from 600 to 777; the default 640 is "
     "kept"},
    {"ReceiveBufferBeyond64Bits", "WIRESCRIBE_RCVBUF", "99999999999999999999",
     "WIRESCRIBE_RCVBUF=\"99999999999999999999\" is not a number from 4096 to 1073741823; the "
     "default 67108864 is kept"},
    {"ThreadsZero", "WIRESCRIBE_TCP_THREADS", "0",
     "WIRESCRIBE_TCP_THREADS=\"0\" is not a number from 1 to 64; the default 2 is kept"},
    {"ThreadsAboveTheHighest", "WIRESCRIBE_TCP_THREADS", "65",
     "WIRESCRIBE_TCP_THREADS=\"65\" is not a number from 1 to 64; the default 2 is kept"},
    {"ThreadsPlusSign", "WIRESCRIBE_TCP_THREADS", "+3",
     "WIRESCRIBE_TCP_THREADS=\"+3\" is not a number from 1 to 64; the default 2 is kept"},
    {"UdpThreadsZero", "WIRESCRIBE_UDP_THREADS", "0",
     "WIRESCRIBE_UDP_THREADS=\"0\" is not a number from 1 to 64; the default " +
         kUdpThreadsDefault + " is kept"},
    {"UdpThreadsAboveTheHighest", "WIRESCRIBE_UDP_THREADS", "65",
     "WIRESCRIBE_UDP_THREADS=\"65\" is not a number from 1 to 64; the default " +
         kUdpThreadsDefault + " is kept"},
    {"MaxMessageEmpty", "WIRESCRIBE_MAX_MESSAGE", "",
     "WIRESCRIBE_MAX_MESSAGE=\"\" is not a number from 480 to 16777216; the default 65536 is "
     "kept"},
    {"FrameTimeoutFraction", "WIRESCRIBE_FRAME_TIMEOUT_MS", "1.5",
     "WIRESCRIBE_FRAME_TIMEOUT_MS=\"1.5\" is not a number from 10 to 3600000; the default "
     "10000 is kept"},
    {"RestartGraceBlankAhead", "WIRESCRIBE_RESTART_GRACE_MS", " 10",
     "WIRESCRIBE_RESTART_GRACE_MS=\" 10\" is not a number from 0 to 600000; the default 2000 "
     "is kept"},
    {"RestartGraceBlankBehind", "WIRESCRIBE_RESTART_GRACE_MS", "10 ",
     "WIRESCRIBE_RESTART_GRACE_MS=\"10 \" is not a number from 0 to 600000; the default 2000 "
     "is kept"},
    {"FrameDeadlineZero", "WIRESCRIBE_FRAME_DEADLINE_MS", "0",
     "WIRESCRIBE_FRAME_DEADLINE_MS=\"0\" is not a number from 10 to 86400000; the default 60000 "
     "is kept"},
    {"HeldBytesBelowTheLowest", "WIRESCRIBE_TCP_HELD_BYTES", "65535",
     "WIRESCRIBE_TCP_HELD_BYTES=\"65535\" is not a number from 65536 to " + kHeldBytesMax +
         "; the default 67108864 is kept"},
    {"MaxConnectionsZero", "WIRESCRIBE_TCP_MAX_CONNECTIONS", "0",
     "WIRESCRIBE_TCP_MAX_CONNECTIONS=\"0\" is not a number from 1 to 1000000; the default 4096 "
     "is kept"},
    {"MaxPerSenderAboveTheHighest", "WIRESCRIBE_TCP_MAX_PER_SENDER", "1000001",
     "WIRESCRIBE_TCP_MAX_PER_SENDER=\"1000001\" is not a number from 1 to 1000000; the default "
     "256 is kept"},
    {"CompressWord", "WIRESCRIBE_COMPRESS", "yes",
     "WIRESCRIBE_COMPRESS=\"yes\" is not a number from 0 to 1; the default 1 is kept"},
    {"CompressTwo", "WIRESCRIBE_COMPRESS", "2",
     "WIRESCRIBE_COMPRESS=\"2\" is not a number from 0 to 1; the default 1 is kept"},
    {"DirectoryBudgetAboveTheHighest", "WIRESCRIBE_DIR_BUDGET", "4611686018427387905",
     "WIRESCRIBE_DIR_BUDGET=\"4611686018427387905\" is not a number from 0 to "
     "4611686018427387904; the default 1073741824 is kept"},
    {"MaxAgeWithAUnit", "WIRESCRIBE_MAX_AGE", "7d",
     "WIRESCRIBE_MAX_AGE=\"7d\" is not a number from 0 to 3153600000; the default 0 is kept"},
    {"ForwardQueueZero", "WIRESCRIBE_FORWARD_QUEUE", "0",
     "WIRESCRIBE_FORWARD_QUEUE=\"0\" is not a number from 1 to " + kSizeMax +
         "; the default 1000000 is kept"},
};

INSTANTIATE_TEST_SUITE_P(Values, EngineConfigBadValue, ::testing::ValuesIn(kBadValues),
                         [](const auto& tested) { return std::string(tested.param.name); });

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs here
#endif
}

void clearVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);          // NOLINT(concurrency-mt-unsafe): no other thread runs here
#endif
}

TEST(EngineConfig, FromEnvironmentReadsTheProcessEnvironment) {
  setVariable("WIRESCRIBE_TCP_THREADS", "7");
  setVariable("WIRESCRIBE_FORWARD_QUEUE", "1234");
  setVariable("WIRESCRIBE_FORWARD_TRANSPORT", "many");
  std::vector<std::string> problems;
  const EngineConfig config = wsengine::readEngineConfigFromEnvironment(problems);
  clearVariable("WIRESCRIBE_TCP_THREADS");
  clearVariable("WIRESCRIBE_FORWARD_QUEUE");
  clearVariable("WIRESCRIBE_FORWARD_TRANSPORT");
  EXPECT_EQ(config.connectionThreads, 7);
  EXPECT_EQ(config.forward.queueRecords, 1234u);
  EXPECT_THAT(problems, ElementsAre("WIRESCRIBE_FORWARD_TRANSPORT=\"many\" is not \"udp\", "
                                    "\"tcp\", \"relp\" or \"tls\"; the default udp is kept"));
}

}  // namespace
