/*
 * Runs Workbook and SheetReader end to end: the tests write workbooks into a TempDir, open them
 * and compare what comes out. One_sheet and data_sheet wrap sheet XML into a RawWorkbook,
 * write_raw_xlsx packs it, and read_rows turns every row into a line of typed text that can be
 * compared whole. After the plain reading tests come damaged files, pairs of files that must read
 * alike directly and through expat, and files that stand just at a limit and just past it.
 */
#include "app/core/xlsx/workbook_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::xlsx {
namespace {

using testing::describe_value;
using testing::FixtureSheet;
using testing::RawSheet;
using testing::RawWorkbook;
using testing::TempDir;

// Every row of one sheet as "number: cell | cell | ...", from column A to the row's last cell.
std::vector<std::string> read_rows(const std::filesystem::path& path, std::size_t sheet = 0) {
  // The limits keep their defaults here; tests that set their own go through read_everything or
  // cells_read.
  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(sheet);
  std::vector<std::string> out;
  // Each row is turned into text before next() is called again, so nothing here relies on an
  // earlier row staying valid.
  while (const Row* row = reader.next()) {
    std::string line = std::to_string(row->number) + ":";
    // Row_values fills the gaps between cells with nulls, so a row with values in A and D prints
    // "missing" for B and C.
    const std::vector<Value> cells = testing::row_values(*row);
    // A row without cells prints as its number and a colon alone, such as "7:", which lets a test
    // tell an empty row from an absent one.
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i == 0 ? " " : " | ") + describe_value(cells[i]);
    out.push_back(line);
  }
  return out;
}

// The file name is fixed, so calls within one test take turns with the same file. The workbook is
// closed again when read_rows returns, and the lines returned do not depend on it.
std::vector<std::string> read_raw(const TempDir& dir, RawWorkbook workbook) {
  const auto path = dir.path() / "raw.xlsx";
  testing::write_raw_xlsx(path, workbook);
  return read_rows(path);
}

// The sheet data is taken as XML text, so a test can pass malformed pieces on purpose. What
// belongs ahead of the sheet data is set on the result through before_sheet_data.
RawWorkbook one_sheet(std::string sheet_data) {
  RawWorkbook wb;
  wb.sheets.push_back({"Munka1", std::move(sheet_data), ""});
  return wb;
}

// The names are neither sorted nor dropped for sheets without rows, and accented letters must come
// back as the same UTF-8 bytes.
TEST(WorkbookReader, ListsSheetNamesInWorkbookOrder) {
  TempDir dir;
  const auto path = dir.path() / "names.xlsx";
  testing::write_xlsx(path, {{"Zárt ŐŰ", {}}, {"Oldal1", {}}, {"Aktuális teljes export", {}}});
  Workbook workbook(path);
  EXPECT_EQ(workbook.sheet_names(),
            (std::vector<std::string>{"Zárt ŐŰ", "Oldal1", "Aktuális teljes export"}));
  // The default is the 1900 system; The1904DateSystemStartsFrom1904 covers the other answer.
  EXPECT_FALSE(workbook.uses_1904_dates());
}

TEST(WorkbookReader, ReadsTheCellTypesLibxlsxwriterWrites) {
  TempDir dir;
  // Eight values go in and seven come out: the null in the middle keeps its place as "missing",
  // while the empty string at the end leaves no cell behind.
  const std::vector<Value> cells = {std::string("Kovács Éva"),
                                    std::int64_t{1},
                                    1.5,
                                    true,
                                    Value{},
                                    Date{2010, 5, 1},
                                    DateTime{{2024, 9, 1}, 8, 30, 15, 0},
                                    std::string("")};
  const std::vector<std::string> expected = {
      "1: text:Kovács Éva | int:1 | double:1.5 | bool:true | missing | date:2010-05-01 | "
      "datetime:2024-09-01 08:30:15"};
  // One expected line serves both storages, since where a text is stored must not show in the
  // value read.
  for (const auto storage : {testing::StringStorage::shared, testing::StringStorage::inline_}) {
    SCOPED_TRACE(storage == testing::StringStorage::shared ? "shared strings" : "inline strings");
    const auto path = dir.path() / "types.xlsx";
    testing::write_xlsx(path, {{"Munka1", {cells}}}, {storage});
    EXPECT_EQ(read_rows(path), expected);
  }
}

TEST(WorkbookReader, AWholeDoubleWrittenByLibxlsxwriterReadsAsAnInteger) {
  // libxlsxwriter stores 1.0 as "1": the reader keeps what the file says, not what the writer meant.
  TempDir dir;
  const auto path = dir.path() / "one.xlsx";
  testing::write_xlsx(path, {{"Munka1", {{1.0, 1.5}}}});
  EXPECT_EQ(read_rows(path), (std::vector<std::string>{"1: int:1 | double:1.5"}));
}

TEST(WorkbookReader, NumbersKeepIntegerAndFloatApartAsWritten) {
  TempDir dir;
  // What decides the type is the spelling, not the value: 1E3 is a whole number but has an
  // exponent, so it reads as a double. F1 has only digits, yet it is too large for a signed 64-bit
  // integer and becomes the nearest double.
  EXPECT_EQ(
      read_raw(dir,
               one_sheet(R"(<row r="1"><c r="A1"><v>5</v></c><c r="B1"><v>5.0</v></c>)"
                         R"(<c r="C1"><v>1.5</v></c><c r="D1"><v>1E3</v></c><c r="E1" t="n"><v>-7</v></c>)"
                         R"(<c r="F1"><v>12345678901234567890</v></c></row>)")),
      (std::vector<std::string>{"1: int:5 | double:5.0 | double:1.5 | double:1000.0 | int:-7 | "
                                "double:12345678901234567168.0"}));
}

TEST(WorkbookReader, SharedInlineAndRichTextStrings) {
  TempDir dir;
  // D1 is split into two runs that must be joined into one text, with the blank at the start of
  // the second run kept. E1 holds an empty text element and still counts as a cell, an empty text
  // and not a missing value.
  RawWorkbook wb = one_sheet(
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>egy</t></is></c>)"
      R"(<c r="D1" t="inlineStr"><is><r><t>két</t></r><r><rPr><b/></rPr><t xml:space="preserve"> rész</t></r></is></c>)"
      R"(<c r="E1" t="inlineStr"><is><t></t></is></c><c r="F1" t="s"><v>2</v></c></row>)");
  // The whole part is given as XML because the runs and the phonetic text have to stand in it. The
  // second string must read as "Kovács Anna", without the phonetic カ, and the escapes in the third
  // become a carriage return and a line feed.
  wb.shared_strings_xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>Oktatási azonosító</t></si>)"
      R"(<si><r><t>Kovács</t></r><r><rPr><i/></rPr><t xml:space="preserve"> Anna</t></r><rPh sb="0" eb="1"><t>カ</t></rPh></si>)"
      R"(<si><t>első_x000D__x000A_második</t></si></sst>)";
  EXPECT_EQ(
      read_raw(dir, wb),
      (std::vector<std::string>{"1: text:Oktatási azonosító | text:Kovács Anna | text:egy | text:két rész | "
                                "text: | text:első\r\nmásodik"}));
}

