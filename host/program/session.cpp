#include "program/session.h"

#include <chrono>
#include <thread>

#include "engine/engine_control.h"
#include "journal/journal.h"
#include "program/bad_input.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"
#include "tlg/tlg_control.h"

namespace wshost::program {

using kiv::iface::mfw2::Step;

Session::Session(std::string defaultModule, Transcript* transcript)
    : defaultModule_(std::move(defaultModule)), transcript_(transcript) {}

Session::~Session() {
  if (loaded()) unload();
}

void Session::load(const std::string& path) {
  std::string error;
  library_ = ModuleLibrary::open(path.empty() ? defaultModule_ : path, error);
  if (!library_) throw BadInput(error);
  module_ = library_->getModule(kModuleName);
  if (module_ == nullptr) {
    const std::string loadedPath = library_->path();
    library_.reset();
    throw BadInput("module library " + loadedPath + " does not provide \"" + kModuleName + "\"");
  }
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
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
  if (!library) throw BadInput(error);
  const bool provided = library->getModule(kModuleName) != nullptr;
  library.reset();
  if (!provided) {
    throw BadInput("module library " + path + " does not provide \"" + kModuleName + "\"");
  }
}

}  // namespace wshost::program
