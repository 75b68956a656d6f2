/*
 * Turns a subject-distribution worksheet into teaching assignments and the lesson cards that carry
 * their weekly hours. The sheet is read first, earlier results are cleared, and the cells are
 * folded into one entry per teacher, subject and target. The assignments are written before the
 * cards, because each card stores the id of its assignment. Merging matches the entries to stored
 * assignments and reuses their cards, while replacing starts from a cleared project. Conflicts are
 * regenerated last, and the whole run shares one transaction that is undone on failure.
 */
#include "app/services/timetable/imports/ttf_import.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/spaced_json.h"
#include "app/core/unicode_text.h"
#include "app/db/rollback_on_failure.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/ttf_sheet.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

using timetable_tables::id_values;
using timetable_tables::rows;

// (canonical teacher, canonical subject, target id; 0 for none)
using AssignmentKey = std::tuple<std::string, std::string, std::int64_t>;

// The values one key ends with: the last cell that named it.
struct KeyedCell {
  AssignmentKey key;
  TtfCell cell;
  // Not null in a stored entry, since a cell without a target is skipped before its entry is
  // built; the helpers here dereference it unchecked.
  const ScheduleTarget* target = nullptr;
  LegacyNames names;
  // Stays 0 until the assignment is updated or inserted; write_cards needs the real id.
  std::int64_t assignment_id = 0;
};

nlohmann::json json_text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

// Keeps the cell's headers as read beside the target they resolved to, so a stored assignment can
// be traced back to its source. The ordered JSON type writes the fields in the order they are set
// here.
std::string assignment_raw_json(const KeyedCell& entry) {
  nlohmann::ordered_json raw;
  raw["teacher"] = entry.cell.teacher;
  raw["subject"] = entry.cell.subject;
  raw["class"] = json_text_or_null(entry.cell.class_header);
  raw["group"] = json_text_or_null(entry.cell.group_header);
  raw["schedule_target"] = entry.target->kreta_name;
  raw["weekly_hours"] = entry.cell.weekly_hours;
  raw["cell"] = entry.cell.cell;
  return spaced_json(raw);
}

// The fields an assignment and each of its cards carry alike.
Assignments lesson_fields(const KeyedCell& entry, std::optional<std::int64_t> project) {
  // A run without a project stores null here, not 0.
  return {{"workspace_id", project ? Value(*project) : Value()},
          {"teacher_name", entry.cell.teacher},
          {"subject_name", entry.cell.subject},
          {"schedule_target_id", entry.target->id},
          {"class_name", text_or_null(entry.names.class_name)},
          {"group_name", text_or_null(entry.names.group_name)},
          {"weekly_hours", entry.cell.weekly_hours}};
}

Assignments assignment_values(const KeyedCell& entry, std::optional<std::int64_t> project,
                              std::int64_t batch_id, const std::string& sheet_title) {
  Assignments values = lesson_fields(entry, project);
  values.insert(values.end(), {{"import_batch_id", batch_id},
                               {"source_sheet", sheet_title},
                               {"source_cell", entry.cell.cell},
                               {"raw_data_json", assignment_raw_json(entry)}});
  return values;
}

// The project's conflict rows; without a project also every timetable finding of the year.
void clear_previous_results(Session& session, std::optional<std::int64_t> project) {
  Query conflicts(table_of<TimetableConflict>());
  _workspace_where(conflicts, project);
  session.delete_where(conflicts);
  if (!project) {
    session.delete_where(
        Query(require_table("data_quality_issues")).where("check_key", Op::like, std::string("timetable_%")));
  }
}

// "replace": the placements of the project's subject-distribution cards, the cards, and every
// teaching assignment of the project.
void clear_subject_distribution(Session& session, std::optional<std::int64_t> project) {
  Query cards(table_of<TimetableLessonCard>());
  cards.select_columns({"id"}).where_eq("source_type", std::string("ttf"));
  _workspace_where(cards, project);
  std::vector<std::int64_t> card_ids;
  for (const Row& row : session.select(cards)) card_ids.push_back(std::get<std::int64_t>(row.at(0)));
  // Placements refer to cards by id, so they go first, while the collected ids still name existing
  // cards.
  timetable_tables::delete_where_in(session, table_of<TimetablePlacement>(), "lesson_card_id", card_ids);
  timetable_tables::delete_where_in(session, table_of<TimetableLessonCard>(), "id", card_ids);
  // Cards of other sources made from an assignment stay, without it: the assignment they name is going.
  Query kept(table_of<TimetableLessonCard>());
  kept.where_not_null("assignment_id");
  _workspace_where(kept, project);
  session.update_where(kept, {{"assignment_id", Value()}});
  Query assignments(table_of<TimetableTeachingAssignment>());
  _workspace_where(assignments, project);
  session.delete_where(assignments);
}