TEST(WorkbookReader, FormulaCellsGiveTheirCachedResults) {
  TempDir dir;
  // The formula text does not show in the result. An error cell reads as the text of its error,
  // and F1, which has a formula but no cached value, adds no cell, so the line ends with E1.
  EXPECT_EQ(
      read_raw(dir, one_sheet(R"(<row r="1"><c r="A1" t="str"><f>B1&amp;"x"</f><v>abcx</v></c>)"
                              R"(<c r="B1"><f>1+1</f><v>2</v></c><c r="C1" t="e"><f>NA()</f><v>#N/A</v></c>)"
                              R"(<c r="D1" t="b"><f>TRUE()</f><v>1</v></c><c r="E1" t="b"><v>0</v></c>)"
                              R"(<c r="F1"><f>1+1</f></c></row>)")),
      (std::vector<std::string>{"1: text:abcx | int:2 | text:#N/A | bool:true | bool:false"}));
}

TEST(WorkbookReader, SparseCellsAndRowsKeepTheirPositions) {
  TempDir dir;
  // Cells and rows without a reference follow the one before them.
  EXPECT_EQ(
      read_raw(dir,
               one_sheet(R"(<row r="2"><c r="A2"><v>1</v></c><c r="D2"><v>4</v></c><c><v>5</v></c></row>)"
                         R"(<row r="5"><c r="C5" s="0"/><c r="B5"><v>2</v></c></row>)"
                         R"(<row><c r="A6" s="3"/></row><row r="7" spans="1:3"/>)")),
      (std::vector<std::string>{"2: int:1 | missing | missing | int:4 | int:5", "5: missing | int:2",
                                "6:", "7:"}));
}

TEST(WorkbookReader, DateCellsFollowTheNumberFormatOfTheirStyle) {
  TempDir dir;
  // The edge cases stand at the end: I1 names style 99, which does not exist, and reads as a plain
  // number. J1 has a date style, but serial 60 is a day that never was, so it stays an integer. K1
  // has a date style and a fraction, 0.75 of a day, which gives 18:00.
  RawWorkbook wb = one_sheet(
      R"(<row r="1"><c r="A1" s="0"><v>45000</v></c><c r="B1" s="1"><v>45000</v></c><c r="C1" s="2"><v>45000.5</v></c>)"
      R"(<c r="D1" s="3"><v>45000</v></c><c r="E1" s="4"><v>45000</v></c><c r="F1" s="5"><v>45000</v></c>)"
      R"(<c r="G1" s="6"><v>0.5</v></c><c r="H1" s="7"><v>45000</v></c><c r="I1" s="99"><v>45000</v></c>)"
      R"(<c r="J1" s="1"><v>60</v></c><c r="K1" s="1"><v>45000.75</v></c></row>)");
  // xf 7 points at id 15, which the workbook redefines as a plain number format.
  wb.styles_xml =
      testing::styles_xml({0, 14, 22, 164, 165, 166, 20, 15},
                          {{164, "yyyy\\.mm\\.dd"}, {165, "0.00"}, {166, "\"nap \"0"}, {15, "0"}});
  // The s attribute is an index into the list given to styles_xml, not a format id: s=2 picks id
  // 22, a date with time, and s=3 picks 164, the custom date code. For s=7 the workbook's own code
  // for id 15 wins over the built-in date.
  EXPECT_EQ(
      read_raw(dir, wb),
      (std::vector<std::string>{
          "1: int:45000 | date:2023-03-15 | datetime:2023-03-15 12:00:00 | date:2023-03-15 | int:45000 | "
          "int:45000 | datetime:1899-12-31 12:00:00 | int:45000 | int:45000 | int:60 | "
          "datetime:2023-03-15 18:00:00"}));
}

TEST(WorkbookReader, The1904DateSystemStartsFrom1904) {
  TempDir dir;
  // Both cells hold the same number and differ only in style, so B1 shows that the date system
  // leaves a cell without a date format alone.
  RawWorkbook wb =
      one_sheet(R"(<row r="1"><c r="A1" s="1"><v>43538</v></c><c r="B1"><v>43538</v></c></row>)");
  wb.styles_xml = testing::styles_xml({0, 14});
  wb.date1904 = true;
  const auto path = dir.path() / "1904.xlsx";
  testing::write_raw_xlsx(path, wb);
  EXPECT_TRUE(Workbook(path).uses_1904_dates());
  EXPECT_EQ(read_rows(path), (std::vector<std::string>{"1: date:2023-03-15 | int:43538"}));
}

TEST(WorkbookReader, IsoDateCells) {
  TempDir dir;
  // The half second becomes 500000 microseconds, and the Z is dropped without shifting the hour.
  // The thirtieth of February is no date, so C1 keeps its text instead of failing the whole sheet.
  EXPECT_EQ(read_raw(dir, one_sheet(R"(<row r="1"><c r="A1" t="d"><v>2024-09-01</v></c>)"
                                    R"(<c r="B1" t="d"><v>2024-09-01T08:30:00.5Z</v></c>)"
                                    R"(<c r="C1" t="d"><v>2024-02-30</v></c></row>)")),
            (std::vector<std::string>{
                "1: date:2024-09-01 | datetime:2024-09-01 08:30:00.500000 | text:2024-02-30"}));
}

TEST(WorkbookReader, PrefixedElementNamesReadAlike) {
  TempDir dir;
  // Elements are recognised by the name after the prefix, so x:row, x:c and x:v work as row, c and
  // v do, even inside a sheet whose other elements have no prefix.
  EXPECT_EQ(
      read_raw(dir, one_sheet(R"(<x:row xmlns:x="urn:x" r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>a</x:t>)"
                              R"(</x:is></x:c><x:c r="B1"><x:v>2</x:v></x:c></x:row>)")),
      (std::vector<std::string>{"1: text:a | int:2"}));
}

TEST(WorkbookReader, AHugeDeclaredDimensionAllocatesNothing) {
  TempDir dir;
  RawWorkbook wb = one_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  // The range claims 16384 * 1048576 cells, about 17 billion. Memory set aside by that claim would
  // make this one-cell sheet impossible to open.
  wb.sheets[0].before_sheet_data = R"(<dimension ref="A1:XFD1048576"/>)";
  EXPECT_EQ(read_raw(dir, wb), (std::vector<std::string>{"1: int:1"}));
}

