/*
 * Turns the strings and numbers of a sheet's XML into cell positions, Values and plain text, and
 * two of them back into text. Number texts become whole or floating-point Values; for dates, a
 * number format is first classified, by its id or its code, and the resulting DateFormat decides
 * how a serial day number is converted. Input that does not fit gives nullopt or stays as written,
 * while cell_ref_text throws, since its column comes from the caller and not from a text. Nothing
 * is kept between calls.
 */
#include "app/core/xlsx/cell_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "app/core/unicode_text.h"

namespace dorvas::xlsx {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end, where it shifts no other month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 - 0)
  // / 365 gives 369, the year days_from_civil started from.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), m, d};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of an escape "_xHHHH_" at text[pos], or -1.
int escape_at(std::string_view text, std::size_t pos) {
  // The length test comes first so that the fixed positions can be read; callers may pass a `pos`
  // at the very end of the text.
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hex_value(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Only `text` is folded to lower case, so `word` must be given in lower case.
bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> parse_row_number(std::string_view text) {
  // Ten digits cannot overflow the 64-bit sum, so the range is tested once at the end. Leading
  // zeros are accepted within that length.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t row = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    row = row * 10 + static_cast<unsigned>(c - '0');
  }
  if (row < 1 || row > kMaxRows) return std::nullopt;
  return static_cast<std::uint32_t>(row);
}

std::optional<CellRef> parse_cell_ref(std::string_view text) {
  std::size_t i = 0;
  std::uint32_t column = 0;
  // Reads up to four letters, one more than a column can have, so that a fourth is noticed and
  // refused below. "XFD" gives (24 * 26 + 6) * 26 + 4 = 16384, the last column.
  while (i < text.size() && i < 4) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    ++i;
  }
  if (i == 0 || i > 3 || column > kMaxColumns) return std::nullopt;
  const auto row = parse_row_number(text.substr(i));
  if (!row) return std::nullopt;
  return CellRef{column, *row};
}

std::string cell_ref_text(CellRef cell) {
  if (cell.column == 0 || cell.column > kMaxColumns) {
    throw std::invalid_argument("column outside the sheet: " + std::to_string(cell.column));
  }
  std::string letters;
  // The letters have no zero digit, hence the 1 taken off at each step: 52 gives 'Z' (51 % 26 =
  // 25), then 51 / 26 = 1 gives 'A', so "AZ".
  for (std::uint32_t column = cell.column; column > 0; column = (column - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
  }
  return letters + std::to_string(cell.row);
}

std::optional<Value> parse_number_text(std::string_view text) {
  text = trim(text);
  if (text.empty()) return Value{};
  // from_chars takes no leading plus, so it is removed here; the second test keeps "+-5" from
  // passing as -5.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const std::size_t digits_from = text.front() == '-' ? 1 : 0;
  bool integral = text.size() > digits_from;
  for (std::size_t i = digits_from; i < text.size() && integral; ++i) integral = is_digit(text[i]);
  if (integral) {
    std::int64_t whole = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, whole);
    if (ec == std::errc{} && ptr == end) return Value{whole};
    // Too many digits for int64: read as a double like any other number.
  }
  double number = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, number, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which isfinite refuses, and it stops quietly at a stray
  // character, which the test of ptr catches ("5x").
  if (ec != std::errc{} || ptr != end || !std::isfinite(number)) return std::nullopt;
  return Value{number};
}

DateFormat classify_builtin_format(std::uint32_t id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return DateFormat::date;
  if ((id >= 18 && id <= 22) || (id >= 45 && id <= 47)) return DateFormat::date_time;
  return DateFormat::none;
}

DateFormat classify_format_code(std::string_view code) {
  bool date = false;
  bool time = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {
        // Leaves `i` on the closing quote, which the loop then steps over. An unclosed quote makes
        // the rest of the code literal.
        const std::size_t close = code.find('"', i + 1);
        i = close == std::string_view::npos ? code.size() : close;
        continue;
      }
      case '[': {
        const std::size_t close = code.find(']', i + 1);
        i = close == std::string_view::npos ? code.size() : close;
        continue;
      }
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is literal or a padding character
        continue;
      default:
        break;
    }
    // Only the 'a' is passed over here, so the 'm' of "am/pm" still sets `date`; that does no harm
    // because time wins at the end.
    if (starts_with_nocase(code, i, "am/pm") || starts_with_nocase(code, i, "a/p")) {
      time = true;
      continue;
    }
    switch (c) {
      case 'd':
      case 'D':
      case 'y':
      case 'Y':
      case 'm':
      case 'M':
        date = true;
        break;
      case 'h':
      case 'H':
      case 's':
      case 'S':
        time = true;
        break;
      default:
        break;
    }
  }
  // An 'm' may mean months or minutes and always sets `date`. Testing time first makes "h:mm" a
  // date_time, while "yyyy-mm" stays a date.
  if (time) return DateFormat::date_time;
  return date ? DateFormat::date : DateFormat::none;
}

