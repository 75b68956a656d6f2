#pragma once
// The template filters: stored values turned into Hungarian display texts. Page builders apply them
// while building a view model, so a template only inserts finished texts. None of them fails on the
// values pages hand them, and none returns markup (the renderer escapes every text).
//
// The 25 filters and where each lives:
//   date, datetime, missing, bool, json_pretty, json_rows, domain, urlencode   this header
//   match_label, field_value, job_title_display                                this header (registry values)
//   teacher_color_style                                                       this header (timetable cards)
//   lesson_target_name, target_type_label, target_category_label
//   app/services/timetable/vocabulary/target_labels.h bool_status, source_values                       the
//   person source context (needs the KIR column maps) source_label                                     the
//   import-source catalogue field_label, entity_label, issue_title, issue_description, issue_reason,
//   issue_action
//                                                    the finding display texts (the check catalogue)
//   finding_status                                   canonical_finding_status of the findings model
//
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/findings/finding_display.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"

namespace dorvas {

// The fallback of `missing`: an em dash (U+2014).
inline constexpr std::string_view MISSING_FALLBACK = "—";

// `date`: none -> ""; a date, or the date part of a date-time (no zone conversion) -> "YYYY. MM. DD.";
// anything else -> its text form unchanged.
std::string _format_date(const Value& value);

// `datetime`: none -> ""; not a date-time -> as `date`; a date-time (naive UTC) converted to
// Europe/Budapest -> "YYYY. MM. DD. HH:MM" (24-hour clock).
std::string _format_datetime(const Value& value);

// A local wall-clock stamp stored as text ("2026-12-16T01:22:19", a blank instead of the "T", seconds and
// fractions optional) -> "YYYY. MM. DD. HH:MM", without any zone conversion; any other text unchanged.
// For stamps the program writes in local time, such as the backup log's.
std::string local_stamp_display(std::string_view text);

// `missing`: a text cleaned with clean_domain_text; none, a missing marker, a placeholder or a blank text
// -> `fallback`; otherwise the cleaned text. A value that is not a text -> its text form (0 -> "0").
std::string _format_missing(const Value& value, std::string_view fallback = MISSING_FALLBACK);

// `bool`: true -> "Igen", false -> "Nem", none -> "", anything else its text form (1 -> "1").
std::string _format_bool(const Value& value);

// `json_pretty`: none, false, zero or "" -> "{}"; a JSON text -> the same JSON with an indent of two
// blanks, members in stored order, non-ASCII characters as they are; any other text unchanged.
std::string _json_pretty(const Value& value);

struct JsonRow {
  std::string label;
  std::string value;
  bool operator==(const JsonRow&) const = default;
};

// `json_rows`: a JSON object text -> one row per member in stored order: the member name, and its value
// as text (null "", a JSON text as it is, numbers in decimal form 12 or 12.5, true/false "True"/"False",
// arrays and objects as compact JSON). Anything else -> no rows.
std::vector<JsonRow> _json_rows(const Value& value);

// `domain`: clean_domain_text of the value, "" when that gives none.
std::string _domain_text(const Value& value);

// `urlencode`: "" for none, false, zero and ""; otherwise the text form encoded as a form query value
// (UTF-8, blank as "+", everything but ASCII letters, digits and "_.-~" as %XX).
std::string _urlencode(const Value& value);

// `match_label`: the Hungarian wording of a source link's match type ("education_id",
// "name_birth", "manual", "primary_import"); any other value as stored, "" for none.
std::string _match_label(const Value& match_type);

// `field_value`: the display text of one person field. "job_category": clean_open_ended_label, cut
// before the first " (", stripped of blanks, hyphens and semicolons at both ends. Otherwise true/false ->
// "Igen"/"Nem", a date or date-time -> as `date`, anything else clean_domain_text ("" for none); a
// floating-point number keeps its decimal part (22.0).
std::string _field_value(const Value& value, std::string_view field = "");

// `job_title_display`: clean_text of the value, cut before the first " (", stripped of blanks, hyphens
// and semicolons at both ends; "" when nothing is left. "Tanító (alsó tagozat)" -> "Tanító".
std::string _job_title_display(const Value& value);

// `teacher_color_style`: the inline style of a teacher's lesson cards, three custom properties with HSL
// colours from a 32-bit FNV-1a hash over the code points of the name (NFKC, trimmed, lower case, white
// space runs as one blank):
//   --teacher-card-bg:hsl(H S% L%);--teacher-card-border:hsl(...);--teacher-chip-bg:hsl(...)
// "" for an empty name and for "nincs tanár" / "nincs tanar".
std::string _teacher_color_style(const Value& teacher_name);

// `bool_status`: whether a person's yes/no field was really filled in the registry row. "missing" when
// the stored value of `field` is none (or the person has no such field); else the first of the KIR
// column headers mapped to `field` (the person's kind's column map, in map order), then `field`
// itself, present as a key of the stored row (raw_data_json; invalid or non-object JSON counts as {})
// decides: "missing" when its value cleans to nothing, else "yes" for a true and "no" for a false
// stored value. No candidate present -> "missing".
std::string _boolean_status(const Student& person, std::string_view field);
std::string _boolean_status(const Employee& person, std::string_view field);

// `source_values`: the per-source values of a field conflict as rows (see parse_source_values); empty,
// invalid JSON or JSON that is not a list -> no rows. A value that is not a text -> no rows.
std::vector<SourceValue> _source_value_rows(const Value& values_json);

// `source_label`: the display name of a source or export key: display_source_label when that differs
// from the key (so none -> "Ismeretlen Excel"); else the label of a timetable import kind
// (TIMETABLE_IMPORT_TYPES, and "KRÉTA Alkalmazottak személyi adatai" for "kreta_teachers"); else
// "Tanulók export" for "tanulok", "Alkalmazottak export" for "alkalmazottak", "Adatminőségi hibalista"
// for "adatminosegi_hibalista"; else the key.
std::string _source_label(const Value& key);
// The same for a key given as text.
std::string source_key_label(std::string_view key);

// `field_label`, `entity_label`: display_field_label and display_entity_label of a text value; none
// (or a value that is not a text) counts as no name.
std::string _field_label(const Value& field_name);
std::string _entity_label(const Value& entity_type);

// `issue_title`, `issue_description`, `issue_reason`, `issue_action`: the catalogue texts of a finding.
std::string _issue_title(const DataQualityIssue& finding);
std::string _issue_description(const DataQualityIssue& finding);
std::string _issue_reason(const DataQualityIssue& finding);
std::string _issue_action(const DataQualityIssue& finding);

// `finding_status`: canonical_finding_status of a text value ("Hiba" for none or a non-text value).
std::string _finding_status(const Value& status);

}  // namespace dorvas
