/*
 * Recomputes a timetable project's conflict rows and findings and stores them. The project id is
 * resolved once, the project's rows are loaded into one snapshot, and the result computed from it
 * goes back through the same session. Conflict rows are replaced as a whole, while findings are
 * matched by fingerprint, so an unchanged finding keeps its stored row. The loading and writing
 * steps do not commit; regenerate_timetable_conflicts commits or flushes once at the end.
 */
#include "app/services/timetable/conflict_regeneration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_fingerprint.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/conflict_compute.h"
#include "app/services/timetable/master_data.h"
#include "app/services/timetable/schedule_targets.h"
#include "app/services/timetable/table_access.h"
#include "app/services/timetable/workspace_scope.h"

namespace dorvas {

namespace {

using timetable_tables::rows;
using timetable_tables::table;
using timetable_tables::table_of;

// The row type selects the table. The id order is part of the contract: the snapshot loader's
// binary search over the cards gives wrong answers without it.
template <class RowType>
std::vector<RowType> project_rows(Session& session, std::optional<std::int64_t> project_id) {
  Query query(table_of<RowType>());
  _workspace_where(query, project_id);
  query.order_by("id");
  return rows<RowType>(session, query);
}

// The master data of the snapshot from one read of the school year's active master rows (only the
// columns the visibility rules and the names use): the computation's name sets, and for the edit engine
// the project's own active teacher and room rows (not the year's shared ones).
void load_master_rows(Session& session, std::optional<std::int64_t> project_id,
                      TimetableConflictSnapshot& snapshot) {
  if (!project_id) {
    // The sets then belong to the current project, whose assignments the snapshot does not hold.
    snapshot.master_sets = _master_sets(session, project_id);
    // project_teachers and project_rooms stay empty on this path.
    return;
  }
  Query query(table_of<KretaMasterData>());
  // A column not named here is not read, so a rule that starts to use another field must add it to
  // this list.
  query.select_columns({"id", "workspace_id", "import_batch_id", "item_type", "name", "raw_data_json"})
      .where_eq("active", true)
      .order_by("id");
  const std::vector<KretaMasterData> active = rows<KretaMasterData>(session, query);
  snapshot.master_sets = _master_sets(active, snapshot.assignments, project_id, _year_has_projects(session));
  for (const KretaMasterData& row : active) {
    // project_id holds a value here, so this also skips rows that belong to no project.
    if (row.workspace_id != project_id) continue;
    const bool teacher = row.item_type == master_item_types::TEACHER;
    if (!teacher && row.item_type != master_item_types::ROOM) continue;
    ProjectMasterRow master;
    master.id = row.id;
    master.name = row.name;
    // A name that clean_text reads as missing gets an empty folded form, but its row is still
    // kept.
    master.folded = case_fold(clean_text(master.name).value_or(""));
    (teacher ? snapshot.project_teachers : snapshot.project_rooms).push_back(std::move(master));
  }
}

const TableDef& findings_table() { return table("data_quality_issues"); }

// An absent value is passed on as a default Value, not as 0 or an empty text.
Value optional_value(const std::optional<std::int64_t>& value) { return value ? Value(*value) : Value(); }
Value optional_value(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }

// The stored timetable findings of `prefix` that a writer answers for: with a project, those with its
// context or with no context at all; without one, all of the school year.
std::vector<DataQualityIssue> stored_findings(Session& session, std::optional<std::int64_t> project_id,
                                              std::string_view prefix) {
  Query query(findings_table());
  query.where_eq("entity_type", std::string(timetable_finding_keys::ENTITY_TYPE))
      .where("check_key", Op::like, std::string(prefix) + "%")
      .order_by("id");
  const std::optional<std::string> context =
      project_id ? std::optional<std::string>(timetable_finding_context(*project_id)) : std::nullopt;
  std::vector<DataQualityIssue> out;
  for (DataQualityIssue& finding : rows<DataQualityIssue>(session, query)) {
    // LIKE folds ASCII case and reads "_" as a wildcard: the prefix is tested exactly here.
    if (!finding.check_key.starts_with(prefix)) continue;
    if (context) {
      const bool own = finding.normalized_value == *context;
      // This also covers a value that holds ordinary text. What gets left out is a finding whose
      // value is recognised as an internal context but is not this project's.
      const bool none = !is_internal_finding_context(
          finding.normalized_value ? std::optional<std::string_view>(*finding.normalized_value)
                                   : std::nullopt);
      if (!own && !none) continue;
    }
    out.push_back(std::move(finding));
  }
  return out;
}

}  // namespace

// Reconciles the stored findings with the wanted ones, counting duplicates. Each wanted finding
// uses up the oldest unused stored row of its fingerprint, or is added when none is left; stored
// rows nobody used are deleted. With stored ids 4 and 9 of one fingerprint, three wanted keep both
// and add one, while one wanted keeps 4 and deletes 9. An empty `wanted` deletes every stored
// finding selected for the prefix.
void write_timetable_findings(Session& session, std::optional<std::int64_t> project_id,
                              std::string_view check_key_prefix,
                              const std::vector<TimetableConflictFinding>& wanted) {
  const std::optional<std::string> context =
      project_id ? std::optional<std::string>(timetable_finding_context(*project_id)) : std::nullopt;
  const std::vector<DataQualityIssue> stored = stored_findings(session, project_id, check_key_prefix);
  std::map<std::string, std::vector<std::int64_t>> unmatched;  // fingerprint -> stored ids, oldest first
  for (const DataQualityIssue& finding : stored) {
    unmatched[finding_fingerprint(session, finding)].push_back(finding.id);
  }
  std::map<std::string, std::size_t> taken;
  std::unordered_set<std::int64_t> kept;
  std::vector<const TimetableConflictFinding*> added;
  for (const TimetableConflictFinding& finding : wanted) {
    // The probe is never stored. Its fields must match what add_finding writes below: if the
    // fingerprints differed, the same finding would be deleted and added again at every run.
    DataQualityIssue probe;
    probe.entity_type = std::string(timetable_finding_keys::ENTITY_TYPE);
    probe.check_key = finding.check_key;
    probe.field_name = std::string(timetable_finding_keys::FIELD);
    probe.raw_value = finding.raw_value;
    probe.normalized_value = context;
    const std::string fingerprint = finding_fingerprint(session, probe);
    const auto found = unmatched.find(fingerprint);
    // Counts the stored ids of this fingerprint already used, starting at 0, so no stored row is
    // matched twice.
    std::size_t& next = taken[fingerprint];
    if (found != unmatched.end() && next < found->second.size()) {
      kept.insert(found->second[next++]);
    } else {
      added.push_back(&finding);
    }
  }
  // New findings first: a row deleted before them could lend its id to one of them.
  for (const TimetableConflictFinding* finding : added) {
    add_finding(session, timetable_finding_keys::ENTITY_TYPE, std::nullopt, finding->check_key,
                conflict_severities::CRITICAL, timetable_finding_keys::FIELD, Value(finding->raw_value),
                context ? Value(*context) : Value());
  }
  std::vector<std::int64_t> gone;
  for (const DataQualityIssue& finding : stored) {
    if (!kept.contains(finding.id)) gone.push_back(finding.id);
  }
  timetable_tables::delete_where_in(session, findings_table(), "id", gone);
}

// The same project id must give the same text on every run. With another key or shape, the
// findings stored earlier would no longer compare equal to their project's context.
std::string timetable_finding_context(std::int64_t project_id) {
  return internal_finding_context(
      canonical_json_sha256(nlohmann::json{{"timetable_workspace_id", project_id}}));
}

TimetableConflictSnapshot load_timetable_conflict_snapshot(Session& session,
                                                           std::optional<std::int64_t> project_id) {
  TimetableConflictSnapshot snapshot;
  snapshot.project_id = project_id;
  snapshot.cards = project_rows<TimetableLessonCard>(session, project_id);
  // The cards come in id order, so a placement's card is found by halving.
  snapshot.placements = project_rows<TimetablePlacement>(session, project_id);
  // Drops placements whose card is not among the loaded ones. With cards 3, 7 and 9, a placement
  // of card 8 lands on 9 and fails the id test; one of card 10 lands on the end, which must be
  // tested before the id is read.
  std::erase_if(snapshot.placements, [&](const TimetablePlacement& placement) {
    const auto card =
        std::lower_bound(snapshot.cards.begin(), snapshot.cards.end(), placement.lesson_card_id,
                         [](const TimetableLessonCard& c, std::int64_t id) { return c.id < id; });
    return card == snapshot.cards.end() || card->id != placement.lesson_card_id;
  });
  snapshot.assignments = project_rows<TimetableTeachingAssignment>(session, project_id);
  snapshot.targets = project_rows<ScheduleTarget>(session, project_id);
  snapshot.links = project_rows<ScheduleTargetClassLink>(session, project_id);
  // Must come after the assignments are loaded: the master sets are built from them too, and would
  // otherwise see an empty list.
  load_master_rows(session, project_id, snapshot);
  snapshot.blocks = project_rows<ParallelBlock>(session, project_id);
  snapshot.block_items = project_rows<ParallelBlockItem>(session, project_id);
  snapshot.memberships = project_rows<TargetMembership>(session, project_id);
  return snapshot;
}

// Clears the project's old conflict rows before inserting, so an empty result leaves none, and a
// conflict that persists is stored as a new row.
void write_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id,
                               const TimetableConflictResult& result) {
  const TableDef& conflicts = table_of<TimetableConflict>();
  Query old(conflicts);
  _workspace_where(old, project_id);
  session.delete_where(old);

  const std::optional<std::int64_t> school_year = _academic_workspace_id(session, project_id);
  const DateTime now = now_utc();
  std::vector<Assignments> rows;
  rows.reserve(result.conflicts.size());
  for (const ConflictRow& row : result.conflicts) {
    Assignments values = {{"workspace_id", optional_value(project_id)},
                          {"severity", row.severity},
                          {"conflict_type", row.conflict_type},
                          {"title", row.title},
                          {"description", row.description},
                          {"lesson_card_id", optional_value(row.lesson_card_id)},
                          {"placement_id", optional_value(row.placement_id)},
                          {"related_key", optional_value(row.related_key)},
                          {"created_at", now}};
    // The year is the same for the whole batch, so either every row has this column or none does.
    if (school_year) values.emplace_back("school_year_workspace_id", *school_year);
    rows.push_back(std::move(values));
  }
  session.insert_many(conflicts, rows);
  write_timetable_findings(session, project_id, timetable_finding_keys::PREFIX, result.findings);
}

void regenerate_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id, Commit commit,
                                    bool migrate) {
  const auto regenerate = preserve_finding_regeneration(
      [&](Session& s) {
        const std::optional<std::int64_t> project = _workspace_id(s, project_id);
        // Runs before the snapshot is loaded, because the snapshot would not show targets settled
        // later. Commit::no leaves the transaction open, so the migration is committed together
        // with the conflicts computed from it.
        if (migrate) migrate_legacy_timetable_targets(s, Commit::no, project);
        const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
        write_timetable_conflicts(s, project, compute_timetable_conflicts(snapshot));
      },
      std::string(timetable_finding_keys::ENTITY_TYPE));
  regenerate(session);
  // With Commit::no the caller still has to commit.
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

}  // namespace dorvas
