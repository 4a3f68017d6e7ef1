#include "support/tls_collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace wstest {

namespace {

using std::chrono::milliseconds;

constexpr const char* kProbe = "tls-collector-probe";

// A port below the kernel's ephemeral range (32768 and up by default) free
// on 127.0.0.1 now: the daemon binds it itself, and the clients and port-0
// listeners of tests beside this one cannot take it meanwhile.
int freePort() {
  static std::atomic<unsigned> sequence{static_cast<unsigned>(::getpid()) * 31u};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = 20000 + static_cast<int>(sequence.fetch_add(7919) % 12000);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  return 0;
}

}  // namespace

const char* tlsPeerName(TlsPeer peer) { return peer == TlsPeer::Rsyslog ? "rsyslog" : "syslog-ng"; }

std::string TlsCollector::missing(TlsPeer peer) {
  if (peer == TlsPeer::SyslogNg) {
    if (::access(kSyslogNg, X_OK) != 0) {
      return std::string(kSyslogNg) + " is not installed (.ci/install-syslog-ng unpacks it)";
    }
    return {};
  }
  if (::access(kRsyslogd, X_OK) != 0) return std::string(kRsyslogd) + " is not installed";
  return rsyslogDriverMissing("gtls");
}

std::string rsyslogDriverMissing(const std::string& driver) {
  if (std::filesystem::exists("/usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_" + driver + ".so") ||
      std::filesystem::exists("/usr/lib/rsyslog/lmnsd_" + driver + ".so")) {
    return {};
  }
  return "rsyslog's " + driver + " stream driver (Debian's rsyslog-" +
         (driver == "gtls" ? "gnutls" : "openssl") + ") is not installed";
}

TlsCollector::TlsCollector(TlsPeer peer, std::string directory, TlsServerFiles files)
    : peer_(peer), directory_(std::move(directory)), files_(std::move(files)) {
  std::filesystem::create_directories(directory_ + "/work");
}

TlsCollector::~TlsCollector() { stop(); }

void TlsCollector::writeConfig(int port) const {
  std::ofstream out(directory_ + "/collector.conf");
  const std::string messages = directory_ + "/messages.log";
  if (peer_ == TlsPeer::Rsyslog) {
    out << "global(workDirectory=\"" << directory_ << "/work\"\n"
        << "  DefaultNetstreamDriver=\"gtls\"\n"
        << "  DefaultNetstreamDriverCAFile=\"" << files_.caFile << "\"\n"
        << "  DefaultNetstreamDriverCertFile=\"" << files_.certFile << "\"\n"
        << "  DefaultNetstreamDriverKeyFile=\"" << files_.keyFile << "\")\n"
        << "module(load=\"imtcp\" StreamDriver.Name=\"gtls\" StreamDriver.Mode=\"1\" "
           "StreamDriver.AuthMode=\"anon\")\n"
        << "template(name=\"text\" type=\"string\" string=\"%msg%\\n\")\n"
        << "ruleset(name=\"collect\") {\n"
        << "  action(type=\"omfile\" file=\"" << messages << "\" template=\"text\")\n"
        << "}\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << port
        << "\" ruleset=\"collect\")\n";
    return;
  }
  out << "@version: 3.38\n"
      << "options { use-dns(no); stats-freq(0); };\n"
      << "source s_tls { syslog(ip(\"127.0.0.1\") port(" << port << ") transport(\"tls\")\n"
      << "  tls(key-file(\"" << files_.keyFile << "\") cert-file(\"" << files_.certFile
      << "\") ca-dir(\"" << files_.caDirectory << "\") peer-verify(optional-untrusted))); };\n"
      << "destination d_file { file(\"" << messages << "\" template(\"${MESSAGE}\\n\")); };\n"
      << "log { source(s_tls); destination(d_file); };\n";
}

bool TlsCollector::start() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (startOn(freePort())) return true;
  }
  return false;
}

bool TlsCollector::startOn(int port) {
  stop();
  port_ = port;
  writeConfig(port);
  const std::string config = directory_ + "/collector.conf";
  const std::string output = directory_ + "/collector.out";
  std::vector<std::string> args;
  if (peer_ == TlsPeer::Rsyslog) {
    args = {kRsyslogd, "-n", "-f", config, "-i", directory_ + "/collector.pid"};
  } else {
    args = {kSyslogNg, "-F",
            "-f",      config,
            "-p",      directory_ + "/collector.pid",
            "-R",      directory_ + "/work/persist",
            "-c",      directory_ + "/work/ctl"};
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why_ = std::string("cannot start ") + tlsPeerName(peer_) + ": error " + std::to_string(spawned);
    return false;
  }
  pid_ = pid;
  const std::string probe =
      "<14>1 2026-12-24T12:00:00Z probehost probe - - - " + std::string(kProbe);
  const std::string frame = std::to_string(probe.size()) + " " + probe;
  // Up once a probe is in the file: bounded to about fifteen seconds.
  for (int round = 0; round < 150; ++round) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = std::string(tlsPeerName(peer_)) + " exited at start: " + said();
      return false;
    }
    {
      TlsTestClient client(static_cast<std::uint16_t>(port_), {files_.caFile, "", ""});
      if (client.connected()) client.send(frame);
    }
    std::this_thread::sleep_for(milliseconds(100));
    for (const std::string& line : lines()) {
      if (line.find(kProbe) != std::string::npos) return true;
    }
  }
  stop();
  why_ = std::string(tlsPeerName(peer_)) +
         " did not receive its probe within fifteen seconds; it said: " + said();
  return false;
}

void TlsCollector::stop() {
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

std::string TlsCollector::said() const {
  std::ifstream in(directory_ + "/collector.out");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TlsCollector::lines() const {
  std::vector<std::string> result;
  std::ifstream file(directory_ + "/messages.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  // Only whole lines: the daemon may be writing the last one.
  for (std::size_t end = text.find('\n', at); end != std::string::npos; end = text.find('\n', at)) {
    std::string line = text.substr(at, end - at);
    // rsyslog keeps the space that separates MSG from the header.
    if (!line.empty() && line.front() == ' ') line.erase(0, 1);
    result.push_back(std::move(line));
    at = end + 1;
  }
  return result;
}

std::vector<std::string> TlsCollector::messages() const {
  std::vector<std::string> result;
  for (std::string& line : lines()) {
    if (line.find(kProbe) == std::string::npos) result.push_back(std::move(line));
  }
  return result;
}

bool TlsCollector::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (messages().size() >= count) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace wstest
