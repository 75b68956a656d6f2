/*
 * Walks a JSON value recursively and places brackets and separators itself, leaving keys and
 * scalars to the library's dump. One template serves both object orders. The write_spaced_json
 * forms append to the caller's text, while spaced_json starts from an empty one.
 */
#include "app/core/spaced_json.h"

#include <nlohmann/json.hpp>

namespace dorvas {

namespace {

template <class Json>
void write_value(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      // Wrapping the key as a JSON string gives it quotes and escapes. The replace handler matters
      // because dump would otherwise throw on invalid UTF-8.
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      write_value(it.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ", ";
      first = false;
      write_value(item, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

void write_spaced_json(const nlohmann::json& value, std::string& out) { write_value(value, out); }
void write_spaced_json(const nlohmann::ordered_json& value, std::string& out) { write_value(value, out); }

std::string spaced_json(const nlohmann::json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

std::string spaced_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

}  // namespace dorvas
