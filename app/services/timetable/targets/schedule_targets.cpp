/*
 * Turns class and group master rows into targets, then points assignments, cards and placements at
 * those targets. The entry points resolve a Scope once and hand it to the internal steps, which
 * meet only through the session's tables. The order matters: classes are synchronised before
 * groups, whose parents are sought among them, links are rebuilt after both, and cards come before
 * placements, which take their target from their card. Most steps change a copy of a row and write
 * only its differences from the original. The user's decisions travel inside raw_data_json, so a
 * step that rebuilds this payload has to carry them over first.
 */
#include "app/services/timetable/targets/schedule_targets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/core/normalize.h"
#include "app/core/spaced_json.h"
#include "app/core/unicode_text.h"
#include "app/db/id_chunks.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/hand_settings.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/targets/target_scope.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

using target_scope::Scope;
using timetable_tables::rows;

constexpr std::string_view kClassCategory = "osztály";
constexpr std::string_view kClassSource = "kreta_classes_export";
constexpr std::string_view kGroupSource = "kreta_groups_export";
constexpr std::string_view kRelationshipNote = "Felhasználó által jóváhagyott csoport–osztály kapcsolat.";
// A list of one type, so that by_name can be asked for classes in the same way as for groups with
// GROUP_TARGET_TYPES.
constexpr std::string_view kClassTypes[] = {CLASS_TARGET_TYPE};

// The master rows of a kind that the project sees, active or not, in the order in which the later of two
// rows of one name decides: name by character code, inactive before active, then id.
std::vector<KretaMasterData> master_rows_of(Session& session, const Scope& scope,
                                            std::string_view item_type) {
  Query query(table_of<KretaMasterData>());
  query.where_eq("item_type", std::string(item_type)).order_by("id");
  std::vector<KretaMasterData> out;
  for (KretaMasterData& row : rows<KretaMasterData>(session, query)) {
    // Visibility is decided in memory, row by row, so the query above reads the kind's rows of
    // other projects too.
    if (_master_visible_in_workspace(row, scope.project, scope.year_has_projects))
      out.push_back(std::move(row));
  }
  // The sort has to be stable: rows equal in name and active flag keep the id order of the query.
  // With "5.A" as active row 3 and inactive row 9, the result is 9, 3, so the active row is
  // applied last and decides although its id is lower.
  std::stable_sort(out.begin(), out.end(), [](const KretaMasterData& left, const KretaMasterData& right) {
    if (left.name != right.name) return left.name < right.name;
    return left.active < right.active;
  });
  return out;
}

// The fields a target takes from its master row on every synchronisation.
struct MasterFields {
  std::string target_type;
  std::string target_category;
  bool is_technical = false;
  // Empty for a class; for a group, the parent found from its name, if there is one.
  std::optional<std::int64_t> parent_class_id;
  bool is_active = true;
};

// A class gets a fixed type and category and never a parent, so class_targets is not read for it
// and may be empty. A group is classified from its name and category, and its parent is looked up
// by name among class_targets, which therefore have to be current.
MasterFields master_fields(const KretaMasterData& master, bool is_class,
                           const std::vector<ScheduleTarget>& class_targets) {
  MasterFields out;
  out.is_active = master.active;
  if (is_class) {
    out.target_type = std::string(CLASS_TARGET_TYPE);
    out.target_category = std::string(kClassCategory);
    return out;
  }
  const GroupCategory kind = _group_category(master.name, master.category.value_or(""));
  out.target_type = std::string(kind.target_type);
  out.target_category = std::string(kind.target_category);
  out.is_technical = kind.is_technical;
  out.parent_class_id = _find_parent_class_id(master.name, class_targets);
  return out;
}

// Overwrites all five fields, also with an empty parent, so earlier hand edits on the target are
// lost here. Hand-set fields must be laid over afterwards, not before.
void apply_master_fields(ScheduleTarget& target, const MasterFields& fields) {
  target.target_type = fields.target_type;
  target.target_category = fields.target_category;
  target.is_technical = fields.is_technical;
  target.parent_class_id = fields.parent_class_id;
  target.is_active = fields.is_active;
}

