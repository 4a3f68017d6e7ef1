#include "journal/event.h"

#include <utility>

namespace wshost {

Field field(std::string name, bool value) { return Field{std::move(name), value}; }
Field field(std::string name, int value) {
  return Field{std::move(name), static_cast<std::int64_t>(value)};
}
Field field(std::string name, std::int64_t value) { return Field{std::move(name), value}; }
Field field(std::string name, const char* value) {
  return Field{std::move(name), std::string(value)};
}
Field field(std::string name, std::string value) {
  return Field{std::move(name), std::move(value)};
}
Field field(std::string name, std::vector<std::string> value) {
  return Field{std::move(name), std::move(value)};
}

const Value* Event::find(const std::string& name) const {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

std::string Event::text(const std::string& name) const {
  const Value* value = find(name);
  if (value == nullptr) return {};
  if (const auto* s = std::get_if<std::string>(value)) return *s;
  return {};
}

std::int64_t Event::number(const std::string& name) const {
  const Value* value = find(name);
  if (value == nullptr) return 0;
  if (const auto* n = std::get_if<std::int64_t>(value)) return *n;
  return 0;
}

namespace {

void appendEscapedByte(std::string& out, unsigned char byte) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0f];
}

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the byte
// there does not start one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned int minimum = 0;
  unsigned int code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void appendValue(std::string& out, const Value& value) {
  if (const auto* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
  } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*n);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    out += jsonString(*s);
  } else {
    const auto& list = std::get<std::vector<std::string>>(value);
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out += ',';
      out += jsonString(list[i]);
    }
    out += ']';
  }
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        appendEscapedByte(out, c);
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendEscapedByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string toJson(const Event& event) {
  std::string out = "{\"seq\":" + std::to_string(event.seq);
  out += ",\"svc\":" + jsonString(event.svc);
  out += ",\"op\":" + jsonString(event.op);
  for (const Field& f : event.fields) {
    out += ',' + jsonString(f.name) + ':';
    appendValue(out, f.value);
  }
  out += '}';
  return out;
}

std::string describe(const Event& event) {
  std::string out = event.svc + ' ' + event.op;
  for (const Field& f : event.fields) {
    if (f.name == "file" || f.name == "line") continue;
    out += ' ' + f.name + '=';
    appendValue(out, f.value);
  }
  return out;
}

}  // namespace wshost
