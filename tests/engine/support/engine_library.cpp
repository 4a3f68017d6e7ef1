#include "support/engine_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace wstest {
namespace {

void* openLibrary() {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryA(WIRESCRIBE_ENGINE_NAME));
#else
  return dlopen(WIRESCRIBE_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
}

template <typename F>
F symbol(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
  return reinterpret_cast<F>(dlsym(handle, name));
#endif
}

}  // namespace

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());  // NOLINT(concurrency-mt-unsafe): set before the engine starts
#else
  ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): set before the engine starts
#endif
}

void clearEnvironment(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");  // NOLINT(concurrency-mt-unsafe): set before the engine starts
#else
  ::unsetenv(name);                  // NOLINT(concurrency-mt-unsafe): set before the engine starts
#endif
}

EngineLibrary::EngineLibrary(const std::string& directory)
    : reportFile_(directory + "/reports.txt") {
  setEnvironment("WIRESCRIBE_REPORT_FILE", reportFile_);
  handle_ = openLibrary();
  if (handle_ == nullptr) {
    ADD_FAILURE() << "cannot load the engine library";
    return;
  }
  setParameters_ =
      symbol<void (*)(const char* const*, int)>(handle_, "WirescribeCore_SetParameters");
  start_ = symbol<int (*)()>(handle_, "WirescribeCore_Start");
  stop_ = symbol<void (*)()>(handle_, "WirescribeCore_Stop");
  exitCode_ = symbol<int (*)()>(handle_, "WirescribeCore_GetExitCode");
  if (setParameters_ == nullptr || start_ == nullptr || stop_ == nullptr || exitCode_ == nullptr) {
    ADD_FAILURE() << "the engine library lacks one of the four functions";
  }
}

// The library stays loaded: its engine is the process's for good.
EngineLibrary::~EngineLibrary() {
  if (stop_ != nullptr) stop_();
}

void EngineLibrary::setParameters(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  setParameters_(argv.data(), static_cast<int>(argv.size()));
}

int EngineLibrary::start() { return start_(); }
void EngineLibrary::stop() { stop_(); }
int EngineLibrary::exitCode() { return exitCode_(); }

std::string EngineLibrary::reports() const {
  std::ifstream in(reportFile_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t EngineLibrary::listeningPort(const std::string& scheme) const {
  const std::string text = reports();
  const std::string marker = "listening on " + scheme + "://";
  const auto at = text.rfind(marker);
  if (at == std::string::npos) return 0;
  const auto end = text.find_first_of(" \n", at + marker.size());
  const std::string address = text.substr(at + marker.size(), end - at - marker.size());
  return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

}  // namespace wstest
