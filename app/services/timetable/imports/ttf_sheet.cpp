/*
 * Reads the first worksheet of a workbook into memory and picks from it the cells that hold weekly
 * hours. read_ttf_worksheet sorts the rows by number into class headers, group headers and data
 * rows and notes the last row number and the greatest width; the other functions work on that
 * result and do not return to the file. Cell columns count from 0 and row numbers from 1.
 */
#include "app/services/timetable/imports/ttf_sheet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/core/xlsx/cell_format.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

constexpr std::size_t kFirstHourColumn = 3;  // column D
constexpr std::uint32_t kFirstDataRow = 4;

std::string cleaned(const Value& value) { return clean_text(value).value_or(""); }

// An empty cell and a text that parse_weekly_hours refuses both give nothing, so one odd cell is
// passed over instead of ending the import.
std::optional<double> hour_count(const Value& value) {
  if (is_null(value)) return std::nullopt;
  try {
    return parse_weekly_hours(value).value();
  } catch (const TimetableError&) {
    return std::nullopt;
  }
}

// One of the two headers is enough to keep a column, but a group header that reads "csoport" or
// "osszesen" in canonical form drops it even when the class header has text.
bool skipped_column(const std::string& class_header, const std::string& group_header) {
  if (class_header.empty() && group_header.empty()) return true;
  const std::string group = canonical(group_header);
  return group == "csoport" || group == "osszesen";
}

}  // namespace

TtfWorksheet read_ttf_worksheet(const std::filesystem::path& path) {
  xlsx::Workbook workbook(path);
  TtfWorksheet sheet;
  sheet.sheet_names = workbook.sheet_names();
  if (sheet.sheet_names.empty()) return sheet;
  sheet.title = sheet.sheet_names.front();
  xlsx::SheetReader reader = workbook.open_sheet(0);
  while (xlsx::Row* row = reader.next()) {
    // Number and width are read before the row is moved out below. Row 3 counts here too, although
    // no branch keeps it.
    sheet.last_row = row->number;
    sheet.width = std::max(sheet.width, row->width());
    if (row->number == 1) {
      sheet.class_headers = std::move(*row);
    } else if (row->number == 2) {
      sheet.group_headers = std::move(*row);
    } else if (row->number >= kFirstDataRow) {
      sheet.data_rows.push_back(std::move(*row));
    }
  }
  return sheet;
}

std::vector<TtfCell> recognised_ttf_cells(const TtfWorksheet& sheet) {
  // Only a column with a header can hold a recognised cell, so the header rows' cells are all that is
  // looked at, however wide a data row claims to be.
  std::vector<std::string> class_headers(sheet.width);
  std::vector<std::string> group_headers(sheet.width);
  for (const xlsx::Cell& cell : sheet.class_headers.cells) class_headers[cell.column] = cleaned(cell.value);
  for (const xlsx::Cell& cell : sheet.group_headers.cells) group_headers[cell.column] = cleaned(cell.value);
  // Columns A to C stay false, so a number standing there is not taken for hours.
  std::vector<bool> counted(sheet.width, false);
  for (const xlsx::Row* headers : {&sheet.class_headers, &sheet.group_headers}) {
    for (const xlsx::Cell& cell : headers->cells) {
      const std::size_t column = cell.column;
      if (column >= kFirstHourColumn)
        counted[column] = !skipped_column(class_headers[column], group_headers[column]);
    }
  }
  std::vector<TtfCell> cells;
  for (const xlsx::Row& row : sheet.data_rows) {
    const std::string teacher = cleaned(row.at(0));
    const std::string subject = cleaned(row.at(1));
    if (teacher.empty() || subject.empty()) continue;
    for (const xlsx::Cell& cell : row.cells) {
      const std::size_t column = cell.column;
      if (!counted[column]) continue;
      const std::optional<double> hours = hour_count(cell.value);
      if (!hours) continue;
      // Columns are 0-based here and 1-based in a cell reference: column 4 of row 7 is passed as 5
      // and gives "E7".
      cells.push_back(TtfCell{teacher, subject, *hours, class_headers[column], group_headers[column],
                              row.number,
                              xlsx::cell_ref_text({static_cast<std::uint32_t>(column + 1), row.number})});
    }
  }
  return cells;
}

std::int64_t ttf_row_count(const TtfWorksheet& sheet) {
  // The cast to a signed type precedes the subtraction: last row 10 gives 7, and last row 2 gives
  // -1 and so 0, where unsigned arithmetic would wrap round.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(sheet.last_row) - 3);
}

std::vector<std::string> ttf_columns(const TtfWorksheet& sheet) {
  std::vector<std::string> columns;
  columns.reserve(sheet.width);
  for (std::size_t column = 0; column < sheet.width; ++column)
    columns.push_back(cleaned(sheet.group_headers.at(column)));
  return columns;
}

}  // namespace dorvas
