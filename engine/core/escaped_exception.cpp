#include "core/escaped_exception.h"

#include <exception>
#include <string>

#include "core/engine.h"

namespace wsengine {

void reportEscapedException(Engine& (*engine)(), const char* call) noexcept {
  const char* what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "exception of unknown type";
  }
  try {
    engine().report(Severity::Error, std::string(call) + ": " + what);
  } catch (...) {
    ReportPath().report(Severity::Error, call);
  }
}

}  // namespace wsengine
