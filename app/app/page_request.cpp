/*
 * Turns the raw target of a request into a path and an ordered list of decoded parameters, and
 * such a list back into a query string. Parsing splits the text first and decodes each piece
 * afterwards, through one decoder shared by paths and forms. Repeated keys survive parsing; single
 * lookup and the reduction to unique keys both settle on the last value. No state is kept between
 * calls.
 */
#include "app/app/page_request.h"

namespace dorvas {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; with `plus_is_blank`, "+" is a blank (as in a form).
std::string percent_decode(std::string_view text, bool plus_is_blank) {
  // Decoded bytes are not scanned again, so "%2541" gives "%41" and not "A". The bound i + 2 <
  // size keeps both digit reads inside the text.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string form_decode(std::string_view text) { return percent_decode(text, true); }

}  // namespace

QueryParams parse_query_string(std::string_view query) {
  QueryParams params;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) {
        params.emplace_back(form_decode(pair), std::string());
      } else {
        // Splitting before decoding keeps an escaped "%26" or "%3D" as plain text of the key or
        // value. Only the first "=" splits, so "a=b=c" gives "b=c".
        params.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
      }
    }
    // After the last pair this is size + 1, which ends the loop.
    start = end + 1;
  }
  return params;
}

std::string decode_target_path(std::string_view target) {
  return percent_decode(target.substr(0, target.find('?')), false);
}

PageRequest make_page_request(std::string path, std::string_view target) {
  const std::size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const std::size_t hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  return PageRequest{std::move(path), parse_query_string(query)};
}

std::optional<std::string> query_value(const QueryParams& query, std::string_view key) {
  for (auto it = query.rbegin(); it != query.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

QueryParams _params_dict(const PageRequest& request) {
  QueryParams result;
  // For "a=1&b=2&a=3" the result is a=3, b=2: the later value overwrites in place.
  for (const auto& [key, value] : request.query) {
    bool seen = false;
    for (auto& existing : result) {
      if (existing.first == key) {
        existing.second = value;
        seen = true;
        break;
      }
    }
    if (!seen) result.emplace_back(key, value);
  }
  return result;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could shift to a negative
    // index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string encode_query(const QueryParams& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    // Each written pair holds at least "=", so a non-empty text means a pair precedes, even one
    // with an empty key.
    if (!out.empty()) out.push_back('&');
    out += form_encode(key);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

}  // namespace dorvas
