// The engine's threads carry names the system's tools show (top -H, ps -L, a
// debugger): read back from /proc/self/task/*/comm while a real run goes on
// (Linux), and for one thread through GetThreadDescription (Windows, where
// it exists). Elsewhere the tests skip, saying why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "support/engine_fixture.h"
#include "support/loopback_receiver.h"
#include "support/temp_directory.h"
#include "thread/thread_name.h"

namespace wstest {
namespace {

// The names of this process's threads; empty where /proc/self/task is not.
std::multiset<std::string> threadNames() {
  std::multiset<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// Windows shows thread names through GetThreadDescription and its tools, not
// through /proc (which a Windows build run under Wine might still find).
bool procTasksReadable() {
#if defined(_WIN32)
  return false;
#else
  std::error_code error;
  return std::filesystem::exists("/proc/self/task", error);
#endif
}

// The calling thread's name; nullopt where it cannot be read.
std::optional<std::string> ownName() {
#if defined(_WIN32)
  // Looked up as the engine looks up SetThreadDescription: older Windows lack it.
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto get =
      kernel == nullptr
          ? nullptr
          : reinterpret_cast<GetThreadDescriptionFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetThreadDescription")));
  PWSTR wide = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &wide))) return std::nullopt;
  std::string name;
  for (const wchar_t* c = wide; *c != L'\0'; ++c) name += static_cast<char>(*c);
  LocalFree(wide);
  return name;
#else
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  if (!std::getline(comm, name)) return std::nullopt;
  return name;
#endif
}

struct NameCase {
  const char* name;
  const char* given;
  const char* shown;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const NameCase kNameCases[] = {
    {"Short", "ws-udp", "ws-udp"},
    {"FifteenCharacters", "ws-fifteen-char", "ws-fifteen-char"},
    {"LongerIsCutToFifteen", "ws-a-name-longer-than-allowed", "ws-a-name-longe"},
};

class ThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadName, IsWhatTheSystemShowsForTheThread) {
  std::optional<std::string> shown;
  std::thread([&] {
    wsengine::nameThisThread(GetParam().given);
    shown = ownName();
  }).join();
  if (!shown) GTEST_SKIP() << "this system does not tell a thread's name";
  EXPECT_EQ(*shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, ThreadName, ::testing::ValuesIn(kNameCases),
                         [](const auto& param) { return std::string(param.param.name); });

class EngineThreads : public EngineFixture {};

// A run that receives over UDP and TCP, writes files and forwards: each of
// its threads is named for its work, and the grace thread after the stop.
TEST_F(EngineThreads, AreNamedForTheirWorkWhileTheRunGoesOn) {
  if (!procTasksReadable())
    GTEST_SKIP() << "no /proc/self/task: thread names are not readable here";
  const TempDirectory temp;
  LoopbackReceiver collector(wsengine::ForwardTransport::Udp);
  configure(kLoopbackBoth, [](wsengine::EngineConfig& config) {
    config.connectionThreads = 2;
    config.restartGrace = std::chrono::milliseconds(60000);
  });
  engine_.setParameters(
      {"-dir", temp.path(), "-fwdhost", "127.0.0.1", "-fwdport", std::to_string(collector.port())});
  ASSERT_EQ(engine_.start(), 0);
  // Each thread names itself as it begins, which may follow start's return.
  const auto named = ::testing::IsSupersetOf(
      {"ws-udp", "ws-accept", "ws-tcp", "ws-tcp", "ws-writer", "ws-forward"});
  EXPECT_TRUE(eventually([&] { return ::testing::Matches(named)(threadNames()); }))
      << ::testing::PrintToString(threadNames());

  engine_.stop();
  // The grace thread keeps the sockets for the next run; it is made at the stop.
  EXPECT_TRUE(eventually([] { return threadNames().count("ws-grace") == 1; }))
      << ::testing::PrintToString(threadNames());
}

}  // namespace
}  // namespace wstest
