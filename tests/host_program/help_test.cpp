// --help lists every WIRESCRIBE_* variable the engine reads. The list is taken
// from the engine's sources (each variable is read by its quoted name), so a
// variable added to the engine fails this test until --help names it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "host_program/host_process.h"

namespace wstest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// Every "WIRESCRIBE_NAME" string literal in the engine's .cpp files.
std::set<std::string> variablesTheEngineReads() {
  namespace fs = std::filesystem;
  const std::regex literal("\"(WIRESCRIBE_[A-Z0-9_]*[A-Z0-9])\"");
  std::set<std::string> names;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(WSTEST_SOURCE_DIR) / "engine")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    const std::string text = readText(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

TEST(HostHelp, ListsEveryVariableTheEngineReads) {
  const std::set<std::string> variables = variablesTheEngineReads();
  // The scan itself must find them: at least the ones known when this was written.
  ASSERT_THAT(variables,
              IsSupersetOf({"WIRESCRIBE_LISTEN", "WIRESCRIBE_FILE_SIZE", "WIRESCRIBE_FILE_MODE",
                            "WIRESCRIBE_RCVBUF", "WIRESCRIBE_TCP_THREADS", "WIRESCRIBE_MAX_MESSAGE",
                            "WIRESCRIBE_FRAME_TIMEOUT_MS", "WIRESCRIBE_RESTART_GRACE_MS",
                            "WIRESCRIBE_REPORT_FILE", "WIRESCRIBE_FORWARD_TRANSPORT",
                            "WIRESCRIBE_FORWARD_QUEUE", "WIRESCRIBE_FORWARD_QUEUE_BYTES",
                            "WIRESCRIBE_FORWARD_DRAIN_MS", "WIRESCRIBE_FORWARD_RESOLVE_SECONDS"}));
  HostProcess host({"--help"});
  EXPECT_EQ(host.wait(), 0);
  const std::string out = host.out();
  for (const std::string& name : variables) {
    SCOPED_TRACE(name);
    // Named as a word of its own: WIRESCRIBE_FORWARD_QUEUE_BYTES does not
    // stand for WIRESCRIBE_FORWARD_QUEUE.
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|[^A-Z0-9_])" + name + "([^A-Z0-9_]|$)")))
        << out;
  }
}

// What --quiet keeps, and the settings file's checks, are told too.
TEST(HostHelp, SaysWhatQuietKeepsAndHowSettingsAreChecked) {
  HostProcess host({"--help"});
  EXPECT_EQ(host.wait(), 0);
  const std::string out = host.out();
  EXPECT_THAT(out, HasSubstr("stop summary are still printed"));
  EXPECT_THAT(out, HasSubstr("is refused before anything starts"));
  EXPECT_THAT(out, HasSubstr("directory \"~\" or \"~/...\" is taken from HOME"));
}

}  // namespace
}  // namespace wstest
