/*
 * Finds targets by canonical name or by id, and works out which target the headers of an imported
 * file mean. Most lookups first resolve the project to a scope and then read the targets inside
 * it. For many names there are two in-memory indexes: ActiveTargets answers in list order, while
 * ScheduleTargetLookups lets the lowest id win and is built once, then handed to
 * _resolve_schedule_target_cached for each cell. The target found there can go on to
 * _target_legacy_names_cached, with the by_id map of the same lookups, to get the names to store.
 */
#include "app/services/timetable/targets/target_lookups.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/id_chunks.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/target_scope.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

using target_scope::active_targets_in;

// An empty list of types means no restriction, so every type passes.
bool type_allowed(const ScheduleTarget& target, std::span<const std::string_view> types) {
  return types.empty() || std::find(types.begin(), types.end(), target.target_type) != types.end();
}

}  // namespace

std::vector<ScheduleTarget> _class_targets(Session& session, std::optional<std::int64_t> project_id) {
  return target_scope::classes_among(active_targets_in(session, target_scope::resolve(session, project_id)));
}

// Positions are entered in ascending order, so the first one under a key is also the first in the
// list. They are indexes and not pointers, which keeps them right when the whole object is copied
// or moved. A target whose two names share one canonical form is entered once.
ActiveTargets::ActiveTargets(std::vector<ScheduleTarget> targets) : targets_(std::move(targets)) {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const std::string kreta = canonical(targets_[i].kreta_name);
    const std::string name = canonical(targets_[i].name);
    by_name_[kreta].push_back(i);
    if (name != kreta) by_name_[name].push_back(i);
  }
}

const ScheduleTarget* ActiveTargets::by_name(std::string_view name,
                                             std::span<const std::string_view> target_types) const {
  const std::string key = canonical(name);
  if (key.empty()) return nullptr;
  const auto found = by_name_.find(key);
  if (found == by_name_.end()) return nullptr;
  // Several targets can share a name, for instance a class and a group; the walk goes on past
  // those of an unwanted type instead of giving up at the first.
  for (const std::size_t i : found->second) {
    if (type_allowed(targets_[i], target_types)) return &targets_[i];
  }
  return nullptr;
}

ActiveTargets active_targets(Session& session, std::optional<std::int64_t> project_id) {
  return ActiveTargets(active_targets_in(session, target_scope::resolve(session, project_id)));
}

std::optional<ScheduleTarget> _target_by_name(Session& session, std::string_view name,
                                              std::span<const std::string_view> target_types,
                                              std::optional<std::int64_t> project_id) {
  const std::string key = canonical(name);
  if (key.empty()) return std::nullopt;
  // What ActiveTargets::by_name answers, the first match in the list's order, from the names alone: a
  // class view asks for one target, and reading and ordering every target of the year whole grew with
  // the school.
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  Query query = active_schedule_targets_query(session, true, scope.project);
  // The lambda below reads these columns by position, 0 for id up to 4 for workspace_id, so a
  // change in this order has to be made there too.
  query.select_columns({"id", "target_type", "kreta_name", "name", "workspace_id"});
  // The best match so far. It owns its strings because it has to outlast the row it was read from.
  struct Match {
    std::int64_t id = 0;
    std::string type;
    std::string kreta_name;
  };
  std::optional<Match> first;
  // Reads a null or any other non-text value as empty text, which cannot match, since the key is
  // not empty.
  const auto text = [](const ValueView& value) {
    const auto* found = std::get_if<std::string_view>(&value);
    return found != nullptr ? *found : std::string_view();
  };
  session.select_each(query, [&](const RowView& row) {
    // Without a project the list spans the year: only the targets of no project count (active_targets_in).
    if (!scope.project && !std::holds_alternative<std::monostate>(row.view(4))) return;
    const ValueView type_value = row.view(1);
    const std::string_view type = text(type_value);
    if (!target_types.empty() &&
        std::find(target_types.begin(), target_types.end(), type) == target_types.end())
      return;
    const ValueView id_value = row.view(0);
    const std::int64_t id = std::get<std::int64_t>(id_value);
    const ValueView kreta_value = row.view(2);
    const std::string_view kreta_name = text(kreta_value);
    // Keeps the smallest (type, KRÉTA name, id), whatever order the rows arrive in. With ("class",
    // "9.A", 12) held, a row ("class", "9.A", 15) is dropped at once, while ("class", "10.B", 3)
    // goes on to the name check because "10.B" sorts before "9.A". Testing this first saves
    // working out canonical names for rows that could not win.
    if (first && std::tie(first->type, first->kreta_name, first->id) <=
                     std::tuple<std::string_view, std::string_view, std::int64_t>(type, kreta_name, id))
      return;
    if (canonical(kreta_name) != key && canonical(text(row.view(3))) != key) return;
    first = Match{id, std::string(type), std::string(kreta_name)};
  });
  if (!first) return std::nullopt;
  // The scan read only five columns, so the winner is now fetched whole by its id. If that row is
  // no longer there, the answer is none.
  Query whole(table_of<ScheduleTarget>());
  whole.where_eq("id", first->id);
  std::vector<ScheduleTarget> found = rows<ScheduleTarget>(session, whole);
  return found.empty() ? std::nullopt : std::optional<ScheduleTarget>(std::move(found.front()));
}

