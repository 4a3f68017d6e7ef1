// Where the shipped library's reports reach an operator: every line of a
// report file carries its UTC time stamp, the log directory holds a bounded
// report file of every run (the reports made before it opened included), a
// link planted at its name is never followed, and a report file that cannot
// be opened is itself reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine.h"
#include "support/engine_library.h"
#include "support/engine_library_test.h"
#include "support/temp_directory.h"

namespace wstest {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "2026-12-24T09:41:07.123456Z warning: TEXT"
const std::regex kStampedLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (info|warning|error): .*)");

MATCHER(IsStamped, "starts with a UTC time stamp and a severity") {
  return std::regex_match(arg, kStampedLine);
}

class ReportFileTest : public EngineLibraryTest {
 protected:
  void TearDown() override {
    clearEnvironment("WIRESCRIBE_TCP_THREADS");
    clearEnvironment("WIRESCRIBE_REPORT_FILE_SIZE");
    EngineLibraryTest::TearDown();
  }
  std::string logs() const { return dir_ + "/logs"; }
  std::string directoryReports() const { return readAll(logs() + "/wirescribe-report.log"); }
  // One run on -dir logs, started and stopped.
  void run() {
    library_->setParameters({"-dir", logs()});
    ASSERT_EQ(library_->start(), 0) << library_->reports();
    library_->stop();
  }
};

TEST_F(ReportFileTest, TheDirectoryKeepsTheRunsReportsStampedFromItsStart) {
  // A problem found before the directory is known.
  setEnvironment("WIRESCRIBE_TCP_THREADS", "many");
  run();
  const std::vector<std::string> lines = linesOf(directoryReports());
  ASSERT_THAT(lines, Not(IsEmpty()));
  EXPECT_THAT(lines, Each(IsStamped()));
  EXPECT_THAT(lines, Contains(HasSubstr("warning: WIRESCRIBE_TCP_THREADS=\"many\" is not")));
  EXPECT_THAT(lines, Contains(HasSubstr("info: records go to the directory")));
  EXPECT_THAT(lines, Contains(HasSubstr("listening on udp://127.0.0.1:")));
  // The host's report file (WIRESCRIBE_REPORT_FILE) has the same lines, stamped.
  EXPECT_THAT(linesOf(library_->reports()), Each(IsStamped()));
}

TEST_F(ReportFileTest, LaterRunsAppendToIt) {
  run();
  const std::size_t first = linesOf(directoryReports()).size();
  run();
  const std::vector<std::string> lines = linesOf(directoryReports());
  EXPECT_GT(lines.size(), first);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("records go to the directory") != std::string::npos;
                          }),
            2);
}

TEST_F(ReportFileTest, ItIsBoundedByMovingAFullFileAside) {
  constexpr std::uintmax_t kLimit = 4096;
  setEnvironment("WIRESCRIBE_REPORT_FILE_SIZE", std::to_string(kLimit));
  // Each run makes a few reports of some 100 bytes: 40 runs fill the limit
  // more than twice.
  for (int i = 0; i < 40; ++i) {
    run();
    if (HasFailure()) return;
  }
  const fs::path current = logs() + "/wirescribe-report.log";
  const fs::path older = logs() + "/wirescribe-report.1.log";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(current), kLimit);
  EXPECT_LE(fs::file_size(older), kLimit);
  EXPECT_GT(fs::file_size(older), kLimit / 2);
  EXPECT_THAT(linesOf(readAll(older.string())), Each(IsStamped()));
  // The last run's reports are in the current file.
  EXPECT_THAT(linesOf(directoryReports()), Contains(HasSubstr("records go to the directory")));
}

#if !defined(_WIN32)
TEST_F(ReportFileTest, ALinkPlantedAtItsNameIsNeitherFollowedNorWritten) {
  fs::create_directories(logs());
  const std::string target = dir_ + "/target";
  { std::ofstream(target) << "keep\n"; }
  fs::create_symlink(target, logs() + "/wirescribe-report.log");
  run();
  EXPECT_EQ(readAll(target), "keep\n");
  EXPECT_THAT(library_->reports(), HasSubstr("cannot open the report file"));
  EXPECT_THAT(library_->reports(), HasSubstr("reports are not kept in the directory"));
}
#endif

TEST(ReportFileFallback, AReportFileThatCannotBeOpenedIsReportedOnStandardError) {
  TempDirectory scratch;
  wsengine::Engine engine;
  const std::string unopenable = scratch.file("no-such-folder/reports.txt");
  engine.setConfigure([&](wsengine::EngineConfig& config) {
    config.listen = "udp://127.0.0.1:0";
    config.reportFile = unopenable;
  });
  engine.setParameters({});
  testing::internal::CaptureStderr();
  const int started = engine.start();
  engine.stop();
  const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStderr());
  ASSERT_EQ(started, 0);
  EXPECT_THAT(lines, Contains(HasSubstr("error: cannot open the report file \"" + unopenable)));
  EXPECT_THAT(lines, Contains(HasSubstr("reports go to standard error")));
  // The reports that follow are on standard error, each stamped.
  EXPECT_THAT(lines, Contains(HasSubstr("wirescribe-engine: info: listening on udp://")));
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z wirescribe-engine: .*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
}

}  // namespace
}  // namespace wstest
