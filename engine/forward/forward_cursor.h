// Where forwarding from the log files has got to: the name of a log file
// (its plain name, log_file_name.h) and the offset, in its plain bytes, of the
// first line not yet sent. Kept in the log directory as one line of text,
// "NAME OFFSET", replaced whole (written to a temporary file, synced, renamed
// over the old one), so a crash leaves either the old cursor or the new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wsengine {

struct ForwardCursor {
  std::string file;
  std::uint64_t offset = 0;

  friend bool operator==(const ForwardCursor& a, const ForwardCursor& b) {
    return a.file == b.file && a.offset == b.offset;
  }
  friend bool operator!=(const ForwardCursor& a, const ForwardCursor& b) { return !(a == b); }
};

// The cursor file's name in the log directory, and its temporary name.
inline constexpr const char* kForwardCursorName = "wirescribe-forward.cursor";
inline constexpr const char* kForwardCursorTemporaryName = "wirescribe-forward.cursor.part";

// The cursor kept in `directory`; nothing when there is none. `problem` is
// set (and nothing returned) when the file is there but not a cursor.
std::optional<ForwardCursor> readForwardCursor(const std::filesystem::path& directory,
                                               std::string& problem);

// Replaces the cursor in `directory` with `cursor` and has it reach the disk
// before it is renamed into place. False with `why` set when it cannot (the
// cursor kept is then the one before). Safe for concurrent use.
bool writeForwardCursor(const std::filesystem::path& directory, const ForwardCursor& cursor,
                        unsigned mode, std::string& why);

}  // namespace wsengine
