/*
 * Grades each catalogue report by the imported sources it needs and gathers the figures of the
 * overview. The Session overloads only build a ReportData and pass it on; the ReportData overloads
 * do the work, so a caller can share one ReportData between several calls. reports_overview does
 * just that: it grades every definition through _report_card, then counts students, employees and
 * findings from the same ReportData. The metric of ready reports compares the status text that
 * _report_card sets, so the two functions must change together.
 */
#include "app/services/reports/reports_overview.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "app/core/normalize.h"
#include "app/core/percentage.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/typed_rows.h"
#include "app/models/schema.h"
#include "app/services/reports/report_payloads.h"

namespace dorvas {
namespace {

// Shown as the source of a report that requires no import.
constexpr std::string_view kLocalDatabase = "Helyi DORVAS adatbázis";

bool has_output(const ReportDefinition& definition, std::string_view output) {
  return std::find(definition.outputs.begin(), definition.outputs.end(), output) != definition.outputs.end();
}

// The separator goes in once the output holds text, so {"a", "b"} with ", " gives "a, b" and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::vector<std::string> labels_of(const std::vector<std::string_view>& keys) {
  std::vector<std::string> out;
  for (const std::string_view key : keys) out.push_back(source_label(key));
  return out;
}

// Keeps the order of the keys. An empty result means that every listed source is available, which
// _report_card uses as its test.
std::vector<std::string> missing_labels(ReportData& data, const std::vector<std::string_view>& keys) {
  std::vector<std::string> out;
  for (const std::string_view key : keys) {
    if (!data.source_available(key)) out.push_back(source_label(key));
  }
  return out;
}

// "03.14. 09:05".
std::string month_day_time(const DateTime& time) {
  // The text takes 12 characters and its terminator, and snprintf stops at the buffer's end
  // whatever the numbers are.
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u. %02u:%02u", time.date.month, time.date.day, time.hour,
                time.minute);
  return text;
}

// Two rows, each with its share of the two counts' sum.
std::vector<ReportChartRow> work_time_rows(const std::vector<Employee>& employees) {
  std::int64_t part_time = 0;
  for (const Employee& employee : employees) {
    // A missing work_time_type goes in as a null Value beside the weekly hours, and is_part_time
    // decides from the two.
    if (is_part_time(employee.work_time_type ? Value(*employee.work_time_type) : Value(),
                     employee.weekly_hours))
      ++part_time;
  }
  // Full time is the remainder: of 10 employees with 3 judged part-time, 7 count as full-time,
  // including anyone whose data did not lead is_part_time to say yes.
  const std::int64_t full_time = static_cast<std::int64_t>(employees.size()) - part_time;
  const std::int64_t total = full_time + part_time;
  return {{"Teljes munkaidős", full_time, share_percentage(full_time, total)},
          {"Részmunkaidős", part_time, share_percentage(part_time, total)}};
}

// Gives one entry per item, nulls included, because report_group_counts takes the length of this
// list as the total for its shares.
template <class Item, class Field>
std::vector<std::optional<std::string>> values_of(const std::vector<Item>& items, Field field) {
  std::vector<std::optional<std::string>> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(field(item));
  return out;
}

}  // namespace

ReportCard _report_card(Session& db, const ReportDefinition& definition) {
  ReportData data(db);
  return _report_card(data, definition);
}

