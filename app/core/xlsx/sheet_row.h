#pragma once
// The rows a sheet is read into (workbook_reader.h): the cells a row holds, in column order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/core/value.h"

namespace dorvas::xlsx {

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

}  // namespace dorvas::xlsx
