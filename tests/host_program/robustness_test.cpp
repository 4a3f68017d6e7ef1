// wirescribe-host given hostile files, a closed standard output and signals:
// it never blocks on an input, never dies before its shut-down order, and
// reports what it refuses as one escaped line with exit status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "host_program/host_process.h"
#include "loader/module_library.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace wstest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Longer than any run of the host here; a host that blocks is killed then.
constexpr auto kRunLimit = std::chrono::seconds(10);

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool hasLine(const std::string& text, const std::string& part) {
  const auto all = lines(text);
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// "DIR" becomes the case's directory, "BIN" the folder of the built binaries.
std::string substitute(std::string text, const std::string& dir) {
  for (const auto& [mark, path] : {std::pair<std::string, std::string>{"DIR", dir},
                                   std::pair<std::string, std::string>{"BIN", binaryDirectory()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), path);
      at += path.size();
    }
  }
  return text;
}

// What a case puts into its directory before the host starts.
enum class Special { None, FifoAtDirFifo, ModuleCopyAtDirCopy };

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;  // "DIR", "BIN" substituted
  std::string settings;                // DIR/settings.conf, when not empty
  std::string script;                  // DIR/run.scenario, when not empty
  std::string message;                 // part of the one line on standard error
  bool journal = true;                 // also --journal DIR/journal.jsonl
  Special special = Special::None;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

const std::string kFifo = "DIR/fifo";

std::vector<RefusedCase> refusedCases() {
  std::vector<RefusedCase> cases{
      {"SettingsIsADirectory",
       {"--settings", "DIR"},
       "",
       "",
       "cannot read the settings file: "
       "not a regular file"},
      {"SettingsTooLarge",
       {"--settings", "DIR/settings.conf"},
       "port = 1\n" + std::string(1 << 20, '#'),
       "",
       "settings.conf: cannot read the settings file: larger than 1048576 bytes"},
      {"ScriptIsADirectory", {"--script", "DIR"}, "", "", "cannot read the script: not a regular"},
      {"JournalIsADirectory",
       {"--script", "DIR/run.scenario", "--journal", "DIR"},
       "",
       "load\n",
       "cannot create the journal file",
       false},
      {"JournalIsTheScript",
       {"--script", "DIR/run.scenario", "--journal", "DIR/./run.scenario"},
       "",
       "load\n",
       "--journal names the same file as --script",
       false},
      {"JournalIsTheSettingsFile",
       {"--settings", "DIR/settings.conf", "--journal", "DIR/settings.conf"},
       "port = 1\n",
       "",
       "--journal names the same file as --settings",
       false},
      {"JournalIsTheModule",
       {"--module", "DIR/copy.so", "--journal", "DIR/copy.so"},
       "",
       "",
       "--journal names the module library",
       false,
       Special::ModuleCopyAtDirCopy},
      {"EmptyModulePath", {"--module", ""}, "", "", "option --module needs a non-empty path"},
      {"ModuleIsADirectory", {"--module", "DIR"}, "", "", "cannot load module library"},
      {"MissingModuleWithAnEmptyScript",
       {"--module", "DIR/absent.so", "--script", "DIR/run.scenario"},
       "",
       "# nothing to do\n",
       "cannot load module library DIR/absent.so"},
      {"LoadFailureNamesTheScriptLine",
       {"--script", "DIR/run.scenario"},
       "",
       "# first\nload DIR/absent.so\n",
       "run.scenario:2: cannot load module library DIR/absent.so"},
      {"ModuleThrowsFromItsExport",
       {"--module", "BIN/" WSTEST_THROWING_EXPORT_NAME},
       "",
       "",
       "it threw 'GetMfw2Module failed for WIRESCRIBE Module'"},
      {"ModuleThrowsFromItsStaticInitialisation",
       {"--module", "BIN/" WSTEST_THROWING_INIT_NAME},
       "",
       "",
       "it threw 'static initialisation failed'"},
      {"HugeTraceLevel", {"--trace-level", "2147483647"}, "", "", "--trace-level needs 0, 1 or 2"},
      {"TraceLevelThree", {"--trace-level=3"}, "", "", "--trace-level needs 0, 1 or 2, got '3'"},
      {"StrayArgument", {"--quiet", "stray"}, "", "", "unexpected argument 'stray' (see --help)"},
      {"NulByteInASettingsValue",
       {"--settings", "DIR/settings.conf"},
       std::string("port = 1\nhostname = a\0b\n", 24),
       "",
       "settings.conf:2: a NUL byte"},
      {"ControlCharactersAreEscaped",
       {"--settings", "DIR/settings.conf"},
       "col\x1b[31mour = 1\n",
       "",
       "settings.conf:1: unknown key 'col\\x1b[31mour'"},
  };
#if !defined(_WIN32)
  cases.push_back({"SettingsIsAFifo",
                   {"--settings", kFifo},
                   "",
                   "",
                   "fifo: cannot read the "
                   "settings file: not a regular file",
                   true,
                   Special::FifoAtDirFifo});
  cases.push_back({"SettingsIsDevZero",
                   {"--settings", "/dev/zero"},
                   "",
                   "",
                   "/dev/zero: cannot read the settings file: not a regular file"});
  cases.push_back({"ScriptIsAFifo",
                   {"--script", kFifo},
                   "",
                   "",
                   "not a regular file",
                   true,
                   Special::FifoAtDirFifo});
  cases.push_back({"ModuleIsAFifo",
                   {"--module", kFifo},
                   "",
                   "",
                   "fifo: not a regular file",
                   true,
                   Special::FifoAtDirFifo});
  cases.push_back({"JournalIsAFifo",
                   {"--script", "DIR/run.scenario", "--journal", kFifo},
                   "",
                   "load\n",
                   "cannot create the journal file",
                   false,
                   Special::FifoAtDirFifo});
  cases.push_back({"JournalIsDevFull",
                   {"--script", "DIR/run.scenario", "--journal", "/dev/full"},
                   "",
                   "load\nup\ndown\n",
                   "/dev/full: the journal file must be a regular file",
                   false});
#endif
  return cases;
}

class RefusedInputTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInputTest, OneLineOnStandardErrorExitStatusTwoAndNothingStarted) {
  const RefusedCase& c = GetParam();
  const TempDirectory temp;
  const std::string& dir = temp.path();
  if (!c.settings.empty()) writeText(dir + "/settings.conf", c.settings);
  if (!c.script.empty()) writeText(dir + "/run.scenario", substitute(c.script, dir));
#if !defined(_WIN32)
  if (c.special == Special::FifoAtDirFifo) {
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  }
#endif
  if (c.special == Special::ModuleCopyAtDirCopy) {
    fs::copy_file(wshost::defaultModulePath(), dir + "/copy.so");
  }
  std::vector<std::string> arguments;
  if (c.journal) arguments = {"--journal", dir + "/journal.jsonl"};
  for (const std::string& a : c.arguments) arguments.push_back(substitute(a, dir));

  HostProcess host(arguments);
  EXPECT_EQ(host.wait(kRunLimit), 2);
  const std::string err = host.err();
  EXPECT_THAT(err, HasSubstr(substitute(c.message, dir)));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\x1b'), 0) << "raw control character";
  EXPECT_THAT(host.out(), IsEmpty());
  if (c.journal) {
    EXPECT_THAT(readText(dir + "/journal.jsonl"), IsEmpty());
  }
  if (!c.settings.empty()) {
    EXPECT_EQ(readText(dir + "/settings.conf"), c.settings) << "an input was overwritten";
  }
  if (!c.script.empty()) {
    EXPECT_EQ(readText(dir + "/run.scenario"), substitute(c.script, dir))
        << "an input was overwritten";
  }
  if (c.special == Special::ModuleCopyAtDirCopy) {
    EXPECT_EQ(fs::file_size(dir + "/copy.so"), fs::file_size(wshost::defaultModulePath()))
        << "the module was overwritten";
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedInputTest, ::testing::ValuesIn(refusedCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HostInputs, ByteOrderMarksOfSettingsFileAndScriptAreSkipped) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/settings.conf", "\xEF\xBB\xBFport = 6000\n");
  writeText(dir + "/run.scenario", "\xEF\xBB\xBFload\nup\ndown\n");
  HostProcess host({"--quiet", "--settings", dir + "/settings.conf", "--script",
                    dir + "/run.scenario", "--journal", dir + "/j.jsonl"});
  EXPECT_EQ(host.wait(kRunLimit), 0) << host.err();
  EXPECT_TRUE(hasLine(readText(dir + "/j.jsonl"), R"("-fwdport","6000",)"));
}

TEST(HostInputs, ValuesAfterEqualsAndTheShortVersionOption) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  HostProcess run({"--quiet", "--script=-", "--journal=" + dir + "/j.jsonl", "--"}, "load\nup\n");
  EXPECT_EQ(run.wait(kRunLimit), 0) << run.err();
  EXPECT_TRUE(hasLine(readText(dir + "/j.jsonl"), R"("op":"confirm","step":"startModule")"));
  HostProcess version({"-V"});
  EXPECT_EQ(version.wait(kRunLimit), 0);
  EXPECT_THAT(version.out(), HasSubstr("wirescribe-host "));
}

