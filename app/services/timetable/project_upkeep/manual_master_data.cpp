/*
 * Builds the page of master data of a timetable project and carries out its edits. The page joins
 * the visible master rows with one read of the project's lessons, which UsageIndex turns into
 * lookups for usage counts and class links. An edit settles its refusals first, then writes inside
 * a savepoint: lessons renamed, master row written, schedule targets synchronised, conflicts
 * regenerated, and only then released and committed. Lessons refer to master rows partly by id and
 * partly by copied names, so names are compared through name_key and a rename has to be carried
 * into the lesson tables.
 */
#include "app/services/timetable/project_upkeep/manual_master_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/core/bounded_json.h"
#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/spaced_json.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using timetable_tables::rows;

namespace kinds = master_item_types;

// name_key() of the texts of one read, each distinct text computed once.
class CanonicalMemo {
 public:
  // The returned reference stays good while the memo lives, since an unordered_map does not move
  // its elements when it grows.
  const std::string& operator()(const std::string& text) {
    auto found = forms_.find(text);
    if (found == forms_.end()) found = forms_.emplace(text, name_key(text)).first;
    return found->second;
  }
  std::string operator()(const std::optional<std::string>& text) {
    return text ? (*this)(*text) : std::string();
  }

 private:
  std::unordered_map<std::string, std::string> forms_;
};

std::string cleaned(const std::string& text) { return clean_text(text).value_or(""); }

// The JSON marks the row as hand-made and names its project; without a project the workspace id is
// written as null rather than left out. ordered_json keeps the keys in the order given here.
std::string manual_raw_json(std::string_view kind, std::optional<std::int64_t> project) {
  nlohmann::ordered_json raw = {{"source_type", "manual"},
                                {"created_in", "timetable_settings"},
                                {"item_type", std::string(kind)},
                                {"timetable_workspace_id", nullptr}};
  if (project) raw["timetable_workspace_id"] = *project;
  return spaced_json(raw);
}

// The row belongs to the project by its workspace_id, or is hand-made with the project in its raw JSON.
bool editable_in(const KretaMasterData& row, std::optional<std::int64_t> project) {
  // A workspace_id settles the matter alone: a row of project 3 is not editable from project 4 or
  // without a project, whatever its raw JSON says.
  if (row.workspace_id) return row.workspace_id == project;
  if (!_master_is_manual(row)) return false;
  return _master_owner(row) == project;
}

bool is_class_target(const ScheduleTarget& target) { return target.target_type == "class"; }

std::optional<std::string_view> target_source_type(std::string_view kind) {
  for (const auto& [key, source] : SCHEDULE_TARGET_SOURCE_TYPES) {
    if (key == kind) return source;
  }
  return std::nullopt;
}

