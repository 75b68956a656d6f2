#pragma once
// The reading of a subject-distribution workbook ("KRÉTA Tantárgyfelosztás export"): its first worksheet,
// with the class headers in row 1, the group headers in row 2, row 3 ignored, and from row 4 on one row
// per teacher (column A) and subject (column B) with the weekly hours of each class or group column from
// column D on. Column C is ignored.
//
// Pure functions over the file; any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/value.h"
#include "app/core/xlsx/workbook_reader.h"

namespace dorvas {

// The first worksheet, read once into memory.
struct TtfWorksheet {
  std::string title;                     // the worksheet's name
  std::vector<std::string> sheet_names;  // every sheet of the workbook, in order
  xlsx::Row class_headers;               // row 1
  xlsx::Row group_headers;               // row 2
  std::vector<xlsx::Row> data_rows;      // rows 4 and on that the sheet holds, in order
  std::uint32_t last_row = 0;            // number of the last row the sheet holds (0 for none)
  std::size_t width = 0;                 // columns up to the last cell of the widest row, headers included
};

// Reads `path`. Throws xlsx::WorkbookReadError for a file that is not a readable workbook.
TtfWorksheet read_ttf_worksheet(const std::filesystem::path& path);

// One hour cell that the import recognises: a teacher and a subject, an hour count that
// parse_weekly_hours accepts, under a column whose headers are not both empty and whose group header is
// not "csoport" or "osszesen" in canonical form.
struct TtfCell {
  std::string teacher;  // clean_text of column A
  std::string subject;  // clean_text of column B
  double weekly_hours = 0;
  std::string class_header;  // clean_text of row 1, "" when empty
  std::string group_header;  // clean_text of row 2, "" when empty
  std::uint32_t row = 0;
  std::string cell;  // "E7"

  bool operator==(const TtfCell&) const = default;
};

// The recognised cells, row by row and left to right.
std::vector<TtfCell> recognised_ttf_cells(const TtfWorksheet& sheet);

// The batch's row count: the rows after row 3, never below 0.
std::int64_t ttf_row_count(const TtfWorksheet& sheet);
// The batch's columns: the texts of row 2 over the sheet's width ("" for an empty cell).
std::vector<std::string> ttf_columns(const TtfWorksheet& sheet);

}  // namespace dorvas
