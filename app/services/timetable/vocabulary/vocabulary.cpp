/*
 * Turns loosely written timetable values into fixed forms. For hours, number_text prepares the
 * text, read_exact_decimal splits it into digits before and after the point, and whole_part bounds
 * the integer. parse_weekly_hours throws on a value it refuses, while _card_weights answers with
 * an empty list. The week functions first pass their text through _canonical_week_type, so keys
 * and weights follow one reading of the spelling. Nothing here keeps state between calls.
 */
#include "app/services/timetable/vocabulary/vocabulary.h"

#include <algorithm>

#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

// A decimal read exactly: the digits before and after the point once the exponent has moved it.
struct ExactDecimal {
  // Records the sign alone, so "-0" is negative too and parse_weekly_hours refuses it.
  bool negative = false;
  std::string whole;     // no leading zeros; empty for zero
  std::string fraction;  // no trailing zeros; empty for none
};

// Longer texts are never hours; the bound also keeps the exponent arithmetic small.
constexpr std::size_t kMaxNumberText = 100;
// Limits how far the point may move beyond the digits, and so how many zeros are padded in.
constexpr long kMaxExponent = 200;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gathers the digits without the point and remembers where the point stood; the exponent then only
// moves that position. "4.25e1" gives digits "425" and point 1, moved to 2, so whole is "42" and
// fraction "5".
std::optional<ExactDecimal> read_exact_decimal(std::string_view text) {
  if (text.empty() || text.size() > kMaxNumberText) return std::nullopt;
  ExactDecimal out;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') out.negative = text[i++] == '-';
  std::string digits;
  // Minus one means no point seen yet; a second point makes the text unreadable.
  long point = -1;
  for (; i < text.size() && (is_digit(text[i]) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      if (point >= 0) return std::nullopt;
      point = static_cast<long>(digits.size());
    } else {
      digits += text[i];
    }
  }
  if (digits.empty()) return std::nullopt;  // also "inf", "nan": never finite hours
  if (point < 0) point = static_cast<long>(digits.size());
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long exponent = 0;
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) return std::nullopt;
      // The exponent saturates at 2000 instead of overflowing, while the loop still checks that
      // the remaining characters are digits.
      exponent = std::min(exponent * 10 + (text[i] - '0'), kMaxExponent * 10);
    }
    point += negative_exponent ? -exponent : exponent;
  }
  const long size = static_cast<long>(digits.size());
  // Clamping cannot turn a refused number into an accepted one: a nonzero value this large keeps
  // more than 18 whole digits, and one this small keeps a fraction that is never just "5".
  if (point > size + kMaxExponent) point = size + kMaxExponent;
  if (point < -kMaxExponent) point = -kMaxExponent;
  if (point >= size) {
    out.whole = digits + std::string(static_cast<std::size_t>(point - size), '0');
  } else if (point <= 0) {
    out.fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out.whole = digits.substr(0, static_cast<std::size_t>(point));
    out.fraction = digits.substr(static_cast<std::size_t>(point));
  }
  // For all zeros the search gives npos, and the minimum turns that into erasing the whole string.
  out.whole.erase(0, std::min(out.whole.find_first_not_of('0'), out.whole.size()));
  // Here npos + 1 wraps to 0, so a fraction of zeros vanishes and "4.00" reads like "4".
  out.fraction.erase(std::min(out.fraction.find_last_not_of('0') + 1, out.fraction.size()));
  return out;
}

// Every comma becomes a point, so "1,234.5" ends up with two points and is refused by
// read_exact_decimal.
std::string number_text(const Value& value) {
  std::string text(trim_space(value_text(value)));
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

// The whole part when it fits `limit`, else std::nullopt.
std::optional<std::int64_t> whole_part(const std::string& whole, std::int64_t limit) {
  // Eighteen digits always fit std::int64_t, so std::stoll below cannot throw for range.
  if (whole.size() > 18) return std::nullopt;
  const std::int64_t number = whole.empty() ? 0 : std::stoll(whole);
  if (number > limit) return std::nullopt;
  return number;
}

template <std::size_t N>
std::optional<std::string_view> label_in(
    const std::array<std::pair<std::string_view, std::string_view>, N>& table, std::string_view key) {
  for (const auto& [entry, label] : table) {
    if (entry == key) return label;
  }
  return std::nullopt;
}

}  // namespace

