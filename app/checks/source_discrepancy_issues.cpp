/*
 * Compares the linked import sources with the KIR student and employee records of the school year
 * and keeps links, field values, field conflicts and findings in step with the result. Each step
 * loads the stored rows it owns, works out the complete wanted set in memory, and lets sync_rows
 * or sync_findings write just the difference, so unchanged rows keep their ids. Links and field
 * values must be rebuilt first, because the later steps read them back from the database. Findings
 * are synchronised inside a decision-preserving scope found through the session. The steps share
 * no other state than the session and its tables.
 */
#include "app/checks/source_discrepancy_issues.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/db/id_chunks.h"
#include "app/db/session_info.h"
#include "app/importers/source_linking.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/services/findings/check_catalogue.h"
#include "app/services/findings/finding_decision_snapshot.h"
#include "app/services/findings/finding_lifecycle.h"
#include "app/services/import_registry/import_catalogue.h"
#include "app/services/import_registry/source_queries.h"

namespace dorvas {

namespace {

// Used in three roles that must stay the same text: the entity type of links' values and findings,
// the export_type of an import batch in kir_persons, and the source name of the registry's own
// value in a field conflict.
constexpr std::string_view kStudent = "student";
constexpr std::string_view kEmployee = "employee";
constexpr std::string_view kSourceRecord = "source_record";
// Completed by a source key in front: "kirstat_full" gives the check key
// "kirstat_full_student_missing_from_kir".
constexpr std::string_view kMissingFromKirSuffix = "_student_missing_from_kir";
constexpr std::string_view kMissingFromKreta = "student_missing_from_kreta";
constexpr std::string_view kMissingFromKirstat = "student_missing_from_kirstat";
constexpr std::string_view kEmployeeMissingFromKir = "kreta_employee_missing_from_kir";
constexpr std::string_view kGuardianMissingDetails = "guardian_contact_missing_details";
// Check keys that begin with "field_conflict_" are exactly those from it up to, not including, the
// prefix with its last character raised by one ("_" + 1 = "`"), in binary order.
constexpr std::string_view kFieldConflictEnd = "field_conflict`";
// Ends each part of a comparison key, so that the parts "ab", "c" and "a", "bc" give different
// keys. The keys live in memory during one run and are not stored, so their layout may change as
// long as both sides of a comparison use the same function.
constexpr char kSeparator = '\x1f';

// The rows of `table` whose `column` is one of `ids`, in the school year, in id order within each chunk
// (chunks follow the order of `ids`).
template <class RowType>
std::vector<RowType> rows_where_in(Session& session, const TableDef& table, const std::string& column,
                                   const std::vector<std::int64_t>& ids) {
  std::vector<RowType> out;
  out.reserve(ids.size());
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    Query query(table);
    // The ids go out in chunks and the ordering applies within one chunk, so callers that need id
    // order over the whole result sort it again themselves.
    query.where(_global_school_year_scope(session, table)).where_in(column, std::move(chunk)).order_by("id");
    for (const Row& row : session.select(query)) out.push_back(from_row<RowType>(row.values()));
  });
  return out;
}

// Adds neither a school year filter nor an order; the caller's query has to bring both.
template <class RowType>
std::vector<RowType> rows_of(Session& session, Query query) {
  std::vector<RowType> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<RowType>(row.values()));
  return out;
}

template <class RowType>
std::int64_t insert_stamped(Session& session, const TableDef& table, const RowType& row) {
  ColumnValues values = to_insert_values(row);
  // The struct's own school year value is dropped before the insert, so whatever a freshly planned
  // row happens to hold there does not reach the table from here.
  std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
  return session.insert(table, values);
}

// The school year condition is repeated beside the ids, so an id belonging to another year is left
// alone.
void delete_ids(Session& session, const TableDef& table, const std::vector<std::int64_t>& ids) {
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    session.delete_where(
        Query(table).where(_global_school_year_scope(session, table)).where_in("id", std::move(chunk)));
  });
}

// The leading digit keeps null apart from empty text: null becomes "0", empty text "1" and "x"
// becomes "1x". A row whose value changes from null to empty therefore counts as changed.
void append_field(std::string& key, const std::optional<std::string>& text) {
  key += text ? "1" + *text : std::string("0");
  key += kSeparator;
}
void append_field(std::string& key, std::string_view text) {
  key += text;
  key += kSeparator;
}
// Needed for overload resolution: a std::string converts equally well to the optional and to the
// string_view version, and the call would be ambiguous without an exact match.
void append_field(std::string& key, const std::string& text) { append_field(key, std::string_view(text)); }
void append_field(std::string& key, std::optional<std::int64_t> number) {
  // A lone "-" stands for null and cannot be confused with a negative number, which has digits
  // after the sign.
  key += number ? std::to_string(*number) : std::string("-");
  key += kSeparator;
}

