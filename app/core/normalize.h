#pragma once
// Reading spreadsheet cells into clean values: texts, yes/no flags, numbers, digit identifiers and
// dates, plus the status tests that the quality rules, people lists and statistics share. Every importer,
// rule and display filter goes through these so that one cell is read the same way everywhere.
//
// Nothing here fails: a value that cannot be read gives std::nullopt (or false for flags and tests).
// No state is kept; every function may run on any thread.
//
// Texts are UTF-8. "White space" is every character with the Unicode White_Space property (tabs, line
// breaks, U+00A0 no-break space, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, ...).
// "Lower case" is lower_case (app/core/unicode_text.h): the Unicode lower-case mapping of each character,
// with its dotted capital I rule ("İ" never lowers to the plain "i"). Bytes that are not valid UTF-8 are
// kept as they are and count as ordinary characters.
//
// The functions with a text alternative accept `const Value&` or anything that converts to
// std::string_view (std::string, literals); the text overload behaves exactly like a text cell.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/value.h"

namespace dorvas {

// Texts that mean "no value", compared with the cleaned text in lower case.
inline constexpr std::array<std::string_view, 7> MISSING_TEXT_VALUES = {"",     "-",     "na",  "none",
                                                                        "null", "nincs", "n.a."};
// Status notes a source writes where it lacks a value, compared with the canonical form.
inline constexpr std::array<std::string_view, 4> MISSING_SOURCE_PLACEHOLDER_VALUES = {
    "kreta export kell", "hianyzo kreta export", "kreta export szukseges", "hianyzo export szukseges"};
// Yes and no words, compared with the cleaned text in lower case.
inline constexpr std::array<std::string_view, 8> TRUE_VALUES = {"1",   "i",    "x",    "sni",
                                                                "van", "btmn", "igen", "true"};
inline constexpr std::array<std::string_view, 5> FALSE_VALUES = {"0", "n", "nem", "false", "nincs"};
// Cells meant as dates that hold a known bogus value, compared with the cleaned text as it is.
inline constexpr std::array<std::string_view, 2> SUSPICIOUS_DATE_VALUES = {"40", "44"};

// Texts that count as text arguments of the conveniences below (not std::string_view itself, which has
// its own overload).
template <class T>
concept TextArgument = std::convertible_to<const T&, std::string_view>;

enum class MissingAsNone { no, yes };

// ---- Texts ----

// The canonical form used to compare placeholders and status texts: full Unicode case folding, then
// compatibility decomposition (NFKD), every combining mark (general category M) dropped, every run of
// characters other than a-z and 0-9 replaced by one blank, blanks trimmed at both ends.
// "Jogviszonyban áll!" -> "jogviszonyban all"; "KRÉTA-export kell" -> "kreta export kell".
std::string canonical_text(std::string_view text);

// The value's text form (app/core/text_form.h) with white space trimmed at both ends, every inner run
// of white space replaced by one blank, and composed (nfc, app/core/unicode_text.h); std::nullopt for a
// missing value, and, with MissingAsNone::yes, also when the result in lower case is one of
// MISSING_TEXT_VALUES.
std::optional<std::string> clean_text(const Value& value, MissingAsNone missing_as_none = MissingAsNone::yes);
std::optional<std::string> clean_text(std::string_view text,
                                      MissingAsNone missing_as_none = MissingAsNone::yes);
template <TextArgument T>
std::optional<std::string> clean_text(const T& text, MissingAsNone missing_as_none = MissingAsNone::yes) {
  return clean_text(std::string_view(text), missing_as_none);
}

// Whether the cleaned text is a placeholder of MISSING_SOURCE_PLACEHOLDER_VALUES (by canonical form);
// false when clean_text gives std::nullopt.
bool is_missing_source_placeholder(const Value& value);
bool is_missing_source_placeholder(std::string_view text);
template <TextArgument T>
bool is_missing_source_placeholder(const T& text) {
  return is_missing_source_placeholder(std::string_view(text));
}

// clean_text, and std::nullopt as well for a source placeholder. For every text stored or shown as
// registry data.
std::optional<std::string> clean_domain_text(const Value& value);
std::optional<std::string> clean_domain_text(std::string_view text);
template <TextArgument T>
std::optional<std::string> clean_domain_text(const T& text) {
  return clean_domain_text(std::string_view(text));
}

// clean_domain_text, then (ignoring letter case) every "-", optional white space, "nincs", white space,
// "megadva" becomes a lone "-"; then every "-", optional white space, "nincs", white space, "meg" likewise.
// Not trimmed again: "2023.09.01 - nincs megadva" -> "2023.09.01 -". For open-ended ranges.
std::optional<std::string> clean_open_ended_label(const Value& value);

// ---- Flags and numbers ----

// false for missing values and missing markers ("nincs" too); true for TRUE_VALUES, false for
// FALSE_VALUES (lower case); any other text is true exactly when its lower case begins with "igen" or
// "sajátos". A floating-point number with a whole value reads like that whole number, so 1.0 is true
// like 1 (and 0.0 false like 0).
bool normalize_bool(const Value& value);

// A Boolean as 1 or 0, whole and floating-point numbers as they are; otherwise the cleaned text with
// every comma turned into a full stop, read as: optional sign, ASCII digits with at most one point,
// optional exponent ("12,5" -> 12.5); or "inf", "infinity", "nan" in any case, with optional sign.
// Anything else, blanks and thousands separators included ("1 000", "1.234,5"), gives std::nullopt.
// Out-of-range magnitudes read as infinity or zero.
std::optional<double> normalize_number(const Value& value);

// A text of ASCII decimal digits, or std::nullopt. Missing values and Booleans give std::nullopt; a
// whole number gives its digits; a floating-point number the digits of its value when that is whole;
// a text is cleaned, "<digits>.<zeros>" becomes the digits of its whole value (leading zeros dropped),
// and the rest must be digits only (leading zeros kept). Negative numbers, blanks, letters and signs give
// std::nullopt. With `width`, zeros are added on the left up to that width; a longer text stays whole.
std::optional<std::string> normalize_identifier(const Value& value,
                                                std::optional<std::size_t> width = std::nullopt);

// ---- Dates ----

// A date-time gives its date, a date itself; numbers and Booleans give std::nullopt (serial day numbers
// are never dates). A text is cleaned; SUSPICIOUS_DATE_VALUES give std::nullopt; then the first of these
// patterns that matches the whole text and names a real calendar day (years 1-9999) gives the date:
//   Y.M.D  Y. M. D  Y. M. D.  Y.M.D.  Y-M-D  Y/M/D  D.M.Y  D.M.Y.  D/M/Y
// (Y four digits, M and D one or two, a blank standing for one or more white-space characters). Day
// first: "09/01/2024" is 9 January 2024. Anything else, a time of day after the date included, gives
// std::nullopt.
std::optional<Date> normalize_date(const Value& value);

// Whether a raw cell meant as a date holds something that is neither a date nor missing: false for a
// missing value, a date or a date-time, the empty text and the MISSING_TEXT_VALUES (lower case); true
// for SUSPICIOUS_DATE_VALUES; otherwise true exactly when normalize_date gives std::nullopt. So every
// number cell is suspicious.
bool is_suspicious_date_raw(const Value& value);

// Whole years from `birth_date` to `as_of` (the computer's local date today by default): the difference
// of the years, less one when as_of's month and day come before the birth date's. Born on 29 February:
// a year older on 1 March in other years. A birth date after as_of gives a negative age; no birth date
// gives std::nullopt.
std::optional<int> calculate_age(const std::optional<Date>& birth_date,
                                 std::optional<Date> as_of = std::nullopt);

// ---- Status tests (plain substring tests) ----
// The first two look at the canonical form (an empty one gives false), the last two at the text in
// lower case with its accents. A Value is taken by its text form; a missing value counts as "".

// The canonical text contains megszunt, lezart, kilepett or torolt.
bool is_ended_status(const Value& value);
bool is_ended_status(std::string_view text);
template <TextArgument T>
bool is_ended_status(const T& text) {
  return is_ended_status(std::string_view(text));
}

// false when ended; false when the canonical text contains a negation (nem aktiv, nem all jogviszonyban,
// jogviszonyban nem all, jogviszonnyal nem rendelkezik, nem fennall(o), inaktiv, deaktiv); otherwise true
// exactly when it contains aktiv, fennall or jogviszonyban all. "Inaktív" is not active.
bool is_active_status(const Value& value);
bool is_active_status(std::string_view text);
template <TextArgument T>
bool is_active_status(const T& text) {
  return is_active_status(std::string_view(text));
}

// The lower-case text contains "határozott" (so the indefinite "határozatlan" is not fixed-term).
bool is_fixed_term(const Value& value);
bool is_fixed_term(std::string_view text);
template <TextArgument T>
bool is_fixed_term(const T& text) {
  return is_fixed_term(std::string_view(text));
}

// The lower-case text contains "rész", or weekly hours are given and below 40.
bool is_part_time(const Value& value, std::optional<double> weekly_hours = std::nullopt);
bool is_part_time(std::string_view text, std::optional<double> weekly_hours = std::nullopt);
template <TextArgument T>
bool is_part_time(const T& text, std::optional<double> weekly_hours = std::nullopt) {
  return is_part_time(std::string_view(text), weekly_hours);
}

}  // namespace dorvas