TEST(WorkbookReader, CellsAtTheSheetLimitsAreRead) {
  TempDir dir;
  const auto path = dir.path() / "limits.xlsx";
  testing::write_raw_xlsx(path, one_sheet(R"(<row r="1048576"><c r="XFD1048576"><v>7</v></c></row>)"));
  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(0);
  const Row* row = reader.next();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->number, kMaxRows);
  ASSERT_EQ(row->cells.size(), 1u);
  // Rows count from 1 but a cell's column counts from 0, so XFD, column 16384 in a CellRef, is
  // 16383 here. The width is one more than the last column held.
  EXPECT_EQ(row->cells[0].column, kMaxColumns - 1);
  EXPECT_EQ(row->width(), kMaxColumns);
  EXPECT_EQ(describe_value(row->at(kMaxColumns - 1)), "int:7");
  // Asking for a column the row does not hold gives a null value, so callers need not search the
  // cells first.
  EXPECT_EQ(describe_value(row->at(0)), "missing");
  EXPECT_EQ(reader.next(), nullptr);
}

TEST(WorkbookReader, ARowHoldsItsCellsInColumnOrderEachColumnOnce) {
  // Columns out of order, one given twice (the later counts, as Excel reads it), a style alone: the row
  // holds the three columns with a value, in order, and nothing for the 16,380 columns between.
  TempDir dir;
  const auto path = dir.path() / "order.xlsx";
  testing::write_raw_xlsx(path,
                          one_sheet(R"(<row r="3"><c r="XFD3"><v>9</v></c><c r="C3"><v>3</v></c>)"
                                    R"(<c r="A3"><v>1</v></c><c r="C3" t="inlineStr"><is><t>c</t></is></c>)"
                                    R"(<c r="B3" s="1"/><c r="D3"><v></v></c></row>)"));
  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(0);
  const Row* row = reader.next();
  ASSERT_NE(row, nullptr);
  std::vector<std::string> cells;
  // The cells are listed directly and not through row_values, which lays values out by position
  // and could hide a wrong order or a column held twice.
  for (const Cell& cell : row->cells)
    cells.push_back(std::to_string(cell.column) + "=" + describe_value(cell.value));
  EXPECT_EQ(cells, (std::vector<std::string>{"0=int:1", "2=text:c", "16383=int:9"}));
  EXPECT_EQ(row->width(), kMaxColumns);
  // B3 has a style and no value, so it is not held, yet at() still answers for it because the
  // column lies within the width.
  EXPECT_EQ(describe_value(row->at(1)), "missing");
  EXPECT_EQ(describe_value(row->at(2)), "text:c");
}

TEST(WorkbookReader, ReadsASheetIncrementallyFromTheArchive) {
  // The sheet breaks off after several megabytes: the first rows are handed out before the parser ever
  // reaches the damage, which proves the sheet is not inflated and parsed whole first.
  TempDir dir;
  std::string data;
  for (int r = 1; r <= 100000; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
            std::to_string(r) + "</v></c></row>";
  }
  data += "<row><c><v>1</v></row>";  // mismatched tag
  const auto path = dir.path() / "stream.xlsx";
  testing::write_raw_xlsx(path, one_sheet(data));
  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(0);
  // These rows are read outside the EXPECT_THROW below, so an error raised while opening the sheet
  // or on the first rows fails the test.
  for (int r = 1; r <= 3; ++r) {
    const Row* row = reader.next();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->number, static_cast<std::uint32_t>(r));
  }
  // The variable is set only when a row is handed out, so ending at 100000 shows that every good
  // row arrived before the error.
  std::uint32_t last = 0;
  EXPECT_THROW(
      {
        while (const Row* row = reader.next()) last = row->number;
      },
      WorkbookReadError);
  EXPECT_EQ(last, 100000u);
  EXPECT_EQ(reader.next(), nullptr);  // the failed reader stays closed
}

TEST(WorkbookReader, ASheetReaderOutlivesItsWorkbook) {
  TempDir dir;
  const auto path = dir.path() / "outlive.xlsx";
  testing::write_xlsx(path, {{"Munka1", {{std::string("a")}, {std::string("b")}}}});
  // The optional lets the reader be made inside the block and used after it, when the workbook is
  // gone.
  std::optional<SheetReader> reader;
  {
    // The workbook is destroyed at the end of this block, before the first row is read, so the
    // reader has to keep alive whatever it needs of the open file.
    Workbook workbook(path);
    reader.emplace(workbook.open_sheet(0));
  }
  const Row* row = reader->next();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(describe_value(row->at(0)), "text:a");
  ASSERT_NE(reader->next(), nullptr);
  EXPECT_EQ(reader->next(), nullptr);
}

TEST(WorkbookReader, RefusesABadSheetIndex) {
  TempDir dir;
  const auto path = dir.path() / "index.xlsx";
  testing::write_xlsx(path, {{"Munka1", {}}});
  Workbook workbook(path);
  // With one sheet, 1 is the first bad index. The error is std::out_of_range and not the reader's
  // own, as the mistake lies with the caller and not in the file.
  EXPECT_THROW(workbook.open_sheet(1), std::out_of_range);
}

// ---- Damaged and hostile files ------------------------------------------------------------------

std::vector<testing::ZipPart> without(std::vector<testing::ZipPart> parts, const std::string& name) {
  // The list is taken by value, so the caller's good parts stay whole for the next case.
  std::erase_if(parts, [&](const testing::ZipPart& p) { return p.name == name; });
  return parts;
}

std::vector<testing::ZipPart> replaced(std::vector<testing::ZipPart> parts, const std::string& name,
                                       std::string content) {
  // A name that no part carries changes nothing. The case would then read a sound file, and a
  // misspelt name shows up as its "no error" failure.
  for (auto& p : parts) {
    if (p.name == name) p.content = std::move(content);
  }
  return parts;
}

// Opens the file and reads every row of every sheet.
void read_everything(const std::filesystem::path& path, const ReadLimits& limits) {
  // Opening the file is not enough to test it: a fault in the sheet data, such as a mismatched
  // tag, surfaces in next(), possibly after many good rows.
  Workbook workbook(path, limits);
  for (std::size_t i = 0; i < workbook.sheet_names().size(); ++i) {
    SheetReader reader = workbook.open_sheet(i);
    while (reader.next() != nullptr) {
    }
  }
}

