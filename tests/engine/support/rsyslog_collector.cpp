#include "support/rsyslog_collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace wstest {

namespace {

using std::chrono::milliseconds;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::optional<CollectedMessage> parseCollectedLine(const std::string& line) {
  CollectedMessage message;
  std::string* fields[] = {&message.priority, &message.hostname, &message.appName};
  std::size_t at = 0;
  for (std::string* field : fields) {
    const std::size_t bar = line.find('|', at);
    if (bar == std::string::npos) return std::nullopt;
    field->assign(line, at, bar - at);
    at = bar + 1;
  }
  message.msg.assign(line, at, std::string::npos);
  return message;
}

bool RsyslogCollector::installed() { return ::access(kRsyslogd, X_OK) == 0; }

bool RsyslogCollector::relpInstalled() {
  for (const char* folder :
       {"/usr/lib/x86_64-linux-gnu/rsyslog", "/usr/lib/aarch64-linux-gnu/rsyslog",
        "/usr/lib/i386-linux-gnu/rsyslog", "/usr/lib/rsyslog"}) {
    if (::access((std::string(folder) + "/imrelp.so").c_str(), R_OK) == 0) return true;
  }
  return false;
}

RsyslogCollector::RsyslogCollector(std::string directory, wsengine::ForwardTransport transport)
    : directory_(std::move(directory)), transport_(transport) {
  std::filesystem::create_directories(directory_ + "/work");
}

RsyslogCollector::~RsyslogCollector() { stop(); }

int RsyslogCollector::freePort() const {
  // rsyslogd binds the port itself, so it is picked below the kernel's
  // ephemeral range (32768 and up by default): the clients and port-0
  // listeners of tests running beside this one cannot take it meanwhile.
  const bool tcp = transport_ != wsengine::ForwardTransport::Udp;
  static std::atomic<unsigned> sequence{static_cast<unsigned>(::getpid())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = 20000 + static_cast<int>(sequence.fetch_add(7919) % 12000);
    const int probe = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (probe < 0) return 0;
    const sockaddr_in address = loopback(port);
    const bool free =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  return 0;
}

bool RsyslogCollector::start(int port) {
  // A daemon that came up without its probe arriving (on a loaded machine) is
  // started once more before the start counts as failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (startOnce(port)) return true;
  }
  return false;
}

bool RsyslogCollector::startOnce(int port) {
  stop();
  port_ = port;
  const bool tcp = transport_ == wsengine::ForwardTransport::Tcp;
  const bool relp = transport_ == wsengine::ForwardTransport::Relp;
  const std::string module = relp ? "imrelp" : tcp ? "imtcp" : "imudp";
  const std::string config = directory_ + "/rsyslog.conf";
  {
    std::ofstream out(config);
    out << "global(workDirectory=\"" << directory_ << "/work\")\n"
        << "module(load=\"" << module << "\")\n"
        << "module(load=\"mmpstrucdata\")\n"
        << "template(name=\"fields\" type=\"string\" "
           "string=\"%pri%|%hostname%|%app-name%|%msg%\\n\")\n"
        << "template(name=\"structured\" type=\"string\" "
           "string=\"%app-name%|%msgid%|%$!rfc5424-sd%\\n\")\n"
        // Over RELP, imrelp acknowledges a message once the ruleset has taken
        // it: with a direct queue, once omfile has written it, so a
        // collector killed with SIGKILL has every acknowledged message in
        // its file.
        << (relp ? "ruleset(name=\"collect\" queue.type=\"Direct\") {\n"
                 : "ruleset(name=\"collect\") {\n")
        << "  action(type=\"omfile\" file=\"" << directory_
        << "/messages.log\" template=\"fields\")\n"
        << "  action(type=\"mmpstrucdata\" sd_name.lowercase=\"off\")\n"
        << "  action(type=\"omfile\" file=\"" << directory_
        << "/structured.log\" template=\"structured\")\n"
        << "}\n"
        << "input(type=\"" << module << "\" address=\"127.0.0.1\" port=\"" << port
        << "\" ruleset=\"collect\")\n";
  }
  const std::string pidFile = directory_ + "/rsyslogd.pid";
  const std::string output = directory_ + "/rsyslogd.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string argv0 = kRsyslogd;
  std::string n = "-n";
  std::string f = "-f";
  std::string i = "-i";
  std::string configArg = config;
  std::string pidArg = pidFile;
  char* argv[] = {argv0.data(), n.data(),      f.data(), configArg.data(),
                  i.data(),     pidArg.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kRsyslogd, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why_ = "cannot start rsyslogd: error " + std::to_string(spawned);
    return false;
  }
  pid_ = pid;
  // Up once one of its probes is in the file: bounded to about ten seconds.
  for (int round = 0; round < 200; ++round) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream said(output);
      std::stringstream text;
      text << said.rdbuf();
      why_ = "rsyslogd exited at start: " + text.str();
      return false;
    }
    sendProbe();
    std::this_thread::sleep_for(milliseconds(50));
    for (const CollectedMessage& message : allMessages()) {
      if (message.appName == kProbeAppName) return true;
    }
  }
  stop();
  std::ifstream said(output);
  std::stringstream text;
  text << said.rdbuf();
  why_ = "rsyslogd did not receive its probe within ten seconds; it said: " + text.str();
  return false;
}

