// The change notice on Linux: inotify on the directory, read by a thread
// that blocks in poll() until an event or the watch's end (an eventfd).
#include "records/directory_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "records/log_file_io.h"
#include "thread/thread_name.h"

namespace wsengine {
namespace {

constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::string_view kPlainSuffix = ".log";
// Events are read in pieces of this size; a read takes whole events only.
constexpr std::size_t kEventBuffer = 4096;

// The lock file, or a plain log file: what the writer's lock check looks at.
bool matters(std::string_view name) {
  if (name == DirectoryLock::kFileName) return true;
  return name.size() > kPlainSuffix.size() &&
         name.substr(name.size() - kPlainSuffix.size()) == kPlainSuffix;
}

void closeIfOpen(int fd) {
  if (fd >= 0) (void)::close(fd);
}

}  // namespace

struct DirectoryWatch::State {
  std::filesystem::path directory;
  std::uint32_t events = 0;  // the inotify mask asked for
  Changed changed;
  int inotify = -1;
  int stop = -1;  // an eventfd, written once to end the thread
  std::atomic<int> watch{-1};
  std::atomic<bool> alive{false};  // the thread reads events
  std::thread thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    closeIfOpen(inotify);
    closeIfOpen(stop);
  }

  void run() noexcept;
  // Reads every event waiting; true when one of them matters.
  bool readEvents() noexcept;
};

void DirectoryWatch::State::run() noexcept {
  nameThisThread("ws-dir-watch");
  std::array<pollfd, 2> fds{{{inotify, POLLIN, 0}, {stop, POLLIN, 0}}};
  for (;;) {
    fds[0].revents = 0;
    fds[1].revents = 0;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    if (fds[0].revents != 0 && readEvents()) {
      try {
        changed();
      } catch (...) {
        // The owner's notice failed: its timer is the fallback.
        break;
      }
    }
  }
  // No more notices: told so, the owner goes back to its timer.
  alive.store(false);
  try {
    changed();
  } catch (...) {
    // The owner looks again at its next wake-up.
  }
}

bool DirectoryWatch::State::readEvents() noexcept {
  alignas(inotify_event) std::array<char, kEventBuffer> buffer{};
  bool mattered = false;
  for (;;) {
    const ssize_t got = ::read(inotify, buffer.data(), buffer.size());
    if (got <= 0) return mattered;  // EAGAIN: every event read
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name = buffer.data() + at + sizeof event;
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) mattered = true;
      // A watch follows the directory it was set on: one moved away is
      // given up, so that the path is watched again once it exists.
      if ((event.mask & IN_MOVE_SELF) != 0) (void)::inotify_rm_watch(inotify, event.wd);
      if ((event.mask & (kSelfEvents | IN_IGNORED)) != 0) {
        int lost = event.wd;
        (void)watch.compare_exchange_strong(lost, -1);
        mattered = true;
      } else if (event.len != 0 && matters(std::string_view(name, ::strnlen(name, event.len)))) {
        mattered = true;
      }
    }
  }
}

DirectoryWatch::DirectoryWatch(std::filesystem::path directory, Changes changes,
                               Changed changed) noexcept {
  try {
    auto state = std::make_unique<State>();
    state->directory = std::move(directory);
    state->events = kEntryEvents | kSelfEvents | IN_ONLYDIR |
                    (changes == Changes::EntriesAndAppends ? IN_MODIFY : 0U);
    state->changed = std::move(changed);
    state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->inotify < 0 || state->stop < 0) return;
    state->alive.store(true);
    state->thread = std::thread(&State::run, state.get());
    state_ = std::move(state);
    (void)rewatch();
  } catch (...) {
    // No memory or no thread: no watch, the owner looks on its timer.
    state_.reset();
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (!state_ || !state_->thread.joinable()) return;
  const std::uint64_t one = 1;
  (void)::write(state_->stop, &one, sizeof one);
  state_->thread.join();
}

bool DirectoryWatch::watching() const noexcept {
  return state_ && state_->alive.load() && state_->watch.load() >= 0;
}

bool DirectoryWatch::rewatch() noexcept {
  if (!state_ || !state_->alive.load()) return false;
  if (state_->watch.load() >= 0) return true;
  const int watch = ::inotify_add_watch(state_->inotify, state_->directory.c_str(), state_->events);
  if (watch < 0) return false;
  state_->watch.store(watch);
  return true;
}

}  // namespace wsengine
