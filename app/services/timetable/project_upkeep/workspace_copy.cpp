/*
 * Duplicates a timetable project: a new project row first, then the rows that belong to it, table
 * by table. Every copied row gets a new id, so the tables are taken parents first and old-to-new
 * id maps carry the references over to the later tables. The project row and its contents are
 * written inside one savepoint and committed together. Only after that commit is the copy read
 * back and made the active project.
 */
#include "app/services/timetable/project_upkeep/workspace_copy.h"

#include <optional>
#include <unordered_map>

#include "app/core/time.h"
#include "app/db/settings.h"
#include "app/importers/source_queries.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/workspaces.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

using timetable_tables::project_rows;
using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

// None for an empty reference and for an id without a copy alike. With a map of 7 to 31, 7 gives
// 31 and 8 gives none. Callers either store that none in an optional column or skip the row when
// it cannot stand without the reference.
std::optional<std::int64_t> mapped(const IdMap& map, const std::optional<std::int64_t>& id) {
  if (!id) return std::nullopt;
  const auto it = map.find(*id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// A reference that names a copied row is mapped; any other stays as it was.
std::optional<std::int64_t> mapped_or_kept(const IdMap& map, const std::optional<std::int64_t>& id) {
  // With a map of 7 to 31, 7 becomes 31, while 8 stays 8 and an empty reference stays empty.
  return id && map.contains(*id) ? std::optional<std::int64_t>(map.at(*id)) : id;
}

// Inserts `row` as a new row of the copy: new id and time stamps, the copy's project.
template <class RowType>
std::int64_t insert_copy(Session& session, RowType row, std::int64_t copy_id) {
  row.id = 0;
  row.workspace_id = copy_id;
  // The requires tests let the one template serve row types with and without these time stamp
  // fields.
  if constexpr (requires { row.created_at; }) row.created_at = DateTime{};
  if constexpr (requires { row.updated_at; }) row.updated_at = DateTime{};
  return session.insert(table_of<RowType>(), to_insert_values(row));
}

// The order of the blocks matters: a map must be filled before a later table looks ids up in it,
// or references would come out as none and dependent rows would be skipped. A new table that
// refers to others belongs after them.
void copy_rows(Session& session, std::int64_t source_id, std::int64_t copy_id) {
  IdMap batches, masters, targets, blocks, assignments, cards;
  for (ImportBatch batch : project_rows<ImportBatch>(session, source_id)) {
    // The old id is read before the row is moved into insert_copy, since it is the key under which
    // later tables find the copy.
    const std::int64_t old_id = batch.id;
    batches[old_id] = insert_copy(session, std::move(batch), copy_id);
  }
  for (ImportSource source : project_rows<ImportSource>(session, source_id)) {
    source.import_batch_id = mapped(batches, source.import_batch_id);
    insert_copy(session, std::move(source), copy_id);
  }
  for (KretaMasterData master : project_rows<KretaMasterData>(session, source_id)) {
    const std::int64_t old_id = master.id;
    master.import_batch_id = mapped(batches, master.import_batch_id);
    masters[old_id] = insert_copy(session, std::move(master), copy_id);
  }
  std::vector<ScheduleTarget> source_targets = project_rows<ScheduleTarget>(session, source_id);
  // Taken by value: the second pass below still needs the old id and old parent from
  // source_targets.
  for (ScheduleTarget target : source_targets) {
    const std::int64_t old_id = target.id;
    target.source_id = mapped(masters, target.source_id);
    target.parent_class_id.reset();  // second pass, once every target has its copy
    targets[old_id] = insert_copy(session, std::move(target), copy_id);
  }
  const TableDef& target_table = table_of<ScheduleTarget>();
  // A target's parent may come later in the list, so parents are set only now. If target 5 with
  // parent 9 was copied as 41, and 9 as 45, row 41 gets parent 45. A target without a copied
  // parent keeps the empty one.
  for (const ScheduleTarget& target : source_targets) {
    if (const auto parent = mapped(targets, target.parent_class_id)) {
      session.update_row(target_table, targets.at(target.id), {{"parent_class_id", *parent}});
    }
  }
  for (ScheduleTargetClassLink link : project_rows<ScheduleTargetClassLink>(session, source_id)) {
    const auto target = mapped(targets, link.schedule_target_id);
    const auto class_target = mapped(targets, link.class_target_id);
    // A link means nothing with one end missing, so it is copied only when both targets have
    // copies.
    if (!target || !class_target) continue;
    link.schedule_target_id = *target;
    link.class_target_id = *class_target;
    insert_copy(session, std::move(link), copy_id);
  }
  for (ParallelBlock block : project_rows<ParallelBlock>(session, source_id)) {
    const std::int64_t old_id = block.id;
    block.parent_class_id = mapped(targets, block.parent_class_id);
    blocks[old_id] = insert_copy(session, std::move(block), copy_id);
  }
  for (ParallelBlockItem item : project_rows<ParallelBlockItem>(session, source_id)) {
    const auto block = mapped(blocks, item.parallel_block_id);
    const auto target = mapped(targets, item.schedule_target_id);
    // An item needs both its block and its target; otherwise it is left out of the copy.
    if (!block || !target) continue;
    item.parallel_block_id = *block;
    item.schedule_target_id = *target;
    insert_copy(session, std::move(item), copy_id);
  }
  for (TargetMembership membership : project_rows<TargetMembership>(session, source_id)) {
    const auto target = mapped(targets, membership.schedule_target_id);
    if (!target) continue;
    membership.schedule_target_id = *target;
    insert_copy(session, std::move(membership), copy_id);
  }
  for (TimetableTeachingAssignment assignment :
       project_rows<TimetableTeachingAssignment>(session, source_id)) {
    const std::int64_t old_id = assignment.id;
    assignment.import_batch_id = mapped(batches, assignment.import_batch_id);
    // Unlike a link or an item, an assignment is copied even when its batch or target has no copy;
    // the reference is then empty.
    assignment.schedule_target_id = mapped(targets, assignment.schedule_target_id);
    assignments[old_id] = insert_copy(session, std::move(assignment), copy_id);
  }
  for (TimetableLessonCard card : project_rows<TimetableLessonCard>(session, source_id)) {
    const std::int64_t old_id = card.id;
    card.assignment_id = mapped(assignments, card.assignment_id);
    card.schedule_target_id = mapped(targets, card.schedule_target_id);
    card.parallel_block_id = mapped(blocks, card.parallel_block_id);
    // These three ids may name something other than a copied master row, and such an id is kept
    // instead of being emptied.
    card.teacher_id = mapped_or_kept(masters, card.teacher_id);
    card.subject_id = mapped_or_kept(masters, card.subject_id);
    card.preferred_room_id = mapped_or_kept(masters, card.preferred_room_id);
    cards[old_id] = insert_copy(session, std::move(card), copy_id);
  }
  for (TimetablePlacement placement : project_rows<TimetablePlacement>(session, source_id)) {
    const auto card = mapped(cards, placement.lesson_card_id);
    // A placement without a copied card is dropped, while a missing target only empties that
    // reference.
    if (!card) continue;
    placement.lesson_card_id = *card;
    placement.schedule_target_id = mapped(targets, placement.schedule_target_id);
    insert_copy(session, std::move(placement), copy_id);
  }
}

}  // namespace

TimetableWorkspace duplicate_workspace(Session& session, std::int64_t project_id, std::string_view name) {
  const std::optional<TimetableWorkspace> source = find_workspace(session, project_id);
  // An unknown project and the name check come before the savepoint, so a throw here has written
  // nothing.
  if (!source) throw TimetableError(std::string(workspace_messages::NOT_FOUND));
  const std::string normalized = checked_workspace_name(name);

  // The write transaction opens before the name test, so a second request waits for this one's commit.
  Savepoint scope = session.begin_nested();
  const TableDef& projects = table_of<TimetableWorkspace>();
  Query same_label(projects);
  same_label.where(_global_school_year_scope(session, projects))
      .where_eq("school_year", source->school_year ? Value(*source->school_year) : Value());
  // Compared before the insert, so the copy's own row is not among the names tested.
  refuse_duplicate_name(timetable_tables::rows<TimetableWorkspace>(session, same_label), normalized);

  Assignments values;
  // Without a value the column is left out of the insert altogether, not written as null.
  if (source->school_year_workspace_id)
    values.emplace_back("school_year_workspace_id", *source->school_year_workspace_id);
  values.emplace_back("name", normalized);
  values.emplace_back("school_year", source->school_year ? Value(*source->school_year) : Value());
  values.emplace_back("creation_mode", std::string(creation_modes::COPY));
  // The copy starts as ready with an empty missing list whatever the source's status is, and takes
  // over the source's initialisation time and version below.
  values.emplace_back("status", std::string(workspace_statuses::READY));
  values.emplace_back("pending_return_route", std::string(DEFAULT_RETURN_ROUTE));
  values.emplace_back("pending_missing_sources_json", std::string("[]"));
  values.emplace_back("source_initialized_at",
                      source->source_initialized_at ? Value(*source->source_initialized_at) : Value());
  values.emplace_back("source_version", source->source_version ? Value(*source->source_version) : Value());
  values.emplace_back("last_opened_at", now_utc());
  const std::int64_t copy_id = session.insert(projects, values);
  // Needs the new project's id, because every copied row is stamped with it.
  copy_rows(session, source->id, copy_id);
  scope.release();
  session.commit();

  // Read back so that the caller and the workspace context get the row as stored, not the values
  // assembled above.
  const std::optional<TimetableWorkspace> copy = find_workspace(session, copy_id);
  if (!copy) throw std::logic_error("copied timetable project vanished");
  // Follows the commit, so the setting never names a project that could still be rolled back; a
  // failure from here on leaves the committed copy in place.
  set_setting(session, active_workspace_key(session), std::to_string(copy->id));
  set_workspace_context(session, &*copy);
  return *copy;
}

}  // namespace dorvas
