/*
 * Works out which master rows a project may see and derives name lists, key sets, id maps and
 * counts from them, joined with names found in the project's own assignments, cards and
 * placements. The entry points that take a session and a project id first resolve the id with
 * _workspace_id. Master rows are then mostly read in id order and filtered in memory by
 * _master_visible_in_workspace, because the owner may stand in a row's raw JSON and not in a
 * column. Lists keep readable spellings, while sets, maps and the teacher count compare by
 * name_key.
 */
#include "app/services/timetable/targets/master_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/core/bounded_json.h"
#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

// Text that does not parse, or parses to something other than an object, becomes an empty object,
// so callers can look up keys without a check of their own.
nlohmann::json raw_object(const std::string& text) {
  nlohmann::json parsed = parse_bounded_json(text, OnBadJson::discard);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

bool year_has_projects(Session& session) {
  // One row is enough, as only the existence of a project matters.
  return session.count(Query(require_table("timetable_workspaces")).limit(1)) > 0;
}

// Distinct texts in Hungarian order; texts that differ only where the order does not look keep their
// byte order, so the list is the same on every call.
std::vector<std::string> hungarian_sorted(std::set<std::string> names) {
  // The sort key is computed once per name and kept beside it, not again in each comparison.
  std::vector<std::pair<HungarianSortKey, std::string>> keyed;
  keyed.reserve(names.size());
  for (const std::string& name : names) keyed.emplace_back(hungarian_sort_key(name), name);
  // The set hands the names over in byte order, and a stable sort keeps that order among equal
  // keys; std::sort would not promise it.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace

// A missing batch settles the question before any JSON is parsed. With a batch, {"source_type":
// "manual"} gives true, while {} or unreadable JSON gives false.
bool _master_is_manual(const KretaMasterData& row) {
  if (!row.import_batch_id) return true;
  const nlohmann::json raw = raw_object(row.raw_data_json);
  const auto found = raw.find("source_type");
  return found != raw.end() && found->is_string() && found->get<std::string>() == "manual";
}

// The column wins over the JSON. Without it, a JSON value of 3 gives owner 3, while 3.0 or "3" is
// no integer and gives no owner.
std::optional<std::int64_t> _master_owner(const KretaMasterData& row) {
  if (row.workspace_id) return row.workspace_id;
  const nlohmann::json raw = raw_object(row.raw_data_json);
  const auto found = raw.find("timetable_workspace_id");
  if (found != raw.end() && found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

bool _master_visible_in_workspace(const KretaMasterData& row, std::optional<std::int64_t> project_id,
                                  bool has_projects) {
  // Until the year has a project, ownership is ignored and nothing is hidden.
  if (!has_projects) return true;
  // The shared-teacher test looks at the workspace_id column, not at _master_owner: an imported
  // teacher row without that column passes for every project, even if its raw JSON names one.
  if (row.item_type == master_item_types::TEACHER && !row.workspace_id && !_master_is_manual(row))
    return true;
  // Compares two optionals, so a row without an owner matches only when project_id is empty too.
  // For example, owner 5 matches project 5, and an ownerless imported room is not seen by project
  // 5.
  return _master_owner(row) == project_id;
}

std::vector<KretaMasterData> visible_master_rows(Session& session, std::string_view item_type,
                                                 std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const bool has_projects = year_has_projects(session);
  Query query(table_of<KretaMasterData>());
  // The query narrows by kind and activity only; ownership is tested row by row below, since it
  // may depend on the raw JSON.
  query.where_eq("item_type", std::string(item_type)).where_eq("active", true).order_by("id");
  std::vector<KretaMasterData> out;
  for (KretaMasterData& row : rows<KretaMasterData>(session, query)) {
    if (_master_visible_in_workspace(row, project, has_projects)) out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> master_names(Session& session, std::string_view item_type,
                                      std::optional<std::int64_t> project_id) {
  std::set<std::string> names;
  for (const KretaMasterData& row : visible_master_rows(session, item_type, project_id)) {
    const std::optional<std::string> cleaned = clean_text(row.name);
    // The cleaned text only decides whether the name counts as empty; the stored spelling goes
    // into the list. Two stored spellings that clean to the same text therefore stay two entries,
    // unlike in timetable_teacher_names.
    if (cleaned && !cleaned->empty()) names.insert(row.name);
  }
  return hungarian_sorted(std::move(names));
}

std::vector<std::string> timetable_teacher_names(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  Query query(table_of<TimetableTeachingAssignment>());
  // Assignments with zero hours do not make their teacher part of the timetable. The single
  // selected column is what row.at(0) reads below.
  query.select_columns({"teacher_name"}).where("weekly_hours", Op::gt, 0.0);
  _workspace_where(query, project);
  std::set<std::string> names;
  for (const Row& row : session.select(query)) {
    const std::optional<std::string> cleaned = clean_text(row.at(0));
    if (cleaned && !cleaned->empty()) names.insert(*cleaned);
  }
  return hungarian_sorted(std::move(names));
}

// The reference points into this object, so it must not outlive it. An unknown kind throws here,
// whereas add_master_row passes over such a row silently.
const std::unordered_set<std::string>& MasterSets::of(std::string_view item_type) const {
  if (item_type == master_item_types::CLASS) return classes;
  if (item_type == master_item_types::GROUP) return groups;
  if (item_type == master_item_types::TEACHER) return teachers;
  if (item_type == master_item_types::SUBJECT) return subjects;
  if (item_type == master_item_types::ROOM) return rooms;
  throw std::invalid_argument("unknown master item type " + std::string(item_type));
}

namespace {

// The part of `_master_sets` one active master row gives.
void add_master_row(MasterSets& sets, const KretaMasterData& row, std::optional<std::int64_t> project,
                    bool has_projects) {
  // Both _master_sets overloads come through here, which keeps their visibility and name rules the
  // same. A change to either rule belongs in this function.
  if (!_master_visible_in_workspace(row, project, has_projects)) return;
  const std::optional<std::string> cleaned = clean_text(row.name);
  if (!cleaned || cleaned->empty()) return;
  std::unordered_set<std::string>* target = nullptr;
  if (row.item_type == master_item_types::CLASS) target = &sets.classes;
  if (row.item_type == master_item_types::GROUP) target = &sets.groups;
  if (row.item_type == master_item_types::TEACHER) target = &sets.teachers;
  if (row.item_type == master_item_types::SUBJECT) target = &sets.subjects;
  if (row.item_type == master_item_types::ROOM) target = &sets.rooms;
  // A row of some other kind leaves target null and adds nothing. The key is made from the stored
  // name, not from the cleaned text.
  if (target != nullptr) target->insert(name_key(row.name));
}

}  // namespace

MasterSets _master_sets(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const bool has_projects = year_has_projects(session);
  MasterSets sets;
  Query query(table_of<KretaMasterData>());
  // Reads all kinds in one query and lets add_master_row sort them into their sets, in place of
  // one query per kind.
  query.where_eq("active", true).order_by("id");
  for (const KretaMasterData& row : rows<KretaMasterData>(session, query)) {
    add_master_row(sets, row, project, has_projects);
  }
  // A teacher known only from an assignment also counts as known, without a master row.
  for (const std::string& name : timetable_teacher_names(session, project))
    sets.teachers.insert(name_key(name));
  return sets;
}

bool _year_has_projects(Session& session) { return year_has_projects(session); }

// Trusts its input: it tests neither the rows' active flag nor the assignments' project, so both
// lists must already be narrowed by the caller. The project must be resolved too, as there is no
// session here to look up the current one.
MasterSets _master_sets(const std::vector<KretaMasterData>& active_rows,
                        const std::vector<TimetableTeachingAssignment>& assignments,
                        std::optional<std::int64_t> project, bool has_projects) {
  MasterSets sets;
  for (const KretaMasterData& row : active_rows) add_master_row(sets, row, project, has_projects);
  // timetable_teacher_names without its order, which a set does not keep. A teacher has many
  // assignments: each spelling is cleaned and folded once.
  std::unordered_set<std::string_view> seen;
  // The views point into the strings of assignments, which stay in place for the whole call.
  for (const TimetableTeachingAssignment& assignment : assignments) {
    // This test must come before the insert into seen. If a teacher's first row has 0 hours and
    // the second has 3, marking the name on the first row would make the second be skipped and
    // lose the teacher.
    if (!(assignment.weekly_hours > 0.0)) continue;
    if (!seen.insert(assignment.teacher_name).second) continue;
    const std::optional<std::string> cleaned = clean_text(assignment.teacher_name);
    if (cleaned && !cleaned->empty()) sets.teachers.insert(name_key(*cleaned));
  }
  return sets;
}

// Leaves the order to the caller: active_schedule_targets adds its sort to this query, and a
// reader that only wants some columns can do without.
Query active_schedule_targets_query(Session& session, bool include_technical,
                                    std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  Query query(table_of<ScheduleTarget>());
  query.where_eq("is_active", true);
  if (!include_technical) query.where_eq("is_technical", false);
  _workspace_where(query, project);
  return query;
}

std::vector<ScheduleTarget> active_schedule_targets(Session& session, bool include_technical,
                                                    std::optional<std::int64_t> project_id) {
  Query query = active_schedule_targets_query(session, include_technical, project_id);
  // Character-code order, not the database's: the builder's plain ORDER BY on text is BINARY, which for
  // UTF-8 is code-point order; the id breaks ties so the order is stable.
  query.order_by("target_type").order_by("kreta_name").order_by("id");
  return rows<ScheduleTarget>(session, query);
}

std::vector<std::string> schedule_target_names(Session& session, bool include_technical,
                                               std::optional<std::int64_t> project_id) {
  std::vector<std::string> names;
  // The rows are a temporary list of this loop, so their names can be moved out and not copied.
  for (ScheduleTarget& target : active_schedule_targets(session, include_technical, project_id)) {
    names.push_back(std::move(target.kreta_name));
  }
  return names;
}

std::vector<std::string> timetable_available_teacher_names(Session& session,
                                                           std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  // Master names and names seen in assignments go in through different calls, because a master
  // spelling takes precedence over a seen one for the same teacher.
  NameSpellings names;
  for (const std::string& name : master_names(session, master_item_types::TEACHER, project))
    names.add_master(name);
  for (const std::string& name : timetable_teacher_names(session, project)) names.add_seen(name);
  return names.shown_names();
}

std::vector<std::string> timetable_available_room_names(Session& session,
                                                        std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  NameSpellings names;
  for (const std::string& name : master_names(session, master_item_types::ROOM, project))
    names.add_master(name);
  Query placed(table_of<TimetablePlacement>());
  placed.select_columns({"room_name"});
  _workspace_where(placed, project);
  // One call per placement, repeats included, so that among spellings without a master row the
  // more used one can be told.
  for (const Row& row : session.select(placed)) {
    // A placement whose room is null holds no string and is passed over.
    if (const auto* text = std::get_if<std::string>(&row.at(0))) names.add_seen(*text);
  }
  return names.shown_names();
}

std::map<std::string, std::int64_t> timetable_teacher_ids_by_name(Session& session,
                                                                  std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  std::map<std::string, std::int64_t> ids;
  // Without a project there are no own rows to look for, so the map stays empty and no query runs.
  if (!project) return ids;
  Query own(table_of<KretaMasterData>());
  own.select_columns({"id", "name"})
      .where_eq("workspace_id", *project)
      .where_eq("item_type", std::string(master_item_types::TEACHER))
      .where_eq("active", true)
      .order_by("id");
  for (const Row& row : session.select(own)) {
    const std::string key = name_key(value_text(row.at(1)));
    // try_emplace keeps the id already there: if rows 4 and 9 share a key, 4 stays. The order by
    // id makes that choice the same on each call.
    if (!key.empty()) ids.try_emplace(key, std::get<std::int64_t>(row.at(0)));
  }
  Query cards(table_of<TimetableLessonCard>());
  // Runs after the master rows, so a card only fills in names they did not give. The not-null
  // condition matters for std::get below, which throws when the value is not an integer.
  cards.select_columns({"teacher_id", "teacher_name"})
      .where_eq("workspace_id", *project)
      .where_not_null("teacher_id")
      .order_by("id");
  for (const Row& row : session.select(cards)) {
    const std::string key = name_key(value_text(row.at(1)));
    if (!key.empty()) ids.try_emplace(key, std::get<std::int64_t>(row.at(0)));
  }
  return ids;
}

std::map<std::string, std::int64_t> master_counts(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const bool has_projects = year_has_projects(session);
  // The zero entries do two jobs: each kind is present in the result even without rows, and the
  // lookup below uses them to leave out rows of other kinds.
  std::map<std::string, std::int64_t> counts = {{std::string(master_item_types::TEACHER), 0},
                                                {std::string(master_item_types::CLASS), 0},
                                                {std::string(master_item_types::GROUP), 0},
                                                {std::string(master_item_types::SUBJECT), 0},
                                                {std::string(master_item_types::ROOM), 0}};
  std::set<std::string> teachers;
  Query query(table_of<KretaMasterData>());
  query.where_eq("active", true).order_by("id");
  for (const KretaMasterData& row : rows<KretaMasterData>(session, query)) {
    if (!_master_visible_in_workspace(row, project, has_projects)) continue;
    if (row.item_type == master_item_types::TEACHER) {
      const std::optional<std::string> cleaned = clean_text(row.name);
      // Teachers are gathered by key and not counted by row, so two rows with one key count once.
      // Rows of the other kinds each count, even when they share a name.
      if (cleaned && !cleaned->empty()) teachers.insert(name_key(row.name));
      continue;
    }
    const auto found = counts.find(row.item_type);
    if (found != counts.end()) ++found->second;
  }
  for (const std::string& name : timetable_teacher_names(session, project)) teachers.insert(name_key(name));
  // A name that is not empty after cleaning could still fold to an empty key, which must not count
  // as a teacher. Erasing an absent key does nothing.
  teachers.erase(std::string());
  counts[std::string(master_item_types::TEACHER)] = static_cast<std::int64_t>(teachers.size());
  return counts;
}

TimetableSummary timetable_row_counts(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  // Gives a fresh query on each call, so conditions added to one count do not reach the next.
  const auto in_project = [&](const TableDef& def) {
    Query query(def);
    _workspace_where(query, project);
    return query;
  };
  TimetableSummary summary;
  Query targets = in_project(table_of<ScheduleTarget>());
  targets.where_eq("is_active", true).where_eq("is_technical", false);
  summary.targets = session.count(targets);
  summary.assignments = session.count(in_project(table_of<TimetableTeachingAssignment>()));
  summary.cards = session.count(in_project(table_of<TimetableLessonCard>()));
  summary.placements = session.count(in_project(table_of<TimetablePlacement>()));
  // Placed cards: the distinct cards of the project that its placements name.
  Query placed = in_project(table_of<TimetablePlacement>());
  // Limits the placements to those whose card belongs to the project; others would be subtracted
  // from a card total that never included them.
  Query project_cards = in_project(table_of<TimetableLessonCard>());
  placed.where(Condition::in_query("lesson_card_id", std::move(project_cards), "id"));
  // With 10 cards and placements on cards 1, 1 and 2, the distinct count is 2 and unplaced becomes
  // 8. If no group comes back, the sum stays 0 and every card is unplaced.
  std::int64_t placed_cards = 0;
  for (const GroupCount& group : session.count_by(placed, "workspace_id", "lesson_card_id"))
    placed_cards += group.count;
  summary.unplaced = summary.cards - placed_cards;
  return summary;
}

TimetableSummary timetable_summary(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  TimetableSummary summary = timetable_row_counts(session, project);
  Query conflicts(table_of<TimetableConflict>());
  _workspace_where(conflicts, project);
  // A severity without conflicts yields no group and keeps its default 0. The texts are compared
  // exactly, and groups with a null or different severity add to neither count.
  for (const GroupCount& group : session.count_by(conflicts, "severity")) {
    const auto* severity = std::get_if<std::string>(&group.key);
    if (severity == nullptr) continue;
    if (*severity == "Kritikus") summary.critical = group.count;
    if (*severity == "Figyelmeztetés") summary.warnings = group.count;
  }
  return summary;
}

}  // namespace dorvas
