#include "program/live_mode.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "journal/journal.h"
#include "program/bad_input.h"
#include "program/engine_access.h"
#include "program/engine_lines.h"
#include "program/error_line.h"
#include "program/input_file.h"
#include "program/settings_file.h"
#include "storelib/store_control.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace wshost::program {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) { stopRequested = 1; }

constexpr auto kPollInterval = std::chrono::milliseconds(150);

#if !defined(_WIN32)
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, number);
  return set;
}
#endif

// SIGINT, SIGTERM and SIGHUP (a closed terminal) all run the shut-down order.
// On POSIX they are blocked in this thread, so in every thread started after
// it (the engine's, the store's), and taken here by waitForStop: a signal can
// never land in a thread that does not look for it.
void catchStopSignals() {
#if defined(_WIN32)
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
#else
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait in a system call ends early
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

// Waits one poll interval; true once a stop signal has come.
bool waitForStop() {
#if defined(_WIN32)
  std::this_thread::sleep_for(kPollInterval);
#else
  const sigset_t set = stopSignals();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kPollInterval);
  const auto rest = std::chrono::nanoseconds(kPollInterval - seconds);
  const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
  if (sigtimedwait(&set, nullptr, &timeout) > 0) stopRequested = 1;
#endif
  return stopRequested != 0;
}
// How long a file may stay unreadable or malformed before it is reported:
// editors briefly leave it missing or half-written while they save.
constexpr auto kSettleTime = std::chrono::milliseconds(1500);

// Follows one settings file and writes what changed into the store.
class SettingsWatcher {
 public:
  SettingsWatcher(std::string file, std::string content, SettingValues current,
                  Transcript* transcript)
      : file_(std::move(file)),
        current_(std::move(current)),
        transcript_(transcript),
        applied_(std::move(content)) {}

  // A new content is applied once it has been seen on two polls in a row, so
  // that a save caught half-way is read again rather than applied.
  void poll() {
    std::string content;
    const std::string unreadable = readInputFile(file_, content);
    if (unreadable.empty() && content == applied_) {
      problemSince_.reset();
      candidate_.reset();
      return;
    }
    if (!unreadable.empty()) {
      candidate_.reset();
      problem(file_ + ": cannot read the settings file: " + unreadable, "\n" + unreadable);
      return;
    }
    if (candidate_ != content) {
      candidate_ = content;
      return;
    }
    try {
      const SettingsRead read = readSettings(content, file_);
      reportChanged(read);
      apply(read.values);
      applied_ = content;
      problemSince_.reset();
    } catch (const BadInput& e) {
      problem(e.what(), content);
    }
  }

 private:
  // Reported once the problem has lasted; the values in force stay.
  void problem(const std::string& message, const std::string& content) {
    const auto now = std::chrono::steady_clock::now();
    if (!problemSince_ || content != problemContent_) {
      problemSince_ = now;
      problemContent_ = content;
      reported_ = false;
      return;
    }
    if (!reported_ && now - *problemSince_ >= kSettleTime) {
      reportError(message + " (settings unchanged)");
      reported_ = true;
    }
  }

  // The notices about the values this content changes: those in force were
  // reported when they came.
  void reportChanged(const SettingsRead& read) {
    auto changed = [&](std::int32_t id) {
      const auto it = read.values.find(id);
      return it != read.values.end() && current_[id] != it->second;
    };
    SettingsNotices notices;
    for (const SettingsNotice& notice : read.notices) {
      const bool all = notice.id == kAllSettings &&
                       (changed(kHostnameId) || changed(kPortId) || changed(kDirectoryId));
      if (all || (notice.id != kAllSettings && changed(notice.id))) notices.push_back(notice);
    }
    reportSettingsNotices(notices, transcript_);
  }

  void apply(const SettingValues& next) {
    for (const SettingKey& key : kSettingKeys) {
      const auto it = next.find(key.id);
      if (it == next.end() || current_[key.id] == it->second) continue;
      if (transcript_ != nullptr) {
        transcript_->note(std::string("settings file changed: ") + key.name + " = " +
                          settingText(it->second));
      }
      store::write(key.id, it->second);
      store::waitIdle();
      current_[key.id] = it->second;
    }
  }

  std::string file_;
  SettingValues current_;
  Transcript* transcript_;
  std::string applied_;
  std::optional<std::string> candidate_;
  std::optional<std::chrono::steady_clock::time_point> problemSince_;
  std::string problemContent_;
  bool reported_ = false;
};

}  // namespace

void runLive(Session& session, const std::string& modulePath,
             const std::optional<std::string>& settingsFile, const std::string& initialContent,
             SettingValues current, Transcript* transcript) {
  catchStopSignals();
  // Every start that fails, the first and those of later settings changes,
  // is said on standard error, --quiet or not: the host runs on, receiving
  // nothing, until a start succeeds.
  Journal& journal = Journal::instance();
  const int startWatch = journal.addSink([](const Event& event) {
    if (event.svc != "engine" || event.op != "Start" || event.number("result") == 0) return;
    reportError("the engine did not start (WirescribeCore_Start returned " +
                std::to_string(event.number("result")) +
                "): nothing is received until a start succeeds; the engine's error says why");
  });
  session.load(modulePath);
  session.runSteps(startupOrder());
  if (transcript != nullptr) {
    transcript->note(settingsFile ? "running; following " + *settingsFile + "; Ctrl-C stops"
                                  : std::string("running on the built-in settings; Ctrl-C stops"));
  }
  const std::string directory = settingText(current[kDirectoryId]);
  noteEvenIfQuiet(
      transcript,
      listeningLine() + (directory.empty() ? "; no directory set, nothing is written to disk"
                                           : "; files go to " + directory));
  std::optional<SettingsWatcher> watcher;
  if (settingsFile) watcher.emplace(*settingsFile, initialContent, std::move(current), transcript);
  while (stopRequested == 0) {
    if (!waitForStop() && watcher) watcher->poll();
  }
  if (transcript != nullptr) transcript->note("stop requested; shutting down");
  session.runSteps(shutdownOrder());
  session.unload();
  journal.removeSink(startWatch);
  noteEvenIfQuiet(transcript, stopSummary());
}

}  // namespace wshost::program
