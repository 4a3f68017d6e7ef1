// The shipped engine library unloaded while a stopped run's sockets are kept
// for the restart grace, and its forwarder parked with them: the process goes
// on unharmed. On Linux the unload ends the grace at once (sockets closed,
// grace thread ended, the forwarder drained within its drain time and its
// threads ended); on Windows the
// library stays loaded until the grace has ended and then goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/engine_library.h"
#include "support/temp_directory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace wstest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kGrace{3000};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port of the first "listening on udp://..." line of `reports`; 0 when none.
std::uint16_t udpPortOf(const std::string& reports) {
  const std::string marker = "listening on udp://";
  const auto at = reports.find(marker);
  if (at == std::string::npos) return 0;
  const auto end = reports.find_first_of(" \n", at + marker.size());
  const std::string address = reports.substr(at + marker.size(), end - at - marker.size());
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
}

// Sets up one run's environment: loopback UDP on an ephemeral port, a long
// grace, reports into a fresh file in `scratch`. Returns the report file.
std::string prepareEnvironment(const TempDirectory& scratch) {
  std::string reportFile = scratch.file("reports.txt");
  setEnvironment("WIRESCRIBE_REPORT_FILE", reportFile);
  setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0");
  setEnvironment("WIRESCRIBE_RESTART_GRACE_MS", std::to_string(kGrace.count()));
  return reportFile;
}

#if !defined(_WIN32)

// What the child found, as its exit status.
enum ChildResult : int {
  kChildFine = 0,
  kCannotLoad = 10,
  kLacksFunctions = 11,
  kStartFailed = 12,
  kNoPortReported = 13,
  kStillLoaded = 14,
  kPortStillHeld = 15,
  kThreadStillThere = 16,
  kCloseFailed = 17,
};

const char* describe(int result) {
  switch (result) {
    case kChildFine:
      return "fine";
    case kCannotLoad:
      return "the library could not be loaded";
    case kLacksFunctions:
      return "the library lacks a function";
    case kStartFailed:
      return "the start failed";
    case kNoPortReported:
      return "no UDP port was reported";
    case kStillLoaded:
      return "the library was still loaded after dlclose";
    case kPortStillHeld:
      return "the parked UDP port was still bound after the unload";
    case kThreadStillThere:
      return "a thread of the library outlived the unload";
    case kCloseFailed:
      return "dlclose failed";
    default:
      return "unexpected result";
  }
}

int threadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {  // NOLINT(concurrency-mt-unsafe): one thread
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// The thread count once it has come down to `expected` (a joined thread may
// linger in /proc for a moment), or what it is after a short bounded wait.
int threadsSettledAt(int expected) {
  int count = threadCount();
  for (int i = 0; i < 100 && count > expected; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    count = threadCount();
  }
  return count;
}

bool udpPortFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A TCP collector on loopback that accepts nothing and reads nothing: the
// kernel takes the connection and a little data, then the sender is stuck.
struct StuckCollector {
  int fd = -1;
  std::uint16_t port = 0;
  StuckCollector() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~StuckCollector() {
    if (fd >= 0) ::close(fd);
  }
  StuckCollector(const StuckCollector&) = delete;
  StuckCollector& operator=(const StuckCollector&) = delete;
};

// In the child: load, start (forwarding to a collector that never reads when
// `forward`), stop, unload at once, then live past the grace.
int unloadDuringGrace(const std::string& reportFile, bool forward) {
  const StuckCollector collector;
  // A sanitizer's runtime may start a thread of its own with the first
  // thread made: one is made and joined before the count is taken.
  std::thread([] {}).join();
  const int threadsBefore = threadsSettledAt(1);
  void* handle = dlopen(WIRESCRIBE_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return kCannotLoad;
  auto* start = reinterpret_cast<int (*)()>(dlsym(handle, "WirescribeCore_Start"));
  auto* stop = reinterpret_cast<void (*)()>(dlsym(handle, "WirescribeCore_Stop"));
  auto* setParameters = reinterpret_cast<void (*)(const char* const*, int)>(
      dlsym(handle, "WirescribeCore_SetParameters"));
  if (start == nullptr || stop == nullptr || setParameters == nullptr) return kLacksFunctions;
  const std::string port = std::to_string(collector.port);
  const char* const options[] = {"-ml", "-fwdhost", "127.0.0.1", "-fwdport", port.c_str()};
  if (forward) setParameters(options, 5);
  if (start() != 0) return kStartFailed;
  const std::uint16_t udpPort = udpPortOf(readFile(reportFile));
  if (udpPort == 0) return kNoPortReported;
  stop();
  if (dlclose(handle) != 0) return kCloseFailed;
  if (dlopen(WIRESCRIBE_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) return kStillLoaded;
  if (!udpPortFree(udpPort)) return kPortStillHeld;
  if (threadsSettledAt(threadsBefore) != threadsBefore) return kThreadStillThere;
  // A grace thread left behind would now wake in unmapped code: the pause
  // gives it that time, so the wait is the case.
  std::this_thread::sleep_for(kGrace + milliseconds(1000));
  return kChildFine;
}

struct UnloadCase {
  const char* name;
  bool forward;  // to a TCP collector that never reads
};

void PrintTo(const UnloadCase& c, std::ostream* os) { *os << c.name; }

class LibraryUnloadWith : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(LibraryUnloadWith, UnloadDuringTheGraceEndsItAtOnceAndTheProcessLivesOn) {
  const TempDirectory scratch;
  const std::string reportFile = prepareEnvironment(scratch);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setEnvironment("WIRESCRIBE_FORWARD_TRANSPORT", "tcp");
    setEnvironment("WIRESCRIBE_FORWARD_DRAIN_MS", "300");
    _exit(unloadDuringGrace(reportFile, GetParam().forward));
  }

  int status = 0;
  pid_t waited = 0;
  const auto deadline = steady_clock::now() + kGrace + std::chrono::seconds(20);
  while ((waited = waitpid(child, &status, WNOHANG)) == 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (waited == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end in time";
  }
  ASSERT_EQ(waited, child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status) << "\n"
                                    << readFile(reportFile);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildFine) << describe(WEXITSTATUS(status)) << "\n"
                                             << readFile(reportFile);
}

INSTANTIATE_TEST_SUITE_P(Runs, LibraryUnloadWith,
                         ::testing::Values(UnloadCase{"Listening", false},
                                           UnloadCase{"ForwardingToACollectorThatNeverReads",
                                                      true}),
                         [](const auto& param) { return std::string(param.param.name); });

#else

bool loaded() { return GetModuleHandleA(WIRESCRIBE_ENGINE_NAME) != nullptr; }

TEST(LibraryUnload, LibraryStaysLoadedThroughTheGraceAndGoesAwayAfter) {
  const TempDirectory scratch;
  const std::string reportFile = prepareEnvironment(scratch);
  ASSERT_FALSE(loaded()) << "the engine library is loaded already";
  HMODULE library = LoadLibraryA(WIRESCRIBE_ENGINE_NAME);
  ASSERT_NE(library, nullptr);
  auto* start = reinterpret_cast<int (*)()>(
      reinterpret_cast<void*>(GetProcAddress(library, "WirescribeCore_Start")));
  auto* stop = reinterpret_cast<void (*)()>(
      reinterpret_cast<void*>(GetProcAddress(library, "WirescribeCore_Stop")));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  ASSERT_EQ(start(), 0) << readFile(reportFile);
  ASSERT_NE(udpPortOf(readFile(reportFile)), 0) << readFile(reportFile);
  stop();
  const auto freed = steady_clock::now();
  ASSERT_TRUE(FreeLibrary(library));

  EXPECT_TRUE(loaded()) << "unloaded while the grace thread still runs";
  const auto deadline = freed + kGrace + std::chrono::seconds(10);
  while (loaded() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_FALSE(loaded()) << "still loaded long after the grace";
  EXPECT_GE(steady_clock::now() - freed, kGrace - milliseconds(100));
  // The process goes on with the library gone (a stray thread would crash it
  // within this pause).
  std::this_thread::sleep_for(milliseconds(500));
}

#endif

}  // namespace
}  // namespace wstest