// Brings the stored rows `existing` of `table` to `wanted`: a wanted row equal (by `key`) to a stored
// one keeps the stored row, stored rows left over are deleted, wanted rows left over are inserted.
template <class RowType, class KeyOf>
void sync_rows(Session& session, const TableDef& table, const std::vector<RowType>& existing,
               const std::vector<RowType>& wanted, KeyOf key_of) {
  std::unordered_map<std::string, std::vector<std::int64_t>> stored;
  // Walking backwards puts the earliest stored row of a key at the end of its list, where pop_back
  // takes it first. With equal rows 4 and 9 and one wanted, the list is 9, 4; row 4 stays and 9 is
  // deleted.
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) stored[key_of(*it)].push_back(it->id);
  std::vector<const RowType*> inserts;
  for (const RowType& row : wanted) {
    // Each match uses up one stored id, so duplicates are counted: two equal wanted rows against
    // one stored row keep that row and insert one more.
    auto found = stored.find(key_of(row));
    if (found != stored.end() && !found->second.empty()) {
      found->second.pop_back();
    } else {
      // Points into wanted, which must stay unchanged until the inserts at the end.
      inserts.push_back(&row);
    }
  }
  std::vector<std::int64_t> stale;
  for (const auto& [key, ids] : stored) stale.insert(stale.end(), ids.begin(), ids.end());
  // The map yields its keys in no fixed order; sorting makes the deletions run in id order on each
  // run.
  std::sort(stale.begin(), stale.end());
  // Deleting before inserting means that the old and the new form of a changed row are not in the
  // table together.
  delete_ids(session, table, stale);
  for (const RowType* row : inserts) insert_stamped(session, table, *row);
}

// The person comes as a separate argument because student and employee links name that column
// differently. A column left out of this key is not compared, so a change in it alone leaves the
// stored row as it was.
template <class Link>
std::string link_key(const Link& link, std::int64_t person_id) {
  std::string key;
  append_field(key, person_id);
  append_field(key, link.source_record_id);
  append_field(key, link.match_type);
  append_field(key, python_float_text(link.confidence));
  append_field(key, std::string_view(link.uncertain ? "1" : "0"));
  return key;
}

// Covers the value's owner, field, origin and both text forms. As with link_key, a new column
// whose changes must reach the table has to be added here.
std::string field_value_key(const FieldValue& value) {
  std::string key;
  append_field(key, value.entity_type);
  append_field(key, value.entity_id);
  append_field(key, value.field_name);
  append_field(key, value.source_key);
  append_field(key, value.source_record_id);
  append_field(key, value.raw_value);
  append_field(key, value.normalized_value);
  return key;
}

// One finding the reconciliation wants.
struct WantedFinding {
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string check_key;
  std::string field_name;
  // For a field conflict this holds the JSON list of the compared values, otherwise an education
  // id or a guardian's or employee's identifying text.
  std::optional<std::string> raw_value;
  // Carries the context text of the source row where a finding rests on one particular row;
  // student_missing, employee and conflict findings leave it null.
  std::optional<std::string> normalized_value;
};

// Title, description and severity are part of the key, so after a change of the catalogue's
// wording or severity the stored finding no longer matches and is replaced. The field name is
// taken as an optional on both sides, because a plain string would be encoded without the leading
// digit.
std::string finding_key(std::string_view entity_type, std::optional<std::int64_t> entity_id,
                        std::string_view check_key, const std::optional<std::string>& field_name,
                        const std::optional<std::string>& raw, const std::optional<std::string>& normalized,
                        const FindingCopy& copy) {
  std::string key;
  append_field(key, entity_type);
  append_field(key, entity_id);
  append_field(key, check_key);
  append_field(key, field_name);
  append_field(key, raw);
  append_field(key, normalized);
  append_field(key, copy.title);
  append_field(key, copy.found);
  append_field(key, copy.severity);
  return key;
}

