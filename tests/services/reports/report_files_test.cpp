// The report workbook and the report PDF as written files: read back with the workbook reader, the
// archive's XML parts and poppler's tools; their names, their export log rows and their failure.

#include <gtest/gtest.h>
#include <zip.h>

#include <regex>
#include <set>

#include "app/core/xlsx/workbook_reader.h"
#include "app/services/reports/report_pdf.h"
#include "app/services/reports/report_workbook.h"
#include "tests/services/reports/reports_fixture.h"
#include "tests/support/command_output.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::ExportEnvironment;
using testing::pdf_info;
using testing::pdf_text;

// Reads one part of a zip archive into memory. A missing archive and a missing part both give an
// empty string, so a test can check that a part was not written by comparing with "".
std::string zip_part(const std::filesystem::path& path, const std::string& name) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return {};
  std::string content;
  if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
    char buffer[4096];
    zip_int64_t n = 0;
    // zip_fread returns 0 at the end and a negative number on an error, so the loop ends in both
    // cases and keeps what it has read.
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  // The archive was opened only for reading, so it is discarded instead of closed with changes.
  // The part has to be closed before this.
  zip_discard(zip);
  return content;
}

// Rows are placed by their number in the sheet and not by the order of reading. A row absent from
// the file leaves an empty vector, so index 14 is always sheet row 15 even when blank rows come
// before it.
std::vector<std::vector<Value>> sheet_rows(const std::filesystem::path& path, std::size_t sheet) {
  xlsx::Workbook workbook(path);
  xlsx::SheetReader reader = workbook.open_sheet(sheet);
  std::vector<std::vector<Value>> rows;
  while (xlsx::Row* row = reader.next()) {
    // Row numbers start at 1, hence the shift by one on the next line. The vector grows only when
    // a row lies beyond its end, so rows already stored stay in place.
    if (rows.size() < row->number) rows.resize(row->number);
    rows[row->number - 1] = testing::row_values(*row);
  }
  return rows;
}

// A cell outside the sheet, an empty cell and a type not handled here all read as "". A
// floating-point 2 would come out as "2.000000", so a test that expects "2" also shows that the
// cell was read as a whole number or a text.
std::string cell_text(const std::vector<std::vector<Value>>& rows, std::size_t row, std::size_t column) {
  if (row >= rows.size() || column >= rows[row].size()) return "";
  if (const auto* text = std::get_if<std::string>(&rows[row][column])) return *text;
  if (const auto* number = std::get_if<double>(&rows[row][column])) return std::to_string(*number);
  if (const auto* whole = std::get_if<std::int64_t>(&rows[row][column])) return std::to_string(*whole);
  return "";
}

// A payload of `columns` columns and `rows` rows: a Boolean, a date and an empty cell in the first row.
ReportPayload made_payload(std::size_t columns, std::size_t rows) {
  // Each cell names its own place, counted from 1: s2c10 is the second row's tenth column. Tests
  // can therefore look for one cell in extracted text and tell which rows and columns were kept.
  ReportPayload payload;
  payload.definition = report_definition("student_summary");
  payload.generated_at = DateTime{Date{2025, 9, 1}, 10, 15, 0, 0};
  for (std::size_t c = 0; c < columns; ++c) payload.headers.push_back("Oszlop " + std::to_string(c + 1));
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<Value> row;
    for (std::size_t c = 0; c < columns; ++c)
      row.emplace_back("s" + std::to_string(r + 1) + "c" + std::to_string(c + 1));
    payload.rows.push_back(std::move(row));
  }
  // The special values replace s1c1, s1c2 and s1c3, so tests looking for cell names in the first
  // row have to use the fourth column or later. The check on sizes also keeps an empty payload
  // from being indexed.
  if (rows > 0 && columns >= 3) {
    payload.rows[0][0] = true;
    payload.rows[0][1] = Date{2025, 9, 1};
    payload.rows[0][2] = Value();
  }
  payload.row_count = payload.rows.size();
  return payload;
}

