#pragma once
// How a workbook read fails (workbook_reader.h): the reader's error, and the limits past which a readable
// file is refused as larger than any real one, with the error that says which and where.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/xlsx/cell_format.h"

namespace dorvas::xlsx {

// The file cannot be read as a workbook. what() is a technical English text for the log; importers
// translate it into their own user-facing error.
class WorkbookReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which of the ReadLimits a file went past.
enum class WorkbookLimit : std::uint8_t {
  inflated_size,   // a part or the whole archive inflates past its size or compression ratio
  sheet_cells,     // a sheet holds more cells than max_sheet_cells
  sheet_rows,      // a sheet holds more rows than max_sheet_rows
  cell_text,       // a cell's text (or stored value) is longer than max_cell_chars
  shared_strings,  // the shared-string table holds more strings or bytes than its limits
  structure        // more archive entries, sheets, relationships or cell formats than their limits, a
                   // sheet name too long, or a piece of markup too long
};

// A readable workbook larger than any real one. sheet() and cell() say where, when the limit is met in a
// sheet (sheet() is the sheet's name, cell() the cell whose text is too long); limit_value() is the limit
// in force (cells, rows, characters, strings; bytes for the size limits).
class WorkbookLimitError : public WorkbookReadError {
 public:
  WorkbookLimitError(WorkbookLimit limit, std::uint64_t limit_value, const std::string& what,
                     std::string sheet = {}, std::optional<CellRef> cell = std::nullopt)
      : WorkbookReadError(what),
        limit_(limit),
        limit_value_(limit_value),
        sheet_(std::move(sheet)),
        cell_(cell) {}

  WorkbookLimit limit() const noexcept { return limit_; }
  std::uint64_t limit_value() const noexcept { return limit_value_; }
  const std::string& sheet() const noexcept { return sheet_; }
  const std::optional<CellRef>& cell() const noexcept { return cell_; }

 private:
  WorkbookLimit limit_;
  std::uint64_t limit_value_;
  std::string sheet_;
  std::optional<CellRef> cell_;
};

// The cells of a sheet that a reader and the rows built from it hold at most. The largest real file, a
// KIR export of 10,000 rows x 31 columns, holds 310,000; this is nearly seven times that.
inline constexpr std::uint64_t kMaxSheetCells = std::uint64_t{2} << 20;

// The longest text a cell may hold: Excel's own limit, so no file a real program wrote ever meets it,
// while a crafted name of megabytes is refused before any page has to show it.
inline constexpr std::uint32_t kMaxCellChars = 32767;

// Caps that keep a hostile archive from filling memory or time. Each is far beyond what a real school's
// file holds; a file past one is refused (WorkbookLimitError), never read in part.
struct ReadLimits {
  // Inflated bytes of any one part (a sheet of max_sheet_cells cells as Excel writes them is under 100 MB)
  // and of all parts read through one Workbook.
  std::uint64_t max_part_bytes = std::uint64_t{128} << 20;
  std::uint64_t max_total_bytes = std::uint64_t{512} << 20;
  std::uint64_t max_compression_ratio = 250;                 // inflated : compressed size of one part,
  std::uint64_t ratio_grace_bytes = std::uint64_t{4} << 20;  // checked once the part has inflated past this
  // Cells holding a value in one sheet, counted as the file gives them (a column given twice counts
  // twice). Cells the sheet leaves out cost nothing, however far apart the present ones are.
  std::uint64_t max_sheet_cells = kMaxSheetCells;
  std::uint64_t max_sheet_rows = kMaxRows;  // rows in one sheet's XML, empty ones included
  // Characters (code points) of one cell's text, and of any other stored value (a number's digits).
  std::uint32_t max_cell_chars = kMaxCellChars;
  // The shared-string table: its strings and the bytes of their texts all together (an unused string, and
  // one past max_cell_chars, count too).
  std::uint64_t max_shared_strings = kMaxSheetCells;
  std::uint64_t max_shared_string_bytes = std::uint64_t{64} << 20;
  // Entries of the zip archive (a workbook of a real program has tens; every image is one).
  std::uint64_t max_archive_entries = 10000;
  // Sheets of the workbook, relationships of one part, and cell formats or number formats of the styles.
  std::uint64_t max_sheets = 4096;
  std::uint64_t max_relationships = 65536;
  std::uint64_t max_formats = 65536;
  // The longest sheet name, in characters (Excel allows 31).
  std::uint32_t max_sheet_name_chars = 255;
  // The longest single piece of XML markup (a start tag with its attributes, a comment): the parser holds
  // one whole, so a crafted attribute of megabytes would otherwise sit in memory twice over.
  std::uint64_t max_markup_bytes = std::uint64_t{1} << 20;
};

}  // namespace dorvas::xlsx