// Works out the missing sources first, since the row count, the status and both permissions depend
// on them.
ReportCard _report_card(ReportData& data, const ReportDefinition& definition) {
  ReportCard card;
  card.definition = definition;
  card.missing_sources = missing_labels(data, definition.required_sources);
  const std::vector<std::string> missing_optional = missing_labels(data, definition.optional_sources);
  const bool implemented = definition.kind != ReportKind::not_available;
  const bool can_generate = implemented && card.missing_sources.empty();
  // Rows are counted only for a report that can be generated; otherwise row_count keeps its
  // default of 0.
  if (can_generate) card.row_count = static_cast<std::int64_t>(report_row_count(data, definition));

  // The order of the branches is the precedence: a report that is both not implemented and short
  // of a required source shows the missing source.
  if (!card.missing_sources.empty()) {
    card.status = "Adatforrás hiányzik";
    card.status_class = "missing";
    card.explanation = "Szükséges import: " + joined(card.missing_sources, ", ") + ".";
  } else if (!implemented) {
    card.status = "Később";
    card.status_class = "later";
    card.explanation =
        "A forrás rendelkezésre állhat, a részletes riportgenerátor későbbi fejlesztésben készül el.";
  } else if (!missing_optional.empty()) {
    // Tested before the row count, so a report without an optional source shows this status even
    // when it has no rows.
    card.status = "Részben számolható";
    card.status_class = "attention";
    card.explanation =
        "Az alapriport elkészíthető. Opcionális forrás hiányzik: " + joined(missing_optional, ", ") + ".";
  } else if (card.row_count == 0 && definition.kind != ReportKind::institution_summary &&
             definition.kind != ReportKind::data_quality_summary) {
    // Shares the "ready" class with the last branch but not its status text, so reports_overview
    // does not count an empty report as ready.
    card.status = "Elérhető";
    card.status_class = "ready";
    card.explanation = "A riport megnyitható és exportálható, jelenleg nincs hozzá találat.";
  } else {
    card.status = "Generálható";
    card.status_class = "ready";
    card.explanation = "A szükséges helyi adatforrás rendelkezésre áll.";
  }

  // Depends on the sources and the kind, not on the rows: an empty report can still be exported
  // and viewed.
  card.can_export = can_generate && (has_output(definition, "excel") || has_output(definition, "pdf"));
  card.can_view = can_generate && has_output(definition, "view") && !definition.route.empty();
  card.outputs.assign(definition.outputs.begin(), definition.outputs.end());
  card.source_labels = labels_of(definition.required_sources);
  if (card.source_labels.empty()) card.source_labels.emplace_back(kLocalDatabase);
  card.optional_source_labels = labels_of(definition.optional_sources);

  std::vector<std::string> search{std::string(definition.title), std::string(definition.description),
                                  std::string(definition.group)};
  // Taken from the definition again instead of card.source_labels, which keeps the local database
  // fallback out of the search text.
  for (const std::string& label : labels_of(definition.required_sources)) search.push_back(label);
  for (const std::string& label : card.optional_source_labels) search.push_back(label);
  card.search_text = lower_case(joined(search, " "));
  return card;
}

// `index` maps each label to its position in `rows`, so rows stay in order of first occurrence
// while they are counted.
std::vector<ReportChartRow> report_group_counts(const std::vector<std::optional<std::string>>& values) {
  std::vector<ReportChartRow> rows;
  std::unordered_map<std::string, std::size_t> index;
  for (const std::optional<std::string>& value : values) {
    // A null and a text of blanks both end up as the empty label, and so share one row. A value
    // that literally reads "Nincs adat" joins that row too.
    std::string label(value ? trim_space(*value) : std::string_view());
    if (label.empty()) label = "Nincs adat";
    // The map copies the label as its key, which leaves `label` free to be moved into the new row.
    // For a known label emplace changes nothing and returns the existing position.
    const auto [it, fresh] = index.emplace(label, rows.size());
    if (fresh) rows.push_back({std::move(label), 0, 0.0});
    ++rows[it->second].count;
  }
  // The stable sort keeps equal counts in order of first occurrence. Positions in `index` no
  // longer match the rows after this.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  if (rows.size() > kReportChartRows) rows.resize(kReportChartRows);
  // The total covers labels cut off above as well: eight labels of one value each leave seven
  // rows, each with its share of 8, so the shares shown need not reach 100 percent.
  const auto total = static_cast<std::int64_t>(values.size());
  for (ReportChartRow& row : rows) row.percentage = share_percentage(row.count, total);
  return rows;
}