// Ten columns and two rows, the fourth column 60 characters long.
ReportPayload make_payload_with_long_text() {
  ReportPayload payload = made_payload(10, 2);
  // The long text goes into the second row, because the first one holds the special values. Its 60
  // characters are above the width limit the data sheet applies.
  payload.rows[1][3] = std::string(60, 'h');
  return payload;
}

// Metrics and charts stand in the order the layout tests rely on. With students the second chart
// is the first to have rows; without them it is the fifth, whose rows are there although their
// counts are zero.
ReportsOverview made_overview(bool with_students) {
  ReportsOverview overview;
  overview.metrics = {{"Elérhető riportok", std::int64_t{37}, "Riportkönyvtár"},
                      {"Generálható most", std::int64_t{3}, "Adatforrás rendben"},
                      {"Figyelmet igényel", std::int64_t{34}, "Hiányzó vagy üres forrás"},
                      {"Legutóbb generált", std::string("nincs"), "Még nincs export"},
                      {"Exportált fájlok", std::int64_t{0}, "Importok: 0"}};
  overview.charts = {{"Tanulók jogviszony szerint", {}},
                     {"Tanulók nem szerint", {}},
                     {"Alkalmazottak munkakör kategória szerint", {}},
                     {"Ellenőrzések súlyosság szerint", {}},
                     {"Munkaidő gyors bontás", {{"Teljes munkaidős", 0, 0.0}, {"Részmunkaidős", 0, 0.0}}}};
  if (with_students) overview.charts[1].rows = {{"Nő", 3, 60.0}, {"Férfi", 2, 40.0}};
  return overview;
}

