#include "loader/module_library.h"

#include <utility>

#include "journal/journal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace wshost {
namespace {

constexpr const char* kExportName = "GetMfw2Module";

#if defined(_WIN32)
constexpr const char* kModuleFile = "wirescribe.dll";

std::string lastError() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

void* openLibrary(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) error = lastError();
  return reinterpret_cast<void*>(handle);
}

void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::string executableDirectory() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path(buffer, length);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
#else
constexpr const char* kModuleFile = "libwirescribe.so";

void* openLibrary(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "cannot load";
  }
  return handle;
}

void* findSymbol(void* handle, const char* name) {
  dlerror();
  return dlsym(handle, name);
}

void closeLibrary(void* handle) { dlclose(handle); }

std::string executableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(length));
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::open(const std::string& path, std::string& error) {
  std::string reason;
  void* handle = openLibrary(path, reason);
  if (handle == nullptr) {
    error = "cannot load module library " + path + ": " + reason;
    return nullptr;
  }
  void* symbol = findSymbol(handle, kExportName);
  if (symbol == nullptr) {
    closeLibrary(handle);
    error = "module library " + path + " has no export " + kExportName;
    return nullptr;
  }
  // From here on the library object owns the handle, so that a failure below
  // unloads the library again.
  auto entry = reinterpret_cast<kiv::iface::mfw2::GetMfw2ModuleFunction>(symbol);
  std::unique_ptr<ModuleLibrary> library;
  try {
    library.reset(new ModuleLibrary(path, handle, entry));
  } catch (...) {
    closeLibrary(handle);
    throw;
  }
  Journal::instance().record("mfw2", "load", {field("path", path)});
  return library;
}

ModuleLibrary::ModuleLibrary(std::string path, void* handle,
                             kiv::iface::mfw2::GetMfw2ModuleFunction entry)
    : path_(std::move(path)), handle_(handle), entry_(entry) {}

// The library is unloaded whatever happens to the journal record.
ModuleLibrary::~ModuleLibrary() {
  closeLibrary(handle_);
  try {
    Journal::instance().record("mfw2", "unload", {field("path", path_)});
  } catch (...) {
  }
}

kiv::iface::mfw2::IModule* ModuleLibrary::getModule(const std::string& name) {
  kiv::iface::mfw2::IModule* module = entry_(name);
  Journal::instance().record("mfw2", "GetMfw2Module",
                             {field("name", name), field("found", module != nullptr)});
  return module;
}

std::string defaultModulePath() {
#if defined(_WIN32)
  return executableDirectory() + "\\" + kModuleFile;
#else
  return executableDirectory() + "/" + kModuleFile;
#endif
}

}  // namespace wshost