// Brings the stored findings `existing` to `wanted`. A stored finding equal to a wanted one stays; its
// review status is the decision its fingerprint carries in the open decision-preserving scope, exactly
// as if it had been deleted and added again (taken in the wanted order, so every decision goes to one
// finding at most). Stored findings left over are deleted, wanted ones left over go through add_finding.
void sync_findings(Session& session, const std::vector<DataQualityIssue>& existing,
                   const std::vector<WantedFinding>& wanted) {
  const TableDef& findings = require_table("data_quality_issues");
  std::unordered_map<std::string, std::vector<const DataQualityIssue*>> stored;
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) {
    // The stored description goes into the second slot of FindingCopy, the one finding_key reads
    // as found, so it is compared with the catalogue's text for the wanted finding.
    stored[finding_key(it->entity_type, it->entity_id, it->check_key, it->field_name, it->raw_value,
                       it->normalized_value, FindingCopy{it->title, it->description, {}, {}, it->severity})]
        .push_back(&*it);
  }
  // Null when no decision-preserving scope is open on the session; the kept findings then simply
  // retain the status they have.
  FindingDecisionSnapshot* snapshot =
      session.info().object<FindingDecisionSnapshot>(info_keys::FINDING_REGENERATION_PRESERVATION);

  std::vector<const WantedFinding*> additions;
  // Both pointers refer to the caller's vectors, which outlive this call; the deletion below
  // touches the database and not these copies.
  std::vector<std::pair<const DataQualityIssue*, const WantedFinding*>> kept;
  for (const WantedFinding& finding : wanted) {
    const FindingCopy copy =
        finding_copy_for_values(finding.entity_type, finding.check_key, finding.field_name);
    auto found =
        stored.find(finding_key(finding.entity_type, finding.entity_id, finding.check_key, finding.field_name,
                                finding.raw_value, finding.normalized_value, copy));
    if (found != stored.end() && !found->second.empty()) {
      // The entry must be recorded before pop_back removes it from the list of unmatched rows.
      kept.emplace_back(found->second.back(), &finding);
      found->second.pop_back();
    } else {
      additions.push_back(&finding);
    }
  }
  std::vector<std::int64_t> stale;
  for (const auto& [key, rows] : stored) {
    for (const DataQualityIssue* row : rows) stale.push_back(row->id);
  }
  std::sort(stale.begin(), stale.end());
  delete_ids(session, findings, stale);

  for (const auto& [row, finding] : kept) {
    if (snapshot == nullptr) continue;
    // take is called even when the status turns out the same, because the decision has to be used
    // up by this finding; the comparison below merely saves a needless update.
    const std::string status = snapshot->take(finding_fingerprint(session, *row));
    if (status != row->status) session.update_row(findings, row->id, {{"status", status}});
  }
  for (const WantedFinding* finding : additions) {
    // Missing raw or normalised values are passed as a null Value and not as empty text, in line
    // with the distinction finding_key makes.
    add_finding(session, finding->entity_type, finding->entity_id, finding->check_key, std::string_view(),
                finding->field_name, finding->raw_value ? Value(*finding->raw_value) : Value(),
                finding->normalized_value ? Value(*finding->normalized_value) : Value());
  }
}

// The global import sources of the generic keys in the school year (any status): id -> key.
std::unordered_map<std::int64_t, std::string> generic_sources(Session& session) {
  const TableDef& sources = require_table("import_sources");
  std::vector<Value> keys;
  for (const std::string_view key : GENERIC_SOURCE_TYPES) keys.emplace_back(std::string(key));
  Query query(sources);
  // A source with a workspace_id is not global and is left out, even if its key is one of the
  // generic ones.
  query.where(_global_school_year_scope(session, sources))
      .where_null("workspace_id")
      .where_in("source_key", std::move(keys))
      .select_columns({"id", "source_key"});
  std::unordered_map<std::int64_t, std::string> out;
  for (const Row& row : session.select(query)) {
    // The positions follow select_columns above: 0 is the id and 1 the key. Changing that list
    // means changing these indexes.
    out.emplace(std::get<std::int64_t>(row.at(0)), std::get<std::string>(row.at(1)));
  }
  return out;
}

// Sorted, since the map's own order is arbitrary and the ids decide how the later queries are
// split into chunks.
std::vector<std::int64_t> keys_of(const std::unordered_map<std::int64_t, std::string>& map) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, key] : map) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A source row with the key of its import source.
struct KeyedRow {
  std::string source_key;
  SourceRecord record;
};

std::vector<KeyedRow> rows_of_sources(Session& session,
                                      const std::unordered_map<std::int64_t, std::string>& sources) {
  std::vector<SourceRecord> records = rows_where_in<SourceRecord>(session, require_table("source_records"),
                                                                  "import_source_id", keys_of(sources));
  // Restores id order across chunks. The order of the rows carries through to the planned links
  // and the wanted findings, so it should not depend on how the ids were split.
  std::sort(records.begin(), records.end(),
            [](const SourceRecord& a, const SourceRecord& b) { return a.id < b.id; });
  std::vector<KeyedRow> out;
  out.reserve(records.size());
  for (SourceRecord& record : records) {
    // The braces evaluate from left to right, so the source id is read before the record is moved
    // away. The lookup cannot miss, as the records were selected by the ids of this very map.
    out.push_back(KeyedRow{sources.at(record.import_source_id), std::move(record)});
  }
  return out;
}

