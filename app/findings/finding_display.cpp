/*
 * Turns a stored finding into the Hungarian texts shown to a reader. The label functions go from a
 * fixed table to a catalogue where there is one, and end at a fallback. The value functions first
 * try raw_value as a JSON array of per-source entries and use the plain columns when
 * parse_source_values gives nothing. issue_detail_payload combines both with the catalogue copy
 * and the caller's EntityInfo to fill the detail of one record.
 */
#include "app/findings/finding_display.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/core/bounded_json.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_fingerprint.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/finding_status.h"
#include "app/models/import_catalogue.h"
#include "app/models/kir_columns.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

constexpr std::string_view kUnknownSource = "Ismeretlen Excel";
constexpr std::string_view kEmptyValue = "üres";
constexpr std::string_view kNotFound = "Nem található";
constexpr std::string_view kAffectedRecord = "Érintett rekord";

// The view returned points at the label's own characters, not at a copy; that is sound for the
// constexpr tables passed here, whose texts live as long as the program.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<KeyLabel, N>& table, std::string_view key) {
  for (const KeyLabel& row : table) {
    if (row.key == key) return row.label;
  }
  return std::nullopt;
}

std::string element_text(const json& element, const char* member) {
  const auto it = element.find(member);
  if (it == element.end()) return "";
  switch (it->type()) {
    case json::value_t::null:
      return "";
    case json::value_t::string:
      return it->get<std::string>();
    case json::value_t::boolean:
      return it->get<bool>() ? "True" : "False";
    case json::value_t::number_integer:
      return std::to_string(it->get<std::int64_t>());
    // Read apart from signed numbers because nlohmann parses a non-negative whole number as
    // unsigned, and one above the int64 range would not survive the signed read.
    case json::value_t::number_unsigned:
      return std::to_string(it->get<std::uint64_t>());
    case json::value_t::number_float:
      return python_float_text(it->get<double>());
    default:
      // Indent -1 gives the compact form. The replace handler swaps invalid UTF-8 for U+FFFD,
      // where the default strict handler would throw.
      return it->dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// Borrows the string inside `text`, so the view must not outlive it; the callers here pass fields
// of a finding that lives longer than the call.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// "<label>: <value or üres>" joined by "; ".
template <typename Member>
std::string joined_values(const std::vector<SourceValue>& values, Member member) {
  std::string out;
  for (const SourceValue& entry : values) {
    // An entry adds at least ": ", so a non-empty `out` shows that one came before, even if its
    // source and value were empty.
    if (!out.empty()) out += "; ";
    const std::string& value = entry.*member;
    out += entry.source;
    out += ": ";
    out += value.empty() ? std::string(kEmptyValue) : value;
  }
  return out;
}

std::string or_not_found(std::string text) { return text.empty() ? std::string(kNotFound) : text; }

// The source a finding's value comes from when the entity info names none.
std::optional<std::string> implied_source_key(const DataQualityIssue& finding) {
  // Tested before the entity type: for an employee finding the later test would answer "employee",
  // and the value would be labelled as coming from KIR instead of KRÉTA.
  if (finding.check_key == "kreta_employee_missing_from_kir") return "kreta_employees";
  // A field conflict has several sources, so none is implied and value_label_for falls back to its
  // general label.
  const bool conflict = finding.check_key.starts_with(FIELD_CONFLICT_PREFIX);
  if (!conflict && finding.entity_type == "student") return "student";
  if (!conflict && finding.entity_type == "employee") return "employee";
  return std::nullopt;
}

std::string value_label_for(const std::optional<std::string>& source_key) {
  if (!source_key) return "Érintett érték";
  if (*source_key == "student" || *source_key == "employee") return "KIR-ben szereplő érték";
  if (source_key->starts_with("kreta_") || *source_key == "kirstat_full") return "KRÉTA-ban szereplő érték";
  return "Forrásban szereplő érték";
}

}  // namespace

std::string display_field_label(std::optional<std::string_view> field_name) {
  if (!field_name || field_name->empty()) return "Érintett adat";
  if (auto extra = lookup(EXTRA_FIELD_LABELS, *field_name)) return std::string(*extra);
  if (auto header = find_field_label(*field_name)) return std::string(*header);
  std::string label(*field_name);
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  return label;
}

std::string display_source_label(std::optional<std::string_view> source_key) {
  if (!source_key || source_key->empty()) return std::string(kUnknownSource);
  if (auto label = lookup(SOURCE_LABELS, *source_key)) return std::string(*label);
  if (const ImportCard* card = import_card(*source_key)) return std::string(card->name);
  return std::string(*source_key);
}

std::string display_entity_label(std::optional<std::string_view> entity_type) {
  if (!entity_type || entity_type->empty()) return std::string(kAffectedRecord);
  if (auto label = lookup(ENTITY_LABELS, *entity_type)) return std::string(*label);
  return std::string(*entity_type);
}

// Each of these four builds the whole catalogue copy for one text; issue_detail_payload needs
// several and so calls finding_copy once.
std::string display_issue_title(const DataQualityIssue& finding) { return finding_copy(finding).title; }
std::string display_issue_description(const DataQualityIssue& finding) { return finding_copy(finding).found; }
std::string display_issue_reason(const DataQualityIssue& finding) { return finding_copy(finding).why; }
std::string display_issue_action(const DataQualityIssue& finding) { return finding_copy(finding).action; }

std::optional<std::vector<SourceValue>> parse_source_values(std::optional<std::string_view> values_json) {
  if (!values_json || values_json->empty()) return std::nullopt;
  const json parsed = parse_bounded_json(*values_json, OnBadJson::discard);
  // Plain text can be valid JSON by chance: a stored `2024` parses as a number, and the array test
  // sends it back to be shown as it is.
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<SourceValue> values;
  for (const json& element : parsed) {
    if (!element.is_object()) continue;
    const std::string source = element_text(element, "source");
    values.push_back(
        {display_source_label(source), element_text(element, "raw"), element_text(element, "normalized")});
  }
  return values;
}

std::string display_issue_excel_value(const DataQualityIssue& finding) {
  // An array without objects still takes this branch: a raw_value of `[]` gives an empty list and
  // so "", not the two brackets.
  if (auto values = parse_source_values(optional_view(finding.raw_value))) {
    return joined_values(*values, &SourceValue::raw);
  }
  return finding.raw_value.value_or("");
}

std::string display_issue_dorvas_value(const DataQualityIssue& finding) {
  if (auto values = parse_source_values(optional_view(finding.raw_value))) {
    return joined_values(*values, &SourceValue::normalized);
  }
  if (is_internal_finding_context(optional_view(finding.normalized_value))) return "";
  return finding.normalized_value.value_or("");
}

IssueDetail issue_detail_payload(const DataQualityIssue& finding, const EntityInfo& entity) {
  const FindingCopy copy = finding_copy(finding);
  const std::string field_label = display_field_label(optional_view(finding.field_name));

  std::optional<std::string> source_key;
  // The caller's key wins over the implied one, and an empty key counts as none.
  if (entity.source_key && !entity.source_key->empty()) {
    source_key = entity.source_key;
  } else {
    source_key = implied_source_key(finding);
  }

  IssueDetail detail;
  if (auto values = parse_source_values(optional_view(finding.raw_value))) {
    detail.source_value_label = "Forrásokban szereplő érték";
    detail.source_value = joined_values(*values, &SourceValue::raw);
    // A single empty value already reads "üres" in the joined text, so or_not_found changes
    // something only when the list has no entries.
    detail.related_value = or_not_found(joined_values(*values, &SourceValue::normalized));
    std::vector<std::string> seen;
    for (const SourceValue& entry : *values) {
      // Names a source once, in order of first appearance: the labels A, B, A give "A, B".
      if (entry.source.empty() || std::find(seen.begin(), seen.end(), entry.source) != seen.end()) continue;
      if (!detail.source_name.empty()) detail.source_name += ", ";
      detail.source_name += entry.source;
      seen.push_back(entry.source);
    }
  } else {
    detail.source_value_label = value_label_for(source_key);
    detail.source_value = or_not_found(finding.raw_value.value_or(""));
    // raw_value has just failed to parse as source values, so this is the normalised value; a
    // hidden context comes back as "" and reads "Nem található".
    detail.related_value = or_not_found(display_issue_dorvas_value(finding));
    if (entity.source_label && !entity.source_label->empty()) {
      detail.source_name = *entity.source_label;
    } else if (source_key) {
      detail.source_name = display_source_label(*source_key);
    }
  }

  std::string title(trim_ascii_space(entity.title));
  // A blank title or the general "Érintett rekord" does not tell one record from another, so the
  // raw value stands in for it, or the field label when that is empty too.
  if (title.empty() || title == kAffectedRecord) {
    title = finding.raw_value && !finding.raw_value->empty() ? *finding.raw_value : field_label;
  }
  detail.record_title = std::move(title);
  detail.record_subtitle = entity.type.empty() ? display_entity_label(finding.entity_type) : entity.type;
  detail.status = std::string(canonical_finding_status(finding.status));
  detail.field_label = field_label;
  detail.difference = copy.found;
  detail.reason = copy.why;
  detail.recommendation = copy.action;
  detail.entity_href = entity.href;
  return detail;
}

}  // namespace dorvas
