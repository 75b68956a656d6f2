/*
 * The block row, its item rows and the `parallel_block_id` on lesson cards are kept in step here.
 * Saving and deleting both look up the current project first, change all three inside one
 * savepoint, then release it and commit. Creating from a suggestion only finds a block to write
 * into and hands over to the save, so both ways in pass the same tests. The suggestions and the
 * editor's rows only read: they load whole row sets and join them in memory through maps keyed by
 * id. Names are compared in canonical form, never byte by byte.
 */
#include "app/services/timetable/targets/parallel_blocks.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

using timetable_tables::id_values;
using timetable_tables::rows;
namespace msg = parallel_block_messages;

// Absent text and text that cleaning leaves with nothing both become "", so callers need a single
// emptiness test.
std::string cleaned_field(std::optional<std::string_view> text) {
  if (!text) return "";
  return clean_text(*text).value_or("");
}

// Sorting has to come before `unique`, which merges only neighbours; the ascending result is also
// what the binary search in the save relies on. {5, 0, 3, 5, -1} becomes {3, 5}.
std::vector<std::int64_t> chosen_ids(std::vector<std::int64_t> ids) {
  std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Shared by the save and the editor's rows, so the groups the editor lists are judged by the same
// rule as the ones a save accepts. A change here moves both.
bool eligible(const ScheduleTarget& target) {
  return target.is_active && !target.is_technical && is_group_target_type(target.target_type);
}

// The project is part of the lookup, so a block of another project gives the same empty result as
// an id that does not exist.
std::optional<ParallelBlock> project_block(Session& session, std::optional<std::int64_t> project,
                                           std::int64_t block_id) {
  auto found = rows<ParallelBlock>(session, project_query<ParallelBlock>(project).where_eq("id", block_id));
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Each key is worked out once per item instead of in every comparison, and only keys are compared,
// so Item needs no ordering of its own. The sort is stable: items with equal keys keep the order
// they came in, which for the callers here is ascending id.
template <class Item, class NameOf>
void sort_hungarian(std::vector<Item>& items, NameOf name_of) {
  std::vector<std::pair<HungarianSortKey, Item>> keyed;
  keyed.reserve(items.size());
  // Reading the name beside std::move(item) is sound because std::move is only a cast: both
  // arguments are evaluated before emplace_back moves the item into the pair.
  for (Item& item : items) keyed.emplace_back(hungarian_sort_key(name_of(item)), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& entry : keyed) items.push_back(std::move(entry.second));
}

}  // namespace

// All refusals come first, then the block row, its items and the cards are written in that order.
// Creating and updating differ only until `existing` is filled; from there on both take the same
// path.
ParallelBlock save_parallel_block(Session& session, std::string_view name,
                                  std::vector<std::int64_t> target_ids, std::optional<std::int64_t> block_id,
                                  std::optional<std::string_view> block_type) {
  const std::string block_name = cleaned_field(name);
  const std::vector<std::int64_t> ids = chosen_ids(std::move(target_ids));
  if (block_name.empty()) throw TimetableError(std::string(msg::NAME_REQUIRED));
  if (ids.size() < 2) throw TimetableError(std::string(msg::TOO_FEW_TARGETS));
  const std::optional<std::int64_t> project = _workspace_id(session);
  // Every test below reads inside the write transaction, so no other writer can take the name or the
  // targets between the test and the save.
  Savepoint scope = session.begin_nested();

  const std::vector<ScheduleTarget> targets =
      rows<ScheduleTarget>(session, project_query<ScheduleTarget>(project).where_in("id", id_values(ids)));
  // The ids are distinct, so fewer rows than ids means that at least one is missing or belongs to
  // another project: three ids that find two rows are refused.
  if (targets.size() != ids.size() || !std::all_of(targets.begin(), targets.end(), eligible)) {
    throw TimetableError(std::string(msg::TARGET_NOT_FOUND));
  }
  // Stays empty for a new block, and the two conflict tests below then exempt no block.
  std::optional<ParallelBlock> existing;
  if (block_id) {
    existing = project_block(session, project, *block_id);
    if (!existing) throw TimetableError(std::string(msg::BLOCK_NOT_FOUND));
  }
  const std::string key = canonical(block_name);
  for (const ParallelBlock& other :
       rows<ParallelBlock>(session, project_query<ParallelBlock>(project).where_eq("is_active", true))) {
    // The edited block is passed over so that it can be saved under its own name. Only active
    // blocks were read, so an inactive one does not hold its name against others.
    if ((!existing || other.id != existing->id) && canonical(other.name) == key)
      throw TimetableError(std::string(msg::NAME_TAKEN));
  }
  // A set, so a block that holds several of the chosen targets is named once in the message. Items
  // of the edited block itself are no conflict.
  std::set<std::int64_t> other_blocks;
  for (const ParallelBlockItem& item : rows<ParallelBlockItem>(
           session,
           project_query<ParallelBlockItem>(project).where_in("schedule_target_id", id_values(ids)))) {
    if (!existing || item.parallel_block_id != existing->id) other_blocks.insert(item.parallel_block_id);
  }
  if (!other_blocks.empty()) {
    std::vector<std::string> names;
    // The ids come from items already limited to the project, so the blocks are fetched by id
    // alone, active or not.
    for (const ParallelBlock& block : rows<ParallelBlock>(
             session, Query(table_of<ParallelBlock>())
                          .where_in("id", id_values({other_blocks.begin(), other_blocks.end()}))
                          .order_by("id"))) {
      names.push_back(block.name);
    }
    sort_hungarian(names, [](const std::string& text) -> const std::string& { return text; });
    std::string joined;
    // An empty `joined` marks the first name, which gets no separator: "A" and "B" give "A, B",
    // and the full stop is added after the loop.
    for (const std::string& other : names) joined += (joined.empty() ? "" : ", ") + other;
    throw TimetableError(std::string(msg::TARGET_IN_OTHER_BLOCK) + joined + ".");
  }

  const std::string type = cleaned_field(block_type);
  ParallelBlock block;
  if (!existing) {
    Assignments values = {{"workspace_id", project ? Value(*project) : Value()},
                          {"name", block_name},
                          {"block_type", type.empty() ? std::string(MANUAL_BLOCK_TYPE) : type},
                          {"is_active", true}};
    if (const auto year = _academic_workspace_id(session, project))
      values.emplace_back("school_year_workspace_id", *year);
    const std::int64_t id = session.insert(table_of<ParallelBlock>(), values);
    // The new row is flushed and read back so that `existing` holds the stored block, whose
    // workspace ids are copied to the items below.
    session.flush();
    existing = project_block(session, project, id);
  }
  const std::int64_t id = existing->id;
  // The old members have to be read before their items are deleted; afterwards nothing here would
  // tell which targets left the block.
  std::vector<std::int64_t> before;
  for (const ParallelBlockItem& item : rows<ParallelBlockItem>(
           session, Query(table_of<ParallelBlockItem>()).where_eq("parallel_block_id", id)))
    before.push_back(item.schedule_target_id);
  // A blank type on an update keeps what is stored: a "pe_split" block saved without a type stays
  // "pe_split". "manual" is used only when neither has one.
  const std::string new_type = !type.empty() ? type
                               : existing->block_type && !existing->block_type->empty()
                                   ? *existing->block_type
                                   : std::string(MANUAL_BLOCK_TYPE);
  session.update_row(table_of<ParallelBlock>(), id,
                     {{"name", block_name}, {"block_type", new_type}, {"is_active", true}});

  // Items are replaced as a whole, not compared one by one, so members that stay get new item rows
  // too and item ids do not outlive a save.
  session.delete_where(Query(table_of<ParallelBlockItem>()).where_eq("parallel_block_id", id));
  std::vector<Assignments> items;
  for (const std::int64_t target : ids) {
    // The workspace ids are taken from the block row, not worked out again, so items carry the
    // same ones as their block.
    Assignments values = {{"workspace_id", existing->workspace_id ? Value(*existing->workspace_id) : Value()},
                          {"parallel_block_id", id},
                          {"schedule_target_id", target}};
    if (existing->school_year_workspace_id)
      values.emplace_back("school_year_workspace_id", *existing->school_year_workspace_id);
    items.push_back(std::move(values));
  }
  session.insert_many(table_of<ParallelBlockItem>(), items);

  std::vector<std::int64_t> left;
  for (const std::int64_t target : before) {
    // Relies on `ids` being sorted. With {3, 5, 8} before and {3, 8, 9} chosen, `left` is {5}.
    if (!std::binary_search(ids.begin(), ids.end(), target)) left.push_back(target);
  }
  if (!left.empty()) {
    // The condition on the block id matters: a leaving target's card that carries some other block
    // keeps it.
    session.update_where(project_query<TimetableLessonCard>(project)
                             .where_in("schedule_target_id", id_values(left))
                             .where_eq("parallel_block_id", id),
                         {{"parallel_block_id", Value()}});
  }
  // Null needs its own condition, because in SQL a comparison with null is not true and `ne` alone
  // would miss cards without a block. Cards that already carry this block match neither condition.
  session.update_where(project_query<TimetableLessonCard>(project)
                           .where_in("schedule_target_id", id_values(ids))
                           .where(Condition::any_of({Condition::is_null("parallel_block_id"),
                                                     Condition::compare("parallel_block_id", Op::ne, id)})),
                       {{"parallel_block_id", id}});
  // The savepoint is nested in the session's transaction, so it is released before the outer
  // commit.
  scope.release();
  session.commit();
  return *project_block(session, project, id);
}

// The lookup runs before the savepoint is opened, so the false return leaves nothing to undo.
// Cards and items go before the block row, so at no step does one of them point to a block already
// deleted.
bool delete_parallel_block(Session& session, std::int64_t block_id) {
  const std::optional<std::int64_t> project = _workspace_id(session);
  if (!project_block(session, project, block_id)) return false;
  Savepoint scope = session.begin_nested();
  session.update_where(project_query<TimetableLessonCard>(project).where_eq("parallel_block_id", block_id),
                       {{"parallel_block_id", Value()}});
  session.delete_where(Query(table_of<ParallelBlockItem>()).where_eq("parallel_block_id", block_id));
  session.delete_row(table_of<ParallelBlock>(), block_id);
  scope.release();
  session.commit();
  return true;
}

// Tests the name and the number of ids itself, so a suggestion that is too small gives an empty
// result where the save would throw.
std::optional<ParallelBlock> create_parallel_block_from_targets(Session& session, std::string_view name,
                                                                std::string_view block_type,
                                                                const std::vector<std::int64_t>& target_ids) {
  const std::string block_name = cleaned_field(name);
  const std::vector<std::int64_t> ids = chosen_ids(target_ids);
  if (block_name.empty() || ids.size() < 2) return std::nullopt;
  const std::optional<std::int64_t> project = _workspace_id(session);
  const std::string key = canonical(block_name);
  // Reading by ascending id makes the lowest id win when several blocks share the canonical name.
  // Saving into a match replaces its members with the given ids instead of adding to them, and
  // makes an inactive block active again.
  std::optional<std::int64_t> into;
  for (const ParallelBlock& block :
       rows<ParallelBlock>(session, project_query<ParallelBlock>(project).order_by("id"))) {
    if (canonical(block.name) == key) {
      into = block.id;
      break;
    }
  }
  return save_parallel_block(session, block_name, ids, into, block_type);
}

// Works only on the rows passed in and touches no session. Links are first gathered into groups
// per class, then each class is tried against both kinds of split.
std::vector<BlockSuggestion> parallel_block_suggestions_of(const std::vector<ScheduleTarget>& targets,
                                                           const std::vector<ScheduleTargetClassLink>& links,
                                                           const std::vector<ParallelBlock>& blocks) {
  std::unordered_set<std::string> taken;
  for (const ParallelBlock& block : blocks) taken.insert(canonical(block.name));
  // Holds pointers into `targets`, which must stay unchanged while the map is in use.
  std::unordered_map<std::int64_t, const ScheduleTarget*> by_id;
  for (const ScheduleTarget& target : targets) by_id.emplace(target.id, &target);
  std::unordered_map<std::int64_t, std::vector<ScheduleTarget>> groups;  // class id -> its groups
  for (const ScheduleTargetClassLink& link : links) {
    const auto group = by_id.find(link.schedule_target_id);
    // A link is dropped when its group is not among the given targets, or when the linked target
    // is itself a class.
    if (group == by_id.end() || group->second->target_type == "class") continue;
    auto& list = groups[link.class_target_id];
    // Two links between the same class and group must not count as two members, or a single group
    // could reach the minimum of two.
    if (std::none_of(list.begin(), list.end(),
                     [&](const ScheduleTarget& t) { return t.id == group->second->id; }))
      list.push_back(*group->second);
  }
  std::vector<ScheduleTarget> classes;
  for (const ScheduleTarget& target : targets) {
    if (target.target_type == "class") classes.push_back(target);
  }
  sort_targets(classes);
  std::vector<BlockSuggestion> out;
  for (const ScheduleTarget& klass : classes) {
    const auto found = groups.find(klass.id);
    if (found == groups.end()) continue;
    // Each entry is the target category, then the name's ending and the block type. The array's
    // order is the order of suggestions within a class.
    const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> kinds[] = {
        {"idegen_nyelv_bontas", {"idegen nyelv", "language_split"}},
        {"testneveles_bontas", {"testnevelés bontás", "pe_split"}},
    };
    for (const auto& [category, naming] : kinds) {
      std::vector<ScheduleTarget> members;
      for (const ScheduleTarget& group : found->second) {
        if (group.target_category == category) members.push_back(group);
      }
      // A save needs two targets, so a smaller split could not become a block.
      if (members.size() < 2) continue;
      BlockSuggestion suggestion{klass.kreta_name + " " + std::string(naming.first),
                                 std::string(naming.second), std::move(members)};
      // Uses the same canonical form as the lookup in `create_parallel_block_from_targets`, so a
      // suggestion drops out once a block bears its name. For class "7.a" the language name is
      // "7.a idegen nyelv".
      if (taken.contains(canonical(suggestion.name))) continue;
      sort_targets(suggestion.targets);
      out.push_back(std::move(suggestion));
    }
  }
  return out;
}

// Targets are not narrowed by type: class rows are needed to name the suggestions and group rows
// to fill them.
std::vector<BlockSuggestion> _parallel_block_suggestions(Session& session) {
  const std::optional<std::int64_t> project = _workspace_id(session);
  const std::vector<ScheduleTarget> targets =
      rows<ScheduleTarget>(session, project_query<ScheduleTarget>(project)
                                        .where_eq("is_active", true)
                                        .where_eq("is_technical", false)
                                        .order_by("id"));
  return parallel_block_suggestions_of(
      targets,
      rows<ScheduleTargetClassLink>(session, project_query<ScheduleTargetClassLink>(project).order_by("id")),
      rows<ParallelBlock>(session, project_query<ParallelBlock>(project).order_by("id")));
}

// Both lists are sorted before the index maps are built, because those maps store positions;
// sorting again later would make them point at the wrong rows.
ParallelBlockManagementOverview parallel_block_management_overview(Session& session) {
  const std::optional<std::int64_t> project = _workspace_id(session);
  std::vector<ScheduleTarget> targets;
  for (ScheduleTarget& target : rows<ScheduleTarget>(session, project_query<ScheduleTarget>(project)
                                                                  .where_eq("is_active", true)
                                                                  .where_eq("is_technical", false)
                                                                  .order_by("id"))) {
    // The query has already tested the two flags; what this adds is the group type.
    if (eligible(target)) targets.push_back(std::move(target));
  }
  sort_hungarian(targets, [](const ScheduleTarget& t) -> const std::string& { return t.kreta_name; });
  std::vector<ParallelBlock> blocks = rows<ParallelBlock>(
      session, project_query<ParallelBlock>(project).where_eq("is_active", true).order_by("id"));
  sort_hungarian(blocks, [](const ParallelBlock& b) -> const std::string& { return b.name; });

  std::unordered_map<std::int64_t, std::size_t> block_index;
  for (std::size_t i = 0; i < blocks.size(); ++i) block_index.emplace(blocks[i].id, i);
  std::unordered_map<std::int64_t, std::size_t> target_index;
  for (std::size_t i = 0; i < targets.size(); ++i) target_index.emplace(targets[i].id, i);
  std::vector<std::set<std::size_t>> members(blocks.size());  // by the target's position: Hungarian order
  std::unordered_map<std::int64_t, std::size_t> assigned;     // target id -> block position
  for (const ParallelBlockItem& item :
       rows<ParallelBlockItem>(session, project_query<ParallelBlockItem>(project).order_by("id"))) {
    const auto block = block_index.find(item.parallel_block_id);
    const auto target = target_index.find(item.schedule_target_id);
    // Items of inactive blocks and of targets that are not eligible have no position and are left
    // out.
    if (block == block_index.end() || target == target_index.end()) continue;
    members[block->second].insert(target->second);
    // Overwrites an earlier entry, while `members` keeps both: a target with items in two active
    // blocks is listed under each, but assigned to the one with the higher item id.
    assigned[item.schedule_target_id] = block->second;
  }
  ParallelBlockManagementOverview out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    BlockEditorBlock row{blocks[i], {}, {}};
    // The set yields positions ascending and once each, so items read as 4, 1, 4 come out as 1, 4,
    // already in name order.
    for (const std::size_t position : members[i]) {
      row.target_ids.push_back(targets[position].id);
      row.targets.push_back(targets[position]);
    }
    out.blocks.push_back(std::move(row));
  }
  for (const ScheduleTarget& target : targets) {
    BlockEditorTarget row{target, std::nullopt, ""};
    if (const auto found = assigned.find(target.id); found != assigned.end()) {
      row.assigned_block_id = blocks[found->second].id;
      row.assigned_block_name = blocks[found->second].name;
    }
    out.targets.push_back(std::move(row));
  }
  return out;
}

}  // namespace dorvas