std::map<std::int64_t, ScheduleTarget> _target_by_id_map(Session& session,
                                                         std::optional<std::int64_t> project_id) {
  std::map<std::int64_t, ScheduleTarget> out;
  for (ScheduleTarget& target : active_targets_in(session, target_scope::resolve(session, project_id)))
    out.emplace(target.id, std::move(target));
  return out;
}

std::map<std::int64_t, ScheduleTarget> card_target_map(Session& session,
                                                       std::span<const TimetableLessonCard> cards,
                                                       std::optional<std::int64_t> project_id) {
  // Many cards can share a target, so a set asks for each id once; cards without a target add
  // nothing.
  std::set<std::int64_t> ids;
  for (const TimetableLessonCard& card : cards) {
    if (card.schedule_target_id) ids.insert(*card.schedule_target_id);
  }
  std::map<std::int64_t, ScheduleTarget> targets;
  if (ids.empty()) return targets;
  const target_scope::Scope scope = target_scope::resolve(session, project_id);
  // The ids go to the database in chunks, and each chunk's query is confined to the same scope, so
  // an id from outside it finds no row. There is no filter on is_active here.
  for_each_id_chunk(std::vector<std::int64_t>(ids.begin(), ids.end()), [&](std::vector<Value> chunk) {
    Query query(table_of<ScheduleTarget>());
    target_scope::confine(query.where_in("id", std::move(chunk)), scope);
    for (ScheduleTarget& target : rows<ScheduleTarget>(session, query))
      targets.emplace(target.id, std::move(target));
  });
  // Turns the result from target id to card id. The target is copied, not moved, because another
  // card may need it: cards 5 and 6 on target 40 give two entries with equal targets.
  std::map<std::int64_t, ScheduleTarget> out;
  for (const TimetableLessonCard& card : cards) {
    if (!card.schedule_target_id) continue;
    if (const auto found = targets.find(*card.schedule_target_id); found != targets.end())
      out.emplace(card.id, found->second);
  }
  return out;
}

std::optional<ScheduleTarget> project_target(Session& session, std::int64_t target_id,
                                             std::optional<std::int64_t> project_id) {
  // Unlike the lookups that resolve a scope, this one does not fall back to another project when
  // none is given.
  if (!project_id) return std::nullopt;
  Query query(table_of<ScheduleTarget>());
  query.where_eq("id", target_id).where_eq("workspace_id", *project_id);
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<ScheduleTarget>(row->values());
}

std::map<std::int64_t, std::string> target_kreta_names(Session& session, std::int64_t project_id) {
  Query query(table_of<ScheduleTarget>());
  query.where_eq("workspace_id", project_id).select_columns({"id", "kreta_name"});
  std::map<std::int64_t, std::string> names;
  for (const Row& row : session.select(query)) {
    const auto* name = std::get_if<std::string>(&row.at(1));
    // A target stored without a name still gets an entry, with an empty string, so callers can
    // tell it from an unknown id.
    names.emplace(std::get<std::int64_t>(row.at(0)), name ? *name : std::string());
  }
  return names;
}

std::optional<std::int64_t> _find_parent_class_id(Session& session, std::string_view group_name,
                                                  std::optional<std::int64_t> project_id) {
  // Tested first so that a blank name does not load the class targets.
  if (canonical(group_name).empty()) return std::nullopt;
  return _find_parent_class_id(group_name, _class_targets(session, project_id));
}

