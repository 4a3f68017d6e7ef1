// The readable transcript: one line per journal event on standard output,
// fatal events standing out (in colour only on a terminal).
#pragma once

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

 private:
  std::FILE* out_;
  bool colour_;
};

}  // namespace wshost::program
