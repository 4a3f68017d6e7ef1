// Runs wirescribe-host as a child process with its output in files, for the
// tests of the program as a whole.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_directory.h"

namespace wstest {

// The folder the test binary, the host program and the libraries are built in.
std::string binaryDirectory();
void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
// The lines of a child's output, without their line ends (LF, or the CR LF
// of Windows' text-mode output).
std::vector<std::string> linesOf(const std::string& text);

#if !defined(_WIN32)
// This process's environment for a host child, as execve takes it. Live mode
// runs the real engine, so unless the test chose its own addresses the child
// listens on ephemeral ports, and hosts of parallel tests never share one.
// (Each child also runs in a directory of its own, since the engine's default
// log directory is relative.)
class HostEnvironment {
 public:
  HostEnvironment();
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};
#endif

class HostProcess {
 public:
  // Starts the host with `arguments`; `input` becomes its standard input.
  // With `fileSizeLimit` (bytes; POSIX only, where 0 means none) the child
  // runs under that RLIMIT_FSIZE with SIGXFSZ at its default disposition and
  // unblocked, as a host process may well have it.
  explicit HostProcess(const std::vector<std::string>& arguments, const std::string& input = "",
                       unsigned long fileSizeLimit = 0);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The exit status, or -1 when it had not exited within `limit` (it is then
  // killed).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends a POSIX signal. REQUIRES: not Windows.
  void signal(int number);

  std::string out() const;
  std::string err() const;

 private:
  TempDirectory dir_;  // the child's standard input, output and error
#if defined(_WIN32)
  void* process_ = nullptr;  // the process handle
#endif
  long pid_ = -1;
  int status_ = -1;
};

}  // namespace wstest
