#include "support/gzip_file_reader.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace wstest {

std::string readGzipFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (packed.size() < 2 || static_cast<unsigned char>(packed[0]) != 0x1f ||
      static_cast<unsigned char>(packed[1]) != 0x8b) {
    return "<not gzip>";
  }
  z_stream z{};
  // windowBits 15 with 16 added: gzip's header and trailer (checked, CRC included).
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<corrupt gzip>";
  std::string text;
  std::vector<char> out(std::size_t{64} * 1024);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    text.append(out.data(), out.size() - z.avail_out);
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? text : "<corrupt gzip>";
}

}  // namespace wstest
