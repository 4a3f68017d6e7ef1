#include "records/own_record.h"

#include <string>

#include "records/process_identity.h"
#include "records/utc_timestamp.h"

namespace wsengine {
namespace {

constexpr int kFacilitySyslog = 5;
constexpr std::size_t kMaxHostName = 255;
constexpr std::size_t kMaxMsgId = 32;

int severityCode(Severity severity) {
  switch (severity) {
    case Severity::Info:
      return 6;
    case Severity::Warning:
      return 4;
    case Severity::Error:
      return 3;
  }
  return 3;
}

// An RFC 5424 header field: printable US-ASCII without blanks, "-" when empty.
std::string headerField(std::string_view text, std::size_t maxLength) {
  std::string field(text.substr(0, maxLength));
  for (char& c : field) {
    if (c < '!' || c > '~') c = '_';
  }
  return field.empty() ? std::string("-") : field;
}

}  // namespace

Record makeOwnRecord(std::string_view msgid, std::string_view text, Severity severity) {
  return makeOwnRecord(msgid, text, severity, "-");
}

Record makeOwnRecord(std::string_view msgid, std::string_view text, Severity severity,
                     std::string_view structuredData) {
  static const std::string hostName = headerField(localHostName(), kMaxHostName);
  Record record;
  record.received = std::chrono::system_clock::now();
  record.own = true;
  UtcTimestampFormatter timestamps;
  std::string& m = record.message;
  m.reserve(80 + hostName.size() + msgid.size() + structuredData.size() + text.size());
  m += '<';
  m += std::to_string(kFacilitySyslog * 8 + severityCode(severity));
  m += ">1 ";
  m += timestamps.format(record.received);
  m += ' ';
  m += hostName;
  m += ' ';
  m += kOwnAppName;
  m += ' ';
  m += std::to_string(currentProcessId());
  m += ' ';
  m += headerField(msgid, kMaxMsgId);
  m += ' ';
  m += structuredData;
  m += ' ';
  m += text;
  return record;
}

Record makeOwnRecord(std::string_view msgid, std::string_view text) {
  return makeOwnRecord(msgid, text, msgid == "error" ? Severity::Error : Severity::Info);
}

}  // namespace wsengine