// The expected positions follow from the layout: the five metrics fill sheet rows 8 to 12, two
// rows stay blank, and the chart's table starts in row 15 with its two data rows in 16 and 17. The
// indexes used with cell_text are one lower than the sheet rows.
TEST(ReportWorkbook, ReportSheetHoldsTitleFactsMetricsAndTheFirstChartWithRows) {
  ExportEnvironment env;
  Session db = env.session();
  const auto path = write_report_xlsx(db, made_payload(3, 2), made_overview(true));

  EXPECT_EQ(xlsx::Workbook(path).sheet_names(), (std::vector<std::string>{"Riport", "Adatok"}));
  const auto rows = sheet_rows(path, 0);
  EXPECT_EQ(cell_text(rows, 0, 0), "Teljes tanulói lista");
  EXPECT_EQ(cell_text(rows, 1, 0), "Teljes tanulói lista a legfontosabb KIR mezőkkel.");
  EXPECT_EQ(cell_text(rows, 3, 0), "Rekordok");
  EXPECT_EQ(cell_text(rows, 3, 1), "2");
  EXPECT_EQ(cell_text(rows, 4, 0), "Készült");
  EXPECT_EQ(cell_text(rows, 4, 1), "2025.09.01. 10:15");  // a text, not a date cell
  EXPECT_EQ(cell_text(rows, 6, 0), "Gyors áttekintés");
  EXPECT_EQ(cell_text(rows, 7, 0), "Elérhető riportok");
  EXPECT_EQ(cell_text(rows, 7, 2), "Riportkönyvtár");
  EXPECT_EQ(cell_text(rows, 10, 1), "nincs");
  EXPECT_EQ(cell_text(rows, 11, 0), "Exportált fájlok");
  // These two blank rows separate the metrics from the chart's table. Writing anything here would
  // shift the ranges that the chart and the filter refer to.
  EXPECT_EQ(cell_text(rows, 12, 0), "");
  EXPECT_EQ(cell_text(rows, 13, 0), "");
  // Row 15: the second chart, the first with rows.
  EXPECT_EQ(cell_text(rows, 14, 0), "Tanulók nem szerint");
  EXPECT_EQ(cell_text(rows, 14, 1), "Darab");
  EXPECT_EQ(cell_text(rows, 15, 0), "Nő");
  EXPECT_EQ(cell_text(rows, 16, 1), "2");

  // A1: bold, 18 pt, colour 164563, on the header fill.
  const std::string styles = zip_part(path, "xl/styles.xml");
  EXPECT_TRUE(std::regex_search(styles, std::regex(R"(<font><b/><sz val="18"/><color rgb="FF164563"/>)")))
      << styles;
  const std::string sheet = zip_part(path, "xl/worksheets/sheet1.xml");
  // Only A1 holds the title, so a cell C1 in the XML shows that the formatting runs on over the
  // empty cells.
  EXPECT_NE(sheet.find("<c r=\"C1\""), std::string::npos);  // row 1 styled to the last used column
  EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\""), std::string::npos);
  // The filter spans the sheet from the title to the last used row, which is 17: the table header
  // in row 15 plus two data rows.
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:C17\"/>"), std::string::npos) << sheet;

  // The chart: anchored at E15, a horizontal bar chart of style 10 over A16:A17 and B16:B17.
  const std::string drawing = zip_part(path, "xl/drawings/drawing1.xml");
  // Drawing anchors count from 0, so column 4 and row 14 mean cell E15, level with the header of
  // the chart's table.
  EXPECT_NE(drawing.find("<xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>14</xdr:row>"),
            std::string::npos)
      << drawing;
  const std::string chart = zip_part(path, "xl/charts/chart1.xml");
  EXPECT_NE(chart.find("<c:barDir val=\"bar\"/>"), std::string::npos);
  EXPECT_NE(chart.find("<c:style val=\"10\"/>"), std::string::npos);
  EXPECT_NE(chart.find("<c:f>Riport!$B$15</c:f>"), std::string::npos) << chart;
  EXPECT_NE(chart.find("<c:f>Riport!$A$16:$A$17</c:f>"), std::string::npos);
  EXPECT_NE(chart.find("<c:f>Riport!$B$16:$B$17</c:f>"), std::string::npos);
  EXPECT_NE(chart.find("Tanulók nem szerint"), std::string::npos);
  // The axis titles are searched inside each axis element, because a title found anywhere in the
  // chart would not show which axis it belongs to.
  const std::size_t category_axis = chart.find("<c:catAx>");
  const std::size_t value_axis = chart.find("<c:valAx>");
  // Both positions must be valid before the text is cut, as substr throws when it is given npos as
  // a start.
  ASSERT_NE(category_axis, std::string::npos);
  ASSERT_NE(value_axis, std::string::npos);
  const std::string category = chart.substr(category_axis, chart.find("</c:catAx>") - category_axis);
  const std::string value = chart.substr(value_axis, chart.find("</c:valAx>") - value_axis);
  EXPECT_NE(category.find("Kategória"), std::string::npos) << category;
  EXPECT_NE(value.find("Darab"), std::string::npos) << value;
}

// What decides is whether a chart has rows, not whether the counts are above zero. The work time
// chart keeps its two zero rows in an empty year and is therefore shown. Once those rows are
// cleared, no chart qualifies and both its table and its drawing are left out.
TEST(ReportWorkbook, EmptyYearShowsTheWorkTimeChartAndNoChartLeavesTheBlockOut) {
  ExportEnvironment env;
  Session db = env.session();
  const auto empty_year = sheet_rows(export_report(db, "data_quality_summary"), 0);
  EXPECT_EQ(cell_text(empty_year, 14, 0), "Munkaidő gyors bontás");
  EXPECT_EQ(cell_text(empty_year, 15, 0), "Teljes munkaidős");
  EXPECT_EQ(cell_text(empty_year, 16, 0), "Részmunkaidős");

  ReportsOverview no_rows = made_overview(false);
  no_rows.charts.back().rows.clear();
  const auto path = write_report_xlsx(db, made_payload(3, 1), no_rows);
  // Twelve rows means that the sheet ends with the fifth metric in row 12, without the blank rows
  // that would lead to a chart.
  EXPECT_EQ(sheet_rows(path, 0).size(), 12u);  // the metrics end the sheet
  EXPECT_EQ(zip_part(path, "xl/charts/chart1.xml"), "");
}

