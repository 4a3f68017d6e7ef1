// One journal event: the service, the operation and its fields in order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/export.h"

namespace wshost {

using Value = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

struct Field {
  Field() = default;
  Field(std::string fieldName, Value fieldValue)
      : name(std::move(fieldName)), value(std::move(fieldValue)) {}
  // Copies through the alternative's own constructor: libstdc++ 12's variant
  // copy constructor reaches an unreachable point when the copy throws.
  Field(const Field& other)
      : name(other.name), value(std::visit([](const auto& v) { return Value(v); }, other.value)) {}
  Field(Field&&) noexcept = default;
  Field& operator=(const Field& other) {
    Field copy(other);
    return *this = std::move(copy);
  }
  Field& operator=(Field&&) noexcept = default;
  ~Field() = default;

  std::string name;
  Value value;
};

// Builders that keep a literal text from turning into a bool.
WSHOST_API Field field(std::string name, bool value);
WSHOST_API Field field(std::string name, int value);
WSHOST_API Field field(std::string name, std::int64_t value);
WSHOST_API Field field(std::string name, const char* value);
WSHOST_API Field field(std::string name, std::string value);
WSHOST_API Field field(std::string name, std::vector<std::string> value);

struct WSHOST_API Event {
  std::int64_t seq = 0;
  std::string svc;
  std::string op;
  std::vector<Field> fields;

  // The field called `name`, or null.
  const Value* find(const std::string& name) const;
  // The text or integer field `name`; "" or 0 when absent or of another type.
  std::string text(const std::string& name) const;
  std::int64_t number(const std::string& name) const;
};

// The event as one JSON object of the journal, without a line break: "seq",
// "svc", "op", then the fields in order. Bytes outside valid UTF-8 are
// written as \u00XX.
WSHOST_API std::string toJson(const Event& event);

// A short line for tests and diffs: "svc op name=value ...", without seq and
// without the fields "file" and "line". Texts are JSON-quoted.
WSHOST_API std::string describe(const Event& event);

// `text` as a JSON string literal, quotes included.
WSHOST_API std::string jsonString(const std::string& text);

}  // namespace wshost
