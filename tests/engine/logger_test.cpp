// util-linux logger as a real client of the shipped library: each message
// lands in the file exactly once, whole, in order per connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/child_process.h"
#include "support/engine_library.h"
#include "support/log_files.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

struct LoggerCase {
  const char* name;
  std::vector<std::string> options;  // besides -n 127.0.0.1 -P PORT
  bool tcp;
  std::size_t length;  // of the message text
  const char* header;  // the stored message starts with this
};

void PrintTo(const LoggerCase& c, std::ostream* os) { *os << c.name; }

const LoggerCase kCases[] = {
    {"UdpRfc5424", {"--udp", "--rfc5424"}, false, 40, "<13>1 "},
    {"UdpRfc3164", {"--udp", "--rfc3164"}, false, 40, "<13>"},
    {"TcpRfc5424", {"--tcp", "--rfc5424"}, true, 40, "<13>1 "},
    {"TcpRfc3164", {"--tcp", "--rfc3164"}, true, 40, "<13>"},
    {"TcpOctetCount", {"--tcp", "--octet-count", "--rfc5424"}, true, 40, "<13>1 "},
    {"UdpLongLine", {"--udp", "--rfc5424", "-S", "65000"}, false, 60000, "<13>1 "},
    {"TcpOctetCountLongLine", {"--tcp", "--octet-count", "-S", "65000"}, true, 60000, "<13>1 "},
};

class Logger : public ::testing::TestWithParam<LoggerCase> {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "logger is a POSIX program";
#else
    logger_ = findProgram("logger");
    if (logger_.empty()) GTEST_SKIP() << "util-linux logger is not installed";
    startTestNetwork();
    dir_ = temp_.path();
    setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0,tcp://127.0.0.1:0");
    library_ = std::make_unique<EngineLibrary>(dir_);
    library_->setParameters({"-dir", dir_ + "/logs"});
    ASSERT_EQ(library_->start(), 0) << library_->reports();
#endif
  }
  void TearDown() override {
    library_.reset();
    clearEnvironment("WIRESCRIBE_LISTEN");
  }
  std::vector<std::string> loggerCommand(const LoggerCase& c) const {
    std::vector<std::string> argv{logger_, "-n", "127.0.0.1", "-P",
                                  std::to_string(library_->listeningPort(c.tcp ? "tcp" : "udp"))};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    return argv;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const std::string& line : logLines(dir_ + "/logs")) result.push_back(messageOf(line));
    return result;
  }
  std::string logger_;
  TempDirectory temp_;
  std::string dir_;
  std::unique_ptr<EngineLibrary> library_;
};

TEST_P(Logger, OneMessageLandsOnceAndWhole) {
  const LoggerCase& c = GetParam();
  std::string text = "hello from logger " + std::string(c.name) + " ";
  text += std::string(c.length - text.size(), 'x');
  auto argv = loggerCommand(c);
  argv.push_back(text);
  ASSERT_EQ(runToEnd(argv), 0);
  library_->stop();
  ASSERT_EQ(library_->exitCode(), 0);
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 1u) << ::testing::PrintToString(stored);
  EXPECT_THAT(stored.front(), StartsWith(c.header));
  EXPECT_THAT(stored.front(), EndsWith(" " + text));
}

// Lines on standard input go out on one connection (TCP) or as one datagram
// each (UDP); they are stored in the order sent.
class LoggerLines : public Logger {};

TEST_P(LoggerLines, LinesFromStandardInputKeepTheirOrder) {
  const LoggerCase& c = GetParam();
  std::string input;
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    texts.push_back("line " + std::to_string(i) + " of " + c.name);
    input += texts.back() + "\n";
  }
  ASSERT_EQ(runToEnd(loggerCommand(c), input), 0);
  library_->stop();
  const auto stored = messages();
  ASSERT_EQ(stored.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_THAT(stored[i], EndsWith(" " + texts[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Logger, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });
// The cases with short lines.
INSTANTIATE_TEST_SUITE_P(Modes, LoggerLines, ::testing::ValuesIn(kCases, kCases + 5),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wstest
