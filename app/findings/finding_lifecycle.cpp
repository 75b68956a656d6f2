/*
 * Creates findings, gives them back the review decision of an equal earlier finding, and changes
 * that decision on request. FindingDecisionScope reads the existing findings into a snapshot in
 * the session's information map; while it is there, add_finding and add_findings take each new
 * status from it by fingerprint. The scope must therefore open before the old findings are
 * deleted. lookup_subject resolves the owner of one finding and SubjectDirectory those of many;
 * both must give equal subjects, because the snapshot is filled through the directory and
 * add_finding reads it through single lookups.
 */
#include "app/findings/finding_lifecycle.h"
#include "app/findings/many_findings.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "app/core/text_form.h"
#include "app/db/id_chunks.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/session_info.h"
#include "app/findings/finding_decision_snapshot.h"
#include "app/findings/finding_status.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

constexpr std::string_view kSourceRecord = "source_record";

const TableDef& findings_table() {
  // The table is looked up on the first call and the reference kept; C++ runs such an initialiser
  // once even if several threads arrive together.
  static const TableDef& table = require_table("data_quality_issues");
  return table;
}
const TableDef& students_table() {
  static const TableDef& table = require_table("students");
  return table;
}
const TableDef& employees_table() {
  static const TableDef& table = require_table("employees");
  return table;
}
const TableDef& source_records_table() {
  static const TableDef& table = require_table("source_records");
  return table;
}
const TableDef& import_sources_table() {
  static const TableDef& table = require_table("import_sources");
  return table;
}

FindingDecisionSnapshot* snapshot_of(Session& session) {
  // Null when no scope is open; new findings then keep ERROR_STATUS.
  return session.info().object<FindingDecisionSnapshot>(info_keys::FINDING_REGENERATION_PRESERVATION);
}

// A stored text column; a value of another storage class (data of an earlier version) in its text form.
std::optional<std::string> text_of(const Row& row, std::string_view column) {
  const Value& value = row[column];
  if (is_null(value)) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return value_text(value);
}

std::optional<std::int64_t> integer_of(const Row& row, std::string_view column) {
  const Value& value = row[column];
  // Null or a value of another storage class counts as absent, so callers need no error path.
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
  return std::nullopt;
}

std::optional<Date> date_of(const Row& row, std::string_view column) {
  const Value& value = row[column];
  if (const auto* date = std::get_if<Date>(&value)) return *date;
  // A birth date stored as a timestamp gives its day, so both storage forms lead to the same core
  // digest.
  if (const auto* stamp = std::get_if<DateTime>(&value)) return stamp->date;
  return std::nullopt;
}

const std::vector<std::string>& person_columns(bool employee) {
  static const std::vector<std::string> student = {"id", "education_id", "full_name", "mother_name",
                                                   "birth_date"};
  static const std::vector<std::string> staff = {"id",          "education_id", "full_name",
                                                 "mother_name", "birth_date",   "job_title"};
  return employee ? staff : student;
}

PersonIdentity person_identity(const Row& row, bool employee) {
  PersonIdentity person;
  person.id = integer_of(row, "id").value_or(0);
  person.education_id = text_of(row, "education_id");
  person.full_name = text_of(row, "full_name");
  person.mother_name = text_of(row, "mother_name");
  person.birth_date = date_of(row, "birth_date");
  // An employee without a job title still sets the outer optional, with an empty one inside, so
  // the core holds "job_title": null. A student's core has no such member.
  if (employee) person.job_title = text_of(row, "job_title");
  return person;
}

// Shared by lookup_subject and load_source_rows, so both read the columns source_row_subject
// needs.
const std::vector<std::string>& source_row_columns() {
  static const std::vector<std::string> columns = {"id", "import_source_id", "external_key", "education_id",
                                                   "row_index"};
  return columns;
}

SourceRowSubject source_row_subject(const Row& row, std::string source_key) {
  return SourceRowSubject{std::move(source_key), text_of(row, "external_key"), text_of(row, "education_id"),
                          integer_of(row, "row_index")};
}

