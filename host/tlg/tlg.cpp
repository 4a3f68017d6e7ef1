// Diagnostics stand-in: every trace record and fatal event goes to the journal
// with all its fields.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "journal/journal.h"
#include "tlg/tlg_control.h"

// Carries one record from tlg_trc_msg to tlg_trc_log, which takes ownership and frees it.
struct tlg_message {
  int level;
  std::string text;
};

struct tlg_event {
  int arg;
  int number;
  std::string text;
};

namespace {

// The mutex guards both the set of levels that are on and the hook. The initial set equals what
// reset() restores.
struct Levels {
  std::mutex mutex;
  std::set<int> on{1, 2};
  std::function<void(const std::string&)> messageHook;
};

Levels& levels() {
  static Levels* const instance = new Levels();
  return *instance;
}

std::atomic<std::int64_t> enabledCalls{0};
std::atomic<std::int64_t> msgCalls{0};

// The level of the last trace_enabled call on this thread that let a record
// through: the level the journal gives the record.
thread_local int passedLevel = 0;

std::string formatted(const char* format, va_list values) {
  va_list copy;
  // A va_list can be walked only once, so the measuring pass uses a copy and leaves the original
  // for the writing pass.
  va_copy(copy, values);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) return std::string("<format failed: ") + format + ">";
  // The extra byte holds the terminator that vsnprintf writes. For "n=%d" with 42, needed is 4,
  // the buffer has 5 bytes, and the resize below cuts it back to 4.
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  if (std::vsnprintf(text.data(), text.size(), format, values) != needed) {
    return std::string("<format failed: ") + format + ">";
  }
  text.resize(static_cast<std::size_t>(needed));
  return text;
}

// Building a std::string from a null pointer is undefined, so null C strings are turned into empty
// ones first.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

int trace_enabled(int level) {
  ++enabledCalls;
  Levels& l = levels();
  const std::lock_guard<std::mutex> guard(l.mutex);
  const bool on = l.on.count(level) != 0;
  // A refused level leaves the earlier one standing: with only 1 and 2 on, asking for 1 and then 3
  // still labels the next message on this thread with level 1.
  if (on) passedLevel = level;
  return on ? 1 : 0;
}

tlg_msg_t tlg_trc_msg(const char* format, ...) {
  ++msgCalls;
  std::string text;
  va_list values;
  va_start(values, format);
  // Formatting allocates and may throw, and va_end has to run on that path as well.
  try {
    text = formatted(orEmpty(format), values);
  } catch (...) {
    va_end(values);
    throw;
  }
  va_end(values);
  std::function<void(const std::string&)> hook;
  {
    Levels& l = levels();
    const std::lock_guard<std::mutex> guard(l.mutex);
    // The hook is copied under the lock and called after its release. It may therefore call
    // setLevel or onMessage without deadlocking, and replacing it meanwhile does not destroy the
    // running copy.
    hook = l.messageHook;
  }
  if (hook) hook(text);
  // The message is allocated last, so a throwing hook leaves nothing to free.
  return new tlg_message{passedLevel, std::move(text)};
}

// Both take over their value first, so that nothing is lost or leaked when
// journaling fails.
void tlg_trc_log(const char* file, int line, const char* function, const char* tag,
                 tlg_msg_t message) {
  const std::unique_ptr<tlg_message> owned(message);
  // A null message is still journaled, with level 0 and empty text.
  const int level = owned ? owned->level : 0;
  std::string text = owned ? std::move(owned->text) : std::string();
  wshost::Journal::instance().record(
      "tlg", "trace",
      {wshost::field("level", level), wshost::field("file", orEmpty(file)),
       wshost::field("line", line), wshost::field("function", orEmpty(function)),
       wshost::field("tag", orEmpty(tag)), wshost::field("text", std::move(text))});
}

// No level is consulted here, so fatal events are independent of tracing. The result belongs to
// tlg_sds_log, which frees it.
tlg_event_t tlg_sds_fatal(int arg, int event, const char* text) {
  return new tlg_event{arg, event, orEmpty(text)};
}

void tlg_sds_log(const char* file, int line, const char* function, const char* tag,
                 tlg_event_t event) {
  const std::unique_ptr<tlg_event> owned(event);
  const int arg = owned ? owned->arg : 0;
  const int number = owned ? owned->number : 0;
  std::string text = owned ? std::move(owned->text) : std::string();
  wshost::Journal::instance().record(
      "tlg", "fatal",
      {wshost::field("arg", arg), wshost::field("event", number),
       wshost::field("file", orEmpty(file)), wshost::field("line", line),
       wshost::field("function", orEmpty(function)), wshost::field("tag", orEmpty(tag)),
       wshost::field("text", std::move(text))});
}

}  // extern "C"

namespace wshost::tlg {

void setLevel(int level, bool on) {
  Levels& l = levels();
  const std::lock_guard<std::mutex> guard(l.mutex);
  if (on) {
    l.on.insert(level);
  } else {
    l.on.erase(level);
  }
}

void enableLevels(int highest) {
  Levels& l = levels();
  const std::lock_guard<std::mutex> guard(l.mutex);
  l.on.clear();
  // Clearing and refilling share one lock, so no other thread sees a half-built set. With highest
  // at 0 the loop adds nothing.
  for (int level = 1; level <= highest; ++level) l.on.insert(level);
}

std::int64_t traceEnabledCalls() { return enabledCalls.load(); }
std::int64_t messageCalls() { return msgCalls.load(); }

void onMessage(std::function<void(const std::string& text)> hook) {
  Levels& l = levels();
  const std::lock_guard<std::mutex> guard(l.mutex);
  l.messageHook = std::move(hook);
}

// Both helpers lock the mutex themselves, and it is not recursive, so it must not be held here.
void reset() {
  onMessage(nullptr);
  enableLevels(2);
  enabledCalls = 0;
  msgCalls = 0;
}

}  // namespace wshost::tlg
