#include "records/log_file_reader.h"

#include <zlib.h>

#include <limits>
#include <vector>

namespace wsengine {

namespace {

constexpr std::size_t kCompressedPiece = std::size_t{64} * 1024;
// zlib's window bits plus 16: the gzip wrapper, not the zlib one.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

struct LogFileReader::Inflater {
  z_stream stream{};
  bool initialised = false;
  bool ended = false;  // the gzip stream's end was seen
  std::vector<unsigned char> input = std::vector<unsigned char>(kCompressedPiece);

  ~Inflater() {
    if (initialised) (void)inflateEnd(&stream);
  }
};

LogFileReader::LogFileReader() = default;
LogFileReader::~LogFileReader() { close(); }

bool LogFileReader::open(const std::filesystem::path& path, bool compressed, std::string& error) {
  close();
  if (!file_.open(path, error)) return false;
  if (compressed) {
    auto inflater = std::make_unique<Inflater>();
    if (inflateInit2(&inflater->stream, kGzipWindowBits) != Z_OK) {
      error = "zlib cannot start inflating";
      file_.close();
      return false;
    }
    inflater->initialised = true;
    inflater_ = std::move(inflater);
  }
  open_ = true;
  return true;
}

long long LogFileReader::read(char* data, std::size_t size, std::string& error) noexcept {
  if (!open_) return 0;
  if (!inflater_) return file_.read(data, size, error);
  Inflater& in = *inflater_;
  if (in.ended || size == 0) return 0;
  const std::size_t wanted = std::min<std::size_t>(size, std::numeric_limits<uInt>::max());
  in.stream.next_out = reinterpret_cast<Bytef*>(data);
  in.stream.avail_out = static_cast<uInt>(wanted);
  while (in.stream.avail_out == wanted) {
    if (in.stream.avail_in == 0) {
      const long long got =
          file_.read(reinterpret_cast<char*>(in.input.data()), in.input.size(), error);
      if (got < 0) return -1;
      if (got == 0) {
        // A compressed file is complete once it has its name: a cut one is damaged.
        error = "the compressed file ends before its gzip stream does";
        return -1;
      }
      in.stream.next_in = in.input.data();
      in.stream.avail_in = static_cast<uInt>(got);
    }
    const int result = inflate(&in.stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      in.ended = true;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      error = "not valid gzip data";
      return -1;
    }
  }
  return static_cast<long long>(wanted - in.stream.avail_out);
}

long long LogFileReader::skip(std::uint64_t count, std::string& error) noexcept {
  char scratch[16 * 1024];
  std::uint64_t skipped = 0;
  while (skipped < count) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, count - skipped));
    const long long got = read(scratch, piece, error);
    if (got < 0) return -1;
    if (got == 0) break;
    skipped += static_cast<std::uint64_t>(got);
  }
  return static_cast<long long>(skipped);
}

bool LogFileReader::rewindTo(std::uint64_t offset) noexcept {
  return open_ && !inflater_ && file_.seek(offset);
}

void LogFileReader::close() noexcept {
  inflater_.reset();
  file_.close();
  open_ = false;
}

}  // namespace wsengine