// Must build the key just as run_ttf_import does for a cell, from canonical names and the target
// id. If the two differed, a merge would miss the stored assignment and insert a second one beside
// it.
AssignmentKey key_of(const TimetableTeachingAssignment& assignment) {
  return {canonical(assignment.teacher_name), canonical(assignment.subject_name),
          assignment.schedule_target_id.value_or(0)};
}

// The cards of one key: the i-th weight reuses the assignment's i-th card, else a new one; unplaced surplus
// cards go.
void write_cards(Session& session, const KeyedCell& entry, std::optional<std::int64_t> project,
                 const std::vector<TimetableLessonCard>& existing, const std::set<std::int64_t>& placed) {
  // Each weight becomes one card, and a weight below 1.0 means a lesson held every other week.
  // Weights of 1.0, 1.0 and 0.5 would give two weekly cards and one alternating-week card, with
  // indexes 1, 2 and 3.
  const std::vector<double> weights = _card_weights(Value(entry.cell.weekly_hours));
  // The default series for an assignment without earlier cards: project 7 and assignment 42 give
  // "ttf-7-42", and no project gives "ttf-0-42".
  std::string series_id =
      "ttf-" + std::to_string(project.value_or(0)) + "-" + std::to_string(entry.assignment_id);
  // The first non-empty series id among the old cards wins and is written to every card below, so
  // added cards join the series already there.
  for (const TimetableLessonCard& card : existing) {
    if (card.series_id && !card.series_id->empty()) {
      series_id = *card.series_id;
      break;
    }
  }
  const TableDef& cards = table_of<TimetableLessonCard>();
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double weight = weights[i];
    const bool half = weight < 1.0;
    std::string week_assignment = "unassigned";
    // The week chosen for an alternating card survives a merge. A card that is now weekly, or is
    // new, goes back to "unassigned".
    if (half && i < existing.size()) week_assignment = existing[i].week_assignment;
    Assignments values = lesson_fields(entry, project);
    values.insert(values.end(), {{"assignment_id", entry.assignment_id},
                                 {"source_type", std::string("ttf")},
                                 {"card_index", static_cast<std::int64_t>(i + 1)},
                                 {"series_id", series_id},
                                 {"weekly_weight", weight},
                                 {"lesson_length", weight},
                                 {"frequency", std::string(half ? "alternating_week" : "weekly")},
                                 {"week_assignment", week_assignment},
                                 {"source_row", static_cast<std::int64_t>(entry.cell.row)},
                                 {"source_column", entry.cell.cell}});
    if (i < existing.size()) {
      // Updating in place keeps the card's id, so placements that refer to it still hold after a
      // merge.
      session.update_row(cards, existing[i].id, values);
    } else {
      session.insert(cards, values);
    }
  }
  std::vector<std::int64_t> surplus;
  for (std::size_t i = weights.size(); i < existing.size(); ++i) {
    // A surplus card that is placed stays with its old values, because deleting it would leave its
    // placement without a card. With three weights and five old cards of which the fourth is
    // placed, only the fifth is deleted.
    if (!placed.contains(existing[i].id)) surplus.push_back(existing[i].id);
  }
  timetable_tables::delete_where_in(session, cards, "id", surplus);
}