#if !defined(_WIN32)

// The journal lines that are the shut-down order's calls and the unload, in order.
std::vector<std::string> shutdownTail(const std::string& journal) {
  std::vector<std::string> seen;
  for (const std::string& l : lines(journal)) {
    for (const char* step :
         {"stopModule", "infraStopModule", "disconnectModule", "terminateModule"}) {
      if (l.find(std::string(R"("op":"confirm","step":")") + step + "\"") != std::string::npos) {
        seen.emplace_back(step);
      }
    }
    if (l.find(R"("op":"unload")") != std::string::npos) seen.emplace_back("unload");
  }
  return seen;
}

const std::vector<std::string> kShutdownOrder{"stopModule", "infraStopModule", "disconnectModule",
                                              "terminateModule", "unload"};

// The host with standard output on a pipe, standard error in a file, and
// optionally a cap on the size of any file it writes.
class PipedHost {
 public:
  // `readerGone`: the pipe's read end is closed before the host starts.
  PipedHost(const std::vector<std::string>& arguments, const std::string& dir, bool readerGone,
            rlim_t fileSizeLimit = RLIM_INFINITY)
      : err_(dir + "/stderr") {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    if (readerGone) close(fds[0]);
    read_ = readerGone ? -1 : fds[0];
    std::vector<std::string> argv{binaryDirectory() + "/wirescribe-host"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const HostEnvironment environment;
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(fds[1], 1);
      dup2(err, 2);
      if (read_ >= 0) close(read_);
      if (fileSizeLimit != RLIM_INFINITY) {
        // Past the cap a write fails with EFBIG instead of raising SIGXFSZ.
        (void)std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (chdir(dir.c_str()) != 0) _exit(127);
      execve(pointers[0], pointers.data(), environment.get());
      _exit(127);
    }
    close(fds[1]);
  }
  ~PipedHost() {
    if (status_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closeReader();
  }
  PipedHost(const PipedHost&) = delete;
  PipedHost& operator=(const PipedHost&) = delete;

  // Reads standard output until a line holds `part`; false after `limit`.
  bool readUntil(const std::string& part, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasLine(out_, part)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(read_, buffer, sizeof buffer);
      if (got <= 0) return hasLine(out_, part);
      out_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  void closeReader() {
    if (read_ >= 0) close(read_);
    read_ = -1;
  }
  void signal(int number) { kill(pid_, number); }
  // The exit status, 128 + N for signal N, or -1 when killed after `limit`.
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ == -1) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -2;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  std::string err() const { return readText(err_); }

 private:
  std::string err_;
  std::string out_;
  int read_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(ClosedOutput, ScriptRunsToTheEndWhenTheTranscriptReaderIsGone) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/run.scenario", "load\nup\nset port 7\ndown\n");
  PipedHost host({"--script", dir + "/run.scenario", "--journal", dir + "/j.jsonl"}, dir, true);
  EXPECT_EQ(host.wait(kRunLimit), 0) << "not killed by SIGPIPE";
  EXPECT_EQ(shutdownTail(readText(dir + "/j.jsonl")), kShutdownOrder);
}

TEST(ClosedOutput, SigtermStillRunsTheShutdownOrderAfterTheReaderHasGone) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  PipedHost host({"--journal", dir + "/j.jsonl"}, dir, false);
  ASSERT_TRUE(host.readUntil("[host] running", kRunLimit)) << host.err();
  host.closeReader();
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(kRunLimit), 0);
  EXPECT_EQ(shutdownTail(readText(dir + "/j.jsonl")), kShutdownOrder);
}

