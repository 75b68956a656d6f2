// The template filters over findings and person rows (declared in filters.h).

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/core/bounded_json.h"
#include "app/core/json_cell.h"
#include "app/core/normalize.h"
#include "app/findings/finding_status.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/models/kir_columns.h"
#include "app/models/row_mapping.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// The view points into the string held by `value`, so it must not outlive that Value. Anything but
// a string, numbers included, gives nullopt rather than a converted text.
std::optional<std::string_view> text_of(const Value& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return std::string_view(*s);
  return std::nullopt;
}

// Numbers count as true when nonzero and strings when nonempty, so the text "0" is true. Any other
// alternative is true unless it is null.
bool truthy(const Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return *i != 0;
  if (const double* d = std::get_if<double>(&value)) return *d != 0.0;
  if (const std::string* s = std::get_if<std::string>(&value)) return !s->empty();
  return !is_null(value);
}

// Answers "yes" or "no" only when the stored value is not null and the person's raw source row
// holds a nonblank cell for the field. A stored false whose source row has no such column is
// therefore "missing", not "no".
template <class Row>
std::string boolean_status(const Row& person, KirKind kind, std::string_view field) {
  Value stored;
  for (const auto& column : row_mapping<Row>().fields) {
    if (column.name == field) {
      stored = column.get(person);
      break;
    }
  }
  if (is_null(stored)) return "missing";

  // Malformed JSON and JSON that is no object both become an empty object, so the key lookup below
  // finds nothing and the result is "missing".
  json row = parse_bounded_json(person.raw_data_json, OnBadJson::discard);
  if (row.is_discarded() || !row.is_object()) row = json::object();

  std::vector<std::string_view> candidates;
  for (const KirColumn& column : column_map(kind)) {
    if (column.field == field) candidates.push_back(column.header);
  }
  // The field's own name is tried last, after every source header that maps to it.
  candidates.push_back(field);
  for (std::string_view key : candidates) {
    const auto it = row.find(std::string(key));
    if (it == row.end()) continue;
    // The first key present decides: a blank cell under it ends the search, even if a later
    // candidate holds a value.
    if (!clean_text(json_cell_value(*it))) return "missing";
    return truthy(stored) ? "yes" : "no";
  }
  return "missing";
}

}  // namespace

std::string _boolean_status(const Student& person, std::string_view field) {
  return boolean_status(person, KirKind::student, field);
}
std::string _boolean_status(const Employee& person, std::string_view field) {
  return boolean_status(person, KirKind::employee, field);
}

std::vector<SourceValue> _source_value_rows(const Value& values_json) {
  return parse_source_values(text_of(values_json)).value_or(std::vector<SourceValue>{});
}

std::string _source_label(const Value& key) {
  const std::optional<std::string_view> text = text_of(key);
  std::string label = display_source_label(text);
  // A label that differs from the key is final. Only a key that came back unchanged goes on to the
  // import kinds and fixed names below, and one unknown there too is shown as it is.
  if (!text || label != *text) return label;
  for (const auto& [kind, kind_label] : TIMETABLE_IMPORT_TYPES) {
    if (kind == *text) return std::string(kind_label);
  }
  // Recognised by its file name only, so it has no place among the kinds offered.
  if (*text == timetable_import_kinds::KRETA_TEACHERS) return "KRÉTA Alkalmazottak személyi adatai";
  if (*text == "tanulok") return "Tanulók export";
  if (*text == "alkalmazottak") return "Alkalmazottak export";
  if (*text == "adatminosegi_hibalista") return "Adatminőségi hibalista";
  return label;
}

// The key is copied into a std::string because text_of recognises no other text type.
std::string source_key_label(std::string_view key) { return _source_label(Value(std::string(key))); }

std::string _field_label(const Value& field_name) { return display_field_label(text_of(field_name)); }
std::string _entity_label(const Value& entity_type) { return display_entity_label(text_of(entity_type)); }

std::string _issue_title(const DataQualityIssue& finding) { return display_issue_title(finding); }
std::string _issue_description(const DataQualityIssue& finding) { return display_issue_description(finding); }
std::string _issue_reason(const DataQualityIssue& finding) { return display_issue_reason(finding); }
std::string _issue_action(const DataQualityIssue& finding) { return display_issue_action(finding); }

std::string _finding_status(const Value& status) {
  return std::string(canonical_finding_status(text_of(status)));
}

}  // namespace dorvas