// The returned reference stays valid when later calls add more headers, because an unordered_map
// does not move its elements when it grows. _resolve_schedule_target_cached depends on this: it
// still uses the group key after asking for the class key.
const std::string& ScheduleTargetLookups::key_of(std::string_view text) const {
  auto found = keys_.find(std::string(text));
  if (found == keys_.end()) found = keys_.emplace(std::string(text), canonical(text)).first;
  return found->second;
}

ScheduleTargetLookups _schedule_target_lookups(Session& session, std::optional<std::int64_t> project_id) {
  std::vector<ScheduleTarget> targets =
      active_targets_in(session, target_scope::resolve(session, project_id));
  // Id order decides who keeps a shared name, since try_emplace below leaves an existing entry
  // alone. If targets 4 and 9 have the same canonical name, 4 is entered first and 9 does not
  // replace it.
  std::sort(targets.begin(), targets.end(),
            [](const ScheduleTarget& left, const ScheduleTarget& right) { return left.id < right.id; });
  ScheduleTargetLookups maps;
  for (ScheduleTarget& target : targets) {
    const bool is_class = target.target_type == "class";
    const bool is_group = is_group_target_type(target.target_type);
    for (const std::string& key : {canonical(target.name), canonical(target.kreta_name)}) {
      if (key.empty()) continue;
      maps.all_by_name.try_emplace(key, target.id);
      if (is_class) maps.classes_by_name.try_emplace(key, target.id);
      if (is_group) maps.groups_by_name.try_emplace(key, target.id);
    }
    const std::int64_t id = target.id;
    // The move comes last because the keys above are made from the target's names and type.
    maps.by_id.emplace(id, std::move(target));
  }
  return maps;
}

const ScheduleTarget* _resolve_schedule_target_cached(std::string_view class_header,
                                                      std::string_view group_header,
                                                      const ScheduleTargetLookups& maps) {
  // The name maps hold only ids, so a hit takes a second step through by_id; a miss in either
  // gives nullptr.
  const auto target_in = [&](const std::unordered_map<std::string, std::int64_t>& names,
                             const std::string& key) -> const ScheduleTarget* {
    const auto found = names.find(key);
    if (found == names.end()) return nullptr;
    const auto target = maps.by_id.find(found->second);
    return target == maps.by_id.end() ? nullptr : &target->second;
  };
  const std::string& group_key = maps.key_of(group_header);
  // A generic header ("Csoport", "Összesen", ...) has a canonical form the rule below recognises.
  const bool group_named = !_is_generic_group_header(group_key);
  // The group header is the more precise of the two, so it is tried before the class. With "9.A"
  // and a known group "9.A angol" the group is returned; if that group is unknown, the search
  // falls through to class "9.A".
  if (group_named) {
    if (const ScheduleTarget* group = target_in(maps.groups_by_name, group_key)) return group;
  }
  const std::string& class_key = maps.key_of(class_header);
  if (!class_key.empty()) {
    if (const ScheduleTarget* target = target_in(maps.classes_by_name, class_key)) return target;
    // A file may carry a group's name in its class column, so the class header is also tried among
    // the groups.
    if (const ScheduleTarget* target = target_in(maps.groups_by_name, class_key)) return target;
  }
  // Last try, over targets of every type, which also reaches those that are neither class nor
  // group. A generic group header is left out here too.
  if (group_named) return target_in(maps.all_by_name, group_key);
  return nullptr;
}

LegacyNames _target_legacy_names_cached(
    const ScheduleTarget& target, const Value& fallback_class,
    const std::unordered_map<std::int64_t, ScheduleTarget>& targets_by_id) {
  if (target.target_type == "class") return {target.kreta_name, std::nullopt};
  std::optional<std::string> class_name;
  // A parent that is set but absent from the map is treated like no parent, so both cases use the
  // fallback class name.
  const auto parent =
      target.parent_class_id ? targets_by_id.find(*target.parent_class_id) : targets_by_id.end();
  if (parent != targets_by_id.end()) {
    class_name = parent->second.kreta_name;
  } else {
    class_name = clean_text(fallback_class);
  }
  return {std::move(class_name), target.kreta_name};
}

DataQualityIssue _add_timetable_data_issue(Session& session, std::string_view check_key,
                                           std::string_view severity,
                                           std::optional<std::string_view> field_name,
                                           const Value& raw_value) {
  return add_finding(session, "timetable", std::nullopt, check_key, severity, field_name, raw_value, Value());
}

}  // namespace dorvas
