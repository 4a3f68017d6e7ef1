#include "program/load_guard.h"

#include <cstdlib>

#include "program/error_line.h"

namespace wshost::program {
namespace {

// The library being loaded; only the main thread loads.
std::string loadingPath;

[[noreturn]] void reportFailedLoad() {
  reportError(loadFailure(loadingPath, std::current_exception()));
  // The library is half-initialised: nothing more of it may run, not even
  // its static destructors at exit.
  std::_Exit(2);
}

}  // namespace

LoadGuard::LoadGuard(const std::string& path) {
  loadingPath = path;
  previous_ = std::set_terminate(reportFailedLoad);
}

LoadGuard::~LoadGuard() { std::set_terminate(previous_); }

std::string loadFailure(const std::string& path, const std::exception_ptr& thrown) {
  std::string what = "an exception";
  if (thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      what = std::string("'") + e.what() + "'";
    } catch (...) {
      what = "an exception that is not a std::exception";
    }
  }
  return "cannot load module library " + path + ": it threw " + what;
}

}  // namespace wshost::program
