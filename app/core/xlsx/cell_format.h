#pragma once
// The pieces of cell decoding that need no archive: cell references, number texts, number formats and
// serial day numbers. The workbook reader (workbook_reader.h) is built on them; they are public so that
// their rules can be tested case by case. All functions are pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/value.h"

namespace dorvas::xlsx {

// The sheet limits of the format: columns A..XFD, rows 1..1048576.
inline constexpr std::uint32_t kMaxColumns = 16384;
inline constexpr std::uint32_t kMaxRows = 1048576;

// A cell reference such as "B12": 1-based column and row.
struct CellRef {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  bool operator==(const CellRef&) const = default;
};

// Parses "A1".."XFD1048576" (column letters in either case, no "$"). Returns nullopt when the text is
// not a reference or lies outside the sheet limits.
std::optional<CellRef> parse_cell_ref(std::string_view text);

// The reference text of a cell ("E7", "AA12"): column letters and row number. Columns outside
// 1..kMaxColumns give std::invalid_argument.
std::string cell_ref_text(CellRef cell);

// Parses the digits of a row number ("12") within 1..kMaxRows; nullopt otherwise.
std::optional<std::uint32_t> parse_row_number(std::string_view text);

// The stored text of a number cell, kept as written: digits with an optional sign give a whole number
// (int64) when they fit, anything with a point, an exponent or too many digits gives a double
// ("5" -> 5, "5.0" -> 5.0, "1E3" -> 1000.0). Surrounding ASCII blanks are ignored; an empty text is
// missing. Returns nullopt for a text that is not a finite number.
std::optional<Value> parse_number_text(std::string_view text);

// How a number format shows a number: not as a date, as a date (day tokens only), or with a time of day.
enum class DateFormat : std::uint8_t { none, date, date_time };

// The built-in formats: 14-17 and the locale dates 27-36, 50-58 are dates; 18-22 and 45-47 carry a
// time of day. Every other id is not a date format.
DateFormat classify_builtin_format(std::uint32_t id);

// A format code counts as a date format when, outside quoted text, bracketed sections ("[Red]",
// "[$-40E]", "[h]"), backslash escapes and the "_x" / "*x" padding pairs, it contains one of the tokens
// d, m, y (date) or h, s, AM/PM, A/P (time of day), in either case.
DateFormat classify_format_code(std::string_view code);

// The value a date-formatted number cell stands for. In the 1900 system serial 1 is 1900-01-01 and the
// system counts the non-existent 1900-02-29 as serial 60 (so serials from 61 on are one day late); in
// the 1904 system serial 0 is 1904-01-01. The time of day is rounded to the millisecond. A date format
// without time tokens gives a Date when the serial is whole and a DateTime otherwise; a format with time
// tokens always gives a DateTime. Returns nullopt (the cell stays a number) for a serial that names no
// real day: negative, not finite, serial 60 of the 1900 system, or past 9999-12-31.
std::optional<Value> date_from_serial(double serial, bool date1904, DateFormat format);

// Decodes the "_xHHHH_" escapes with which the format stores characters XML cannot carry ("_x000D_" is
// a carriage return, "_x005F_" a literal underscore). Malformed or unpaired escapes stay as written.
std::string decode_escapes(std::string_view text);

// The inverse for a text that is to be written: every underscore that starts an "_xHHHH_" pattern becomes
// "_x005F_", so that decode_escapes (and any other reader of the format) gives `text` back unchanged
// rather than the character the pattern would name. Texts without such a pattern come back as they are.
std::string escape_literal_escapes(std::string_view text);

}  // namespace dorvas::xlsx