// The data sheet writes the display form of each value: true becomes "Igen" and the date a text
// with dots. Three rows are one header and two records, and ten columns end at J, which gives the
// filter range A1:J3.
TEST(ReportWorkbook, DataSheetShowsEveryColumnThroughTheDisplay) {
  ExportEnvironment env;
  Session db = env.session();
  ReportPayload payload = make_payload_with_long_text();
  const auto path = write_report_xlsx(db, payload, made_overview(true));
  const auto rows = sheet_rows(path, 1);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(cell_text(rows, 0, 9), "Oszlop 10");
  EXPECT_EQ(cell_text(rows, 1, 0), "Igen");
  EXPECT_EQ(cell_text(rows, 1, 1), "2025.09.01.");
  // An empty cell may be absent from the row or read back as null, depending on how it was stored,
  // so both are accepted.
  EXPECT_TRUE(rows[1].size() < 3 || is_null(rows[1][2]));
  EXPECT_EQ(cell_text(rows, 2, 9), "s2c10");

  xlsx::Workbook workbook(path);
  const xlsx::SheetLayout layout = workbook.sheet_layout(1);
  ASSERT_TRUE(layout.frozen_top_left);
  EXPECT_EQ(layout.auto_filter, "A1:J3");
  ASSERT_FALSE(layout.columns.empty());
  // Stored with the cell padding libxlsxwriter adds (+0.7109375 for these fonts).
  EXPECT_NEAR(layout.columns[3].width, 48 + 0.7109375, 1e-6);  // 60 characters, capped at 48, not 42
  // The short texts of the fifth column need far less than this, so 12 is the smallest width a
  // column gets.
  EXPECT_NEAR(layout.columns[4].width, 12 + 0.7109375, 1e-6);
  const std::string sheet = zip_part(path, "xl/worksheets/sheet2.xml");
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:J3\"/>"), std::string::npos);
}

// An unknown key is resolved to the first report before anything is written. File name, log row
// and content all follow the resolved report, and the requested text "unknown" appears in none of
// them.
TEST(ReportWorkbook, UnknownKeyIsWrittenAndLoggedUnderTheFirstReportsKey) {
  ExportEnvironment env;
  Session db = env.session();
  const auto path = export_report(db, "unknown");
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex(R"(\d{8}_\d{6}_intezmenyi_osszefoglalo_riport\.xlsx)")))
      << path;
  EXPECT_EQ(path.parent_path(), exports_dir());
  // The test does not commit, so the log row it expects must have been committed by export_report
  // itself.
  const auto logs = env.committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "riport:institution_summary");
  EXPECT_EQ(logs[0].path, path.string());
  EXPECT_EQ(cell_text(sheet_rows(path, 1), 1, 0), "Tanulók");
}

// The file is named by the title the office reads on the reports page, in a form every file system takes.
TEST(ReportFiles, AreNamedByTheirHungarianTitleWithoutAccentsOrSigns) {
  struct Case {
    std::string_view key;
    std::string_view name;
  };
  // Accents are dropped, letters lowered and signs replaced. In the SNI / BTMN title the blank,
  // slash and blank together become a single underscore.
  for (const Case& c :
       {Case{"institution_summary", "intezmenyi_osszefoglalo"},
        Case{"critical_issues", "kritikus_ellenorzesek_listaja"}, Case{"sni_btmn", "sni_btmn_lista"},
        Case{"data_quality_summary", "adatkeszultsegi_osszefoglalo"}}) {
    EXPECT_EQ(report_file_title(report_definition(c.key)), c.name) << c.key;
  }
  ReportDefinition untitled = report_definition("critical_issues");
  // Nothing usable is left of this title once signs and blanks are gone, so the report's key takes
  // its place and the file name is not empty.
  untitled.title = " / ";
  EXPECT_EQ(report_file_title(untitled), "critical_issues");
}

