// The exit codes of the engine: from real conditions through the shipped
// library, and from faults injected by wrapping the engine's environment
// (FaultEnv) around an Engine of the static libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/engine.h"
#include "receive/listen_socket.h"
#include "support/collecting_sink.h"
#include "support/engine_library.h"
#include "support/engine_library_test.h"
#include "support/eventually.h"
#include "support/fault_env.h"
#include "support/temp_directory.h"
#include "support/test_clients.h"

namespace wstest {
namespace {

using ::testing::HasSubstr;

using EngineExitCode = EngineLibraryTest;

inline constexpr const char* kBothLoopback = "udp://127.0.0.1:0,tcp://127.0.0.1:0";

// An Engine that runs in a FaultEnv, on the listen addresses a test sets,
// with its reports kept.
class EngineFault : public ::testing::Test {
 protected:
  EngineFault() {
    startTestNetwork();
    listenOn(kBothLoopback);
  }
  ~EngineFault() override { engine_.stop(); }

  void listenOn(std::string listen) {
    engine_.setConfigure([this, listen = std::move(listen)](wsengine::EngineConfig& config) {
      config.listen = listen;
      config.restartGrace = std::chrono::milliseconds(0);
      config.reportSink = [this](wsengine::Severity, std::string_view text) {
        const std::lock_guard<std::mutex> guard(reportMutex_);
        reports_ += std::string(text) + "\n";
      };
    });
  }
  std::string reports() const {
    const std::lock_guard<std::mutex> guard(reportMutex_);
    return reports_;
  }

  FaultEnv env_;
  wsengine::Engine engine_{env_};

 private:
  mutable std::mutex reportMutex_;
  std::string reports_;
};

struct StartCase {
  const char* name;
  const char* listen;
  int code;
  const char* report;
};

// Printed by its name in test output.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStartCases[] = {
    // Only separators: Windows cannot hold an empty variable.
    {"NoListenAddressGives5", " , ", 5, "no listen address configured"},
    {"MalformedUdpAddressGives5", "udp://127.0.0.1:99999", 5, "udp://127.0.0.1:99999"},
    {"MalformedTcpAddressGives8", "udp://127.0.0.1:0,tcp://127.0.0.1:", 8, "tcp://127.0.0.1:"},
    // An empty label: the resolver refuses the name without asking a server.
    {"UnresolvableTcpHostGives8", "tcp://no..such.host:0", 8, "cannot resolve"},
};

class EngineStartFailure : public EngineExitCode,
                           public ::testing::WithParamInterface<StartCase> {};

TEST_P(EngineStartFailure, StartReturnsTheCodeWithAReportAndNothingRuns) {
  const StartCase& c = GetParam();
  setEnvironment("WIRESCRIBE_LISTEN", c.listen);
  library_->setParameters({});
  EXPECT_EQ(library_->start(), c.code);
  EXPECT_THAT(library_->reports(), HasSubstr(c.report));
  library_->stop();
  // The failed start already gave its code; the stop after it has none.
  EXPECT_EQ(library_->exitCode(), 0);
  // Nothing was left running: a start on good addresses succeeds.
  setEnvironment("WIRESCRIBE_LISTEN", kBothLoopback);
  EXPECT_EQ(library_->start(), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, EngineStartFailure, ::testing::ValuesIn(kStartCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct StartFaultCase {
  const char* name;
  const char* listen;
  Fault fault;
  int code;
  const char* report;
};

void PrintTo(const StartFaultCase& c, std::ostream* os) { *os << c.name; }

const StartFaultCase kStartFaults[] = {
    {"SocketLayerFailingGives6", "udp://127.0.0.1:0", Fault::SocketLayer, 6, "socket layer"},
    {"UdpThreadNotCreatedGives2", "udp://127.0.0.1:0", Fault::UdpThread, 2, "receive thread"},
    {"AcceptThreadNotCreatedGives4", "tcp://127.0.0.1:0", Fault::AcceptThread, 4, "accept thread"},
    {"ConnectionThreadNotCreatedGives10", "tcp://127.0.0.1:0", Fault::ConnectionThread, 10,
     "connection thread"},
};

class EngineStartFault : public EngineFault,
                         public ::testing::WithParamInterface<StartFaultCase> {};

TEST_P(EngineStartFault, StartReturnsTheCodeWithAReportAndNothingRuns) {
  const StartFaultCase& c = GetParam();
  listenOn(c.listen);
  env_.inject(c.fault);
  EXPECT_EQ(engine_.start(), c.code);
  EXPECT_THAT(reports(), HasSubstr(c.report));
  EXPECT_FALSE(engine_.running());
  engine_.stop();
  // The failed start already gave its code; the stop after it has none.
  EXPECT_EQ(engine_.exitCode(), 0);
  // Nothing was left running: a start without the fault succeeds.
  env_.clear();
  listenOn(kBothLoopback);
  EXPECT_EQ(engine_.start(), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, EngineStartFault, ::testing::ValuesIn(kStartFaults),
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

TEST_F(EngineFault, FailingThreadWaitGives9AfterStop) {
  env_.inject(Fault::ThreadWait);
  ASSERT_EQ(engine_.start(), 0);
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 9);
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0) << "a stop that ended no run";
  env_.clear();
  ASSERT_EQ(engine_.start(), 0);
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0) << "a clean run after it ends with 0";
}

struct RunFaultCase {
  const char* name;
  const char* listen;
  Fault fault;
  int code;
  const char* thread;  // the receive thread that ends, as its report names it
};

void PrintTo(const RunFaultCase& c, std::ostream* os) { *os << c.name; }

const RunFaultCase kRunFaults[] = {
    {"UdpSocketFailingGives1", "udp://127.0.0.1:0", Fault::UdpWait, 1, "UDP receive thread"},
    {"AcceptThreadFailingGives4", "tcp://127.0.0.1:0", Fault::AcceptWait, 4, "TCP accept thread"},
    {"ConnectionThreadFailingGives4", "tcp://127.0.0.1:0", Fault::ConnectionWait, 4,
     "TCP connection thread"},
};

class EngineRunFault : public EngineFault, public ::testing::WithParamInterface<RunFaultCase> {};

// The run started; a thread failing while it runs gives the exit code after stop.
TEST_P(EngineRunFault, ExitCodeAfterStopIsTheCodeOfWhatEndedTheRun) {
  listenOn(GetParam().listen);
  env_.inject(GetParam().fault);
  ASSERT_EQ(engine_.start(), 0);
  EXPECT_TRUE(eventually([&] { return reports().find(kFaultInjected) != std::string::npos; }));
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), GetParam().code);
  EXPECT_THAT(reports(), HasSubstr(kFaultInjected));
}

// As the module asks after each stop: a stop that ended no run gives 0, so
// one failed run is reported once.
TEST_P(EngineRunFault, StopWithNoRunAfterTheFailedRunGives0) {
  listenOn(GetParam().listen);
  env_.inject(GetParam().fault);
  ASSERT_EQ(engine_.start(), 0);
  ASSERT_TRUE(eventually([&] { return reports().find(kFaultInjected) != std::string::npos; }));
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), GetParam().code);
  engine_.stop();
  EXPECT_EQ(engine_.exitCode(), 0);
}