bool is_group_target_type(std::string_view target_type) {
  return std::find(GROUP_TARGET_TYPES.begin(), GROUP_TARGET_TYPES.end(), target_type) !=
         GROUP_TARGET_TYPES.end();
}

std::optional<std::string_view> target_type_label_of(std::string_view target_type) {
  return label_in(TARGET_TYPE_LABELS, target_type);
}

std::optional<std::string_view> target_category_label_of(std::string_view category) {
  return label_in(TARGET_CATEGORY_LABELS, category);
}

std::string _canonical_week_type(std::string_view text) {
  return _canonical_week_type(Value(std::string(text)));
}

std::string _canonical_week_type(const Value& value) {
  const std::string key = canonical(value);
  if (key.empty() || key == "weekly" || key == "every week" || key == "minden het" || key == "minden heten")
    return std::string(week_types::EVERY_WEEK);
  if (key == "a" || key == "a het" || key == "het a") return std::string(week_types::WEEK_A);
  if (key == "b" || key == "b het" || key == "het b") return std::string(week_types::WEEK_B);
  if (key == "break" || key == "szunet") return std::string(week_types::BREAK);
  // An unknown text is kept rather than replaced; _week_keys and _placement_weight then treat it
  // as every week.
  return clean_text(value).value_or(std::string(week_types::EVERY_WEEK));
}

std::vector<std::string_view> _week_keys(std::string_view week_type) {
  const std::string type = _canonical_week_type(week_type);
  if (type == week_types::WEEK_A) return {"A"};
  if (type == week_types::WEEK_B) return {"B"};
  if (type == week_types::BREAK) return {};
  return {"A", "B"};
}

double _placement_weight(std::string_view week_type) {
  const std::string type = _canonical_week_type(week_type);
  if (type == week_types::WEEK_A || type == week_types::WEEK_B) return 0.5;
  if (type == week_types::BREAK) return 0.0;
  return 1.0;
}

WeeklyHours parse_weekly_hours(const Value& value) {
  const std::optional<ExactDecimal> number = read_exact_decimal(number_text(value));
  // Trailing zeros are already gone, so "4.50" counts as a half, while "4.05" leaves "05" and does
  // not.
  const bool half = number && number->fraction == "5";
  if (!number || number->negative || !(number->fraction.empty() || half)) {
    throw TimetableError(std::string(WEEKLY_HOURS_MESSAGE));
  }
  // The limit leaves ample room for the doubling into halves below.
  const std::optional<std::int64_t> whole = whole_part(number->whole, 1'000'000'000'000LL);
  if (!whole || (*whole == 0 && !half)) throw TimetableError(std::string(WEEKLY_HOURS_MESSAGE));
  // "4,5" gives 4 * 2 + 1 = 9 halves, and "0,5" gives 1.
  return WeeklyHours{*whole * 2 + (half ? 1 : 0)};
}

std::vector<double> _card_weights(const Value& weekly_hours) {
  const std::optional<ExactDecimal> number = read_exact_decimal(number_text(weekly_hours));
  if (!number || number->negative) return {};
  // This limit also bounds the vector: at most 168 full weights and one half.
  const std::optional<std::int64_t> whole = whole_part(number->whole, MAX_WEEKLY_WHOLE_HOURS);
  if (!whole) return {};
  std::vector<double> weights(static_cast<std::size_t>(*whole), 1.0);
  if (number->fraction == "5") weights.push_back(0.5);
  return weights;
}

bool _not_empty(const Value& value) { return clean_text(value).has_value(); }

}  // namespace dorvas
