#pragma once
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
//
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <type_traits>

#include "app/core/value.h"

namespace dorvas {

std::string canonical(const Value& value);
std::string canonical(std::string_view text);
// Texts (literals, std::string) go to the text overload, never through Value.
template <class T>
requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, Value>) std::string
    canonical(const T& text) {
  return canonical(std::string_view(text));
}

}  // namespace dorvas
