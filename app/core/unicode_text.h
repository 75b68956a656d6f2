#pragma once
// The text operations every layer shares: reading and writing UTF-8 one character at a time, the two
// white-space sets, trimming, lower case and case folding, and `canonical`, the name key.
//
// Texts are UTF-8. A byte that is not part of a valid UTF-8 sequence (strict UTF-8: no overlong forms,
// no surrogates, nothing above U+10FFFF) is never dropped: the functions below keep it as it is and count
// it as an ordinary character, never as white space.
//
// Pure functions, no state; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/core/value.h"

namespace dorvas {

// ---- UTF-8 ----

// One character decoded from UTF-8. For a byte that starts no valid sequence, `valid` is false, `length`
// is 1 and `value` is the byte itself.
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The character that starts at byte `pos` (which must be below text.size()).
inline Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {lead, 1, false};
  }
  if (pos + length > text.size()) return {lead, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {lead, 1, false};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {lead, 1, false};
  return {value, length, true};
}

// Appends the UTF-8 form of `cp`. A surrogate or a value above U+10FFFF, which UTF-8 cannot carry, is
// written as U+FFFD.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether every byte of `text` belongs to a valid UTF-8 sequence, as decode_utf8_at reads them. Text from
// outside (forms, addresses, bodies, file names) is taken only when it holds.
bool is_valid_utf8(std::string_view text);

// The number of characters of `text`: its UTF-8 sequences, each invalid byte counted as one.
std::size_t utf8_character_count(std::string_view text);

// Whether `text` holds more than `limit` characters (as utf8_character_count counts them). A text of no
// more bytes than that cannot, so the bound checks of every field and cell count almost nothing.
bool utf8_longer_than(std::string_view text, std::size_t limit);

// The first `limit` characters of `text` (as utf8_character_count counts them), or all of it when it has
// no more. A cut never splits a valid sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// ---- White space ----

// The Unicode White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. The set that cell values are cleaned of.
constexpr bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// is_white_space, and also the information separators U+001C-U+001F, which exports from other systems
// carry around their values. Equally: the separators (general categories Zs, Zl, Zp) and the controls
// U+0009-U+000D, U+001C-U+001F and U+0085. The set that form input, names, codes and search texts are
// trimmed of.
constexpr bool is_space_or_separator(char32_t cp) { return (cp >= 0x1C && cp <= 0x1F) || is_white_space(cp); }

// `text` without the characters of is_space_or_separator at both ends (an invalid byte ends the trim).
std::string_view trim_space(std::string_view text);

// `text` without ASCII white space (blank, tab, line feed, vertical tab, form feed, carriage return) at
// both ends. For values that are ASCII by their format: setting values, file contents, keys.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

// Whether `text` is not empty and every byte is an ASCII digit 0-9: ids, numbers and codes as pages and
// files write them.
constexpr bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The runs of `text` between is_white_space characters, in order; empty runs left out.
std::vector<std::string> split_at_white_space(std::string_view text);

// ---- Letter case ----

// Every character mapped to lower case by the simple (one-to-one) Unicode mapping, "ÖSSZES" -> "összes",
// with one exception, the dotted capital I rule: "İ" (U+0130) lowers to "i" + U+0307 (combining dot
// above), its full mapping, never to the plain "i", so that no text written with it reads as one
// written with "I" or "i" ("İGEN" is not the yes word "igen", "İ" not the flag "i"). The one lower case
// of the program: cell readings, status tests, searches and filters all use it.
std::string lower_case(std::string_view text);

// Full Unicode case folding, character by character, without normalisation: "Straße" -> "strasse", a
// decomposed accent stays decomposed.
std::string case_fold(std::string_view text);

// Only A-Z mapped to a-z; every other byte as it is. The database's own lower().
std::string ascii_lower(std::string_view text);

// Whether the texts are equal once A-Z are mapped to a-z (as by ascii_lower), every other byte as it is:
// the comparison of header names, schemes and host names.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---- Normalisation ----

