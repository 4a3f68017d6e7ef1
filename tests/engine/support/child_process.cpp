#include "support/child_process.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/temp_directory.h"
#endif

namespace wstest {

#if defined(_WIN32)

std::string findProgram(const std::string&) { return ""; }

int runToEnd(const std::vector<std::string>&, const std::string&, std::chrono::milliseconds) {
  return -1;
}

#else

std::string findProgram(const std::string& program) {
  const char* path =
      std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): tests start no env writer
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    std::string candidate = dir;
    candidate += "/";
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int runToEnd(const std::vector<std::string>& argv, const std::string& input,
             std::chrono::milliseconds limit) {
  // The input goes through a file, so a child that reads slowly never blocks us.
  const TempDirectory scratch;
  const std::string inputFile = scratch.file("stdin");
  {
    const int fd = ::open(inputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = ::open(inputFile.c_str(), O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace wstest
