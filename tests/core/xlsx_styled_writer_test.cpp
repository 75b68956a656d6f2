/*
 * Exercises write_styled_workbook together with the helpers that measure text, fit column widths
 * and cut sheet names. Written files are read back in two ways: through Workbook for values and
 * layout, and straight from the zip package for styles and shared strings, which the reader's
 * values do not show. The failure tests look at the folder afterwards, since a failed write must
 * leave no new file and must keep an earlier one.
 */
#include "app/core/xlsx/styled_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "app/core/disk_full_error.h"
#include "app/core/xlsx/workbook_reader.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::xlsx {
namespace {

using dorvas::testing::describe_value;
using dorvas::testing::TempDir;

// Pairs a value with the character count expected for it.
struct LengthCase {
  Value value;
  std::size_t length;
};

// Empty, false and zero values count as 0, not as the length of "False" or "0". The sign counts,
// so -120 gives 4. Letters count once whatever their UTF-8 size: "árvíztűrő" is 9 characters in 13
// bytes. A date has the 10 characters of 2025-09-01, and a date with time has 19.
TEST(StyledWriter, CellTextLengthCountsCharactersOfTheTextForm) {
  const std::vector<LengthCase> cases = {
      {Value(), 0},
      {Value(false), 0},
      {Value(true), 4},  // "True"
      {Value(std::int64_t{0}), 0},
      {Value(0.0), 0},
      {Value(std::int64_t{-120}), 4},
      {Value(1.5), 3},
      {Value(2.0), 3},  // "2.0"
      {Value(std::string()), 0},
      {Value(std::string("árvíztűrő")), 9},
      {Value(Date{2025, 9, 1}), 10},
      {Value(DateTime{{2025, 9, 1}, 10, 15, 0, 0}), 19},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(cell_text_length(c.value), c.length) << describe_value(c.value);
  }
}

// The rule is longest + 2, held between 12 and 42. Ten characters land exactly on the lower bound
// (10 + 2 = 12), eleven are the first to pass it (13), forty reach the upper bound (42) and fifty
// are cut back to it. A column with no cells gets the minimum.
TEST(StyledWriter, ColumnWidthIsLongestTextPlusTwoBetweenTwelveAndFortyTwo) {
  struct Case {
    std::vector<std::string> texts;
    double width;
  };
  const std::vector<Case> cases = {
      {{"a", "bb"}, 12},
      {{std::string(10, 'x')}, 12},
      {{std::string(11, 'x')}, 13},
      {{"rövid", std::string(30, 'y')}, 32},
      {{std::string(40, 'x')}, 42},
      {{std::string(50, 'x')}, 42},
      {{}, 12},
  };
  for (const Case& c : cases) {
    std::vector<Value> values(c.texts.begin(), c.texts.end());
    // Holds pointers into `values`, which is complete by now and must not grow while they are in
    // use, as growing could move its elements.
    std::vector<const Value*> column;
    for (const Value& v : values) column.push_back(&v);
    EXPECT_EQ(styled_column_width(column), c.width) << c.texts.size();
  }
}

// The limit counts characters, not bytes: "ő" takes two bytes in UTF-8, so the last result is 31
// characters but 32 bytes long. A cut made by bytes would leave half a letter at the end.
TEST(StyledWriter, SheetNameIsCutToThirtyOneCharactersWithoutSplittingLetters) {
  EXPECT_EQ(sheet_name_of("Tanulók"), "Tanulók");
  EXPECT_EQ(sheet_name_of(std::string(40, 'a')), std::string(31, 'a'));
  // 30 ASCII letters, then "őű": the cut keeps whole "ő" and drops "ű".
  EXPECT_EQ(sheet_name_of(std::string(30, 'a') + "őű"), std::string(30, 'a') + "ő");
}

TEST(StyledWriter, WritesTypedCellsFrozenHeaderFilterAndFittedWidths) {
  TempDir dir;
  const auto path = dir.path() / "lista.xlsx";
  StyledSheet sheet;
  // Longer than 31 characters on purpose. The cut falls right after the comma and the blank, and
  // the trailing blank is kept in the name read back below.
  sheet.name = "Egy nagyon hosszú munkalapnév, ami nem fér el";
  sheet.rows = {
      {Value(std::string("Név")), Value(std::string("Kor")), Value(std::string("SNI")),
       Value(std::string("Született")), Value(std::string("Rögzítve"))},
      {Value(std::string(50, 'n')), Value(std::int64_t{12}), Value(true), Value(Date{2014, 5, 6}),
       Value(DateTime{{2025, 9, 1}, 10, 15, 0, 0})},
      {Value(std::string("Kiss Anna")), Value(12.5), Value(false), Value(), Value()},
  };
  write_styled_workbook(path, {sheet});

  Workbook workbook(path);
  EXPECT_EQ(workbook.sheet_names(), std::vector<std::string>{"Egy nagyon hosszú munkalapnév, "});
  SheetReader reader = workbook.open_sheet(0);
  // Collects each cell as "type:text", so a number that came back as text, or a date as a plain
  // number, would show up as a difference.
  std::vector<std::vector<std::string>> read;
  while (Row* row = reader.next()) {
    std::vector<std::string> cells;
    for (const Value& cell : testing::row_values(*row)) cells.push_back(describe_value(cell));
    read.push_back(cells);
  }
  // The last row was written with five values but reads back with three, because its two empty
  // cells at the end do not come back.
  const std::vector<std::vector<std::string>> expected = {
      {"text:Név", "text:Kor", "text:SNI", "text:Született", "text:Rögzítve"},
      {"text:" + std::string(50, 'n'), "int:12", "bool:true", "date:2014-05-06",
       "datetime:2025-09-01 10:15:00"},
      {"text:Kiss Anna", "double:12.5", "bool:false"},
  };
  EXPECT_EQ(read, expected);

  const SheetLayout layout = workbook.sheet_layout(0);
  EXPECT_EQ(layout.frozen_top_left, (CellRef{1, 2}));
  // The filter spans the header's five columns and all three rows, including the columns that are
  // empty in the last row.
  EXPECT_EQ(layout.auto_filter, "A1:E3");
  // Fitted widths before padding: 50 characters are capped at 42; "Kor" and "SNI" stay at the
  // minimum of 12; the date column gives 10 + 2 = 12; the date with time gives 19 + 2 = 21.
  const std::vector<ColumnWidth> widths = {{1, 1, 42}, {2, 2, 12}, {3, 3, 12}, {4, 4, 12}, {5, 5, 21}};
  // Stops the test on a different count, since the loop indexes both lists.
  ASSERT_EQ(layout.columns.size(), widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    EXPECT_EQ(layout.columns[i].first, widths[i].first);
    EXPECT_EQ(layout.columns[i].last, widths[i].last);
    // The file stores the width with the cell padding libxlsxwriter adds (+0.7109375 for these fonts).
    EXPECT_NEAR(layout.columns[i].width, widths[i].width + 0.7109375, 1e-6) << "column " << i + 1;
  }
}

// The parent folder "nincs" does not exist; the writer must report that and not create the
// folder's file by other means.
TEST(StyledWriter, MissingFolderIsAWriteErrorAndLeavesNoFile) {
  TempDir dir;
  const auto path = dir.path() / "nincs" / "lista.xlsx";
  StyledSheet sheet{"Lista", {{Value(std::string("A"))}}};
  EXPECT_THROW(write_styled_workbook(path, {sheet}), WorkbookWriteError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// An xlsx cell holds at most 32767 characters. The 40000-character text sits in the second row,
// after a cell that can be written, so the error has to reach the caller even when part of the
// sheet was fine.
TEST(StyledWriter, TextLongerThanACellHoldsIsAWriteErrorAndLeavesNoFile) {
  TempDir dir;
  const auto path = dir.path() / "lista.xlsx";
  StyledSheet sheet{"Lista", {{Value(std::string("A"))}, {Value(std::string(40000, 'x'))}}};
  EXPECT_THROW(write_styled_workbook(path, {sheet}), WorkbookWriteError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Tries three situations: no room at all, room for a part of the file, and the same with an
// earlier export at the target path. That earlier file must survive with its content unchanged,
// which rules out writing over it before the new workbook is complete.
TEST(StyledWriter, AFullDiskIsADiskFullErrorAndLeavesTheFolderAsItWas) {
  StyledSheet sheet{"Lista", {{Value(std::string("Név"))}, {Value(std::string("Kiss Anna"))}}};
  struct Case {
    std::uint64_t room;
    bool earlier_file;
  };
  for (const Case& c : {Case{0, false}, Case{2048, false}, Case{2048, true}}) {
    TempDir dir;
    const auto path = dir.path() / "lista.xlsx";
    if (c.earlier_file) std::ofstream(path) << "korábbi export";
    try {
      // Scoped to the try block, so the limit object is destroyed before the handler and the
      // folder checks run, and before the next round writes its earlier file.
      const dorvas::testing::FileSizeLimit full(c.room);
      write_styled_workbook(path, {sheet});
      ADD_FAILURE() << "the workbook fitted in " << c.room << " bytes";
    } catch (const DiskFullError& error) {
      // The detail has to name the file that could not be written.
      EXPECT_NE(error.detail().find("lista.xlsx"), std::string::npos) << error.detail();
    }
    // At most one name is expected, so the unspecified order of directory_iterator does not
    // matter.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, c.earlier_file ? std::vector<std::string>{"lista.xlsx"} : std::vector<std::string>{})
        << c.room << ": neither a partial nor an empty workbook stays";
    if (c.earlier_file) {
      EXPECT_EQ(dorvas::testing::read_file(path), "korábbi export");
    }
  }
  // With room again the same write succeeds.
  TempDir dir;
  write_styled_workbook(dir.path() / "lista.xlsx", {sheet});
  // Also proves that 2048 bytes were really too few for this workbook, so the limited rounds above
  // ran out of room as intended.
  EXPECT_GT(std::filesystem::file_size(dir.path() / "lista.xlsx"), 2048u);
}

}  // namespace
}  // namespace dorvas::xlsx

namespace dorvas::xlsx {
namespace {

// Returns the unpacked content of one package part, or "" when the archive does not open or has no
// such part; a search for expected markup in "" then fails the test.
std::string zip_part(const std::filesystem::path& path, const char* name) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return {};
  std::string content;
  if (zip_file_t* file = zip_fopen(zip, name, 0)) {
    char buffer[4096];
    zip_int64_t n = 0;
    // zip_fread gives 0 at the end and a negative number on an error; both end the loop.
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  // Closes the archive without writing anything back, which suits one opened for reading.
  zip_discard(zip);
  return content;
}

// The s="..." attribute of the cell element `ref` in the sheet XML, "" when it has none.
std::string style_of(const std::string& sheet_xml, const std::string& ref) {
  // The closing quote belongs to the search text, so looking for A1 does not stop at A10.
  const std::size_t at = sheet_xml.find("<c r=\"" + ref + "\"");
  // Differs from "", so an absent cell cannot pass for a cell without a style.
  if (at == std::string::npos) return "missing cell";
  const std::size_t end = sheet_xml.find('>', at);
  const std::string element = sheet_xml.substr(at, end - at);
  const std::size_t s = element.find(" s=\"");
  if (s == std::string::npos) return "";
  // The 4 skips the blank, the s, the equals sign and the opening quote. In `<c r="A1" s="1"` the
  // match is at 9, the value starts at 13 and its closing quote is at 14, so the length is 14 - 9
  // - 4 = 1.
  return element.substr(s + 4, element.find('"', s + 4) - s - 4);
}

// Looks for the bold font and the fill in the stylesheet, then compares style indexes: both header
// cells must share one, and the cells below must carry no s attribute at all, which means the
// default format.
TEST(StyledWriter, HeaderRowAloneIsBoldOnTheLightBlueFill) {
  TempDir dir;
  const auto path = dir.path() / "lista.xlsx";
  StyledSheet sheet{"Lista",
                    {{Value(std::string("A")), Value(std::string("B"))},
                     {Value(std::string("x")), Value(std::string("y"))}}};
  write_styled_workbook(path, {sheet});

  const std::string styles = zip_part(path, "xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(styles.find("<fgColor rgb=\"FFD9EAF7\"/>"), std::string::npos);
  const std::string xml = zip_part(path, "xl/worksheets/sheet1.xml");
  const std::string header_style = style_of(xml, "A1");
  EXPECT_FALSE(header_style.empty());
  EXPECT_EQ(style_of(xml, "B1"), header_style);
  EXPECT_EQ(style_of(xml, "A2"), "");
  EXPECT_EQ(style_of(xml, "B2"), "");
}

// The format reads _xHHHH_ in a string as the character with that hex code, so an unescaped
// "_x0041_" would come back as "A". The writer therefore has to spell the pattern's first
// underscore as _x005F_. Texts that only resemble the pattern, being cut short or without four hex
// digits, must survive as well.
TEST(StyledWriter, EveryTextReadsBackAsWrittenEvenWhenItLooksLikeAnEscape) {
  const std::vector<std::string> texts = {
      "Teszt _x0041_ Név",
      "_x005F_",
      "_x005F_x0041_",    // two patterns sharing an underscore
      "__x0041__",        // an underscore before and after the pattern
      "_x00e9_ _xABCD_",  // lower- and upper-case digits
      "_xD83D_xDE00_",    // a surrogate pair's spelling
      "_x0000_",
      "\x01 _x0041_",  // a control character, which the writer escapes itself
      "_x00",
      "_xZZZZ_",
      "_x_",
      "Kiss Anna",
  };
  TempDir dir;
  const auto path = dir.path() / "lista.xlsx";
  StyledSheet sheet{"Lista", {{Value(std::string("Név"))}}};
  for (const std::string& text : texts) sheet.rows.push_back({Value(text)});
  write_styled_workbook(path, {sheet});

  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(0);
  // Steps over the header row, so the rows that follow match `texts` one to one.
  ASSERT_NE(reader.next(), nullptr);
  for (const std::string& text : texts) {
    Row* row = reader.next();
    ASSERT_NE(row, nullptr) << text;
    const std::vector<Value> cells = testing::row_values(*row);
    ASSERT_EQ(cells.size(), 1u) << text;
    EXPECT_EQ(describe_value(cells[0]), "text:" + text);
  }
  // Stored in the form every reader of the format decodes to the text itself.
  EXPECT_NE(zip_part(path, "xl/sharedStrings.xml").find("Teszt _x005F_x0041_ Név"), std::string::npos);
}

// The cell format (the <xf> of styles.xml's cellXfs) at `index`, "" for no style index at all.
std::string cell_format(const std::string& styles, const std::string& index) {
  if (index.empty()) return "";
  const std::size_t begin = styles.find("<cellXfs");
  const std::size_t end = styles.find("</cellXfs>", begin);
  std::size_t at = styles.find("<xf ", begin);
  // Stops at the end of the section. A search that finds nothing yields npos, which is larger than
  // `end`, so it also stops here and is reported as "no such format".
  for (int n = std::stoi(index); n > 0 && at < end; --n) at = styles.find("<xf ", at + 1);
  if (at >= end) return "no such format";
  return styles.substr(at, styles.find('>', at) - at);
}

// A text a spreadsheet program would take for a formula, once its cell is edited, carries the quote prefix
// (and keeps the header's or its own font beside it); every other cell is as it was. All read back as
// written.
TEST(StyledWriter, FormulaLikeTextsAreMarkedAsTextAndReadBackAsWritten) {
  // The position in the list decides the cell: two cases fill one row, so case i belongs in row i
  // / 2 + 1, in column A when i is even and B when it is odd. Case 5 is B3. `ref` must agree with
  // that when cases are added or moved.
  struct Case {
    std::string ref;
    Value value;
    bool quoted;
  };
  const Case cases[] = {
      {"A1", Value(std::string("=Fej")), true},  // the header row
      {"B1", Value(std::string("Név")), false},
      {"A2", Value(std::string("=1+2")), true},
      {"B2", Value(std::string("+36 1 234 5678")), true},
      {"A3", Value(std::string("-5")), true},
      {"B3", Value(std::string("@felhasznalo")), true},
      {"A4", Value(std::string("=HYPERLINK(\"http://x\";\"y\")")), true},
      {"B4", Value(std::string("Kiss Anna")), false},
      {"A5", Value(std::string("a=b")), false},
      {"B5", Value(std::string(" =1")), false},
      {"A6", Value(std::int64_t{-5}), false},   // a number stays a number
      {"B6", Value(std::string("=C1")), true},  // a cell with a font of its own
  };
  TempDir dir;
  const auto path = dir.path() / "lista.xlsx";
  StyledSheet sheet{"Lista", {}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (i % 2 == 0) sheet.rows.emplace_back();
    sheet.rows.back().push_back(cases[i].value);
  }
  // Row 5 and column 1, both counted from zero, are cell B6.
  sheet.fonts.push_back({5, 1, true, 0, 0xC00000});
  write_styled_workbook(path, {sheet});

  const std::string styles = zip_part(path, "xl/styles.xml");
  const std::string xml = zip_part(path, "xl/worksheets/sheet1.xml");
  for (const Case& c : cases) {
    const std::string format = cell_format(styles, style_of(xml, c.ref));
    EXPECT_EQ(format.find("quotePrefix=\"1\"") != std::string::npos, c.quoted) << c.ref << ": " << format;
  }
  // Fills 0 and 1 are reserved by the format, so 2 is the first one a workbook defines itself.
  EXPECT_NE(cell_format(styles, style_of(xml, "A1")).find("fillId=\"2\""), std::string::npos)
      << "the header keeps its fill";
  // Font 0 is the workbook's default font.
  EXPECT_EQ(cell_format(styles, style_of(xml, "B6")).find("fontId=\"0\""), std::string::npos)
      << "the cell keeps its own font";

  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(0);
  std::vector<Value> read;
  while (const Row* row = reader.next()) {
    for (const Value& value : testing::row_values(*row)) read.push_back(value);
  }
  // An equal count is needed before values are compared by position; a dropped or extra cell would
  // shift all that follow.
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(describe_value(read[i]), describe_value(cases[i].value)) << cases[i].ref;
}

}  // namespace
}  // namespace dorvas::xlsx
