// A small file replaced whole: `text` is written to `temporary` (a name in
// the same directory, removed first, never opened as found) and renamed over
// `target`, so that a reader sees the old file or the new one, never a part.
#pragma once

#include <filesystem>
#include <string>

namespace wsengine {

enum class Durability {
  Written,  // handed to the system
  Synced,   // on the disk before the rename
};

// False with `why` when the file could not be written, synced or renamed;
// the temporary file is then removed. Files are created with POSIX `mode`.
bool replaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target,
                 const std::string& text, unsigned mode, Durability durability, std::string& why);

}  // namespace wsengine
