#include "support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wstest {

ChildResult inOwnMountNamespace(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {3, "pipe failed"};
  const pid_t pid = fork();
  if (pid < 0) return {3, "fork failed"};
  if (pid == 0) {
    close(pipeFds[0]);
    std::string message;
    int code = 0;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      message = "skip: this process may not make a mount namespace of its own";
      code = 2;
    } else {
      try {
        message = body();
      } catch (const std::exception& e) {
        message = std::string("the body threw: ") + e.what();
      }
      code = message.rfind("skip: ", 0) == 0 ? 2 : (message.empty() ? 0 : 1);
    }
    const ssize_t ignored = write(pipeFds[1], message.data(), message.size());
    static_cast<void>(ignored);
    _exit(code);
  }
  close(pipeFds[1]);
  std::string output;
  char buffer[512];
  for (ssize_t n = 0; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 4, output};
}

}  // namespace wstest