// The ready global sources of the generic keys: id -> key.
std::unordered_map<std::int64_t, std::string> ready_sources(Session& session) {
  const std::vector<std::int64_t> ready = _ready_global_source_ids(session);
  const std::unordered_set<std::int64_t> ready_set(ready.begin(), ready.end());
  std::unordered_map<std::int64_t, std::string> all = generic_sources(session);
  // Leaves the sources that are both generic and ready; a ready id with another key has no entry
  // in the map and so drops out by itself.
  std::erase_if(all, [&](const auto& entry) { return !ready_set.contains(entry.first); });
  return all;
}

// Plans the links and field values of every row of the generic sources, ready or not, and brings
// the three tables to that plan. Existing rows are read first, both as the base of the comparison
// and to remember which source rows had created their person.
void rebuild_links(Session& session) {
  const std::vector<KeyedRow> rows = rows_of_sources(session, generic_sources(session));
  std::vector<std::int64_t> row_ids;
  row_ids.reserve(rows.size());
  for (const KeyedRow& row : rows) row_ids.push_back(row.record.id);

  const TableDef& student_links_table = require_table("student_source_links");
  const TableDef& employee_links_table = require_table("employee_source_links");
  const TableDef& field_values_table = require_table("field_values");
  const auto student_links =
      rows_where_in<StudentSourceLink>(session, student_links_table, "source_record_id", row_ids);
  const auto employee_links =
      rows_where_in<EmployeeSourceLink>(session, employee_links_table, "source_record_id", row_ids);
  auto field_values = rows_where_in<FieldValue>(session, field_values_table, "source_record_id", row_ids);
  // Values of other entity types are not planned here. Left in the list, they would count as stale
  // and be deleted by sync_rows.
  std::erase_if(field_values, [](const FieldValue& value) {
    return value.entity_type != kStudent && value.entity_type != kEmployee;
  });

  // These sets hold source record ids, not person ids: the mark belongs to the row that created
  // the person.
  std::unordered_set<std::int64_t> new_students, new_employees;
  for (const auto& link : student_links) {
    if (link.match_type == MATCH_NEW) new_students.insert(link.source_record_id);
  }
  for (const auto& link : employee_links) {
    if (link.match_type == MATCH_NEW) new_employees.insert(link.source_record_id);
  }

  std::vector<LinkEntry> entries;
  entries.reserve(rows.size());
  for (const KeyedRow& row : rows) {
    StoredRowValues stored = read_stored_row(row.record.raw_data_json);
    // A row that parses but is not an object gets no entry, so links and values stored for it
    // earlier are removed by the sync. An unreadable row does go on, with the values
    // read_stored_row returned.
    if (stored.readable && !stored.object) continue;
    entries.push_back(LinkEntry{row.source_key, row.record, std::move(stored.values)});
  }
  PlannedLinks plan = plan_source_links(session, entries);
  // Planning the row again may find the person it once created and call that an ordinary match.
  // The mark has to survive, since kir_persons recognises a person without a batch as a non-KIR
  // one by its MATCH_NEW link; losing it would turn that person into a KIR person.
  for (StudentSourceLink& link : plan.student_links) {
    if (!new_students.contains(link.source_record_id)) continue;
    link.match_type = std::string(MATCH_NEW);
    link.confidence = 1.0;
    link.uncertain = false;
  }
  for (EmployeeSourceLink& link : plan.employee_links) {
    if (!new_employees.contains(link.source_record_id)) continue;
    link.match_type = std::string(MATCH_NEW);
    link.confidence = 1.0;
    link.uncertain = false;
  }

  // Runs after the marks are restored, because the match type, confidence and uncertainty are part
  // of link_key; otherwise those links would be rewritten.
  sync_rows(session, student_links_table, student_links, plan.student_links,
            [](const StudentSourceLink& link) { return link_key(link, link.student_id); });
  sync_rows(session, employee_links_table, employee_links, plan.employee_links,
            [](const EmployeeSourceLink& link) { return link_key(link, link.employee_id); });
  sync_rows(session, field_values_table, field_values, plan.field_values, field_value_key);
}

// The KIR persons of one kind (see the header) and whether the kind counts as ready.
struct KirPersons {
  std::unordered_set<std::int64_t> ids;
  // Includes persons without an education id, with empty text in its place; users of the list have
  // to skip those.
  std::vector<std::pair<std::int64_t, std::string>> education_ids;  // (id, education id), id order
  bool ready = false;
};

