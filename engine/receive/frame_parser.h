// Splits one TCP byte stream into syslog messages (RFC 6587). Each frame is
// told apart by its first byte: a digit 1-9 starts octet counting
// ("LEN SP MSG"), anything else a line ended by LF (a CR before the LF and
// blank lines are dropped). Not thread-safe: one parser per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wsengine {

class FrameParser {
 public:
  class Handler {
   public:
    virtual void onMessage(std::string_view message) = 0;

   protected:
    ~Handler() = default;
  };

  // Messages longer than `maxMessage` bytes are bad frames.
  explicit FrameParser(std::size_t maxMessage);

  // Hands every complete message in `data` (after what earlier calls left
  // unfinished) to `handler`, in order. False on a bad frame: a count that is
  // not a number, a count above the maximum, a line longer than the maximum.
  // After false, why() says what was wrong and the parser takes nothing more.
  bool feed(const char* data, std::size_t size, Handler& handler);

  // The stream has ended. An unfinished line is handed over as the last
  // message (a sender may end its last line by closing); false when an
  // octet-counted frame was cut short (why() says so).
  bool finish(Handler& handler);

  // Bytes of an unfinished frame are waiting for the rest.
  bool midFrame() const { return !pending_.empty(); }
  std::size_t pendingBytes() const { return pending_.size(); }
  // The bytes of the unfinished frame (its framing is told by their first
  // byte), for a parser of another run to be fed first; this parser then
  // holds none.
  std::string takeUnfinished() {
    std::string taken;
    taken.swap(pending_);
    return taken;
  }
  // The memory the unfinished frame takes (its buffer's capacity); 0 when no
  // frame is unfinished: the buffer is given back when a frame ends with
  // nothing after it, and shrunk when it is mostly unused.
  std::size_t heldBytes() const { return pending_.empty() ? 0 : pending_.capacity(); }
  // Frames ended so far (messages and blank lines): a change across feed()
  // tells that the unfinished frame after it began in that feed.
  std::uint64_t framesEnded() const { return framesEnded_; }
  // Drops the unfinished frame and gives its memory back; the parser takes
  // nothing more.
  void discard();
  const std::string& why() const { return why_; }

 private:
  // Consumes complete frames from [data, data+size); returns how many bytes
  // were consumed, or npos on a bad frame.
  std::size_t parse(const char* data, std::size_t size, Handler& handler);
  // Gives back the buffer's memory that the unfinished frame does not need.
  void trimPending();

  std::size_t maxMessage_;
  std::string pending_;
  std::string why_;
  std::uint64_t framesEnded_ = 0;
  bool failed_ = false;
};

}  // namespace wsengine