// A named empty list, so that a conditional expression choosing between it and the real class list
// yields a reference and copies no vector.
const std::vector<ScheduleTarget> kNoClasses;

// The active class of this KRÉTA name (canonical form), first in active-target order.
std::optional<std::int64_t> class_named(std::string_view name, const std::vector<ScheduleTarget>& classes) {
  const std::string key = canonical(name);
  for (const ScheduleTarget& klass : classes) {
    if (canonical(klass.kreta_name) == key) return klass.id;
  }
  return std::nullopt;
}

// The hand-set fields over the master row's. A parent chosen by hand whose class is gone leaves the group
// without a parent rather than with a guess the user turned down; it comes back with the class.
void apply_hand_set_fields(ScheduleTarget& target, const HandSetFields& hand,
                           const std::vector<ScheduleTarget>& classes) {
  if (hand.target_type) target.target_type = *hand.target_type;
  if (hand.target_category) target.target_category = *hand.target_category;
  if (hand.is_technical) target.is_technical = *hand.is_technical;
  // parent_set and parent_class are separate because "no parent" is a choice too: set with no name
  // clears the parent, while not set leaves the one found from the master row.
  if (hand.parent_set)
    target.parent_class_id = hand.parent_class ? class_named(*hand.parent_class, classes) : std::nullopt;
  // Works in one direction only: it can switch off a target whose row is active, but cannot switch
  // on one whose row is inactive.
  if (hand.deactivated) target.is_active = false;
}

// The fields the master row of a target made from master data gives it, as the next synchronisation
// would set them; none for a target made elsewhere or whose row is gone.
std::optional<MasterFields> master_fields_of(Session& session, const Scope& scope,
                                             const ScheduleTarget& target,
                                             const std::vector<ScheduleTarget>& classes) {
  if (!target.source_id || !target.source_type) return std::nullopt;
  const bool is_class = *target.source_type == kClassSource;
  if (!is_class && *target.source_type != kGroupSource) return std::nullopt;
  const std::optional<Row> row = session.get(table_of<KretaMasterData>(), *target.source_id);
  if (!row) return std::nullopt;
  const KretaMasterData master = from_row<KretaMasterData>(row->values());
  // The stored id alone is not enough: the row must still be of the target's kind and visible in
  // this project, otherwise its fields say nothing about this target.
  if (master.item_type != (is_class ? master_item_types::CLASS : master_item_types::GROUP) ||
      !_master_visible_in_workspace(master, scope.project, scope.year_has_projects))
    return std::nullopt;
  return master_fields(master, is_class, classes);
}

