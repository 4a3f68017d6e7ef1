// The shipped library end to end: what arrives on UDP and TCP is in the file
// of -dir once WirescribeCore_Stop has returned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "core/engine.h"
#include "records/log_file_io.h"
#include "support/engine_library.h"
#include "support/engine_library_test.h"
#include "support/eventually.h"
#include "support/log_files.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LibraryFiles : public EngineLibraryTest {
 protected:
  // Reads the directory anew on each call and keeps the order of the log lines, so tests can check
  // the first, the last and an indexed message. The tests call it after stop(), when the run's
  // records are in the file.
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const std::string& line : logLines(dir_ + "/logs")) result.push_back(messageOf(line));
    return result;
  }
};

TEST_F(LibraryFiles, DatagramAndTcpFrameLandInTheFile) {
  library_->setParameters({"-dir", dir_ + "/logs"});
  ASSERT_EQ(library_->start(), 0) << library_->reports();
  // The port is asked for after a successful start, because it comes from what the running engine
  // listens on.
  UdpClient udp(library_->listeningPort("udp"));
  ASSERT_TRUE(udp.send("<13>1 - host app - - - over udp\n"));
  {
    // The inner scope closes the TCP client before stop(), so its stream has ended by the time the
    // engine shuts down.
    TcpClient tcp(library_->listeningPort("tcp"));
    ASSERT_TRUE(tcp.connected());
    ASSERT_TRUE(tcp.send(octetFrame("<13>1 - host app - - - over tcp")));
  }
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 0);
  const auto stored = messages();
  // The records are counted, not compared by position: they come over two transports, so their
  // order in the file is not fixed. A count of 1 rules out both a loss and a duplicate. The
  // datagram was sent with a trailing newline, which is not part of the stored message.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "<13>1 - host app - - - over udp"), 1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "<13>1 - host app - - - over tcp"), 1);
}

TEST_F(LibraryFiles, WithMlTheRunIsFramedByStartAndStopRecords) {
  library_->setParameters({"-ml", "-dir", dir_ + "/logs"});
  ASSERT_EQ(library_->start(), 0) << library_->reports();
  UdpClient udp(library_->listeningPort("udp"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(udp.send("m" + std::to_string(i)));
  library_->stop();
  const auto stored = messages();
  // Ten datagrams plus the start and the stop record make 12.
  ASSERT_EQ(stored.size(), 12u) << ::testing::PrintToString(stored);
  EXPECT_THAT(stored.front(), HasSubstr(" wirescribe "));
  EXPECT_THAT(stored.front(), HasSubstr(" start - engine started; options: -ml -dir "));
  // The stop record's text is composed before it is itself written, so written is 11: the ten
  // datagrams and the start record. Received counts only what came from outside, hence 10.
  EXPECT_THAT(stored.back(),
              HasSubstr(" stop - engine stopped; received 10, written 11, dropped 0"));
  EXPECT_EQ(stored[1], "m0");
  EXPECT_EQ(stored[10], "m9");
}

// WIRESCRIBE_TCP_MAX_PER_SENDER=1: the second and third connection of one
// sender are closed at once, and the stop record counts them.
TEST_F(LibraryFiles, WithMlTheStopRecordCountsTheConnectionsRefused) {
  setEnvironment("WIRESCRIBE_TCP_MAX_PER_SENDER", "1");
  library_->setParameters({"-ml", "-dir", dir_ + "/logs"});
  const int started = library_->start();
  // Cleared before the ASSERT on the result, since a failed ASSERT leaves the test at once and the
  // variable would then reach later tests in this process.
  clearEnvironment("WIRESCRIBE_TCP_MAX_PER_SENDER");
  ASSERT_EQ(started, 0) << library_->reports();
  // Stays open to the end of the test, so the sender's single place is taken while the next two
  // connections are tried.
  TcpClient served(library_->listeningPort("tcp"));
  ASSERT_TRUE(served.send("<13>served\n"));
  for (int i = 0; i < 2; ++i) {
    TcpClient refused(library_->listeningPort("tcp"));
    // The refusal shows as a close after the connection was made, not as a failed connect, so both
    // are checked in turn.
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.closedByPeer(5000)) << "connection " << i + 2 << " was served";
  }
  library_->stop();
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 3u) << ::testing::PrintToString(stored);
  EXPECT_EQ(stored[1], "<13>served");
  // Refused connections have a count of their own and leave dropped at 0. Written is 2 for the
  // start record and the one served message.
  EXPECT_THAT(stored.back(), HasSubstr(" stop - engine stopped; received 1, written 2, dropped 0, "
                                       "TCP connections refused for their sender 2"));
}

