// The form in which journal-compare compares journals and the expected files
// keep them: what differs between builds and runs of the same behaviour is
// dropped, everything else is kept byte for byte.
#pragma once

#include <string>

namespace wshost::program {

// `line`, one JSON object of the journal, without its "seq", "file" and "line"
// fields and with every "path" reduced to the library's base name
// ("wirescribe" for libwirescribe.so and wirescribe.dll alike).
std::string normalJournalLine(const std::string& line);

}  // namespace wshost::program