// `items` in Hungarian order of their names, ties in their given order; each key computed once.
template <class T, class NameOf>
std::vector<T> sorted_by_hungarian(std::vector<T> items, const NameOf& name_of) {
  // Keys are sorted together with the items' positions, so the items themselves are moved just
  // once, at the end. Names b, a, a at positions 0, 1, 2 give the order 1, 2, 0.
  std::vector<std::pair<HungarianSortKey, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(hungarian_sort_key(name_of(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& key : keys) out.push_back(std::move(items[key.second]));
  return out;
}

// NULL and a value of another type both give nothing, so a nullable column can be read without a
// check.
std::optional<std::int64_t> int_or_none(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return std::nullopt;
}
std::optional<std::string> text_or_none(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}
std::string text_of(const Value& value) { return text_or_none(value).value_or(""); }

// The columns of the project's lessons that usage, class links and the rename read; only these are read,
// since a project holds thousands of cards and placements and the page is drawn after every change.
struct CardUse {
  std::int64_t id = 0;
  std::optional<std::int64_t> teacher_id, subject_id, schedule_target_id, preferred_room_id;
  std::string teacher_name, subject_name;
  std::optional<std::string> preferred_room_name;
};
struct PlacementUse {
  std::int64_t id = 0;
  std::int64_t lesson_card_id = 0;
  std::optional<std::int64_t> schedule_target_id;
  std::optional<std::string> room_name;
};
struct AssignmentUse {
  std::int64_t id = 0;
  std::string teacher_name, subject_name;
  std::optional<std::int64_t> schedule_target_id;
};
// Both ids are those of schedule targets: the group's in schedule_target_id, the class's in
// class_target_id.
struct LinkUse {
  std::int64_t id = 0;
  std::int64_t schedule_target_id = 0;
  std::int64_t class_target_id = 0;
  std::string confidence;
  bool is_confirmed = false;
};
struct BlockItemUse {
  std::int64_t id = 0;
  std::int64_t schedule_target_id = 0;
};

// What the usage of master rows is counted over: the project's rows, read once, one query per table.
struct ProjectLessons {
  std::vector<ScheduleTarget> targets;  // any state, id order
  std::vector<CardUse> cards;
  std::vector<PlacementUse> placements;
  std::vector<AssignmentUse> assignments;
  std::vector<LinkUse> links;
  std::vector<BlockItemUse> block_items;

  static ProjectLessons read(Session& session, std::optional<std::int64_t> project) {
    ProjectLessons out;
    // An empty column list leaves the query selecting whole rows, which the mapping to
    // ScheduleTarget needs. The order by id is what lets later code take the first match as the
    // one with the lowest id.
    const auto query_of = [&](const TableDef& def, std::vector<std::string> columns) {
      Query query(def);
      if (!columns.empty()) query.select_columns(std::move(columns));
      _workspace_where(query, project).order_by("id");
      return query;
    };
    out.targets = rows<ScheduleTarget>(session, query_of(table_of<ScheduleTarget>(), {}));
    for (const Row& row :
         session.select(query_of(table_of<TimetableLessonCard>(),
                                 {"id", "teacher_id", "subject_id", "schedule_target_id", "preferred_room_id",
                                  "teacher_name", "subject_name", "preferred_room_name"}))) {
      // Values are taken by position, so this list and the column list above have to change
      // together. std::get throws if the card's id is not an integer, while the nullable ids
      // become empty.
      out.cards.push_back({std::get<std::int64_t>(row.at(0)), int_or_none(row.at(1)), int_or_none(row.at(2)),
                           int_or_none(row.at(3)), int_or_none(row.at(4)), text_of(row.at(5)),
                           text_of(row.at(6)), text_or_none(row.at(7))});
    }
    for (const Row& row : session.select(query_of(
             table_of<TimetablePlacement>(), {"id", "lesson_card_id", "schedule_target_id", "room_name"}))) {
      out.placements.push_back({std::get<std::int64_t>(row.at(0)), std::get<std::int64_t>(row.at(1)),
                                int_or_none(row.at(2)), text_or_none(row.at(3))});
    }
    for (const Row& row :
         session.select(query_of(table_of<TimetableTeachingAssignment>(),
                                 {"id", "teacher_name", "subject_name", "schedule_target_id"}))) {
      out.assignments.push_back({std::get<std::int64_t>(row.at(0)), text_of(row.at(1)), text_of(row.at(2)),
                                 int_or_none(row.at(3))});
    }
    for (const Row& row : session.select(
             query_of(table_of<ScheduleTargetClassLink>(),
                      {"id", "schedule_target_id", "class_target_id", "confidence", "is_confirmed"}))) {
      const auto* confirmed = std::get_if<bool>(&row.at(4));
      out.links.push_back({std::get<std::int64_t>(row.at(0)), std::get<std::int64_t>(row.at(1)),
                           std::get<std::int64_t>(row.at(2)), text_of(row.at(3)),
                           confirmed != nullptr && *confirmed});
    }
    for (const Row& row :
         session.select(query_of(table_of<ParallelBlockItem>(), {"id", "schedule_target_id"}))) {
      out.block_items.push_back({std::get<std::int64_t>(row.at(0)), std::get<std::int64_t>(row.at(1))});
    }
    return out;
  }
};

// Usage and class links of master rows over one read of the project, with indexes built once.
class UsageIndex {
 public:
  // The index keeps a reference to the lessons and stores positions in their vectors, not ids; the
  // lessons must outlive it and must not gain, lose or reorder elements meanwhile.
  explicit UsageIndex(const ProjectLessons& lessons) : lessons_(lessons) {
    for (std::size_t i = 0; i < lessons.cards.size(); ++i) {
      const CardUse& card = lessons.cards[i];
      if (card.teacher_id) cards_by_teacher_id_[*card.teacher_id].push_back(i);
      if (card.subject_id) cards_by_subject_id_[*card.subject_id].push_back(i);
      if (card.preferred_room_id) cards_by_room_id_[*card.preferred_room_id].push_back(i);
      // Names are indexed beside ids because a card may carry a name without an id.
      cards_by_teacher_name_[memo_(card.teacher_name)].push_back(i);
      cards_by_subject_name_[memo_(card.subject_name)].push_back(i);
      if (card.preferred_room_name) cards_by_room_name_[memo_(*card.preferred_room_name)].push_back(i);
      if (card.schedule_target_id) cards_by_target_[*card.schedule_target_id].push_back(i);
    }
    for (std::size_t i = 0; i < lessons.placements.size(); ++i) {
      const PlacementUse& placement = lessons.placements[i];
      // A placement is reachable through its card and, when it has one, through its own target;
      // usage joins the two paths.
      placements_by_card_[placement.lesson_card_id].push_back(i);
      if (placement.schedule_target_id) placements_by_target_[*placement.schedule_target_id].push_back(i);
      if (placement.room_name) placements_by_room_name_[memo_(*placement.room_name)].push_back(i);
    }
    for (std::size_t i = 0; i < lessons.assignments.size(); ++i) {
      const AssignmentUse& assignment = lessons.assignments[i];
      assignments_by_teacher_[memo_(assignment.teacher_name)].push_back(i);
      assignments_by_subject_[memo_(assignment.subject_name)].push_back(i);
      if (assignment.schedule_target_id) assignments_by_target_[*assignment.schedule_target_id].push_back(i);
    }
    for (std::size_t i = 0; i < lessons.links.size(); ++i) {
      links_by_target_[lessons.links[i].schedule_target_id].push_back(i);
      links_by_class_[lessons.links[i].class_target_id].push_back(i);
    }
    for (std::size_t i = 0; i < lessons.block_items.size(); ++i)
      block_items_by_target_[lessons.block_items[i].schedule_target_id].push_back(i);
    for (std::size_t i = 0; i < lessons.targets.size(); ++i) {
      const ScheduleTarget& target = lessons.targets[i];
      if (target.source_id) targets_by_source_[*target.source_id].push_back(i);
      targets_by_name_[memo_(target.kreta_name)].push_back(i);
    }
  }

  // Counts what refers to the row. Sets of positions hold the hits, so a card found by teacher id
  // and again by teacher name counts once: with cards 0 and 1 found by id and 1 and 2 by name,
  // card_count is 3. Not const, because the name key goes through the memo.
  MasterUsage usage(const KretaMasterData& row) {
    const std::string key = memo_(row.name);
    std::set<std::size_t> cards, placements;
    std::int64_t relationships = 0;
    if (row.item_type == kinds::CLASS || row.item_type == kinds::GROUP) {
      const std::set<std::int64_t> targets = matching_targets(row);
      std::set<std::size_t> assignments, links, items;
      for (const std::int64_t target : targets) {
        add(cards, cards_by_target_, target);
        add(placements, placements_by_target_, target);
        add(assignments, assignments_by_target_, target);
        add(links, links_by_target_, target);
        add(links, links_by_class_, target);
        add(items, block_items_by_target_, target);
      }
      // A placement whose own target is missing or differs from its card's is still reached
      // through the card.
      for (const std::size_t card : cards) add(placements, placements_by_card_, lessons_.cards[card].id);
      // The three sets hold positions in different vectors, so they are counted apart and added: 2
      // assignments, 1 link and 1 block item make 4.
      relationships = static_cast<std::int64_t>(assignments.size() + links.size() + items.size());
    } else if (row.item_type == kinds::TEACHER || row.item_type == kinds::SUBJECT) {
      const bool teacher = row.item_type == kinds::TEACHER;
      // Id 0 stands for no stored row and is not looked up; the name still is.
      if (row.id != 0) add(cards, teacher ? cards_by_teacher_id_ : cards_by_subject_id_, row.id);
      add(cards, teacher ? cards_by_teacher_name_ : cards_by_subject_name_, key);
      for (const std::size_t card : cards) add(placements, placements_by_card_, lessons_.cards[card].id);
      std::set<std::size_t> assignments;
      add(assignments, teacher ? assignments_by_teacher_ : assignments_by_subject_, key);
      relationships = static_cast<std::int64_t>(assignments.size());
    } else if (row.item_type == kinds::ROOM) {
      if (row.id != 0) add(cards, cards_by_room_id_, row.id);
      add(cards, cards_by_room_name_, key);
      // For a room the placements come from their own room name alone; a card that prefers the
      // room does not bring its placements in, since those may be held elsewhere.
      add(placements, placements_by_room_name_, key);
    }
    MasterUsage out;
    out.card_count = static_cast<std::int64_t>(cards.size());
    out.placement_count = static_cast<std::int64_t>(placements.size());
    out.relationship_count = relationships;
    out.in_use = out.card_count > 0 || out.placement_count > 0 || out.relationship_count > 0;
    return out;
  }

  // The targets of a class or group row: by source id, and by the key of the KRÉTA name of the same side.
  std::set<std::int64_t> matching_targets(const KretaMasterData& row) {
    std::set<std::int64_t> ids;
    if (const auto found = targets_by_source_.find(row.id);
        row.id != 0 && found != targets_by_source_.end()) {
      for (const std::size_t i : found->second) ids.insert(lessons_.targets[i].id);
    }
    const bool is_class = row.item_type == kinds::CLASS;
    // A class and a group may share a name, so a name hit counts only on the row's own side; a
    // source id hit is taken as it is.
    if (const auto found = targets_by_name_.find(memo_(row.name)); found != targets_by_name_.end()) {
      for (const std::size_t i : found->second) {
        if (is_class_target(lessons_.targets[i]) == is_class) ids.insert(lessons_.targets[i].id);
      }
    }
    return ids;
  }

  // The project's target made from the row (its source id), of the row's side; the first in id order.
  const ScheduleTarget* own_target(const KretaMasterData& row) const {
    const auto found = targets_by_source_.find(row.id);
    if (row.id == 0 || found == targets_by_source_.end()) return nullptr;
    const bool is_class = row.item_type == kinds::CLASS;
    for (const std::size_t i : found->second) {
      if (is_class_target(lessons_.targets[i]) == is_class) return &lessons_.targets[i];
    }
    return nullptr;
  }

  // The classes of a page row: a class's own target; a group's class links (the confirmed or
  // high-confidence ones when there are any).
  void linked_classes(const KretaMasterData& row, ManualMasterRow& out) const {
    const ScheduleTarget* target = own_target(row);
    if (target == nullptr) return;
    std::set<std::int64_t> ids;
    if (row.item_type == kinds::CLASS) {
      ids.insert(target->id);
    } else if (row.item_type == kinds::GROUP) {
      const auto found = links_by_target_.find(target->id);
      if (found != links_by_target_.end()) {
        bool settled = false;
        // The first pass finds out whether any link is settled, the second picks by it. A "high"
        // link to class 3 and an unconfirmed, lesser one to class 7 give only 3; if neither were
        // settled, both would be given.
        for (const std::size_t i : found->second) {
          const LinkUse& link = lessons_.links[i];
          settled = settled || link.is_confirmed || link.confidence == "high";
        }
        for (const std::size_t i : found->second) {
          const LinkUse& link = lessons_.links[i];
          if (!settled || link.is_confirmed || link.confidence == "high") ids.insert(link.class_target_id);
        }
      }
    }
    // The set puts the ids in ascending order, so linked_class_id is the lowest of them.
    out.linked_class_ids.assign(ids.begin(), ids.end());
    if (!out.linked_class_ids.empty()) out.linked_class_id = out.linked_class_ids.front();
    std::vector<std::string> names;
    // Names are those of active class targets only and are sorted by name, so they can be fewer
    // than the ids and do not run parallel to them.
    for (const ScheduleTarget& candidate : lessons_.targets) {
      if (ids.contains(candidate.id) && candidate.is_active && is_class_target(candidate))
        names.push_back(candidate.kreta_name);
    }
    out.linked_class_names = sorted_by_hungarian(std::move(names), [](const std::string& s) { return s; });
  }

 private:
  template <class Key>
  static void add(std::set<std::size_t>& into, const std::map<Key, std::vector<std::size_t>>& index,
                  const Key& key) {
    const auto found = index.find(key);
    if (found != index.end()) into.insert(found->second.begin(), found->second.end());
  }

  const ProjectLessons& lessons_;
  CanonicalMemo memo_;
  std::map<std::int64_t, std::vector<std::size_t>> cards_by_teacher_id_, cards_by_subject_id_,
      cards_by_room_id_, cards_by_target_, placements_by_card_, placements_by_target_, assignments_by_target_,
      links_by_target_, links_by_class_, block_items_by_target_, targets_by_source_;
  std::map<std::string, std::vector<std::size_t>> cards_by_teacher_name_, cards_by_subject_name_,
      cards_by_room_name_, placements_by_room_name_, assignments_by_teacher_, assignments_by_subject_,
      targets_by_name_;
};

// Every master row of the year that the project sees, in id order.
std::vector<KretaMasterData> visible_rows(Session& session, std::optional<std::int64_t> project) {
  const bool has_projects = _year_has_projects(session);
  Query query(table_of<KretaMasterData>());
  query.order_by("id");
  std::vector<KretaMasterData> out;
  for (KretaMasterData& row : rows<KretaMasterData>(session, query)) {
    if (_master_visible_in_workspace(row, project, has_projects)) out.push_back(std::move(row));
  }
  return out;
}

const ManualMasterType& require_type(std::string_view kind) {
  const ManualMasterType* type = manual_master_type(kind);
  if (type == nullptr) throw TimetableError(std::string(manual_master_messages::UNKNOWN_KIND));
  return *type;
}

// The row with `id` when it exists and the project sees it.
std::optional<KretaMasterData> visible_row(Session& session, std::int64_t id,
                                           std::optional<std::int64_t> project) {
  const std::optional<Row> row = session.get(table_of<KretaMasterData>(), id);
  if (!row) return std::nullopt;
  KretaMasterData master = from_row<KretaMasterData>(row->values());
  if (!_master_visible_in_workspace(master, project, _year_has_projects(session))) return std::nullopt;
  return master;
}

// Used after a commit for a row just written, so its absence is a broken assumption and not a
// user's mistake; hence logic_error instead of TimetableError.
KretaMasterData reload(Session& session, std::int64_t id) {
  const std::optional<Row> row = session.get(table_of<KretaMasterData>(), id);
  if (!row) throw std::logic_error("master row " + std::to_string(id) + " vanished");
  return from_row<KretaMasterData>(row->values());
}

// Another active row of the kind that the project sees, with this name key.
bool active_namesake(const std::vector<KretaMasterData>& visible, std::string_view kind,
                     const std::string& key, std::int64_t except_id) {
  // except_id leaves out the row being edited, or is 0 for one not stored yet. The kind is part of
  // the match, so a class and a group may have the same name.
  return std::any_of(visible.begin(), visible.end(), [&](const KretaMasterData& row) {
    return row.id != except_id && row.active && row.item_type == kind && name_key(row.name) == key;
  });
}

// The targets of a class or group row follow its state: synchronise that kind and settle references.
void sync_kind(Session& session, std::string_view kind, std::optional<std::int64_t> project) {
  // For the other kinds there is nothing to do. Both steps run with Commit::no, so they stay
  // inside the caller's savepoint.
  if (kind != kinds::CLASS && kind != kinds::GROUP) return;
  sync_schedule_targets_from_master_data(session, kind, project, Commit::no);
  migrate_legacy_timetable_targets(session, Commit::no, project);
}

// Carries a new name into the project's lesson rows, working from lessons read before any write.
// Teachers, subjects and rooms are matched by name key, so differing spellings with the old key
// all end up as new_name. row is null when the old name exists only in the lessons and not as a
// master row.
void rename_lessons(Session& session, const ProjectLessons& lessons, const KretaMasterData* row,
                    std::string_view kind, const std::string& old_key, const std::string& new_name) {
  CanonicalMemo memo;
  const TableDef& cards = table_of<TimetableLessonCard>();
  const TableDef& placements = table_of<TimetablePlacement>();
  const TableDef& assignments = table_of<TimetableTeachingAssignment>();
  if (kind == kinds::TEACHER || kind == kinds::SUBJECT) {
    const bool teacher = kind == kinds::TEACHER;
    const std::string column = teacher ? "teacher_name" : "subject_name";
    for (const AssignmentUse& a : lessons.assignments) {
      if (memo(teacher ? a.teacher_name : a.subject_name) == old_key)
        session.update_row(assignments, a.id, {{column, new_name}});
    }
    // A card is matched by its name even when it has an id; the id is left as it is, since the
    // master row keeps its own.
    for (const CardUse& card : lessons.cards) {
      if (memo(teacher ? card.teacher_name : card.subject_name) == old_key)
        session.update_row(cards, card.id, {{column, new_name}});
    }
    return;
  }
  if (kind == kinds::ROOM) {
    for (const CardUse& card : lessons.cards) {
      if (memo(card.preferred_room_name) == old_key)
        session.update_row(cards, card.id, {{"preferred_room_name", new_name}});
    }
    // Placements carry their own copy of the room name, apart from the card's preferred room, so
    // both tables need the change.
    for (const PlacementUse& placement : lessons.placements) {
      if (memo(placement.room_name) == old_key)
        session.update_row(placements, placement.id, {{"room_name", new_name}});
    }
    return;
  }
  // A class or group: its first target, by source id or by the old name.
  const ScheduleTarget* target = nullptr;
  for (const ScheduleTarget& candidate : lessons.targets) {
    if ((row != nullptr && candidate.source_id == row->id) || memo(candidate.kreta_name) == old_key) {
      target = &candidate;
      break;
    }
  }
  if (target == nullptr) return;
  session.update_row(table_of<ScheduleTarget>(), target->id, {{"name", new_name}, {"kreta_name", new_name}});
  const std::string column = kind == kinds::CLASS ? "class_name" : "group_name";
  // From here rows follow by target id, not by old name, and get only the column of their kind;
  // rows without a target are not touched.
  for (const AssignmentUse& a : lessons.assignments) {
    if (a.schedule_target_id == target->id) session.update_row(assignments, a.id, {{column, new_name}});
  }
  for (const CardUse& card : lessons.cards) {
    if (card.schedule_target_id == target->id) session.update_row(cards, card.id, {{column, new_name}});
  }
}

// Unreadable text, null and {} count as empty; [] or an object with a key does not.
bool raw_is_empty(const std::string& raw) {
  const nlohmann::json parsed = parse_bounded_json(raw, OnBadJson::discard);
  return parsed.is_discarded() || parsed.is_null() || (parsed.is_object() && parsed.empty());
}

}  // namespace

const ManualMasterType* manual_master_type(std::string_view kind) {
  for (const ManualMasterType& type : MANUAL_MASTER_TYPES) {
    if (type.kind == kind) return &type;
  }
  return nullptr;
}

std::string duplicate_master_message(std::string_view name, const ManualMasterType& type) {
  return "Már létezik „" + std::string(name) + "” nevű " + lower_case(type.singular) +
         " ebben az órarendben.";
}

std::string active_duplicate_master_message(const ManualMasterType& type) {
  return "Már van aktív, azonos nevű " + lower_case(type.singular) + " ebben az órarendben.";
}

std::vector<ManualMasterSection> manual_master_overview(Session& session,
                                                        std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  std::vector<KretaMasterData> visible = visible_rows(session, project);
  const ProjectLessons lessons = ProjectLessons::read(session, project);
  UsageIndex index(lessons);
  std::vector<ScheduleTarget> classes;
  for (const ScheduleTarget& target : lessons.targets) {
    if (target.is_active && is_class_target(target)) classes.push_back(target);
  }
  // Rows without a batch first, then by name in character-code order.
  std::stable_sort(visible.begin(), visible.end(),
                   [](const KretaMasterData& left, const KretaMasterData& right) {
                     // This order shows only among equal Hungarian sort keys, as the later sort is
                     // stable: of two equal names the one without a batch comes first.
                     const bool left_batch = left.import_batch_id.has_value();
                     const bool right_batch = right.import_batch_id.has_value();
                     if (left_batch != right_batch) return !left_batch;
                     return left.name < right.name;
                   });

  std::vector<ManualMasterSection> sections;
  for (const ManualMasterType& type : MANUAL_MASTER_TYPES) {
    ManualMasterSection section;
    section.type = &type;
    section.item_type = std::string(type.kind);
    section.classes = classes;
    std::set<std::string> names;
    for (const KretaMasterData& row : visible) {
      if (row.item_type != type.kind) continue;
      const bool manual = _master_is_manual(row);
      // An inactive row is listed only when hand-made, as just those can be restored; an imported
      // one is left out.
      if (!row.active) {
        if (manual) section.inactive_rows.push_back({row, index.usage(row)});
        continue;
      }
      ManualMasterRow page;
      page.item = row;
      page.manual = manual;
      page.source_label = manual ? "Kézzel felvéve" : "Importált";
      index.linked_classes(row, page);
      page.editable = editable_in(row, project);
      page.deletable = manual;
      page.original_name = row.name;
      page.usage = index.usage(row);
      // Only active rows enter names, so a name in use whose master row is inactive can still
      // appear below as a row from the assignments.
      names.insert(name_key(row.name));
      section.rows.push_back(std::move(page));
    }
    if (type.kind == kinds::SUBJECT || type.kind == kinds::TEACHER) {
      const bool teacher = type.kind == kinds::TEACHER;
      for (const AssignmentUse& a : lessons.assignments) {
        const std::string name = cleaned(teacher ? a.teacher_name : a.subject_name);
        // insert both tests and records the key: three assignments of one teacher without an
        // active master row give one page row.
        if (name.empty() || !names.insert(name_key(name)).second) continue;
        ManualMasterRow page;
        page.item.item_type = section.item_type;
        page.item.name = name;
        page.item.raw_data_json = "{}";
        page.source_label = "TTF";
        page.editable = true;
        // Such a row has no stored item behind it, so original_name is what lets
        // save_manual_master_data find the lessons to rename.
        page.original_name = name;
        section.rows.push_back(std::move(page));
      }
    }
    section.rows = sorted_by_hungarian(
        std::move(section.rows), [](const ManualMasterRow& r) -> const std::string& { return r.item.name; });
    section.inactive_rows = sorted_by_hungarian(
        std::move(section.inactive_rows),
        [](const ManualMasterInactiveRow& r) -> const std::string& { return r.item.name; });
    // Each row of the section raises exactly one of the two counts; inactive rows are not counted.
    for (const ManualMasterRow& row : section.rows)
      ++(row.manual ? section.manual_count : section.imported_count);
    sections.push_back(std::move(section));
  }
  return sections;
}

// The input takes one of three ways. An item_id edits that row; neither id nor original name
// creates a row or wakes an inactive hand-made one of the same name; an original name alone
// renames a teacher or subject in the lessons without making a master row.
SavedMasterItem save_manual_master_data(Session& session, const ManualMasterInput& input,
                                        std::optional<std::int64_t> project_id) {
  // Every refusal is decided here, before the first write.
  const ManualMasterType& type = require_type(input.item_type);
  const std::string_view kind = type.kind;
  const std::string name = cleaned(input.name);
  if (name.empty()) throw TimetableError(std::string(manual_master_messages::NAME_REQUIRED));
  std::optional<std::string> category;
  if (input.category) category = clean_text(*input.category);  // an empty one clears it
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::vector<KretaMasterData> visible = visible_rows(session, project);

  std::optional<KretaMasterData> row;
  std::optional<std::string> old_name;
  bool reactivated = false;
  if (input.item_id) {
    const auto found = std::find_if(visible.begin(), visible.end(),
                                    [&](const KretaMasterData& r) { return r.id == *input.item_id; });
    if (found == visible.end() || found->item_type != kind)
      throw TimetableError(std::string(manual_master_messages::NOT_FOUND));
    // Seeing a row is not enough to change it: its owner must be this very project, or no project
    // when none is selected.
    if (_master_owner(*found) != project)
      throw TimetableError(std::string(manual_master_messages::OTHER_PROJECT));
    row = *found;
    old_name = found->name;
  } else if (cleaned(input.original_name).empty()) {
    const std::string key = name_key(name);
    // Inactive hand-made rows with the same name key, in id order as visible is; bringing one back
    // avoids a second row of that name.
    std::vector<const KretaMasterData*> sleeping;
    for (const KretaMasterData& candidate : visible) {
      if (candidate.item_type == kind && !candidate.active && _master_is_manual(candidate) &&
          name_key(candidate.name) == key)
        sleeping.push_back(&candidate);
    }
    if (!sleeping.empty()) {
      // Prefer the row a target of that name was made from, so the target comes back with it.
      Query targets(table_of<ScheduleTarget>());
      _workspace_where(targets, project).order_by("id");
      std::set<std::int64_t> sources;
      for (const ScheduleTarget& target : rows<ScheduleTarget>(session, targets)) {
        if (target.source_id && name_key(target.kreta_name) == key) sources.insert(*target.source_id);
      }
      const auto preferred = std::find_if(sleeping.begin(), sleeping.end(),
                                          [&](const KretaMasterData* r) { return sources.contains(r->id); });
      // If no such target exists, the lowest id is taken. old_name stays unset, so waking a row
      // renames no lessons.
      row = **(preferred != sleeping.end() ? preferred : sleeping.begin());
      reactivated = true;
    }
  } else {
    old_name = cleaned(input.original_name);
    // For these kinds a name without a row does not come from the overview, which lists such names
    // only for teachers and subjects.
    if (kind == kinds::CLASS || kind == kinds::GROUP || kind == kinds::ROOM)
      throw TimetableError(std::string(manual_master_messages::RENAMED_ITEM_MISSING));
  }

  const std::string new_key = name_key(name);
  // A new spelling with the same key is not treated as a rename: it skips the namesake test and
  // the carrying of the name into the lessons.
  const bool same_as_old = old_name && name_key(*old_name) == new_key;
  if (!same_as_old && active_namesake(visible, kind, new_key, row ? row->id : 0))
    throw TimetableError(duplicate_master_message(name, type));
  const bool cascade = old_name && !same_as_old;
  ProjectLessons lessons;
  if (cascade || kind == kinds::CLASS || kind == kinds::GROUP)
    lessons = ProjectLessons::read(session, project);
  if (cascade && (kind == kinds::TEACHER || kind == kinds::SUBJECT)) {
    const std::string old_key = name_key(*old_name);
    // active_namesake looks at master rows only; this finds a new name already used by an
    // assignment. Renaming A to B while another assignment has B would merge the two, with nothing
    // left in the names to tell them apart, so it is refused.
    for (const AssignmentUse& a : lessons.assignments) {
      const std::string key = name_key(kind == kinds::TEACHER ? a.teacher_name : a.subject_name);
      if (key != old_key && key == new_key) throw TimetableError(duplicate_master_message(name, type));
    }
  }

  // The writes up to the release belong together: a failure in the sync or the conflicts must not
  // leave renamed lessons behind.
  Savepoint scope = session.begin_nested();
  // Done before the target sync, so the target already carries the new name when the sync meets
  // the changed row.
  if (cascade) rename_lessons(session, lessons, row ? &*row : nullptr, kind, name_key(*old_name), name);
  if (!row && !old_name) {
    KretaMasterData created;
    created.workspace_id = project;
    created.item_type = std::string(kind);
    created.name = name;
    created.school_year = get_workspace_setting(session, project, "school_year", "");
    created.category = category;
    created.active = true;
    created.raw_data_json = manual_raw_json(kind, project);
    created.id = session.insert(table_of<KretaMasterData>(), to_insert_values(created));
    // From here a created row is handled like an existing one: the target lookup needs its new id,
    // and the result is reloaded by it.
    row = created;
  } else if (row) {
    // active is set on each save of an existing row, so editing an inactive row by its id brings
    // it back, as the reactivation above does.
    Assignments values = {{"name", name}, {"active", true}};
    // No category in the input leaves the stored one alone; a given but empty one clears it.
    if (input.category) values.emplace_back("category", category ? Value(*category) : Value());
    // Existing raw data is kept; only an empty one gets the hand-made mark and the project.
    if (raw_is_empty(row->raw_data_json))
      values.emplace_back("raw_data_json", manual_raw_json(kind, project));
    session.update_row(table_of<KretaMasterData>(), row->id, values);
  }

  if (row && (kind == kinds::CLASS || kind == kinds::GROUP)) {
    // The sync must come first: it makes the target that the query after it looks up by source id
    // and source type.
    sync_schedule_targets_from_master_data(session, kind, project, Commit::no);
    const std::string_view source = target_source_type(kind).value_or("");
    Query made(table_of<ScheduleTarget>());
    _workspace_where(made, project)
        .where_eq("source_id", row->id)
        .where_eq("source_type", std::string(source))
        .order_by("id");
    const std::optional<Row> target = session.select_first(made);
    if (target && kind == kinds::GROUP) {
      // A list takes precedence over the single id; with neither, the group is set to have no
      // class, so a caller that wants to keep the links must pass them.
      std::vector<std::int64_t> class_ids;
      if (input.linked_class_ids) {
        class_ids = *input.linked_class_ids;
      } else if (input.linked_class_id) {
        class_ids = {*input.linked_class_id};
      }
      // Worked out before the call, because class_ids is moved there and the order in which
      // arguments are evaluated is not fixed.
      const bool no_class = class_ids.empty();
      set_group_class_relationship(session, std::get<std::int64_t>(target->at(0)), std::move(class_ids),
                                   no_class, true, Commit::no, project);
    }
    migrate_legacy_timetable_targets(session, Commit::no, project);
  }
  // Last of the writes, because it has to see the new names, targets and links.
  regenerate_timetable_conflicts(session, project, Commit::no, false);
  scope.release();
  session.commit();

  SavedMasterItem saved;
  saved.dorvas_reactivated = reactivated;
  if (row) {
    // Read again after the commit, so the result holds what is stored and not the copy taken
    // before the update.
    saved.item = reload(session, row->id);
  } else {
    // No master row was made for a name that lives in the lessons only; the answer is built from
    // the input, with the same "{}" as raw data that the overview uses.
    saved.item.item_type = std::string(kind);
    saved.item.name = name;
    saved.item.category = category;
    saved.item.raw_data_json = "{}";
  }
  return saved;
}

// False means that nothing was written: the row is missing, not seen by the project or not
// hand-made. The row is kept and only switched off; usage is not consulted, so a row still in use
// is switched off too.
bool deactivate_manual_master_data(Session& session, std::int64_t item_id,
                                   std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::optional<KretaMasterData> row = visible_row(session, item_id, project);
  if (!row || !_master_is_manual(*row)) return false;
  Savepoint scope = session.begin_nested();
  session.update_row(table_of<KretaMasterData>(), row->id, {{"active", false}});
  sync_kind(session, row->item_type, project);
  regenerate_timetable_conflicts(session, project, Commit::no, false);
  scope.release();
  session.commit();
  return true;
}

// Nothing is returned for a row that is missing, not visible or not hand-made; an active namesake
// raises a TimetableError instead. Both are settled before the savepoint opens.
std::optional<KretaMasterData> restore_manual_master_data(Session& session, std::int64_t item_id,
                                                          std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::optional<KretaMasterData> row = visible_row(session, item_id, project);
  if (!row || !_master_is_manual(*row)) return std::nullopt;
  const ManualMasterType* type = manual_master_type(row->item_type);
  // While the row was inactive another one may have taken its name; its own id is left out of the
  // comparison.
  if (type != nullptr &&
      active_namesake(visible_rows(session, project), row->item_type, name_key(row->name), row->id))
    throw TimetableError(active_duplicate_master_message(*type));
  Savepoint scope = session.begin_nested();
  session.update_row(table_of<KretaMasterData>(), row->id, {{"active", true}});
  sync_kind(session, row->item_type, project);
  regenerate_timetable_conflicts(session, project, Commit::no, false);
  scope.release();
  session.commit();
  return reload(session, row->id);
}

}  // namespace dorvas
