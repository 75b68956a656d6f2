#include "app/services/people/people_text.h"

#include <utf8proc.h>

namespace dorvas {
namespace {

// White space as Python's str.strip() sees it: the Unicode separators and the layout controls.
bool is_space(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string people_trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (used <= 0) {
      used = 1;
      cp = -1;
    }
    if (cp < 0 || !is_space(cp)) {
      if (first == text.size()) first = at;
      last = at + static_cast<std::size_t>(used);
    }
    at += static_cast<std::size_t>(used);
  }
  if (first == text.size()) return "";
  return std::string(text.substr(first, last - first));
}

// Every letter in lower case (the simple Unicode mapping), as a text test of Python's str.lower().
std::string people_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &cp);
    if (used <= 0) {  // an invalid byte stays as it is
      out.push_back(static_cast<char>(*bytes));
      ++bytes;
      --remaining;
      continue;
    }
    utf8proc_uint8_t buffer[4];
    out.append(reinterpret_cast<const char*>(buffer),
               static_cast<std::size_t>(utf8proc_encode_char(utf8proc_tolower(cp), buffer)));
    bytes += used;
    remaining -= used;
  }
  return out;
}

}  // namespace dorvas
