/*
 * Formats journal events and host notes as single lines and writes them to a stream. Both go
 * through put, which flushes after each line and sets closed_ on the first failure; write and note
 * test that flag before they do anything.
 */
#include "program/transcript.h"

#if defined(_WIN32)
#include <io.h>
#define WSHOST_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define WSHOST_ISATTY(f) isatty(fileno(f))
#endif

namespace wshost::program {

std::string transcriptLine(const Event& event) {
  if (event.svc == "tlg" && event.op == "trace") {
    return "[trace L" + std::to_string(event.number("level")) + "] " + event.text("function") +
           ": " + event.text("text");
  }
  if (event.svc == "tlg" && event.op == "fatal") {
    return "[FATAL " + std::to_string(event.number("event")) + "] " + event.text("function") +
           ": " + event.text("text");
  }
  if (event.svc == "mfw2" && (event.op == "call" || event.op == "confirm")) {
    return "[mfw2] " + event.op + " " + event.text("step");
  }
  if (event.svc == "mfw2" && event.op == "error") {
    return "[mfw2] error in " + event.text("step") + ": " + event.text("what");
  }
  if (event.svc == "host" && event.op == "command") {
    return "[host] line " + std::to_string(event.number("line")) + ": " + event.text("text");
  }
  const std::string described = describe(event);
  // Drops the service name and one separator, as the name is already in the brackets. The
  // description must therefore begin with the name and be at least one character longer, or substr
  // throws or cuts the wrong text.
  return "[" + event.svc + "] " + described.substr(event.svc.size() + 1);
}

// The terminal test is made once, here, so a stream redirected later keeps the earlier choice of
// colour.
Transcript::Transcript(std::FILE* out) : out_(out), colour_(WSHOST_ISATTY(out) != 0) {}

void Transcript::write(const Event& event) {
  if (closed_) return;
  const std::string line = transcriptLine(event);
  const bool fatal = event.svc == "tlg" && event.op == "fatal";
  if (fatal && colour_) {
    // Bold red, then a reset before the line break so that the colour does not run into later
    // lines. Without a terminal, asterisks mark the line instead.
    put("\033[1;31m" + line + "\033[0m\n");
  } else if (fatal) {
    put("*** " + line + "\n");
  } else {
    put(line + "\n");
  }
}

void Transcript::note(const std::string& text) {
  if (!closed_) put("[host] " + text + "\n");
}

void noteEvenIfQuiet(Transcript* transcript, const std::string& text) {
  if (transcript != nullptr) {
    transcript->note(text);
    return;
  }
  const std::string line = "[host] " + text + "\n";
  // A reader that has gone takes nothing more; the run goes on.
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
}

void Transcript::put(const std::string& text) {
  // The flush makes a lost reader show up at this line rather than when the buffer fills.
  if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
    closed_ = true;
  }
}

}  // namespace wshost::program
