/*
 * Checks how the first sheet of a subject distribution workbook is turned into hour cells. Rows 1
 * and 2 carry the class and group headers over the columns from D on, row 3 is skipped, and
 * teacher rows start at row 4 with the teacher in A and the subject in B. The tests write a
 * workbook, read it and then ask for cells, row count or columns; the last one expects the reading
 * itself to fail.
 */
#include "app/services/timetable/imports/ttf_sheet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/values.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::FixtureSheet;
using testing::kNone;
using testing::text;
using testing::write_xlsx;

class TtfSheetTest : public ::testing::Test {
 protected:
  // The second sheet is there to show that its name is listed while the cells come from the first.
  TtfWorksheet read(const std::vector<std::vector<Value>>& rows, const std::string& name = "TTF") {
    const auto path = dir_.path() / "ttf.xlsx";
    write_xlsx(path, {FixtureSheet{name, rows}, FixtureSheet{"Második", {{text("x")}}}});
    return read_ttf_worksheet(path);
  }
  testing::TempDir dir_;
};

TEST_F(TtfSheetTest, RecognisesHourCellsUnderUsableHeadersOnly) {
  const Value none;
  const TtfWorksheet sheet = read({
      {text("Tanár"), text("Tantárgy"), none, text("9.A"), text("9.A"), text("9.B"), none, text("Összes"),
       none},
      {none, none, none, text("Osztály"), text(" angol  1 "), none, none, text("Összesen"), text("csoport")},
      {text("ignored"), text("row"), none, text("5")},
      {text(" Kovács  Éva "), text("Matematika"), text("C is ignored"), text("4,5"), Value(2.0),
       std::int64_t{3}, std::int64_t{7}, std::int64_t{9}, std::int64_t{1}},
      {text("Nagy Ádám"), text("Angol"), none, Value(0.0), std::int64_t{-2}, Value(4.3), text("sok"), none,
       none, text("1.5")},
      {text("Nincs Tárgy"), none, none, std::int64_t{2}},
      {none, none, none, none},
      {text("Tóth Béla"), text("Ének"), none, text("1.0")},
  });
  EXPECT_EQ(sheet.title, "TTF");
  EXPECT_EQ(sheet.sheet_names, (std::vector<std::string>{"TTF", "Második"}));
  // Column G has no headers, H is a total, I a generic group; J (row 5) has neither header.
  const std::vector<TtfCell> expected = {
      {"Kovács Éva", "Matematika", 4.5, "9.A", "Osztály", 4, "D4"},
      {"Kovács Éva", "Matematika", 2.0, "9.A", "angol 1", 4, "E4"},
      {"Kovács Éva", "Matematika", 3.0, "9.B", "", 4, "F4"},
      {"Tóth Béla", "Ének", 1.0, "9.A", "Osztály", 8, "D8"},
  };
  // Row 5 yields nothing: zero, a negative number, 4.3 and a word are no hours, and the 1.5 in J
  // has no header. Outer spaces are trimmed and inner runs reduced to one, in names and in
  // headers.
  EXPECT_EQ(recognised_ttf_cells(sheet), expected);
  // Counts sheet rows from row 4 on, 8 - 3 = 5, whether or not they gave cells, with the empty row
  // 7 included.
  EXPECT_EQ(ttf_row_count(sheet), 5);
  EXPECT_EQ(ttf_columns(sheet),
            (std::vector<std::string>{"", "", "", "Osztály", "angol 1", "", "", "Összesen", "csoport", ""}));
}

TEST_F(TtfSheetTest, ASheetOfFewerThanFourRowsHasNoCellsAndNoRows) {
  const TtfWorksheet sheet = read({{text("a"), text("b"), text("c"), text("9.A")}, {}, {text("x")}});
  EXPECT_TRUE(recognised_ttf_cells(sheet).empty());
  // Stays 0 instead of going below it when the sheet is no longer than its header.
  EXPECT_EQ(ttf_row_count(sheet), 0);
  EXPECT_EQ(ttf_row_count(read({{text("only")}})), 0);
}

TEST_F(TtfSheetTest, RowsEndingInTheLastColumnCostTheirCellsAndGiveTheSameCells) {
  // 4,000 teacher rows, each with a stray cell in XFD: the column has no header, so nothing is read from
  // it, and the sheet is read in the time of its 20,000 cells (not of 65 million columns).
  std::string data = testing::row_xml(1, {kNone, kNone, kNone, text("9.A")}) +
                     testing::row_xml(2, {kNone, kNone, kNone, text("angol")});
  // Rows 4 to 4003 make 4,000; row 3 is left out of the XML, and the later rows keep their own
  // numbers.
  for (std::uint32_t r = 4; r < 4004; ++r) {
    data += testing::row_xml(r, {Value("Tanár " + std::to_string(r)), text("Angol"), kNone, std::int64_t{2}},
                             {{xlsx::kMaxColumns, std::int64_t{1}}});
  }
  const auto path = dir_.path() / "wide.xlsx";
  testing::write_raw_xlsx(path, {{{"TTF", data, ""}}});
  const auto start = std::chrono::steady_clock::now();
  const TtfWorksheet sheet = read_ttf_worksheet(path);
  const std::vector<TtfCell> cells = recognised_ttf_cells(sheet);
  // The time covers both reading and recognising.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  ASSERT_EQ(cells.size(), 4000u);
  EXPECT_EQ(cells.back(), (TtfCell{"Tanár 4003", "Angol", 2.0, "9.A", "angol", 4003, "D4003"}));
  // The stray cells stretch the width to the last column, though they yield no hour cells.
  EXPECT_EQ(sheet.width, xlsx::kMaxColumns);
  EXPECT_EQ(ttf_row_count(sheet), 4000);
}

TEST_F(TtfSheetTest, AFileThatIsNotAWorkbookFailsToRead) {
  const auto path = dir_.path() / "broken.xlsx";
  testing::write_zip(path, {{"hello.txt", "not a workbook"}});
  EXPECT_THROW(read_ttf_worksheet(path), xlsx::WorkbookReadError);
}

}  // namespace
}  // namespace dorvas
