// The directory's lock file and the engine's files in it: nothing planted at
// the lock file's name is followed or cut, what the writer creates gets its
// own modes whatever the umask, and a lock file removed while the writer runs
// never lets a second writer in beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine_records/log_directory.h"
#include "engine_records/writer_harness.h"
#include "records/log_file_io.h"
#include "records/log_file_set.h"
#include "records/log_file_writer.h"
#include "records/record_writer.h"
#include "support/temp_directory.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using wsengine::DirectoryLock;
using wsengine::RecordWriter;
using wsengine::Severity;
using wsengine::WriterConfig;
using wstest::record;

#if !defined(_WIN32)
WriterConfig configFor(const fs::path& directory) {
  WriterConfig c;
  c.directory = directory;
  c.keep = true;
  return c;
}
#endif

// What a test plants at D/wirescribe.lock before the writer starts, pointing
// at a file outside D.
struct PlantedCase {
  const char* name;
  bool targetExists;
  bool hardLink;  // a second name of the target rather than a symbolic link
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedAtTheLockFile : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedAtTheLockFile, IsNeitherFollowedNorCutAndNothingIsWrittenBesideIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "wine creates no symbolic links without privileges this test does not have";
#else
  const wstest::TempDirectory dir;
  const fs::path logs = dir.file("logs");
  const fs::path target = dir.file("precious");
  fs::create_directory(logs);
  if (GetParam().targetExists) wstest::writeFile(target, "precious\n");
  const fs::path lock = logs / DirectoryLock::kFileName;
  if (GetParam().hardLink) {
    fs::create_hard_link(target, lock);
  } else {
    fs::create_symlink(target, lock);
  }
  wstest::CollectedReports reports;
  RecordWriter writer(configFor(logs), reports.path());
  ASSERT_EQ(writer.open(), 0) << "a lock that cannot be taken is a write error, not a failed start";
  writer.accept(record("not beside a foreign lock"));
  writer.close();
  if (GetParam().targetExists) {
    EXPECT_EQ(wstest::readFile(target), "precious\n");
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
  EXPECT_EQ(fs::is_symlink(fs::symlink_status(lock)), !GetParam().hardLink);
  EXPECT_THAT(wstest::logMessages(logs), IsEmpty());
  EXPECT_EQ(writer.counters().droppedWriteError, 1u);
  const std::vector<wstest::Report> all = reports.all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].severity, Severity::Error);
  EXPECT_THAT(all[0].text, HasSubstr("cannot lock the directory"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedAtTheLockFile,
                         ::testing::Values(PlantedCase{"SymlinkToAFile", true, false},
                                           PlantedCase{"DanglingSymlink", false, false},
                                           PlantedCase{"HardLinkToAFile", true, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

#if !defined(_WIN32)

// The umask for one test, the earlier one back when it ends.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : earlier_(::umask(mask)) {}
  ~UmaskFor() { ::umask(earlier_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t earlier_;
};

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

#endif

struct ModeCase {
  const char* name;
  unsigned umask;
  unsigned configuredMode;  // the writer's file mode; 0: its default
  unsigned directoryMode;   // of D and the parents made with it
  unsigned fileMode;        // of the log file and the lock file
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CreationModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CreationModes, AreTheWritersOwnAndTheUmaskOnlyNarrowsThem) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows files have no POSIX modes";
#else
  const wstest::TempDirectory dir;
  const fs::path logs = dir.file("a/b/logs");
  wstest::CollectedReports reports;
  {
    const UmaskFor mask(static_cast<mode_t>(GetParam().umask));
    WriterConfig config = configFor(logs);
    if (GetParam().configuredMode != 0) config.fileMode = GetParam().configuredMode;
    RecordWriter writer(config, reports.path());
    ASSERT_EQ(writer.open(), 0);
    writer.accept(record("moded"));
    writer.close();
  }
  EXPECT_THAT(reports.all(), IsEmpty());
  for (const fs::path& made : {fs::path(dir.file("a")), fs::path(dir.file("a/b")), logs}) {
    EXPECT_EQ(modeOf(made), GetParam().directoryMode) << made;
  }
  const std::vector<wsengine::LogFile> files = wsengine::listLogFiles(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(modeOf(files[0].path), GetParam().fileMode);
  EXPECT_EQ(modeOf(logs / DirectoryLock::kFileName), GetParam().fileMode);
  EXPECT_THAT(wstest::logMessages(logs), ElementsAre("moded"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreationModes,
                         ::testing::Values(ModeCase{"UmaskNoneKeepsTheDefaults", 0, 0, 0750, 0640},
                                           ModeCase{"UmaskGroupWrite", 022, 0, 0750, 0640},
                                           ModeCase{"UmaskAllButOwner", 077, 0, 0700, 0600},
                                           ModeCase{"ConfiguredMode", 0, 0604, 0750, 0604},
                                           ModeCase{"ConfiguredModeNarrowed", 077, 0644, 0700,
                                                    0600}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(RemovedLockFile, TakenByAnotherStopsTheWritingUntilTheLockIsFreeAgain) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows does not remove a lock file the writer holds open";
#else
  const wstest::TempDirectory dir;
  wstest::CollectedReports reports;
  wsengine::LogFileCounters counters;
  wsengine::LogFileWriterConfig config;
  config.directory = dir.path();
  config.keep = true;
  config.lockCheckInterval = std::chrono::milliseconds(0);  // checked at every write
  wsengine::LogFileWriter writer(config, reports.path(), counters);
  ASSERT_TRUE(writer.open());
  const std::string first = "first\n";
  writer.write(first.data(), first.size(), 1);
  ASSERT_TRUE(fs::remove(dir.file(DirectoryLock::kFileName)));
  std::string error;
  DirectoryLock other;
  ASSERT_EQ(other.acquire(dir.path(), wsengine::kDefaultFileMode, error),
            DirectoryLock::Result::Locked)
      << error;
  const std::string second = "while another holds the lock\n";
  writer.write(second.data(), second.size(), 1);
  EXPECT_EQ(counters.dropped.load(), 1u);
  ASSERT_EQ(reports.severities(), std::vector<Severity>{Severity::Error});
  EXPECT_THAT(reports.all()[0].text, HasSubstr("another engine holds the directory"));
  other.release();
  writer.retryNow();
  const std::string third = "ours again\n";
  writer.write(third.data(), third.size(), 1);
  writer.close();
  EXPECT_EQ(counters.written.load(), 2u);
  EXPECT_EQ(reports.severities(), (std::vector<Severity>{Severity::Error, Severity::Info}));
  EXPECT_THAT(wstest::logLines(dir.path()), ElementsAre("first", "ours again"));
#endif
}

}  // namespace
