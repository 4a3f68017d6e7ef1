// Compressing one file into a new one in gzip format (RFC 1952, zlib's
// deflate), which `zcat` and `gzip -d` read. Safe for concurrent use on
// different files.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace wsengine {

enum class GzipOutcome { Done, Abandoned, Failed };

// Writes the gzip form of the regular file `source` to `target`, created with
// `mode` (POSIX) where nothing is yet (never through a link). Sees `abandon`
// between pieces of at most a few hundred KiB: once it is set, stops and
// returns Abandoned. Abandoned and Failed (with `error` set: `source`
// unreadable or not a regular file, `target` not creatable, a write failed)
// delete `target`; `source` is never changed. Done means `target` is on the
// disk (synced).
GzipOutcome gzipFile(const std::filesystem::path& source, const std::filesystem::path& target,
                     unsigned mode, const std::atomic<bool>& abandon, std::string& error);

}  // namespace wsengine
