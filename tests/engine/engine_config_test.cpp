#include "core/engine_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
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

TEST(EngineConfig, WithoutVariablesTheDefaultsHold) {
  std::vector<std::string> problems;
  const EngineConfig config = read({}, problems);
  EXPECT_EQ(config.listen, "udp://127.0.0.1:5514,tcp://127.0.0.1:5514");
  EXPECT_EQ(config.fileSizeLimit, 10u * 1024 * 1024);
  EXPECT_EQ(config.receiveBuffer, 64 * 1024 * 1024);
  EXPECT_EQ(config.restartGrace, std::chrono::milliseconds(2000));
  EXPECT_THAT(problems, IsEmpty());
}

TEST(EngineConfig, EveryVariableIsRead) {
  std::vector<std::string> problems;
  const EngineConfig config = read({{"WIRESCRIBE_LISTEN", "tcp://[::1]:0"},
                                    {"WIRESCRIBE_FILE_SIZE", "4096"},
                                    {"WIRESCRIBE_RCVBUF", "1048576"},
                                    {"WIRESCRIBE_MAX_MESSAGE", "2048"},
                                    {"WIRESCRIBE_TCP_THREADS", "4"},
                                    {"WIRESCRIBE_FRAME_TIMEOUT_MS", "500"},
                                    {"WIRESCRIBE_RESTART_GRACE_MS", "0"},
                                    {"WIRESCRIBE_REPORT_FILE", "/tmp/r.txt"}},
                                   problems);
  EXPECT_EQ(config.listen, "tcp://[::1]:0");
  EXPECT_EQ(config.fileSizeLimit, 4096u);
  EXPECT_EQ(config.receiveBuffer, 1048576);
  EXPECT_EQ(config.maxMessage, 2048u);
  EXPECT_EQ(config.connectionThreads, 4);
  EXPECT_EQ(config.frameTimeout, std::chrono::milliseconds(500));
  EXPECT_EQ(config.restartGrace, std::chrono::milliseconds(0));
  EXPECT_EQ(config.reportFile, "/tmp/r.txt");
  EXPECT_THAT(problems, IsEmpty());
}

struct BadValueCase {
  const char* variable;
  const char* value;
};

void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.variable << "=" << c.value; }

const BadValueCase kBadValues[] = {
    {"WIRESCRIBE_FILE_SIZE", "ten"},        {"WIRESCRIBE_FILE_SIZE", "-1"},
    {"WIRESCRIBE_FILE_SIZE", "12"},         {"WIRESCRIBE_RCVBUF", "99999999999999999999"},
    {"WIRESCRIBE_TCP_THREADS", "0"},        {"WIRESCRIBE_TCP_THREADS", "65"},
    {"WIRESCRIBE_MAX_MESSAGE", ""},         {"WIRESCRIBE_FRAME_TIMEOUT_MS", "1.5"},
    {"WIRESCRIBE_RESTART_GRACE_MS", " 10"},
};

class EngineConfigBadValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(EngineConfigBadValue, IsReportedOnceAndTheDefaultKept) {
  std::vector<std::string> problems;
  const EngineConfig config = read({{GetParam().variable, GetParam().value}}, problems);
  const EngineConfig defaults;
  EXPECT_THAT(problems, ElementsAre(HasSubstr(GetParam().variable)));
  EXPECT_EQ(config.fileSizeLimit, defaults.fileSizeLimit);
  EXPECT_EQ(config.receiveBuffer, defaults.receiveBuffer);
  EXPECT_EQ(config.connectionThreads, defaults.connectionThreads);
  EXPECT_EQ(config.maxMessage, defaults.maxMessage);
  EXPECT_EQ(config.frameTimeout, defaults.frameTimeout);
  EXPECT_EQ(config.restartGrace, defaults.restartGrace);
}

INSTANTIATE_TEST_SUITE_P(Values, EngineConfigBadValue, ::testing::ValuesIn(kBadValues));

}  // namespace
