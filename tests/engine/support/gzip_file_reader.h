// Reads a gzip file the engine compressed, as zcat would.
#pragma once

#include <filesystem>
#include <string>

namespace wstest {

// The bytes of `file` after gzip decompression; "<not gzip>" when it does not
// start with gzip's magic bytes, "<corrupt gzip>" when it does not decompress whole.
std::string readGzipFile(const std::filesystem::path& file);

}  // namespace wstest
