#include "app/core/xlsx/workbook_reader.h"

#include <gtest/gtest.h>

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

// Every row of one sheet as "number: cell | cell | ...".
std::vector<std::string> read_rows(const std::filesystem::path& path, std::size_t sheet = 0) {
  Workbook workbook(path);
  SheetReader reader = workbook.open_sheet(sheet);
  std::vector<std::string> out;
  while (const Row* row = reader.next()) {
    std::string line = std::to_string(row->number) + ":";
    for (std::size_t i = 0; i < row->cells.size(); ++i) {
      line += (i == 0 ? " " : " | ") + describe_value(row->cells[i]);
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> read_raw(const TempDir& dir, RawWorkbook workbook) {
  const auto path = dir.path() / "raw.xlsx";
  testing::write_raw_xlsx(path, workbook);
  return read_rows(path);
}

RawWorkbook one_sheet(std::string sheet_data) {
  RawWorkbook wb;
  wb.sheets.push_back({"Munka1", std::move(sheet_data), ""});
  return wb;
}

TEST(WorkbookReader, ListsSheetNamesInWorkbookOrder) {
  TempDir dir;
  const auto path = dir.path() / "names.xlsx";
  testing::write_xlsx(path, {{"Zárt ŐŰ", {}}, {"Oldal1", {}}, {"Aktuális teljes export", {}}});
  Workbook workbook(path);
  EXPECT_EQ(workbook.sheet_names(),
            (std::vector<std::string>{"Zárt ŐŰ", "Oldal1", "Aktuális teljes export"}));
  EXPECT_FALSE(workbook.uses_1904_dates());
}

TEST(WorkbookReader, ReadsTheCellTypesLibxlsxwriterWrites) {
  TempDir dir;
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
  RawWorkbook wb = one_sheet(
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>egy</t></is></c>)"
      R"(<c r="D1" t="inlineStr"><is><r><t>két</t></r><r><rPr><b/></rPr><t xml:space="preserve"> rész</t></r></is></c>)"
      R"(<c r="E1" t="inlineStr"><is><t></t></is></c><c r="F1" t="s"><v>2</v></c></row>)");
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
  RawWorkbook wb = one_sheet(
      R"(<row r="1"><c r="A1" s="0"><v>45000</v></c><c r="B1" s="1"><v>45000</v></c><c r="C1" s="2"><v>45000.5</v></c>)"
      R"(<c r="D1" s="3"><v>45000</v></c><c r="E1" s="4"><v>45000</v></c><c r="F1" s="5"><v>45000</v></c>)"
      R"(<c r="G1" s="6"><v>0.5</v></c><c r="H1" s="7"><v>45000</v></c><c r="I1" s="99"><v>45000</v></c>)"
      R"(<c r="J1" s="1"><v>60</v></c><c r="K1" s="1"><v>45000.75</v></c></row>)");
  // xf 7 points at id 15, which the workbook redefines as a plain number format.
  wb.styles_xml =
      testing::styles_xml({0, 14, 22, 164, 165, 166, 20, 15},
                          {{164, "yyyy\\.mm\\.dd"}, {165, "0.00"}, {166, "\"nap \"0"}, {15, "0"}});
  EXPECT_EQ(
      read_raw(dir, wb),
      (std::vector<std::string>{
          "1: int:45000 | date:2023-03-15 | datetime:2023-03-15 12:00:00 | date:2023-03-15 | int:45000 | "
          "int:45000 | datetime:1899-12-31 12:00:00 | int:45000 | int:45000 | int:60 | "
          "datetime:2023-03-15 18:00:00"}));
}

TEST(WorkbookReader, The1904DateSystemStartsFrom1904) {
  TempDir dir;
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
  EXPECT_EQ(read_raw(dir, one_sheet(R"(<row r="1"><c r="A1" t="d"><v>2024-09-01</v></c>)"
                                    R"(<c r="B1" t="d"><v>2024-09-01T08:30:00.5Z</v></c>)"
                                    R"(<c r="C1" t="d"><v>2024-02-30</v></c></row>)")),
            (std::vector<std::string>{
                "1: date:2024-09-01 | datetime:2024-09-01 08:30:00.500000 | text:2024-02-30"}));
}

TEST(WorkbookReader, PrefixedElementNamesReadAlike) {
  TempDir dir;
  EXPECT_EQ(
      read_raw(dir, one_sheet(R"(<x:row xmlns:x="urn:x" r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>a</x:t>)"
                              R"(</x:is></x:c><x:c r="B1"><x:v>2</x:v></x:c></x:row>)")),
      (std::vector<std::string>{"1: text:a | int:2"}));
}

TEST(WorkbookReader, AHugeDeclaredDimensionAllocatesNothing) {
  TempDir dir;
  RawWorkbook wb = one_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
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
  ASSERT_EQ(row->cells.size(), kMaxColumns);
  EXPECT_EQ(describe_value(row->cells.back()), "int:7");
  EXPECT_EQ(reader.next(), nullptr);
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
  for (int r = 1; r <= 3; ++r) {
    const Row* row = reader.next();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->number, static_cast<std::uint32_t>(r));
  }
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
  std::optional<SheetReader> reader;
  {
    Workbook workbook(path);
    reader.emplace(workbook.open_sheet(0));
  }
  const Row* row = reader->next();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(describe_value(row->cells.at(0)), "text:a");
  ASSERT_NE(reader->next(), nullptr);
  EXPECT_EQ(reader->next(), nullptr);
}

TEST(WorkbookReader, RefusesABadSheetIndex) {
  TempDir dir;
  const auto path = dir.path() / "index.xlsx";
  testing::write_xlsx(path, {{"Munka1", {}}});
  Workbook workbook(path);
  EXPECT_THROW(workbook.open_sheet(1), std::out_of_range);
}

// ---- Damaged and hostile files ------------------------------------------------------------------

std::vector<testing::ZipPart> without(std::vector<testing::ZipPart> parts, const std::string& name) {
  std::erase_if(parts, [&](const testing::ZipPart& p) { return p.name == name; });
  return parts;
}

std::vector<testing::ZipPart> replaced(std::vector<testing::ZipPart> parts, const std::string& name,
                                       std::string content) {
  for (auto& p : parts) {
    if (p.name == name) p.content = std::move(content);
  }
  return parts;
}

// Opens the file and reads every row of every sheet.
void read_everything(const std::filesystem::path& path, const ReadLimits& limits) {
  Workbook workbook(path, limits);
  for (std::size_t i = 0; i < workbook.sheet_names().size(); ++i) {
    SheetReader reader = workbook.open_sheet(i);
    while (reader.next() != nullptr) {
    }
  }
}

TEST(WorkbookReader, DamagedAndHostileFilesFailWithTheReadersError) {
  TempDir dir;
  const auto good = testing::raw_workbook_parts(one_sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
  const auto sheet_with = [&](const std::string& sheet_data) {
    return testing::raw_workbook_parts(one_sheet(sheet_data));
  };
  const std::string spaces_24m(24u << 20, ' ');  // deflates about 1000 : 1
  const std::string spaces_2m(2u << 20, ' ');

  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    const char* reason;  // part of the error text, so the case fails for the reason it is about
    ReadLimits limits = {};
  };
  const auto zip_of = [](std::vector<testing::ZipPart> parts,
                         testing::ZipCompression compression = testing::ZipCompression::deflate) {
    return [parts = std::move(parts), compression](const std::filesystem::path& p) {
      testing::write_zip(p, parts, compression);
    };
  };
  ReadLimits small_parts;
  small_parts.max_part_bytes = 1u << 20;
  // Three sheets of 100 KiB each: every part is within its limit, together they are not.
  ReadLimits small_total;
  small_total.max_part_bytes = 200u << 10;
  small_total.max_total_bytes = 250u << 10;
  RawWorkbook three_sheets;
  for (const char* name : {"a", "b", "c"})
    three_sheets.sheets.push_back({name, std::string(100u << 10, ' '), ""});

  // Rows one cell each, but 16384 columns wide.
  ReadLimits few_cells;
  few_cells.max_sheet_cells = 100000;
  std::string wide_rows;
  for (int r = 1; r <= 10; ++r)
    wide_rows += R"(<row><c r="XFD)" + std::to_string(r) + R"("><v>1</v></c></row>)";

  const Case cases[] = {
      {"not a zip archive",
       [](const std::filesystem::path& p) { std::ofstream(p) << "Oktatási azonosító;Viselt név\n"; },
       "Not a zip archive"},
      {"missing file", [](const std::filesystem::path&) {}, "No such file"},
      {"empty file", [](const std::filesystem::path& p) { std::ofstream{p}; }, "Not a zip archive"},
      {"truncated archive",
       [&](const std::filesystem::path& p) {
         testing::write_zip(p, good);
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       },
       "as a zip archive"},
      {"damaged compressed data",
       [&](const std::filesystem::path& p) {
         testing::write_zip(p, good);
         std::string bytes;
         {
           std::ifstream in(p, std::ios::binary);
           bytes.assign(std::istreambuf_iterator<char>(in), {});
         }
         // The name in the local header is followed by the part's deflated data (after any short extra
         // field).
         const std::string name = "xl/worksheets/sheet1.xml";
         const std::size_t data = bytes.find(name) + name.size();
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
    const auto path = dir.path() / (std::string(c.name) + ".xlsx");
    c.write(path);
    try {
      read_everything(path, c.limits);
      ADD_FAILURE() << "no error";
    } catch (const WorkbookReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(WorkbookReader, TheSameFilesReadWithinTheLimits) {
  // The limit cases above fail because of the limits, not because of their content.
  TempDir dir;
  const auto path = dir.path() / "spaces.xlsx";
  testing::write_zip(path, testing::raw_workbook_parts(one_sheet(std::string(2u << 20, ' '))),
                     testing::ZipCompression::store);
  EXPECT_NO_THROW(read_everything(path, ReadLimits{}));

  std::string wide_rows;
  for (int r = 1; r <= 10; ++r)
    wide_rows += R"(<row><c r="XFD)" + std::to_string(r) + R"("><v>1</v></c></row>)";
  testing::write_raw_xlsx(path, one_sheet(wide_rows));
  EXPECT_NO_THROW(read_everything(path, ReadLimits{}));
}

}  // namespace
}  // namespace dorvas::xlsx
