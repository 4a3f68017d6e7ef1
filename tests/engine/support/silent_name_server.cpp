#include "support/silent_name_server.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <system_error>

namespace wstest {

namespace {

bool writeAll(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A file of the child's own with `text`, laid over `target` in its mount namespace.
bool layOver(const char* target, const std::string& text) {
  char path[] = "/tmp/wirescribe-ns-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const bool mounted = written && mount(path, target, nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  return mounted;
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

// The namespaces and files of the child; empty, or why they cannot be made.
std::string isolate(uid_t uid, gid_t gid) {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    const int why = errno;
    // EINVAL: the process runs other threads (a sanitizer's, say), which a
    // new user namespace does not allow.
    return "no user, network and mount namespace: " +
           std::error_code(why, std::generic_category()).message() +
           (why == EINVAL ? " (the process runs other threads)" : "");
  }
  // Without the maps the child is nobody in its namespace and may mount nothing.
  (void)writeAll("/proc/self/setgroups", "deny");
  if (!writeAll("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeAll("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "the user namespace's maps cannot be written";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "the mounts cannot be made private";
  }
  if (!loopbackUp()) return "loopback cannot be brought up";
  // The C library's name service cache would ask a daemon outside: hide its socket.
  for (const char* cache : {"/run/nscd", "/var/run/nscd"}) {
    struct stat found {};
    if (stat(cache, &found) == 0 && mount("tmpfs", cache, "tmpfs", 0, "size=16k") != 0) {
      return "the name service cache cannot be hidden";
    }
  }
  if (!layOver("/etc/nsswitch.conf", "hosts: files dns\n")) {
    return "/etc/nsswitch.conf cannot be replaced";
  }
  if (!layOver("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")) {
    return "/etc/resolv.conf cannot be replaced";
  }
  return {};
}

int silentSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool SilentNameServer::waitForQuery(std::chrono::milliseconds limit) {
  pollfd entry{socket_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
  char query[512];
  while (recv(socket_, query, sizeof query, MSG_DONTWAIT) > 0) {
  }
  return true;
}

IsolatedResult withSilentNameServer(const std::function<std::string(SilentNameServer&)>& body) {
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
    } else if (const int fd = silentSocket(); fd < 0) {
      message = "skip: no socket on 127.0.0.1:53 in the namespace";
    } else {
      SilentNameServer server(fd);
      message = body(server);
      code = message.empty() ? 0 : 1;
    }
    const ssize_t ignored = write(pipeFds[1], message.data(), message.size());
    static_cast<void>(ignored);
    // The C library's lookup threads are still waiting: end without running
    // the statics' destructors under them.
    _exit(code);
  }
  close(pipeFds[1]);
  // A child that has not ended within a minute is hung (a stop that waits for
  // the lookup, say).
  return awaitIsolatedChild(pid, pipeFds[0], std::chrono::seconds(60));
}

IsolatedResult awaitIsolatedChild(int pid, int readFd, std::chrono::seconds limit) {
  std::string output;
  char buffer[512];
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  bool hung = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    pollfd entry{readFd, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) == 0) {
      hung = true;
      break;
    }
    const ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(readFd);
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (hung) {
    return {1, "the child had not ended within " + std::to_string(limit.count()) + " s: " + output};
  }
  if (!WIFEXITED(status)) {
    return {1, "the child ended on signal " + std::to_string(WTERMSIG(status))};
  }
  return {WEXITSTATUS(status), output};
}

}  // namespace wstest
