/*
 * Turns loosely typed cells into clean texts, flags, numbers, identifiers, dates and status
 * answers. Most readers first pass a cell through the shared cleaning step, which collapses white
 * space, composes the text and drops missing markers, and then apply their own grammar or word
 * list to the result. Comparisons with placeholders and status words go through a second, stronger
 * reduction to unaccented a-z, 0-9 and single blanks, so those word lists must be written in that
 * form. Unreadable input ends as an empty optional or false. The functions share constant tables
 * but no mutable state, so calls need no particular order.
 */
#include "app/core/normalize.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

// The comparison is exact, so callers must first bring `text` into the form the word list is
// written in: lower case for some lists, canonical for others.
template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Word boundaries play no part: "aktiv" is also found inside "inaktiv", which is why the negations
// need a list of their own.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

// Trims white space and turns every inner run of it into one blank.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char cp = decode_utf8_at(text, pos);
    if (cp.valid && is_white_space(cp.value)) {
      // A blank is only noted here and written before the next other character. Leading white
      // space finds `out` empty and leaves no trace, and trailing white space is never written.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

std::optional<std::string> clean_text_form(std::string_view text, MissingAsNone missing_as_none) {
  std::string cleaned = collapse_white_space(text);
  to_nfc(cleaned);
  // The lower-case copy serves the comparison alone; the text returned keeps its letter case.
  if (missing_as_none == MissingAsNone::yes && is_one_of(lower_case(cleaned), MISSING_TEXT_VALUES)) {
    return std::nullopt;
  }
  return cleaned;
}

// ---- Canonical form ----

// Appends the code points of one utf8proc mapping of `cp` to `out`.
void map_code_point(char32_t cp, utf8proc_option_t options, std::u32string& out) {
  utf8proc_int32_t buffer[32];
  int last_boundclass = 0;
  const auto n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buffer, 32, options, &last_boundclass);
  // A negative count is an error and a count above 32 means the mapping did not fit the buffer. In
  // both cases the code point stands for itself, so `out` still receives something for each input.
  if (n < 0 || n > 32) {
    out.push_back(cp);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(buffer[i]));
}

bool is_mark(char32_t cp) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

// ---- Open-ended labels ----

bool ascii_iequal_at(std::string_view text, std::size_t pos, std::string_view word) {
  // Callers pass positions up to the end of the text, so this test must come before any byte is
  // read. Only the text is folded below, so `word` has to be lower-case ASCII already.
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Length of the white-space run at `pos` in bytes (0 when none).
std::size_t white_space_run(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size()) {
    const Utf8Char cp = decode_utf8_at(text, end);
    // An invalid byte ends the run as any visible character does.
    if (!cp.valid || !is_white_space(cp.value)) break;
    end += cp.length;
  }
  return end - pos;
}

