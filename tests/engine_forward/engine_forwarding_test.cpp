// The shipped engine library forwarding what logger sends it to a real rsyslog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/engine_library.h"
#include "support/eventually.h"
#include "support/logger_client.h"
#include "support/rsyslog_collector.h"
#include "support/temp_directory.h"
#include "support/transport_name.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAreArray;
using testing::HasSubstr;
using wsengine::ForwardTransport;
using wstest::CollectedMessage;
using wstest::RsyslogCollector;

constexpr milliseconds kArrival{30000};

std::string hostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Everything the engine wrote to the files in `directory`.
std::string filesIn(const std::string& directory) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    std::ifstream file(entry.path());
    all.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return all;
}

std::vector<CollectedMessage> withApp(const std::vector<CollectedMessage>& all,
                                      const std::string& app) {
  std::vector<CollectedMessage> found;
  for (const CollectedMessage& message : all) {
    if (message.appName == app) found.push_back(message);
  }
  return found;
}

bool toolsInstalled(std::string& why) {
  if (!RsyslogCollector::installed()) {
    why = std::string(RsyslogCollector::kRsyslogd) +
          " is not installed (Debian package rsyslog); .ci/run installs it";
    return false;
  }
  if (::access(wstest::kLogger, X_OK) != 0) {
    why = std::string(wstest::kLogger) + " is not installed (Debian package bsdutils)";
    return false;
  }
  return true;
}

class EngineForwardingTest : public testing::TestWithParam<ForwardTransport> {
 protected:
  void SetUp() override {
    std::string why;
    if (!toolsInstalled(why)) GTEST_SKIP() << why;
    wstest::setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0,tcp://127.0.0.1:0");
    wstest::setEnvironment("WIRESCRIBE_FORWARD_TRANSPORT", wsengine::transportName(GetParam()));
  }

  wstest::TempDirectory dir_;
};

TEST_P(EngineForwardingTest, WhatLoggerSendsArrivesAtRsyslogOnceWithItsFields) {
  RsyslogCollector collector(dir_.file("rsyslog"), GetParam());
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  wstest::EngineLibrary engine(dir_.path());
  engine.setParameters({"-ml", "-fwdport", std::to_string(collector.port()), "-fwdhost",
                        "127.0.0.1", "-dir", dir_.file("logs")});
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  const int port = engine.listeningPort(wsengine::transportName(GetParam()));
  ASSERT_NE(port, 0) << engine.reports();

  std::vector<std::string> lines;
  std::vector<CollectedMessage> expected;
  for (int i = 0; i < 50; ++i) {
    lines.push_back("forwarded message " + std::to_string(i));
    expected.push_back({"165", hostName(), "fwdtest", lines.back()});
  }
  std::string why;
  ASSERT_TRUE(wstest::sendWithLogger(GetParam(), port, "fwdtest", "local4.notice", lines, why))
      << why;
  ASSERT_TRUE(wstest::eventually(
      [&] { return withApp(collector.messages(), "fwdtest").size() >= 50; }, kArrival))
      << withApp(collector.messages(), "fwdtest").size() << " of 50; " << engine.reports();
  engine.stop();
  EXPECT_EQ(engine.exitCode(), 0);

  // The engine's own records are forwarded too, the stop record last.
  ASSERT_TRUE(wstest::eventually(
      [&] {
        for (const CollectedMessage& own : withApp(collector.messages(), "wirescribe")) {
          if (own.msg.find("engine stopped") != std::string::npos) return true;
        }
        return false;
      },
      kArrival))
      << engine.reports();
  EXPECT_THAT(withApp(collector.messages(), "fwdtest"), ElementsAreArray(expected));
  const std::vector<CollectedMessage> own = withApp(collector.messages(), "wirescribe");
  ASSERT_FALSE(own.empty());
  EXPECT_THAT(own.front().msg, HasSubstr("engine started"));
  // The stop record counts what was forwarded before it: the 50 and the own
  // records ahead of it.
  const std::string counted = "; forwarded " + std::to_string(50 + own.size() - 1) + ", unsent 0,";
  EXPECT_THAT(own.back().msg, HasSubstr(counted));
  // Forwarding does not take the records from the files.
  const std::string files = filesIn(dir_.file("logs"));
  for (const std::string& line : lines) EXPECT_THAT(files, HasSubstr(line));
}

