/*
 * Reduces text to a matching key in one pass over its UTF-8 bytes. ASCII takes a short path, other
 * characters are lower-cased and decomposed first, and both feed emit, which decides between a
 * kept character and a blank. Cell values are turned into text and take the same path.
 */
#include "app/services/import_registry/canonical.h"

#include <utf8proc.h>

#include <array>
#include <variant>

#include "app/core/text_form.h"

namespace dorvas {
namespace {

bool is_key_character(utf8proc_int32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'); }

bool is_mark(utf8proc_int32_t cp) {
  const utf8proc_category_t category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

// False, zero and the empty text read as no value at all.
bool is_empty_value(const Value& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return !v;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return v == 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v.empty();
        } else if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, DateTime>) {
          return false;
        } else {
          return true;  // missing
        }
      },
      value);
}

}  // namespace

std::string canonical(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  // A blank is only noted here and written when a key character follows, so a run gives one blank
  // and the end gives none: "A--b!" becomes "a b". The check for empty output drops leading
  // blanks.
  const auto emit = [&](utf8proc_int32_t cp) {
    if (is_key_character(cp)) {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.push_back(static_cast<char>(cp));
    } else {
      pending_blank = !out.empty();
    }
  };

  // The longest compatibility decomposition of one character is 18 code points (U+FDFA).
  std::array<utf8proc_int32_t, 32> decomposed{};
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // not valid UTF-8: one byte, an other character
      // -1 is no key character, so it acts as a separator.
      emit(-1);
      p += 1;
      left -= 1;
      continue;
    }
    p += n;
    left -= n;
    if (cp < 0x80) {
      emit(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
      continue;
    }
    int boundclass = 0;
    const utf8proc_ssize_t count = utf8proc_decompose_char(
        utf8proc_tolower(cp), decomposed.data(), static_cast<utf8proc_ssize_t>(decomposed.size()),
        static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE), &boundclass);
    // A negative count is an error, and one above the buffer size means the result did not fit;
    // neither leaves usable code points to read.
    if (count < 0 || count > static_cast<utf8proc_ssize_t>(decomposed.size())) {
      emit(-1);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < count; ++i) {
      // Marks skip emit altogether. Passed to it, the accent of "név" would split the word into
      // "ne v" instead of giving "nev".
      if (!is_mark(decomposed[static_cast<std::size_t>(i)])) emit(decomposed[static_cast<std::size_t>(i)]);
    }
  }
  return out;
}

std::string canonical(const Value& value) {
  if (is_empty_value(value)) return {};
  // Stored text goes straight to the text overload, without a conversion by value_text.
  if (const auto* text = std::get_if<std::string>(&value)) return canonical(std::string_view(*text));
  return canonical(std::string_view(value_text(value)));
}

}  // namespace dorvas