ImportBatch run_ttf_import(Session& session, const std::filesystem::path& path,
                           std::optional<std::int64_t> project_id,
                           std::optional<std::int64_t> source_batch_id, std::string_view strategy,
                           Commit commit) {
  // Any strategy other than the exact text "merge" replaces.
  const bool merge = strategy == "merge";
  // Reading comes before the first database change, so an unreadable file fails with nothing to
  // undo.
  const TtfWorksheet sheet = read_ttf_worksheet(path);
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);

  // A given batch is reused with its stored row count, which later decides the skipped count. A
  // new one is created without committing, so that it disappears with the rest if the run fails.
  ImportBatch batch = source_batch_id
                          ? reload_batch(session, *source_batch_id)
                          : _create_batch(session, path, "ttf", ttf_row_count(sheet), ttf_columns(sheet),
                                          sheet.sheet_names, project, Commit::no);
  // The migration has to precede the lookups below, otherwise they would be built from the targets
  // as they were before it.
  migrate_legacy_timetable_targets(session, Commit::no, project);
  clear_previous_results(session, project);
  if (!merge) clear_subject_distribution(session, project);
  const ScheduleTargetLookups lookups = _schedule_target_lookups(session, project);

  // Stays empty when replacing, so every entry is then inserted.
  std::map<AssignmentKey, TimetableTeachingAssignment> existing_assignments;
  if (merge) {
    Query query(table_of<TimetableTeachingAssignment>());
    _workspace_where(query, project).order_by("id");
    for (TimetableTeachingAssignment& assignment : rows<TimetableTeachingAssignment>(session, query)) {
      // Rows arrive in ascending id order and try_emplace keeps the first, so of several
      // assignments with the same key the one with the lowest id is updated and the others are
      // left alone. The key is read from an intact row, because std::move is only a cast and the
      // row is moved inside the call.
      existing_assignments.try_emplace(key_of(assignment), std::move(assignment));
    }
  }

  const std::vector<TtfCell> cells = recognised_ttf_cells(sheet);
  std::vector<KeyedCell> keyed;
  // Maps each key to its index in keyed, which keeps the entries in the order their keys first
  // appear in the sheet.
  std::map<AssignmentKey, std::size_t> place_of;
  std::vector<std::string> unresolved;
  std::int64_t imported = 0;
  for (const TtfCell& cell : cells) {
    const ScheduleTarget* target =
        _resolve_schedule_target_cached(cell.class_header, cell.group_header, lookups);
    // An unknown target does not stop the import: the cell is reported and left out of the
    // imported count. The group header names the problem unless it is a generic one, when the
    // class header says more.
    if (target == nullptr) {
      unresolved.push_back(_is_generic_group_header(cell.group_header) ? cell.class_header
                                                                       : cell.group_header);
      continue;
    }
    const AssignmentKey key{canonical(cell.teacher), canonical(cell.subject), target->id};
    KeyedCell entry{key, cell, target,
                    _target_legacy_names_cached(*target, Value(cell.class_header), lookups.by_id)};
    const auto [found, added] = place_of.try_emplace(key, keyed.size());
    if (added) {
      keyed.push_back(std::move(entry));
    } else {
      // The later cell replaces the whole entry and the hours are not added up. Two cells with the
      // same key, holding 3 and then 2 hours, leave one entry of 2 hours in the first cell's
      // place.
      keyed[found->second] = std::move(entry);
    }
    // Counts resolved cells, not assignments, so the two cells of a repeated key count as two.
    ++imported;
  }
  // By now earlier results have been deleted, and the rollback in import_tantargyfelosztas is what
  // brings them back. A sheet whose cells were recognised but all lack a target does not stop
  // here; it finishes with an imported count of 0.
  if (cells.empty()) throw TimetableError(std::string(TTF_NO_ROWS_MESSAGE));
  // With a project the findings carry its context and replace its earlier ones (a finding found again
  // keeps its id and review decision), so re-reading the file never piles them up. Without one, every
  // timetable finding of the year was removed above.
  if (project) {
    std::vector<TimetableConflictFinding> wanted;
    wanted.reserve(unresolved.size());
    for (std::string& raw_value : unresolved) {
      wanted.push_back({std::string(UNRESOLVED_TARGET_CHECK), std::move(raw_value)});
    }
    // Called even with an empty list, so that findings of an earlier run disappear once every
    // header resolves.
    write_timetable_findings(session, project, UNRESOLVED_TARGET_CHECK, wanted);
  } else {
    for (const std::string& raw_value : unresolved) {
      _add_timetable_data_issue(session, UNRESOLVED_TARGET_CHECK, "Kritikus", "schedule_target",
                                Value(raw_value));
    }
  }

  const TableDef& assignments = table_of<TimetableTeachingAssignment>();
  for (KeyedCell& entry : keyed) {
    const Assignments values = assignment_values(entry, project, batch.id, sheet.title);
    const auto existing = existing_assignments.find(entry.key);
    // Only merging can find a match, and the update keeps the assignment's id and so its cards.
    // Stored assignments whose key is absent from the sheet are not touched.
    if (existing != existing_assignments.end()) {
      entry.assignment_id = existing->second.id;
      session.update_row(assignments, entry.assignment_id, values);
    } else {
      entry.assignment_id = session.insert(assignments, values);
    }
  }

  Query card_query(table_of<TimetableLessonCard>());
  // The order by card_index lets write_cards pair the i-th weight with the i-th old card. After a
  // replace this finds nothing, because the project's subject-distribution cards are deleted and
  // its other cards have lost their assignment, so every card is inserted anew.
  card_query.where_not_null("assignment_id").order_by("assignment_id").order_by("card_index").order_by("id");
  _workspace_where(card_query, project);
  std::map<std::int64_t, std::vector<TimetableLessonCard>> cards_by_assignment;
  for (TimetableLessonCard& card : rows<TimetableLessonCard>(session, card_query)) {
    cards_by_assignment[*card.assignment_id].push_back(std::move(card));
  }
  Query placed_query(table_of<TimetablePlacement>());
  placed_query.select_columns({"lesson_card_id"});
  _workspace_where(placed_query, project);
  std::set<std::int64_t> placed;
  for (const Row& row : session.select(placed_query)) placed.insert(std::get<std::int64_t>(row.at(0)));
  // A named empty vector lets the conditional below yield a reference in both cases, without
  // copying the stored cards.
  static const std::vector<TimetableLessonCard> kNoCards;
  for (const KeyedCell& entry : keyed) {
    const auto found = cards_by_assignment.find(entry.assignment_id);
    write_cards(session, entry, project, found == cards_by_assignment.end() ? kNoCards : found->second,
                placed);
  }

  batch.imported_count = imported;
  // With 120 rows and 110 imported cells 10 are skipped. The floor of 0 covers a batch whose row
  // count is below the number of imported cells: 30 rows and 110 cells would otherwise give -80.
  batch.skipped_count = std::max<std::int64_t>(0, batch.row_count - imported);
  batch.status = std::string(timetable_batch_statuses::IMPORTED);
  session.update_row(table_of<ImportBatch>(), batch.id,
                     {{"imported_count", batch.imported_count},
                      {"skipped_count", batch.skipped_count},
                      {"status", batch.status}});
  if (project)
    session.update_row(require_table("timetable_workspaces"), *project,
                       {{"legacy_reimport_required", false}});

  // Runs after the assignments and cards are written, so that it sees the new state, and without
  // committing, so that it stands or falls with the import.
  regenerate_timetable_conflicts(session, project, Commit::no, false);
  if (commit == Commit::yes) {
    session.commit();
    return reload_batch(session, batch.id);
  }
  // The caller owns the commit here. The returned batch is the copy in memory, whose counts and
  // status were set above to match the stored row.
  session.flush();
  return batch;
}

}  // namespace

