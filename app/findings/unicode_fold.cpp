/*
 * Compares text by code point through utf8proc rather than by byte or locale. Trimming walks the
 * UTF-8 once, asks the white-space test about each decoded character and returns a view into the
 * caller's buffer, so that buffer must outlive the result. Folding returns a string of its own.
 */
#include "app/findings/unicode_fold.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace dorvas::findings_text {

bool is_unicode_space(char32_t cp) {
  // These control characters have category Cc, so the category test below would miss them.
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t begin = 0;
  utf8proc_ssize_t end = 0;  // one past the last non-space character seen
  bool seen = false;
  utf8proc_ssize_t pos = 0;
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t step = utf8proc_iterate(bytes + pos, size - pos, &cp);
    // A failed decode gives no positive length; stepping one byte keeps the loop moving forward.
    if (step <= 0) {  // an invalid byte is content, not space
      step = 1;
      cp = -1;
    }
    if (cp < 0 || !is_unicode_space(static_cast<char32_t>(cp))) {
      if (!seen) begin = pos;
      seen = true;
      // Moves with each non-space character, so inner spaces stay: " a b " gives begin 1, end 4.
      end = pos + step;
    }
    pos += step;
  }
  if (!seen) return {};
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string case_fold(std::string_view text) {
  if (text.empty()) return {};
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &mapped, UTF8PROC_CASEFOLD);
  if (length < 0) return std::string(text);
  // utf8proc_map allocates the result with malloc, so it must be released with free, even if
  // building the string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

}  // namespace dorvas::findings_text