std::int64_t fingerprint_workspace(Session& session, const DataQualityIssue& finding) {
  // new_finding_row leaves the school year unset, so the selected one stands in. Without this a
  // new finding in year 3 would be fingerprinted with 0 and never match the stored one,
  // fingerprinted with 3.
  if (finding.school_year_workspace_id) return *finding.school_year_workspace_id;
  return selected_workspace_id(session).value_or(0);
}

FingerprintFields fingerprint_fields(Session& session, const DataQualityIssue& finding,
                                     FindingSubject subject) {
  return FingerprintFields{fingerprint_workspace(session, finding),
                           finding.entity_type,
                           std::move(subject),
                           finding.check_key,
                           finding.field_name,
                           finding.raw_value,
                           finding.normalized_value};
}

bool is_person_type(std::string_view entity_type) {
  return entity_type == kStudent || entity_type == kEmployee;
}

// The owner identity of one finding, by single lookups.
FindingSubject lookup_subject(Session& session, const DataQualityIssue& finding) {
  if (!finding.entity_id) return EntityIdSubject{std::nullopt};
  if (is_person_type(finding.entity_type)) {
    const bool employee = finding.entity_type == kEmployee;
    const auto row = session.select_first(Query(employee ? employees_table() : students_table())
                                              .select_columns(person_columns(employee))
                                              .where_eq("id", *finding.entity_id));
    // The session did not return the owner. SubjectDirectory answers the same for an id it did not
    // load.
    if (!row) return MissingSubject{};
    return person_subject(person_identity(*row, employee));
  }
  if (finding.entity_type == kSourceRecord) {
    const auto row = session.select_first(Query(source_records_table())
                                              .select_columns(source_row_columns())
                                              .where_eq("id", *finding.entity_id));
    if (!row) return MissingSubject{};
    // Stays "" when the row names no import source, or one the session does not return;
    // load_source_rows keeps to the same rule.
    std::string source_key;
    if (auto source_id = integer_of(*row, "import_source_id")) {
      const auto source = session.select_first(
          Query(import_sources_table()).select_columns({"source_key"}).where_eq("id", *source_id));
      if (source) source_key = text_of(*source, "source_key").value_or("");
    }
    return source_row_subject(*row, std::move(source_key));
  }
  // Other types are identified by the bare id, so their decisions are lost when the entity is
  // created again under another id.
  return EntityIdSubject{finding.entity_id};
}

// The owner identities of many findings: every visible row of each owner table that is needed, read once.
class SubjectDirectory {
 public:
  // Goes through the findings first, so that an owner table no finding names is not read. People
  // are fetched by id, source rows all at once. The maps show the moment of construction: an owner
  // inserted later reads as MissingSubject, so owners must be in place before the directory is
  // built.
  SubjectDirectory(Session& session, const std::vector<DataQualityIssue>& findings) {
    std::vector<std::int64_t> students, employees;
    bool need_sources = false;
    for (const DataQualityIssue& finding : findings) {
      if (!finding.entity_id) continue;
      if (finding.entity_type == kStudent) students.push_back(*finding.entity_id);
      if (finding.entity_type == kEmployee) employees.push_back(*finding.entity_id);
      need_sources |= finding.entity_type == kSourceRecord;
    }
    if (!students.empty()) load_people(session, false, std::move(students), students_);
    if (!employees.empty()) load_people(session, true, std::move(employees), employees_);
    if (need_sources) load_source_rows(session);
  }

  FindingSubject subject(const DataQualityIssue& finding) const {
    if (!finding.entity_id) return EntityIdSubject{std::nullopt};
    const std::unordered_map<std::int64_t, FindingSubject>* map = nullptr;
    if (finding.entity_type == kStudent) map = &students_;
    if (finding.entity_type == kEmployee) map = &employees_;
    if (finding.entity_type == kSourceRecord) map = &source_rows_;
    // Not a person or source row: the same answer as the last line of lookup_subject.
    if (map == nullptr) return EntityIdSubject{finding.entity_id};
    const auto it = map->find(*finding.entity_id);
    return it == map->end() ? FindingSubject(MissingSubject{}) : it->second;
  }