// Replaces every "-" \s* "nincs" \s+ <tail> (letter case ignored) by "-", scanning left to right.
std::string replace_no_value_suffix(std::string_view text, std::string_view tail) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '-') {
      std::size_t at = pos + 1;
      // `at` runs ahead while `pos` stays on the hyphen, so a match that breaks off halfway
      // consumes nothing. With "2023.09.01 - nincs megadva" the hyphen is at 11, "nincs" at 13 and
      // "megadva" at 19; `pos` then jumps to 26, the end, and the blank before the hyphen stays.
      at += white_space_run(text, at);
      if (ascii_iequal_at(text, at, "nincs")) {
        at += 5;
        const std::size_t blanks = white_space_run(text, at);
        if (blanks > 0 && ascii_iequal_at(text, at + blanks, tail)) {
          out.push_back('-');
          pos = at + blanks + tail.size();
          continue;
        }
      }
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

// ---- Numbers ----

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads sign, digits with at most one point and an optional exponent, or inf/infinity/nan.
std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // from_chars takes no leading plus, so the sign is removed here and applied at the end. A
    // second sign, as in "+-5", then fails the digit check.
    text.remove_prefix(1);
  }
  const std::string lower = lower_case(text);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (lower == "nan") return std::nan("");

  // Grammar check first: from_chars alone would accept a prefix and forms such as hexadecimal.
  std::size_t pos = 0;
  // These counters matter only when the value is out of range for a double. "0012.5" gives two
  // integer digits; "0.005" gives none and two leading fraction zeros.
  std::size_t int_digits = 0;  // digits before the point, leading zeros excluded
  bool seen_nonzero = false;
  std::size_t leading_fraction_zeros = 0;
  std::size_t mantissa_digits = 0;
  while (pos < text.size() && is_ascii_digit(text[pos])) {
    if (text[pos] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++pos, ++mantissa_digits;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && is_ascii_digit(text[pos])) {
      if (!seen_nonzero && text[pos] == '0') ++leading_fraction_zeros;
      if (text[pos] != '0') seen_nonzero = true;
      ++pos, ++mantissa_digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "", "." and ".e5"
  // stop here.
  if (mantissa_digits == 0) return std::nullopt;
  long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    if (pos >= text.size() || !is_ascii_digit(text[pos])) return std::nullopt;
    while (pos < text.size() && is_ascii_digit(text[pos])) {
      // Growth stops once the exponent has six digits, so it stays at or below 999999 and cannot
      // overflow however many digits follow. The remaining digits are still consumed, as the whole
      // text must match.
      if (exponent < 100000) exponent = exponent * 10 + (text[pos] - '0');
      ++pos;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves `value` untouched in this case and does not tell too large from too small.
  // "1e400" has magnitude 1 + 400 = 401 and becomes infinity; "0.001e-400" has -400 - 2 = -402 and
  // becomes zero. A zero mantissa stays zero whatever its exponent.
  if (ec == std::errc::result_out_of_range) {
    if (!seen_nonzero) {
      value = 0;
    } else {
      // Decimal magnitude of the first significant digit decides overflow against underflow.
      const long magnitude = int_digits > 0 ? static_cast<long>(int_digits) + exponent
                                            : exponent - static_cast<long>(leading_fraction_zeros);
      value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
  } else if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// A double with a whole value that fits a 64-bit integer, as that integer.
std::optional<std::int64_t> whole_int64(double value) {
  if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
  // The bounds are -2^63, included, and 2^63, excluded. The largest int64 has no exact double, so
  // the upper test must be made against 2^63 itself; casting a value outside the range would be
  // undefined behaviour.
  if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// ---- Dates ----

bool read_digits(std::string_view text, std::size_t& pos, std::size_t min_count, std::size_t max_count,
                 int& out) {
  // Takes as many digits as it may, up to `max_count`. On failure neither `pos` nor `out` changes.
  // The callers ask for at most four digits, so the int cannot overflow.
  std::size_t count = 0;
  int value = 0;
  while (count < max_count && pos + count < text.size() && is_ascii_digit(text[pos + count])) {
    value = value * 10 + (text[pos + count] - '0');
    ++count;
  }
  if (count < min_count) return false;
  pos += count;
  out = value;
  return true;
}

// Matches `pattern` against the whole text: Y four digits, M and D one or two, a blank one or more
// white-space characters, any other character itself.
std::optional<Date> match_date_pattern(std::string_view text, std::string_view pattern) {
  int year = 0, month = 0, day = 0;
  std::size_t pos = 0;
  for (char token : pattern) {
    bool ok = true;
    switch (token) {
      case 'Y':
        ok = read_digits(text, pos, 4, 4, year);
        break;
      case 'M':
        ok = read_digits(text, pos, 1, 2, month);
        break;
      case 'D':
        ok = read_digits(text, pos, 1, 2, day);
        break;
      case ' ': {
        const std::size_t run = white_space_run(text, pos);
        ok = run > 0;
        pos += run;
        break;
      }
      default:
        ok = pos < text.size() && text[pos] == token;
        ++pos;
    }
    if (!ok) return std::nullopt;
  }
  // Leftover text rejects the pattern, so "2024.9.1." fails "Y.M.D" and is matched by "Y.M.D."
  // instead.
  if (pos != text.size()) return std::nullopt;
  // Digits alone do not make a date: "2023-02-30" fits its pattern and is refused here. The check
  // also comes before the casts, which would turn a negative number into a huge one.
  if (!is_calendar_day(year, month, day)) return std::nullopt;
  return Date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

// A year takes exactly four digits and a day at most two, so year-first and day-first patterns
// cannot both match one text. A blank in a pattern is required: "2024. 9.1" matches none of them.
constexpr std::array<std::string_view, 9> DATE_PATTERNS = {
    "Y.M.D", "Y. M. D", "Y. M. D.", "Y.M.D.", "Y-M-D", "Y/M/D", "D.M.Y", "D.M.Y.", "D/M/Y",
};

// ---- Status phrases (canonical forms) ----

constexpr std::array<std::string_view, 4> ENDED_STATUS_PARTS = {"megszunt", "lezart", "kilepett", "torolt"};
// Besides the explicit negative phrases, the prefixed negations "inaktiv" and "deaktiv" and the bare
// "nem fennall" (which "nem fennallo" extends) are not active although they contain a positive word.
constexpr std::array<std::string_view, 8> ACTIVE_STATUS_NEGATIONS = {
    "nem aktiv",
    "nem all jogviszonyban",
    "jogviszonyban nem all",
    "jogviszonnyal nem rendelkezik",
    "nem fennallo",
    "nem fennall",
    "inaktiv",
    "deaktiv",
};
// These words also occur inside the negations above, so a hit here counts only after both other
// lists have been ruled out.
constexpr std::array<std::string_view, 3> ACTIVE_STATUS_PARTS = {"aktiv", "fennall", "jogviszonyban all"};

}  // namespace

// ---- Texts ----

std::string canonical_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works as in the white-space collapse, but here every character outside a-z and 0-9 asks for
  // the blank. Several in a row still give one, and none appears at either end.
  bool pending_blank = false;
  std::u32string folded;
  std::u32string decomposed;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char cp = decode_utf8_at(text, pos);
    pos += cp.length;
    if (cp.valid && cp.value < 0x80) {
      // ASCII needs no folding or decomposition.
      char c = static_cast<char>(cp.value);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if ((c >= 'a' && c <= 'z') || is_ascii_digit(c)) {
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        out.push_back(c);
      } else {
        pending_blank = !out.empty();
      }
      continue;
    }
    if (!cp.valid) {
      // Invalid bytes separate words, as punctuation does.
      pending_blank = !out.empty();
      continue;
    }
    // Case folding first, then NFKD of the folded text, as two separate steps: a compatibility
    // decomposition may yield capitals (U+2121 gives "TEL") that must not be folded afterwards.
    folded.clear();
    map_code_point(cp.value, UTF8PROC_CASEFOLD, folded);
    // One character may fold into several, as "ß" does into "ss", so each folded code point is
    // decomposed by itself.
    for (char32_t f : folded) {
      decomposed.clear();
      map_code_point(f, static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE), decomposed);
      for (char32_t d : decomposed) {
        // Marks must be skipped before the separator branch. "á" decomposes into "a" and an
        // accent; if the accent counted as a separator, "áll" would become "a ll" instead of
        // "all".
        if (is_mark(d)) continue;
        if ((d >= U'a' && d <= U'z') || (d >= U'0' && d <= U'9')) {
          if (pending_blank) out.push_back(' ');
          pending_blank = false;
          out.push_back(static_cast<char>(d));
        } else {
          pending_blank = !out.empty();
        }
      }
    }
  }
  return out;
}

std::optional<std::string> clean_text(const Value& value, MissingAsNone missing_as_none) {
  if (is_null(value)) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&value)) return clean_text_form(*text, missing_as_none);
  // Numbers, Booleans and dates are cleaned by their text form, so the missing markers are tested
  // for them in the same way.
  return clean_text_form(value_text(value), missing_as_none);
}

