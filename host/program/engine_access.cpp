/*
 * Picks the engine library file, loads it through the platform's loader and passes the host's
 * settings and queries on to it. open fills one process-wide record with the path and, if the
 * library exports one, its control table; the other functions read that record. Whether the table
 * is there decides each call: with it, the call goes to the table; without it, the call throws,
 * sets an environment variable, does nothing or returns an empty answer. open must therefore come
 * first.
 */
#include "program/engine_access.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_controls_table.h"
#include "loader/module_library.h"
#include "program/bad_input.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace wshost::program::engine {
namespace {

#if defined(_WIN32)
constexpr const char* kImportName = "libwirescribe_core.dll";
constexpr char kSeparator = '\\';

void* load(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  // GetLastError is read at once, before another system call can replace the code.
  if (handle == nullptr) error = "error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(handle);
}

void* symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void setVariable(const char* name, const std::string& value) {
  (void)_putenv_s(name, value.c_str());
}
#else
constexpr const char* kImportName = "libwirescribe_core.so";
constexpr char kSeparator = '/';

void* load(const std::string& path, std::string& error) {
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load with a message
  // rather than at a later call. RTLD_LOCAL keeps its symbols out of the global lookup.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which must not be assigned to a string.
    const char* text = dlerror();
    error = text != nullptr ? text : "cannot load";
  }
  return handle;
}

void* symbol(void* handle, const char* name) {
  dlerror();
  return dlsym(handle, name);
}

// Called before the engine's first start, while no thread of the engine runs.
void setVariable(const char* name, const std::string& value) {
  (void)setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
}
#endif

// `controls` is null before open and with a library that lacks the export; harness() rests on this
// alone.
struct Loaded {
  std::string path;
  const wshost::engine::ControlTable* controls = nullptr;
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

// Takes either separator on both platforms. A bare file name gives "."; "/x.so" gives "", which
// still works because callers append the separator.
std::string directoryOf(const std::string& file) {
  const auto slash = file.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Tests by opening for reading, so a file that cannot be read is passed over like a missing one.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

// For calls that have no fallback: `what` opens the message with the name of the refused request.
const wshost::engine::ControlTable& controls(const char* what) {
  const wshost::engine::ControlTable* table = loaded().controls;
  if (table == nullptr) {
    throw BadInput(std::string(what) + " needs the harness's engine library; " + loaded().path +
                   " is the shipped engine");
  }
  return *table;
}

}  // namespace

const char* importName() { return kImportName; }

void open(const std::string& modulePath, bool scenario) {
  const std::string programDirectory = directoryOf(wshost::defaultModulePath());
  std::vector<std::string> candidates;
  if (scenario) {
    candidates.push_back(programDirectory + kSeparator + "harness" + kSeparator + kImportName);
  }
  candidates.push_back(directoryOf(modulePath) + kSeparator + kImportName);
  candidates.push_back(programDirectory + kSeparator + kImportName);
  // The bare name stays when no candidate exists, which leaves the search to the system's loader.
  std::string chosen = kImportName;
  for (const std::string& candidate : candidates) {
    if (exists(candidate)) {
      chosen = candidate;
      break;
    }
  }
  std::string error;
  void* handle = load(chosen, error);
  if (handle == nullptr) throw BadInput("cannot load the engine library " + chosen + ": " + error);
  // Held until the process ends, as a library the program linked would be.
  Loaded& l = loaded();
  l.path = chosen;
  // The export is what tells the two libraries apart, not the file name or the directory it came
  // from.
  if (void* found = symbol(handle, wshost::engine::kControlTableExport)) {
    l.controls = reinterpret_cast<wshost::engine::ControlTableFunction>(found)();
  }
  if (scenario && l.controls == nullptr) {
    throw BadInput("a scenario needs the harness's engine library (harness" +
                   std::string(1, kSeparator) + kImportName + " beside the program); " + chosen +
                   " is the shipped engine");
  }
}

const std::string& path() { return loaded().path; }

bool harness() { return loaded().controls != nullptr; }

void injectStartResult(int code) { controls("engine start-result").injectStartResult(code); }

void injectExitCode(int code) { controls("engine exit-code").injectExitCode(code); }

void useRealEngine(bool on) {
  if (harness()) loaded().controls->useRealEngine(on);
}

// Without a control table the value goes into this process's environment, replacing one set by the
// user.
void setListenAddresses(const std::string& addresses) {
  if (harness()) {
    loaded().controls->setListenAddresses(addresses);
  } else {
    setVariable("WIRESCRIBE_LISTEN", addresses);
  }
}

void setForwardTransport(const std::string& transport) {
  if (harness()) {
    loaded().controls->setForwardTransport(transport);
  } else {
    setVariable("WIRESCRIBE_FORWARD_TRANSPORT", transport);
  }
}

void setReportSink(std::function<void(int, const std::string&)> sink) {
  if (harness()) loaded().controls->setReportSink(std::move(sink));
}

std::vector<std::string> boundAddresses() {
  return harness() ? loaded().controls->boundAddresses() : std::vector<std::string>{};
}

// nullopt means that no counts can be had, which differs from counters that are all zero.
std::optional<wshost::engine::Counters> sessionCounters() {
  if (!harness()) return std::nullopt;
  return loaded().controls->sessionCounters();
}

}  // namespace wshost::program::engine
