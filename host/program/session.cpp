#include "program/session.h"

#include <chrono>
#include <thread>

#include "journal/journal.h"
#include "program/bad_input.h"
#include "program/engine_access.h"
#include "program/input_file.h"
#include "program/load_guard.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"
#include "tlg/tlg_control.h"

namespace wshost::program {

using kiv::iface::mfw2::Step;

namespace {

#if defined(_WIN32)
constexpr const char* kDirectorySeparators = "/\\";
#else
constexpr const char* kDirectorySeparators = "/";
#endif

// The path as the platform loader gets it: a bare file name means the file in
// the current directory, not one found on the library search path.
std::string loaderPath(const std::string& path) {
  if (path.find_first_of(kDirectorySeparators) != std::string::npos) return path;
#if defined(_WIN32)
  return ".\\" + path;
#else
  return "./" + path;
#endif
}

// The loaded library and its module; throws BadInput when the file is not a
// regular file, the library cannot be loaded, lacks GetMfw2Module, throws
// while loading or does not provide the module.
std::unique_ptr<ModuleLibrary> openModule(const std::string& path,
                                          kiv::iface::mfw2::IModule*& module) {
  // dlopen of a FIFO would wait for a writer; of a directory it fails obscurely.
  const std::string problem = checkRegularFile(path);
  if (!problem.empty()) throw BadInput("cannot load module library " + path + ": " + problem);
  std::string error;
  std::unique_ptr<ModuleLibrary> library;
  try {
    const LoadGuard guard(path);
    library = ModuleLibrary::open(loaderPath(path), error);
    if (library) module = library->getModule(kModuleName);
  } catch (...) {
    throw BadInput(loadFailure(path, std::current_exception()));
  }
  if (!library) throw BadInput(error);
  if (module == nullptr) {
    throw BadInput("module library " + path + " does not provide \"" + kModuleName + "\"");
  }
  return library;
}

}  // namespace

Session::Session(std::string defaultModule, Transcript* transcript)
    : defaultModule_(std::move(defaultModule)), transcript_(transcript) {}

Session::~Session() {
  if (loaded()) unload();
}

void Session::load(const std::string& path) {
  library_ = openModule(path.empty() ? defaultModule_ : path, module_);
}

void Session::unload() {
  store::waitIdle();
  module_ = nullptr;
  library_.reset();
}

void Session::runStep(Step step) {
  const kiv::iface::mfw2::StepOutcome outcome = module_->run(step);
  store::waitIdle();
  if (!outcome.confirmed) allConfirmed_ = false;
  if (transcript_ != nullptr) {
    std::string note = std::string(kiv::iface::mfw2::stepName(step)) +
                       (outcome.confirmed ? ": confirmed" : ": NOT confirmed");
    if (outcome.threw) note += " (threw: " + outcome.error + ")";
    transcript_->note(note);
  }
}

void Session::runSteps(const std::vector<Step>& steps) {
  for (Step step : steps) runStep(step);
}

void Session::execute(const Command& c) {
  Journal::instance().record("host", "command", {field("line", c.line), field("text", c.text)});
  switch (c.kind) {
    case CommandKind::Load:
      return load(c.argument);
    case CommandKind::Unload:
      return unload();
    case CommandKind::GetModule:
      library_->getModule(c.argument);
      return;
    case CommandKind::Step:
      return runStep(c.step);
    case CommandKind::Up:
      return runSteps(startupOrder());
    case CommandKind::Down:
      return runSteps(shutdownOrder());
    case CommandKind::Set:
      store::write(c.number, c.value);
      store::waitIdle();
      return;
    case CommandKind::Notify:
      store::notify(c.number);
      store::waitIdle();
      return;
    case CommandKind::Trace:
      return tlg::setLevel(c.number, c.on);
    case CommandKind::EngineStartResult:
      return engine::injectStartResult(c.number);
    case CommandKind::EngineExitCode:
      return engine::injectExitCode(c.number);
    case CommandKind::TarniServiceEmpty:
      return tarni::emptyServiceOnce();
    case CommandKind::TarniClientEmpty:
      return tarni::emptyClientOnce();
    case CommandKind::TarniFirewallControlEmpty:
      return tarni::emptyFirewallControlOnce();
    case CommandKind::StoreFail:
      return store::failNextRead(c.number);
    case CommandKind::Sleep:
      std::this_thread::sleep_for(std::chrono::milliseconds(c.number));
      return;
  }
}

void probeModule(const std::string& path) {
  kiv::iface::mfw2::IModule* module = nullptr;
  openModule(path, module);
}

}  // namespace wshost::program
