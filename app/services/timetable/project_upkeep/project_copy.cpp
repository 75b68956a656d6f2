/*
 * Duplicates a timetable project: the project row and its dependent rows are written under a new
 * id, and the copy then becomes the active project. duplicate_workspace settles the name and
 * inserts the project row, then copy_rows goes through the tables with parents before children.
 * Each table passes through copy_table, where an adjuster rewrites the row's references with the
 * old-to-new id maps filled by earlier calls, and insert_copies writes the result in batches. The
 * order of the tables is therefore binding: a map read before it is filled would turn references
 * into null or drop rows.
 */
#include "app/services/timetable/project_upkeep/project_copy.h"

#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/core/time.h"
#include "app/db/settings.h"
#include "app/importers/source_queries.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

using timetable_tables::project_rows;
using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

// An absent id and an id without a copy both give nullopt, so the caller decides whether that
// clears the reference or drops the row. With the map {5 -> 12}, 5 gives 12 and 7 gives nullopt.
std::optional<std::int64_t> mapped(const IdMap& map, const std::optional<std::int64_t>& id) {
  if (!id) return std::nullopt;
  const auto it = map.find(*id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// A reference that names a copied row is mapped; any other stays as it was.
std::optional<std::int64_t> mapped_or_kept(const IdMap& map, const std::optional<std::int64_t>& id) {
  return id && map.contains(*id) ? std::optional<std::int64_t>(map.at(*id)) : id;
}

// `row` as the values of a new row of the copy: new id and time stamps, the copy's project.
template <class RowType>
Assignments copy_values(RowType row, std::int64_t copy_id) {
  row.id = 0;
  row.workspace_id = copy_id;
  // The requires test lets the same template serve row types that have no such stamp.
  if constexpr (requires { row.created_at; }) row.created_at = DateTime{};
  if constexpr (requires { row.updated_at; }) row.updated_at = DateTime{};
  return to_insert_values(row);
}

// Compares column names and their order, not the values: {name, status} and {status, name} count
// as different.
bool same_columns(const Assignments& a, const Assignments& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return false;
  }
  return true;
}

// Points into `values`, so the result holds only while that list is neither changed nor moved
// from. nullptr means the column is not given at all, which differs from a column given with a
// null value.
const Value* copied_row_school_year(const Assignments& values) {
  for (const auto& [name, value] : values) {
    if (name == "school_year_workspace_id") return &value;
  }
  return nullptr;
}

// Inserts the copies in order and returns their new ids in that order. A project holds thousands of rows,
// so they go in through one prepared statement and one school-year check per run of rows that give the
// same columns and the same school year (in a sound project that is one run per table); a row that gives
// other columns (a stamp left unset in the source) or another school year starts a run of its own, which
// the check sees on its own, as it would see a single insert.
std::vector<std::int64_t> insert_copies(Session& session, const TableDef& table,
                                        std::vector<Assignments> rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  std::size_t begin = 0;
  while (begin < rows.size()) {
    const Value* year = copied_row_school_year(rows[begin]);
    std::size_t end = begin + 1;
    while (end < rows.size() && same_columns(rows[begin], rows[end])) {
      const Value* other = copied_row_school_year(rows[end]);
      // The run goes on when both rows lack the school year or both give an equal one. The null
      // tests come first so that neither pointer is dereferenced when missing.
      if ((year == nullptr) != (other == nullptr) || (year != nullptr && *year != *other)) break;
      ++end;
    }
    // Moving the rows out is fine because `year` is not used after this point and `begin` jumps
    // past them. Rows of the shapes A A B B A give the runs [0,2), [2,4) and [4,5); they are not
    // regrouped by shape, since the ids must come back in input order.
    std::vector<Assignments> run(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(begin)),
                                 std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    for (const std::int64_t id : session.insert_many(table, run)) ids.push_back(id);
    begin = end;
  }
  return ids;
}

// Copies the rows, each changed by `adjust` (false: the row is not copied), and notes old id -> new id in
// `ids` when given.
template <class RowType, class Adjust>
void copy_table(Session& session, std::vector<RowType> source_rows, std::int64_t copy_id, Adjust adjust,
                IdMap* ids = nullptr) {
  std::vector<std::int64_t> old_ids;
  std::vector<Assignments> values;
  old_ids.reserve(source_rows.size());
  values.reserve(source_rows.size());
  for (RowType& row : source_rows) {
    // A refused row enters neither list, which keeps old_ids and values aligned by index for the
    // pairing at the end.
    if (!adjust(row)) continue;
    // The old id is noted before the row is moved away.
    old_ids.push_back(row.id);
    values.push_back(copy_values(std::move(row), copy_id));
  }
  const std::vector<std::int64_t> new_ids = insert_copies(session, table_of<RowType>(), std::move(values));
  if (ids == nullptr) return;
  ids->reserve(new_ids.size());
  for (std::size_t i = 0; i < new_ids.size(); ++i) ids->emplace(old_ids[i], new_ids[i]);
}

void copy_rows(Session& session, std::int64_t source_id, std::int64_t copy_id) {
  IdMap batches, masters, targets, blocks, assignments, cards;
  copy_table(
      session, project_rows<ImportBatch>(session, source_id), copy_id, [](ImportBatch&) { return true; },
      &batches);
  copy_table(session, project_rows<ImportSource>(session, source_id), copy_id, [&](ImportSource& source) {
    source.import_batch_id = mapped(batches, source.import_batch_id);
    return true;
  });
  copy_table(
      session, project_rows<KretaMasterData>(session, source_id), copy_id,
      [&](KretaMasterData& master) {
        master.import_batch_id = mapped(batches, master.import_batch_id);
        return true;
      },
      &masters);
  // Kept in a variable and handed to copy_table by value, because the second pass below still
  // needs the old ids and the old parent_class_id, which the adjuster clears in its own rows.
  std::vector<ScheduleTarget> source_targets = project_rows<ScheduleTarget>(session, source_id);
  copy_table(
      session, source_targets, copy_id,
      [&](ScheduleTarget& target) {
        target.source_id = mapped(masters, target.source_id);
        target.parent_class_id.reset();  // second pass, once every target has its copy
        return true;
      },
      &targets);
  const TableDef& target_table = table_of<ScheduleTarget>();
  // Say target 4 has parent 9 and their copies are 21 and 26: 21 was inserted without a parent and
  // is now updated to 26. A target whose parent is unset or has no copy keeps null. The at() finds
  // its key because the adjuster above accepts every target.
  for (const ScheduleTarget& target : source_targets) {
    if (const auto parent = mapped(targets, target.parent_class_id)) {
      session.update_row(target_table, targets.at(target.id), {{"parent_class_id", *parent}});
    }
  }
  copy_table(session, project_rows<ScheduleTargetClassLink>(session, source_id), copy_id,
             [&](ScheduleTargetClassLink& link) {
               const auto target = mapped(targets, link.schedule_target_id);
               const auto class_target = mapped(targets, link.class_target_id);
               // A link needs both ends, so it is left out when either target has no copy.
               if (!target || !class_target) return false;
               link.schedule_target_id = *target;
               link.class_target_id = *class_target;
               return true;
             });
  copy_table(
      session, project_rows<ParallelBlock>(session, source_id), copy_id,
      [&](ParallelBlock& block) {
        block.parent_class_id = mapped(targets, block.parent_class_id);
        return true;
      },
      &blocks);
  copy_table(session, project_rows<ParallelBlockItem>(session, source_id), copy_id,
             [&](ParallelBlockItem& item) {
               const auto block = mapped(blocks, item.parallel_block_id);
               const auto target = mapped(targets, item.schedule_target_id);
               if (!block || !target) return false;
               item.parallel_block_id = *block;
               item.schedule_target_id = *target;
               return true;
             });
  copy_table(session, project_rows<TargetMembership>(session, source_id), copy_id,
             [&](TargetMembership& membership) {
               const auto target = mapped(targets, membership.schedule_target_id);
               if (!target) return false;
               membership.schedule_target_id = *target;
               return true;
             });
  copy_table(
      session, project_rows<TimetableTeachingAssignment>(session, source_id), copy_id,
      [&](TimetableTeachingAssignment& assignment) {
        assignment.import_batch_id = mapped(batches, assignment.import_batch_id);
        // Unlike a class link, an assignment survives without its target: the reference becomes
        // null and the row is still copied, so cards can map to it.
        assignment.schedule_target_id = mapped(targets, assignment.schedule_target_id);
        return true;
      },
      &assignments);
  copy_table(
      session, project_rows<TimetableLessonCard>(session, source_id), copy_id,
      [&](TimetableLessonCard& card) {
        card.assignment_id = mapped(assignments, card.assignment_id);
        card.schedule_target_id = mapped(targets, card.schedule_target_id);
        card.parallel_block_id = mapped(blocks, card.parallel_block_id);
        // These three may name master data outside the copied project; such an id stays, so the
        // new card refers to the same row as the old one instead of losing its teacher, subject or
        // room.
        card.teacher_id = mapped_or_kept(masters, card.teacher_id);
        card.subject_id = mapped_or_kept(masters, card.subject_id);
        card.preferred_room_id = mapped_or_kept(masters, card.preferred_room_id);
        return true;
      },
      &cards);
  copy_table(session, project_rows<TimetablePlacement>(session, source_id), copy_id,
             [&](TimetablePlacement& placement) {
               const auto card = mapped(cards, placement.lesson_card_id);
               // A placement is dropped without its card, whereas a missing target only clears the
               // reference.
               if (!card) return false;
               placement.lesson_card_id = *card;
               placement.schedule_target_id = mapped(targets, placement.schedule_target_id);
               return true;
             });
}

}  // namespace

