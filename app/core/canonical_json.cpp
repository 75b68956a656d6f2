/*
 * Turns a JSON value into one compact text that does not depend on the order in which object
 * members were added, so that it can be hashed and compared. write_value walks the value
 * recursively and appends to a single string, passing strings to append_json_string and
 * floating-point numbers to write_float. Both library value types go through the same template and
 * therefore follow the same rules.
 */
#include "app/core/canonical_json.h"

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/core/crypto.h"
#include "app/core/text_form.h"

namespace dorvas {
namespace {

void write_string(std::string& out, std::string_view text) { append_json_string(out, text); }

// JSON has no form for NaN and the infinities; they are written as the bare words Python's json
// module uses, which strict JSON parsers refuse.
void write_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += python_float_text(value);
  }
}

// Recurses once per nesting level, so the depth of the value decides how much stack is used.
template <class Json>
void write_value(std::string& out, const Json& value) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above the int64 maximum, such as
    // 18446744073709551615, would not fit there.
    case Type::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case Type::number_float:
      write_float(out, value.template get<double>());
      return;
    case Type::string:
      write_string(out, value.template get_ref<const std::string&>());
      return;
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      // Pointers into the value avoid copying members and leave its own order unchanged; they hold
      // only while the value is not modified.
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
      // Compares keys byte by byte, which for UTF-8 is code point order: "Z" (5A) comes before "a"
      // (61), and "a" before "é" (C3 A9).
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, *key);
        out.push_back(':');
        write_value(out, *member);
      }
      out.push_back('}');
      return;
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  // Reached only by binary and discarded values; the partly written text is lost with the
  // exception.
  throw std::invalid_argument("canonical JSON: value has no JSON form");
}

template <class Json>
std::string to_canonical(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  auto flush = [&](std::size_t end) { out.append(text.substr(plain, end - plain)); };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      utf8proc_int32_t cp = 0;
      const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                           static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
      // A valid multi-byte character stays in the current run and is copied unescaped.
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      flush(i);
      // Each byte that starts no valid sequence becomes one U+FFFD and the scan resumes at the
      // next byte: C3 28 gives U+FFFD and then "(". Different invalid inputs can thus give the
      // same text.
      out += "\xEF\xBF\xBD";
    } else {
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
    }
    // The byte at i has been written in its replaced form, so the next plain run starts after it.
    plain = ++i;
  }
  flush(text.size());
  out += '"';
}

std::string canonical_json(const nlohmann::json& value) { return to_canonical(value); }
std::string canonical_json(const nlohmann::ordered_json& value) { return to_canonical(value); }

std::string canonical_json_sha256(const nlohmann::json& value) { return sha256_hex(canonical_json(value)); }
std::string canonical_json_sha256(const nlohmann::ordered_json& value) {
  return sha256_hex(canonical_json(value));
}

// Gives the text canonical_json would give for an array of these strings, without building a JSON
// value; an empty list gives [].
std::string canonical_json_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, texts[i]);
  }
  return out + "]";
}

}  // namespace dorvas
