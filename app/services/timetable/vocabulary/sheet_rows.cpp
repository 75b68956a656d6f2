/*
 * Turns a workbook's first sheet into headers and data rows, and reads single fields out of such
 * rows. Headers and candidate names are both put through canonical before they are compared, so
 * _pick_values needs a map keyed the way _header_indexes builds it. The number readers answer
 * std::nullopt for a value they refuse.
 */
#include "app/services/timetable/vocabulary/sheet_rows.h"

#include <algorithm>
#include <cmath>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/importers/import_validation_error.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

FirstSheetRows _first_sheet_rows(const std::filesystem::path& path) {
  ExtractedRows read = _read_sheet_rows(path, 1, std::nullopt, [](std::span<const xlsx::Cell> cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const xlsx::Cell& cell) { return _not_empty(cell.value); });
  });
  // Tests the sheet and not `rows`, which may be empty just because the filter dropped each data
  // row.
  if (!read.sheet_has_rows) {
    throw ImportValidationError(std::string(EMPTY_FIRST_SHEET_MESSAGE), std::string(EMPTY_FIRST_SHEET_CODE));
  }
  return {std::move(read.headers), std::move(read.rows), std::move(read.sheet_names)};
}

std::map<std::string, std::size_t> _header_indexes(std::span<const std::string> headers) {
  std::map<std::string, std::size_t> indexes;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // Plain assignment, unlike emplace, lets the later of two equal headers win.
    if (!headers[i].empty()) indexes[canonical(headers[i])] = i;
  }
  return indexes;
}

Value _pick_values(std::span<const Value> cells, const std::map<std::string, std::size_t>& indexes,
                   std::span<const std::string_view> candidates) {
  for (const std::string_view candidate : candidates) {
    const auto found = indexes.find(canonical(candidate));
    // A column beyond the end of a short row passes the turn to the next candidate, while a blank
    // cell inside the row ends the search.
    if (found != indexes.end() && found->second < cells.size()) return cells[found->second];
  }
  return Value{};
}

std::optional<double> _parse_hours(const Value& value) {
  try {
    return parse_weekly_hours(value).value();
  } catch (const TimetableError&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> _parse_int(const Value& value) {
  const std::optional<double> number = normalize_number(value);
  // NaN would slip through both range comparisons below and reach the cast.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // Cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
  const double whole = std::trunc(*number);
  // Beyond what an int64 holds the cast would be undefined.
  if (whole < -9.2e18 || whole > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace dorvas
