// The reader's two ways through the XML of sheets and shared strings, held to one result over the
// workbooks the tests and the program write: libxlsxwriter's (the foreign writer of the fixtures, both
// string storages), the raw fixture parts, the KIR and KRÉTA fixtures, the program's own styled writer
// and its KRÉTA export. Each is read with the direct read where it applies and with expat alone, sheet by
// sheet and cell by cell; the files the writers write must besides be taken by the direct read whole, as
// the reader's speed rests on that.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/xlsx/archive.h"
#include "app/core/xlsx/shared_strings.h"
#include "app/core/xlsx/sheet_cells.h"
#include "app/core/xlsx/sheet_scan.h"
#include "app/core/xlsx/styled_writer.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/services/timetable/exports/kreta_export.h"
#include "tests/support/app_home.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timetable_fixture.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::xlsx {
namespace {

namespace fs = std::filesystem;
using testing::describe_value;
using testing::FixtureOptions;
using testing::FixtureSheet;
using testing::StringStorage;
using testing::TempDir;

// Every sheet's name and rows, each cell with its column, or the reader's error where it stopped.
std::vector<std::string> read_all(const fs::path& path, XmlReading reading) {
  std::vector<std::string> out;
  try {
    Workbook workbook(path, {}, reading);
    for (std::size_t i = 0; i < workbook.sheet_names().size(); ++i) {
      out.push_back("sheet " + workbook.sheet_names()[i]);
      SheetReader reader = workbook.open_sheet(i);
      while (const Row* row = reader.next()) {
        std::string line = std::to_string(row->number) + ":";
        for (const Cell& cell : row->cells)
          line += " " + std::to_string(cell.column) + "=" + describe_value(cell.value);
        out.push_back(std::move(line));
      }
    }
  } catch (const WorkbookReadError& e) {
    out.push_back(std::string("error: ") + e.what());
  }
  return out;
}

// Whether the shared strings and every sheet part of the archive are read by the direct read to their
// end, never handed to expat.
bool read_directly_whole(const fs::path& path) {
  int code = 0;
  detail::ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!zip) throw std::runtime_error("not an archive: " + path.string());
  detail::Budget budget;
  detail::SharedStrings shared;
  if (const auto entry = detail::locate_part(zip.get(), "xl/sharedStrings.xml")) {
    detail::PartStream stream(zip.get(), *entry, "xl/sharedStrings.xml", budget);
    if (!detail::read_shared_strings(stream, shared, budget.limits, false)) return false;
  }
  const std::vector<DateFormat> no_dates;
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const std::string name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name.starts_with("xl/worksheets/") || !name.ends_with(".xml")) continue;
    detail::PartStream stream(zip.get(), static_cast<zip_uint64_t>(i), name, budget);
    detail::SheetHandler handler;
    handler.shared = &shared;
    handler.date_formats = &no_dates;
    handler.limits = &budget.limits;
    handler.sheet_name = name;
    detail::SheetScan scan(handler, budget.limits.max_markup_bytes);
    for (bool reading = true; reading;) {
      switch (scan.step(name)) {
        case detail::SheetScan::Step::row:
          break;
        case detail::SheetScan::Step::more:
          scan.refill(stream);
          break;
        case detail::SheetScan::Step::end:
          reading = false;
          break;
        case detail::SheetScan::Step::fallback:
          return false;
      }
    }
  }
  return true;
}

enum class Direct { whole, in_part };

// The file reads alike both ways and holds rows; the direct read takes it whole, or (`in_part`) hands a
// part of it to expat.
void expect_alike(const fs::path& path, Direct direct = Direct::whole) {
  SCOPED_TRACE(path.filename().string());
  const std::vector<std::string> expat = read_all(path, XmlReading::expat_only);
  EXPECT_EQ(read_all(path, XmlReading::direct_where_plain), expat);
  ASSERT_FALSE(expat.empty());
  EXPECT_EQ(expat.back().rfind("error: ", 0), std::string::npos) << expat.back();
  EXPECT_GT(expat.size(), 1u);
  EXPECT_EQ(read_directly_whole(path), direct == Direct::whole);
}

// Every kind of value the fixtures write, with the texts that ask most of a reader: accents, composed
// and decomposed, the format's escapes, the characters XML escapes, blanks at the ends, four-byte
// characters, a long text, and rows and cells left out.
std::vector<FixtureSheet> every_kind_of_value() {
  std::vector<std::vector<Value>> values = {
      {std::string("Kovács Éva"), std::string("Kova\u0301cs E\u0301va"), std::string("_x0041_ és _x000D_"),
       std::string("a & b <c> \"d\" 'e' ]]> f"), std::string("  két szóköz  "), std::string("sor\nvég\tfül"),
       std::string("𝄞 ő ű"), std::string(5000, 'x')},
      {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1234567890123}, 1.5, -1e-300, 1e300, 0.1, true, false},
      {Date{2024, 2, 29}, Date{1900, 3, 1}, DateTime{{2024, 9, 1}, 8, 30, 15, 0}, Value(),
       std::string("=nem képlet")},
      {},
      {Value(), Value(), std::string("C oszlop")},
  };
  std::vector<Value> wide(40);
  for (std::size_t c = 0; c < wide.size(); c += 3) wide[c] = static_cast<std::int64_t>(c);
  values.push_back(wide);
  return {{"Adatok", values}, {"Második lap", {{std::string("egy")}, {}, {std::int64_t{3}}}}};
}

TEST(WorkbookReadPaths, LibxlsxwriterWorkbooksReadAlikeBothWays) {
  TempDir dir;
  for (const StringStorage storage : {StringStorage::shared, StringStorage::inline_}) {
    const fs::path path = dir.path() / (storage == StringStorage::shared ? "shared.xlsx" : "inline.xlsx");
    testing::write_xlsx(path, every_kind_of_value(), FixtureOptions{storage});
    expect_alike(path);
  }
}

