/*
 * Compares the rows of the ready generic sources with the KIR students and employees, reporting
 * persons found on one side only and guardian rows without contact data. The checks append to one
 * list of wanted findings; the stored findings of the same checks are read beforehand, and
 * sync_findings then settles the two lists in one go. The entry point rebuilds the source links
 * first, because the guardian and employee checks reach their persons through those links, and
 * runs the field conflicts last. A decision-preserving scope stays open around all steps.
 */
#include "app/checks/cross_source_findings.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/checks/field_conflicts.h"
#include "app/checks/finding_sync.h"
#include "app/core/normalize.h"
#include "app/findings/finding_lifecycle.h"
#include "app/importers/row_sync.h"
#include "app/importers/source_linking.h"
#include "app/importers/source_queries.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"

namespace dorvas {

namespace {

constexpr std::string_view kSourceRecord = "source_record";
// Appended to the source key, so rows of kreta_students give the check key
// kreta_students_student_missing_from_kir. These composed keys are not in the fixed key list of
// the second read below; their stored findings are found through the ids of the source rows
// instead.
constexpr std::string_view kMissingFromKirSuffix = "_student_missing_from_kir";
constexpr std::string_view kMissingFromKreta = "student_missing_from_kreta";
constexpr std::string_view kMissingFromKirstat = "student_missing_from_kirstat";
constexpr std::string_view kEmployeeMissingFromKir = "kreta_employee_missing_from_kir";
constexpr std::string_view kGuardianMissingDetails = "guardian_contact_missing_details";

// The KIR persons of one kind (see the header) and whether the kind counts as ready.
struct KirPersons {
  std::unordered_set<std::int64_t> ids;
  std::vector<std::pair<std::int64_t, std::string>> education_ids;  // (id, education id), id order
  bool ready = false;
};

// Decides membership from three reads: the batches of this kind, the persons that a "new" link
// points to, and the persons themselves. The persons come in id order, which fixes the order of
// the findings made from them.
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
    // A batch decides alone when there is one: a person with batch 7 counts exactly when 7 is a
    // batch of this kind, even if a "new" link points to that person. Only without a batch do the
    // links decide.
    const bool kir = batch ? kir_batches.contains(*batch) : !shadows.contains(id);
    if (!kir) continue;
    out.ids.insert(id);
    out.education_ids.emplace_back(
        id, clean_text(row.get<std::string>("education_id").value_or("")).value_or(""));
  }
  // Without any KIR person the kind can still be ready, when _ready_kir_source says so; source
  // rows with an identifier are then reported as missing from KIR.
  out.ready = !out.ids.empty() || _ready_kir_source(session, kind);
  return out;
}

std::string cleaned_pick(const SheetRow& row, std::string_view header) {
  const std::array<std::string_view, 1> candidates = {header};
  const auto value = _pick(row, candidates);
  return value ? clean_text(*value).value_or("") : std::string();
}