// Decides person by person who belongs to KIR, from the import batch where there is one and
// otherwise from the absence of a MATCH_NEW link. Any kind other than student is read from the
// employee tables.
KirPersons kir_persons(Session& session, std::string_view kind) {
  const bool students = kind == kStudent;
  const TableDef& persons = require_table(students ? "students" : "employees");
  const TableDef& links = require_table(students ? "student_source_links" : "employee_source_links");
  const std::string person_column = students ? "student_id" : "employee_id";
  const TableDef& batches = require_table("import_batches");

  std::unordered_set<std::int64_t> kir_batches;
  for (const Row& row : session.select(Query(batches)
                                           .where(_global_school_year_scope(session, batches))
                                           .where_eq("export_type", std::string(kind))
                                           .select_columns({"id"}))) {
    kir_batches.insert(std::get<std::int64_t>(row.at(0)));
  }
  // Persons that were created from a source row by linking.
  std::unordered_set<std::int64_t> shadows;
  for (const Row& row : session.select(Query(links)
                                           .where(_global_school_year_scope(session, links))
                                           .where_eq("match_type", std::string(MATCH_NEW))
                                           .select_columns({person_column}))) {
    shadows.insert(std::get<std::int64_t>(row.at(0)));
  }
  KirPersons out;
  for (const Row& row : session.select(Query(persons)
                                           .where(_global_school_year_scope(session, persons))
                                           .select_columns({"id", "import_batch_id", "education_id"})
                                           .order_by("id"))) {
    const std::int64_t id = std::get<std::int64_t>(row.at(0));
    const auto batch = row.get<std::int64_t>("import_batch_id");
    // A person with a batch counts if the batch has this export type, whatever its links say.
    // Without a batch, one with a MATCH_NEW link is left out and one without such a link counts as
    // KIR.
    const bool kir = batch ? kir_batches.contains(*batch) : !shadows.contains(id);
    if (!kir) continue;
    out.ids.insert(id);
    out.education_ids.emplace_back(
        id, clean_text(row.get<std::string>("education_id").value_or("")).value_or(""));
  }
  // With no KIR person and no ready KIR source there is nothing to compare against, and each
  // source row would be reported as missing from KIR. An empty list from a ready source is a real
  // result and does count.
  out.ready = !out.ids.empty() || _ready_kir_source(session, kind);
  return out;
}

// A missing header and a cell that cleans to nothing both give empty text, so callers need a
// single test.
std::string cleaned_pick(const SheetRow& row, std::string_view header) {
  const std::array<std::string_view, 1> candidates = {header};
  const auto value = _pick(row, candidates);
  return value ? clean_text(*value).value_or("") : std::string();
}

