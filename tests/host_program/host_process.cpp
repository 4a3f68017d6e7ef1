/*
 * Launches the host program with its standard input, output and error tied to files in a temporary
 * directory, so a test can poll the output while the child still runs. The constructor writes the
 * input file before it starts the child, and out() and err() read their files afresh at each call.
 * The Windows and POSIX halves share one convention for status_: -1 while no end has been seen, -2
 * after a timed-out wait() killed the child, otherwise the exit status. wait() and the destructor
 * both go by it, so a child that has been collected is not killed or waited for again.
 */
#include "host_program/host_process.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "loader/module_library.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace wstest {

namespace fs = std::filesystem;

// Derived from the default module path, so the host program is looked for in the folder where the
// module is expected.
std::string binaryDirectory() {
  return fs::path(wshost::defaultModulePath()).parent_path().string();
}

// Binary mode keeps '\n' as a single byte on Windows too. The stream closes on return, so the text
// is in the file before a child is started on it.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that does not exist yet gives "", which lets out() and err() be polled before the child
// has created its files.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Only text ended by '\n' counts as a line: "a\r\nb\nc" gives "a" and "b", and the unfinished "c"
// is left out.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    // The test end > start comes first because an empty line at the very start has end == 0, where
    // text[end - 1] would be out of range.
    const std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

namespace {

std::string hostPath() {
#if defined(_WIN32)
  return (fs::path(binaryDirectory()) / "wirescribe-host.exe").string();
#else
  return (fs::path(binaryDirectory()) / "wirescribe-host").string();
#endif
}

}  // namespace

#if defined(_WIN32)

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string quoted(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    // Backslashes are held back and counted, since how they are written depends on the character
    // that follows them.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: one backslash and a quote turn into three
    // backslashes and the quote. Before any other character they stay as they are.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled, or the last one would escape the closing quote.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

HANDLE inheritable(const std::string& path, bool write) {
  // The TRUE makes the handle inheritable; without it the child could not use it as a standard
  // stream. The sharing flags let the test read a file the child still has open for writing.
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& arguments, const std::string& input,
                         unsigned long /*fileSizeLimit*/) {
  writeText(dir_.path() + "/stdin", input);
  std::string commandLine = quoted(hostPath());
  for (const std::string& a : arguments) commandLine += " " + quoted(a);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(dir_.path() + "/stdin", false);
  startup.hStdOutput = inheritable(dir_.path() + "/stdout", true);
  startup.hStdError = inheritable(dir_.path() + "/stderr", true);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info);
  // The child holds its own inherited copies by now. Closing comes before the check of started, so
  // a failed start leaves no handle open either.
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start " + hostPath());
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<long>(info.dwProcessId);
}

HostProcess::~HostProcess() {
  if (process_ == nullptr) return;
  // Waiting after the kill makes sure the child has let go of its files before dir_ is destroyed,
  // which happens after this body.
  if (status_ == -1) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }
  CloseHandle(process_);
}

int HostProcess::wait(std::chrono::milliseconds limit) {
  if (status_ != -1) return status_;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    // This call answers -1, while later calls return the stored -2 at once.
    status_ = -2;
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  status_ = static_cast<int>(code);
  return status_;
}

void HostProcess::signal(int) { throw std::logic_error("no POSIX signals on Windows"); }

#else

HostEnvironment::HostEnvironment() {
  const std::string listenVariable = "WIRESCRIBE_LISTEN=";
  bool listenGiven = false;
  for (char** e = environ; *e != nullptr; ++e) {
    entries_.emplace_back(*e);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    listenGiven = listenGiven || entries_.back().rfind(listenVariable, 0) == 0;
  }
  if (!listenGiven) entries_.push_back(listenVariable + "udp://127.0.0.1:0,tcp://127.0.0.1:0");
  // Pointers are taken only once entries_ is complete: a later push_back could move the strings
  // and leave them dangling. The null at the end is what execve stops at.
  pointers_.reserve(entries_.size() + 1);
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

HostProcess::HostProcess(const std::vector<std::string>& arguments, const std::string& input,
                         unsigned long fileSizeLimit) {
  writeText(dir_.path() + "/stdin", input);
  // Arguments, environment and paths are all built before fork(). If another thread held the
  // heap's lock at the fork, an allocation in the child could wait forever.
  std::vector<std::string> argv{hostPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const HostEnvironment environment;
  const std::string in = dir_.path() + "/stdin";
  const std::string out = dir_.path() + "/stdout";
  const std::string err = dir_.path() + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int inFd = open(in.c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (fileSizeLimit != 0) {
      (void)std::signal(SIGXFSZ, SIG_DFL);
      // An ignored signal and the signal mask both survive execve, so the disposition and the mask
      // are each set here rather than left as the test process has them.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGXFSZ);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      // Only the soft limit changes; the hard limit read just before is written back as it was.
      limit.rlim_cur = fileSizeLimit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // The engine's default log directory is relative: each host gets its own.
    if (chdir(dir_.path().c_str()) != 0) _exit(127);
    execve(pointers[0], pointers.data(), environment.get());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  pid_ = pid;
}

HostProcess::~HostProcess() {
  // The check of pid_ matters because kill with -1 would signal every process it may reach. Once
  // status_ is set the child has been reaped and its number may belong to another process.
  if (pid_ > 0 && status_ == -1) {
    kill(static_cast<pid_t>(pid_), SIGKILL);
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  }
}

int HostProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (status_ == -1) {
    int raw = 0;
    if (waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG) == pid_) {
      // A child ended by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    // Checked after waitpid, so a child that has already ended is reported with its status even
    // when the limit has passed.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(static_cast<pid_t>(pid_), SIGKILL);
      waitpid(static_cast<pid_t>(pid_), nullptr, 0);
      status_ = -2;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Only sends the signal; wait() is still needed to collect the exit status.
void HostProcess::signal(int number) { kill(static_cast<pid_t>(pid_), number); }

#endif

std::string HostProcess::out() const { return readText(dir_.path() + "/stdout"); }
std::string HostProcess::err() const { return readText(dir_.path() + "/stderr"); }

}  // namespace wstest