void cross_source_findings(Session& session) {
  const std::unordered_map<std::int64_t, std::string> ready = ready_generic_sources(session);
  const std::vector<KeyedSourceRecord> rows = records_of_sources(session, ready);
  std::vector<std::int64_t> row_ids;
  for (const KeyedSourceRecord& row : rows) row_ids.push_back(row.record.id);

  const TableDef& findings = require_table("data_quality_issues");
  // The read matches on the number alone, and a student or employee may have the same id as a
  // source row: for source row 12 it can also return a finding of student 12. The erase below
  // drops those, or the sync would delete them as unwanted.
  std::vector<DataQualityIssue> existing =
      rows_where_in<DataQualityIssue>(session, findings, "entity_id", row_ids);
  std::erase_if(existing, [](const DataQualityIssue& f) { return f.entity_type != kSourceRecord; });
  {
    std::vector<Value> keys = {std::string(kMissingFromKreta), std::string(kMissingFromKirstat),
                               std::string(kEmployeeMissingFromKir), std::string(kGuardianMissingDetails)};
    Query query(findings);
    query.where(_global_school_year_scope(session, findings))
        .where_in("check_key", std::move(keys))
        .order_by("id");
    for (DataQualityIssue& finding : rows_of<DataQualityIssue>(session, query)) {
      // A finding listed twice could be matched once as kept and once more as left over, and
      // sync_findings would then delete the row it had just kept.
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
    if (!education_id.empty()) kir_ids.insert(education_id);
  }

  std::vector<WantedFinding> wanted;
  for (const std::string_view key : {"kreta_students", "kirstat_full", "guardian_contacts"}) {
    std::vector<const SourceRecord*> key_rows;
    for (const KeyedSourceRecord& row : rows) {
      if (row.source_key == key) key_rows.push_back(&row.record);
    }
    // Without rows of this source there is nothing to compare; going on would report each KIR
    // student with an identifier as missing from the KRÉTA or KIR-STAT export.
    if (key_rows.empty()) continue;
    std::unordered_set<std::string> source_ids;
    for (const SourceRecord* record : key_rows) {
      if (record->education_id && !record->education_id->empty()) source_ids.insert(*record->education_id);
    }
    if (students.ready) {
      for (const SourceRecord* record : key_rows) {
        const std::string id = record->education_id.value_or("");
        if (id.empty() || kir_ids.contains(id)) continue;
        wanted.push_back(WantedFinding{std::string(kSourceRecord), record->id,
                                       std::string(key) + std::string(kMissingFromKirSuffix), "education_id",
                                       id, source_record_finding_context(*record)});
      }
    }
    const std::string_view missing = key == "kreta_students" ? kMissingFromKreta
                                     : key == "kirstat_full" ? kMissingFromKirstat
                                                             : std::string_view();
    if (missing.empty()) continue;
    for (const auto& [id, education_id] : students.education_ids) {
      if (education_id.empty() || source_ids.contains(education_id)) continue;
      wanted.push_back(
          WantedFinding{std::string(kStudent), id, std::string(missing), "education_id", education_id, {}});
    }
  }

  // Guardians without any contact.
  std::vector<std::int64_t> guardian_rows;
  // Points into `rows`, which stays unchanged to the end of the function. It holds each of those
  // rows, so the at() calls below find the record of each link that was selected by these row ids.
  std::unordered_map<std::int64_t, const SourceRecord*> by_id;
  for (const KeyedSourceRecord& row : rows) {
    by_id.emplace(row.record.id, &row.record);
    if (row.source_key == "guardian_contacts") guardian_rows.push_back(row.record.id);
  }
  auto guardian_links = rows_where_in<StudentSourceLink>(session, require_table("student_source_links"),
                                                         "source_record_id", guardian_rows);
  // Link order sets the order of the wanted findings, and with it which finding takes a stored
  // decision first and the order in which new ones are added.
  std::sort(guardian_links.begin(), guardian_links.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const StudentSourceLink& link : guardian_links) {
    const SourceRecord& record = *by_id.at(link.source_record_id);
    const StoredRowValues stored = read_stored_row(record.raw_data_json);
    if (stored.readable && !stored.object) continue;
    if (!cleaned_pick(stored.values, "Értesítési telefonszám").empty() ||
        !cleaned_pick(stored.values, "Értesítési e-mail cím").empty()) {
      continue;
    }
    std::string guardian = cleaned_pick(stored.values, "Szülő, törvényes képviselő neve");
    if (guardian.empty()) guardian = std::string(UNKNOWN_GUARDIAN);
    // The finding belongs to the student, with the guardian's name as its raw value, so two
    // guardians of one student without contacts give two findings.
    wanted.push_back(WantedFinding{std::string(kStudent), link.student_id,
                                   std::string(kGuardianMissingDetails), "guardian_contact", guardian,
                                   source_record_finding_context(record)});
  }

  // KRÉTA employees that are not KIR employees.
  const KirPersons employees = kir_persons(session, kEmployee);
  if (employees.ready) {
    std::vector<std::int64_t> kreta_rows;
    for (const KeyedSourceRecord& row : rows) {
      if (row.source_key == "kreta_employees") kreta_rows.push_back(row.record.id);
    }
    auto links = rows_where_in<EmployeeSourceLink>(session, require_table("employee_source_links"),
                                                   "source_record_id", kreta_rows);
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::unordered_set<std::int64_t> reported;
    for (const EmployeeSourceLink& link : links) {
      // One finding per employee, from the link with the lowest id: links 10 and 14 to the same
      // employee report only the record of link 10. The set is filled only with employees that are
      // not KIR employees.
      if (employees.ids.contains(link.employee_id) || !reported.insert(link.employee_id).second) continue;
      const SourceRecord& record = *by_id.at(link.source_record_id);
      // Falls back from the identifier to the display name and then to a fixed word, so the raw
      // value is never empty; the field name stays education_id in each case.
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

}  // namespace

void generate_source_discrepancy_issues(Session& session, Commit commit) {
  FindingDecisionScope scope = preserve_finding_decisions(session);
  // Must come before the comparison, which reads the links written here; with Commit::no they
  // belong to the same unfinished work as the findings.
  _rebuild_source_links(session, Commit::no);
  cross_source_findings(session);
  finish_writes(session, commit);
  _generate_field_conflicts(session, commit);
}

}  // namespace dorvas