std::optional<std::string> clean_text(std::string_view text, MissingAsNone missing_as_none) {
  return clean_text_form(text, missing_as_none);
}

bool is_missing_source_placeholder(std::string_view text) {
  const auto cleaned = clean_text(text);
  return cleaned && is_one_of(canonical_text(*cleaned), MISSING_SOURCE_PLACEHOLDER_VALUES);
}

bool is_missing_source_placeholder(const Value& value) {
  const auto cleaned = clean_text(value);
  return cleaned && is_one_of(canonical_text(*cleaned), MISSING_SOURCE_PLACEHOLDER_VALUES);
}

std::optional<std::string> clean_domain_text(std::string_view text) {
  auto cleaned = clean_text(text);
  // The canonical form is used for the test only; what is returned is the cleaned text with its
  // accents and capitals.
  if (cleaned && is_one_of(canonical_text(*cleaned), MISSING_SOURCE_PLACEHOLDER_VALUES)) return std::nullopt;
  return cleaned;
}

std::optional<std::string> clean_domain_text(const Value& value) {
  auto cleaned = clean_text(value);
  if (cleaned && is_one_of(canonical_text(*cleaned), MISSING_SOURCE_PLACEHOLDER_VALUES)) return std::nullopt;
  return cleaned;
}

std::optional<std::string> clean_open_ended_label(const Value& value) {
  const auto cleaned = clean_domain_text(value);
  if (!cleaned) return std::nullopt;
  // "megadva" first: the shorter "meg" alone would leave "adva" behind.
  return replace_no_value_suffix(replace_no_value_suffix(*cleaned, "megadva"), "meg");
}

