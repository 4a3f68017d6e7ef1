#include <system_error>
#include <thread>

#include "core/grace_thread.h"
#include "thread/thread_name.h"

namespace wsengine {

struct GraceThread::Native {
  std::function<void()> body;
  std::thread thread;
};

GraceThread::GraceThread() = default;

GraceThread::~GraceThread() = default;

bool GraceThread::unloadMayJoin() { return true; }

bool GraceThread::start(std::function<void()> body) {
  if (!native_) native_ = std::make_unique<Native>();
  Native& native = *native_;
  native.body = std::move(body);
  try {
    native.thread = std::thread([&native] {
      nameThisThread("ws-grace");
      native.body();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void GraceThread::join() {
  if (native_ && native_->thread.joinable()) native_->thread.join();
}

bool GraceThread::isCurrent() const {
  return native_ && native_->thread.get_id() == std::this_thread::get_id();
}

void GraceThread::abandon() {
  if (native_ && native_->thread.joinable()) native_->thread.detach();
}

}  // namespace wsengine
