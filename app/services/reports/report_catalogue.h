#pragma once
// The report catalogue: the fixed list of report definitions that the report files are built from, in
// catalogue order (the order of the report cards; the first definition is the fallback of every lookup),
// and the display names of the import sources the reports need.
//
// Constant data; every function is pure and may run on any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/import_catalogue.h"

namespace dorvas {

// Which table builder makes a report (report_payloads.h). not_available marks a report whose builder does
// not exist yet: its payload has no headers and no rows.
enum class ReportKind {
  institution_summary,
  data_quality_summary,
  issues_filtered,
  students,
  sni_btmn,
  employees,
  kirstat,
  kirstat_attention,
  timetable_assignments,
  timetable_cards,
  teacher_hours,
  target_hours,
  timetable_conflicts,
  not_available,
};

// "institution_summary", ..., "not_available": the kind as the catalogue names it.
std::string_view report_kind_name(ReportKind kind);

struct ReportDefinition {
  std::string_view key;
  std::string_view title;
  std::string_view group;
  std::string_view description;
  ReportKind kind = ReportKind::not_available;
  std::string_view quick_filter;  // `filters`' only member `quick`, for the person lists; empty: none
  std::string_view severity;      // issues_filtered: only findings of this severity; empty: any
  std::string_view issue_scope;   // issues_filtered: "discrepancies", "missing" or "suspicious"; or empty
  std::string_view card_state;    // timetable_cards: "unplaced"; empty: every card
  std::vector<std::string_view> required_sources;
  std::vector<std::string_view> optional_sources;
  std::vector<std::string_view> outputs;  // among "view", "excel", "pdf"
  std::string_view route;                 // the page with the same data; empty when none
  std::string_view icon;
  bool featured = false;
};

// `REPORT_DEFINITIONS`: the 37 definitions in catalogue order.
const std::vector<ReportDefinition>& REPORT_DEFINITIONS();

// `REPORT_SOURCE_LABELS`: the display names of the source keys the catalogue uses.
std::span<const SourceLabel> REPORT_SOURCE_LABELS();

// The label of a source key; a key outside REPORT_SOURCE_LABELS is shown as itself.
std::string source_label(std::string_view key);

// `report_definition`: the definition whose key equals `report_key` exactly; any other key, the empty one
// included, gives the first definition (institution_summary).
const ReportDefinition& report_definition(std::string_view report_key);

}  // namespace dorvas
