// Tells its owner when what matters in a log directory changes: the lock
// file or a plain log file (NAME.log) created, deleted, moved or replaced,
// the directory itself deleted or moved, and, when asked, bytes written to a
// plain log file. A thread of its own waits for the system's notice (inotify
// on Linux) and wakes nobody while nothing changes, so an idle writer or an
// idle reader of the files need not look on a timer. Where
// the system gives no notice or the watch cannot be set, watching() is false
// and the owner keeps looking on its timer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace wsengine {

class DirectoryWatch {
 public:
  using Changed = std::function<void()>;
  enum class Changes {
    Entries,            // the entries above and the directory itself
    EntriesAndAppends,  // those, and writes to a plain log file
  };

  // Watches `directory` for `changes` and calls `changed` on the watch's thread after each
  // set of changes that matter (spurious calls are possible; none are lost
  // while watching()). Never throws: without a watch, watching() is false.
  // REQUIRES: `changed` is safe to call until the watch is destroyed.
  DirectoryWatch(std::filesystem::path directory, Changes changes, Changed changed) noexcept;
  // Ends the thread; `changed` is not called once this returns.
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // True while the directory at the path is watched: false once it was
  // deleted or moved away, until rewatch() succeeds. Any thread.
  bool watching() const noexcept;
  // Watches the directory now at the path (one made anew) unless it is
  // watched; returns watching(). One thread at a time.
  bool rewatch() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wsengine