// The live counters' own record as a real collector sees it: rsyslog's
// structured-data parser (mmpstrucdata) takes every counter out of it.
TEST_P(EngineForwardingTest, TheCountersRecordIsStructuredDataRsyslogParses) {
  RsyslogCollector collector(dir_.file("rsyslog"), GetParam());
  ASSERT_TRUE(collector.startOnFreePort()) << collector.why();
  wstest::setEnvironment("WIRESCRIBE_COUNTERS_INTERVAL_MS", "100");
  wstest::EngineLibrary engine(dir_.path());
  engine.setParameters(
      {"-ml", "-fwdport", std::to_string(collector.port()), "-fwdhost", "127.0.0.1"});
  const int started = engine.start();
  wstest::clearEnvironment("WIRESCRIBE_COUNTERS_INTERVAL_MS");
  ASSERT_EQ(started, 0) << engine.reports();
  const int port = engine.listeningPort(wsengine::transportName(GetParam()));
  const std::vector<std::string> lines(20, "counted");
  std::string why;
  ASSERT_TRUE(wstest::sendWithLogger(GetParam(), port, "fwdtest", "user.info", lines, why)) << why;
  const std::string received =
      std::string("\"") + (GetParam() == ForwardTransport::Udp ? "udpReceived" : "tcpReceived") +
      "\": \"20\"";
  std::string parsed;
  ASSERT_TRUE(wstest::eventually(
      [&] {
        for (const std::string& line : collector.structuredLines()) {
          if (line.rfind("wirescribe|counters|", 0) == 0 &&
              line.find(received) != std::string::npos) {
            parsed = line;
            return true;
          }
        }
        return false;
      },
      kArrival))
      << testing::PrintToString(collector.structuredLines());
  engine.stop();
  EXPECT_THAT(parsed, HasSubstr("{ \"wirescribe@32473\": { \"received\": \"20\""));
  for (const char* name : {"written", "dropped", "udpDroppedByKernel", "forwarded", "forwardQueued",
                           "forwardDroppedAtStop"}) {
    EXPECT_THAT(parsed, HasSubstr(std::string("\"") + name + "\": \"")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineForwardingTest,
                         testing::Values(ForwardTransport::Udp, ForwardTransport::Tcp),
                         wstest::TransportName());

struct BadSetting {
  const char* name;
  std::vector<std::string> forwardArguments;
  const char* why;
};

// Printed by its name in test output.
void PrintTo(const BadSetting& setting, std::ostream* os) { *os << setting.name; }

class EngineBadForwardSettingTest : public testing::TestWithParam<BadSetting> {
 protected:
  void SetUp() override {
    std::string why;
    if (!toolsInstalled(why)) GTEST_SKIP() << why;
    wstest::setEnvironment("WIRESCRIBE_LISTEN", "udp://127.0.0.1:0");
  }

  wstest::TempDirectory dir_;
};

TEST_P(EngineBadForwardSettingTest, StillReceivesAndWritesAndSaysWhyItDoesNotForward) {
  wstest::EngineLibrary engine(dir_.path());
  std::vector<std::string> arguments{"-ml"};
  for (const std::string& argument : GetParam().forwardArguments) arguments.push_back(argument);
  arguments.insert(arguments.end(), {"-dir", dir_.file("logs")});
  engine.setParameters(arguments);
  ASSERT_EQ(engine.start(), 0) << engine.reports();
  const int port = engine.listeningPort("udp");
  std::string why;
  ASSERT_TRUE(wstest::sendWithLogger(ForwardTransport::Udp, port, "fwdtest", "user.info",
                                     {"still written"}, why))
      << why;
  ASSERT_TRUE(wstest::eventually(
      [&] { return filesIn(dir_.file("logs")).find("still written") != std::string::npos; },
      kArrival));
  engine.stop();
  EXPECT_EQ(engine.exitCode(), 0);
  EXPECT_THAT(engine.reports(), HasSubstr(GetParam().why));
  if (std::string(GetParam().name) != "HostThatDoesNotResolve") {
    // The -ml record that says so is in the files.
    EXPECT_THAT(filesIn(dir_.file("logs")), HasSubstr(GetParam().why));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EngineBadForwardSettingTest,
    testing::Values(
        BadSetting{"Port0", {"-fwdport", "0", "-fwdhost", "127.0.0.1"}, "outside 1..65535"},
        BadSetting{"PortMinus1", {"-fwdport", "-1", "-fwdhost", "127.0.0.1"}, "outside 1..65535"},
        BadSetting{"Port65536", {"-fwdport", "65536", "-fwdhost", "127.0.0.1"}, "outside 1..65535"},
        BadSetting{"Port70000", {"-fwdport", "70000", "-fwdhost", "127.0.0.1"}, "outside 1..65535"},
        BadSetting{"EmptyHostWithPort", {"-fwdport", "514", "-fwdhost", ""}, "no forwarding host"},
        BadSetting{"PortWithoutHost", {"-fwdport", "514"}, "no forwarding host"},
        // Empty between its brackets: it fails before any resolver is asked.
        BadSetting{"HostThatDoesNotResolve",
                   {"-fwdport", "514", "-fwdhost", "[]"},
                   "cannot resolve \"[]\": the host name is empty"}),
    [](const testing::TestParamInfo<BadSetting>& param_info) { return param_info.param.name; });

}  // namespace