// Works on copies in memory and writes at the end. Targets without an active row of their name are
// switched off first, then the master rows are applied in order, so for several rows of one
// canonical name the last one's values stay. Each row reuses the target of its key or makes a new
// one.
void sync_kind(Session& session, const Scope& scope, std::string_view item_type) {
  const bool classes = item_type == master_item_types::CLASS;
  const std::string source_type(classes ? kClassSource : kGroupSource);
  const TableDef& targets_table = table_of<ScheduleTarget>();

  Query query(targets_table);
  target_scope::confine(query.where_eq("source_type", source_type), scope).order_by("id");
  // Kept unchanged as the base for the comparison at the end.
  const std::vector<ScheduleTarget> before = rows<ScheduleTarget>(session, query);
  std::vector<ScheduleTarget> after = before;
  std::deque<ScheduleTarget> created;  // stable addresses: the key map points into it
  std::unordered_map<std::string, ScheduleTarget*> by_key;
  // The map points into the vector's elements, so nothing may be added to, removed from or
  // reordered in it from here on. Being in id order, a later target of the same key replaces the
  // pointer to an earlier one.
  for (ScheduleTarget& target : after) by_key[canonical(target.kreta_name)] = &target;  // highest id wins

  const std::vector<KretaMasterData> masters = master_rows_of(session, scope, item_type);
  std::set<std::string> active_keys;
  for (const KretaMasterData& master : masters) {
    if (master.active) active_keys.insert(canonical(master.name));
  }
  for (ScheduleTarget& target : after) {
    // A target with no master row left at all is changed only here; its name, type, parent and
    // payload stay as they were.
    if (!active_keys.contains(canonical(target.kreta_name))) target.is_active = false;
  }

  // The group pass guesses parents among the classes as the class pass left them; the class pass reads
  // them only for a parent chosen by hand.
  std::optional<std::vector<ScheduleTarget>> class_targets;
  // Reads the classes at most once per pass, and only when first asked. In the class pass this
  // pass's own changes are not written yet, so it sees the classes as they were stored before.
  const auto classes_now = [&]() -> const std::vector<ScheduleTarget>& {
    if (!class_targets)
      class_targets = target_scope::classes_among(target_scope::active_targets_in(session, scope));
    return *class_targets;
  };
  if (!classes) classes_now();
  for (const KretaMasterData& master : masters) {
    const std::string key = canonical(master.name);
    // A reference to the map's slot, which is null for a new key. Storing the new target in it
    // lets a second row of the same key find that target: with no target yet, rows "5 A" and "5.A"
    // create one, which ends up named "5.A".
    ScheduleTarget*& target = by_key[key];
    if (target == nullptr) {
      ScheduleTarget& fresh = created.emplace_back();
      fresh.workspace_id = scope.project;
      target = &fresh;
    }
    // Read once: a master row may hold thousands of columns.
    nlohmann::ordered_json raw = _master_raw_row(master);
    // The user's decisions on the target outlast the row's copy (looked for only where the payload can
    // hold them: a row's object is searched member by member).
    const bool decided = may_hold_hand_settings(*target);
    // Must run before raw_data_json is replaced below, since the old payload is the only source of
    // the decisions. When two rows share a target, the second reads them from the payload the
    // first one has just written.
    if (decided) carry_hand_settings(_target_raw_payload(*target), raw);
    target->name = master.name;
    target->kreta_name = master.name;
    // The class list is evaluated only in the group pass; the class pass takes the empty list and
    // causes no query here.
    apply_master_fields(*target, master_fields(master, classes, classes ? kNoClasses : classes_now()));
    target->source_type = source_type;
    target->source_id = master.id;
    target->student_count = _target_student_count(raw);
    if (decided) {
      const HandSetFields hand = hand_set_fields(raw);
      // Comes after the row's fields so that the user's values win. The classes are loaded only if
      // a parent was set by hand.
      if (!hand.empty()) apply_hand_set_fields(*target, hand, hand.parent_set ? classes_now() : kNoClasses);
    }
    target->raw_data_json = spaced_json(raw);
    // Without a known school year the stored value is kept rather than cleared.
    if (scope.school_year) target->school_year_workspace_id = scope.school_year;
  }

  // Pairs by index, which holds because the copy kept its size and order.
  for (std::size_t i = 0; i < before.size(); ++i)
    target_scope::write_changes(session, targets_table, before[i], after[i]);
  for (const ScheduleTarget& target : created) session.insert(targets_table, to_insert_values(target));
}

void sync_in_scope(Session& session, const Scope& scope, std::optional<std::string_view> item_type) {
  // An empty item_type equals neither kind, so both flags are false and both passes run. With
  // "group" only the second pass runs, on the classes as they are already stored.
  const bool only_classes = item_type == master_item_types::CLASS;
  const bool only_groups = item_type == master_item_types::GROUP;
  if (!only_groups) sync_kind(session, scope, master_item_types::CLASS);
  if (!only_classes) sync_kind(session, scope, master_item_types::GROUP);
}

// The migration's rows: the project's, or with no project every row of the school year.
Query& migration_rows(Query& query, const Scope& scope) {
  if (scope.project) query.where_eq("workspace_id", *scope.project);
  return query;
}

