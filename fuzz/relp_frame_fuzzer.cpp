// The RELP frame parser on any bytes, as a collector could send them: frames
// are read one after another until the input is used up, needs more, or is
// refused. Each frame read must stay within the bounds (TXNR, command, data),
// take only bytes of the input, and be read the same from exactly its own
// bytes, while every shorter prefix of them only needs more. The input is
// also sent as the data of a frame, which must parse back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forward/relp_frame.h"

namespace {

namespace relp = wsengine::relp;

[[noreturn]] void fail(const char* what) {
  (void)std::fprintf(stderr, "relp_frame_fuzzer: %s\n", what);
  std::abort();
}

void checkFrame(std::string_view input, const relp::Frame& frame, std::size_t used) {
  if (used == 0 || used > input.size()) fail("a frame of no bytes or beyond the input");
  if (frame.txnr > relp::kMaxTxnr) fail("a transaction number above the largest");
  if (frame.command.empty() || frame.command.size() > relp::kMaxCommand) {
    fail("a command of no letters or too many");
  }
  if (frame.data.size() > relp::kMaxResponseData) fail("data above the bound");
  relp::Frame again;
  std::size_t usedAgain = 0;
  if (relp::parseFrame(input.substr(0, used), again, usedAgain) != relp::Parse::Frame ||
      usedAgain != used || again.txnr != frame.txnr || again.command != frame.command ||
      again.data != frame.data) {
    fail("a frame read differently from its own bytes");
  }
  // Prefixes: all of them for short frames, a spread of them for long ones.
  const std::size_t step = used <= 512 ? 1 : used / 512;
  for (std::size_t length = 0; length < used; length += step) {
    relp::Frame part;
    std::size_t partUsed = 0;
    if (relp::parseFrame(input.substr(0, length), part, partUsed) != relp::Parse::NeedMore) {
      fail("a prefix of a frame that does not only need more");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(bytes), size);
  std::string_view rest = all;
  for (int frames = 0; frames < 1000 && !rest.empty(); ++frames) {
    relp::Frame frame;
    std::size_t used = 0;
    const relp::Parse parsed = relp::parseFrame(rest, frame, used);
    if (parsed != relp::Parse::Frame) break;
    checkFrame(rest, frame, used);
    (void)relp::responseCode(frame.data);
    (void)relp::openAccepted(frame.data);
    rest.remove_prefix(used);
  }
  if (all.size() <= relp::kMaxResponseData) {
    std::string encoded;
    const std::uint32_t txnr = size == 0 ? 1 : relp::kMaxTxnr - bytes[0];
    relp::appendFrame(encoded, txnr, "rsp", all);
    relp::Frame frame;
    std::size_t used = 0;
    if (relp::parseFrame(encoded, frame, used) != relp::Parse::Frame || used != encoded.size() ||
        frame.txnr != txnr || frame.command != "rsp" || frame.data != all) {
      fail("an encoded frame that does not parse back");
    }
  }
  return 0;
}