// Collects the findings that compare whole rows and persons: students missing on either side,
// guardians without contact details and employees missing from KIR. Only ready sources take part.
// The stored findings are gathered first, so those no longer wanted disappear in the final sync.
void cross_source_findings(Session& session) {
  const std::unordered_map<std::int64_t, std::string> ready = ready_sources(session);
  const std::vector<KeyedRow> rows = rows_of_sources(session, ready);
  std::vector<std::int64_t> row_ids;
  for (const KeyedRow& row : rows) row_ids.push_back(row.record.id);

  const TableDef& findings = require_table("data_quality_issues");
  std::vector<DataQualityIssue> existing =
      rows_where_in<DataQualityIssue>(session, findings, "entity_id", row_ids);
  // Ids of students, employees and source rows come from different tables and may coincide, so the
  // id alone does not tell whose finding it is. What remains is treated as owned by this step
  // whatever its check key, and is deleted if not wanted below.
  std::erase_if(existing, [](const DataQualityIssue& f) { return f.entity_type != kSourceRecord; });
  {
    // These keys are fetched for the whole school year, because their findings mostly hang on
    // students and employees, whom the query by source row id does not cover.
    std::vector<Value> keys = {std::string(kMissingFromKreta), std::string(kMissingFromKirstat),
                               std::string(kEmployeeMissingFromKir), std::string(kGuardianMissingDetails)};
    Query query(findings);
    query.where(_global_school_year_scope(session, findings))
        .where_in("check_key", std::move(keys))
        .order_by("id");
    for (DataQualityIssue& finding : rows_of<DataQualityIssue>(session, query)) {
      // A finding listed twice would enter the sync as two stored rows with one id: one copy could
      // be kept while the other put the same id on the deletion list.
      if (finding.entity_type == kSourceRecord &&
          std::find(row_ids.begin(), row_ids.end(), finding.entity_id.value_or(0)) != row_ids.end()) {
        continue;  // already listed
      }
      existing.push_back(std::move(finding));
    }
  }

  const KirPersons students = kir_persons(session, kStudent);
  std::unordered_set<std::string> kir_ids;
  for (const auto& [id, education_id] : students.education_ids) {
    // Empty ids are kept out, as a blank says nothing about who the student is.
    if (!education_id.empty()) kir_ids.insert(education_id);
  }

  std::vector<WantedFinding> wanted;
  for (const std::string_view key : {"kreta_students", "kirstat_full", "guardian_contacts"}) {
    std::vector<const SourceRecord*> key_rows;
    for (const KeyedRow& row : rows) {
      if (row.source_key == key) key_rows.push_back(&row.record);
    }
    // A source that is not ready or has no rows is skipped in both directions; otherwise an import
    // not yet made would report each KIR student as missing from it.
    if (key_rows.empty()) continue;
    std::unordered_set<std::string> source_ids;
    for (const SourceRecord* record : key_rows) {
      if (record->education_id && !record->education_id->empty()) source_ids.insert(*record->education_id);
    }
    // With KIR ids A and B and source ids B and C, this loop reports the row with C, and the loop
    // further down reports the student with A.
    if (students.ready) {
      for (const SourceRecord* record : key_rows) {
        const std::string id = record->education_id.value_or("");
        if (id.empty() || kir_ids.contains(id)) continue;
        wanted.push_back(WantedFinding{std::string(kSourceRecord), record->id,
                                       std::string(key) + std::string(kMissingFromKirSuffix), "education_id",
                                       id, source_record_finding_context(*record)});
      }
    }
    // Guardian contacts are checked in one direction: a row whose student is unknown to KIR is
    // reported, a student without a guardian row is not.
    const std::string_view missing = key == "kreta_students" ? kMissingFromKreta
                                     : key == "kirstat_full" ? kMissingFromKirstat
                                                             : std::string_view();
    if (missing.empty()) continue;
    // Needs no check of students.ready, since the list is empty whenever that flag is false.
    for (const auto& [id, education_id] : students.education_ids) {
      if (education_id.empty() || source_ids.contains(education_id)) continue;
      wanted.push_back(
          WantedFinding{std::string(kStudent), id, std::string(missing), "education_id", education_id, {}});
    }
  }

  // Guardians without any contact.
  std::vector<std::int64_t> guardian_rows;
  // Points into rows, which is const and stays alive to the end of the function; the employee
  // check uses the same map.
  std::unordered_map<std::int64_t, const SourceRecord*> by_id;
  for (const KeyedRow& row : rows) {
    by_id.emplace(row.record.id, &row.record);
    if (row.source_key == "guardian_contacts") guardian_rows.push_back(row.record.id);
  }
  auto guardian_links = rows_where_in<StudentSourceLink>(session, require_table("student_source_links"),
                                                         "source_record_id", guardian_rows);
  std::sort(guardian_links.begin(), guardian_links.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  // Works link by link, so the finding lands on the student and one student can get several, one
  // for each linked row without contacts. A guardian row linked to nobody gives none.
  for (const StudentSourceLink& link : guardian_links) {
    const SourceRecord& record = *by_id.at(link.source_record_id);
    const StoredRowValues stored = read_stored_row(record.raw_data_json);
    if (stored.readable && !stored.object) continue;
    // One of the two is enough; a finding arises when both the telephone number and the e-mail
    // address are blank.
    if (!cleaned_pick(stored.values, "Értesítési telefonszám").empty() ||
        !cleaned_pick(stored.values, "Értesítési e-mail cím").empty()) {
      continue;
    }
    std::string guardian = cleaned_pick(stored.values, "Szülő, törvényes képviselő neve");
    if (guardian.empty()) guardian = std::string(UNKNOWN_GUARDIAN);
    wanted.push_back(WantedFinding{std::string(kStudent), link.student_id,
                                   std::string(kGuardianMissingDetails), "guardian_contact", guardian,
                                   source_record_finding_context(record)});
  }

  // KRÉTA employees that are not KIR employees.
  const KirPersons employees = kir_persons(session, kEmployee);
  // When the kind is not ready nothing is wanted, and employee findings stored earlier are removed
  // by the sync.
  if (employees.ready) {
    std::vector<std::int64_t> kreta_rows;
    for (const KeyedRow& row : rows) {
      if (row.source_key == "kreta_employees") kreta_rows.push_back(row.record.id);
    }
    auto links = rows_where_in<EmployeeSourceLink>(session, require_table("employee_source_links"),
                                                   "source_record_id", kreta_rows);
    // Fixes which row names the employee below: the one with the lowest link id.
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::unordered_set<std::int64_t> reported;
    for (const EmployeeSourceLink& link : links) {
      // insert reports false for an employee already seen, so two source rows of the same person
      // give one finding. The KIR test comes first, and KIR employees do not enter the set.
      if (employees.ids.contains(link.employee_id) || !reported.insert(link.employee_id).second) continue;
      const SourceRecord& record = *by_id.at(link.source_record_id);
      // Falls back from the education id to the display name and then to a fixed word, so the
      // finding's raw value is not empty.
      std::string identifier = record.education_id.value_or("");
      if (identifier.empty()) identifier = record.display_name.value_or("");
      if (identifier.empty()) identifier = "ismeretlen";
      wanted.push_back(WantedFinding{std::string(kEmployee),
                                     link.employee_id,
                                     std::string(kEmployeeMissingFromKir),
                                     "education_id",
                                     identifier,
                                     {}});
    }
  }

  sync_findings(session, existing, wanted);
}

// The registry's own value is marked "student" in the comparison and shown as KIR; a source
// without a display name here appears under its key.
std::string source_name(std::string_view source) {
  if (source == kStudent) return "KIR";
  if (source == "kreta_students") return "KRÉTA";
  if (source == "kirstat_full") return "KIR-STAT";
  return std::string(source);
}

struct ValueEntry {
  std::string source;
  std::optional<std::string> raw;
  std::optional<std::string> normalized;
  // Compares source, raw and normalised text together; field_conflicts uses it to drop repeats, so
  // equal values from different sources both stay.
  bool operator==(const ValueEntry&) const = default;
};

void append_json_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// The text is stored and later compared character by character through conflict_key and
// finding_key. A change of member order or spacing would make the stored conflicts and their
// findings differ from the wanted ones and be replaced.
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

// Lists the raw values in the order of entries. A registry value "igen" against "nem" from
// kreta_students gives KIR-ben: 'igen', KRÉTA-ben: 'nem' after the prefix; null and empty raw
// values both show as Nincs adat.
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

// Covers the columns field_conflicts fills in; the generated texts are among them, so a changed
// label or prefix replaces the stored conflict.
std::string conflict_key(const FieldConflict& conflict) {
  std::string key;
  append_field(key, conflict.entity_type);
  append_field(key, conflict.entity_id);
  append_field(key, conflict.field_name);
  append_field(key, conflict.title);
  append_field(key, conflict.description);
  append_field(key, conflict.severity);
  append_field(key, conflict.values_json);
  return key;
}

// Compares each student's registry value with the values the ready sources gave for the same
// field, and wants one conflict and one matching finding wherever at least two differ. It reads
// field_values as rebuild_links left them.
void field_conflicts(Session& session) {
  const std::unordered_map<std::int64_t, std::string> ready = ready_sources(session);
  std::unordered_set<std::int64_t> ready_rows;
  {
    const auto records = rows_where_in<SourceRecord>(session, require_table("source_records"),
                                                     "import_source_id", keys_of(ready));
    for (const SourceRecord& record : records) ready_rows.insert(record.id);
  }

  const TableDef& conflicts_table = require_table("field_conflicts");
  const TableDef& findings = require_table("data_quality_issues");
  const auto existing_conflicts =
      rows_of<FieldConflict>(session, Query(conflicts_table)
                                          .where(_global_school_year_scope(session, conflicts_table))
                                          .where_eq("entity_type", std::string(kStudent))
                                          .order_by("id"));
  const auto existing_findings =
      rows_of<DataQualityIssue>(session, Query(findings)
                                             .where(_global_school_year_scope(session, findings))
                                             .where("check_key", Op::ge, std::string(FIELD_CONFLICT_PREFIX))
                                             .where("check_key", Op::lt, std::string(kFieldConflictEnd))
                                             .order_by("id"));

  const TableDef& students_table = require_table("students");
  std::vector<Student> students;
  {
    // Just the id and the compared columns are loaded, so the other members of these Student
    // objects do not hold the stored data. _student_value may read nothing beyond the comparable
    // fields.
    std::vector<std::string> columns = {"id"};
    for (const ComparableField& field : COMPARABLE_STUDENT_FIELDS) columns.emplace_back(field.field);
    for (const Row& row : session.select(Query(students_table)
                                             .where(_global_school_year_scope(session, students_table))
                                             .select_columns(columns)
                                             .order_by("id"))) {
      ColumnValues values;
      // The values are in the order of columns, so the same index pairs name and value.
      for (std::size_t i = 0; i < columns.size(); ++i) values.emplace_back(columns[i], row.at(i));
      students.push_back(from_values<Student>(values));
    }
  }

  std::vector<Value> fields;
  for (const ComparableField& field : COMPARABLE_STUDENT_FIELDS)
    fields.emplace_back(std::string(field.field));
  const TableDef& values_table = require_table("field_values");
  // std::less<> allows the lookup by field.field further down without building a string for it.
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
    // A value tied to a row of a source that is not ready is ignored; a value without a source
    // record takes part.
    if (record && !ready_rows.contains(*record)) continue;
    const auto entity = row.get<std::int64_t>("entity_id");
    if (!entity) continue;
    ValueEntry entry{row.get<std::string>("source_key").value_or(""), row.get<std::string>("raw_value"),
                     row.get<std::string>("normalized_value")};
    auto& list = by_student[*entity][row.get<std::string>("field_name").value_or("")];
    // Keeps the first of equal entries in id order. Two rows of one source with the same text
    // therefore show up once in the description and the JSON.
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
  }

  std::vector<FieldConflict> wanted_conflicts;
  std::vector<WantedFinding> wanted_findings;
  for (const Student& student : students) {
    const auto found = by_student.find(student.id);
    if (found == by_student.end()) continue;
    for (const ComparableField& field : COMPARABLE_STUDENT_FIELDS) {
      const auto values = found->second.find(field.field);
      if (values == found->second.end()) continue;
      const std::string registry = _student_value(student, field.field);
      std::vector<ValueEntry> compared;
      // The registry comes first, so it heads the description. Empty text becomes null, which
      // keeps it out of the vote below while it is still listed.
      compared.push_back(ValueEntry{std::string(kStudent),
                                    registry.empty() ? std::nullopt : std::optional<std::string>(registry),
                                    registry.empty() ? std::nullopt : std::optional<std::string>(registry)});
      compared.insert(compared.end(), values->second.begin(), values->second.end());
      std::set<std::string> distinct;
      for (const ValueEntry& entry : compared) {
        // A blank is not a differing opinion: with registry "igen" and an empty source value one
        // distinct value remains and no conflict arises. Blank entries do stay in compared and
        // appear in the texts.
        if (!entry.normalized || !clean_text(*entry.normalized)) continue;
        // Differences that canonical removes do not count as a conflict, though the texts show the
        // raw values as they are.
        distinct.insert(canonical(*entry.normalized));
      }
      // The registry need not be one of the two: with an empty registry value, two sources that
      // disagree are enough.
      if (distinct.size() < 2) continue;
      FieldConflict conflict;
      conflict.entity_type = std::string(kStudent);
      conflict.entity_id = student.id;
      conflict.field_name = std::string(field.field);
      conflict.title = std::string(FIELD_CONFLICT_TITLE_PREFIX) + std::string(field.label);
      conflict.description = conflict_description(compared);
      conflict.severity = std::string(FIELD_CONFLICT_SEVERITY);
      conflict.values_json = values_json(compared);
      // Has to come before conflict is moved into its list, as it copies values_json from it.
      wanted_findings.push_back(WantedFinding{std::string(kStudent),
                                              student.id,
                                              std::string(FIELD_CONFLICT_PREFIX) + std::string(field.field),
                                              std::string(field.field),
                                              conflict.values_json,
                                              {}});
      wanted_conflicts.push_back(std::move(conflict));
    }
  }

  sync_rows(session, conflicts_table, existing_conflicts, wanted_conflicts, conflict_key);
  sync_findings(session, existing_findings, wanted_findings);
}

