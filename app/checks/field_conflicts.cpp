/*
 * Finds the students whose registry values disagree with the values recorded from other sources,
 * or whose sources disagree among themselves, and records a conflict row and a finding for each
 * such field. The source values are read first and grouped by student and field; the students are
 * then streamed and judged one at a time against that map. Each disagreement adds to two lists,
 * which sync_rows and sync_findings bring into the tables. The JSON text of the compared values
 * goes into both records and into the keys they are matched by, so its form and order must stay
 * stable.
 */
#include "app/checks/field_conflicts.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/checks/finding_sync.h"
#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_lifecycle.h"
#include "app/importers/row_sync.h"
#include "app/importers/source_queries.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"

namespace dorvas {

namespace {

// Check keys that begin with "field_conflict_" are exactly those from it up to, not including, the
// prefix with its last character raised by one ("_" + 1 = "`"), in binary order.
constexpr std::string_view kFieldConflictEnd = "field_conflict`";

std::string source_name(std::string_view source) {
  if (source == kStudent) return "KIR";
  if (source == "kreta_students") return "KRÉTA";
  if (source == "kirstat_full") return "KIR-STAT";
  return std::string(source);
}

// One value of one source. Equality covers all three members, so the same source can appear twice
// for a field when its raw texts differ.
struct ValueEntry {
  std::string source;
  std::optional<std::string> raw;
  std::optional<std::string> normalized;
  bool operator==(const ValueEntry&) const = default;
};

void append_json_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// Written by hand with a fixed member order and no spaces, for example
// [{"source":"kreta_students","raw":"igen","normalized":null}]. Since the text is compared as a
// whole with the stored one, a change of order or spacing would make the stored conflicts and
// findings look outdated and be replaced.
std::string values_json(const std::vector<ValueEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"source\":";
    append_json_string(out, entries[i].source);
    out += ",\"raw\":";
    append_json_text(out, entries[i].raw);
    out += ",\"normalized\":";
    append_json_text(out, entries[i].normalized);
    out += '}';
  }
  return out + "]";
}

// With registry value igen and KRÉTA value nem, the prefix is followed by KIR-ben: 'igen',
// KRÉTA-ben: 'nem'. A missing or empty raw text is shown as Nincs adat.
std::string conflict_description(const std::vector<ValueEntry>& entries) {
  std::string out(FIELD_CONFLICT_DESCRIPTION_PREFIX);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += source_name(entries[i].source);
    out += "-ben: '";
    out += entries[i].raw && !entries[i].raw->empty() ? *entries[i].raw : std::string("Nincs adat");
    out += '\'';
  }
  return out;
}

// Covers each column that a conflict is given below. A column added there must be added here too,
// or a stored row differing only in it would pass as current.
std::string conflict_key(const FieldConflict& conflict) {
  std::string key;
  append_key_field(key, conflict.entity_type);
  append_key_field(key, conflict.entity_id);
  append_key_field(key, conflict.field_name);
  append_key_field(key, conflict.title);
  append_key_field(key, conflict.description);
  append_key_field(key, conflict.severity);
  append_key_field(key, conflict.values_json);
  return key;
}