// ---- Flags and numbers ----

bool normalize_bool(const Value& value) {
  std::optional<std::string> cleaned;
  // A whole double is compared by its integer digits, so 1.0 meets the "1" of the word list.
  // Fractions, infinities, NaN and values beyond 64 bits take the ordinary text path.
  if (const auto* number = std::get_if<double>(&value); number && whole_int64(*number)) {
    cleaned = std::to_string(*whole_int64(*number));
  } else {
    cleaned = clean_text(value);
  }
  // "nincs" normally ends here, since cleaning already treats it as missing, before the list of no
  // words is reached.
  if (!cleaned) return false;
  const std::string lower = lower_case(*cleaned);
  if (is_one_of(lower, TRUE_VALUES)) return true;
  if (is_one_of(lower, FALSE_VALUES)) return false;
  return lower.starts_with("igen") || lower.starts_with("sajátos");
}

std::optional<double> normalize_number(const Value& value) {
  if (is_null(value)) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1.0 : 0.0;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* number = std::get_if<double>(&value)) return *number;
  auto cleaned = clean_text(value);
  if (!cleaned) return std::nullopt;
  // No thousands separators are understood: "1.234,5" becomes "1.234.5", and the second point
  // makes the parser refuse it.
  std::replace(cleaned->begin(), cleaned->end(), ',', '.');
  return parse_float_text(*cleaned);
}

std::optional<std::string> normalize_identifier(const Value& value, std::optional<std::size_t> width) {
  std::optional<std::string> digits;
  // Booleans are turned away before any text is made, so a flag cannot pass as an identifier.
  if (is_null(value) || std::holds_alternative<bool>(value)) return std::nullopt;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    digits = std::to_string(*whole);
  } else if (const auto* number = std::get_if<double>(&value)) {
    if (!std::isfinite(*number) || *number != std::trunc(*number)) return std::nullopt;
    // Exact digits of the whole value, also beyond the 64-bit range; -0.0 is the number 0.
    const double whole_value = *number == 0 ? 0.0 : *number;
    // The largest double has 309 digits before the point, so 400 characters hold any whole value
    // in fixed notation. Negative zero was replaced above because it would be written with a minus
    // sign.
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, whole_value, std::chars_format::fixed, 0);
    if (ec != std::errc{}) return std::nullopt;
    digits = std::string(buffer, end);
  } else {
    digits = clean_text(value);
    if (!digits) return std::nullopt;
    const std::size_t point = digits->find('.');
    if (point != std::string::npos && point > 0 && point + 1 < digits->size() &&
        all_ascii_digits(std::string_view(*digits).substr(0, point)) &&
        std::all_of(digits->begin() + static_cast<std::ptrdiff_t>(point) + 1, digits->end(),
                    [](char c) { return c == '0'; })) {
      // The point itself is not a zero, so the search always finds something. "0012.00" has its
      // first other character at 2 and the point at 4, giving "12"; in "000.0" the search stops at
      // the point and the result is "0".
      const std::size_t first = digits->find_first_not_of('0');
      digits = first < point ? digits->substr(first, point - first) : std::string("0");
    }
  }
  // Common gate for all three sources: the minus sign of a negative number fails here, as do
  // letters, blanks and a text such as "12." that the step above left alone.
  if (!all_ascii_digits(*digits)) return std::nullopt;
  // Padding comes last, so zeros dropped from a decimal form are restored up to the width:
  // "0012.00" with width 5 gives "00012".
  if (width && digits->size() < *width) digits->insert(0, *width - digits->size(), '0');
  return digits;
}