// A missing source and a name refused by checked_workspace_name both throw before anything is
// written. The returned row is the copy as read back after the commit.
TimetableWorkspace duplicate_workspace(Session& session, std::int64_t project_id, std::string_view name) {
  const std::optional<TimetableWorkspace> source = find_workspace(session, project_id);
  if (!source) throw TimetableError(std::string(workspace_messages::NOT_FOUND));
  const std::string normalized = checked_workspace_name(name);

  // The write transaction opens before the name test, so a second request waits for this one's commit.
  Savepoint scope = session.begin_nested();
  const TableDef& projects = table_of<TimetableWorkspace>();
  // The name is compared only with projects in the same school-year scope that carry the same
  // school_year label, so one name may recur under different labels.
  Query same_label(projects);
  same_label.where(_global_school_year_scope(session, projects))
      .where_eq("school_year", source->school_year ? Value(*source->school_year) : Value());
  refuse_duplicate_name(timetable_tables::rows<TimetableWorkspace>(session, same_label), normalized);

  Assignments values;
  // Left out of the insert when the source has none, whereas an absent school_year below is passed
  // as an explicit null.
  if (source->school_year_workspace_id)
    values.emplace_back("school_year_workspace_id", *source->school_year_workspace_id);
  values.emplace_back("name", normalized);
  values.emplace_back("school_year", source->school_year ? Value(*source->school_year) : Value());
  // From here the state is partly fresh: mode, status and the pending fields get fixed starting
  // values instead of the source's, while source_initialized_at and source_version are carried
  // over.
  values.emplace_back("creation_mode", std::string(creation_modes::COPY));
  values.emplace_back("status", std::string(workspace_statuses::READY));
  values.emplace_back("pending_return_route", std::string(DEFAULT_RETURN_ROUTE));
  values.emplace_back("pending_missing_sources_json", std::string("[]"));
  values.emplace_back("source_initialized_at",
                      source->source_initialized_at ? Value(*source->source_initialized_at) : Value());
  values.emplace_back("source_version", source->source_version ? Value(*source->source_version) : Value());
  values.emplace_back("last_opened_at", now_utc());
  const std::int64_t copy_id = session.insert(projects, values);
  copy_rows(session, source->id, copy_id);
  // The savepoint is closed before the outer transaction commits, so the project row and its
  // dependent rows become visible together.
  scope.release();
  session.commit();

  const std::optional<TimetableWorkspace> copy = find_workspace(session, copy_id);
  if (!copy) throw std::logic_error("copied timetable project vanished");
  // Activation follows the commit, so an error from here on leaves the finished copy in the
  // database.
  set_setting(session, active_workspace_key(session), std::to_string(copy->id));
  set_workspace_context(session, &*copy);
  return *copy;
}

}  // namespace dorvas
