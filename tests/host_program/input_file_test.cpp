// How the host reads its input files and what it shows of them: regular files
// only, never blocking, capped; a byte-order mark skipped, a NUL byte refused,
// control characters escaped in messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "program/bad_input.h"
#include "program/error_line.h"
#include "program/input_file.h"
#include "program/scenario.h"
#include "program/settings_file.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace wshost::program {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the file reader, the settings and script parsers and the message escaping on small inputs
// built in place. The fixture gives a test its own directory: SetUp creates it, file() fills it
// and TearDown removes it. Reading reports through its return value, where an empty string means
// success and other text gives the reason, while the parsers throw BadInput with the source name
// and line number. Tests that need no file stand outside the fixture.
class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wirescribe-input-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so it cannot fail a test that
    // passed. Symbolic links are removed, not followed.
    fs::remove_all(dir_, ignored);
  }
  std::string file(const std::string& name, const std::string& content) const {
    std::string path = (dir_ / name).string();
    // Binary mode keeps every byte as given, so sizes match on Windows too. The temporary stream
    // closes at the end of this statement, so the content is written out before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

TEST_F(InputFileTest, ReadsARegularFileWhole) {
  std::string content;
  // The explicit length 4 takes in the NUL; from the literal alone the string would end after the
  // x.
  EXPECT_EQ(readInputFile(file("a", std::string("x\0y\n", 4)), content), "");
  EXPECT_EQ(content, std::string("x\0y\n", 4));
}

TEST_F(InputFileTest, RefusesADirectory) {
  std::string content = "kept";
  EXPECT_EQ(readInputFile(dir_.string(), content), "not a regular file");
  EXPECT_EQ(content, "kept");
}

TEST_F(InputFileTest, ReadsUpToTheCapAndRefusesMore) {
  std::string content;
  EXPECT_EQ(readInputFile(file("full", std::string(100, 'x')), content, 100), "");
  EXPECT_EQ(content.size(), 100u);
  EXPECT_EQ(readInputFile(file("over", std::string(101, 'x')), content, 100),
            "larger than 100 bytes");
}

TEST_F(InputFileTest, NamesAMissingFile) {
  std::string content;
  EXPECT_THAT(readInputFile((dir_ / "absent").string(), content), StartsWith("cannot open: "));
  EXPECT_THAT(checkRegularFile((dir_ / "absent").string()), StartsWith("cannot open: "));
}

// Files a and b hold the same text, so the answer must come from identity, not content; an absent
// path gives false.
TEST_F(InputFileTest, SameFileSeesThroughDifferentSpellings) {
  const std::string a = file("a", "1");
  const std::string b = file("b", "1");
  EXPECT_TRUE(sameFile(a, (dir_ / "." / "a").string()));
  EXPECT_FALSE(sameFile(a, b));
  EXPECT_FALSE(sameFile(a, (dir_ / "absent").string()));
}

#if !defined(_WIN32)
// A FIFO without a writer would block open() and read() for ever; a device
// such as /dev/zero would read without end.
TEST_F(InputFileTest, RefusesAFifoAndADeviceWithoutBlocking) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string content;
  EXPECT_EQ(readInputFile(fifo, content), "not a regular file");
  EXPECT_EQ(checkRegularFile(fifo), "not a regular file");
  EXPECT_EQ(readInputFile("/dev/zero", content), "not a regular file");
  fs::create_symlink("/dev/zero", dir_ / "link");
  EXPECT_EQ(readInputFile((dir_ / "link").string(), content), "not a regular file");
}
#endif

TEST(ByteOrderMark, IsSkippedAtTheStartOfASettingsFile) {
  const SettingValues values = parseSettings("\xEF\xBB\xBFport = 6000\n", "s.conf");
  EXPECT_EQ(values.at(231), store::AttributeValue(std::int32_t{6000}));
}

TEST(ByteOrderMark, IsSkippedAtTheStartOfAScript) {
  const std::vector<Command> commands = parseScenario("\xEF\xBB\xBFload\nup\n", "s");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].kind, CommandKind::Load);
  EXPECT_EQ(commands[0].text, "load");
}

TEST(ByteOrderMark, IsPartOfTheKeyAnywhereElse) {
  EXPECT_THAT([] { parseSettings("port = 1\n\xEF\xBB\xBFport = 2\n", "s.conf"); },
              ::testing::ThrowsMessage<BadInput>(HasSubstr("s.conf:2: unknown key")));
}

TEST(NulByte, InASettingsValueIsRefusedNamingTheLine) {
  EXPECT_THAT([] { parseSettings(std::string("port = 1\nhostname = a\0b\n", 24), "s.conf"); },
              ::testing::ThrowsMessage<BadInput>(HasSubstr("s.conf:2: a NUL byte at column 13")));
}

TEST(NulByte, InAScriptLineIsRefusedNamingTheLine) {
  EXPECT_THAT([] { parseScenario(std::string("load\nset hostname a\0b\n", 22), "run"); },
              ::testing::ThrowsMessage<BadInput>(HasSubstr("run:2: a NUL byte")));
}

TEST(Printable, EscapesControlCharactersAndKeepsTheRest) {
  // A lone backslash is not doubled, and the two bytes of a UTF-8 letter pass unchanged although
  // both lie above 0x7f.
  EXPECT_EQ(printable("a\x1b[31mb\tc\r\n\x7f\x01 \\ \xC3\xA9"),
            "a\\x1b[31mb\\tc\\r\\n\\x7f\\x01 \\ \xC3\xA9");
}

}  // namespace
}  // namespace wshost::program
