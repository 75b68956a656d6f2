/*
 * Finds a row's value by column, and turns the ISO text of a date cell into a Date or DateTime,
 * giving nullopt for malformed text, which SheetHandler then keeps as text.
 */
#include "app/core/xlsx/sheet_cells.h"

namespace dorvas::xlsx {

// Binary search, so the cells must be in ascending column order; a column without a cell gives one
// shared default Value.
const Value& Row::at(std::size_t column) const {
  static const Value missing;
  const auto found =
      std::lower_bound(cells.begin(), cells.end(), column,
                       [](const Cell& cell, std::size_t wanted) { return cell.column < wanted; });
  return found != cells.end() && found->column == column ? found->value : missing;
}

namespace detail {
namespace {

// The length check comes first, so a position past the end gives nullopt.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

bool valid_day(int y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= (m == 2 && leap ? 29u : kDays[m - 1]);
}

}  // namespace

std::optional<Value> parse_iso_cell(std::string_view s) {
  const auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  // A parsed day proves ten characters, so s[4] and s[7] exist.
  if (!y || !m || !d || s[4] != '-' || s[7] != '-' || !valid_day(static_cast<int>(*y), *m, *d)) {
    return std::nullopt;
  }
  const Date date{static_cast<int>(*y), *m, *d};
  if (s.size() == 10) return Value{date};
  if (s[10] != 'T') return std::nullopt;
  const auto hh = digits(s, 11, 2), mm = digits(s, 14, 2), ss = digits(s, 17, 2);
  if (!hh || !mm || !ss || s[13] != ':' || s[16] != ':' || *hh > 23 || *mm > 59 || *ss > 59) {
    return std::nullopt;
  }
  DateTime dt{date, *hh, *mm, *ss, 0};
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    // ".25" adds 200000 and 50000; after six digits the scale is 0, so further ones are dropped.
    unsigned scale = 100000;
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      dt.microsecond += static_cast<unsigned>(s[pos] - '0') * scale;
      scale /= 10;
    }
  }
  // The "Z" shifts nothing; an offset such as "+02:00" is left over and gives nullopt.
  if (pos < s.size() && s[pos] == 'Z') ++pos;
  if (pos != s.size()) return std::nullopt;
  return Value{dt};
}

}  // namespace detail
}  // namespace dorvas::xlsx
