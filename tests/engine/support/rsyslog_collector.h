// A real rsyslog as the collector for tests: rsyslogd started unprivileged
// with a configuration of the test's own (only imudp, imtcp or imrelp on
// 127.0.0.1,
// mmpstrucdata, omfile into a temporary directory), never the system daemon,
// ended by its own pid. POSIX only.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "forward/forward_settings.h"

namespace wstest {

// One message as rsyslog parsed it.
struct CollectedMessage {
  std::string priority;
  std::string hostname;
  std::string appName;
  std::string msg;
  bool operator==(const CollectedMessage& other) const {
    return priority == other.priority && hostname == other.hostname && appName == other.appName &&
           msg == other.msg;
  }
};

// Parses one line of the collector's output file, "PRI|HOSTNAME|APP-NAME|MSG";
// nothing when the line has fewer fields. MSG may itself hold '|'.
std::optional<CollectedMessage> parseCollectedLine(const std::string& line);

// The app-name of the messages the collector sends itself to see it is up.
constexpr const char* kProbeAppName = "collector-probe";

class RsyslogCollector {
 public:
  static constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
  static bool installed();

  // Works in `directory` (created if missing), receiving over `transport`.
  RsyslogCollector(std::string directory, wsengine::ForwardTransport transport);
  RsyslogCollector(const RsyslogCollector&) = delete;
  RsyslogCollector& operator=(const RsyslogCollector&) = delete;
  ~RsyslogCollector();  // stops rsyslogd if it runs

  // A port below the ephemeral range that is free for the collector's
  // transport on 127.0.0.1 right now.
  int freePort() const;
  // Starts rsyslogd on `port` and waits (bounded) until it has received one
  // of its probes; a daemon whose probe did not arrive is started once more.
  // False with why() saying why (with what rsyslogd printed) when it did not
  // come up.
  bool start(int port);
  // start() on a free port, a few ports tried in turn.
  bool startOnFreePort();
  // Ends rsyslogd by its pid and waits (bounded) for it to exit.
  void stop();
  // Ends rsyslogd at once by SIGKILL, as a crash would, and reaps it.
  void kill();
  // Whether imrelp (Debian package rsyslog-relp) is there.
  static bool relpInstalled();

  int port() const { return port_; }
  const std::string& why() const { return why_; }
  // The messages in rsyslog's output file so far, probes left out.
  std::vector<CollectedMessage> messages() const;
  // Every message's structured data as rsyslog's mmpstrucdata parsed it, one
  // line each, probes included: "APP-NAME|MSGID|JSON" (JSON empty when the
  // message has none).
  std::vector<std::string> structuredLines() const;
  // Waits at most `timeout` until at least `count` messages are in the file.
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  // One start of rsyslogd on `port`, as start() describes.
  bool startOnce(int port);
  std::vector<CollectedMessage> allMessages() const;
  bool sendProbe() const;
  bool sendRelpProbe() const;

  std::string directory_;
  wsengine::ForwardTransport transport_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace wstest
