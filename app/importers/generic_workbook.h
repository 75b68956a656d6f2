#pragma once
// Reading a generic source workbook (a KRÉTA export, a contact list): the header row and sheet names
// that recognition looks at, and the data rows under a header row that the source import stores.
//
// Workbooks are opened read-only and streamed as stored cell values (a formula cell gives its cached
// result); every call opens the file anew and closes it before it returns, also on failure. Any thread
// may call; calls share nothing.
//
// Failures (ImportValidationError, import_validation_error.h): a file the reader cannot open, or any
// failure while reading it, is `corrupted_workbook` "Az Excel-fájl nem olvasható vagy sérült." (the
// technical cause is logged); a workbook without any sheet is `unknown_import_type` "A fájl szerkezete
// alapján nem azonosítható támogatott KIR-exportként."; a file past one of the reader's limits, and data
// rows that together would be built into more cells than a sheet may hold, get the refusals of
// workbook_limits.h.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/importers/kir_export_reader.h"

namespace dorvas {

// A data row of a generic source: header text -> cell value, in column order, each header once (the KIR
// reader's row type; the rows of one read share one key table).
using SheetRow = KirRow;

// Whether a cell counts as filled: neither empty nor the empty text (a cell of blanks is filled).
bool is_filled_cell(const Value& value);

// The text form of each column up to the row's last cell, "" where the row holds none: a header row as
// the readers keep it.
std::vector<std::string> row_texts(const xlsx::Row& row);

struct FirstSheetHeaders {
  std::vector<std::string> headers;      // row 1 of the first sheet, each cell's text form ("" if empty)
  std::vector<std::string> sheet_names;  // all sheets, workbook order
  std::string first_sheet_title;
};

// The first sheet's first row, all sheet names and the first sheet's title. Reads no further rows.
FirstSheetHeaders _first_sheet_headers(const std::filesystem::path& path);

// The row under `headers`: for every position whose header text is not empty, the header and the cell at
// that position, or an empty value when `cells` is shorter. Of two columns with the same header, the
// later one's cell is kept (at the earlier one's place).
SheetRow _row_dict(std::span<const std::string> headers, std::span<const Value> cells);

struct ExtractedRows {
  std::vector<std::string> headers;      // the header row's cell texts, empty ones included
  std::vector<SheetRow> rows;            // the data rows below it, in sheet order (_row_dict)
  std::vector<std::string> sheet_names;  // all sheets, workbook order
  bool sheet_has_rows = false;           // the sheet held any row at all (header row included)
};

// Which data rows a reader keeps: true keeps the row (the cells it holds, as read, before _row_dict).
using SheetRowFilter = std::function<bool(std::span<const xlsx::Cell> cells)>;

// The reading behind _extract_rows and the timetable's first-sheet rows: the same sheet choice, header
// row and failures, with `keep` deciding which rows below the header are data rows.
ExtractedRows _read_sheet_rows(const std::filesystem::path& path, int header_row,
                               std::optional<std::string_view> sheet_name, const SheetRowFilter& keep);

// The sheet named `sheet_name` when one is given and present, else the first sheet; its row
// `header_row` (1-based) as the header; every later row with at least one filled cell as a data row
// (rows without one are skipped).
ExtractedRows _extract_rows(const std::filesystem::path& path, int header_row = 1,
                            std::optional<std::string_view> sheet_name = std::nullopt);

}  // namespace dorvas
