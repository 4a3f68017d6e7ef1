// The TCP frame parser (RFC 6587: octet counting and LF framing, told apart
// per frame by its first byte) on any byte stream, split into chunks as reads
// from a socket would split it. The first byte chooses the maximum message
// size (1 to 256, so that every limit is reachable), the next two the way the
// rest of the input, the stream, is split. The stream is fed three times: in
// one chunk, in chunks of pseudo-random sizes, and one byte at a time; each
// feeding must give the same messages and the same outcome. Throughout: no
// message above the maximum, no more bytes held back than one frame can take,
// and after a bad frame the parser takes nothing more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "receive/frame_parser.h"

namespace {

[[noreturn]] void fail(const char* what) {
  (void)std::fprintf(stderr, "tcp_frame_fuzzer: %s\n", what);
  std::abort();
}

// What one feeding of the stream gave.
struct Outcome {
  std::vector<std::string> messages;
  bool good = true;  // no bad frame, and the stream ended between frames
  bool operator==(const Outcome& other) const {
    return good == other.good && messages == other.messages;
  }
};

class Collector : public wsengine::FrameParser::Handler {
 public:
  explicit Collector(std::size_t maxMessage) : maxMessage_(maxMessage) {}
  void onMessage(std::string_view message) override {
    if (closed_) fail("a message after the parser refused the stream");
    if (message.size() > maxMessage_) fail("a message above the maximum size");
    messages.emplace_back(message);
  }
  void close() { closed_ = true; }

  std::vector<std::string> messages;

 private:
  std::size_t maxMessage_;
  bool closed_ = false;
};

// The most an unfinished frame may hold: nine count digits, the space and
// all but one byte of the largest body; or a line of the largest size with
// the CR of its CR LF.
std::size_t pendingBound(std::size_t maxMessage) { return maxMessage + 10; }

// Splits `stream` into chunks of 1 to `largest` bytes, their sizes from a
// generator seeded with `seed`.
std::vector<std::string_view> split(std::string_view stream, std::uint32_t seed,
                                    std::size_t largest) {
  std::vector<std::string_view> chunks;
  std::uint32_t state = seed | 1u;
  while (!stream.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t size = std::min<std::size_t>(stream.size(), 1 + state % largest);
    chunks.push_back(stream.substr(0, size));
    stream.remove_prefix(size);
  }
  return chunks;
}

Outcome feed(const std::vector<std::string_view>& chunks, std::size_t maxMessage) {
  wsengine::FrameParser parser(maxMessage);
  Collector collector(maxMessage);
  Outcome outcome;
  for (const std::string_view chunk : chunks) {
    if (!parser.feed(chunk.data(), chunk.size(), collector)) {
      if (parser.why().empty()) fail("a bad frame without a reason");
      // The connection is closed here; the parser refuses whatever follows.
      collector.close();
      if (parser.feed(chunk.data(), chunk.size(), collector)) fail("a refused stream taken again");
      if (parser.finish(collector)) fail("a refused stream finished well");
      outcome.good = false;
      outcome.messages = std::move(collector.messages);
      return outcome;
    }
    if (parser.pendingBytes() > pendingBound(maxMessage)) fail("more held back than one frame");
    if (parser.midFrame() != (parser.pendingBytes() > 0)) fail("midFrame disagrees with pending");
  }
  outcome.good = parser.finish(collector);
  if (!outcome.good && parser.why().empty()) fail("a cut frame without a reason");
  if (parser.midFrame()) fail("bytes held back after the stream ended");
  outcome.messages = std::move(collector.messages);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t maxMessage = 1 + static_cast<std::size_t>(data[0]);
  const auto seed = static_cast<std::uint32_t>(data[1] << 8 | data[2]);
  const std::string_view stream(reinterpret_cast<const char*>(data + 3), size - 3);

  const Outcome whole = feed({stream}, maxMessage);
  const Outcome chunked = feed(split(stream, seed, 1 + seed % 64), maxMessage);
  const Outcome bytewise = feed(split(stream, seed, 1), maxMessage);
  if (!(chunked == whole)) fail("chunks gave other messages than one read");
  if (!(bytewise == whole)) fail("single bytes gave other messages than one read");
  return 0;
}
