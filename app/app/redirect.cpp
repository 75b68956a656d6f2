/*
 * Builds the addresses that redirects send the browser to. Two helpers append form-encoded query
 * parameters ahead of a fragment, one screens a return address taken from a request, and _redirect
 * percent-encodes the finished address and pairs it with status 303. All of them depend on their
 * arguments alone, and the percent-encoding can come last because it leaves escapes made earlier
 * intact.
 */
#include "app/app/redirect.h"

#include "app/app/page_request.h"

namespace dorvas {
namespace {

bool is_location_safe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '.':
    case '-':
    case '~':
    case ':':
    case '/':
    case '%':
    case '#':
    case '?':
    case '=':
    case '@':
    case '[':
    case ']':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string encode_location(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(address.size());
  for (const char ch : address) {
    // Plain char may be signed: a byte such as 0xC3 would be negative and index outside kHex after
    // the shift. As unsigned it splits into 0xC and 0x3, written "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_location_safe(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Redirect _redirect(std::string_view address) { return Redirect{SEE_OTHER, encode_location(address)}; }

std::string with_query_param(std::string_view target, std::string_view key, std::string_view value) {
  const std::size_t hash = target.find('#');
  const std::string_view base = target.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : target.substr(hash);
  std::string out(base);
  out.push_back(base.find('?') == std::string_view::npos ? '?' : '&');
  out += form_encode(key);
  out.push_back('=');
  out += form_encode(value);
  out += fragment;
  return out;
}

std::string with_toast(std::string_view target, std::string_view text, std::string_view type) {
  const std::size_t hash = target.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : target.substr(hash);
  // The fragment is cut off first so that the second parameter can simply be appended; the query
  // already holds "toast" by then, hence the fixed "&".
  std::string out = with_query_param(target.substr(0, hash), "toast", text);
  out += "&toast_type=";
  out += form_encode(type);
  out += fragment;
  return out;
}

std::string safe_return_address(std::string_view candidate, std::string_view fallback) {
  if (candidate.empty() || candidate[0] != '/' || (candidate.size() > 1 && candidate[1] == '/')) {
    return std::string(fallback);
  }
  const std::size_t end_of_path = candidate.find_first_of("?#");
  for (std::size_t i = 0; i < candidate.size(); ++i) {
    const auto c = static_cast<unsigned char>(candidate[i]);
    if (c == '\\' || c < 0x20 || c == 0x7F) return std::string(fallback);
    // With neither "?" nor "#" end_of_path is npos, so a colon anywhere is refused: "/a:b" gives
    // the fallback, "/a?t=10:30" passes.
    if (c == ':' && i < end_of_path) return std::string(fallback);
  }
  return std::string(candidate);
}

}  // namespace dorvas
