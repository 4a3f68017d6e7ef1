#include "records/replaced_file.h"

#include "records/log_file_io.h"

namespace wsengine {

bool replaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target,
                 const std::string& text, unsigned mode, Durability durability, std::string& why) {
  std::error_code ec;
  // Left by a process that ended mid-write, or planted: removed as a name, never opened.
  std::filesystem::remove(temporary, ec);
  AppendFile file;
  if (!file.create(temporary, mode, why)) return false;
  const bool written = file.write(text.data(), text.size(), why) == text.size();
  if (!written || (durability == Durability::Synced && !file.sync())) {
    if (written && why.empty()) why = "it cannot be synced to the disk";
    file.close();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  file.close();
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    why = ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace wsengine