TEST(WorkbookReadPaths, KirFixturesReadAlikeBothWays) {
  TempDir dir;
  for (const KirKind kind : KIR_KINDS) {
    std::vector<std::vector<Value>> rows = {testing::kir_header_row(kind)};
    for (int n = 1; n <= 30; ++n) rows.push_back(testing::kir_data_row(kind, n));
    for (const StringStorage storage : {StringStorage::shared, StringStorage::inline_}) {
      const fs::path path =
          dir.path() / (std::string(kind_key(kind)) +
                        (storage == StringStorage::shared ? "_shared.xlsx" : "_inline.xlsx"));
      testing::write_xlsx(path, {{"Oldal1", rows}}, FixtureOptions{storage});
      expect_alike(path);
    }
  }
}

TEST(WorkbookReadPaths, RawFixturePartsReadAlikeBothWays) {
  TempDir dir;
  const fs::path rows = dir.path() / "rows.xlsx";
  testing::write_raw_rows(rows, "Munka1",
                          {{std::string("név"), std::int64_t{5}, 2.5, true, Date{2024, 9, 1},
                            DateTime{{2024, 9, 1}, 8, 30, 0, 0}},
                           {},
                           {Value(), std::string(40000, 'y')}});
  // The last text is past a cell's limit: both ways end in the same refusal.
  const std::vector<std::string> expat = read_all(rows, XmlReading::expat_only);
  EXPECT_EQ(read_all(rows, XmlReading::direct_where_plain), expat);
  ASSERT_FALSE(expat.empty());
  EXPECT_NE(expat.back().find("longer than the limit"), std::string::npos) << expat.back();

  testing::RawWorkbook wb;
  wb.sheets.push_back(
      {"Munka1",
       testing::row_xml(1, {std::string("a"), std::int64_t{1}}) +
           R"(<row r="2"><c r="A2" t="s"><v>0</v></c><c r="B2" s="1"><v>45000</v></c></row>)" +
           testing::row_xml(3, {}, {{16384, std::string("XFD")}}),
       ""});
  wb.shared_strings = {"közös szöveg"};
  wb.styles_xml = testing::styles_xml({0, 14});
  const fs::path raw = dir.path() / "raw.xlsx";
  testing::write_raw_xlsx(raw, wb);
  expect_alike(raw);

  // A comment after the first row and a carriage return in a text, which XML reads as a line feed: the
  // direct read gives the first row, then expat reads the part anew and gives the rest.
  wb.sheets[0].sheet_data = testing::row_xml(1, {std::string("a"), std::int64_t{1}}) + "<!-- megjegyzés -->" +
                            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>b\r\nc</t></is></c></row>";
  const fs::path handed_on = dir.path() / "handed_on.xlsx";
  testing::write_raw_xlsx(handed_on, wb);
  expect_alike(handed_on, Direct::in_part);
}

TEST(WorkbookReadPaths, TimetableMasterDataFixturesReadAlikeBothWays) {
  TempDir dir;
  for (const testing::MasterDataWorkbook& workbook :
       testing::write_master_data_workbooks(dir.path(), testing::SMALL_SCHOOL)) {
    expect_alike(workbook.path);
  }
  expect_alike(testing::write_subject_distribution_workbook(dir.path(), testing::SMALL_SCHOOL).path);
}

TEST(WorkbookReadPaths, TheStyledWriterWorkbooksReadAlikeBothWays) {
  TempDir dir;
  std::vector<StyledSheet> sheets;
  for (const FixtureSheet& sheet : every_kind_of_value()) {
    StyledSheet styled;
    styled.name = sheet.name;
    styled.rows = sheet.rows;
    styled.rows.insert(styled.rows.begin(), {std::string("Név"), std::string("Érték"), std::string("Dátum")});
    sheets.push_back(std::move(styled));
  }
  sheets[0].fonts.push_back({.row = 0, .column = 0, .bold = true, .size = 14, .color = 0x1F4E79});
  StyledSheet chart;
  chart.name = "Grafikon";
  chart.rows = {{std::string("Osztály"), std::string("Létszám")},
                {std::string("9.A"), std::int64_t{28}},
                {std::string("9.B"), std::int64_t{31}}};
  chart.bar_charts.push_back({.anchor_row = 0,
                              .anchor_column = 3,
                              .title = "Létszám",
                              .name_row = 0,
                              .name_column = 1,
                              .first_row = 1,
                              .last_row = 2,
                              .category_column = 0,
                              .value_column = 1});
  sheets.push_back(std::move(chart));
  const fs::path path = dir.path() / "styled.xlsx";
  write_styled_workbook(path, sheets);
  expect_alike(path);
}

TEST(WorkbookReadPaths, TheKretaExportReadsAlikeBothWays) {
  testing::TempAppHome home;
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t year = testing::add_school_year(seed, "2026/2027");
  seed.commit();
  Session s = db.session(year);
  const std::int64_t project =
      testing::build_timetable_fixture(s, year, "Órarend", testing::SMALL_SCHOOL).project_id;
  s.commit();
  TempDir dir;
  const fs::path destination = dir.path() / "kreta.xlsx";
  KretaExportRequest request{.project_id = project,
                             .validity_start = "2026.09.01",
                             .validity_end = "2027.06.18",
                             .allow_critical_conflicts = true};
  request.ask_destination = [&] { return std::optional<fs::path>(destination); };
  const KretaExportOutcome outcome = export_kreta_timetable(s, request);
  ASSERT_EQ(outcome.status, KretaExportStatus::written) << outcome.failure;
  expect_alike(outcome.path);
}

}  // namespace
}  // namespace dorvas::xlsx
