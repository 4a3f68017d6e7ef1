#include "program/settings_check.h"

#include <variant>

namespace wshost::program {
namespace {

constexpr std::int32_t kLowestPort = 1;
constexpr std::int32_t kHighestPort = 65535;

std::int32_t integer(const SettingValues& values, std::int32_t id) {
  const auto it = values.find(id);
  if (it == values.end()) return 0;
  if (const auto* i = std::get_if<std::int32_t>(&it->second)) return *i;
  if (const auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  return 0;
}

std::string text(const SettingValues& values, std::int32_t id) {
  const auto it = values.find(id);
  if (it == values.end()) return {};
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return settingText(it->second);
}

bool portInRange(std::int32_t port) { return port >= kLowestPort && port <= kHighestPort; }

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The ":PORT" a host name ends in, or empty: "host:5140" and "[::1]:5140"
// have one; "::1", a bare IPv6 address, has not.
std::string portSuffix(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    const auto close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':' &&
        allDigits(host.substr(close + 2))) {
      return host.substr(close + 1);
    }
    return {};
  }
  const auto colon = host.find(':');
  if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return {};
  return allDigits(host.substr(colon + 1)) ? host.substr(colon) : std::string();
}

// Where a "# comment" starts in a value: at its start, or after white space.
std::string::size_type commentStart(const std::string& value) {
  for (std::string::size_type i = 0; i < value.size(); ++i) {
    if (value[i] == '#' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) return i;
  }
  return std::string::npos;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

class Checker {
 public:
  Checker(const SettingLines& lines, const std::string& file) : lines_(lines), file_(file) {}

  // Warns about `id`, when the file set it.
  void warn(std::int32_t id, const std::string& message) {
    const auto it = lines_.find(id);
    if (it == lines_.end()) return;
    notices_.push_back({SettingsNotice::Kind::Warning, id, it->second,
                        file_ + ":" + std::to_string(it->second) + ": " + message});
  }

  void warnAll(const std::string& message) {
    notices_.push_back({SettingsNotice::Kind::Warning, kAllSettings, 0, file_ + ": " + message});
  }

  bool inFile(std::int32_t id) const { return lines_.count(id) != 0; }

  SettingsNotices take() { return std::move(notices_); }

 private:
  const SettingLines& lines_;
  const std::string& file_;
  SettingsNotices notices_;
};

void checkComment(Checker& checker, std::int32_t id, const char* key, const std::string& value) {
  const auto at = commentStart(value);
  if (at == std::string::npos) return;
  checker.warn(id, std::string(key) + " '" + value + "' holds '" + value.substr(at) +
                       "', which reads as a comment: '#' starts a comment only at the start "
                       "of a line, so it is part of the value; kept as written (write the "
                       "comment on a line of its own, '" +
                       key + " = " + trimmed(value.substr(0, at)) + "')");
}

}  // namespace

bool keepsRecordsNowhere(const SettingValues& values) {
  const std::int32_t port = integer(values, kPortId);
  const bool forwards = !text(values, kHostnameId).empty() && (port == 0 || portInRange(port));
  return !forwards && text(values, kDirectoryId).empty();
}

SettingsNotices checkSettings(const SettingValues& values, const SettingLines& lines,
                              const std::string& file) {
  Checker checker(lines, file);
  const std::int32_t mlLogging = integer(values, kMlLoggingId);
  if (mlLogging != 0 && mlLogging != 1) {
    checker.warn(kMlLoggingId,
                 "ml_logging " + std::to_string(mlLogging) +
                     " is neither 1 (on) nor 0 (off): whether the engine writes its own "
                     "records then depends on how the module reads it; kept, as "
                     "the store holds any integer (write 1 or 0)");
  }

  const std::int32_t port = integer(values, kPortId);
  const std::string hostname = text(values, kHostnameId);
  if (port == 0 && !hostname.empty()) {
    checker.warn(kPortId,
                 "port 0 is outside 1..65535: the module then passes no port, so the engine "
                 "forwards to port 514 of '" +
                     hostname +
                     "'; kept (write a port from 1 to 65535, or leave hostname "
                     "empty to forward nothing)");
  } else if (port != 0 && !portInRange(port)) {
    checker.warn(kPortId, "port " + std::to_string(port) +
                              " is outside 1..65535: the engine does not forward to it; kept, "
                              "as the store holds any signed 32-bit integer");
  }

  const std::string suffix = portSuffix(hostname);
  if (hostname.find("://") != std::string::npos) {
    checker.warn(kHostnameId, "hostname '" + hostname +
                                  "' holds a scheme: it names a host only (the transport is "
                                  "--forward's, the port is port's); kept as written");
  } else if (!suffix.empty()) {
    const std::string host = hostname.substr(0, hostname.size() - suffix.size());
    const std::string bare =
        host.size() > 1 && host[0] == '[' ? host.substr(1, host.size() - 2) : host;
    checker.warn(kHostnameId, "hostname '" + hostname + "' holds a port ('" + suffix +
                                  "'), but the port is port's (now " + std::to_string(port) +
                                  "): the engine would look '" + hostname +
                                  "' up as a host name; kept as written (write 'hostname = " +
                                  bare + "' and 'port = " + suffix.substr(1) + "')");
  }
  checkComment(checker, kHostnameId, "hostname", hostname);
  checkComment(checker, kDirectoryId, "directory", text(values, kDirectoryId));

  if (keepsRecordsNowhere(values) &&
      (checker.inFile(kHostnameId) || checker.inFile(kPortId) || checker.inFile(kDirectoryId))) {
    checker.warnAll(
        std::string("records are kept nowhere: directory is empty and ") +
        (hostname.empty() ? "hostname is empty" : "port " + std::to_string(port) + " is unusable") +
        ", so whatever the engine receives is neither written nor forwarded");
  }
  return checker.take();
}

}  // namespace wshost::program