bool RsyslogCollector::startOnFreePort() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start(freePort())) return true;
  }
  return false;
}

void RsyslogCollector::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void RsyslogCollector::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  bool ended = false;
  for (int round = 0; round < 250 && !ended; ++round) {
    int status = 0;
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(milliseconds(20));
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

bool RsyslogCollector::sendProbe() const {
  if (transport_ == wsengine::ForwardTransport::Relp) return sendRelpProbe();
  const std::string probe = std::string("<14>1 - - ") + kProbeAppName + " - - - probe";
  const sockaddr_in address = loopback(port_);
  if (transport_ == wsengine::ForwardTransport::Udp) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool sent = ::sendto(sock, probe.data(), probe.size(), 0,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
    ::close(sock);
    return sent;
  }
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  bool sent = false;
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string frame = std::to_string(probe.size()) + " " + probe;
    sent = ::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  ::close(sock);
  return sent;
}

bool RsyslogCollector::sendRelpProbe() const {
  // A RELP session of its own, written out here rather than with the engine's
  // framing: open, one syslog command, close, each answered before the next.
  const std::string probe = std::string("<14>1 - - ") + kProbeAppName + " - - - probe";
  const std::string offers = "relp_version=0\nrelp_software=probe\ncommands=syslog";
  const std::string frames[] = {
      "1 open " + std::to_string(offers.size()) + " " + offers + "\n",
      "2 syslog " + std::to_string(probe.size()) + " " + probe + "\n",
      "3 close 0\n",
  };
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return false;
  timeval wait{};
  wait.tv_sec = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const sockaddr_in address = loopback(port_);
  bool sent = ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  for (const std::string& frame : frames) {
    if (!sent) break;
    sent = ::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
    // Each command's answer ends with a line feed; one read is enough for
    // answers this short, and a missing one ends the probe.
    char answer[512];
    sent = sent && ::recv(sock, answer, sizeof answer, 0) > 0;
  }
  ::close(sock);
  return sent;
}

std::vector<CollectedMessage> RsyslogCollector::allMessages() const {
  std::vector<CollectedMessage> messages;
  std::ifstream file(directory_ + "/messages.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  // Only whole lines: rsyslog may be writing the last one.
  for (std::size_t end = text.find('\n', at); end != std::string::npos; end = text.find('\n', at)) {
    if (auto message = parseCollectedLine(text.substr(at, end - at))) {
      messages.push_back(std::move(*message));
    }
    at = end + 1;
  }
  return messages;
}

std::vector<std::string> RsyslogCollector::structuredLines() const {
  std::vector<std::string> lines;
  std::ifstream file(directory_ + "/structured.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  for (std::size_t end = text.find('\n', at); end != std::string::npos; end = text.find('\n', at)) {
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<CollectedMessage> RsyslogCollector::messages() const {
  std::vector<CollectedMessage> messages;
  for (CollectedMessage& message : allMessages()) {
    if (message.appName != kProbeAppName) messages.push_back(std::move(message));
  }
  return messages;
}

bool RsyslogCollector::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (messages().size() >= count) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace wstest
