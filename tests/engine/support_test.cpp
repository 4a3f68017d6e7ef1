// The helpers the engine tests decide with: they must not pass by accident.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/log_files.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

using ::testing::ElementsAre;

TEST(TestSupport, MessageOfSkipsTimeAndSenderOnly) {
  EXPECT_EQ(messageOf("2026-12-22T18:00:00.000001Z 127.0.0.1:514 <13>1 a b  c"), "<13>1 a b  c");
  EXPECT_EQ(messageOf("2026-12-22T18:00:00.000001Z - <46>1 own"), "<46>1 own");
  EXPECT_EQ(messageOf("2026-12-22T18:00:00.000001Z 127.0.0.1:514 "), "");
  EXPECT_EQ(messageOf("no-sender"), "");
}

TEST(TestSupport, LogLinesReadOnlyTheEngineFilesOldestFirst) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const auto binary = std::ios::out | std::ios::binary;
  std::ofstream(dir + "/wirescribe-20261222T180000.000002Z-00000002.log", binary) << "second\n";
  std::ofstream(dir + "/wirescribe-20261222T180000.000001Z-00000001.log", binary)
      << "first a\nfirst b\n";
  std::ofstream(dir + "/notes.log") << "foreign\n";
  EXPECT_THAT(logLines(dir), ElementsAre("first a", "first b", "second"));
  EXPECT_EQ(logFiles(dir).size(), 2u);
}

TEST(TestSupport, PortOfReadsTheNumberAfterTheLastColon) {
  EXPECT_EQ(portOf("udp://127.0.0.1:40123"), 40123);
  EXPECT_EQ(portOf("tcp://[::1]:514"), 514);
}

TEST(TestSupport, OctetFrameCountsBytes) { EXPECT_EQ(octetFrame("a\nb"), "3 a\nb"); }

}  // namespace
}  // namespace wstest