// Without a commit the changes are flushed and the transaction is left for the caller to end.
void finish(Session& session, Commit commit) {
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

}  // namespace

// Gives the registry side of a comparison as text. A yes/no field yields "igen" or "nem" and is
// not empty, so false opposes a source's "igen". A field without a branch here gives empty text
// and so has no vote, which means a newly comparable field needs its own branch.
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

// Opens no decision scope, as this step writes links and field values but no findings.
void _rebuild_source_links(Session& session, Commit commit) {
  rebuild_links(session);
  finish(session, commit);
}

void _generate_field_conflicts(Session& session, Commit commit) {
  // Must be opened before field_conflicts, because sync_findings looks the snapshot up in the
  // session, and it stays open until finish has run.
  FindingDecisionScope scope = preserve_finding_decisions(session);
  field_conflicts(session);
  finish(session, commit);
}

// Runs the steps in the order they depend on each other: the cross-source checks read the rebuilt
// links, and the conflicts read the rebuilt field values. One decision scope spans both finding
// steps.
void generate_source_discrepancy_issues(Session& session, Commit commit) {
  FindingDecisionScope scope = preserve_finding_decisions(session);
  rebuild_links(session);
  cross_source_findings(session);
  // With Commit::yes the links and cross-source findings are committed here, so they remain even
  // if the conflict step below throws.
  finish(session, commit);
  field_conflicts(session);
  finish(session, commit);
}

}  // namespace dorvas
