#include "forward/relp_frame.h"

namespace wsengine::relp {

namespace {

// The most digits of TXNR and DATALEN.
constexpr std::size_t kMaxDigits = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void appendNumber(std::string& out, std::size_t value) {
  char digits[24];
  std::size_t used = 0;
  do {
    digits[sizeof digits - 1 - used] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++used;
  } while (value != 0);
  out.append(digits + sizeof digits - used, used);
}

// Reads 1 to kMaxDigits digits at `at`, ended by a space (or, with
// `endsFrame`, a LF). NeedMore when the input ends first.
Parse readNumber(std::string_view input, std::size_t& at, std::uint64_t& value, bool endsFrame) {
  const std::size_t start = at;
  value = 0;
  while (at < input.size() && isDigit(input[at])) {
    if (at - start == kMaxDigits) return Parse::Bad;
    value = value * 10 + static_cast<std::uint64_t>(input[at] - '0');
    ++at;
  }
  if (at == input.size()) return Parse::NeedMore;
  if (at == start) return Parse::Bad;
  if (input[at] == ' ' || (endsFrame && input[at] == '\n')) return Parse::Frame;
  return Parse::Bad;
}

}  // namespace

std::uint32_t nextTxnr(std::uint32_t txnr) { return txnr >= kMaxTxnr ? 1 : txnr + 1; }

void appendFrame(std::string& out, std::uint32_t txnr, std::string_view command,
                 std::string_view data) {
  appendNumber(out, txnr);
  out.push_back(' ');
  out.append(command.data(), command.size());
  out.push_back(' ');
  appendNumber(out, data.size());
  if (!data.empty()) {
    out.push_back(' ');
    out.append(data.data(), data.size());
  }
  out.push_back('\n');
}

std::string openOffers() { return "relp_version=0\nrelp_software=wirescribe\ncommands=syslog"; }

Parse parseFrame(std::string_view input, Frame& frame, std::size_t& used) {
  std::size_t at = 0;
  std::uint64_t txnr = 0;
  if (const Parse read = readNumber(input, at, txnr, false); read != Parse::Frame) return read;
  ++at;  // the space
  const std::size_t commandStart = at;
  while (at < input.size() && isLetter(input[at])) {
    if (at - commandStart == kMaxCommand) return Parse::Bad;
    ++at;
  }
  if (at == input.size()) return Parse::NeedMore;
  if (at == commandStart || input[at] != ' ') return Parse::Bad;
  const std::string_view command = input.substr(commandStart, at - commandStart);
  ++at;
  std::uint64_t length = 0;
  if (const Parse read = readNumber(input, at, length, true); read != Parse::Frame) return read;
  if (length > kMaxResponseData) return Parse::Bad;
  std::string_view data;
  if (input[at] == ' ') {
    ++at;
    if (input.size() - at < length + 1) return Parse::NeedMore;
    data = input.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  } else if (length != 0) {
    return Parse::Bad;  // a LF right after a DATALEN that is not 0
  }
  if (input[at] != '\n') return Parse::Bad;
  frame.txnr = static_cast<std::uint32_t>(txnr);
  frame.command = command;
  frame.data = data;
  used = at + 1;
  return Parse::Frame;
}

int responseCode(std::string_view data) {
  if (data.size() < 3 || !isDigit(data[0]) || !isDigit(data[1]) || !isDigit(data[2])) return 0;
  if (data.size() > 3 && data[3] != ' ' && data[3] != '\n') return 0;
  const int code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
  return code >= 100 ? code : 0;
}

bool openAccepted(std::string_view data) {
  if (responseCode(data) != 200) return false;
  constexpr std::string_view kCommands = "commands=";
  for (std::size_t at = data.find('\n'); at != std::string_view::npos;) {
    const std::size_t start = at + 1;
    const std::size_t end = data.find('\n', start);
    const std::string_view line =
        data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.substr(0, kCommands.size()) == kCommands) {
      std::string_view list = line.substr(kCommands.size());
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == "syslog") return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      return false;
    }
    at = end;
  }
  return true;
}

}  // namespace wsengine::relp
