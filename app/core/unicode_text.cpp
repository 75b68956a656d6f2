/*
 * Walks UTF-8 text one character at a time to count, cut, split, trim, change case, normalise and
 * build name keys. Most walks step by the length decode_utf8_at reports, which is at least 1, so
 * they end on broken input too and pass an invalid byte on as one character. Case folding,
 * composition, decomposition and character classes come from utf8proc, while ASCII and low
 * characters often take a shorter path around it. The normalising functions share a byte test and
 * one library call, and the two name keys share a single walk that differs in what it keeps. No
 * state is held between calls.
 */
#include "app/core/unicode_text.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

#include "app/core/text_form.h"

namespace dorvas {
namespace {

// Capitals are absent on purpose: the key walk lower-cases before it asks, so a capital that still
// arrives counts as a separator.
bool is_key_character(utf8proc_int32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'); }

bool is_mark(utf8proc_int32_t cp) {
  const utf8proc_category_t category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

// False, zero and the empty text read as no value at all.
bool is_empty_value(const Value& value) {
  // The last branch takes every alternative not named before it, so a new kind of Value would read
  // as missing until it gets a branch here. Dates count as values whatever they hold.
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

// Works without the C locale. Bytes of 0x80 and above lie outside A-Z whether char is signed or
// not, so the bytes of longer UTF-8 sequences pass through unchanged.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

std::size_t utf8_character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8_at(text, pos).length;
  return count;
}

bool utf8_longer_than(std::string_view text, std::size_t limit) {
  // A character takes at least one byte, so the byte count settles short texts without decoding.
  // With limit 3, "őő" has 4 bytes and is counted, giving 2 characters and false.
  return text.size() > limit && utf8_character_count(text) > limit;
}

// The result is a view into the caller's bytes and lives no longer than they do. Stepping by whole
// characters keeps sequences intact: "őa" with limit 1 ends at byte 2, after the "ő".
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  for (std::size_t count = 0; count < limit && end < text.size(); ++count)
    end += decode_utf8_at(text, end).length;
  return text.substr(0, end);
}

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    if (c.valid && is_white_space(c.value)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      current.clear();
    } else {
      current.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char cp = decode_utf8_at(text, begin);
    if (!cp.valid || !is_space_or_separator(cp.value)) break;
    begin += cp.length;
  }
  // UTF-8 is decoded forwards, so the end is found by walking on and remembering where the last
  // kept character stopped. For " a b " begin is 1 and end moves to 2, then 4, which gives "a b".
  // A text of blanks alone leaves end equal to begin and gives an empty view.
  std::size_t end = begin;  // one past the last character that is kept
  for (std::size_t pos = begin; pos < text.size();) {
    const Utf8Char cp = decode_utf8_at(text, pos);
    pos += cp.length;
    if (!cp.valid || !is_space_or_separator(cp.value)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char cp = decode_utf8_at(text, pos);
    if (!cp.valid) {
      out.push_back(text[pos]);
    } else if (cp.value < 0x80) {
      out.push_back(ascii_lower_char(static_cast<char>(cp.value)));
    } else if (cp.value == 0x130) {
      out += "i\u0307";  // the dotted capital I rule (see the header)
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp.value))));
    }
    pos += cp.length;
  }
  return out;
}

std::string case_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char cp = decode_utf8_at(text, pos);
    if (!cp.valid) {
      out.push_back(text[pos]);
    } else if (cp.value < 0x80) {
      out.push_back(ascii_lower_char(static_cast<char>(cp.value)));
    } else {
      // The longest full folding of one character is three code points.
      std::array<utf8proc_int32_t, 8> folded{};
      int boundclass = 0;
      // UTF8PROC_CASEFOLD alone asks for folding without decomposition, so a composed accent stays
      // composed. One character may yield several: "ß" gives two code points, both "s".
      const utf8proc_ssize_t n = utf8proc_decompose_char(
          static_cast<utf8proc_int32_t>(cp.value), folded.data(),
          static_cast<utf8proc_ssize_t>(folded.size()), UTF8PROC_CASEFOLD, &boundclass);
      // A negative result is an error, and one above the buffer size means the output did not fit.
      // In both cases the character is copied unfolded instead of being lost.
      if (n < 0 || n > static_cast<utf8proc_ssize_t>(folded.size())) {
        out.append(text.substr(pos, cp.length));
      } else {
        for (utf8proc_ssize_t i = 0; i < n; ++i) {
          append_utf8(out, static_cast<char32_t>(folded[static_cast<std::size_t>(i)]));
        }
      }
    }
    pos += cp.length;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // ASCII lowering keeps the byte count, so texts of different lengths cannot match, and the loop
  // may index both by the same i.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

