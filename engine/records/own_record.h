// The engine's own management records (-ml): RFC 5424 messages with the
// app-name "wirescribe", so a reader tells them from what the engine received.
#pragma once

#include <string_view>

#include "records/record.h"
#include "report/report_path.h"

namespace wsengine {

// The app-name of every own record.
inline constexpr std::string_view kOwnAppName = "wirescribe";

// An own record, received now, with an empty sender and `own` set. Its message is
//   <PRI>1 TIMESTAMP HOSTNAME wirescribe PROCID MSGID - TEXT
// with facility syslog (5), the severity of `severity` (Info 6, Warning 4,
// Error 3), the time in RFC 3339 UTC with microseconds, this machine's host
// name and this process's id. MSGID is e.g. "start", "stop", "rotate",
// "error", "recover"; bytes of it or of the host name outside printable
// US-ASCII become '_', and an empty one is "-".
Record makeOwnRecord(std::string_view msgid, std::string_view text, Severity severity);

// As above, with severity Error for the msgid "error" and Info for every other.
Record makeOwnRecord(std::string_view msgid, std::string_view text);

// As makeOwnRecord(msgid, text, severity), with `structuredData` (one or
// more RFC 5424 SD-ELEMENTs, well formed: the caller's to build) in place of "-".
Record makeOwnRecord(std::string_view msgid, std::string_view text, Severity severity,
                     std::string_view structuredData);

}  // namespace wsengine
