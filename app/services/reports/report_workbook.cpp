/*
 * Writes a report payload and the overview as a two-sheet Excel file, and supplies the file name
 * stem and creation time text that the PDF export uses too. The export functions all end in the
 * write_report_xlsx overload that takes both inputs: it builds the sheets in memory, saves them,
 * then adds the log row and commits. That order keeps a failed save from leaving a log row. Cell
 * positions in the sheet builders are 0-based, so index 7 is row 8 in Excel.
 */
#include "app/services/reports/report_workbook.h"

#include <algorithm>
#include <cstdio>

#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/core/xlsx/styled_writer.h"
#include "app/services/exports/export_folder.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"

namespace dorvas {
namespace {

// The same value as kBrand in report_pdf.cpp; change both to keep the two report files alike.
constexpr std::uint32_t kTitleColour = 0x164563;
constexpr double kReportColumnWidth = 48;
constexpr std::size_t kMetricsRow = 7;  // 0-based: row 8
constexpr std::string_view kReportSheet = "Riport";
constexpr std::string_view kDataSheet = "Adatok";

Value text(std::string_view value) { return std::string(value); }

// Keeps a whole number as a number in the cell, where the PDF's counterpart turns it into text.
Value metric_value(const std::variant<std::int64_t, std::string>& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return std::get<std::string>(value);
}

// Grows the grid only as far as needed, so cells can be set in any order and skipped ones stay
// default values; rows 3 and 6 of the report sheet become blank this way.
void set_cell(std::vector<std::vector<Value>>& rows, std::size_t row, std::size_t column, Value value) {
  if (rows.size() <= row) rows.resize(row + 1);
  if (rows[row].size() <= column) rows[row].resize(column + 1);
  rows[row][column] = std::move(value);
}

xlsx::StyledSheet report_sheet(const ReportPayload& payload, const ReportsOverview& overview) {
  xlsx::StyledSheet sheet;
  sheet.name = std::string(kReportSheet);
  sheet.max_column_width = kReportColumnWidth;
  auto& rows = sheet.rows;
  set_cell(rows, 0, 0, text(payload.definition.title));
  sheet.fonts.push_back({0, 0, true, 18, kTitleColour});
  set_cell(rows, 1, 0, text(payload.definition.description));
  set_cell(rows, 3, 0, text("Rekordok"));
  set_cell(rows, 3, 1, static_cast<std::int64_t>(payload.row_count));
  set_cell(rows, 4, 0, text("Készült"));
  set_cell(rows, 4, 1, report_created_text(payload.generated_at));
  set_cell(rows, 6, 0, text("Gyors áttekintés"));
  sheet.fonts.push_back({6, 0, true, 0, kTitleColour});

  // After the loop this is the first row below the metrics, and the chart block's position is
  // derived from it: five metrics fill indexes 7 to 11, row ends at 12, and the chart title lands
  // on 14 with 12 and 13 blank.
  std::size_t row = kMetricsRow;
  for (const ReportMetric& metric : overview.metrics) {
    set_cell(rows, row, 0, text(metric.label));
    set_cell(rows, row, 1, metric_value(metric.value));
    set_cell(rows, row, 2, text(metric.hint));
    ++row;
  }

  // Searches all overview charts and takes one, with all its rows, unlike the PDF, which looks at
  // the first three and draws at most seven rows of each.
  const auto chart = std::find_if(overview.charts.begin(), overview.charts.end(),
                                  [](const ReportChart& c) { return !c.rows.empty(); });
  if (chart == overview.charts.end()) return sheet;
  const std::size_t title_row = row + 2;
  set_cell(rows, title_row, 0, text(chart->title));
  set_cell(rows, title_row, 1, text("Darab"));
  sheet.fonts.push_back({title_row, 0, true, 0, kTitleColour});
  for (std::size_t i = 0; i < chart->rows.size(); ++i) {
    set_cell(rows, title_row + 1 + i, 0, text(chart->rows[i].label));
    set_cell(rows, title_row + 1 + i, 1, chart->rows[i].count);
  }
  xlsx::BarChart bars;
  bars.anchor_row = title_row;
  bars.anchor_column = 4;  // E
  bars.title = chart->title;
  // The series name is the "Darab" cell beside the chart title, so that cell must stay in the
  // title row.
  bars.name_row = title_row;
  bars.name_column = 1;
  bars.first_row = title_row + 1;
  // Inclusive: with the title on index 14 and four rows, the data runs from 15 to 18.
  bars.last_row = title_row + chart->rows.size();
  bars.category_column = 0;
  bars.value_column = 1;
  bars.category_axis_title = "Kategória";
  bars.value_axis_title = "Darab";
  bars.style = 10;
  bars.width_cm = 16;
  bars.height_cm = 7;
  sheet.bar_charts.push_back(std::move(bars));
  return sheet;
}

xlsx::StyledSheet data_sheet(const ReportPayload& payload) {
  xlsx::StyledSheet sheet;
  sheet.name = std::string(kDataSheet);
  sheet.max_column_width = kReportColumnWidth;
  sheet.rows.reserve(payload.rows.size() + 1);
  sheet.rows.emplace_back(payload.headers.begin(), payload.headers.end());
  // Rows are copied at their own length and without a limit, so the workbook holds the full list
  // that the PDF's note refers to.
  for (const std::vector<Value>& source : payload.rows) {
    std::vector<Value>& row = sheet.rows.emplace_back();
    row.reserve(source.size());
    for (const Value& value : source) row.push_back(_display(value));
  }
  return sheet;
}

}  // namespace

// Relies on canonical leaving only spaces between the words; each one becomes an underscore.
std::string report_file_title(const ReportDefinition& definition) {
  std::string name = canonical(definition.title);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name.empty() ? std::string(definition.key) : name;
}

std::string report_file_stem(const ReportDefinition& definition) {
  std::string stem = report_file_title(definition);
  // "Ütközések riportja", "Tanári óraterhelés riport": the title already says what the file is.
  const std::size_t last_word = stem.rfind('_');
  // The part after the last underscore, or the whole stem when there is none. It is a view into
  // stem, so it must not be used after the append below, which may move the text.
  const std::string_view last =
      std::string_view(stem).substr(last_word == std::string::npos ? 0 : last_word + 1);
  if (!last.starts_with("riport")) stem += "_riport";
  return stem;
}

// The result has 17 characters, as in "2024.03.05. 07:09", well within the buffer; the zero
// padding keeps the parts at fixed positions.
std::string report_created_text(const DateTime& local_time) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d.%02u.%02u. %02u:%02u", local_time.date.year, local_time.date.month,
                local_time.date.day, local_time.hour, local_time.minute);
  return out;
}

std::filesystem::path write_report_xlsx(Session& db, const ReportPayload& payload,
                                        const ReportsOverview& overview) {
  // The explicit strings here and at the log prefix are needed because a string_view can't be
  // joined to a string with + directly.
  const std::string key(payload.definition.key);
  const std::filesystem::path path = unused_export_path(
      export_dir(db), local_file_stamp() + "_" + report_file_stem(payload.definition) + ".xlsx");
  xlsx::write_styled_workbook(path, {report_sheet(payload, overview), data_sheet(payload)});
  add_export_log(db, std::string(REPORT_EXPORT_TYPE_PREFIX) + key, path);
  db.commit();
  return path;
}

std::filesystem::path write_report_xlsx(Session& db, const ReportPayload& payload) {
  return write_report_xlsx(db, payload, reports_overview(db));
}

// Payload and overview read through the same ReportData, whereas the overload without an overview
// builds its own from the session.
std::filesystem::path export_report(Session& db, std::string_view report_key) {
  ReportData data(db);
  const ReportPayload payload = report_payload(data, report_definition(report_key));
  return write_report_xlsx(db, payload, reports_overview(data));
}

}  // namespace dorvas