// The index is the position in the query's select_columns list, not in the table. Null and values
// of another type both give an empty result.
std::optional<std::string> text_at(const Row& row, std::size_t i) {
  if (const auto* text = std::get_if<std::string>(&row.at(i))) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> int_at(const Row& row, std::size_t i) {
  if (const auto* value = std::get_if<std::int64_t>(&row.at(i))) return *value;
  return std::nullopt;
}

Value optional_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// A target by the names stored on an assignment or card: the group name among group types, else the
// class name among classes.
const ScheduleTarget* target_by_names(const ActiveTargets& active,
                                      const std::optional<std::string>& group_name,
                                      const std::optional<std::string>& class_name) {
  // The group goes first because a group's card also carries the name of its parent class: a card
  // with class "5.A" and group "5.A angol" must find the group. Only when no active group has that
  // name does the class decide.
  if (group_name) {
    if (const ScheduleTarget* group = active.by_name(*group_name, GROUP_TARGET_TYPES)) return group;
  }
  if (class_name) return active.by_name(*class_name, kClassTypes);
  return nullptr;
}

// Each part relies on the one before: names are looked up among targets just synchronised, and
// placements use the card targets collected here. It does not commit; the link rebuild is told not
// to either, so the caller decides when everything becomes final.
void migrate_in_scope(Session& session, const Scope& scope) {
  sync_in_scope(session, scope, std::nullopt);
  rebuild_schedule_target_class_links(session, Commit::no, scope.project);

  const ActiveTargets active(target_scope::active_targets_in(session, scope));
  // Holds inactive targets as well, unlike the active list used for lookups by name. A card
  // already tied to a target that has since become inactive therefore keeps it, and a parent's
  // name can still be found.
  std::unordered_map<std::int64_t, ScheduleTarget> targets;
  {
    Query query(table_of<ScheduleTarget>());
    for (ScheduleTarget& target : rows<ScheduleTarget>(session, migration_rows(query, scope)))
      targets.emplace(target.id, std::move(target));
  }

  const TableDef& assignments_table = table_of<TimetableTeachingAssignment>();
  Query assignments(assignments_table);
  migration_rows(assignments, scope)
      .where_null("schedule_target_id")
      .select_columns({"id", "class_name", "group_name"})
      .order_by("id");
  // Only assignments without a target are read, so an existing choice is never replaced here. One
  // whose names match no active target stays as it is and is tried again on the next run.
  for (const Row& row : session.select(assignments)) {
    if (const ScheduleTarget* target = target_by_names(active, text_at(row, 2), text_at(row, 1))) {
      session.update_row(assignments_table, row.at(0), {{"schedule_target_id", target->id}});
    }
  }

  const TableDef& cards_table = table_of<TimetableLessonCard>();
  Query cards(cards_table);
  migration_rows(cards, scope)
      .select_columns({"id", "schedule_target_id", "class_name", "group_name"})
      .order_by("id");
  std::unordered_map<std::int64_t, std::int64_t> card_targets;
  for (const Row& row : session.select(cards)) {
    const std::int64_t card_id = std::get<std::int64_t>(row.at(0));
    const std::optional<std::int64_t> target_id = int_at(row, 1);
    const std::optional<std::string> class_name = text_at(row, 2);
    const std::optional<std::string> group_name = text_at(row, 3);
    const ScheduleTarget* target = nullptr;
    if (target_id) {
      if (const auto found = targets.find(*target_id); found != targets.end()) target = &found->second;
    }
    // Reached with no stored target, or with an id that is not among the loaded targets. The names
    // are then the only way to find one.
    if (target == nullptr) target = target_by_names(active, group_name, class_name);
    if (target == nullptr) continue;
    // Recorded even if the card itself needs no change, because its placements may still lack a
    // target.
    card_targets.emplace(card_id, target->id);

    std::optional<std::string> new_class = class_name;
    // Starts empty, so a card of a class target loses a leftover group name. The class name starts
    // from the stored one, so a group without a known parent leaves it alone. For group "5.A
    // angol" with parent "5.A", the card gets exactly these two names.
    std::optional<std::string> new_group;
    if (target->target_type == CLASS_TARGET_TYPE) {
      new_class = target->kreta_name;
    } else {
      if (target->parent_class_id) {
        if (const auto parent = targets.find(*target->parent_class_id); parent != targets.end())
          new_class = parent->second.kreta_name;
      }
      new_group = target->kreta_name;
    }
    Assignments values;
    if (target_id != target->id) values.emplace_back("schedule_target_id", target->id);
    if (new_class != class_name) values.emplace_back("class_name", optional_value(new_class));
    if (new_group != group_name) values.emplace_back("group_name", optional_value(new_group));
    // Skipping the update keeps the card's updated_at unchanged.
    if (values.empty()) continue;
    session.update_row(cards_table, card_id, values);
  }

  const TableDef& placements_table = table_of<TimetablePlacement>();
  Query placements(placements_table);
  migration_rows(placements, scope)
      .where_null("schedule_target_id")
      .select_columns({"id", "lesson_card_id"})
      .order_by("id");
  for (const Row& row : session.select(placements)) {
    const auto found = card_targets.find(std::get<std::int64_t>(row.at(1)));
    // The card has no target either, so the placement waits for a later run.
    if (found == card_targets.end()) continue;
    session.update_row(placements_table, row.at(0), {{"schedule_target_id", found->second}});
  }
}

GroupClassRelationship relationship_in_scope(Session& session, std::int64_t target_id, const Scope& scope) {
  const std::optional<ScheduleTarget> target = target_scope::find<ScheduleTarget>(session, target_id, scope);
  if (!target) return {};
  if (target->target_type == CLASS_TARGET_TYPE) return {true, false, {}};
  GroupClassRelationship out;
  out.no_class = relationship_state(*target) == RELATIONSHIP_NONE;
  // The set merges several links to one class and yields the ids in ascending order.
  std::set<std::int64_t> ids;
  for (const ScheduleTargetClassLink& link : class_links_for_target(session, target_id, scope.project))
    ids.insert(link.class_target_id);
  out.class_target_ids.assign(ids.begin(), ids.end());
  out.resolved = !out.class_target_ids.empty() || out.no_class;
  return out;
}

}  // namespace