// Every report's file says "riport" once, whether or not its title already does.
TEST(ReportFiles, EveryReportNameSaysRiportOnce) {
  // The pattern matches a stem that contains the word at least twice. Together with the search for
  // one occurrence it proves exactly one.
  const std::regex twice(".*riport.*riport.*");
  std::set<std::string> stems;
  for (const ReportDefinition& definition : REPORT_DEFINITIONS()) {
    const std::string stem = report_file_stem(definition);
    EXPECT_TRUE(stem.find("riport") != std::string::npos && !std::regex_match(stem, twice))
        << definition.key << ": " << stem;
    // The stem may only add to the end of the title's form, so the ending is the sole place where
    // the word can be appended.
    EXPECT_TRUE(stem.starts_with(report_file_title(definition))) << definition.key << ": " << stem;
    stems.insert(stem);
  }
  // A set drops repeats, so equal sizes mean that no two reports share a stem and a file can be
  // told apart by its name.
  EXPECT_EQ(stems.size(), REPORT_DEFINITIONS().size());
  struct Case {
    std::string_view key;
    std::string_view stem;
  };
  // The first title lacks the word and gets _riport at its end. The second already contains it in
  // "riportja" and stays as it is.
  for (const Case& c : {Case{"institution_summary", "intezmenyi_osszefoglalo_riport"},
                        Case{"timetable_conflicts", "utkozesek_riportja"}}) {
    EXPECT_EQ(report_file_stem(report_definition(c.key)), c.stem) << c.key;
  }
}

// The name holds the time only to the second, so two exports made in quick succession would get
// the same one. The second must then receive a different name, or it would replace the first file
// while the log listed both.
TEST(ReportWorkbook, TwoReportsOfOneSecondKeepTwoFiles) {
  ExportEnvironment env;
  Session db = env.session();
  const auto first = export_report(db, "critical_issues");
  const auto second = export_report(db, "critical_issues");
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(env.committed_logs().size(), 2u);
}

// ---- PDF
// ----------------------------------------------------------------------------------------------------

std::filesystem::path written_pdf(const testing::TempDir& dir, const ReportPayload& payload,
                                  const ReportsOverview& overview) {
  // The file name is fixed, so a second call with the same directory uses the same path. A test
  // that writes twice has to extract the text of the first document before the second call.
  const auto path = dir.path() / "riport.pdf";
  pdf::write_pdf(path, report_pdf_document(payload, overview));
  return path;
}

// Counts matches that do not overlap, since the search resumes after the whole word. The word must
// not be empty, because the search would then stay at the same position and never end.
std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
    ++count;
  return count;
}

