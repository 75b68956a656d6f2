#pragma once
// Streaming reader of Office Open XML workbooks (.xlsx): sheet names in workbook order and the stored
// cells of a sheet, row by row, as typed Values. Formulas are never evaluated: a formula cell gives the
// result cached in the file.
//
// Cell types:
//   shared and inline strings (rich-text runs joined, phonetic runs left out), cached formula texts
//                             -> text, with the format's "_xHHHH_" escapes decoded
//   booleans                  -> bool
//   error cells               -> their text as stored ("#N/A", "#DIV/0!"), so a reader sees what Excel shows
//   numbers                   -> int64 when written as an integer ("5"), double otherwise ("5.0", "1.5",
//                                "1E3"); an integer too large for int64 becomes a double
//   numbers with a date format (styles.xml, built-in or custom; see cell_format.h)
//                             -> Date or DateTime in the workbook's 1900 or 1904 date system; a serial
//                                that names no real day stays a number
//   ISO 8601 date cells (t="d") -> Date or DateTime (text when unreadable)
//   empty or absent cells     -> missing
//
// Streaming: a sheet is inflated and parsed in 64 KiB pieces while its rows are taken; one row is held at
// a time. The shared-string table and the number formats are read once per Workbook, on the first sheet
// opened. Opening a Workbook reads only the workbook part and its relationships.
//
// Every malformed input ends in WorkbookReadError, never a crash or an endless read: a file that is not a
// zip archive, an archive without a workbook, a missing or malformed part, a part that inflates past the
// limits (ReadLimits), a shared-string index out of range, a cell reference or row number outside
// A1:XFD1048576. The dimension a sheet declares is ignored, so it allocates nothing.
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

// Caps that keep a hostile archive from filling memory or time.
struct ReadLimits {
  std::uint64_t max_part_bytes = std::uint64_t{256} << 20;   // inflated bytes of any one part
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;    // inflated bytes read through one Workbook
  std::uint64_t max_compression_ratio = 250;                 // inflated : compressed size of one part,
  std::uint64_t ratio_grace_bytes = std::uint64_t{4} << 20;  // checked once the part has inflated past this
  // Cell slots handed out for one sheet (the sum of the rows' widths, missing cells included). A row is
  // as wide as its last cell, so a few bytes of XML can make one 16384 cells wide; this bounds the work
  // such a sheet causes. Real sheets stay far below: 10,000 rows x 31 columns are 310,000.
  std::uint64_t max_sheet_cells = std::uint64_t{64} << 20;
};

// One row present in the sheet's XML. Rows the sheet leaves out are not reported.
struct Row {
  std::uint32_t number = 0;  // 1-based row number
  // cells[0] is column A. Columns without a cell are missing; the vector ends at the last cell present
  // in the row, so it may be shorter than other rows (or empty).
  std::vector<Value> cells;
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

class SheetReader;

class Workbook {
 public:
  // Opens the file read-only and reads its workbook part. Throws WorkbookReadError.
  explicit Workbook(const std::filesystem::path& path, ReadLimits limits = {});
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
