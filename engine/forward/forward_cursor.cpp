#include "forward/forward_cursor.h"

#include <system_error>

#include "records/log_file_io.h"
#include "records/log_file_name.h"
#include "records/replaced_file.h"
#include "sync/mutex.h"
#include "text/decimal.h"

namespace wsengine {

namespace {

// A cursor line is short; anything longer is not one.
constexpr std::size_t kMaxCursorText = 256;

}  // namespace

std::optional<ForwardCursor> readForwardCursor(const std::filesystem::path& directory,
                                               std::string& problem) {
  const std::filesystem::path path = directory / kForwardCursorName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  ReadOnlyFile file;
  if (!file.open(path, problem)) return std::nullopt;
  std::string text(kMaxCursorText + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const long long got = file.read(text.data() + used, text.size() - used, problem);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  const std::size_t space = text.find(' ');
  if (used > kMaxCursorText || text.empty() || text.back() != '\n' || space == std::string::npos) {
    problem = "it is not of the form \"NAME OFFSET\"";
    return std::nullopt;
  }
  ForwardCursor cursor;
  cursor.file = text.substr(0, space);
  const std::optional<std::uint64_t> offset =
      parseDecimal(std::string_view(text).substr(space + 1, used - space - 2));
  if (!parseLogFileName(cursor.file) || !offset) {
    problem = "it is not of the form \"NAME OFFSET\"";
    return std::nullopt;
  }
  cursor.offset = *offset;
  return cursor;
}

bool writeForwardCursor(const std::filesystem::path& directory, const ForwardCursor& cursor,
                        unsigned mode, std::string& why) {
  // Two forwarders of one process may write the cursor of one directory at
  // once (one draining after a stop while the next run's starts): one at a
  // time, so that neither removes the other's temporary file.
  static Mutex writing;
  const MutexLock lock(writing);
  const std::string text = cursor.file + " " + std::to_string(cursor.offset) + "\n";
  return replaceFile(directory / kForwardCursorTemporaryName, directory / kForwardCursorName, text,
                     mode, Durability::Synced, why);
}

}  // namespace wsengine
