// Marking where a message came from, for the collector, when the message
// does not say: what RFC 5424 and RFC 3164 allow a relay to fill in, and no
// more. Every other message is left byte for byte as it came. A pure
// function, safe for concurrent use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace wsengine {

// Fills `marked` and returns true when `message` lacks a host name and may
// be given one; false (and `marked` untouched) when `message` is forwarded
// as it is. `sender` is the record's "IP:PORT" ("[IPv6]:PORT"); its IP is
// the host name given. Marked are:
// - RFC 5424 with the nil HOSTNAME "-": the "-" becomes the IP;
// - RFC 3164 with PRI and TIMESTAMP followed by a TAG ("su:", "app[42]:"),
//   no HOSTNAME between them: the IP and a space go before the TAG;
// - RFC 3164 with PRI and no TIMESTAMP, followed by a TAG: a TIMESTAMP of
//   `received` (UTC) and the IP go between PRI and TAG, as RFC 3164 asks of
//   a relay that finds no TIMESTAMP.
// Left as they are: everything else, among them messages without PRI, an
// empty `sender` (the engine's own records), and RFC 3164 messages whose
// word after the TIMESTAMP may be a host name.
bool markSender(std::string_view message, std::string_view sender,
                std::chrono::system_clock::time_point received, std::string& marked);

}  // namespace wsengine
