/*
 * Writes small workbooks into a temporary folder and checks the SheetLayout that
 * Workbook::sheet_layout returns for them: frozen pane cell, auto-filter range and column widths.
 * The raw sheet XML is put in by hand, so odd and broken markup can be tried as well. Unreadable
 * layout data must end in WorkbookReadError, a bad sheet index in std::out_of_range.
 */
#include <gtest/gtest.h>

#include "app/core/xlsx/workbook_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::xlsx {
namespace {

using dorvas::testing::RawSheet;
using dorvas::testing::RawWorkbook;
using dorvas::testing::TempDir;
using dorvas::testing::write_raw_xlsx;

// The layout of a one-sheet workbook whose sheet part has `before` ahead of <sheetData>.
SheetLayout layout_of(const std::string& before, const std::string& cells = "") {
  // Declared before the workbook, so the folder object outlives the reader that works on a file in
  // it.
  TempDir dir;
  const auto path = dir.path() / "layout.xlsx";
  write_raw_xlsx(path, RawWorkbook{{RawSheet{"Lap", cells, before}}});
  Workbook workbook(path);
  return workbook.sheet_layout(0);
}

TEST(SheetLayout, ReadsFrozenPaneColumnsAndAutoFilter) {
  TempDir dir;
  const auto path = dir.path() / "layout.xlsx";
  // An autoFilter follows the cells, so this sheet part is spelled out in full.
  dorvas::testing::write_zip(path, [] {
    // Starts from the fixture's full set of parts and swaps the content of one, so the rest of the
    // package still fits the sheet.
    auto parts = dorvas::testing::raw_workbook_parts(RawWorkbook{{RawSheet{"Lap", "", ""}}});
    for (auto& part : parts) {
      if (part.name == "xl/worksheets/sheet1.xml") {
        part.content =
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
            R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" )"
            R"(activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
            R"(<cols><col min="1" max="1" width="42.7109375" customWidth="1"/>)"
            R"(<col min="2" max="4" width="12" customWidth="1"/></cols>)"
            R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row></sheetData>)"
            R"(<autoFilter ref="A1:D1"/></worksheet>)";
      }
    }
    return parts;
  }());
  Workbook workbook(path);
  const SheetLayout layout = workbook.sheet_layout(0);
  // CellRef is column first, then row: "A2" is column 1, row 2.
  EXPECT_EQ(layout.frozen_top_left, (CellRef{1, 2}));
  EXPECT_EQ(layout.auto_filter, "A1:D1");
  // Columns 2 to 4 stay one range, and exact comparison works because 42.7109375 is 42 + 91/128,
  // which a double holds exactly.
  EXPECT_EQ(layout.columns, (std::vector<ColumnWidth>{{1, 1, 42.7109375}, {2, 4, 12}}));
}

TEST(SheetLayout, SheetWithoutPresentationHasNone) {
  const SheetLayout layout = layout_of("", R"(<row r="1"><c r="A1"><v>5</v></c></row>)");
  EXPECT_EQ(layout.frozen_top_left, std::nullopt);
  EXPECT_EQ(layout.auto_filter, "");
  EXPECT_TRUE(layout.columns.empty());
}

TEST(SheetLayout, SplitPaneThatIsNotFrozenIsNoFrozenPane) {
  // The pane has no state attribute, so its topLeftCell must not be taken for a frozen cell.
  const SheetLayout layout = layout_of(
      R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="600" topLeftCell="A3"/></sheetView></sheetViews>)");
  EXPECT_EQ(layout.frozen_top_left, std::nullopt);
}

TEST(SheetLayout, MalformedColumnsAreReadErrors) {
  // In order: a column below 1, a range running backwards, one column past the format's 16384, a
  // width that is no number, and a cell reference with the row before the column.
  const std::vector<std::string> cases = {
      R"(<cols><col min="0" max="1" width="12"/></cols>)",
      R"(<cols><col min="3" max="2" width="12"/></cols>)",
      R"(<cols><col min="1" max="16385" width="12"/></cols>)",
      R"(<cols><col min="1" max="1" width="wide"/></cols>)",
      R"(<sheetViews><sheetView><pane state="frozen" topLeftCell="2A"/></sheetView></sheetViews>)",
  };
  for (const std::string& before : cases) {
    EXPECT_THROW(layout_of(before), WorkbookReadError) << before;
  }
}

TEST(SheetLayout, BadSheetIndexIsOutOfRange) {
  TempDir dir;
  const auto path = dir.path() / "layout.xlsx";
  write_raw_xlsx(path, RawWorkbook{{RawSheet{"Lap", "", ""}}});
  Workbook workbook(path);
  // The workbook has one sheet, so 1 is the first index past the end.
  EXPECT_THROW(workbook.sheet_layout(1), std::out_of_range);
}

}  // namespace
}  // namespace dorvas::xlsx