std::string nfkc(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  // The length is passed explicitly and UTF8PROC_NULLTERM is not set, so a NUL inside the text
  // does not end it.
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
      &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // utf8proc allocates the result with malloc, so it must be released with free. The owner is set
  // up before the error test so that every return releases it; free accepts the null pointer left
  // by a failure.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

namespace {

// Every character below U+0300 is its own NFC and composes with nothing before it (the first combining
// mark is U+0300), so a text without a byte that starts a longer character is in that form as it stands.
// Bytes 0xCC and above lead U+0300 and beyond (or are no UTF-8 at all); continuation bytes are below.
bool below_combining_marks(std::string_view text) {
  // For example "ő" (U+0151) is the bytes C5 91, both below 0xCC, and passes, while U+0300 itself
  // is CC 80 and stops the scan.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0xCC) return false;
  }
  return true;
}

// The NFC of `text` by the library; none when it is not valid UTF-8.
std::optional<std::string> composed(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
      &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  if (length < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

}  // namespace

std::string nfc(std::string_view text) {
  if (below_combining_marks(text)) return std::string(text);
  std::optional<std::string> out = composed(text);
  return out ? std::move(*out) : std::string(text);
}

void to_nfc(std::string& text) {
  if (below_combining_marks(text)) return;
  std::optional<std::string> out = composed(text);
  // Assigning only on a difference leaves the string's buffer in place when the text was already
  // composed. Invalid UTF-8 gives no result and leaves the text untouched.
  if (out && *out != text) text = std::move(*out);
}

bool is_nfc(std::string_view text) {
  if (below_combining_marks(text)) return true;
  const std::optional<std::string> out = composed(text);
  // Invalid UTF-8 counts as composed, in step with nfc, which returns such a text unchanged.
  return !out || *out == text;
}

bool may_turn_text_around(std::string_view text) {
  bool beyond = false;
  for (const char c : text) beyond = beyond || static_cast<unsigned char>(c) >= 0xD6;  // U+0590 and above
  if (!beyond) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    pos += c.length;
    // The byte test above is coarse: lead byte 0xD6 also starts U+0580 to U+058F, so the decoded
    // value is checked again here.
    if (!c.valid || c.value < 0x590) continue;
    switch (utf8proc_get_property(static_cast<utf8proc_int32_t>(c.value))->bidi_class) {
      case UTF8PROC_BIDI_CLASS_R:
      case UTF8PROC_BIDI_CLASS_AL:
      case UTF8PROC_BIDI_CLASS_LRE:
      case UTF8PROC_BIDI_CLASS_LRO:
      case UTF8PROC_BIDI_CLASS_RLE:
      case UTF8PROC_BIDI_CLASS_RLO:
      case UTF8PROC_BIDI_CLASS_PDF:
      case UTF8PROC_BIDI_CLASS_LRI:
      case UTF8PROC_BIDI_CLASS_RLI:
      case UTF8PROC_BIDI_CLASS_FSI:
      case UTF8PROC_BIDI_CLASS_PDI:
        return true;
      default:
        // U+200E has the bidirectional class of ordinary left-to-right letters, so the cases above
        // do not catch it and it must be named by value.
        if (c.value == 0x200E || c.value == 0x200F || c.value == 0x061C) return true;
    }
  }
  return false;
}

// Call it once per text: the added marks themselves make may_turn_text_around true, so a second
// call would wrap the result again. Wrapping adds six bytes and two characters, which matters
// where a length limit applies.
std::string isolated_text(std::string_view text) {
  if (!may_turn_text_around(text)) return std::string(text);
  return "\u2068" + std::string(text) + "\u2069";
}

namespace {

// What a key keeps of one character of the lower-cased, decomposed text: "a"-"z" and "0"-"9", and with
// `every_script` any other letter or digit as well, lower-cased.
bool kept_in_key(utf8proc_int32_t cp, bool every_script) {
  // ASCII is decided first in both modes, so an ASCII capital produced by a decomposition is a
  // separator for letters_key as well.
  if (cp < 0x80) return is_key_character(cp);
  if (!every_script) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// canonical() and letters_key(): one walk, which differ only in what they keep.
std::string folded_key(std::string_view text, bool every_script) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  // A separator is only noted, and its blank is written when the next kept character arrives. Runs
  // thus shrink to one blank and none appears at either end: "--Ab, ő!" gives "ab o".
  const auto emit = [&](utf8proc_int32_t cp) {
    if (cp >= 0 && kept_in_key(cp, every_script)) {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else {
        std::array<utf8proc_uint8_t, 4> bytes{};
        // Lowered again because a decomposition can yield a capital: U+1D6A8 has no lower case of
        // its own but decomposes to U+0391, which becomes U+03B1 here.
        const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), bytes.data());
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
      }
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
      // -1 is no code point, so emit treats it as a separator before any category is looked up.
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
    if (count < 0 || count > static_cast<utf8proc_ssize_t>(decomposed.size())) {
      emit(-1);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < count; ++i) {
      // Marks are skipped without calling emit, since emit would take them for separators and
      // split the word: "é" becomes "e" plus U+0301, and "née" would turn into "ne e".
      if (!is_mark(decomposed[static_cast<std::size_t>(i)])) emit(decomposed[static_cast<std::size_t>(i)]);
    }
  }
  return out;
}

}  // namespace

std::string canonical(std::string_view text) { return folded_key(text, false); }

std::string letters_key(std::string_view text) { return folded_key(text, true); }

std::string canonical(const Value& value) {
  // Tested before the text form is made, so false and 0 give an empty key and not the key of their
  // written form.
  if (is_empty_value(value)) return {};
  if (const auto* text = std::get_if<std::string>(&value)) return canonical(std::string_view(*text));
  return canonical(std::string_view(value_text(value)));
}

}  // namespace dorvas