void field_conflicts(Session& session) {
  const std::unordered_map<std::int64_t, std::string> ready = ready_generic_sources(session);
  std::unordered_set<std::int64_t> ready_rows;
  {
    const auto records = rows_where_in<SourceRecord>(session, require_table("source_records"),
                                                     "import_source_id", source_ids(ready));
    for (const SourceRecord& record : records) ready_rows.insert(record.id);
  }

  const TableDef& conflicts_table = require_table("field_conflicts");
  const TableDef& findings = require_table("data_quality_issues");
  const auto existing_conflicts =
      rows_of<FieldConflict>(session, Query(conflicts_table)
                                          .where(_global_school_year_scope(session, conflicts_table))
                                          .where_eq("entity_type", std::string(kStudent))
                                          .order_by("id"));
  // The key range also catches findings of fields no longer in COMPARABLE_STUDENT_FIELDS; nothing
  // wanted matches them, so the sync removes them.
  const auto existing_findings =
      rows_of<DataQualityIssue>(session, Query(findings)
                                             .where(_global_school_year_scope(session, findings))
                                             .where("check_key", Op::ge, std::string(FIELD_CONFLICT_PREFIX))
                                             .where("check_key", Op::lt, std::string(kFieldConflictEnd))
                                             .order_by("id"));

  std::vector<Value> fields;
  for (const ComparableField& field : COMPARABLE_STUDENT_FIELDS)
    fields.emplace_back(std::string(field.field));
  const TableDef& values_table = require_table("field_values");
  std::unordered_map<std::int64_t, std::map<std::string, std::vector<ValueEntry>, std::less<>>> by_student;
  for (const Row& row :
       session.select(Query(values_table)
                          .where(_global_school_year_scope(session, values_table))
                          .where_eq("entity_type", std::string(kStudent))
                          .where_in("field_name", std::move(fields))
                          .select_columns({"entity_id", "field_name", "source_key", "source_record_id",
                                           "raw_value", "normalized_value"})
                          .order_by("id"))) {
    const auto record = row.get<std::int64_t>("source_record_id");
    // A value without a source record is used as it is; one that names a record counts only while
    // that record's source is ready.
    if (record && !ready_rows.contains(*record)) continue;
    const auto entity = row.get<std::int64_t>("entity_id");
    if (!entity) continue;
    ValueEntry entry{row.get<std::string>("source_key").value_or(""), row.get<std::string>("raw_value"),
                     row.get<std::string>("normalized_value")};
    auto& list = by_student[*entity][row.get<std::string>("field_name").value_or("")];
    // Reading in id order and keeping the first of equal entries gives the same list for the same
    // stored values, and thus the same JSON text.
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
  }

  // The students are compared as they are read, and only those another source gives values for: a school
  // year's students would otherwise all be held at once, mostly for nothing.
  std::vector<FieldConflict> wanted_conflicts;
  std::vector<WantedFinding> wanted_findings;
  const auto compare = [&](const Student& student) {
    const auto found = by_student.find(student.id);
    if (found == by_student.end()) return;
    for (const ComparableField& field : COMPARABLE_STUDENT_FIELDS) {
      const auto values = found->second.find(field.field);
      if (values == found->second.end()) continue;
      const std::string registry = _student_value(student, field.field);
      // The registry's entry comes first, and an empty value becomes null in both places, so it is
      // listed as having no data but does not count as a differing value.
      std::vector<ValueEntry> compared;
      compared.push_back(ValueEntry{std::string(kStudent),
                                    registry.empty() ? std::nullopt : std::optional<std::string>(registry),
                                    registry.empty() ? std::nullopt : std::optional<std::string>(registry)});
      compared.insert(compared.end(), values->second.begin(), values->second.end());
      // Counts values, not sources: with no registry value, two sources with different canonical
      // forms are already a conflict, while three entries sharing one form are not. Entries with
      // nothing left after cleaning are kept out of the count but stay in the description and the
      // JSON.
      std::set<std::string> distinct;
      for (const ValueEntry& entry : compared) {
        if (!entry.normalized || !clean_text(*entry.normalized)) continue;
        distinct.insert(canonical(*entry.normalized));
      }
      if (distinct.size() < 2) continue;
      FieldConflict conflict;
      conflict.entity_type = std::string(kStudent);
      conflict.entity_id = student.id;
      conflict.field_name = std::string(field.field);
      conflict.title = std::string(FIELD_CONFLICT_TITLE_PREFIX) + std::string(field.label);
      conflict.description = conflict_description(compared);
      conflict.severity = std::string(FIELD_CONFLICT_SEVERITY);
      conflict.values_json = values_json(compared);
      // Built before the conflict is moved into its list below, because it copies values_json from
      // it. With that text as the raw value, a change in one source's value leads to a new
      // finding.
      wanted_findings.push_back(WantedFinding{std::string(kStudent),
                                              student.id,
                                              std::string(FIELD_CONFLICT_PREFIX) + std::string(field.field),
                                              std::string(field.field),
                                              conflict.values_json,
                                              {}});
      wanted_conflicts.push_back(std::move(conflict));
    }
  };
  // Without source values no student can conflict, so the read is skipped; the syncs below still
  // run and clear what is stored.
  if (!by_student.empty()) {
    const TableDef& students_table = require_table("students");
    std::vector<std::string> columns = {"id"};
    for (const ComparableField& field : COMPARABLE_STUDENT_FIELDS) columns.emplace_back(field.field);
    // Both lists start with id and keep the same order, so position i of a row belongs to entry i.
    // The value list is reused, each row overwriting the one before.
    ColumnValues student_values;
    for (const std::string& column : columns) student_values.emplace_back(column, Value());
    session.select_each(Query(students_table)
                            .where(_global_school_year_scope(session, students_table))
                            .select_columns(columns)
                            .order_by("id"),
                        [&](const RowView& row) {
                          for (std::size_t i = 0; i < student_values.size(); ++i) {
                            student_values[i].second = row.value(i);
                          }
                          compare(from_values<Student>(student_values));
                        });
  }

  sync_rows(session, conflicts_table, existing_conflicts, wanted_conflicts, conflict_key);
  sync_findings(session, existing_findings, wanted_findings);
}

}  // namespace

// Each field in COMPARABLE_STUDENT_FIELDS needs a branch here: the final empty text would make the
// registry count as having no value. The yes/no fields give a text in both cases, so a source's
// value is compared even with a flag that is not set.
std::string _student_value(const Student& student, std::string_view field) {
  if (field == "birth_date") return student.birth_date ? date_text(*student.birth_date) : std::string();
  if (field == "is_sni") return student.is_sni ? "igen" : "nem";
  if (field == "is_btmn") return student.is_btmn ? "igen" : "nem";
  if (field == "individual_work_schedule") return student.individual_work_schedule ? "igen" : "nem";
  if (field == "guest_student") return student.guest_student ? "igen" : "nem";
  if (field == "mother_name") return clean_text(student.mother_name.value_or("")).value_or("");
  if (field == "gender") return clean_text(student.gender.value_or("")).value_or("");
  return {};
}

void _generate_field_conflicts(Session& session, Commit commit) {
  FindingDecisionScope scope = preserve_finding_decisions(session);
  field_conflicts(session);
  finish_writes(session, commit);
}

}  // namespace dorvas