// ---- Dates ----

std::optional<Date> normalize_date(const Value& value) {
  if (const auto* date = std::get_if<Date>(&value)) return *date;
  if (const auto* datetime = std::get_if<DateTime>(&value)) return datetime->date;
  // Numbers and Booleans must leave before cleaning, or their text form would be tried against the
  // patterns.
  if (!std::holds_alternative<std::string>(value)) return std::nullopt;
  const auto cleaned = clean_text(value);
  if (!cleaned || is_one_of(*cleaned, SUSPICIOUS_DATE_VALUES)) return std::nullopt;
  for (std::string_view pattern : DATE_PATTERNS) {
    if (auto date = match_date_pattern(*cleaned, pattern)) return date;
  }
  return std::nullopt;
}

bool is_suspicious_date_raw(const Value& value) {
  if (is_null(value) || std::holds_alternative<Date>(value) || std::holds_alternative<DateTime>(value)) {
    return false;
  }
  // With markers kept, an empty optional can only mean a missing value; the marker list is then
  // tested explicitly.
  const auto cleaned = clean_text(value, MissingAsNone::no);
  if (!cleaned || is_one_of(lower_case(*cleaned), MISSING_TEXT_VALUES)) return false;
  if (is_one_of(*cleaned, SUSPICIOUS_DATE_VALUES)) return true;
  // Text that looks like a date but names no real day, such as "2023-02-30", is therefore
  // suspicious.
  return !normalize_date(value).has_value();
}

std::optional<int> calculate_age(const std::optional<Date>& birth_date, std::optional<Date> as_of) {
  if (!birth_date) return std::nullopt;
  const Date on = as_of ? *as_of : local_today();
  int age = on.year - birth_date->year;
  // The birthday itself already counts. Born 2000-02-29 and asked for 2023-02-28, the difference
  // of 23 drops to 22 because 28 < 29; on 2023-03-01 the month is later and 23 stands.
  if (on.month < birth_date->month || (on.month == birth_date->month && on.day < birth_date->day)) --age;
  return age;
}

// ---- Status tests ----

bool is_ended_status(std::string_view text) {
  const std::string canonical = canonical_text(text);
  return !canonical.empty() && contains_any(canonical, ENDED_STATUS_PARTS);
}

bool is_ended_status(const Value& value) { return is_ended_status(value_text(value)); }

bool is_active_status(std::string_view text) {
  const std::string canonical = canonical_text(text);
  // Ended words outrank active ones: a text holding both "lezart" and "aktiv" is not active.
  if (canonical.empty() || contains_any(canonical, ENDED_STATUS_PARTS)) return false;
  if (contains_any(canonical, ACTIVE_STATUS_NEGATIONS)) return false;
  return contains_any(canonical, ACTIVE_STATUS_PARTS);
}

bool is_active_status(const Value& value) { return is_active_status(value_text(value)); }

bool is_fixed_term(std::string_view text) { return lower_case(text).find("határozott") != std::string::npos; }

bool is_fixed_term(const Value& value) { return is_fixed_term(value_text(value)); }

bool is_part_time(std::string_view text, std::optional<double> weekly_hours) {
  if (lower_case(text).find("rész") != std::string::npos) return true;
  // The limit is strict: 39.5 hours count as part-time and 40 do not. Without hours the text alone
  // decides, and a text match above wins whatever the hours say.
  return weekly_hours && *weekly_hours < 40;
}

bool is_part_time(const Value& value, std::optional<double> weekly_hours) {
  return is_part_time(value_text(value), weekly_hours);
}

}  // namespace dorvas