 private:
  // The owners among `ids` (the persons the findings name, which are often far fewer than the year's).
  static void load_people(Session& session, bool employee, std::vector<std::int64_t> ids,
                          std::unordered_map<std::int64_t, FindingSubject>& out) {
    // std::unique drops only neighbouring duplicates, hence the sort: 7, 3, 7 becomes 3, 7, and a
    // person with many findings is asked for once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
      const auto rows = session.select(Query(employee ? employees_table() : students_table())
                                           .select_columns(person_columns(employee))
                                           .where_in("id", std::move(chunk)));
      for (const Row& row : rows) {
        PersonIdentity person = person_identity(row, employee);
        out.emplace(person.id, person_subject(person));
      }
    });
  }

  void load_source_rows(Session& session) {
    std::unordered_map<std::int64_t, std::string> source_keys;
    // The source keys are read first, so the loop over the rows below finds each key in memory
    // instead of running a query per row.
    for (const Row& row :
         session.select(Query(import_sources_table()).select_columns({"id", "source_key"}))) {
      if (auto id = integer_of(row, "id")) source_keys.emplace(*id, text_of(row, "source_key").value_or(""));
    }
    for (const Row& row :
         session.select(Query(source_records_table()).select_columns(source_row_columns()))) {
      const auto id = integer_of(row, "id");
      if (!id) continue;
      std::string source_key;
      if (auto source_id = integer_of(row, "import_source_id")) {
        if (auto it = source_keys.find(*source_id); it != source_keys.end()) source_key = it->second;
      }
      source_rows_.emplace(*id, source_row_subject(row, std::move(source_key)));
    }
  }

  std::unordered_map<std::int64_t, FindingSubject> students_;
  std::unordered_map<std::int64_t, FindingSubject> employees_;
  std::unordered_map<std::int64_t, FindingSubject> source_rows_;
};

FindingDecisionSnapshot take_snapshot(Session& session, std::optional<std::string_view> entity_type) {
  std::vector<DataQualityIssue> findings;
  Query query(findings_table());
  // With an entity type, findings of other types are not recorded, and one recreated inside the
  // scope finds no decision and gets ERROR_STATUS.
  if (entity_type) query.where_eq("entity_type", std::string(*entity_type));
  // The id order is what record needs to hand out the oldest decision first. The rows are gathered
  // before any is fingerprinted, because the directory needs the whole list to know which owners
  // to load.
  for (const Row& row : session.select(query.order_by("id"))) {
    findings.push_back(from_row<DataQualityIssue>(row.values()));
  }
  const SubjectDirectory directory(session, findings);
  FindingDecisionSnapshot snapshot;
  for (const DataQualityIssue& finding : findings) {
    snapshot.record(finding_fingerprint(fingerprint_fields(session, finding, directory.subject(finding))),
                    finding.status);
  }
  return snapshot;
}

std::optional<std::string> stored_text(const Value& value) {
  if (is_null(value)) return std::nullopt;
  return value_text(value);
}

std::optional<DataQualityIssue> find_finding(Session& session, std::int64_t issue_id) {
  const auto row = session.get(findings_table(), issue_id);
  if (!row) return std::nullopt;
  return from_row<DataQualityIssue>(row->values());
}

// The row add_finding stores, before its decision and id.
DataQualityIssue new_finding_row(const NewFinding& wanted) {
  FindingCopy copy =
      finding_copy_for_values(wanted.entity_type, wanted.check_key, wanted.field_name, wanted.severity);
  DataQualityIssue finding;
  finding.entity_type = std::string(wanted.entity_type);
  finding.entity_id = wanted.entity_id;
  finding.check_key = std::string(wanted.check_key);
  if (wanted.field_name) finding.field_name = std::string(*wanted.field_name);
  // The severity stored is the one the catalogue copy returns, not `wanted.severity` directly.
  finding.severity = std::move(copy.severity);
  finding.title = std::move(copy.title);
  finding.description = std::move(copy.found);
  // The values are turned into text here, before fingerprinting, so a new finding is compared in
  // the form in which it will be stored.
  finding.raw_value = stored_text(wanted.raw_value);
  finding.normalized_value = stored_text(wanted.normalized_value);
  finding.status = std::string(ERROR_STATUS);
  return finding;
}

ColumnValues finding_insert_values(const DataQualityIssue& finding) {
  ColumnValues values = to_insert_values(finding);
  // The school year is the session's to stamp.
  std::erase_if(values, [](const auto& column) { return column.first == "school_year_workspace_id"; });
  return values;
}