TEST(WorkbookReader, DamagedAndHostileFilesFailWithTheReadersError) {
  TempDir dir;
  // The sound workbook that most damaged cases start from. Each case changes one thing in it, so
  // the error can be put down to that change.
  const auto good = testing::raw_workbook_parts(one_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
  const auto sheet_with = [&](const std::string& sheet_data) {
    return testing::raw_workbook_parts(one_sheet(sheet_data));
  };
  const std::string spaces_24m(24u << 20, ' ');  // deflates about 1000 : 1
  // Twice the 1 MiB that small_parts allows. The case stores it without compression, so the ratio
  // limit cannot be what refuses it.
  const std::string spaces_2m(2u << 20, ' ');

  struct Case {
    const char* name;
    // A function and not a list of parts, since some cases are not archives: one writes plain
    // text, one an empty file and one nothing at all.
    std::function<void(const std::filesystem::path&)> write;
    const char* reason;  // part of the error text, so the case fails for the reason it is about
    ReadLimits limits = {};
  };
  const auto zip_of = [](std::vector<testing::ZipPart> parts,
                         testing::ZipCompression compression = testing::ZipCompression::deflate) {
    // The parts move into the returned function, so each case owns its content after the temporary
    // lists built in the table are gone.
    return [parts = std::move(parts), compression](const std::filesystem::path& p) {
      testing::write_zip(p, parts, compression);
    };
  };
  ReadLimits small_parts;
  small_parts.max_part_bytes = 1u << 20;
  // Three sheets of 100 KiB each: every part is within its limit, together they are not.
  ReadLimits small_total;
  // Two sheets make 200 KiB and pass; the third takes the sum to 300 KiB, past 250. The count
  // therefore has to run on from one sheet to the next.
  small_total.max_part_bytes = 200u << 10;
  small_total.max_total_bytes = 250u << 10;
  RawWorkbook three_sheets;
  for (const char* name : {"a", "b", "c"})
    three_sheets.sheets.push_back({name, std::string(100u << 10, ' '), ""});

  // Rows one cell each, 16384 columns wide: ten cells, one past the limit.
  ReadLimits few_cells;
  few_cells.max_sheet_cells = 9;
  std::string wide_rows;
  for (int r = 1; r <= 10; ++r)
    wide_rows += R"(<row><c r="XFD)" + std::to_string(r) + R"("><v>1</v></c></row>)";

  // Each reason is looked up in the error's text, so the wording of the reader's messages is part
  // of what is tested, and rewording one means changing it here too.
  const Case cases[] = {
      {"not a zip archive",
       [](const std::filesystem::path& p) { std::ofstream(p) << "Oktatási azonosító;Viselt név\n"; },
       "Not a zip archive"},
      {"missing file", [](const std::filesystem::path&) {}, "No such file"},
      {"empty file", [](const std::filesystem::path& p) { std::ofstream{p}; }, "Not a zip archive"},
      {"truncated archive",
       [&](const std::filesystem::path& p) {
         // A zip keeps its directory at the end, so the front half still begins like an archive
         // but has lost the list of its entries.
         testing::write_zip(p, good);
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       },
       "as a zip archive"},
      {"damaged compressed data",
       [&](const std::filesystem::path& p) {
         testing::write_zip(p, good);
         std::string bytes;
         {
           // The stream has a block of its own so that the file is closed before it is written
           // again below.
           std::ifstream in(p, std::ios::binary);
           bytes.assign(std::istreambuf_iterator<char>(in), {});
         }
         // The name in the local header is followed by the part's deflated data (after any short extra
         // field).
         const std::string name = "xl/worksheets/sheet1.xml";
         // The name stands in the archive's directory as well, near the end of the file. The
         // search takes the first hit, the local header in front of the data.
         const std::size_t data = bytes.find(name) + name.size();
         // Overwrites 38 bytes, from offset 2 to 39 after the name. The headers and sizes stay as
         // they were, so the archive still opens and the fault shows when the part is inflated.
         for (std::size_t i = data + 2; i < data + 40; ++i) bytes[i] = '\xFF';
         std::ofstream(p, std::ios::binary) << bytes;
       },
       "cannot inflate part xl/worksheets/sheet1.xml"},
      {"zip without a workbook", zip_of({{"hello.txt", "hello"}}), "no workbook part"},
      {"package relationships naming a missing workbook",
       zip_of(replaced(
           good, "_rels/.rels",
           R"(<Relationships><Relationship Id="r" Type="x/officeDocument" Target="nope.xml"/></Relationships>)")),
       "no workbook part"},
      {"workbook without relationships", zip_of(without(good, "xl/_rels/workbook.xml.rels")),
       "missing part xl/_rels/workbook.xml.rels"},
      {"malformed workbook part", zip_of(replaced(good, "xl/workbook.xml", "<workbook><sheets><sheet name=")),
       "xl/workbook.xml: malformed XML"},
      {"sheet without relationship",
       zip_of(replaced(good, "xl/_rels/workbook.xml.rels", "<Relationships></Relationships>")),
       "has no relationship"},
      {"missing sheet part", zip_of(without(good, "xl/worksheets/sheet1.xml")),
       "missing part xl/worksheets/sheet1.xml"},
      {"empty sheet part", zip_of(replaced(good, "xl/worksheets/sheet1.xml", "")), "no element found"},
      {"malformed sheet XML", zip_of(sheet_with(R"(<row r="1"><c r="A1"><v>1</v></row>)")), "mismatched tag"},
      {"truncated sheet",
       zip_of(replaced(good, "xl/worksheets/sheet1.xml",
                       R"(<?xml version="1.0"?><worksheet><sheetData><row r="1"><c r="A1"><v>1)")),
       "malformed XML"},
      {"row past the last row", zip_of(sheet_with(R"(<row r="1048577"><c><v>1</v></c></row>)")),
       "row number out of range"},
      {"row after the last row", zip_of(sheet_with(R"(<row r="1048576"/><row/>)")), "row past the last row"},
      {"malformed row number", zip_of(sheet_with(R"(<row r="x1"/>)")),
       "row number out of range or malformed: x1"},
      {"column past XFD", zip_of(sheet_with(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)")),
       "cell reference out of range or malformed: XFE1"},
      {"cell after XFD", zip_of(sheet_with(R"(<row r="1"><c r="XFD1"><v>1</v></c><c><v>1</v></c></row>)")),
       "cell past the last column"},
      {"malformed cell reference", zip_of(sheet_with(R"(<row r="1"><c r="1A"><v>1</v></c></row>)")),
       "cell reference out of range or malformed: 1A"},
      {"shared string index out of range",
       zip_of(sheet_with(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")),
       "shared string index out of range"},
      {"malformed number", zip_of(sheet_with(R"(<row r="1"><c r="A1"><v>abc</v></c></row>)")),
       "malformed number cell: abc"},
      {"malformed boolean", zip_of(sheet_with(R"(<row r="1"><c r="A1" t="b"><v>yes</v></c></row>)")),
       "malformed boolean"},
      {"entity expansion",
       zip_of(replaced(
           good, "xl/worksheets/sheet1.xml",
           R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
           R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row>)"
           R"(</sheetData></worksheet>)")),
       "document type declarations are not allowed"},
      {"zip bomb", zip_of(sheet_with(spaces_24m)), "compression ratio limit"},
      {"part past the size limit", zip_of(sheet_with(spaces_2m), testing::ZipCompression::store),
       "past the size limit", small_parts},
      {"sheet past the cell limit", zip_of(sheet_with(wide_rows)), "more cells than the limit", few_cells},
      {"workbook past the total limit", zip_of(testing::raw_workbook_parts(three_sheets)), "total size limit",
       small_total},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own. With a shared name, the "missing file" case would find the
    // file the case before it left behind.
    const auto path = dir.path() / (std::string(c.name) + ".xlsx");
    c.write(path);
    // Only the reader's own error type is caught, so a damaged file that lets some other exception
    // through fails the test.
    try {
      read_everything(path, c.limits);
      // Records the failure and goes on, so one file that reads without an error does not keep the
      // later cases from running.
      ADD_FAILURE() << "no error";
    } catch (const WorkbookReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// ---- The direct read and expat's ---------------------------------------------------------------------

// Every row of the first sheet as read_rows gives it, or the reader's error.
std::vector<std::string> rows_or_error(const std::filesystem::path& path) {
  try {
    return read_rows(path);
  } catch (const WorkbookReadError& e) {
    // The rows read before the error are lost with it, so for two failing files the comparison is
    // between their messages alone.
    return {std::string("error: ") + e.what()};
  }
}

TEST(WorkbookReader, APlainlyWrittenFileReadsAsExpatReadsIt) {
  // The reader reads a sheet and its shared strings straight from their bytes while they are written the
  // plain way, and hands a part to expat at the first thing it does not take for certain. A comment at
  // the start of both parts sends the whole file to expat; each case must read alike either way, errors
  // included, whether the direct read gets through, leaves the part mid-way or never starts.
  const std::string sst_start = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  // Kept apart from the table itself so that a comment can be put between the two: XML allows
  // nothing before its declaration.
  const std::string plain_sst =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="5" uniqueCount="4">)"
      R"(<si><t>Kovács Éva</t></si><si><t xml:space="preserve"> a &amp; b &lt;c&gt; &quot;d&apos; </t></si>)"
      "<si>\n  <t>sor\tvég\n</t>\n</si><si><t>_x000D_ és 𝄞 és ]]</t></si></sst>";
  std::string long_rows;  // past one 64 KiB piece, so that tags, entities and characters meet its end
  for (int r = 1; r <= 1500; ++r) {
    const std::string n = std::to_string(r);
    // The strings repeat every four rows and the dates run on: row 1500 uses string 0 (1500 % 4)
    // and serial 46500. A piece lost or read twice at a boundary would therefore show in the rows
    // after it.
    long_rows += R"(<row r=")" + n + R"(" spans="1:3"><c r="A)" + n + R"(" t="s"><v>)" +
                 std::to_string(r % 4) + R"(</v></c><c r="B)" + n + R"(" t="inlineStr"><is><t>ő&amp;ű )" + n +
                 R"(</t></is></c><c r="C)" + n + R"(" s="1"><v>)" + std::to_string(45000 + r) +
                 "</v></c></row>\n";
  }
  struct Case {
    const char* name;
    std::string sheet_data;
    std::string sst;  // the shared strings after the XML declaration; empty for plain_sst
  };
  // No results stand in the table, as expat's reading supplies them. In the case with a shared
  // string index out of range, index 4 is one past the four strings of plain_sst.
  const Case cases[] = {
      {"cell types",
       R"(<row r="1" spans="1:9"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>5</v></c>)"
       R"(<c r="C1"><v>-1.5E3</v></c><c r="D1" s="1"><v>45000</v></c><c r="E1" t="b"><v>1</v></c>)"
       R"(<c r="F1" t="e"><v>#N/A</v></c><c r="G1" t="d"><v>2024-09-01</v></c>)"
       R"(<c r="H1" t="str"><f>A1</f><v>x_x0041_</v></c><c r="I1" s="1"/></row>)"},
      {"blanks, empty rows and quotes",
       "\n<row r=\"1\" >\n  <c r = 'A1' t='s' ><v> 1 </v></c>\n</row>\n"
       "<row r=\"2\"/><row/><row spans=\"1:1\"><c><v>7</v></c></row>\n"},
      {"texts",
       R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>2</v></c><c r="C1" t="s"><v>3</v></c>)"
       R"(<c r="D1" t="inlineStr"><is><t>a &amp; b ]] &gt; é</t></is></c>)"
       R"(<c r="E1" t="inlineStr"><is><r><t>gaz</t></r><r><t>dag</t></r><rPh><t>x</t></rPh></is></c></row>)"},
      {"prefixed names", R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row>)"},
      {"cells out of order",
       R"(<row r="1"><c r="C1"><v>3</v></c><c r="A1"><v>1</v></c><c r="C1"><v>4</v></c></row>)"},
      {"a comment after the first row",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><!-- megjegyzés --><row r="2"><c r="A2"><v>2</v></c></row>)"},
      {"a character reference in the second row",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>&#233;</t></is></c></row>)"},
      {"a carriage return in a text",
       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\r\nb</t></is></c></row>"},
      {"a long sheet", long_rows},
      {"shared strings with runs",
       R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)",
       R"(<sst><si><r><t>gaz</t></r><r><t xml:space="preserve"> dag</t></r></si><si><t>b</t><rPh><t>p</t></rPh></si></sst>)"},
      {"shared strings with a carriage return", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
       "<sst><si><t>a\r\nb</t></si></sst>"},
      {"a malformed reference after a row",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="2B"><v>1</v></c></row>)"},
      {"a shared string index out of range", R"(<row r="1"><c r="A1" t="s"><v>4</v></c></row>)"},
      {"a mismatched tag after a row",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>1</c></row>)"},
      {"an attribute given twice", R"(<row r="1"><c r="A1" r="B1"><v>1</v></c></row>)"},
      {"an undefined entity", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&nbsp;</t></is></c></row>)"},
      {"]]> in a text", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a]]>b</t></is></c></row>)"},
      {"a broken shared-string table", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
       R"(<sst><si><t>a</t></si><si><t>b</t></sst>)"},
      {"invalid UTF-8", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\xC3(</t></is></c></row>"},
  };
  TempDir dir;
  // Writes the same workbook with or without the comment, which goes into the sheet part and the
  // shared strings alike. Nothing else differs, so a difference in the results comes from the way
  // of reading.
  const auto write = [&](const std::filesystem::path& path, const Case& c, const std::string& comment) {
    RawWorkbook wb;
    wb.sheets.push_back({"Munka1", c.sheet_data, comment});
    // A case without its own strings gets plain_sst, so an empty table cannot be asked for by
    // leaving the field empty.
    wb.shared_strings_xml = sst_start + comment + (c.sst.empty() ? plain_sst : c.sst);
    wb.styles_xml = testing::styles_xml({0, 14});
    testing::write_raw_xlsx(path, wb);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.path() / "direct.xlsx", c, "");
    write(dir.path() / "expat.xlsx", c, "<!-- expat -->");
    const std::vector<std::string> expat = rows_or_error(dir.path() / "expat.xlsx");
    EXPECT_EQ(rows_or_error(dir.path() / "direct.xlsx"), expat);
    // Two empty results would be equal too, so this makes sure that the comparison had something
    // to compare.
    EXPECT_FALSE(expat.empty());
  }
}

// ---- Limits ----------------------------------------------------------------------------------------

// A workbook of one sheet "Adatok" with the given cells and shared strings.
RawWorkbook data_sheet(std::string sheet_data, std::vector<std::string> shared = {}) {
  // The sheet's name matters here: the limit tests below expect the error to report "Adatok" as
  // the place.
  RawWorkbook wb;
  wb.sheets.push_back({"Adatok", std::move(sheet_data), ""});
  wb.shared_strings = std::move(shared);
  return wb;
}

std::string repeated(std::size_t n, const std::string& piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Reads every row of every sheet; the cells read in all.
std::size_t cells_read(const std::filesystem::path& path, const ReadLimits& limits) {
  Workbook workbook(path, limits);
  // Counts the cells the rows hold, not those in the file: a column given twice in a row counts
  // once, and a cell without a value does not count.
  std::size_t cells = 0;
  for (std::size_t i = 0; i < workbook.sheet_names().size(); ++i) {
    SheetReader reader = workbook.open_sheet(i);
    while (const Row* row = reader.next()) cells += row->cells.size();
  }
  return cells;
}

// The steady clock does not jump when the system time is set, so the time limits below hold on a
// machine that adjusts its clock.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(WorkbookReader, AFileAtALimitReadsWholeAndOnePastItEndsInTheLimitErrorSayingWhere) {
  // Each case builds a file holding n of what its limit counts: at n = the limit it reads whole, at the
  // limit + 1 it is refused with that limit, its sheet and (for a text) its cell.
  struct Case {
    const char* name;
    std::size_t limit;
    // Sets the one field under test. The other limits keep their defaults, which the small files
    // built here stay within.
    std::function<void(ReadLimits&, std::size_t)> set;
    // Called with the limit and with the limit + 1, so it must hold exactly n of the thing
    // counted, neither more nor fewer.
    std::function<RawWorkbook(std::size_t n)> make;
    WorkbookLimit expected;
    std::string sheet;  // "" when the limit is the workbook's
    std::string cell;   // the cell of a text; "" otherwise
  };
  // The columns stand 1600 apart, so the tenth cell is in column 9 * 1600 + 1 = 14401, still
  // inside the sheet. Up to eleven cells fit this way; a twelfth would pass column 16384 and fail
  // for another reason.
  const auto cells_in_one_row = [](std::size_t n) {
    std::string row = "<row r=\"1\">";
    for (std::size_t i = 0; i < n; ++i)
      row += "<c r=\"" + cell_ref_text({static_cast<std::uint32_t>(i * 1600 + 1), 1}) + "\"><v>1</v></c>";
    return data_sheet(row + "</row>");
  };
  // The case of empty rows repeats row 7, so the row limit counts row elements as they are read
  // and not different row numbers.
  const Case cases[] = {
      {"cells far apart", 9, [](ReadLimits& l, std::size_t n) { l.max_sheet_cells = n; }, cells_in_one_row,
       WorkbookLimit::sheet_cells, "Adatok", ""},
      {"one column given again and again", 9, [](ReadLimits& l, std::size_t n) { l.max_sheet_cells = n; },
       [](std::size_t n) {
         // All n cells are A1 and the row ends up holding one of them, yet each counts against the
         // limit, since each costs the work of reading it.
         return data_sheet("<row r=\"1\">" + repeated(n, R"(<c r="A1"><v>1</v></c>)") + "</row>");
       },
       WorkbookLimit::sheet_cells, "Adatok", ""},
      {"empty rows", 5, [](ReadLimits& l, std::size_t n) { l.max_sheet_rows = n; },
       [](std::size_t n) { return data_sheet(repeated(n, R"(<row r="7"/>)")); }, WorkbookLimit::sheet_rows,
       "Adatok", ""},
      {"an inline text", 10,
       [](ReadLimits& l, std::size_t n) { l.max_cell_chars = static_cast<std::uint32_t>(n); },
       [](std::size_t n) {
         return data_sheet(R"(<row r="2"><c r="C2" t="inlineStr"><is><t>)" + std::string(n, 'a') +
                           "</t></is></c></row>");
       },
       WorkbookLimit::cell_text, "Adatok", "C2"},
      {"a text counted in characters, not bytes", 10,
       [](ReadLimits& l, std::size_t n) { l.max_cell_chars = static_cast<std::uint32_t>(n); },
       [](std::size_t n) {
         // At the limit this is nine letters in one run and one in the next, ten characters in
         // twenty bytes. A count in bytes would refuse it, and a count that started anew with each
         // run would let the longer file through.
         return data_sheet(R"(<row r="2"><c r="D2" t="inlineStr"><is><r><t>)" + repeated(n - 1, "ő") +
                           "</t></r><r><t>" + "ű" + "</t></r></is></c></row>");
       },
       WorkbookLimit::cell_text, "Adatok", "D2"},
      {"a text counted once its escapes are decoded", 10,
       [](ReadLimits& l, std::size_t n) { l.max_cell_chars = static_cast<std::uint32_t>(n); },
       [](std::size_t n) {
         // Each escape is seven characters that decode to one, so the seventy characters written
         // at the limit of ten must pass.
         return data_sheet(R"(<row r="4"><c r="E4" t="str"><f>A1</f><v>)" + repeated(n, "_x000D_") +
                           "</v></c></row>");
       },
       WorkbookLimit::cell_text, "Adatok", "E4"},
      {"a shared string a cell uses", 10,
       [](ReadLimits& l, std::size_t n) { l.max_cell_chars = static_cast<std::uint32_t>(n); },
       [](std::size_t n) {
         // The first cell uses the short string, so the error has to name B4, the cell that shows
         // the long one.
         return data_sheet(R"(<row r="4"><c r="A4" t="s"><v>0</v></c><c r="B4" t="s"><v>1</v></c></row>)",
                           {"rövid", std::string(n, 'b')});
       },
       WorkbookLimit::cell_text, "Adatok", "B4"},
      {"the digits of a number", 10,
       [](ReadLimits& l, std::size_t n) { l.max_cell_chars = static_cast<std::uint32_t>(n); },
       [](std::size_t n) {
         // Eleven sevens would still be a good integer, so the refusal comes from the length of
         // the text and not from its value.
         return data_sheet(R"(<row r="9"><c r="AA9"><v>)" + std::string(n, '7') + "</v></c></row>");
       },
       WorkbookLimit::cell_text, "Adatok", "AA9"},
      {"strings in the shared-string table", 5,
       [](ReadLimits& l, std::size_t n) { l.max_shared_strings = n; },
       [](std::size_t n) {
         // The cell uses the first string alone; the table is counted by itself, so the error
         // names neither a sheet nor a cell.
         return data_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                           std::vector<std::string>(n, "x"));
       },
       WorkbookLimit::shared_strings, "", ""},
      {"bytes of the shared strings", 12, [](ReadLimits& l, std::size_t n) { l.max_shared_string_bytes = n; },
       [](std::size_t n) {
         // The first string takes three bytes and the second the rest, so the sum over the table
         // is what reaches 12 and 13, not either string alone.
         return data_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                           {"abc", std::string(n - 3, 'd')});
       },
       WorkbookLimit::shared_strings, "", ""},
      {"cell formats", 5, [](ReadLimits& l, std::size_t n) { l.max_formats = n; },
       [](std::size_t n) {
         RawWorkbook wb = data_sheet(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)");
         // All n formats point at the same id, 14, so the limit counts the entries in the list and
         // not the different formats among them.
         wb.styles_xml = testing::styles_xml(std::vector<unsigned>(n, 14));
         return wb;
       },
       WorkbookLimit::structure, "", ""},
      {"number formats", 5, [](ReadLimits& l, std::size_t n) { l.max_formats = n; },
       [](std::size_t n) {
         RawWorkbook wb = data_sheet(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)");
         std::vector<std::pair<unsigned, std::string>> formats;
         // Custom ids begin at 164. There are only two cell formats beside them, so the number
         // formats alone reach the limit that both lists share.
         for (unsigned i = 0; i < n; ++i) formats.emplace_back(164 + i, "0.0");
         wb.styles_xml = testing::styles_xml({0, 164}, formats);
         return wb;
       },
       WorkbookLimit::structure, "", ""},
      {"sheets", 5, [](ReadLimits& l, std::size_t n) { l.max_sheets = n; },
       [](std::size_t n) {
         RawWorkbook wb;
         for (std::size_t i = 0; i < n; ++i) wb.sheets.push_back({"Lap" + std::to_string(i), "", ""});
         return wb;
       },
       WorkbookLimit::structure, "", ""},
      {"relationships of the workbook", 5, [](ReadLimits& l, std::size_t n) { l.max_relationships = n; },
       [](std::size_t n) {
         RawWorkbook wb;
         // Neither styles nor shared strings are given, so the sheets alone bring relationships,
         // one each. The limit on sheets keeps its default and does not come into play.
         for (std::size_t i = 0; i < n; ++i) wb.sheets.push_back({"Lap" + std::to_string(i), "", ""});
         return wb;
       },
       WorkbookLimit::structure, "", ""},
      {"a sheet name", 10,
       [](ReadLimits& l, std::size_t n) { l.max_sheet_name_chars = static_cast<std::uint32_t>(n); },
       [](std::size_t n) {
         RawWorkbook wb;
         // The letter takes two bytes, so a name of ten is twenty bytes long and must still pass.
         wb.sheets.push_back({repeated(n, "é"), "", ""});
         return wb;
       },
       WorkbookLimit::structure, "", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadLimits limits;
    c.set(limits, c.limit);
    const auto at = dir.path() / "at.xlsx";
    const auto past = dir.path() / "past.xlsx";
    testing::write_raw_xlsx(at, c.make(c.limit));
    testing::write_raw_xlsx(past, c.make(c.limit + 1));
    // The clock starts once both files are written, so the time below is that of reading them and
    // not of building them.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(cells_read(at, limits));
    try {
      cells_read(past, limits);
      ADD_FAILURE() << "read past the limit";
    } catch (const WorkbookLimitError& e) {
      EXPECT_EQ(e.limit(), c.expected) << e.what();
      // The error reports the limit that was set, not the count at which reading stopped.
      EXPECT_EQ(e.limit_value(), c.limit);
      EXPECT_EQ(e.sheet(), c.sheet);
      // An error that is not about one cell's text carries no cell, which stands as an empty
      // string in the table.
      EXPECT_EQ(e.cell() ? cell_ref_text(*e.cell()) : "", c.cell);
    }
    // The files hold a handful of items, so a slow read would point to work that grows with cell
    // positions and not with content.
    EXPECT_LT(seconds_since(start), 2.0);
  }
}

TEST(WorkbookReader, AnArchiveOfMoreEntriesThanTheLimitIsRefusedBeforeItIsOpened) {
  // The workbook's own five parts and 15 empty entries: 20 entries read at a limit of 20, 21 do not.
  TempDir dir;
  const auto path = dir.path() / "entries.xlsx";
  ReadLimits limits;
  limits.max_archive_entries = 20;
  for (const int extra : {15, 16}) {
    SCOPED_TRACE(extra);
    auto parts = testing::raw_workbook_parts(data_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    // The counts below rest on this: if the builder wrote another number of parts, 5 + 15 would no
    // longer be the limit of 20.
    ASSERT_EQ(parts.size(), 5u);
    for (int n = 0; n < extra; ++n) parts.push_back({"xl/media/k" + std::to_string(n) + ".png", ""});
    testing::write_zip(path, parts);
    if (extra == 15) {
      EXPECT_EQ(cells_read(path, limits), 1u);
      continue;
    }
    try {
      cells_read(path, limits);
      ADD_FAILURE() << "opened";
    } catch (const WorkbookLimitError& e) {
      EXPECT_EQ(e.limit(), WorkbookLimit::structure);
      EXPECT_EQ(e.limit_value(), 20u);
    }
  }
  // Past 65,535 entries the count stands in the zip64 end record.
  auto parts = testing::raw_workbook_parts(data_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
  for (int n = 0; n < 70000; ++n) parts.push_back({"k" + std::to_string(n), ""});
  testing::write_zip(path, parts, testing::ZipCompression::store);
  // The five parts and the 70,000 added entries make 70,005, so the file stands exactly at the
  // limit and must read.
  limits.max_archive_entries = 70005;
  EXPECT_EQ(cells_read(path, limits), 1u);
  // One below the true count. A count that stopped at 65,535 would pass under this limit, so the
  // refusal shows that the full number was read.
  limits.max_archive_entries = 70004;
  EXPECT_THROW(cells_read(path, limits), WorkbookLimitError);
}

TEST(WorkbookReader, ALongPieceOfMarkupIsRefusedWhileTheParserWouldHoldIt) {
  // An attribute of 3 MiB inside one start tag: the parser would keep all of it until the tag ends.
  TempDir dir;
  const auto path = dir.path() / "attribute.xlsx";
  std::string letters(3u << 20, 'a');
  // Since 7919 leaves 15 when divided by 26, the letters go a, p, e, t and so on, through the
  // whole alphabet every 26 places, instead of being one letter repeated.
  for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + (i * 7919 % 26));
  // The two passes put the long attribute into different parts, the workbook and a sheet, as both
  // have to be guarded.
  for (const bool in_the_workbook : {false, true}) {
    SCOPED_TRACE(in_the_workbook ? "a sheet name" : "a cell");
    RawWorkbook wb = in_the_workbook
                         ? RawWorkbook{{{"Lap", "", ""}}}
                         : data_sheet(R"(<row r="1"><c r="A1" x=")" + letters + R"("><v>1</v></c></row>)");
    // A name this long could also run into the limit on sheet names; the message checked below
    // shows that the limit on markup came first.
    if (in_the_workbook) wb.sheets[0].name = letters;
    testing::write_raw_xlsx(path, wb);
    try {
      cells_read(path, ReadLimits{});
      ADD_FAILURE() << "read";
    } catch (const WorkbookLimitError& e) {
      EXPECT_EQ(e.limit(), WorkbookLimit::structure) << e.what();
      // Several limits report themselves as structure, among them those on sheets, formats and
      // archive entries, so the text is needed to tell which one was met.
      EXPECT_NE(std::string(e.what()).find("markup longer than the limit"), std::string::npos) << e.what();
    }
  }
}

TEST(WorkbookReader, ASheetClaimingEveryColumnIsReadInTheTimeOfItsCells) {
  // 4,000 rows, each with cells in A and XFD, and a header row filled from A to XFD: the rows hold what
  // the file holds, and reading them costs about as much as 24,000 cells cost.
  TempDir dir;
  const auto path = dir.path() / "wide.xlsx";
  std::string data = R"(<row r="1">)";
  // Fills the first row completely, so the test has one dense row beside the 4,000 that hold only
  // their first and last column.
  for (std::uint32_t column = 1; column <= kMaxColumns; ++column)
    data += "<c r=\"" + cell_ref_text({column, 1}) + "\"><v>" + std::to_string(column) + "</v></c>";
  data += "</row>";
  for (std::uint32_t r = 2; r <= 4001; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>Név " + n +
            "</t></is></c><c r=\"XFD" + n + "\"><v>1</v></c></row>";
  }
  RawWorkbook wb = data_sheet(data);
  wb.sheets[0].before_sheet_data = R"(<dimension ref="A1:XFD1048576"/>)";
  testing::write_raw_xlsx(path, wb);

  const auto start = std::chrono::steady_clock::now();
  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(0);
  std::size_t rows = 0, cells = 0;
  while (const Row* row = reader.next()) {
    ++rows;
    cells += row->cells.size();
    // Every row is as wide as the sheet, though all but the first hold two cells: the width comes
    // from the last column and says nothing about how many cells there are.
    EXPECT_EQ(row->width(), kMaxColumns);
  }
  // Storing the gaps would mean 4001 * 16384, over 65 million values, against 24,384 cells in the
  // file. The time includes opening the workbook.
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_EQ(rows, 4001u);
  EXPECT_EQ(cells, kMaxColumns + 2u * 4000u);
}

TEST(WorkbookReader, TheDefaultTextLimitIsExcelsOwnAndAnUnusedLongStringIsNoFault) {
  TempDir dir;
  const auto path = dir.path() / "texts.xlsx";
  // Exactly 32,767 characters, so the first file stands at the limit both as a shared string and
  // as an inline text.
  const std::string longest(kMaxCellChars, 'k');
  // A string the table holds but no cell uses is passed over: what no cell shows cannot be stored.
  testing::write_raw_xlsx(path, data_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c>)"
                                           R"(<c r="B1" t="inlineStr"><is><t>)" +
                                               longest + R"(</t></is></c></row>)",
                                           {longest, longest + "k"}));
  EXPECT_EQ(read_rows(path), (std::vector<std::string>{"1: text:" + longest + " | text:" + longest}));

  // One more character, now in a cell and not merely in the table, which is what makes it a fault.
  testing::write_raw_xlsx(path, data_sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + longest +
                                           R"(k</t></is></c></row>)"));
  try {
    read_rows(path);
    ADD_FAILURE() << "read";
  } catch (const WorkbookLimitError& e) {
    EXPECT_EQ(e.limit(), WorkbookLimit::cell_text);
    // Written as a number and not as kMaxCellChars, so a change to the constant fails here.
    EXPECT_EQ(e.limit_value(), 32767u);
  }
}

TEST(WorkbookReader, TheSameFilesReadWithinTheLimits) {
  // The limit cases above fail because of the limits, not because of their content.
  TempDir dir;
  const auto path = dir.path() / "spaces.xlsx";
  // The same size and storage that small_parts refuses above, this time under the default limits.
  testing::write_zip(path, testing::raw_workbook_parts(one_sheet(std::string(2u << 20, ' '))),
                     testing::ZipCompression::store);
  EXPECT_NO_THROW(read_everything(path, ReadLimits{}));

  std::string wide_rows;
  for (int r = 1; r <= 10; ++r)
    wide_rows += R"(<row><c r="XFD)" + std::to_string(r) + R"("><v>1</v></c></row>)";
  // The ten one-cell rows that a limit of nine cells refuses above; they replace the first file at
  // the same path.
  testing::write_raw_xlsx(path, one_sheet(wide_rows));
  EXPECT_NO_THROW(read_everything(path, ReadLimits{}));
}

}  // namespace
}  // namespace dorvas::xlsx
