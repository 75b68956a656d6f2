#include "app/services/timetable/conflicts/conflict_regeneration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_fingerprint.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/projects/workspace_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/project_names.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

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
    return;
  }
  Query query(table_of<KretaMasterData>());
  query.select_columns({"id", "workspace_id", "import_batch_id", "item_type", "name", "raw_data_json"})
      .where_eq("active", true)
      .order_by("id");
  const std::vector<KretaMasterData> active = rows<KretaMasterData>(session, query);
  snapshot.master_sets = _master_sets(active, snapshot.assignments, project_id, _year_has_projects(session));
  for (const KretaMasterData& row : active) {
    if (row.workspace_id != project_id) continue;
    const bool teacher = row.item_type == master_item_types::TEACHER;
    if (!teacher && row.item_type != master_item_types::ROOM) continue;
    ProjectMasterRow master;
    master.id = row.id;
    master.name = row.name;
    master.folded = case_fold(clean_text(master.name).value_or(""));
    (teacher ? snapshot.project_teachers : snapshot.project_rooms).push_back(std::move(master));
  }
}

const TableDef& findings_table() { return require_table("data_quality_issues"); }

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
      const bool none = !is_internal_finding_context(
          finding.normalized_value ? std::optional<std::string_view>(*finding.normalized_value)
                                   : std::nullopt);
      if (!own && !none) continue;
    }
    out.push_back(std::move(finding));
  }
  return out;
}

// The values a conflict row is stored with.
Assignments conflict_values(const ConflictRow& row, std::optional<std::int64_t> project_id,
                            std::optional<std::int64_t> school_year, const DateTime& now) {
  Assignments values = {{"workspace_id", optional_value(project_id)},
                        {"severity", row.severity},
                        {"conflict_type", row.conflict_type},
                        {"title", row.title},
                        {"description", row.description},
                        {"lesson_card_id", optional_value(row.lesson_card_id)},
                        {"placement_id", optional_value(row.placement_id)},
                        {"related_key", optional_value(row.related_key)},
                        {"created_at", now}};
  if (school_year) values.emplace_back("school_year_workspace_id", *school_year);
  return values;
}

void insert_conflict_rows(Session& session, std::optional<std::int64_t> project_id,
                          std::optional<std::int64_t> school_year, std::span<const ConflictRow> rows,
                          const DateTime& now) {
  std::vector<Assignments> values;
  values.reserve(rows.size());
  for (const ConflictRow& row : rows) values.push_back(conflict_values(row, project_id, school_year, now));
  session.insert_many(table_of<TimetableConflict>(), values);
}

std::optional<std::int64_t> optional_integer(const Value& value) {
  if (is_null(value)) return std::nullopt;
  return std::get<std::int64_t>(value);
}

std::optional<std::int64_t> largest_id(Session& session, std::string_view sql,
                                       const std::vector<Value>& params = {}) {
  const std::vector<Row> found = session.query_unscoped_sql(sql, params);
  return found.empty() ? std::nullopt : optional_integer(found.front().at(0));
}

constexpr std::string_view INSERT_CONFLICT =
    "INSERT INTO timetable_conflicts (id, school_year_workspace_id, workspace_id, severity, conflict_type, "
    "title, description, lesson_card_id, placement_id, related_key, created_at) ";