bool row_visible(Session& session, const TableDef& table, std::int64_t id) {
  // Counts through the session, so a row outside the selected school year is as absent as a
  // deleted one.
  return session.count(Query(table).where_eq("id", id)) > 0;
}

}  // namespace

FindingCopy finding_copy(const DataQualityIssue& finding) {
  return finding_copy_for_values(
      finding.entity_type, finding.check_key,
      finding.field_name ? std::optional<std::string_view>(*finding.field_name) : std::nullopt,
      finding.severity);
}

std::string source_record_finding_context(const SourceRecord& row) {
  return source_record_finding_context(
      SourceRowIdentity{row.external_key, row.education_id, row.row_index, row.raw_data_json});
}

// Runs up to two owner queries per call; for a list, finding_fingerprints shares the reads and
// gives the same digests.
std::string finding_fingerprint(Session& session, const DataQualityIssue& finding) {
  return finding_fingerprint(fingerprint_fields(session, finding, lookup_subject(session, finding)));
}

FindingDecisionScope::FindingDecisionScope(Session& session, std::optional<std::string_view> entity_type)
    : session_(session) {
  // A nested scope joins the open snapshot and does not look at its own entity_type: the outermost
  // scope decides what is recorded. A second snapshot taken here would miss the decisions of
  // findings already deleted.
  if (FindingDecisionSnapshot* snapshot = snapshot_of(session_)) {
    ++snapshot->depth;
    return;
  }
  // The snapshot is complete before it is stored, so a failing query leaves no entry behind. That
  // matters because the destructor does not run when the constructor throws.
  session_.info().set_object(info_keys::FINDING_REGENERATION_PRESERVATION,
                             take_snapshot(session_, entity_type));
}

FindingDecisionScope::~FindingDecisionScope() {
  FindingDecisionSnapshot* snapshot = snapshot_of(session_);
  if (snapshot == nullptr) return;
  // With two nested scopes the depth goes 1, 2, then 1 when the inner one ends and 0 when the
  // outer one does. Only then is the entry erased, and decisions not handed out go with it.
  if (--snapshot->depth <= 0) session_.info().erase(info_keys::FINDING_REGENERATION_PRESERVATION);
}

bool finding_decisions_preserved(Session& session) { return snapshot_of(session) != nullptr; }

DataQualityIssue add_finding(Session& session, std::string_view entity_type,
                             std::optional<std::int64_t> entity_id, std::string_view check_key,
                             std::string_view severity, std::optional<std::string_view> field_name,
                             const Value& raw_value, const Value& normalized_value) {
  DataQualityIssue finding = new_finding_row(
      NewFinding{entity_type, entity_id, check_key, severity, field_name, raw_value, normalized_value});
  if (FindingDecisionSnapshot* snapshot = snapshot_of(session)) {
    // The owner must already be visible through the session. Otherwise the subject is
    // MissingSubject, the fingerprint differs from the recorded one, and the finding starts again
    // as ERROR_STATUS.
    finding.status = snapshot->take(finding_fingerprint(session, finding));
  }
  // The result is the row built here plus its id, not one read back, so the school year stamped by
  // the session is not in it.
  finding.id = session.insert(findings_table(), finding_insert_values(finding));
  return finding;
}