ImportBatch import_tantargyfelosztas(Session& session, const std::filesystem::path& path,
                                     std::optional<std::int64_t> project_id,
                                     std::optional<std::int64_t> source_batch_id, std::string_view strategy,
                                     Commit commit) {
  // Must exist before the work starts, so that a failure at any step, even after the old content
  // was cleared, undoes the whole transaction.
  RollbackOnFailure undo(session);
  return preserve_finding_regeneration(run_ttf_import)(session, path, project_id, source_batch_id, strategy,
                                                       commit);
}

std::vector<TimetableTeachingAssignment> project_teaching_assignments(
    Session& session, std::optional<std::int64_t> project_id) {
  Query query = project_query<TimetableTeachingAssignment>(project_id);
  query.order_by("id");
  std::vector<TimetableTeachingAssignment> assignments =
      timetable_tables::rows<TimetableTeachingAssignment>(session, query);
  // Rows alike in all three names keep the ascending id order of the query, because the sort is
  // stable. The names are compared as stored, not in the canonical form that key_of uses.
  std::stable_sort(assignments.begin(), assignments.end(), [](const auto& a, const auto& b) {
    return std::tie(a.teacher_name, a.subject_name, a.group_name) <
           std::tie(b.teacher_name, b.subject_name, b.group_name);
  });
  return assignments;
}

}  // namespace dorvas
