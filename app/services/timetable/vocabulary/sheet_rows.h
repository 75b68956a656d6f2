#pragma once
// Reading the rows of a timetable workbook (KRÉTA master-data exports, the subject distribution, an
// existing timetable): the first sheet under its header row, and picking a field of a row by candidate
// headers compared in `canonical` form.
//
// Pure functions over the file or the cells; any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/value.h"
#include "app/importers/generic_workbook.h"
#include "app/importers/source_linking.h"

namespace dorvas {

struct FirstSheetRows {
  std::vector<std::string> headers;      // row 1, each cell's text ("" under an empty cell)
  std::vector<SheetRow> rows;            // the data rows from row 2 (_row_dict), in sheet order
  std::vector<std::string> sheet_names;  // workbook order
};

// The message and code of a workbook whose first sheet holds no row at all.
inline constexpr std::string_view EMPTY_FIRST_SHEET_CODE = "empty_sheet";
inline constexpr std::string_view EMPTY_FIRST_SHEET_MESSAGE =
    "Az Excel-fájl első munkalapja üres, nincs benne feldolgozható sor.";

// `_first_sheet_rows`: the first worksheet in workbook order; a data row is kept when one of its cells is
// `_not_empty` (so a row of "-" or "nincs" alone is dropped). Throws ImportValidationError: the workbook
// reader's failures as generic_workbook.h says, and EMPTY_FIRST_SHEET_CODE for a first sheet without rows.
FirstSheetRows _first_sheet_rows(const std::filesystem::path& path);

// `_header_indexes`: canonical form of each non-empty header -> its column index; of two headers with the
// same form, the later column.
std::map<std::string, std::size_t> _header_indexes(std::span<const std::string> headers);

// `_pick` is the registry import's own (app/importers/source_linking.h): the same rule serves both.

// `_pick_values`: the cell of the first candidate that has a column within `cells`, present or not; a
// missing Value when none.
Value _pick_values(std::span<const Value> cells, const std::map<std::string, std::size_t>& indexes,
                   std::span<const std::string_view> candidates);

// `_parse_hours`: weekly hours by parse_weekly_hours, std::nullopt where that refuses the value.
std::optional<double> _parse_hours(const Value& value);

// `_parse_int`: normalize_number with the fraction cut off, std::nullopt when not a number (or out of
// range).
std::optional<std::int64_t> _parse_int(const Value& value);

}  // namespace dorvas