void sync_schedule_targets_from_master_data(Session& session, std::optional<std::string_view> item_type,
                                            std::optional<std::int64_t> project_id, Commit commit) {
  const Scope scope = target_scope::resolve(session, project_id);
  sync_in_scope(session, scope, item_type);
  // Hands on the resolved project, not the argument, so the rebuild works where the
  // synchronisation did even when no project was given.
  rebuild_schedule_target_class_links(session, commit, scope.project);
}

void migrate_legacy_timetable_targets(Session& session, Commit commit,
                                      std::optional<std::int64_t> project_id) {
  const Scope scope = target_scope::resolve(session, project_id);
  migrate_in_scope(session, scope);
  if (commit == Commit::yes) session.commit();
}

bool update_schedule_target(Session& session, std::int64_t target_id,
                            std::optional<std::int64_t> parent_class_id, std::string_view target_category,
                            bool is_technical, bool is_active, std::optional<std::int64_t> project_id) {
  const Scope scope = target_scope::resolve(session, project_id);
  const std::optional<ScheduleTarget> before = target_scope::find<ScheduleTarget>(session, target_id, scope);
  if (!before) return false;
  // Read before the edit is written; used both to check the chosen parent and to work out what the
  // master row would give.
  const std::vector<ScheduleTarget> classes =
      target_scope::classes_among(target_scope::active_targets_in(session, scope));
  std::optional<std::string> parent_name;
  if (parent_class_id) {
    const auto parent = std::find_if(classes.begin(), classes.end(), [&](const ScheduleTarget& klass) {
      return klass.id == *parent_class_id;
    });
    if (parent == classes.end() || parent->id == target_id)
      throw TimetableError(std::string(PARENT_CLASS_NOT_FOUND_MESSAGE));
    // The hand-set parent is stored by name and looked up again at each synchronisation by
    // class_named.
    parent_name = parent->kreta_name;
  }

  ScheduleTarget after = *before;
  after.parent_class_id = parent_class_id;
  if (std::optional<std::string> category = clean_text(target_category); category && !category->empty())
    after.target_category = std::move(*category);
  after.is_technical = is_technical;
  after.is_active = is_active;
  // The technical flag outranks the category sent with the edit, which is overwritten here.
  if (is_technical) {
    after.target_type = "technical_group";
    after.target_category = "technikai";
  } else if (before->target_type == "technical_group") {
    // The category sent with the edit takes part in the classification. The flag is taken from its
    // result as well, so it need not equal the argument.
    const GroupCategory kind = _group_category(after.kreta_name, after.target_category.value_or(""));
    after.target_type = std::string(kind.target_type);
    after.target_category = std::string(kind.target_category);
    after.is_technical = kind.is_technical;
  }

  const nlohmann::ordered_json old_payload = _target_raw_payload(*before);
  nlohmann::ordered_json payload = old_payload;
  // Of a target made from master data, what differs from its row is the user's and is kept as such; the
  // rest follows the row again. Each edit sends every field, so it replaces the whole set.
  if (const std::optional<MasterFields> row = master_fields_of(session, scope, *before, classes)) {
    HandSetFields hand;
    if (after.target_type != row->target_type) hand.target_type = after.target_type;
    if (after.target_category && *after.target_category != row->target_category)
      hand.target_category = after.target_category;
    if (after.is_technical != row->is_technical) hand.is_technical = after.is_technical;
    if (after.parent_class_id != row->parent_class_id) {
      hand.parent_set = true;
      hand.parent_class = parent_name;
    }
    hand.deactivated = !after.is_active && row->is_active;
    write_hand_set_fields(payload, hand);
  }
  // Choosing a class as the parent links it again.
  if (parent_name) clear_removed_class_link(payload, *parent_name);
  // Compares contents, not text, so a payload that only differs in formatting is not rewritten.
  if (payload != old_payload) after.raw_data_json = spaced_json(payload);

  // The edit has to be stored before the migration, whose synchronisation reads the hand-set
  // fields from the payload. As it is committed separately, it remains even if the migration then
  // fails.
  target_scope::write_changes(session, table_of<ScheduleTarget>(), *before, after);
  session.commit();
  migrate_in_scope(session, scope);
  session.commit();
  return true;
}

