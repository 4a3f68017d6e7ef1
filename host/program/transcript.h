// The readable transcript: one line per journal event on standard output,
// fatal events standing out (in colour only on a terminal). Once a write
// fails (the reader has gone), the transcript is dropped: later lines are not
// written and the run goes on.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "journal/event.h"

namespace wshost::program {

// The transcript line of an event, without colour or line break.
std::string transcriptLine(const Event& event);

class Transcript {
 public:
  explicit Transcript(std::FILE* out);
  void write(const Event& event);
  // A line of the host's own, such as whether a step was confirmed.
  void note(const std::string& text);
  // Whether a write has failed, so the transcript was dropped.
  bool closed() const { return closed_; }

 private:
  void put(const std::string& text);

  std::FILE* out_;
  bool colour_;
  std::atomic<bool> closed_{false};  // notes and events come from several threads
};

// A note that --quiet keeps (where the engine listens, the stop summary):
// through `transcript`, or, when it is null, as the same line on standard
// output.
void noteEvenIfQuiet(Transcript* transcript, const std::string& text);

}  // namespace wshost::program