ReportsOverview reports_overview(Session& db) {
  ReportData data(db);
  return reports_overview(data);
}

ReportsOverview reports_overview(ReportData& data) {
  // These references are used down to the end of the function, so ReportData must keep the three
  // lists in place during the calls in between.
  const std::vector<Student>& students = data.students();
  const std::vector<Employee>& employees = data.employees();
  const std::vector<DataQualityIssue>& findings = data.findings();

  Query logs_query(require_table("export_logs"));
  // Newest first, with the id deciding between equal times, so logs.front() is the latest export.
  // All rows are read because their number is a metric as well.
  logs_query.select_columns({"id", "filename", "created_at"})
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc);
  const std::vector<ExportLog> logs = rows_as<ExportLog>(data.db(), logs_query);

  std::int64_t ready = 0;
  for (const ReportDefinition& definition : REPORT_DEFINITIONS()) {
    // Must match the text in _report_card byte for byte.
    if (_report_card(data, definition).status == "Generálható") ++ready;
  }
  const auto cards = static_cast<std::int64_t>(REPORT_DEFINITIONS().size());

  ReportsOverview overview;
  overview.metrics.push_back({"Elérhető riportok", cards, "Riportkönyvtár"});
  overview.metrics.push_back({"Generálható most", ready, "Adatforrás rendben"});
  // Everything not counted as ready: missing sources, later reports, partly computable ones and
  // those without rows. With 12 cards and 5 ready this shows 7.
  overview.metrics.push_back({"Figyelmet igényel", cards - ready, "Hiányzó vagy üres forrás"});
  if (logs.empty()) {
    overview.metrics.push_back({"Legutóbb generált", std::string("nincs"), "Még nincs export"});
  } else {
    // created_at is converted from UTC to Budapest time before it is formatted.
    overview.metrics.push_back({"Legutóbb generált", month_day_time(utc_to_budapest(logs.front().created_at)),
                                logs.front().filename});
  }
  overview.metrics.push_back({"Exportált fájlok", static_cast<std::int64_t>(logs.size()),
                              "Importok: " + std::to_string(data.import_batch_count())});

  overview.charts.push_back(
      {"Tanulók jogviszony szerint",
       report_group_counts(values_of(students, [](const Student& s) { return s.relationship_status; }))});
  overview.charts.push_back(
      {"Tanulók nem szerint",
       report_group_counts(values_of(students, [](const Student& s) { return s.gender; }))});
  overview.charts.push_back({"Alkalmazottak munkakör kategória szerint",
                             report_group_counts(values_of(employees, [](const Employee& e) {
                               // Labels are tidied before the grouping, so categories that differ
                               // only in what clean_open_ended_label changes are counted together.
                               // A missing category stays null and becomes "Nincs adat".
                               return e.job_category ? clean_open_ended_label(Value(*e.job_category))
                                                     : std::optional<std::string>();
                             }))});
  overview.charts.push_back({"Ellenőrzések súlyosság szerint",
                             report_group_counts(values_of(findings, [](const DataQualityIssue& f) {
                               return std::optional<std::string>(f.severity);
                             }))});
  // Built without report_group_counts: both rows appear even with a count of 0, and full time
  // stays first.
  overview.charts.push_back({"Munkaidő gyors bontás", work_time_rows(employees)});

  overview.students = static_cast<std::int64_t>(students.size());
  overview.employees = static_cast<std::int64_t>(employees.size());
  overview.issues = static_cast<std::int64_t>(findings.size());
  for (const Student& student : students) {
    // A person without a status is not counted as active.
    if (student.relationship_status && is_active_status(*student.relationship_status))
      ++overview.active_students;
  }
  for (const Employee& employee : employees) {
    if (employee.employment_status && is_active_status(*employee.employment_status))
      ++overview.active_employees;
  }
  return overview;
}

}  // namespace dorvas