TEST_F(LibraryFiles, WithoutDirNothingIsWrittenAndTheRunIsClean) {
  library_->setParameters({"-ml"});
  // A missing -dir is no start failure: start() gives 0 and the lack shows up only in the reports.
  ASSERT_EQ(library_->start(), 0);
  UdpClient udp(library_->listeningPort("udp"));
  ASSERT_TRUE(udp.send("nowhere"));
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 0);
  EXPECT_TRUE(logFiles(dir_ + "/logs").empty());
  EXPECT_THAT(library_->reports(), HasSubstr("no -dir"));
}

TEST_F(LibraryFiles, ADirectoryAnotherEngineHoldsGives11) {
  wsengine::Engine other;
  // Port 0 lets the system pick a free port, so the two engines cannot collide on an address and
  // the 11 below can come only from the directory.
  other.setConfigure([](wsengine::EngineConfig& config) { config.listen = "udp://127.0.0.1:0"; });
  other.setParameters({"-dir", dir_ + "/logs"});
  ASSERT_EQ(other.start(), 0);
  library_->setParameters({"-dir", dir_ + "/logs"});
  EXPECT_EQ(library_->start(), 11);
  other.stop();
  // The same library object is started again after its failure, so a refused start must leave
  // nothing behind that blocks the next one.
  EXPECT_EQ(library_->start(), 0) << "the directory is free once the other engine stopped";
}

TEST_F(LibraryFiles, ALockFileRemovedMidRunIsTakenAgainSoASecondEngineGets11) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows does not remove a lock file an engine holds open";
#else
  const std::string logs = dir_ + "/logs";
  const std::string lock = logs + "/" + wsengine::DirectoryLock::kFileName;
  wsengine::Engine first;
  first.setConfigure([](wsengine::EngineConfig& config) { config.listen = "udp://127.0.0.1:0"; });
  first.setParameters({"-dir", logs});
  ASSERT_EQ(first.start(), 0);
  // On POSIX systems this removes only the name; the first engine still has its file open. Without
  // a new lock file under that name, a second engine could create and lock one of its own, and
  // both would write to the directory.
  ASSERT_TRUE(std::filesystem::remove(lock));
  // Taken again while no record arrives: the file is back and names its holder.
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(lock);
    std::string pid;
    // An existing but still empty file does not count, as the poll may fall between its creation
    // and the writing of the holder's line.
    return static_cast<bool>(std::getline(in, pid)) && !pid.empty();
  }));
  library_->setParameters({"-dir", logs});
  EXPECT_EQ(library_->start(), 11);
  first.stop();
  EXPECT_EQ(library_->start(), 0) << "the directory is free once the first engine stopped";
#endif
}

TEST_F(LibraryFiles, TheConfiguredFileModeReachesTheLogAndLockFiles) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows files have no POSIX modes";
#else
  const std::string logs = dir_ + "/logs";
  wsengine::Engine engine;
  engine.setConfigure([](wsengine::EngineConfig& config) {
    config.listen = "udp://127.0.0.1:0";
    // Read and write for the owner, nothing for the group, read for others: an unusual mode that a
    // default would hardly give by chance. The common umask 022 takes no bit from it.
    config.fileMode = 0604;
  });
  engine.setParameters({"-dir", logs});
  ASSERT_EQ(engine.start(), 0);
  engine.stop();
  const std::vector<std::string> files = logFiles(logs);
  ASSERT_EQ(files.size(), 1u);
  // The lock file is looked up after stop(), so it has to outlast the run.
  for (const std::string& file : {files[0], logs + "/" + wsengine::DirectoryLock::kFileName}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0604u) << file;
  }
#endif
}

TEST_F(LibraryFiles, BadOptionsAreReportedAndIgnored) {
  library_->setParameters({"-speed", "-files", "many", "-dir", dir_ + "/logs"});
  ASSERT_EQ(library_->start(), 0);
  library_->stop();
  EXPECT_THAT(library_->reports(), HasSubstr("-speed"));
  EXPECT_THAT(library_->reports(), HasSubstr("many"));
  // Exactly one log file, whatever its name, shows that -dir was still understood after the bad
  // options before it.
  EXPECT_THAT(logFiles(dir_ + "/logs"), ElementsAre(::testing::_));
}

}  // namespace
}  // namespace wstest