TEST(ClosedOutput, SighupRunsTheShutdownOrder) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  PipedHost host({"--journal", dir + "/j.jsonl"}, dir, false);
  ASSERT_TRUE(host.readUntil("[host] running", kRunLimit)) << host.err();
  host.signal(SIGHUP);
  ASSERT_TRUE(host.readUntil("[host] terminateModule: confirmed", kRunLimit));
  EXPECT_EQ(host.wait(kRunLimit), 0);
  EXPECT_EQ(shutdownTail(readText(dir + "/j.jsonl")), kShutdownOrder);
}

// A journal write that fails (here: past the file-size cap) is reported once
// and fails the run; the run itself goes on to its end.
TEST(LostJournal, AFailedJournalWriteFailsTheRunWhichStillEnds) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  writeText(dir + "/run.scenario", "load\nup\ndown\n");
  PipedHost host({"--script", dir + "/run.scenario", "--journal", dir + "/j.jsonl"}, dir, false,
                 4096);
  EXPECT_TRUE(host.readUntil("[host] terminateModule: confirmed", kRunLimit)) << host.err();
  EXPECT_EQ(host.wait(kRunLimit), 2);
  const std::string err = host.err();
  EXPECT_THAT(err, HasSubstr("j.jsonl: cannot write the journal file: File too large"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// While live, the settings file is replaced by something that is not a
// regular file. The host reports it, keeps the settings in force, and
// SIGTERM still runs the shut-down order.
struct Replacement {
  const char* name;
  void (*replace)(const std::string& path);
};

std::ostream& operator<<(std::ostream& out, const Replacement& r) { return out << r.name; }

class LiveReplacementTest : public ::testing::TestWithParam<Replacement> {};

TEST_P(LiveReplacementTest, IsReportedAndSigtermStillShutsDown) {
  const TempDirectory temp;
  const std::string& dir = temp.path();
  const std::string settings = dir + "/settings.conf";
  const std::string journal = dir + "/j.jsonl";
  writeText(settings, "hostname = kept..invalid\nport = 5140\ndirectory = " + dir + "/logs\n");
  HostProcess host({"--quiet", "--settings", settings, "--journal", journal});
  ASSERT_TRUE(eventually([&] { return hasLine(readText(journal), R"("step":"startModule")"); }));

  fs::remove(settings);
  GetParam().replace(settings);
  // Other lines on stderr (the engine's reports) may come first.
  const std::string expected =
      "settings.conf: cannot read the settings file: not a regular file (settings unchanged)";
  EXPECT_TRUE(eventually([&] { return host.err().find(expected) != std::string::npos; }, kRunLimit))
      << host.err();
  EXPECT_FALSE(hasLine(readText(journal), R"("op":"notify")")) << "settings were changed";

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(kRunLimit), 0);
  EXPECT_EQ(shutdownTail(readText(journal)), kShutdownOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LiveReplacementTest,
    ::testing::Values(Replacement{"Fifo", [](const std::string& p) { mkfifo(p.c_str(), 0600); }},
                      Replacement{"SymlinkToAFifo",
                                  [](const std::string& p) {
                                    mkfifo((p + ".fifo").c_str(), 0600);
                                    fs::create_symlink(p + ".fifo", p);
                                  }},
                      Replacement{"SymlinkToDevZero",
                                  [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
                      Replacement{"Directory",
                                  [](const std::string& p) { fs::create_directory(p); }}),
    [](const auto& param) { return std::string(param.param.name); });

#endif

}  // namespace
}  // namespace wstest
