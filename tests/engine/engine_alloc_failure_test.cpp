// Allocation failure at every point of an engine run: the replacement
// operator new below counts the allocations of one run (options with -dir and
// -ml, a start on ephemeral loopback UDP and TCP ports, one datagram and one
// TCP frame received, a stop, the engine destroyed), on whichever thread they
// happen. Then, for each k, a forked child fails exactly the k-th and must
// come through without a crash, std::terminate, a sanitizer report, a hang or
// a leak (LeakSanitizer, checked in the child), and a second whole run in the
// same child must then work: both messages land in the file. The shipped
// library's four functions likewise: no failing allocation lets an exception
// out of them. Linux only (it forks).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/engine.h"
#include "support/engine_library.h"
#include "support/log_files.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace {

// While armed, allocations are counted on every thread but those in an
// Uncounted scope (the test's own work); the one numbered failAt fails.
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};
thread_local bool uncounted = false;

void* allocate(std::size_t size) {
  if (armed.load(std::memory_order_relaxed) && !uncounted) {
    const long n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == failAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace wstest {
namespace {

using ::testing::IsEmpty;

// The calling thread's allocations are not counted while it lives.
class Uncounted {
 public:
  Uncounted() : was_(uncounted) { uncounted = true; }
  ~Uncounted() { uncounted = was_; }
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;

 private:
  bool was_;
};

// How a child ends; the parent names the outcome by it.
enum ChildExit : int {
  kChildPassed = 0,
  kSecondRunFailedToStart = 20,
  kSecondRunLostAMessage = 21,
  kSecondRunExitCode = 22,
  kSecondRunThrew = 23,
  kStopThrew = 24,
  kStillRunningAfterStop = 25,
  kLeak = 26,
  kExceptionLeftTheLibrary = 27,
  kLibraryNotLoaded = 28,
  kCountWriteFailed = 29,
  kStartedWithOptionsNotTaken = 30,
  kOptionsNotTakenGaveAnotherCode = 31,
  kOptionsNotTakenNotReported = 32,
  kOptionsSetAgainDidNotStart = 33,
  kNoAllocationOfTheOptions = 34,
};

const char* const kDatagram = "<13>alloc-failure datagram";
const char* const kFrame = "<13>alloc-failure frame";

// What one run did, for the second run's check.
struct RunResult {
  int startCode = -1;
  bool startThrew = false;
  bool stopThrew = false;
  bool runningAfterStop = false;
  std::uint64_t received = 0;
  int exitCode = -1;
};

std::uint16_t portOfScheme(const std::vector<std::string>& addresses, const std::string& scheme) {
  for (const std::string& address : addresses) {
    if (address.rfind(scheme + "://", 0) == 0) return portOf(address);
  }
  return 0;
}

// One engine run from construction to destruction. Exceptions out of the
// engine's calls are the run's outcome (a start may fail for lack of memory),
// except from stop, which must always end the run.
RunResult engineRun(const std::string& directory, std::chrono::milliseconds wait) {
  RunResult result;
  try {
    wsengine::Engine engine;
    try {
      engine.setConfigure([](wsengine::EngineConfig& config) {
        config.listen = "udp://127.0.0.1:0,tcp://127.0.0.1:0";
        config.reportSink = [](wsengine::Severity, std::string_view) {};
      });
      engine.setParameters({"-dir", directory, "-ml"});
      result.startCode = engine.start();
    } catch (const std::bad_alloc&) {
      result.startThrew = true;
    }
    if (result.startCode == 0) {
      std::vector<std::string> addresses;
      try {
        addresses = engine.boundAddresses();
      } catch (const std::bad_alloc&) {
      }
      {
        const Uncounted quiet;
        const std::uint16_t udpPort = portOfScheme(addresses, "udp");
        const std::uint16_t tcpPort = portOfScheme(addresses, "tcp");
        if (udpPort != 0) UdpClient(udpPort).send(kDatagram);
        if (tcpPort != 0) {
          TcpClient tcp(tcpPort);
          tcp.send(octetFrame(kFrame));
        }
        const auto until = std::chrono::steady_clock::now() + wait;
        while (engine.counters().received < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    }
    try {
      engine.stop();
    } catch (...) {
      result.stopThrew = true;
      return result;
    }
    result.runningAfterStop = engine.running();
    result.received = engine.counters().received;
    result.exitCode = engine.exitCode();
  } catch (const std::bad_alloc&) {
    // From the engine's construction: nothing ran.
  }
  return result;
}

bool bothMessagesIn(const std::string& directory) {
  bool datagram = false;
  bool frame = false;
  for (const std::string& line : logLines(directory)) {
    datagram = datagram || messageOf(line) == kDatagram;
    frame = frame || messageOf(line) == kFrame;
  }
  return datagram && frame;
}

// The child for point k: the run with the k-th allocation failing, then a
// whole run that must work. Returns the child's exit status.
int childFor(long k, const std::string& directory) {
  armed = false;
  allocations = 0;
  failAt = k;
  armed = true;
  const RunResult failing = engineRun(directory, std::chrono::milliseconds(500));
  armed = false;
  if (failing.stopThrew) return kStopThrew;
  if (failing.runningAfterStop) return kStillRunningAfterStop;
  try {
    const RunResult second = engineRun(directory, std::chrono::seconds(5));
    if (second.startCode != 0) return kSecondRunFailedToStart;
    if (second.received < 2 || !bothMessagesIn(directory)) return kSecondRunLostAMessage;
    if (second.exitCode != 0) return kSecondRunExitCode;
  } catch (...) {
    return kSecondRunThrew;
  }
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0) return kLeak;
#endif
  return kChildPassed;
}

std::string outcomeText(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGKILL) return "hang (killed)";
    if (signal == SIGABRT) return "abort (std::terminate or a sanitizer report)";
    return "signal " + std::to_string(signal);
  }
  switch (WEXITSTATUS(status)) {
    case kSecondRunFailedToStart:
      return "second run failed to start";
    case kSecondRunLostAMessage:
      return "second run lost a message";
    case kSecondRunExitCode:
      return "second run ended with an exit code";
    case kSecondRunThrew:
      return "second run threw";
    case kStopThrew:
      return "stop threw";
    case kStillRunningAfterStop:
      return "still running after stop";
    case kLeak:
      return "leak";
    case kExceptionLeftTheLibrary:
      return "an exception left a WirescribeCore_* function";
    case kLibraryNotLoaded:
      return "the engine library could not be loaded";
    case kStartedWithOptionsNotTaken:
      return "a start after options not taken ran";
    case kOptionsNotTakenGaveAnotherCode:
      return "a start after options not taken gave another code than 2";
    case kOptionsNotTakenNotReported:
      return "a start after options not taken did not report it";
    case kOptionsSetAgainDidNotStart:
      return "options set again did not start";
    case kNoAllocationOfTheOptions:
      return "setting the options allocated nothing";
    default:
      return "exit " + std::to_string(WEXITSTATUS(status));
  }
}

// Allocations of one undisturbed run: the most of a few, since the threads'
// timing moves the count a little.
long countAllocations(const std::string& directory) {
  long most = 0;
  for (int i = 0; i < 3; ++i) {
    allocations = 0;
    failAt = 0;
    armed = true;
    const RunResult run = engineRun(directory, std::chrono::seconds(5));
    armed = false;
    EXPECT_EQ(run.startCode, 0);
    EXPECT_EQ(run.received, 2u);
    most = std::max(most, allocations.load());
  }
  return most;
}

// Forks a child for each point 1..last, eight at a time, each bounded in
// time: the points whose child did not pass, with what it did.
std::map<long, std::string> failEachPoint(
    long last, const std::function<int(long, const std::string&)>& child) {
  constexpr int kParallel = 8;
  constexpr auto kChildLimit = std::chrono::seconds(30);
  struct Child {
    long k;
    std::string directory;
    std::chrono::steady_clock::time_point deadline;
  };
  const TempDirectory scratch;
  std::map<pid_t, Child> children;
  std::map<long, std::string> bad;
  long next = 1;
  const auto reap = [&](bool block) {
    for (auto it = children.begin(); it != children.end();) {
      int status = 0;
      const pid_t done = ::waitpid(it->first, &status, WNOHANG);
      if (done == 0 && std::chrono::steady_clock::now() > it->second.deadline) {
        ::kill(it->first, SIGKILL);
        ::waitpid(it->first, &status, 0);
      } else if (done == 0) {
        ++it;
        continue;
      }
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == kChildPassed)) {
        bad[it->second.k] = outcomeText(status);
      }
      std::error_code ignored;
      std::filesystem::remove_all(it->second.directory, ignored);
      it = children.erase(it);
    }
    if (block && !children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  while (next <= last || !children.empty()) {
    while (next <= last && children.size() < kParallel) {
      const std::string childDirectory = scratch.file("point-" + std::to_string(next));
      std::filesystem::create_directory(childDirectory);
      const pid_t pid = ::fork();
      if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        break;
      }
      if (pid == 0) ::_exit(child(next, childDirectory));
      children[pid] = Child{next, childDirectory, std::chrono::steady_clock::now() + kChildLimit};
      ++next;
    }
    reap(true);
  }
  return bad;
}

TEST(EngineAllocationFailure, EveryFailingAllocationOfARunLeavesTheEngineWhole) {
  startTestNetwork();
  const TempDirectory scratch;
  const std::string& directory = scratch.path();
  const long points = countAllocations(directory);
  ASSERT_GT(points, 0);
  ASSERT_TRUE(bothMessagesIn(directory));
  std::cout << "allocation points in one engine run: " << points << '\n';

  // A few past the count, for a run whose threads allocate a little more.
  const long last = points + points / 10 + 5;
  const std::map<long, std::string> bad = failEachPoint(last, childFor);
  std::cout << "failing points: " << bad.size() << " of " << last << '\n';
  for (const auto& [k, outcome] : bad) std::cout << "  allocation " << k << ": " << outcome << '\n';
  EXPECT_THAT(bad, IsEmpty());
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

// The shipped library's four functions, loaded by path. Its operator new is
// the one replaced above.
struct LibraryFunctions {
  void (*setParameters)(const char* const*, int) = nullptr;
  int (*start)() = nullptr;
  void (*stop)() = nullptr;
  int (*exitCode)() = nullptr;
};

bool loadLibrary(LibraryFunctions& functions) {
  const Uncounted quiet;
  void* handle = dlopen(WIRESCRIBE_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  functions.setParameters = reinterpret_cast<void (*)(const char* const*, int)>(
      dlsym(handle, "WirescribeCore_SetParameters"));
  functions.start = reinterpret_cast<int (*)()>(dlsym(handle, "WirescribeCore_Start"));
  functions.stop = reinterpret_cast<void (*)()>(dlsym(handle, "WirescribeCore_Stop"));
  functions.exitCode = reinterpret_cast<int (*)()>(dlsym(handle, "WirescribeCore_GetExitCode"));
  return functions.setParameters != nullptr && functions.start != nullptr &&
         functions.stop != nullptr && functions.exitCode != nullptr;
}

// The four calls of one run, counted; the start's code, or -1 when an
// exception left one of them.
int libraryRun(const LibraryFunctions& functions, const std::string& directory) {
  std::vector<const char*> argv;
  {
    const Uncounted quiet;
    argv = {"-dir", directory.c_str(), "-ml"};
  }
  int code = -1;
  try {
    functions.setParameters(argv.data(), static_cast<int>(argv.size()));
    code = functions.start();
    functions.stop();
    (void)functions.exitCode();
  } catch (...) {
    return -1;
  }
  return code;
}

void prepareLibraryEnvironment(const std::string& directory) {
  setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0,tcp://127.0.0.1:0");
  setEnvironment("WIRESCRIBE_RESTART_GRACE_MS", "0");
  setEnvironment("WIRESCRIBE_REPORT_FILE", directory + "/reports.txt");
}

// The child for point k of the library's calls: the k-th allocation fails,
// no exception leaves the library, and a second run then starts.
int libraryChildFor(long k, const std::string& directory) {
  prepareLibraryEnvironment(directory);
  LibraryFunctions functions;
  if (!loadLibrary(functions)) return kLibraryNotLoaded;
  const std::string logs = directory + "/logs";
  allocations = 0;
  failAt = k;
  armed = true;
  const int failing = libraryRun(functions, logs);
  armed = false;
  if (failing < 0) return kExceptionLeftTheLibrary;
  const int second = libraryRun(functions, logs);
  if (second < 0) return kExceptionLeftTheLibrary;
  if (second != 0) return kSecondRunFailedToStart;
  return kChildPassed;
}

// Counts the allocations of the library's calls in a child (the library's
// engine is made by its first call) and hands the count back through a pipe.
long countLibraryAllocations(const std::string& directory) {
  int pipeEnds[2] = {-1, -1};
  if (::pipe(pipeEnds) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeEnds[0]);
    prepareLibraryEnvironment(directory);
    LibraryFunctions functions;
    if (!loadLibrary(functions)) ::_exit(kLibraryNotLoaded);
    const std::string logs = directory + "/logs";
    allocations = 0;
    failAt = 0;
    armed = true;
    const int code = libraryRun(functions, logs);
    armed = false;
    const long count = code == 0 ? allocations.load() : 0;
    const bool written = ::write(pipeEnds[1], &count, sizeof count) == sizeof count;
    ::_exit(written ? kChildPassed : kCountWriteFailed);
  }
  ::close(pipeEnds[1]);
  long count = 0;
  if (pid < 0 || ::read(pipeEnds[0], &count, sizeof count) != sizeof count) count = 0;
  ::close(pipeEnds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return count;
}

TEST(EngineAllocationFailure, NoFailingAllocationLetsAnExceptionOutOfTheLibrary) {
  startTestNetwork();
  const TempDirectory scratch;
  const std::string& directory = scratch.path();
  const long points = countLibraryAllocations(directory);
  ASSERT_GT(points, 0);
  std::cout << "allocation points in the library's calls: " << points << '\n';

  const long last = points + points / 10 + 5;
  const std::map<long, std::string> bad = failEachPoint(last, libraryChildFor);
  std::cout << "failing points: " << bad.size() << " of " << last << '\n';
  for (const auto& [k, outcome] : bad) std::cout << "  allocation " << k << ": " << outcome << '\n';
  EXPECT_THAT(bad, IsEmpty());
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

// How often `text` occurs in `file`.
long occurrences(const std::string& file, const std::string& text) {
  const Uncounted quiet;
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long count = 0;
  for (std::size_t at = content.find(text); at != std::string::npos;
       at = content.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

// The child for options lost to memory: for each allocation of one
// SetParameters call, options are set whole, then set again with that
// allocation failing; the start after it must not run on the options before
// (it gives 2 and says why), and options set whole again start.
int optionsNotTakenChild(const std::string& directory) {
  prepareLibraryEnvironment(directory);
  LibraryFunctions functions;
  if (!loadLibrary(functions)) return kLibraryNotLoaded;
  const std::string reports = directory + "/reports.txt";
  const std::string before = directory + "/logs-before";
  const std::string after = directory + "/logs-after";
  const std::vector<const char*> wholeArgv = {"-dir", before.c_str(), "-ml"};
  const std::vector<const char*> lostArgv = {"-dir", after.c_str(), "-ml", "-keep"};
  const auto setWhole = [&] {
    functions.setParameters(wholeArgv.data(), static_cast<int>(wholeArgv.size()));
  };
  const auto setLost = [&] {
    functions.setParameters(lostArgv.data(), static_cast<int>(lostArgv.size()));
  };
  setWhole();
  allocations = 0;
  failAt = 0;
  armed = true;
  setLost();
  armed = false;
  const long points = allocations.load();
  if (points == 0) return kNoAllocationOfTheOptions;
  for (long k = 1; k <= points; ++k) {
    setWhole();
    allocations = 0;
    failAt = k;
    armed = true;
    setLost();
    armed = false;
    const int code = functions.start();
    functions.stop();
    if (code == 0) return kStartedWithOptionsNotTaken;
    if (code != 2) return kOptionsNotTakenGaveAnotherCode;
    if (occurrences(reports, "the options could not be taken") != k) {
      return kOptionsNotTakenNotReported;
    }
  }
  setWhole();
  const int code = functions.start();
  functions.stop();
  return code == 0 ? kChildPassed : kOptionsSetAgainDidNotStart;
}

TEST(EngineAllocationFailure, StartAfterOptionsNotTakenForMemoryFailsWith2) {
  startTestNetwork();
  const std::map<long, std::string> bad = failEachPoint(
      1, [](long, const std::string& directory) { return optionsNotTakenChild(directory); });
  for (const auto& [k, outcome] : bad) std::cout << "  " << outcome << '\n';
  EXPECT_THAT(bad, IsEmpty());
}

}  // namespace
}  // namespace wstest
