// The host's one-line reports on standard error. What they quote comes from
// files and scripts, so control characters are shown escaped ("\x1b") rather
// than written raw to the terminal.
#pragma once

#include <string>

namespace wshost::program {

// `text` with each control character (below 0x20, and 0x7f) written as an
// escape: "\t", "\n", "\r" or "\xHH". Backslashes stay as they are, so that
// Windows paths read as written.
std::string printable(const std::string& text);

// The system's text for an errno value; unlike strerror, safe on any thread.
std::string systemError(int code);

// Writes "wirescribe-host: MESSAGE" and a line break to standard error, the
// message made printable.
void reportError(const std::string& message);

// Writes "wirescribe-host: warning: MESSAGE" the same way: for what the host
// goes on with.
void reportWarning(const std::string& message);

}  // namespace wshost::program