TEST_P(EngineRunFault, FailedStartAfterTheFailedRunGives0) {
  listenOn(GetParam().listen);
  env_.inject(GetParam().fault);
  ASSERT_EQ(engine_.start(), 0);
  ASSERT_TRUE(eventually([&] { return reports().find(kFaultInjected) != std::string::npos; }));
  engine_.stop();
  ASSERT_EQ(engine_.exitCode(), GetParam().code);
  env_.clear();
  env_.inject(Fault::SocketLayer);
  ASSERT_EQ(engine_.start(), 6);
  EXPECT_EQ(engine_.exitCode(), 0);
}

// The thread's end is reported while the run goes on, naming the thread and
// its address, not only in the exit code at stop.
TEST_P(EngineRunFault, ThreadEndIsReportedAtOnceWithItsAddress) {
  listenOn(GetParam().listen);
  env_.inject(GetParam().fault);
  ASSERT_EQ(engine_.start(), 0);
  const std::vector<std::string> bound = engine_.boundAddresses();
  ASSERT_EQ(bound.size(), 1u);
  const std::string expected = bound[0] + ": " + GetParam().thread + " ended: ";
  EXPECT_TRUE(eventually([&] {
    const std::string text = reports();
    return text.find(expected) != std::string::npos &&
           text.find("; receiving there stopped") != std::string::npos;
  })) << reports();
  EXPECT_TRUE(engine_.running());
}

INSTANTIATE_TEST_SUITE_P(Causes, EngineRunFault, ::testing::ValuesIn(kRunFaults),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(EngineExitCode, StopWithoutStartIsHarmless) {
  library_->stop();
  EXPECT_EQ(library_->exitCode(), 0);
}

}  // namespace
}  // namespace wstest