// The student's name is chosen for Ő and Ű, which the default Latin encodings of PDF fonts do not
// cover. It has to come through the whole way from the database to the extracted text.
TEST(ReportPdf, IsAnA4DocumentTitledByTheReportWithAnEmbeddedDejaVuSubset) {
  ExportEnvironment env;
  Session db = env.session();
  testing::add_named_student(db, "Őz Űrsula", "Aktív", "Nő");
  testing::import_sources(db, {"student"});
  const auto path = export_report_pdf(db, "student_summary");

  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex(R"(\d{8}_\d{6}_teljes_tanuloi_lista_riport\.pdf)")));
  EXPECT_EQ(pdf_info(path.string(), "Title"), "Teljes tanulói lista");
  // A4 is 210 by 297 mm; at 72 points to the inch of 25.4 mm, 210 mm is 595.276 points.
  EXPECT_EQ(pdf_info(path.string(), "Page size"), "595.276 x 841.89 pts (A4)");
  const std::string fonts = testing::command_output("pdffonts '" + path.string() + "'");
  // Six capitals and a plus sign before a font name mark an embedded subset in a PDF. The pattern
  // then wants two neighbouring "yes" columns in the pdffonts listing.
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"([A-Z]{6}\+DejaVuSans\S*\s.*\byes\b\s+yes)"))) << fonts;
  // Helvetica is one of the standard PDF fonts that need no embedding. Its presence would mean
  // that some text was set outside the embedded font.
  EXPECT_EQ(fonts.find("Helvetica"), std::string::npos);

  const std::string text = pdf_text(path.string());
  for (const char* expected :
       {"Teljes tanulói lista", "Rekordok", "Készült", "Áttekintés", "Elérhető riportok",
        "Tanulók jogviszony szerint", "Tanulók nem szerint", "Riport adatok", "Őz Űrsula", "Viselt név"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The fourth and fifth charts are left to the workbook.
  EXPECT_EQ(text.find("Ellenőrzések súlyosság szerint"), std::string::npos);
  // The data table begins on a page of its own.
  EXPECT_GT(text.find("Riport adatok"), text.find('\f'));

  const auto logs = env.committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "riport_pdf:student_summary");
}

// Removes blanks, line breaks and page breaks so that text wrapped inside a cell can be searched
// as one run. The searched words must be written without blanks too. Working byte by byte is fine
// for UTF-8, whose multi-byte letters never contain these characters.
std::string without_white_space(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
  return text;
}

TEST(ReportPdf, HungarianLettersSurviveExtraction) {
  testing::TempDir dir;
  ReportPayload payload = made_payload(3, 1);
  payload.definition.title = "Tűrő ő ű Ő Ű";
  // This replaces the Boolean of the first cell, so the letters are checked in the small table
  // type as well as in the title.
  payload.rows[0][0] = std::string("cella ő ű Ő Ű");
  const std::string text = pdf_text(written_pdf(dir, payload, made_overview(true)).string());
  EXPECT_NE(text.find("Tűrő ő ű Ő Ű"), std::string::npos) << text;
  // In a narrow 7-point cell pdftotext guesses the blanks between single letters unreliably.
  EXPECT_NE(without_white_space(text).find("cellaőűŐŰ"), std::string::npos) << text;
}

// The limit is tested on both sides. With 301 rows the last one is cut and a note gives the full
// count; with exactly 300 every row fits and the note must not appear.
TEST(ReportPdf, DataTableKeepsThreeHundredRowsAndNamesTheFullCount) {
  testing::TempDir dir;
  const std::string text = pdf_text(written_pdf(dir, made_payload(3, 301), made_overview(true)).string());
  EXPECT_NE(text.find("s300c3"), std::string::npos);
  // The column number is left off, so a match on any cell of row 301 would fail the test.
  EXPECT_EQ(text.find("s301c"), std::string::npos);
  // The note wraps inside its cell.
  EXPECT_NE(
      without_white_space(text).find("APDFazelső300sorttartalmazza.TeljeslistaazExcelriportban:301sor."),
      std::string::npos)
      << text.substr(text.size() > 800 ? text.size() - 800 : 0);
  // The header row stands atop every page of the table.
  const std::size_t table_pages = occurrences(text.substr(text.find("Riport adatok")), "\f");
  EXPECT_GE(table_pages, 2u);
  EXPECT_EQ(occurrences(text, "Oszlop 1\n"), table_pages);

  const std::string short_text =
      pdf_text(written_pdf(dir, made_payload(3, 300), made_overview(true)).string());
  EXPECT_NE(short_text.find("s300c3"), std::string::npos);
  EXPECT_EQ(without_white_space(short_text).find("APDFazelső300sort"), std::string::npos);
}

