#include "support/logger_client.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace wstest {

bool sendWithLogger(wsengine::ForwardTransport transport, int port, const std::string& tag,
                    const std::string& priority, const std::vector<std::string>& lines,
                    std::string& why) {
  std::vector<std::string> args{kLogger,     "-n", "127.0.0.1", "-P", std::to_string(port),
                                "--rfc5424", "-t", tag,         "-p", priority};
  if (transport == wsengine::ForwardTransport::Tcp) {
    args.emplace_back("--tcp");
    args.emplace_back("--octet-count");
  } else {
    args.emplace_back("--udp");
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int input[2];
  if (::pipe(input) != 0) {
    why = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kLogger, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (spawned != 0) {
    ::close(input[1]);
    why = "cannot start logger: error " + std::to_string(spawned);
    return false;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(input[1], text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(input[1]);
  int status = 0;
  bool ended = false;
  for (int round = 0; round < 1000 && !ended; ++round) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    why = "logger did not exit within ten seconds";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "logger failed with status " + std::to_string(status);
    return false;
  }
  return written == text.size();
}

}  // namespace wstest
