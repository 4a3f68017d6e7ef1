// Reads settings from WIRESCRIBE_* variables: each variable through one
// lookup, each value judged the same way, and each value that is not valid
// reported as one line `NAME="VALUE" is not WANTED; the default D is kept`
// while the setting keeps its default.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.h"
#include "text/decimal.h"

namespace wsengine {

class SettingsReader {
 public:
  // REQUIRES: `lookup` and `problems` outlive the reader.
  SettingsReader(const VariableLookup& lookup, std::vector<std::string>& problems)
      : lookup_(lookup), problems_(problems) {}

  // The text of `name`, or nullptr when it is not set.
  const char* text(const char* name) const { return lookup_(name); }

  // Sets `value` from `name` when that is a decimal number from `low` to
  // `high` of at most `maxLength` characters; reports it and keeps `value`
  // otherwise. Nothing happens when `name` is not set.
  template <typename Value>
  void number(const char* name, std::uint64_t low, std::uint64_t high, Value& value,
              std::size_t maxLength = kAnyLength) const {
    const std::optional<std::uint64_t> read =
        decimal(name, low, high, maxLength, static_cast<std::uint64_t>(value));
    if (read) value = static_cast<Value>(*read);
  }

  // number() for a duration, counted in the unit of `Duration`.
  template <typename Duration>
  void duration(const char* name, std::uint64_t low, std::uint64_t high, Duration& value,
                std::size_t maxLength = kAnyLength) const {
    auto count = static_cast<std::uint64_t>(value.count());
    number(name, low, high, count, maxLength);
    value = Duration(static_cast<typename Duration::rep>(count));
  }

  // Sets `value` from `name` when that is an octal number (digits 0-7 only)
  // from `low` to `high` of at most `maxLength` characters, as file modes are
  // written; reports it, in octal, and keeps `value` otherwise. Nothing
  // happens when `name` is not set.
  void octal(const char* name, unsigned low, unsigned high, unsigned& value,
             std::size_t maxLength) const;

  // Adds the line `NAME="VALUE" is not WANTED; the default KEPT is kept`.
  void refuse(std::string_view name, std::string_view value, std::string_view wanted,
              std::string_view kept) const;

  // Adds `text` as it is, for a problem that is not one variable's value.
  void problem(std::string text) const;

 private:
  // The value of `name` when it is valid; nothing when it is not set or not
  // valid (then reported, with `kept` as the default).
  std::optional<std::uint64_t> decimal(const char* name, std::uint64_t low, std::uint64_t high,
                                       std::size_t maxLength, std::uint64_t kept) const;

  const VariableLookup& lookup_;
  std::vector<std::string>& problems_;
};

}  // namespace wsengine