// With ten columns given, the eighth is the last one shown. The checks use columns 8 and 9 because
// a search for "Oszlop 1" would also match "Oszlop 10".
TEST(ReportPdf, ShowsTheFirstEightOfTenColumns) {
  testing::TempDir dir;
  const std::string text = pdf_text(written_pdf(dir, made_payload(10, 1), made_overview(true)).string());
  EXPECT_NE(text.find("Oszlop 8"), std::string::npos);
  EXPECT_NE(text.find("s1c8"), std::string::npos);
  EXPECT_EQ(text.find("Oszlop 9"), std::string::npos);
  EXPECT_EQ(text.find("s1c9"), std::string::npos);
  EXPECT_NE(text.find("Igen"), std::string::npos);
  EXPECT_NE(text.find("2025.09.01."), std::string::npos);
}

// The heading remains even when there is no table. Only blanks, line breaks and page breaks may
// follow it, so neither an empty grid nor the note on omitted rows is drawn.
TEST(ReportPdf, NoHeadersMeansNoDataTable) {
  testing::TempDir dir;
  ReportPayload payload = made_payload(0, 0);
  const std::string text = pdf_text(written_pdf(dir, payload, made_overview(true)).string());
  const std::size_t heading = text.find("Riport adatok");
  ASSERT_NE(heading, std::string::npos);
  const std::string rest = text.substr(heading + std::string("Riport adatok").size());
  EXPECT_EQ(rest.find_first_not_of("\n\f "), std::string::npos) << rest;
}

// Heights are measured from the bottom, so later rows have smaller y values: the first bar lies at
// 92 - 38 = 54 and the next one 20 lower at 34. The seven texts are the title and then a label and
// a count for each of the three rows, which puts the third label at index 5.
TEST(ReportPdfBarChart, GeometryInItsOwnUpwardSpace) {
  const pdf::Drawing chart = _pdf_bar_chart("Cím", {{"Egy", 4, 0}, {"", 2, 0}, {std::string(40, 'x'), 0, 0}});
  EXPECT_EQ(chart.width, 500);
  EXPECT_EQ(chart.height, 92);  // max(92, 26 + 3 x 20)
  ASSERT_EQ(chart.texts.size(), 7u);
  EXPECT_EQ(chart.texts[0].text, "Cím");
  EXPECT_EQ(chart.texts[0].y, 78);
  EXPECT_EQ(chart.texts[1].text, "Egy");
  EXPECT_EQ(chart.texts[1].y, 92 - 38 + 4);
  // An empty label is replaced by "Nincs adat", and the 40-character label below is cut to 32.
  EXPECT_EQ(chart.texts[3].text, "Nincs adat");
  EXPECT_EQ(chart.texts[5].text, std::string(32, 'x'));
  EXPECT_EQ(chart.texts[6].text, "0");
  EXPECT_EQ(chart.texts[6].x, 460);
  ASSERT_EQ(chart.rects.size(), 3u);
  EXPECT_EQ(chart.rects[0].x, 170);
  EXPECT_EQ(chart.rects[0].y, 54);
  // The largest count, 4, takes the full 280 points, so 2 gets 280 x 2 / 4 = 140. Starting at 170,
  // the longest bar ends at 450, just short of the count printed at 460.
  EXPECT_EQ(chart.rects[0].width, 280);
  EXPECT_EQ(chart.rects[1].width, 140);
  EXPECT_EQ(chart.rects[1].y, 34);
  EXPECT_EQ(chart.rects[2].width, 2);  // a zero count still shows

  // Ten rows give a height of 26 + 10 x 20 = 226, while at most seven bars are drawn. All counts
  // are zero here, so there is no largest value to divide by, and each bar falls back to the
  // smallest width of 2.
  std::vector<ReportChartRow> ten(10, {"x", 0, 0});
  const pdf::Drawing zeros = _pdf_bar_chart("Nullák", ten);
  EXPECT_EQ(zeros.height, 226);
  ASSERT_EQ(zeros.rects.size(), 7u);
  for (const pdf::DrawingRect& bar : zeros.rects) EXPECT_EQ(bar.width, 2);
}

}  // namespace
}  // namespace dorvas
