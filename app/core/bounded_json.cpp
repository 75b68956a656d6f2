#include "app/core/bounded_json.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "app/core/ordered_json_parse.h"

namespace dorvas {
namespace {

template <class Json>
Json parse_within_depth(std::string_view text, OnBadJson on_bad) {
  if (!json_depth_within(text)) {
    if (on_bad == OnBadJson::discard) return Json(Json::value_t::discarded);
    throw JsonDepthError();
  }
  return Json::parse(text, nullptr, /*allow_exceptions=*/on_bad == OnBadJson::raise);
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case '"':
        // Skip the string: a backslash escapes the byte after it, so an escaped quote does not end it.
        for (++i; i < size && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

nlohmann::json parse_bounded_json(std::string_view text, OnBadJson on_bad) {
  return parse_within_depth<nlohmann::json>(text, on_bad);
}

nlohmann::ordered_json parse_bounded_ordered_json(std::string_view text, OnBadJson on_bad) {
  if (!json_depth_within(text)) {
    if (on_bad == OnBadJson::discard)
      return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    throw JsonDepthError();
  }
  // The library's ordered parse costs the square of an object's members (ordered_json_parse.h).
  if (std::optional<nlohmann::ordered_json> parsed = parse_ordered_json(text)) return std::move(*parsed);
  if (on_bad == OnBadJson::discard) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json::parse(text);  // throws the library's own parse_error for this text
}

}  // namespace dorvas