// Replacing the rows (delete, then one insert) would give the new rows the ids just above the largest id
// left in the table, in the result's order, all stamped `now`. When the project's stored rows are exactly
// those ids already (the result of the previous replacement, nothing written above them since), the same
// end state is reached by writing only where it differs: a row whose content at its position changed gets
// the columns that changed (so an index whose columns stayed is not touched) and the time stamp, rows
// beyond the new count are deleted, new ones appended, and the last row is stamped, so the newest stamp
// is this write's time (write_timetable_conflicts). An edit usually changes a handful of rows of a
// thousand, and most of the cost of a replacement is its index writes; stamping every row rewrote every
// page of the project's rows.
// Writes where `result` differs from `stored`, the rows at the ids just above `below` (`stored_years`
// their school years, parallel to them; `newest` their newest stamp), as described above.
void write_differences(Session& session, std::int64_t project_id, std::int64_t school_year,
                       const TimetableConflictResult& result, const DateTime& now,
                       const std::vector<ConflictRow>& stored,
                       const std::vector<std::optional<std::int64_t>>& stored_years, std::int64_t below,
                       const std::optional<DateTime>& newest) {
  const std::vector<ConflictRow>& wanted = result.conflicts;
  const std::size_t kept = std::min(stored.size(), wanted.size());
  bool last_written = false;
  for (std::size_t i = 0; i < kept; ++i) {
    const ConflictRow& old = stored[i];
    const ConflictRow& row = wanted[i];
    // Written as the insert of the row under its id that becomes an update of the columns that changed:
    // what guards the table's inserts guards this write too, and an index whose columns stayed is not
    // touched.
    std::string changed;
    const auto set = [&](std::string_view column, bool differs) {
      if (!differs) return;
      if (!changed.empty()) changed += ", ";
      changed += std::string(column) + " = excluded." + std::string(column);
    };
    set("school_year_workspace_id", stored_years[i] != school_year);
    set("severity", old.severity != row.severity);
    set("conflict_type", old.conflict_type != row.conflict_type);
    set("title", old.title != row.title);
    set("description", old.description != row.description);
    set("lesson_card_id", old.lesson_card_id != row.lesson_card_id);
    set("placement_id", old.placement_id != row.placement_id);
    set("related_key", old.related_key != row.related_key);
    if (changed.empty()) continue;
    set("created_at", true);
    last_written = i + 1 == kept;
    session.execute_unscoped_sql(
        std::string(INSERT_CONFLICT) +
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET " + changed,
        {Value(below + static_cast<std::int64_t>(i) + 1), Value(school_year), Value(project_id),
         Value(row.severity), Value(row.conflict_type), Value(row.title), Value(row.description),
         optional_value(row.lesson_card_id), optional_value(row.placement_id),
         optional_value(row.related_key), Value(now)});
  }
  if (stored.size() > wanted.size()) {
    session.execute_unscoped_sql("DELETE FROM timetable_conflicts WHERE id > ?",
                                 {Value(below + static_cast<std::int64_t>(kept))});
  }
  if (kept > 0 && newest && now < *newest) {
    // The clock went back: a stamp of this write would not be the newest, so every row gets it.
    session.execute_unscoped_sql(
        "UPDATE timetable_conflicts SET created_at = ? WHERE id BETWEEN ? AND ?",
        {Value(now), Value(below + 1), Value(below + static_cast<std::int64_t>(kept))});
  } else if (kept > 0 && kept == wanted.size() && !last_written) {
    session.execute_unscoped_sql("UPDATE timetable_conflicts SET created_at = ? WHERE id = ?",
                                 {Value(now), Value(below + static_cast<std::int64_t>(kept))});
  }
  insert_conflict_rows(session, project_id, school_year, std::span(wanted).subspan(kept), now);
}

// With the rows the previous write of the project left (`stored`, nothing written since), they are not
// read back: their ids are checked by count and bounds alone. Returns the id just below the project's
// rows; none, having written nothing, when the stored ids are not laid out so.
std::optional<std::int64_t> rewrite_in_place(Session& session, std::int64_t project_id,
                                             std::int64_t school_year, const TimetableConflictResult& result,
                                             const DateTime& now, const KeptConflicts& stored) {
  if (stored.memo && stored.stored_below && stored.stored_at) {
    const std::int64_t below = *stored.stored_below;
    const std::vector<ConflictRow>& known = stored.memo->rows;
    const std::vector<Row> found = session.query_unscoped_sql(
        "SELECT count(*), min(id), max(id), (SELECT max(id) FROM timetable_conflicts) FROM "
        "timetable_conflicts WHERE workspace_id = ?",
        {Value(project_id)});
    if (found.empty()) return std::nullopt;
    const std::int64_t count = optional_integer(found.front().at(0)).value_or(0);
    const std::int64_t top = optional_integer(found.front().at(3)).value_or(0);
    if (count != static_cast<std::int64_t>(known.size())) return std::nullopt;
    if (count > 0 && (optional_integer(found.front().at(1)) != below + 1 ||
                      optional_integer(found.front().at(2)) != below + count || top != below + count)) {
      return std::nullopt;
    }
    if (count == 0 && top > below) return std::nullopt;
    write_differences(session, project_id, school_year, result, now, known,
                      std::vector<std::optional<std::int64_t>>(known.size(), school_year), below,
                      stored.stored_at);
    return below;
  }
  Query query(table_of<TimetableConflict>());
  query
      .select_columns({"id", "school_year_workspace_id", "severity", "conflict_type", "title", "description",
                       "lesson_card_id", "placement_id", "related_key", "created_at"})
      .where_eq("workspace_id", project_id)
      .order_by("id");
  std::vector<std::int64_t> ids;
  std::vector<std::optional<std::int64_t>> years;
  std::vector<ConflictRow> rows;
  std::optional<DateTime> newest;
  session.select_each(query, [&](const RowView& row) {
    ids.push_back(std::get<std::int64_t>(row.value(0)));
    years.push_back(optional_integer(row.value(1)));
    ConflictRow conflict;
    conflict.severity = std::get<std::string>(row.value(2));
    conflict.conflict_type = std::get<std::string>(row.value(3));
    conflict.title = std::get<std::string>(row.value(4));
    conflict.description = std::get<std::string>(row.value(5));
    conflict.lesson_card_id = optional_integer(row.value(6));
    conflict.placement_id = optional_integer(row.value(7));
    const Value key = row.value(8);
    if (!is_null(key)) conflict.related_key = std::get<std::string>(key);
    const Value stamp = row.value(9);
    if (const DateTime* at = std::get_if<DateTime>(&stamp); at && (!newest || *newest < *at)) newest = *at;
    rows.push_back(std::move(conflict));
  });
  // Rows of other projects (or of none) below the project's, and nothing at all above them.
  const std::int64_t below = largest_id(session,
                                        "SELECT max(id) FROM timetable_conflicts WHERE workspace_id IS NULL "
                                        "OR workspace_id <> ?",
                                        {Value(project_id)})
                                 .value_or(0);
  const std::int64_t top = largest_id(session, "SELECT max(id) FROM timetable_conflicts").value_or(0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != below + static_cast<std::int64_t>(i) + 1) return std::nullopt;
  }
  if (top != below + static_cast<std::int64_t>(ids.size())) return std::nullopt;
  write_differences(session, project_id, school_year, result, now, rows, years, below, newest);
  return below;
}

}  // namespace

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
    DataQualityIssue probe;
    probe.entity_type = std::string(timetable_finding_keys::ENTITY_TYPE);
    probe.check_key = finding.check_key;
    probe.field_name = std::string(timetable_finding_keys::FIELD);
    probe.raw_value = finding.raw_value;
    probe.normalized_value = context;
    const std::string fingerprint = finding_fingerprint(session, probe);
    const auto found = unmatched.find(fingerprint);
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
  std::erase_if(snapshot.placements, [&](const TimetablePlacement& placement) {
    const auto card =
        std::lower_bound(snapshot.cards.begin(), snapshot.cards.end(), placement.lesson_card_id,
                         [](const TimetableLessonCard& c, std::int64_t id) { return c.id < id; });
    return card == snapshot.cards.end() || card->id != placement.lesson_card_id;
  });
  snapshot.assignments = project_rows<TimetableTeachingAssignment>(session, project_id);
  snapshot.targets = project_rows<ScheduleTarget>(session, project_id);
  snapshot.links = project_rows<ScheduleTargetClassLink>(session, project_id);
  load_master_rows(session, project_id, snapshot);
  snapshot.blocks = project_rows<ParallelBlock>(session, project_id);
  snapshot.block_items = project_rows<ParallelBlockItem>(session, project_id);
  snapshot.memberships = project_rows<TargetMembership>(session, project_id);
  return snapshot;
}

