#include "records/gzip_file.h"

#include <zlib.h>

#include <cstddef>
#include <system_error>
#include <vector>

#include "records/log_file_io.h"

namespace wsengine {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{256} * 1024;
// windowBits 15 with 16 added: a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

// A deflate stream that ends itself.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }

  bool init() {
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits,
                          kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

GzipOutcome fail(AppendFile& out, const std::filesystem::path& target, std::string& error,
                 std::string why, GzipOutcome outcome = GzipOutcome::Failed) {
  out.close();
  std::error_code ec;
  std::filesystem::remove(target, ec);
  error = std::move(why);
  return outcome;
}

}  // namespace

GzipOutcome gzipFile(const std::filesystem::path& source, const std::filesystem::path& target,
                     unsigned mode, const std::atomic<bool>& abandon, std::string& error) {
  ReadOnlyFile in;
  std::string openError;
  if (!in.open(source, openError)) {
    error = "cannot open " + source.filename().string() + ": " + openError;
    return GzipOutcome::Failed;
  }
  AppendFile out;
  if (!out.create(target, mode, error)) {
    error = "cannot create " + target.filename().string() + ": " + error;
    return GzipOutcome::Failed;
  }
  Deflater deflater;
  if (!deflater.init()) return fail(out, target, error, "zlib cannot start a deflate stream");
  z_stream& z = deflater.stream();
  std::vector<char> input(kPieceBytes);
  std::vector<char> output(kPieceBytes);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    if (abandon.load(std::memory_order_relaxed)) {
      return fail(out, target, error, "abandoned", GzipOutcome::Abandoned);
    }
    std::string readError;
    const long long got = in.read(input.data(), input.size(), readError);
    if (got < 0) {
      return fail(out, target, error,
                  "cannot read " + source.filename().string() + ": " + readError);
    }
    if (got == 0) flush = Z_FINISH;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      const int result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) return fail(out, target, error, "zlib deflate failed");
      const std::size_t produced = output.size() - z.avail_out;
      std::string writeError;
      if (produced > 0 && out.write(output.data(), produced, writeError) != produced) {
        return fail(out, target, error,
                    "cannot write " + target.filename().string() + ": " + writeError);
      }
    } while (z.avail_out == 0);
  }
  // On the disk before it takes the original's place.
  if (!out.sync()) return fail(out, target, error, "cannot sync " + target.filename().string());
  out.close();
  return GzipOutcome::Done;
}

}  // namespace wsengine