std::optional<Value> date_from_serial(double serial, bool date1904, DateFormat format) {
  // 2958466 is the first serial after 9999-12-31 in either system (give or take the 1904 offset).
  if (format == DateFormat::none || !std::isfinite(serial) || serial < 0 || serial > 2958466.0) {
    return std::nullopt;
  }
  // Rounding comes before the split into day and time, so it can carry into the next day:
  // 1.999999999999 becomes day 2 at midnight, not a time of 24:00. The range test above keeps the
  // product well within int64.
  const std::int64_t total_ms = std::llround(serial * static_cast<double>(kMsPerDay));
  const std::int64_t day = total_ms / kMsPerDay;
  const std::int64_t ms = total_ms % kMsPerDay;
  std::int64_t base = 0;
  if (date1904) {
    base = days_from_civil(1904, 1, 1);
  } else if (day < 60) {
    // The two 1900 bases differ by one day to step over serial 60: 59 is 1900-02-28 and 61 is
    // 1900-03-01. Serial 0 gives 1899-12-31, so 0.5 with a time format is noon of that day.
    base = days_from_civil(1899, 12, 31);
  } else if (day == 60) {
    return std::nullopt;  // 1900-02-29, a day that never was
  } else {
    base = days_from_civil(1899, 12, 30);
  }
  const Date date = civil_from_days(base + day);
  // The range test lets 2958466 through, which is 10000-01-01 in the 1900 system; the 1904 system
  // passes the year 9999 at a lower serial.
  if (date.year > 9999) return std::nullopt;
  if (format == DateFormat::date && ms == 0) return Value{date};
  DateTime dt;
  dt.date = date;
  dt.hour = static_cast<unsigned>(ms / 3'600'000);
  dt.minute = static_cast<unsigned>(ms / 60'000 % 60);
  dt.second = static_cast<unsigned>(ms / 1000 % 60);
  dt.microsecond = static_cast<unsigned>(ms % 1000 * 1000);
  return Value{dt};
}

std::string decode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find("_x", i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at - i));
    const int unit = escape_at(text, at);
    // Only the underscore is consumed, so a real escape can begin right after: "_x_x0041_" becomes
    // "_xA".
    if (unit <= 0) {  // not an escape (or NUL, which no text may carry): keep as written
      out += text[at];
      i = at + 1;
      continue;
    }
    // A character beyond U+FFFF is stored as two adjacent escapes: "_xD83D__xDE00_" gives 0x10000
    // + (0x3D << 10) + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escape_at(text, at + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(low) - 0xDC00));
        i = at + 14;
        continue;
      }
    }
    // A surrogate without its partner has no UTF-8 form, so its seven characters are kept.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(text.substr(at, 7));
    } else {
      append_utf8(out, static_cast<std::uint32_t>(unit));
    }
    // The closing underscore is used up with its escape, so "_x005F_x0041_" decodes to the text
    // "_x0041_" and not to "_A".
    i = at + 7;
  }
  out.append(text.substr(i));
  return out;
}

std::string escape_literal_escapes(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t at = text.find("_x"); at != std::string_view::npos; at = text.find("_x", at + 1)) {
    if (escape_at(text, at) < 0) continue;
    // Only the leading underscore is replaced: the pattern's closing one may open the next pattern
    // ("_x005F_x0041_"), which is escaped in its turn.
    if (out.empty()) out.reserve(text.size() + 7);
    out.append(text.substr(i, at - i));
    out += "_x005F_";
    i = at + 1;
  }
  // Each match sets `i` to at least 1, so 0 means that nothing was escaped.
  if (i == 0) return std::string(text);
  out.append(text.substr(i));
  return out;
}

}  // namespace dorvas::xlsx
