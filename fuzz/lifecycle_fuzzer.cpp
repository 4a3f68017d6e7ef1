// The module in process, driven by bytes: lifecycle steps in the framework's
// order, store writes of any byte values (with '%', NUL, up to 64 KiB),
// notifications, injected engine codes, empty security references, failing
// store reads and trace levels switched. The library is loaded once, as the
// host loads it, and stays loaded: libFuzzer's coverage counters of an
// instrumented library must outlive the run. Each input ends with the rest of
// the framework's order (through terminateModule), and starts from stand-ins
// reset to a known host, which is checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "byte_reader.h"
#include "engine/engine_control.h"
#include "journal/journal.h"
#include "loader/module_library.h"
#include "mfw2/imodule.h"
#include "storelib/store_control.h"
#include "tarni/tarni_control.h"
#include "tlg/tlg_control.h"

namespace {

using kiv::iface::mfw2::IModule;
using kiv::iface::mfw2::kStepCount;
using kiv::iface::mfw2::Step;

constexpr std::int32_t kSettingIds[] = {658, 302, 231, 998};
constexpr int kMaxActions = 64;

[[noreturn]] void fail(const char* what) {
  (void)std::fprintf(stderr, "lifecycle_fuzzer: %s\n", what);
  std::abort();
}

void resetHost() {
  wshost::store::reset();
  wshost::tarni::reset();
  wshost::engine::reset();
  wshost::tlg::reset();
  wshost::Journal::instance().clear();
  // What a fresh host is; anything left over from the last input would make
  // inputs depend on each other.
  if (wshost::store::subscriptionCount() != 0 || wshost::store::registeredClient() ||
      wshost::engine::running() || wshost::tarni::ruleOpen(89) || wshost::tarni::ruleOpen(90) ||
      !wshost::Journal::instance().events().empty()) {
    fail("the stand-ins were not reset");
  }
}

// The loaded module and where it is in the framework's order.
class Host {
 public:
  Host() {
    std::string error;
    library_ = wshost::ModuleLibrary::open(wshost::defaultModulePath(), error);
    if (!library_) fail(error.c_str());
    module_ = library_->getModule("WIRESCRIBE Module");
    if (module_ == nullptr) fail("the library does not provide the module");
  }
  // The next step of the framework's order; after terminateModule the order
  // starts again with initModule.
  void advance() {
    module_->run(static_cast<Step>(next_));
    wshost::store::waitIdle();
    next_ = (next_ + 1) % kStepCount;
  }
  // The rest of the order, so that the run ends as the framework ends it.
  void finish() {
    while (next_ != 0) advance();
  }

 private:
  std::unique_ptr<wshost::ModuleLibrary> library_;
  IModule* module_ = nullptr;
  int next_ = 0;
};

std::int32_t anyId(wsfuzz::ByteReader& in) {
  const std::uint8_t pick = in.byte();
  return pick < 240 ? kSettingIds[pick % 4] : in.i32();
}

void write(wsfuzz::ByteReader& in) {
  const std::int32_t id = anyId(in);
  if (id == 302 || id == 998) {
    wshost::store::write(id, in.text(in.u16()));
  } else if (in.byte() % 8 == 0) {
    wshost::store::write(id, (in.byte() & 1) != 0);
  } else {
    wshost::store::write(id, in.i32());
  }
  wshost::store::waitIdle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: unloading at exit would leave libFuzzer's counters dangling.
  static Host* const host = new Host;
  resetHost();
  wsfuzz::ByteReader in(data, size);
  for (int action = 0; action < kMaxActions && !in.empty(); ++action) {
    switch (in.byte() % 13) {
      case 0:
      case 1:
      case 2:
      case 3:
        host->advance();
        break;
      case 4:
        write(in);
        break;
      case 5:
        wshost::store::notify(anyId(in));
        wshost::store::waitIdle();
        break;
      case 6:
        wshost::engine::injectStartResult(static_cast<std::int8_t>(in.byte()));
        break;
      case 7:
        wshost::engine::injectExitCode(in.byte() < 200 ? in.byte() % 16 : in.i32());
        break;
      case 8:
        wshost::tarni::emptyServiceOnce();
        break;
      case 9:
        wshost::tarni::emptyClientOnce();
        break;
      case 10:
        wshost::tarni::emptyFirewallControlOnce();
        break;
      case 11:
        wshost::store::failNextRead(anyId(in));
        break;
      default: {
        const std::uint8_t choice = in.byte();
        wshost::tlg::setLevel(1 + (choice & 1), (choice & 2) != 0);
        break;
      }
    }
  }
  host->finish();
  wshost::store::waitIdle();
  return 0;
}
