#include <system_error>

#include "core/grace_thread.h"

namespace wsengine {

bool GraceThread::start(std::function<void()> body) {
  body_ = std::move(body);
  try {
    thread_ = std::thread([this] { body_(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void GraceThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool GraceThread::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void GraceThread::abandon() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace wsengine