std::vector<DataQualityIssue> add_findings(Session& session, const std::vector<NewFinding>& findings) {
  std::vector<DataQualityIssue> rows;
  rows.reserve(findings.size());
  // The order of the input is kept to the end, so result i belongs to findings[i].
  for (const NewFinding& finding : findings) rows.push_back(new_finding_row(finding));
  if (FindingDecisionSnapshot* snapshot = snapshot_of(session)) {
    // Built only when a snapshot is open, since without one no fingerprint is needed and the owner
    // queries would be wasted.
    const SubjectDirectory directory(session, rows);
    // Goes in list order, because take uses up a decision: of two new findings with equal
    // fingerprints, the first gets the older one.
    for (DataQualityIssue& row : rows) {
      row.status =
          snapshot->take(finding_fingerprint(fingerprint_fields(session, row, directory.subject(row))));
    }
  }
  // One insert per run of one entity type: the scope policy judges a many-row insert by its first row,
  // and whether a finding is a timetable one is part of its judgement.
  for (std::size_t begin = 0; begin < rows.size();) {
    // `end` stops at the first row of another type: student, student, employee, student gives
    // three inserts, of 2, 1 and 1 rows. Sorting by type would save inserts but change the order
    // in which ids are given.
    std::size_t end = begin + 1;
    while (end < rows.size() && rows[end].entity_type == rows[begin].entity_type) ++end;
    std::vector<Assignments> values;
    values.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) values.push_back(finding_insert_values(rows[i]));
    const std::vector<std::int64_t> ids = session.insert_many(findings_table(), values);
    // Relies on insert_many returning one id per row in the order of `values`; `i - begin` turns
    // the position in `rows` into the one within this run.
    for (std::size_t i = begin; i < end; ++i) rows[i].id = ids[i - begin];
    begin = end;
  }
  return rows;
}

std::vector<std::string> finding_fingerprints(Session& session,
                                              const std::vector<DataQualityIssue>& findings) {
  // One directory serves the whole list, and out[i] is the fingerprint of findings[i].
  const SubjectDirectory directory(session, findings);
  std::vector<std::string> out;
  out.reserve(findings.size());
  for (const DataQualityIssue& finding : findings) {
    out.push_back(finding_fingerprint(fingerprint_fields(session, finding, directory.subject(finding))));
  }
  return out;
}

DataQualityIssue set_finding_status(Session& session, std::int64_t issue_id, std::string_view status,
                                    std::optional<std::string_view> expected_entity_type,
                                    std::optional<std::int64_t> expected_entity_id, Commit commit,
                                    std::optional<std::string_view> shown_fingerprint) {
  using Reason = FindingStatusError::Reason;
  // The checks go from cheap to costly, and all of them come before the update, so a refused call
  // changes nothing. The status text is tested before the session is used at all, and write access
  // before the finding is read.
  if (!is_writable_finding_status(status)) throw FindingStatusError(Reason::invalid_status);
  require_workspace_access(session, AccessIntent::write);

  std::optional<DataQualityIssue> finding = find_finding(session, issue_id);
  if (!finding) throw FindingStatusError(Reason::not_found);
  // Guards against deciding on something else than was shown: if the values or the owner behind
  // this id have changed since, the fingerprints differ and the caller must show the finding
  // again. Without a shown fingerprint the test is skipped.
  if (shown_fingerprint && finding_fingerprint(session, *finding) != *shown_fingerprint) {
    throw FindingStatusError(Reason::stale_finding);
  }

  if (expected_entity_type && finding->entity_type != *expected_entity_type) {
    throw FindingStatusError(Reason::owner_mismatch);
  }
  // Compares two optionals, so a finding without an entity id does not match an expected id of 5
  // either.
  if (expected_entity_id && finding->entity_id != expected_entity_id)
    throw FindingStatusError(Reason::owner_mismatch);

  if (is_person_type(finding->entity_type)) {
    const TableDef& owners = finding->entity_type == kEmployee ? employees_table() : students_table();
    // A person finding must have an owner that can still be seen, so a missing entity id is
    // refused too. A source-record finding without an id passes the branch below unchecked.
    if (!finding->entity_id || !row_visible(session, owners, *finding->entity_id)) {
      throw FindingStatusError(Reason::person_not_found);
    }
  } else if (finding->entity_type == kSourceRecord && finding->entity_id) {
    if (!row_visible(session, source_records_table(), *finding->entity_id)) {
      throw FindingStatusError(Reason::source_record_not_found);
    }
  }

  // Writes the status column alone; the copy in memory is changed to match, for the returns below.
  session.update_row(findings_table(), issue_id, {{"status", std::string(status)}});
  finding->status = std::string(status);
  if (commit == Commit::yes) {
    session.commit();
    // Read again after the commit, so the caller gets the row as stored. If it can no longer be
    // found, the copy in memory is returned with its new status.
    if (auto reloaded = find_finding(session, issue_id)) return *reloaded;
  } else {
    // The transaction stays open, and the caller decides whether the change is kept.
    session.flush();
  }
  return *finding;
}

}  // namespace dorvas