GroupClassRelationship group_class_relationship(Session& session, std::int64_t target_id,
                                                std::optional<std::int64_t> project_id) {
  return relationship_in_scope(session, target_id, target_scope::resolve(session, project_id));
}

GroupClassRelationship set_group_class_relationship(Session& session, std::int64_t target_id,
                                                    std::vector<std::int64_t> class_target_ids, bool no_class,
                                                    bool save_to_master, Commit commit,
                                                    std::optional<std::int64_t> project_id) {
  const Scope scope = target_scope::resolve(session, project_id);
  const std::optional<ScheduleTarget> target = target_scope::find<ScheduleTarget>(session, target_id, scope);
  if (!target || target->target_type == CLASS_TARGET_TYPE)
    throw TimetableError(std::string(GROUP_NOT_FOUND_MESSAGE));

  // Cleaning comes before the checks, so an id list of only 0 counts as no choice. Sorting is
  // needed for unique and makes the first id the lowest: {7, 0, 3, 7} becomes {3, 7}, and class 3
  // will be the primary one.
  std::erase_if(class_target_ids, [](std::int64_t id) { return id <= 0; });
  std::sort(class_target_ids.begin(), class_target_ids.end());
  class_target_ids.erase(std::unique(class_target_ids.begin(), class_target_ids.end()),
                         class_target_ids.end());
  if (no_class && !class_target_ids.empty()) throw TimetableError(std::string(CLASSES_AND_NO_CLASS_MESSAGE));
  if (!no_class && class_target_ids.empty()) throw TimetableError(std::string(NO_CHOICE_MESSAGE));

  std::unordered_map<std::int64_t, ScheduleTarget> chosen;
  for_each_id_chunk(class_target_ids, [&](std::vector<Value> chunk) {
    Query query(table_of<ScheduleTarget>());
    target_scope::confine(query.where_in("id", std::move(chunk)), scope)
        .where_eq("target_type", std::string(CLASS_TARGET_TYPE))
        .where_eq("is_active", true);
    for (ScheduleTarget& found : rows<ScheduleTarget>(session, query))
      chosen.emplace(found.id, std::move(found));
  });
  // The sizes can be compared because the ids are distinct; a smaller result means that at least
  // one id is not an active class in this scope. This is the last refusal, so nothing has been
  // deleted or written when it is thrown.
  if (chosen.size() != class_target_ids.size())
    throw TimetableError(std::string(CLASS_NOT_IN_PROJECT_MESSAGE));

  const TableDef& links_table = table_of<ScheduleTargetClassLink>();
  Query links(links_table);
  // Removing all links first means the inserts below cannot double one, and classes no longer
  // chosen need no separate step.
  session.delete_where(target_scope::confine(links.where_eq("schedule_target_id", target_id), scope));

  ScheduleTarget after = *target;
  nlohmann::ordered_json payload = _target_raw_payload(*target);
  nlohmann::ordered_json linked_names = nlohmann::ordered_json::array();
  if (no_class) {
    payload[std::string(CLASS_RELATIONSHIP_STATE)] = std::string(RELATIONSHIP_NONE);
    after.parent_class_id.reset();
  } else {
    payload.erase(std::string(CLASS_RELATIONSHIP_STATE));
    for (std::size_t i = 0; i < class_target_ids.size(); ++i) {
      ScheduleTargetClassLink link;
      link.school_year_workspace_id = scope.school_year;
      link.workspace_id = scope.project;
      link.schedule_target_id = target_id;
      link.class_target_id = class_target_ids[i];
      link.relation_type = std::string(link_relations::MANUALLY_ADDED);
      link.confidence = "high";
      link.source_type = "user";
      link.source_note = std::string(kRelationshipNote);
      link.is_primary = i == 0;
      link.is_confirmed = true;
      session.insert(links_table, to_insert_values(link));
      linked_names.push_back(chosen.at(class_target_ids[i]).kreta_name);
      // A class chosen again is no longer one whose link the user removed.
      clear_removed_class_link(payload, chosen.at(class_target_ids[i]).kreta_name);
    }
    after.parent_class_id = class_target_ids.front();
  }
  after.raw_data_json = spaced_json(payload);
  target_scope::write_changes(session, table_of<ScheduleTarget>(), *target, after);

  // A target without a source row has nothing to save to. A missing row or one the project does
  // not see is passed over without an error, and the target's own change still stands.
  if (save_to_master && target->source_id) {
    const TableDef& masters_table = table_of<KretaMasterData>();
    if (const std::optional<Row> row = session.get(masters_table, *target->source_id)) {
      const KretaMasterData master = from_row<KretaMasterData>(row->values());
      if (_master_visible_in_workspace(master, scope.project, scope.year_has_projects)) {
        nlohmann::ordered_json raw = _master_raw_row(master);
        if (no_class) {
          raw[std::string(CLASS_RELATIONSHIP_STATE)] = std::string(RELATIONSHIP_NONE);
        } else {
          raw.erase(std::string(CLASS_RELATIONSHIP_STATE));
        }
        // Empty when no class was chosen, which replaces names saved by an earlier choice. The
        // list is moved, so it must not be used after this.
        raw[std::string(LINKED_CLASS_NAMES)] = std::move(linked_names);
        KretaMasterData changed = master;
        changed.raw_data_json = spaced_json(raw);
        target_scope::write_changes(session, masters_table, master, changed);
      }
    }
  }
  if (commit == Commit::yes) session.commit();
  // Read back from the stored links and payload rather than built from the arguments, so the
  // caller gets the same answer as from group_class_relationship.
  return relationship_in_scope(session, target_id, scope);
}

}  // namespace dorvas
