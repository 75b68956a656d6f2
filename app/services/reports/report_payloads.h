#pragma once
// The report payloads: for a report definition of the catalogue (report_catalogue.h), one table of
// column headers and rows over the selected school year, built by the table builder the definition's
// kind names:
//   students, employees   the person lists (get_students / get_employees with the definition's quick
//                         filter), in the lists' order, under the list export's headers; every cell
//                         through the cell display rule (the employee job category first cleaned with
//                         clean_open_ended_label);
//   sni_btmn              the students with the SNI or the BTMN flag, in the student list's order;
//   issues_filtered       the open findings (canonical status "Hiba") narrowed by the definition's
//                         severity and scope (report_finding_in_scope), under the findings export's
//                         columns, in its order (stored severity, then title, by character codes);
//   kirstat, kirstat_attention   one row per item of the KIR-STAT preparation pages (the attention report
//                         keeps the items that are not exactly "Számolható");
//   institution_summary   eight fixed rows of counts;
//   data_quality_summary  the open findings per severity, then every finding per canonical status, each
//                         block in order of first occurrence in id order;
//   timetable_*, teacher_hours, target_hours   the timetable rows of every project of the year;
//   not_available         no headers and no rows.
// A cell holds text, a whole or a decimal number, a Boolean, a date or nothing.
//
// Only reads. Threads: single-threaded, like the Session. DatabaseError passes to the caller.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/reports/report_catalogue.h"
#include "app/services/reports/report_data.h"

namespace dorvas {

struct ReportPayload {
  ReportDefinition definition;  // every member of the report's definition (its key is the resolved one)
  DateTime generated_at;        // local time when the payload was built
  std::vector<std::string> headers;
  std::vector<std::vector<Value>> rows;
  std::size_t row_count = 0;  // rows.size()
};

// The cell display rule of the person tables and the conflict date: a Boolean "Igen" / "Nem", a date or
// date-time its date as "YYYY.MM.DD.", nothing the empty text, anything else unchanged.
Value report_cell_display(const Value& value);

// `_display`, the data tables of the report files: as report_cell_display, but nothing stays nothing.
Value _display(const Value& value);

// Whether a finding belongs to the narrowing `scope` of an issues_filtered report:
//   "discrepancies"  rule id containing "missing_from" or beginning with "field_conflict_";
//   "missing"        rule id containing "missing", or stored title containing "hiány" (lower-cased);
//   "suspicious"     severity "Gyanús adat", or rule id containing "duplicate";
//   ""               every finding (any other scope too).
bool report_finding_in_scope(const DataQualityIssue& finding, std::string_view scope);

// `report_payload`: the payload of report_definition(report_key), so an unknown key gives the
// institution summary under its own key.
ReportPayload report_payload(Session& db, std::string_view report_key);

// The payload of `definition`, reading through `data`.
ReportPayload report_payload(ReportData& data, const ReportDefinition& definition);

// The payload's row count without building its cells: equal to report_payload(...).row_count.
std::size_t report_row_count(ReportData& data, const ReportDefinition& definition);

}  // namespace dorvas
