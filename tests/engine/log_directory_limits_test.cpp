// The shipped library keeps its log directory within the limits its
// variables set: WIRESCRIBE_DIR_BUDGET, WIRESCRIBE_MAX_AGE, and closed files
// compressed by default (WIRESCRIBE_COMPRESS), loaded as a host loads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "records/log_file_name.h"
#include "records/utc_timestamp.h"
#include "support/engine_library.h"
#include "support/engine_library_test.h"
#include "support/eventually.h"

namespace wstest {
namespace {

namespace fs = std::filesystem;

// Log file names carry microseconds, so ages are turned into that unit. The product, 86400000000,
// does not fit 32 bits, so the first factor is already 64 bits wide.
constexpr std::int64_t kMicrosPerDay = std::int64_t{86400} * 1000000;

// The names in `directory` that are the engine's log files, plain or
// compressed, sorted (so oldest first).
std::vector<std::string> logNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // Whatever parses as neither form is skipped, so other files in the directory do not disturb
    // the comparison.
    if (wsengine::parseLogFileName(name) ||
        wsengine::parseLogFileNameWith(name, wsengine::kCompressedSuffix)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isGzip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  // A file shorter than two bytes fails the read, and the stream then tests false. The casts
  // matter where char is signed: 0x8b would be negative there and never equal.
  return in && static_cast<unsigned char>(magic[0]) == 0x1f &&
         static_cast<unsigned char>(magic[1]) == 0x8b;
}

struct LimitRow {
  const char* name;
  std::vector<std::pair<const char*, const char*>> variables;
  std::vector<double> plantedDaysAgo;  // 1000 bytes each, oldest first
  std::vector<std::size_t> kept;       // indexes into the planted files
};

void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.name; }

// The base is already a test fixture, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class LogDirectoryLimitsTest : public EngineLibraryTest,
                               public ::testing::WithParamInterface<LimitRow> {
 protected:
  // Clearing the variables here and not at the end of the test body also covers a failed ASSERT,
  // so no row's limits leak into the next.
  void TearDown() override {
    for (const auto& [name, value] : GetParam().variables) clearEnvironment(name);
    EngineLibraryTest::TearDown();
  }
  std::string logs() const { return dir_ + "/logs"; }
};

TEST_P(LogDirectoryLimitsTest, TheVariablesReachRetention) {
  const LimitRow& row = GetParam();
  for (const auto& [name, value] : row.variables) setEnvironment(name, value);
  fs::create_directories(logs());
  // Taken once, so the planted files keep their exact distances from one another.
  const std::int64_t now = wsengine::toUnixMicros(std::chrono::system_clock::now());
  std::vector<std::string> planted;
  std::uint64_t seq = 0;
  for (const double daysAgo : row.plantedDaysAgo) {
    const std::string name = wsengine::formatLogFileName(
        {now - static_cast<std::int64_t>(daysAgo * static_cast<double>(kMicrosPerDay)), ++seq});
    // 999 characters and the newline make the 1000 bytes the budget row reckons with. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // engine starts.
    std::ofstream(logs() + "/" + name, std::ios::binary) << std::string(999, 'x') << '\n';
    planted.push_back(name);
  }
  library_->setParameters({"-dir", logs(), "-keep"});
  ASSERT_EQ(library_->start(), 0) << library_->reports();
  library_->stop();
  std::vector<std::string> expected;
  for (const std::size_t i : row.kept) expected.push_back(planted[i]);
  std::vector<std::string> names = logNames(logs());
  // Guards the pop_back() below, which is undefined on an empty vector.
  ASSERT_FALSE(names.empty());
  // Its time is later than those of the planted files, so it sorts last.
  names.pop_back();  // the run's own file
  EXPECT_EQ(names, expected);
}

// Five files of 1000 bytes against a budget of 2500 leave the newest two, indexes 3 and 4, as a
// third would make 3000. The age row drops only index 0 and keeps the file planted 2 days ago.
// Compression is off in these rows, since it would change both the names compared and the sizes
// counted.
const LimitRow kLimitRows[] = {
    {"BudgetDeletesTheOldest",
     {{"WIRESCRIBE_DIR_BUDGET", "2500"}, {"WIRESCRIBE_COMPRESS", "0"}},
     {5, 4, 3, 2, 1},
     {3, 4}},
    {"MaxAgeDeletesTheOld",
     {{"WIRESCRIBE_MAX_AGE", "86400"}, {"WIRESCRIBE_COMPRESS", "0"}},
     {3, 2, 0.1},
     {1, 2}},
    {"DefaultBudgetKeepsASmallDirectory", {{"WIRESCRIBE_COMPRESS", "0"}}, {3, 2, 1}, {0, 1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Variables, LogDirectoryLimitsTest, ::testing::ValuesIn(kLimitRows),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A fixture without parameters that sets no variables, so the engine's defaults apply.
class LogCompressionTest : public EngineLibraryTest {
 protected:
  std::string logs() const { return dir_ + "/logs"; }
};

TEST_F(LogCompressionTest, ByDefaultClosedFilesAreCompressedInTheBackground) {
  fs::create_directories(logs());
  const std::string name = wsengine::formatLogFileName({946684800000000, 1});  // 2000-01-01
  // Planted before the start, so the engine finds it as a closed file of an earlier run.
  std::ofstream(logs() + "/" + name, std::ios::binary) << "an earlier run's record\n";
  library_->setParameters({"-dir", logs(), "-keep"});
  ASSERT_EQ(library_->start(), 0) << library_->reports();
  const std::string packed = logs() + "/" + name + std::string(wsengine::kCompressedSuffix);
  // Waits for both halves, the packed file present and the plain one gone, while the engine still
  // runs, because the work goes on in the background after start() has returned.
  EXPECT_TRUE(eventually([&] { return fs::exists(packed) && !fs::exists(logs() + "/" + name); }));
  library_->stop();
  EXPECT_TRUE(isGzip(packed));
}

}  // namespace
}  // namespace wstest
