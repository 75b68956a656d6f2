/*
 * Renders one catalogue report as a PDF and files it in the export folder. The export function
 * reads the payload and the overview through one ReportData, lays them out as a list of document
 * blocks, and passes that document to the PDF writer. The helpers before it only turn parts of the
 * payload or overview into styles, tables and drawings; they touch neither the session nor the
 * disk. The log row and the commit come after the write, so an exception from the writer leaves
 * before a log row is added.
 */
#include "app/services/reports/report_pdf.h"

#include <algorithm>

#include "app/core/text_form.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/services/exports/export_folder.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"
#include "app/services/reports/report_workbook.h"

namespace dorvas {
namespace {

constexpr std::uint32_t kBrand = 0x164563;
constexpr std::uint32_t kGrid = 0xD0D5DD;
constexpr std::uint32_t kChartText = 0x344054;
constexpr std::uint32_t kBar = 0x3D7C8A;
constexpr std::size_t kLabelChars = 32;
constexpr std::size_t kPdfCharts = 3;

pdf::TextStyle title_style() { return {18, 0, kBrand, pdf::Align::centre, 0, 8}; }
pdf::TextStyle heading_style() { return {12, 0, kBrand, pdf::Align::left, 8, 6}; }
pdf::TextStyle body_style() { return {9, 12, 0x000000, pdf::Align::left, 0, 0}; }
pdf::TextStyle small_style() { return {7, 9, 0x000000, pdf::Align::left, 0, 0}; }

// The table cells here are strings, so a whole number becomes its decimal digits; the variant's
// only other alternative is already text.
std::string metric_text(const std::variant<std::int64_t, std::string>& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

// The two columns take 45 + 120 = 165 mm, which fits the 182 mm that 14 mm margins leave on a 210
// mm wide page.
pdf::Table facts_table(const ReportPayload& payload) {
  pdf::Table table;
  table.columns = {{pdf::millimetres(45), 0x475467, 0xF2F4F7}, {pdf::millimetres(120), {}, {}}};
  table.rows = {{"Rekordok", std::to_string(payload.row_count)},
                {"Készült", report_created_text(payload.generated_at)}};
  table.text = {8, 0, 0x000000, pdf::Align::left, 0, 0};
  table.grid_colour = kGrid;
  return table;
}

pdf::Table metrics_table(const ReportsOverview& overview) {
  pdf::Table table;
  table.columns = {
      {pdf::millimetres(48), {}, {}}, {pdf::millimetres(28), kBrand, {}}, {pdf::millimetres(88), {}, {}}};
  for (const ReportMetric& metric : overview.metrics)
    table.rows.push_back({metric.label, metric_text(metric.value), metric.hint});
  table.text = {8, 0, 0x000000, pdf::Align::left, 0, 0};
  table.background = 0xFBFCFE;
  table.grid_colour = kGrid;
  return table;
}

// Needs at least one header: the width divides by the column count and the note writes to cell 0,
// so the caller skips this table when the headers are empty. Eight or more headers give columns of
// 180 / 8 = 22.5 mm, two give 90 mm.
pdf::Table data_table(const ReportPayload& payload) {
  const std::size_t columns = std::min(payload.headers.size(), REPORT_PDF_MAX_COLUMNS);
  pdf::Table table;
  const double width = pdf::millimetres(180) / static_cast<double>(columns);
  table.columns.assign(columns, pdf::TableColumn{width, {}, {}});
  table.rows.emplace_back(payload.headers.begin(), payload.headers.begin() + static_cast<long>(columns));
  // Counts from the top of the table, so the headers must stay the first row added.
  table.repeat_rows = 1;
  const std::size_t shown = std::min(payload.rows.size(), REPORT_PDF_MAX_ROWS);
  for (std::size_t r = 0; r < shown; ++r) {
    std::vector<std::string>& row = table.rows.emplace_back();
    const std::vector<Value>& source = payload.rows[r];
    // A source row shorter than the headers is padded with empty text, so every row has exactly as
    // many cells as the table has columns.
    for (std::size_t c = 0; c < columns; ++c)
      row.push_back(c < source.size() ? value_text(_display(source[c])) : std::string());
  }
  // Exactly 300 rows get no note; 412 rows give 1 header + 300 data + 1 note = 302 table rows. The
  // note's wording spells out 300, so it has to change together with REPORT_PDF_MAX_ROWS.
  if (payload.rows.size() > REPORT_PDF_MAX_ROWS) {
    std::vector<std::string> note(columns);
    note[0] = "A PDF az első 300 sort tartalmazza. Teljes lista az Excel riportban: " +
              std::to_string(payload.rows.size()) + " sor.";
    table.rows.push_back(std::move(note));
  }
  table.text = small_style();
  table.header_background = 0xD9EAF7;
  table.header_text_colour = kBrand;
  table.grid_colour = kGrid;
  return table;
}

}  // namespace

pdf::Drawing _pdf_bar_chart(const std::string& title, const std::vector<ReportChartRow>& rows) {
  pdf::Drawing drawing;
  drawing.width = 500;
  // Three rows would need 86, so the minimum of 92 applies; seven need 166, which puts the first
  // bar at y = 128 and the last at 128 - 6 x 20 = 8.
  drawing.height = std::max(92.0, 26.0 + 20.0 * static_cast<double>(rows.size()));
  drawing.texts.push_back({0, drawing.height - 14, title, 10, kBrand});
  std::int64_t largest = 0;
  // Runs over all rows, including those past the drawn limit, so a larger count further down still
  // shortens the visible bars.
  for (const ReportChartRow& row : rows) largest = std::max(largest, row.count);
  if (rows.empty()) largest = 1;
  double y = drawing.height - 38;
  for (std::size_t i = 0; i < rows.size() && i < kReportChartRows; ++i, y -= 20) {
    const ReportChartRow& row = rows[i];
    const std::string label =
        row.label.empty() ? "Nincs adat" : std::string(utf8_prefix(row.label, kLabelChars));
    drawing.texts.push_back({0, y + 4, label, 8, kChartText});
    // With a largest count of 40, a count of 10 gives 280 x 10 / 40 = 70. When every count is 0
    // the division is skipped and the minimum of 2 below still leaves a visible bar.
    const double width =
        largest > 0 ? 280.0 * static_cast<double>(row.count) / static_cast<double>(largest) : 0.0;
    drawing.rects.push_back({170, y, std::max(2.0, width), 12, kBar});
    drawing.texts.push_back({460, y + 3, std::to_string(row.count), 8, kChartText});
  }
  return drawing;
}

pdf::Document report_pdf_document(const ReportPayload& payload, const ReportsOverview& overview) {
  pdf::Document document;
  document.title = std::string(payload.definition.title);
  auto& blocks = document.blocks;
  blocks.emplace_back(pdf::Paragraph{std::string(payload.definition.title), title_style()});
  blocks.emplace_back(pdf::Paragraph{std::string(payload.definition.description), body_style()});
  blocks.emplace_back(pdf::Spacer{6});
  blocks.emplace_back(facts_table(payload));
  blocks.emplace_back(pdf::Spacer{10});
  blocks.emplace_back(pdf::Paragraph{"Áttekintés", heading_style()});
  blocks.emplace_back(metrics_table(overview));
  blocks.emplace_back(pdf::Spacer{10});
  std::size_t charts = 0;
  for (const ReportChart& chart : overview.charts) {
    if (charts == kPdfCharts) break;
    // Counted before the empty check, so a chart without rows uses up one of the three places and
    // a fourth chart doesn't move up.
    ++charts;
    if (chart.rows.empty()) continue;
    blocks.emplace_back(_pdf_bar_chart(chart.title, chart.rows));
    blocks.emplace_back(pdf::Spacer{6});
  }
  // Added for every report; one without headers ends with a page holding only the heading.
  blocks.emplace_back(pdf::PageBreak{});
  blocks.emplace_back(pdf::Paragraph{"Riport adatok", heading_style()});
  if (!payload.headers.empty()) blocks.emplace_back(data_table(payload));
  return document;
}

// The key in the log entry comes from the resolved definition, not from the argument, so an
// unknown key is logged under the report that was really written.
std::filesystem::path export_report_pdf(Session& db, std::string_view report_key) {
  ReportData data(db);
  const ReportPayload payload = report_payload(data, report_definition(report_key));
  const ReportsOverview overview = reports_overview(data);
  const std::string key(payload.definition.key);
  const std::filesystem::path path = unused_export_path(
      export_dir(db), local_file_stamp() + "_" + report_file_stem(payload.definition) + ".pdf");
  pdf::write_pdf(path, report_pdf_document(payload, overview));
  add_export_log(db, std::string(REPORT_PDF_EXPORT_TYPE_PREFIX) + key, path);
  db.commit();
  return path;
}

}  // namespace dorvas
