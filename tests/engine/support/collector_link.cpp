#include "support/collector_link.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_receiver.h"

namespace wstest {

namespace {

constexpr const char* kNftTableName = "wirescribe_link";
constexpr const char* kNftTable = "inet wirescribe_link";

bool writeAll(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// The path of ip(8) or nft(8): on PATH, or where Debian puts it.
std::string tool(const std::string& name) {
  std::string path = findProgram(name);
  if (path.empty() && access(("/usr/sbin/" + name).c_str(), X_OK) == 0) path = "/usr/sbin/" + name;
  return path;
}

// Runs the tool `arguments[0]` with the rest: true when it exited 0.
bool run(std::vector<std::string> arguments) {
  const std::string path = tool(arguments[0]);
  if (path.empty()) return false;
  arguments[0] = path;
  return runToEnd(arguments) == 0;
}

bool sendByte(int fd, char byte) { return write(fd, &byte, 1) == 1; }

// The next byte from `fd` within `limitMs`; 0 when none came.
char readByte(int fd, int limitMs) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, limitMs) != 1) return 0;
  char byte = 0;
  return read(fd, &byte, 1) == 1 ? byte : '\0';
}

std::string isolate(uid_t uid, gid_t gid) {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    const int why = errno;
    return "no user and network namespace: " +
           std::error_code(why, std::generic_category()).message() +
           (why == EINVAL ? " (the process runs other threads)" : "");
  }
  (void)writeAll("/proc/self/setgroups", "deny");
  if (!writeAll("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeAll("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "the user namespace's maps cannot be written";
  }
  if (!loopbackUp()) return "loopback cannot be brought up";
  if (!run({"ip", "-V"})) return "no ip(8)";
  if (!run({"nft", "--version"})) return "no nft(8) (Debian's nftables)";
  return {};
}

// The grandchild: the collector's namespace and the collector. Ends when
// `ask` is closed.
[[noreturn]] void collectorSide(int ready, int ask, int answer, const std::string& file,
                                wsengine::ForwardTransport transport) {
  if (unshare(CLONE_NEWNET) != 0 || !loopbackUp()) {
    sendByte(ready, 'f');
    _exit(1);
  }
  sendByte(ready, 'r');
  if (readByte(ask, 10000) != 'g' ||
      !run({"ip", "addr", "add", std::string(CollectorLink::kCollectorAddress) + "/24", "dev",
            "wslink1"}) ||
      !run({"ip", "link", "set", "wslink1", "up"})) {
    sendByte(answer, 'f');
    _exit(1);
  }
  std::unique_ptr<LoopbackReceiver> receiver;
  try {
    receiver = std::make_unique<LoopbackReceiver>(transport, CollectorLink::kCollectorAddress,
                                                  CollectorLink::kCollectorPort);
  } catch (...) {
    sendByte(answer, 'f');
    _exit(1);
  }
  sendByte(answer, 'u');
  for (;;) {
    char byte = 0;
    if (read(ask, &byte, 1) != 1) break;
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& message : receiver->messages()) out << message << '\n';
    out.close();
    sendByte(answer, out ? 'k' : 'f');
  }
  receiver.reset();
  _exit(0);
}

// The child's body once isolated: the link, the collector, then `body`.
std::string engineSide(const std::function<std::string(CollectorLink&)>& body,
                       wsengine::ForwardTransport transport) {
  char path[] = "/tmp/wirescribe-link-XXXXXX";
  const int fileFd = mkstemp(path);
  if (fileFd < 0) return "skip: no temporary file";
  close(fileFd);
  int ready[2];
  int ask[2];
  int answer[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) {
    return "pipe failed";
  }
  const pid_t collector = fork();
  if (collector < 0) return "fork failed";
  if (collector == 0) collectorSide(ready[1], ask[0], answer[1], path, transport);
  close(ready[1]);
  close(ask[0]);
  close(answer[1]);
  std::string result;
  if (readByte(ready[0], 10000) != 'r') {
    result = "skip: the collector's network namespace cannot be made";
  } else if (!run({"ip", "link", "add", "wslink0", "type", "veth", "peer", "name", "wslink1",
                   "netns", std::to_string(collector)}) ||
             !run({"ip", "addr", "add", "192.0.2.1/24", "dev", "wslink0"}) ||
             !run({"ip", "link", "set", "wslink0", "up"})) {
    result = "skip: no veth link between the namespaces";
  } else if (!sendByte(ask[1], 'g') || readByte(answer[0], 10000) != 'u') {
    result = "skip: the collector cannot listen on its side of the link";
  } else {
    CollectorLink link(ask[1], answer[0], path);
    result = body(link);
  }
  close(ask[1]);
  int status = 0;
  // It ends once `ask` is closed; one that does not within 10 s is killed.
  for (int slice = 0; slice < 100 && waitpid(collector, &status, WNOHANG) == 0; ++slice) {
    usleep(100000);
  }
  if (waitpid(collector, &status, WNOHANG) == 0) {
    kill(collector, SIGKILL);
    waitpid(collector, &status, 0);
  }
  close(ready[0]);
  close(answer[0]);
  unlink(path);
  return result;
}

}  // namespace

std::string CollectorLink::cut() {
  const std::string rules =
      std::string("add table ") + kNftTable + "\n" + "add chain " + kNftTable +
      " in { type filter hook input priority 0; }\n" + "add chain " + kNftTable +
      " out { type filter hook output priority 0; }\n" + "add rule " + kNftTable + " in ip saddr " +
      kCollectorAddress + " drop\n" + "add rule " + kNftTable + " out ip daddr " +
      kCollectorAddress + " drop\n";
  char path[] = "/tmp/wirescribe-nft-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file for the rules";
  const bool written = write(fd, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
  close(fd);
  const bool applied = written && run({"nft", "-f", path});
  unlink(path);
  return applied ? std::string() : "nft did not take the rules that drop the collector's packets";
}

std::string CollectorLink::heal() {
  return run({"nft", "delete", "table", "inet", kNftTableName})
             ? std::string()
             : "nft did not remove the rules that drop the collector's packets";
}

std::vector<std::string> CollectorLink::collected(std::string& why) {
  if (!sendByte(ask_, 'm') || readByte(answer_, 10000) != 'k') {
    why = "the collector did not say what it received";
    return {};
  }
  std::vector<std::string> messages;
  std::ifstream in(file_);
  for (std::string line; std::getline(in, line);) messages.push_back(line);
  return messages;
}

IsolatedResult withCollectorLink(int limitSeconds,
                                 const std::function<std::string(CollectorLink&)>& body,
                                 wsengine::ForwardTransport transport) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {1, "pipe failed"};
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const pid_t pid = fork();
  if (pid < 0) return {1, "fork failed"};
  if (pid == 0) {
    close(pipeFds[0]);
    std::string message = isolate(uid, gid);
    int code = 2;
    if (!message.empty()) {
      message = "skip: " + message;
    } else {
      message = engineSide(body, transport);
      code = message.empty() ? 0 : message.rfind("skip: ", 0) == 0 ? 2 : 1;
    }
    const ssize_t ignored = write(pipeFds[1], message.data(), message.size());
    static_cast<void>(ignored);
    _exit(code);
  }
  close(pipeFds[1]);
  return awaitIsolatedChild(pid, pipeFds[0], std::chrono::seconds(limitSeconds));
}

}  // namespace wstest
