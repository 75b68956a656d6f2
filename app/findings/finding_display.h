#pragma once
// How a finding is shown wherever it is listed: the labels of its field, source and entity type, the
// four catalogue texts (looked up again, never the stored title or description), the value as the
// source files hold it and as the system holds it, and the detail of one finding record.
//
// No database access; pure functions, any thread. Malformed stored values are never an error: a raw
// value that is not a JSON array of objects is shown as plain text.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/registry_rows.h"

namespace dorvas {

struct KeyLabel {
  std::string_view key;
  std::string_view label;
};

// Display names of source keys in finding texts.
inline constexpr std::array<KeyLabel, 4> SOURCE_LABELS = {{
    {"student", "KIR tanulói export (ktan)"},
    {"employee", "KIR alkalmazotti export (kped)"},
    {"kreta_students", "KRÉTA tanulói export"},
    {"kirstat_full", "KRÉTA KIR-STAT teljes export"},
}};

// Display names of finding entity types.
inline constexpr std::array<KeyLabel, 4> ENTITY_LABELS = {{
    {"student", "Tanuló"},
    {"employee", "Alkalmazott"},
    {"source_record", "KRÉTA Excel-sor"},
    {"timetable", "Órarend"},
}};

// Field labels consulted before the KIR registry column headers.
inline constexpr std::array<KeyLabel, 1> EXTRA_FIELD_LABELS = {{{"schedule_target", "Órarendi cél"}}};

// The review statuses a record list offers, in this order.
inline constexpr std::array<std::string_view, 2> CHECK_RECORD_STATUSES = {"Hiba", "Nem hiba"};

// The default, and the largest, page size of a finding group's record list.
inline constexpr int DEFAULT_PAGE_SIZE = 50;

// Field label: none or "" -> "Érintett adat"; else EXTRA_FIELD_LABELS; else the field's KIR registry
// column header; else the field name with every underscore replaced by a blank.
std::string display_field_label(std::optional<std::string_view> field_name);

// Source label: none or "" -> "Ismeretlen Excel"; else SOURCE_LABELS; else the name of the
// import-source catalogue card with that key; else the key itself.
std::string display_source_label(std::optional<std::string_view> source_key);

// Entity label: ENTITY_LABELS; else the type itself; none or "" -> "Érintett rekord".
std::string display_entity_label(std::optional<std::string_view> entity_type);

// The catalogue's title, found text, why text and action text of the finding.
std::string display_issue_title(const DataQualityIssue& finding);
std::string display_issue_description(const DataQualityIssue& finding);
std::string display_issue_reason(const DataQualityIssue& finding);
std::string display_issue_action(const DataQualityIssue& finding);

// One source's values of a field conflict. `source` is the source's label; `raw` and `normalized` are
// empty when missing.
struct SourceValue {
  std::string source;
  std::string raw;
  std::string normalized;
  bool operator==(const SourceValue&) const = default;
};

// The per-source values stored as a JSON array of objects with `source`, `raw` and `normalized`.
// Empty, invalid JSON, or JSON that is not an array -> std::nullopt; elements that are not objects are
// skipped (so an array without objects gives an empty list). A missing or null source reads
// "Ismeretlen Excel"; strings as they are, null as "", numbers in decimal form, true/false as
// "True"/"False", arrays and objects as compact JSON.
std::optional<std::vector<SourceValue>> parse_source_values(std::optional<std::string_view> values_json);

// The value as the source files hold it: with source values "<label>: <raw or üres>" joined by "; ";
// without, the raw value or "".
std::string display_issue_excel_value(const DataQualityIssue& finding);

// The value as the system holds it: with source values as above with the normalised values; without,
// "" when the normalised value is an internal finding context, else the normalised value or "".
std::string display_issue_dorvas_value(const DataQualityIssue& finding);

// The header of one finding record. `source_key` and `source_label` are set for source rows only.
struct EntityInfo {
  std::string title;
  std::string subtitle;
  std::string href;  // the owner's page, or ""
  std::string type;  // the kind of record as shown
  std::optional<std::string> source_key;
  std::optional<std::string> source_label;
  bool operator==(const EntityInfo&) const = default;
};

// The detail of one finding record.
struct IssueDetail {
  std::string record_title;
  std::string record_subtitle;
  std::string status;  // canonical_finding_status of the stored status
  std::string field_label;
  std::string source_value_label;
  std::string source_value;
  std::string related_value;
  std::string source_name;
  std::string difference;      // the catalogue's found text
  std::string reason;          // the catalogue's why text
  std::string recommendation;  // the catalogue's action text
  std::string entity_href;
  bool operator==(const IssueDetail&) const = default;
};

// The record detail of `finding` shown under `entity` (which may be a fallback info).
IssueDetail issue_detail_payload(const DataQualityIssue& finding, const EntityInfo& entity);

}  // namespace dorvas
