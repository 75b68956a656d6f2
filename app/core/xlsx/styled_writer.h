#pragma once
// The one styled sheet layout of the program's list workbooks (the list exports, the KRÉTA timetable
// workbook): row 1 bold on a solid D9EAF7 fill, panes frozen at A2, an auto-filter over the used range
// (A1 to the last used column and row, so at least row 1), and every column min(max(L + 2, 12), 42)
// characters wide, L being the longest text form in the column, row 1 included (see cell_text_length).
// A sheet may raise the 42 (the report workbook allows 48), give single cells a font of their own (a
// title in row 1 keeps the fill) and carry horizontal bar charts over its own cells.
//
// Cells: texts as strings (an "_xHHHH_" in a text escaped as "_x005F_xHHHH_", so that the text reads back
// as written rather than as the character the pattern names; a text beginning with "=", "+", "-" or "@"
// with the quote prefix and the Text number format, the style that keeps it a text when the user edits
// its cell), booleans as spreadsheet booleans, whole and floating-point numbers as numbers, Date as a date
// cell "yyyy.mm.dd", DateTime as "yyyy.mm.dd hh:mm:ss", missing as no cell.
//
// Written with libxlsxwriter, which builds the archive when the workbook is closed, into a temporary file
// beside `path` (partial_file.h) that takes the name `path` once it is complete: a failure leaves neither
// a partial file nor an empty one, and a file that was at `path` stays as it was. Any thread; nothing is
// shared.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"

namespace dorvas::xlsx {

// The workbook could not be written (folder missing, file not writable, a value the format cannot hold).
// what() is a technical English text for the log.
class WorkbookWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Excel's limit on sheet names, in characters.
inline constexpr std::size_t kMaxSheetNameChars = 31;
inline constexpr double kMinColumnWidth = 12;
inline constexpr double kMaxColumnWidth = 42;
inline constexpr std::string_view kHeaderFill = "D9EAF7";

// A font for one cell in place of the sheet's own (row 1 bold, the rest plain); a cell of row 1 keeps
// the fill.
struct CellFont {
  std::size_t row = 0;  // 0-based, as StyledSheet::rows
  std::size_t column = 0;
  bool bold = false;
  double size = 0;          // points; 0 keeps the default size
  std::uint32_t color = 0;  // 0xRRGGBB; 0 keeps the default colour
};

// A horizontal bar chart of one series over cells of its own sheet. Rows and columns are 0-based.
struct BarChart {
  std::size_t anchor_row = 0;  // the chart's top-left corner lies on this cell
  std::size_t anchor_column = 0;
  std::string title;
  std::size_t name_row = 0;  // the cell holding the series' name
  std::size_t name_column = 0;
  std::size_t first_row = 0;  // the categories and values: rows first_row..last_row
  std::size_t last_row = 0;
  std::size_t category_column = 0;
  std::size_t value_column = 0;
  std::string category_axis_title;
  std::string value_axis_title;
  int style = 0;        // Excel's chart style 1..48; 0 keeps the default
  double width_cm = 0;  // 0 keeps the default size
  double height_cm = 0;
};

struct StyledSheet {
  std::string name;                      // cut to kMaxSheetNameChars characters when written
  std::vector<std::vector<Value>> rows;  // rows[0] is row 1 (the styled row); cells[0] column A
  double max_column_width = kMaxColumnWidth;
  std::vector<CellFont> fonts;
  std::vector<BarChart> bar_charts;
};

// The length of a value's text form in characters (code points): 0 for missing, false, 0 and 0.0 and
// the empty text; "True" for true; the decimal form of a number (1.5 -> 3, 2.0 -> 3); 10 for a date;
// 19 for a date-time ("YYYY-MM-DD HH:MM:SS", 26 with microseconds).
std::size_t cell_text_length(const Value& value);

// min(max(L + 2, kMinColumnWidth), max_width) for the longest cell_text_length L of `column`.
double styled_column_width(const std::vector<const Value*>& column, double max_width = kMaxColumnWidth);

// The first kMaxSheetNameChars characters of `title` (never splitting a UTF-8 sequence).
std::string sheet_name_of(std::string_view title);

// Writes the sheets, in order, each styled as above (row 1 filled up to the sheet's last used column), into a
// new workbook at `path` (replacing a file there). The folder must exist. Throws DiskFullError when the
// disk has no room for it, else WorkbookWriteError.
void write_styled_workbook(const std::filesystem::path& path, const std::vector<StyledSheet>& sheets);

}  // namespace dorvas::xlsx
