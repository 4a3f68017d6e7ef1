// The exit codes of the shipped engine library, from real conditions and from
// the engine's fault hooks (WIRESCRIBE_FAULT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "receive/listen_socket.h"
#include "support/engine_library.h"
#include "support/engine_library_test.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

using ::testing::HasSubstr;

using EngineExitCode = EngineLibraryTest;

struct StartCase {
  const char* name;
  const char* listen;
  const char* fault;  // WIRESCRIBE_FAULT, or "" for none
  int code;
  const char* report;
};

// Printed by its name in test output.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStartCases[] = {
    // Only separators: Windows cannot hold an empty variable.
    {"NoListenAddressGives5", " , ", "", 5, "no listen address configured"},
    {"MalformedUdpAddressGives5", "udp://127.0.0.1:99999", "", 5, "udp://127.0.0.1:99999"},
    {"MalformedTcpAddressGives8", "udp://127.0.0.1:0,tcp://127.0.0.1:", "", 8, "tcp://127.0.0.1:"},
    // An empty label: the resolver refuses the name without asking a server.
    {"UnresolvableTcpHostGives8", "tcp://no..such.host:0", "", 8, "cannot resolve"},
    {"SocketLayerFailingGives6", "udp://127.0.0.1:0", "wsastartup", 6, "socket layer"},
    {"UdpThreadNotCreatedGives2", "udp://127.0.0.1:0", "udp-thread", 2, "receive thread"},
    {"AcceptThreadNotCreatedGives4", "tcp://127.0.0.1:0", "accept-thread", 4, "accept thread"},
    {"ConnectionThreadNotCreatedGives10", "tcp://127.0.0.1:0", "connection-thread", 10,
     "connection thread"},
};

class EngineStartFailure : public EngineExitCode,
                           public ::testing::WithParamInterface<StartCase> {};

TEST_P(EngineStartFailure, StartReturnsTheCodeWithAReportAndNothingRuns) {
  const StartCase& c = GetParam();
  setEnvironment("WIRESCRIBE_LISTEN", c.listen);
  if (*c.fault != '\0') setEnvironment("WIRESCRIBE_FAULT", c.fault);
  library_->setParameters({});
  EXPECT_EQ(library_->start(), c.code);
  EXPECT_THAT(library_->reports(), HasSubstr(c.report));
  library_->stop();
  // The failed start already gave its code; the stop after it has none.
  EXPECT_EQ(library_->exitCode(), 0);
  // Nothing was left running: a start without the fault succeeds.
  clearEnvironment("WIRESCRIBE_FAULT");
  setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0,tcp://127.0.0.1:0");
  EXPECT_EQ(library_->start(), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, EngineStartFailure, ::testing::ValuesIn(kStartCases),
                         [](const auto& param) { return std::string(param.param.name); });

class EngineAddressInUse : public EngineExitCode,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineAddressInUse, AnAddressAnotherEngineHoldsGives11) {
  const std::string scheme = GetParam();
  wsengine::ListenAddress address;
  address.transport = scheme == "udp" ? wsengine::Transport::Udp : wsengine::Transport::Tcp;
  address.host = "127.0.0.1";
  // Bound as another engine binds it.
  const auto other = wsengine::ListenSocket::open(address, 65536);
  ASSERT_TRUE(other.socket) << other.why;
  const std::uint16_t taken = portOf(other.socket->boundText());
  setEnvironment("WIRESCRIBE_LISTEN", scheme + "://127.0.0.1:" + std::to_string(taken));
  EXPECT_EQ(library_->start(), 11);
  EXPECT_THAT(library_->reports(), HasSubstr("bind() failed"));
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineAddressInUse, ::testing::Values("udp", "tcp"));

TEST_F(EngineExitCode, StartWhileRunningGives7AndTheRunGoesOn) {
  ASSERT_EQ(library_->start(), 0);
  const std::uint16_t port = library_->listeningPort("udp");
  EXPECT_EQ(library_->start(), 7);
  EXPECT_EQ(library_->listeningPort("udp"), port) << "the second start bound anew";
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 0);
}

TEST_F(EngineExitCode, FailingThreadWaitGives9AfterStop) {
  setEnvironment("WIRESCRIBE_FAULT", "thread-wait");
  ASSERT_EQ(library_->start(), 0);
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 9);
  clearEnvironment("WIRESCRIBE_FAULT");
  ASSERT_EQ(library_->start(), 0);
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 0) << "a clean run after it ends with 0";
}

struct RunFailureCase {
  const char* name;
  const char* listen;
  const char* fault;
  int code;
};

void PrintTo(const RunFailureCase& c, std::ostream* os) { *os << c.name; }

const RunFailureCase kRunFailures[] = {
    {"UdpSocketFailingGives1", "udp://127.0.0.1:0", "udp-receive", 1},
    {"AcceptThreadFailingGives4", "tcp://127.0.0.1:0", "accept-wait", 4},
};

class EngineRunFailure : public EngineExitCode,
                         public ::testing::WithParamInterface<RunFailureCase> {};

// The run started; a thread failing while it runs gives the exit code after stop.
TEST_P(EngineRunFailure, ExitCodeAfterStopIsTheCodeOfWhatEndedTheRun) {
  setEnvironment("WIRESCRIBE_LISTEN", GetParam().listen);
  setEnvironment("WIRESCRIBE_FAULT", GetParam().fault);
  ASSERT_EQ(library_->start(), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (library_->reports().find("fault injected") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  library_->stop();
  EXPECT_EQ(library_->exitCode(), GetParam().code);
  EXPECT_THAT(library_->reports(), HasSubstr("fault injected"));
}

INSTANTIATE_TEST_SUITE_P(Causes, EngineRunFailure, ::testing::ValuesIn(kRunFailures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(EngineExitCode, StopWithoutStartIsHarmless) {
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 0);
}

}  // namespace
}  // namespace wstest
