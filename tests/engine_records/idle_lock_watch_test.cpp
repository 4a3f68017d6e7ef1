// The idle writer sees changes in its directory as they happen rather than on
// its timer: with a lock check interval of an hour, a lock file removed or
// replaced while nothing is written is taken again at once, so a second
// engine never gets in beside it; also after the directory was removed and
// made anew by the next write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "engine_records/log_directory.h"
#include "engine_records/writer_harness.h"
#include "records/log_file_io.h"
#include "records/record_writer.h"
#include "support/eventually.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using wsengine::DirectoryLock;
using wstest::record;

enum class Change { Removed, Replaced };

struct IdleCase {
  const char* name;
  Change change;
  // The directory is removed while idle and made anew by a write first.
  bool directoryMadeAnew;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

// True when another holder can no longer take the directory's lock.
bool heldByTheWriter(const fs::path& directory) {
  DirectoryLock other;
  std::string error;
  const DirectoryLock::Result result = other.acquire(directory, wsengine::kDefaultFileMode, error);
  if (result == DirectoryLock::Result::Locked) other.release();
  return result == DirectoryLock::Result::HeldByOther;
}

// How often the writer said it took its lock again.
std::size_t retakes(const wstest::CollectedReports& reports) {
  std::size_t count = 0;
  for (const wstest::Report& report : reports.all()) {
    count += report.text.find("the lock is taken again") != std::string::npos ? 1 : 0;
  }
  return count;
}

class IdleWriterLock : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleWriterLock, IsTakenAgainAsSoonAsItsFileChanges) {
  const wstest::TempDirectory dir;
  const fs::path logs = fs::path(dir.path()) / "logs";
  wsengine::WriterConfig config;
  config.directory = logs;
  config.keep = true;
  // Only the directory's change notice can explain a prompt check.
  config.lockCheckInterval = std::chrono::hours(1);
  wstest::CollectedReports reports;
  wsengine::RecordWriter writer(config, reports.path());
  ASSERT_EQ(writer.open(), 0);
  writer.accept(record("first"));
  ASSERT_TRUE(wstest::eventually([&] { return writer.counters().written == 1; }));
  if (GetParam().directoryMadeAnew) {
    fs::remove_all(logs);
    // The next write makes the directory, its lock and a file again.
    for (int attempt = 0; attempt < 100 && writer.counters().written < 2; ++attempt) {
      writer.accept(record("after the directory was made anew"));
      (void)wstest::eventually([&] { return writer.counters().written >= 2; },
                               std::chrono::milliseconds(100));
    }
    ASSERT_GE(writer.counters().written, 2u);
  }
  const fs::path lock = logs / DirectoryLock::kFileName;
  const std::size_t before = retakes(reports);
  if (GetParam().change == Change::Removed) {
    ASSERT_TRUE(fs::remove(lock));
  } else {
    const fs::path other = logs / "planted";
    std::ofstream(other) << "someone else's\n";
    fs::rename(other, lock);
  }
  // Asked only once the writer says so: a probe that takes the lock itself
  // would keep the writer out.
  EXPECT_TRUE(wstest::eventually([&] { return retakes(reports) > before; }));
  EXPECT_TRUE(heldByTheWriter(logs));
  writer.accept(record("last"));
  writer.close();
  EXPECT_EQ(writer.counters().droppedWriteError, 0u);
  EXPECT_EQ(wstest::logMessages(logs).back(), "last");
}

INSTANTIATE_TEST_SUITE_P(Changes, IdleWriterLock,
                         ::testing::Values(IdleCase{"LockFileRemoved", Change::Removed, false},
                                           IdleCase{"LockFileReplaced", Change::Replaced, false},
                                           IdleCase{"LockFileRemovedAfterTheDirectoryWasMadeAnew",
                                                    Change::Removed, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