KeptConflicts write_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id,
                                        const TimetableConflictResult& result, const KeptConflicts& stored) {
  const std::optional<std::int64_t> school_year = _academic_workspace_id(session, project_id);
  const DateTime now = now_utc();
  KeptConflicts written;
  if (project_id && school_year)
    written.stored_below = rewrite_in_place(session, *project_id, *school_year, result, now, stored);
  if (written.stored_below) {
    written.stored_at = now;
  } else {
    const TableDef& conflicts = table_of<TimetableConflict>();
    Query old(conflicts);
    _workspace_where(old, project_id);
    session.delete_where(old);
    insert_conflict_rows(session, project_id, school_year, result.conflicts, now);
  }
  // Findings the previous write stored, found again as they were: nothing to bring in step.
  const bool findings_stored = stored.memo && stored.stored_below && stored.memo->findings == result.findings;
  if (!findings_stored)
    write_timetable_findings(session, project_id, timetable_finding_keys::PREFIX, result.findings);
  return written;
}

void apply_regeneration_times(std::vector<TimetableConflict>& rows) {
  std::unordered_map<std::int64_t, DateTime> newest;  // project -> newest stamp
  for (const TimetableConflict& row : rows) {
    if (!row.workspace_id) continue;
    const auto [found, added] = newest.try_emplace(*row.workspace_id, row.created_at);
    if (!added && found->second < row.created_at) found->second = row.created_at;
  }
  for (TimetableConflict& row : rows) {
    if (row.workspace_id) row.created_at = newest.at(*row.workspace_id);
  }
}

void regenerate_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id, Commit commit,
                                    bool migrate) {
  const auto regenerate = preserve_finding_regeneration(
      [&](Session& s) {
        const std::optional<std::int64_t> project = _workspace_id(s, project_id);
        if (migrate) migrate_legacy_timetable_targets(s, Commit::no, project);
        // Conflict rows and findings name lessons by their teacher, subject and room, and every page
        // groups by those names: one spelling per person, subject, class, group and room first.
        if (project) unify_project_name_spellings(s, project);
        const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
        write_timetable_conflicts(s, project, compute_timetable_conflicts(snapshot));
      },
      std::string(timetable_finding_keys::ENTITY_TYPE));
  regenerate(session);
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

}  // namespace dorvas
