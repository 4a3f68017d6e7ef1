// A datagram on the path a UDP receive takes it: the sender's address made
// text, the trailing LF, CR LF or NUL trimmed, the record formatted as one
// line of a log file the way the writer formats it (a timestamp formatter
// kept across records). The input is the sender (a family byte, the address
// and port bytes), a receive time, and the datagram. Checked: the line is
// one line, within its size bound, and gives back the time, the sender and
// the trimmed message exactly; unescape(escape(x)) == x for the datagram's
// bytes; and whatever the unescape accepts is exactly what the escape makes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "byte_reader.h"
#include "receive/message_trim.h"
#include "records/record.h"
#include "records/record_escape.h"
#include "records/record_line.h"
#include "records/utc_timestamp.h"
#include "sockets/socket_address.h"

namespace {

[[noreturn]] void fail(const char* what) {
  (void)std::fprintf(stderr, "datagram_fuzzer: %s\n", what);
  std::abort();
}

// Receive times from 1970 to the last the system clock can hold (2262 with
// its nanoseconds).
constexpr std::int64_t kLastMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::duration::max())
                                         .count();
// The family byte, sixteen address bytes, the port, the receive time.
constexpr std::size_t kHeaderBytes = 1 + 16 + 2 + 8;

std::string senderText(wsfuzz::ByteReader& input) {
  // Sixteen address bytes whatever the family, so the datagram always starts
  // at the same offset; IPv4 takes the first four.
  const bool v6 = (input.byte() & 1) != 0;
  std::uint8_t address[16];
  for (auto& byte : address) byte = input.byte();
  const std::uint16_t port = input.u16();
  sockaddr_storage storage{};
  if (!v6) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr.s_addr, address, 4);
    v4->sin_port = htons(port);
  } else {
    auto* v6address = reinterpret_cast<sockaddr_in6*>(&storage);
    v6address->sin6_family = AF_INET6;
    std::memcpy(v6address->sin6_addr.s6_addr, address, sizeof address);
    v6address->sin6_port = htons(port);
  }
  return wsengine::net::addressText(reinterpret_cast<const sockaddr*>(&storage));
}

std::chrono::system_clock::time_point receiveTime(wsfuzz::ByteReader& input) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | input.byte();
  const auto micros = static_cast<std::int64_t>(value % static_cast<std::uint64_t>(kLastMicros));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::microseconds(micros)));
}

// What the trim may do: drop one NUL, one LF, or one CR LF, at the end only.
void checkTrim(std::string_view datagram, std::string_view message) {
  if (datagram.substr(0, message.size()) != message) fail("the trim changed the message");
  const std::string_view dropped = datagram.substr(message.size());
  if (!(dropped.empty() || dropped == std::string_view("\0", 1) || dropped == "\n" ||
        dropped == "\r\n")) {
    fail("the trim dropped more than one terminator");
  }
  if (dropped.empty() && !datagram.empty() &&
      (datagram.back() == '\n' || datagram.back() == '\0')) {
    fail("a terminator left in the message");
  }
  if (dropped == "\n" && !message.empty() && message.back() == '\r') fail("CR of CR LF kept");
}

void checkEscape(std::string_view bytes) {
  const std::string escaped = wsengine::escapeRecordText(bytes);
  if (escaped.size() > wsengine::maxEscapedSize(bytes.size())) fail("escape above its bound");
  for (const char c : escaped) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) fail("a control character left by the escape");
  }
  const std::optional<std::string> back = wsengine::unescapeRecordText(escaped);
  if (!back || *back != bytes) fail("unescape(escape(x)) != x");
  // Any text the unescape takes is the escape of what it gives, so no two
  // texts in a file stand for the same bytes.
  if (const std::optional<std::string> taken = wsengine::unescapeRecordText(bytes)) {
    if (wsengine::escapeRecordText(*taken) != bytes)
      fail("unescape took a text escape never makes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The writer's formatter keeps the last second's text from record to record.
  static wsengine::UtcTimestampFormatter writerTimestamps;
  wsfuzz::ByteReader input(data, size);
  wsengine::Record record;
  record.sender = senderText(input);
  record.received = receiveTime(input);
  const std::size_t header = std::min<std::size_t>(size, kHeaderBytes);
  const std::string_view datagram(reinterpret_cast<const char*>(data + header), size - header);

  const std::string_view message = wsengine::trimTerminator(datagram);
  checkTrim(datagram, message);
  record.message.assign(message.data(), message.size());
  checkEscape(datagram);

  std::string line(wsengine::maxRecordLineSize(record), '\0');
  line.resize(wsengine::formatRecordLine(record, writerTimestamps, line.data()));
  if (line.size() > wsengine::maxRecordLineSize(record)) fail("line above its bound");
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
    fail("a record that is not exactly one line");
  }
  if (line != wsengine::formatRecordLine(record)) fail("the cached timestamp differs");
  const std::optional<wsengine::RecordLine> parsed = wsengine::parseRecordLine(line);
  if (!parsed) fail("a written line does not parse");
  if (parsed->sender != record.sender) fail("the sender did not come back");
  if (parsed->message != record.message) fail("the message did not come back");
  const wsengine::CivilTime civil =
      wsengine::civilFromUnixMicros(wsengine::toUnixMicros(record.received));
  if (wsengine::unixMicrosFromCivil(civil) != wsengine::toUnixMicros(record.received)) {
    fail("the civil time does not give back the time");
  }
  // Any bytes as a line: parsed or refused, never more.
  (void)wsengine::parseRecordLine(datagram);
  return 0;
}
