#pragma once
// The styles part of a workbook (xl/styles.xml), for the reader (workbook_reader.h): which cell formats
// show their number as a date or a date-time (cell_format.h). Read by expat; only its number formats and
// cell formats are looked at, and the part is left once the cell formats end.

#include <cstdint>
#include <vector>

#include "app/core/xlsx/archive.h"
#include "app/core/xlsx/cell_format.h"

namespace dorvas::xlsx::detail {

// The date kind of each cell format (cellXfs), index by index. Throws WorkbookReadError
// (WorkbookLimitError past max_formats).
std::vector<DateFormat> read_cell_date_formats(PartStream& stream, const ReadLimits& limits);

}  // namespace dorvas::xlsx::detail
