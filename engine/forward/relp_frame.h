// RELP framing, the reliable event logging protocol rsyslog speaks (imrelp):
// every frame is "TXNR SP COMMAND SP DATALEN [SP DATA] LF", TXNR the
// transaction number (1 to 999999999, 0 for the collector's own "serverclose"),
// COMMAND 1 to 32 letters, DATALEN the decimal byte count of DATA (no SP DATA
// when it is 0). The collector answers each command with "TXNR rsp DATALEN
// CODE SP TEXT [LF OFFERS]", CODE 200 for success. Pure functions; the parser
// takes nothing on trust: every length is bounded, a frame it cannot read is
// an error, never a guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wsengine::relp {

// The largest transaction number; the one after it is 1.
inline constexpr std::uint32_t kMaxTxnr = 999999999;
// The longest command name.
inline constexpr std::size_t kMaxCommand = 32;
// The largest DATALEN of a frame the collector sends us: its answers carry a
// code, a text and at most a few offers.
inline constexpr std::size_t kMaxResponseData = std::size_t{64} * 1024;

// The transaction number after `txnr`.
std::uint32_t nextTxnr(std::uint32_t txnr);

// Appends the frame "TXNR COMMAND DATALEN[ DATA]\n" to `out`.
void appendFrame(std::string& out, std::uint32_t txnr, std::string_view command,
                 std::string_view data);

// The data of the session's "open": protocol version 0, our software name,
// and the one command we use, syslog.
std::string openOffers();

// One frame read from the collector; its views point into the parsed input.
struct Frame {
  std::uint32_t txnr = 0;
  std::string_view command;
  std::string_view data;
};

enum class Parse {
  Frame,     // `frame` and `used` (the bytes it took) are set
  NeedMore,  // the input holds the start of a frame, nothing wrong so far
  Bad,       // the input cannot be the start of a frame: the session is over
};

// Reads the first frame of `input`, at most kMaxResponseData of data.
Parse parseFrame(std::string_view input, Frame& frame, std::size_t& used);

// The code of an "rsp" frame's data ("200 OK[\nOFFERS]"): 100 to 999, or 0
// when the data does not start with three digits and a space or its end.
int responseCode(std::string_view data);

// True when the open's answer `data` lets us send syslog: code 200 and, when
// it lists its commands, syslog among them.
bool openAccepted(std::string_view data);

}  // namespace wsengine::relp
