/*
 * Trims and lower-cases UTF-8 text one code point at a time. Bytes that do not decode count as
 * text and are kept as they are, so neither function fails on broken input.
 */
#include "app/app/unicode_text.h"

#include <utf8proc.h>

namespace dorvas {
namespace {

bool is_space(utf8proc_int32_t cp) {
  // These control characters are not in the separator categories tested below, apart from the
  // plain space; the no-break space is found there.
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Decodes the code point at `pos`; returns its byte length, or 0 for an invalid byte.
std::size_t decode_at(std::string_view text, std::size_t pos, utf8proc_int32_t& cp) {
  const utf8proc_ssize_t used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                                 static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  return used > 0 ? static_cast<std::size_t>(used) : 0;
}

}  // namespace

std::string_view strip_text_view(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t cp = 0;
    const std::size_t used = decode_at(text, begin, cp);
    if (used == 0 || !is_space(cp)) break;
    begin += used;
  }
  // Runs forwards because UTF-8 is decoded from its lead byte; `end` moves only past non-spaces.
  // For "  a b " begin is 2 and end goes to 3, then 5, giving "a b". The result points into
  // `text`.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    utf8proc_int32_t cp = 0;
    std::size_t used = decode_at(text, pos, cp);
    const bool space = used != 0 && is_space(cp);
    if (used == 0) used = 1;
    pos += used;
    if (!space) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp = 0;
    const std::size_t used = decode_at(text, pos, cp);
    if (used == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    // Four bytes hold the longest UTF-8 sequence. The lower-case form may differ in length from
    // the original, so pos advances by the bytes read.
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
    pos += used;
  }
  return out;
}

}  // namespace dorvas
