// The shipped engine library (wirescribe_engine), loaded as the host loads
// it, with its configuration given through the environment.
#pragma once

#include <string>
#include <vector>

namespace wstest {

void setEnvironment(const char* name, const std::string& value);
void clearEnvironment(const char* name);

class EngineLibrary {
 public:
  // Loads the library; ADD_FAILURE when it cannot be loaded. Reports go to a
  // fresh file under `directory` (WIRESCRIBE_REPORT_FILE).
  explicit EngineLibrary(const std::string& directory);
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  void setParameters(const std::vector<std::string>& arguments);
  int start();
  void stop();
  int exitCode();

  std::string reports() const;
  // The port of the last "listening on SCHEME://..." report; 0 when none.
  std::uint16_t listeningPort(const std::string& scheme) const;

 private:
  void* handle_ = nullptr;
  void (*setParameters_)(const char* const*, int) = nullptr;
  int (*start_)() = nullptr;
  void (*stop_)() = nullptr;
  int (*exitCode_)() = nullptr;
  std::string reportFile_;
};

}  // namespace wstest
