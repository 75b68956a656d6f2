#pragma once
// Streaming reader of Office Open XML workbooks (.xlsx): sheet names in workbook order and the stored
// cells of a sheet, row by row, as typed Values. Formulas are never evaluated: a formula cell gives the
// result cached in the file.
//
// Cell types:
//   shared and inline strings (rich-text runs joined, phonetic runs left out), cached formula texts
//                             -> text, with the format's "_xHHHH_" escapes decoded, in Unicode
//                                composition (nfc, app/core/unicode_text.h): a name typed decomposed reads
//                                as the same name typed composed
//   booleans                  -> bool
//   error cells               -> their text as stored ("#N/A", "#DIV/0!"), so a reader sees what Excel shows
//   numbers                   -> int64 when written as an integer ("5"), double otherwise ("5.0", "1.5",
//                                "1E3"); an integer too large for int64 becomes a double
//   numbers with a date format (styles.xml, built-in or custom; see cell_format.h)
//                             -> Date or DateTime in the workbook's 1900 or 1904 date system; a serial
//                                that names no real day stays a number
//   ISO 8601 date cells (t="d") -> Date or DateTime (text when unreadable)
//   cells without a value (absent, or a style alone)
//                             -> not in the row (Row::at gives a missing value)
//
// Streaming: a sheet is inflated and parsed in 64 KiB pieces while its rows are taken; one row is held at
// a time, and only the cells it holds: a row whose one cell sits in column XFD costs one cell, not 16,384.
// The shared-string table and the number formats are read once per Workbook, on the first sheet opened.
// Opening a Workbook reads only the workbook part and its relationships. A sheet and a shared-string table
// written the plain way spreadsheet programs write them are read straight from their bytes (the exact
// form each takes: sheet_scan.h, shared_strings.h); anything else in them is read by expat, so that every
// file reads as expat reads it, its errors included (XmlReading).
//
// Files: archive.h (the zip archive under the limits), part_xml.h (the expat parse the parts share),
// shared_strings.h, styles.h, sheet_cells.h (cells into Rows), sheet_scan.h (the direct read of a sheet);
// this file's .cpp reads the package parts and ties them together.
//
// Every malformed input ends in WorkbookReadError, never a crash or an endless read: a file that is not a
// zip archive, an archive without a workbook, a missing or malformed part, a shared-string index out of
// range, a cell reference or row number outside A1:XFD1048576. The dimension a sheet declares is ignored,
// so it allocates nothing. A readable file that is larger than any real one (ReadLimits) ends in its
// subclass WorkbookLimitError, which says which limit and where, for the importers' own refusal.
//
// Threads: a Workbook and the SheetReaders made from it form one unit that one thread uses at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/value.h"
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

// A cell the sheet's XML holds with a value. A cell with only a style is not one.
struct Cell {
  std::uint32_t column = 0;  // 0-based: column A is 0
  Value value;
};

// One row present in the sheet's XML. Rows the sheet leaves out are not reported.
struct Row {
  std::uint32_t number = 0;  // 1-based row number
  // The row's cells in column order, each column once (of two cells the file gives for one column, the
  // later). Columns without a cell are left out, so the vector holds what the file holds.
  std::vector<Cell> cells;

  // One past the last cell's column: 0 for a row without cells, 16384 for a row whose last cell is XFD.
  std::size_t width() const { return cells.empty() ? 0 : std::size_t{cells.back().column} + 1; }
  // The value in `column` (0-based), or a missing value when the row holds no cell there.
  const Value& at(std::size_t column) const;
};

// What a sheet declares about its presentation, beside its cells: frozen panes, the auto-filter range and
// column widths. Read for checking what a writer produced; the importers need none of it.
struct ColumnWidth {
  std::uint32_t first = 0;  // 1-based columns first..last share the width
  std::uint32_t last = 0;
  double width = 0;  // in characters, as stored
  bool operator==(const ColumnWidth&) const = default;
};

struct SheetLayout {
  // The first cell below and right of a frozen pane ("A2" freezes row 1); none without a frozen pane.
  std::optional<CellRef> frozen_top_left;
  std::string auto_filter;           // the auto-filter's range as stored ("A1:K1"); empty without one
  std::vector<ColumnWidth> columns;  // in the sheet's order
};

// How the XML of sheets and shared strings is read. Both ways give the same rows and the same errors; the
// direct read is what makes a large sheet quick, expat_only the reference it is held to.
enum class XmlReading : std::uint8_t {
  direct_where_plain,  // straight from the bytes while they are in the plain form, the rest by expat
  expat_only           // every part by expat
};

class SheetReader;

class Workbook {
 public:
  // Opens the file read-only and reads its workbook part. Throws WorkbookReadError.
  explicit Workbook(const std::filesystem::path& path, ReadLimits limits = {},
                    XmlReading reading = XmlReading::direct_where_plain);
  ~Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // All sheets (worksheets and chart sheets, hidden ones too) in workbook order.
  const std::vector<std::string>& sheet_names() const;
  bool uses_1904_dates() const;

  // A reader positioned before the first row of sheet `index` (0-based, workbook order). Throws
  // std::out_of_range for a bad index and WorkbookReadError when the sheet part or the shared strings or
  // styles cannot be read. The reader keeps the archive open; it may outlive this object.
  SheetReader open_sheet(std::size_t index);

  // The layout of sheet `index`. Reads the whole sheet part (cells are skipped, not decoded). Throws
  // std::out_of_range for a bad index and WorkbookReadError for a missing or malformed sheet part.
  SheetLayout sheet_layout(std::size_t index);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class SheetReader {
 public:
  ~SheetReader();
  SheetReader(SheetReader&&) noexcept;
  SheetReader& operator=(SheetReader&&) noexcept;
  SheetReader(const SheetReader&) = delete;
  SheetReader& operator=(const SheetReader&) = delete;

  // The next row, or nullptr after the last one. The row belongs to the reader and stays valid until
  // the next call; the caller may move its cells out. Throws WorkbookReadError on malformed content;
  // after a throw every call returns nullptr.
  Row* next();

 private:
  friend class Workbook;
  struct Impl;
  explicit SheetReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvas::xlsx
