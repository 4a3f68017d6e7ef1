// Every allocation of a whole lifecycle fails once: load, register, connect,
// one notification, stop, disconnect, terminate, unload. A first child
// process counts the allocations; then for each k a child of its own fails
// exactly the k-th, on whichever thread makes it, and must neither crash,
// terminate, hang, leak nor draw a sanitizer report, and a second lifecycle
// afterwards must pass. Linux only: a replaced operator new reaches the
// module and the stand-ins only there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_control.h"
#include "journal/journal.h"
#include "loader/module_library.h"
#include "mfw2/imodule.h"
#include "module_support/settings.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Allocation counting: only while `counting` is set; the allocation numbered
// `failAt` (from 1) throws, or yields null for the nothrow forms.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};
// The lifecycle step running when the failed allocation was made, for the
// report; -1 until then.
std::atomic<int> runningStep{-1};
std::atomic<int> failedInStep{-1};

bool shouldFail() {
  if (!counting.load(std::memory_order_relaxed)) return false;
  const long n = allocations.fetch_add(1) + 1;
  if (n != failAt.load(std::memory_order_relaxed)) return false;
  failedInStep = runningStep.load();
  return true;
}

void* allocate(std::size_t size) {
  if (shouldFail()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  if (shouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kiv::iface::mfw2::Step;

constexpr auto kChildLimit = std::chrono::seconds(30);
constexpr int kParallelChildren = 6;

// Exit codes of a child, besides sanitizer and signal deaths.
constexpr int kSecondLifecycleFailed = 3;
constexpr int kCountWriteFailed = 4;
constexpr int kSetupFailed = 5;

struct Host {
  std::unique_ptr<wshost::ModuleLibrary> library;
  kiv::iface::mfw2::IModule* module = nullptr;
  bool allConfirmed = true;

  void run(Step step) {
    if (module == nullptr) {
      allConfirmed = false;
      return;
    }
    if (!module->run(step).confirmed) allConfirmed = false;
  }
};

// The lifecycle, one entry a step, run in this order by the host as the
// framework would. A host catches what a step throws and goes on. Once the
// engine is real its start and stop run inside connectModule, the
// notification and stopModule; a step that sets up its listeners (before
// "load") and one that checks they are closed (after "unload") go here.
struct LifecycleStep {
  const char* name;
  std::function<void(Host&)> action;
};

const std::vector<LifecycleStep>& lifecycle() {
  static const std::vector<LifecycleStep> steps = {
      {"load",
       [](Host& h) {
         std::string error;
         h.library = wshost::ModuleLibrary::open(wshost::defaultModulePath(), error);
         if (h.library) h.module = h.library->getModule("WIRESCRIBE Module");
         if (h.module == nullptr) h.allConfirmed = false;
       }},
      {"registerModule", [](Host& h) { h.run(Step::registerModule); }},
      {"connectModule", [](Host& h) { h.run(Step::connectModule); }},
      {"notification",
       [](Host&) {
         wshost::store::write(302, std::string("changed-forwarding-host.example.org"));
         wshost::store::waitIdle();
       }},
      {"stopModule", [](Host& h) { h.run(Step::stopModule); }},
      {"disconnectModule", [](Host& h) { h.run(Step::disconnectModule); }},
      {"terminateModule", [](Host& h) { h.run(Step::terminateModule); }},
      {"unload",
       [](Host& h) {
         wshost::store::waitIdle();
         h.module = nullptr;
         h.library.reset();
       }},
  };
  return steps;
}

// Runs every step; a step that throws is over, the next one runs.
bool runLifecycle() {
  Host host;
  const std::vector<LifecycleStep>& steps = lifecycle();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    runningStep = static_cast<int>(i);
    try {
      steps[i].action(host);
    } catch (...) {
      host.allConfirmed = false;
    }
  }
  runningStep = -1;
  return host.allConfirmed;
}

// The second lifecycle, with nothing failing: every step confirmed, the
// change reached the engine, and nothing is left behind at the services.
bool secondLifecyclePasses() {
  wshost::Journal::instance().clear();
  const bool confirmed = runLifecycle();
  int starts = 0;
  for (const wshost::Event& e : wshost::Journal::instance().events()) {
    if (e.svc == "engine" && e.op == "Start") ++starts;
  }
  const std::vector<std::string> argv = wshost::engine::arguments();
  const bool changed =
      std::find(argv.begin(), argv.end(), "changed-forwarding-host.example.org") != argv.end();
  const bool clean = !wshost::engine::running() && wshost::store::subscriptionCount() == 0 &&
                     !wshost::store::registeredClient() && wshost::tarni::liveClients() == 0;
  if (confirmed && starts == 2 && changed && clean) return true;
  static_cast<void>(std::fprintf(stderr,
                                 "second lifecycle: confirmed=%d starts=%d changed=%d clean=%d\n",
                                 confirmed ? 1 : 0, starts, changed ? 1 : 0, clean ? 1 : 0));
  for (const wshost::Event& e : wshost::Journal::instance().events()) {
    static_cast<void>(std::fprintf(stderr, "  %s\n", wshost::describe(e).c_str()));
  }
  return false;
}

// The child's whole run. Returns its exit code; leaks and sanitizer reports
// end it on their own.
int childMain(long fail, int countFd) {
  wstest::presetSettings({1, "forwarding-host.example.org", 5140, "/var/log/wirescribe-records"});
  lifecycle();  // built before counting: the list is the harness's own
  failAt = fail;
  allocations = 0;
  counting = true;
  runLifecycle();
  counting = false;
  if (failedInStep >= 0) {
    static_cast<void>(std::fprintf(stderr, "the failed allocation was made in step \"%s\"\n",
                                   lifecycle()[static_cast<std::size_t>(failedInStep)].name));
  }
  if (countFd >= 0) {
    const long total = allocations.load();
    if (write(countFd, &total, sizeof total) != static_cast<ssize_t>(sizeof total)) {
      return kCountWriteFailed;
    }
    close(countFd);
  }
  return secondLifecyclePasses() ? 0 : kSecondLifecycleFailed;
}

struct Child {
  pid_t pid = -1;
  long k = 0;
  std::FILE* log = nullptr;
  std::chrono::steady_clock::time_point started;
};

Child startChild(long k, int countFd) {
  Child child;
  child.k = k;
  child.log = std::tmpfile();
  child.started = std::chrono::steady_clock::now();
  static_cast<void>(std::fflush(nullptr));
  child.pid = fork();
  if (child.pid == 0) {
    if (child.log == nullptr || dup2(fileno(child.log), STDERR_FILENO) < 0) _exit(kSetupFailed);
    const int code = childMain(k, countFd);
    // The leak check that would run at exit, without the test program's own
    // static destructors; a leak ends the child with LeakSanitizer's status.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(code);
  }
  return child;
}

std::string logOf(Child& child) {
  std::string text;
  if (child.log == nullptr) return text;
  std::rewind(child.log);
  char buffer[4096];
  std::size_t n = 0;
  while (text.size() < 6000 && (n = std::fread(buffer, 1, sizeof buffer, child.log)) > 0) {
    text.append(buffer, n);
  }
  static_cast<void>(std::fclose(child.log));
  child.log = nullptr;
  return text;
}

// How the child ended, or empty when it passed.
std::string verdict(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0) return {};
    if (code == kSecondLifecycleFailed) return "the second lifecycle failed";
    return "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended oddly";
}

// Waits for one of `running` to end (or to pass its time limit, when it is
// killed by its pid) and returns its failure, empty when it passed.
std::string reap(std::vector<Child>& running, Child& ended) {
  for (;;) {
    for (std::size_t i = 0; i < running.size(); ++i) {
      Child& child = running[i];
      int status = 0;
      const pid_t done = waitpid(child.pid, &status, WNOHANG);
      std::string failure;
      if (done == child.pid) {
        failure = verdict(status);
      } else if (std::chrono::steady_clock::now() - child.started > kChildLimit) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        failure = "hung (killed after the time limit)";
      } else {
        continue;
      }
      ended = child;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      return failure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

long countAllocations() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::vector<Child> running{startChild(0, fds[1])};
  close(fds[1]);
  long total = -1;
  if (read(fds[0], &total, sizeof total) != static_cast<ssize_t>(sizeof total)) total = -1;
  close(fds[0]);
  Child ended;
  const std::string failure = reap(running, ended);
  const std::string log = logOf(ended);
  EXPECT_EQ(failure, "") << "the lifecycle without failures:\n" << log;
  return total;
}

TEST(AllocationPoints, EveryAllocationOfALifecycleFailsSoundly) {
  const long total = countAllocations();
  ASSERT_GT(total, 0) << "no allocation was counted";

  std::map<long, std::string> bad;
  std::vector<Child> running;
  long next = 1;
  while (next <= total || !running.empty()) {
    while (next <= total && static_cast<int>(running.size()) < kParallelChildren) {
      running.push_back(startChild(next++, -1));
    }
    Child ended;
    const std::string failure = reap(running, ended);
    const std::string log = logOf(ended);
    if (!failure.empty()) {
      std::string& entry = bad[ended.k];
      entry = failure;
      entry += '\n';
      entry += log;
    }
  }

  std::printf("allocation points: %ld, failing badly: %zu\n", total, bad.size());
  for (const auto& entry : bad) {
    std::printf("  %ld: %s\n", entry.first,
                entry.second.substr(0, entry.second.find('\n')).c_str());
  }
  int shown = 0;
  for (const auto& [k, what] : bad) {
    if (shown++ < 5) {
      ADD_FAILURE() << "allocation " << k << " of " << total << ": " << what;
    }
  }
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << total << " allocation points fail badly";
}

}  // namespace