// Unicode canonical composition (NFC): a decomposed "e" + U+0301 -> "é", "Kova\u0301cs" -> "Kovács"; no
// compatibility mapping, so "ﬁ", "²" and a no-break space stay. The one spelling every text that enters the
// program (cells, form and body fields, search texts, archive values) is stored and compared in, so two
// spellings of one name never make two names. A text is returned as it is when it is already in that form
// (checked without allocating: every text of characters below U+0300, which all Hungarian and ASCII text
// is, passes at once) or when it is not valid UTF-8, so callers can still compare it byte for byte.
std::string nfc(std::string_view text);
// The same on a text in place; nothing is allocated or copied for a text already in that form.
void to_nfc(std::string& text);
// Whether nfc(text) == text.
bool is_nfc(std::string_view text);

// Unicode compatibility composition (NFKC): "ﬁ" -> "fi", "²" -> "2", a decomposed "e" + U+0301 -> "é",
// a no-break space -> a blank. The whole text is read, an embedded NUL included. A text that is not valid
// UTF-8 is returned as it is, so callers can still compare it byte for byte.
std::string nfkc(std::string_view text);

// ---- Direction ----

// Whether `text` holds a character that can change the direction of the text around it where it is put
// into a line: a right-to-left letter (bidirectional class R or AL) or an explicit direction mark,
// embedding, override or isolate (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069). A text below
// U+0590, which all Hungarian text is, is answered without looking a character up.
bool may_turn_text_around(std::string_view text);

// `text` between U+2068 (first strong isolate) and U+2069 (pop directional isolate) when
// may_turn_text_around holds, else as it is: the form of a name put into a line of other words, where
// no markup can isolate it (an attribute, a joined text), so that it turns none of them around.
std::string isolated_text(std::string_view text);

// ---- The name key ----

// `canonical`: the name key with which the registry import matches column headers, sheet names and
// person names (and the timetable services match their names): accents stripped, lower case, every run
// of other characters one blank.
//
// The rule, in order:
//   1. a missing value, false, the number zero and the empty text give the empty text; any other value
//      is taken by its text form (app/core/text_form.h: true -> "True", 5 -> "5", a date -> "2024-09-01");
//   2. every character is lower-cased (the simple Unicode lower-case mapping);
//   3. each character is decomposed (Unicode compatibility decomposition, NFKD) and every combining mark
//      (general category M) dropped, so "ő" -> "o", "é" -> "e", "ﬁ" -> "fi";
//   4. every run of characters other than "a"-"z" and "0"-"9" becomes one blank; blanks at both ends
//      are dropped. A byte that is not valid UTF-8 counts as such an other character.
//   "Szülő, törvényes képviselő neve" -> "szulo torvenyes kepviselo neve";
//   "Magán e-mail cím" -> "magan e mail cim"; "  OKTATÁSI AZONOSÍTÓ " -> "oktatasi azonosito".
//
// How this differs from canonical_text (app/core/normalize.h), the form of the missing-value
// placeholders: that one applies full Unicode case folding where this one lower-cases, and over all of
// Unicode the two part on three characters only: "ß" and "ẞ" fold to "ss" there but stay a non-letter (a
// blank) here ("Straße" -> "strasse" there, "stra e" here), and the combining iota subscript U+0345 folds
// to the letter iota (a blank) there but is a dropped mark here. Lower-casing comes before the
// decomposition in both, so a decomposition that yields capitals ("℡" -> "TEL") gives a blank in both.
// canonical_text also takes texts only; this one takes cell values with rule 1.
std::string canonical(const Value& value);
std::string canonical(std::string_view text);
// canonical() over the letters and digits of every script: the same walk (lower case, decomposed, marks
// dropped, runs of other characters one blank), keeping "Владимир Иванов" or "王小明" where canonical()
// keeps only "a"-"z" and "0"-"9" and would leave nothing. Equal to canonical() for a text whose letters
// are all Latin.
std::string letters_key(std::string_view text);
// Texts (literals, std::string) go to the text overload, never through Value.
template <class T>
requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, Value>) std::string
    canonical(const T& text) {
  return canonical(std::string_view(text));
}

}  // namespace dorvas
