/*
 * Creates, edits, deletes and describes lesson cards, sets rooms for a whole class or group, and
 * resets the timetable. A public call first resolves its project, then checks its input, writes,
 * commits and lastly regenerates the conflicts, which depend on the stored cards and placements.
 * Create and edit share the path from target to related classes to display names, and on that path
 * the target's class links may be rewritten. The room preview and the room change select
 * placements through one helper, so they agree on what is affected. The lookups at the end differ:
 * without a project id the single-row ones find nothing.
 */
#include "app/services/timetable/cards/lesson_cards.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/core/crypto.h"
#include "app/core/normalize.h"
#include "app/core/spaced_json.h"
#include "app/db/rollback_on_failure.h"
#include "app/db/school_year_workspaces.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/target_names.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using timetable_tables::rows;

// The project a call works in; without one the project filter is dropped (the school year's rows).
struct Project {
  std::optional<std::int64_t> id;

  // Adds the condition to the query passed in and returns that same query, so callers may chain on
  // the result or go on using their variable.
  Query& confine(Query& query) const { return _workspace_where(query, id); }
  template <class RowType>
  bool owns(const RowType& row) const {
    // With project 3, a row of project 4 and a row of no project both fail; without an id each row
    // passes.
    return !id || row.workspace_id == id;
  }
};

Project resolve(Session& session, std::optional<std::int64_t> project_id) {
  return Project{_workspace_id(session, project_id)};
}

// The row is fetched by its key and the project tested afterwards, so a card of another project
// looks to the caller just like a missing one.
template <class RowType>
std::optional<RowType> find_in(Session& session, std::int64_t id, const Project& project) {
  const std::optional<Row> row = session.get(table_of<RowType>(), id);
  if (!row) return std::nullopt;
  RowType out = from_row<RowType>(row->values());
  if (!project.owns(out)) return std::nullopt;
  return out;
}

// Folds an empty result into none, so callers have one test for "nothing given".
std::optional<std::string> cleaned(std::string_view text) {
  std::optional<std::string> value = clean_text(text);
  if (value && value->empty()) return std::nullopt;
  return value;
}

template <class T>
Value value_of(const std::optional<T>& value) {
  return value ? Value(*value) : Value();
}

// The writes made before this call end here together. Callers regenerate the conflicts only
// afterwards, so a failure there doesn't take back the stored change.
void commit_or_roll_back(Session& session) {
  RollbackOnFailure undo(session);
  session.commit();
}

// The target of an input: a row of the project among its active targets, none for no id; `refused` when
// the id names no row (-1, or a target since deleted) or a row that is not an active target of the
// project, so a card never silently loses the target it was given.
struct InputTarget {
  std::optional<ScheduleTarget> target;
  bool refused = false;
};
InputTarget input_target(Session& session, const std::optional<std::int64_t>& target_id,
                         const Project& project) {
  if (!target_id) return {};
  const std::optional<Row> row = session.get(table_of<ScheduleTarget>(), *target_id);
  if (!row) return {std::nullopt, true};
  ScheduleTarget target = from_row<ScheduleTarget>(row->values());
  if (!target.is_active || !project.owns(target)) return {std::nullopt, true};
  return {std::move(target), false};
}

// This may write: when the input carries a choice of classes, the target's stored links are
// replaced; otherwise they are only read.
std::vector<ScheduleTarget> related_classes(Session& session, const ScheduleTarget* target,
                                            const RelatedClassChoice& choice, const Project& project) {
  if (choice.sent()) return _replace_card_related_classes(session, target, choice, project.id);
  return _current_card_related_classes(session, target, project.id);
}

// `_target_display_names`: the class and group names a card of `target` carries.
std::pair<std::optional<std::string>, std::optional<std::string>> target_display_names(
    const ScheduleTarget* target, const std::vector<ScheduleTarget>& classes) {
  // A class target gives its own name and no group. Another target gives the first related class
  // and its own name as the group: group G with classes 9.A and 9.B gives (9.A, G), so the order
  // of `classes` decides the class shown.
  if (!target) return {};
  const auto non_empty = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  if (target->target_type == CLASS_TARGET_TYPE) return {non_empty(target->kreta_name), std::nullopt};
  return {classes.empty() ? std::nullopt : non_empty(classes.front().kreta_name),
          non_empty(target->kreta_name)};
}

// Of several placements the one with the lowest id is taken.
std::optional<TimetablePlacement> first_placement(Session& session, std::int64_t card_id,
                                                  const Project& project) {
  Query query(table_of<TimetablePlacement>());
  project.confine(query.where_eq("lesson_card_id", card_id)).order_by("id");
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<TimetablePlacement>(row->values());
}

// Ids that name no class of the project, or an inactive one when active_only is set, drop out
// without an error; callers who care compare the sizes. Sorting comes after the last chunk,
// because each chunk brings only a part of the list.
std::vector<ScheduleTarget> classes_by_ids(Session& session, const std::set<std::int64_t>& ids,
                                           const Project& project, bool active_only) {
  if (ids.empty()) return {};
  std::vector<ScheduleTarget> out;
  for_each_id_chunk(std::vector<std::int64_t>(ids.begin(), ids.end()), [&](std::vector<Value> chunk) {
    Query query(table_of<ScheduleTarget>());
    project.confine(query.where_in("id", std::move(chunk)))
        .where_eq("target_type", std::string(CLASS_TARGET_TYPE));
    if (active_only) query.where_eq("is_active", true);
    for (ScheduleTarget& target : rows<ScheduleTarget>(session, query)) out.push_back(std::move(target));
  });
  sort_targets(out);
  return out;
}

// A week type outside WEEK_TYPES becomes "every week" instead of being refused.
std::string checked_week_type(std::string_view week_type) {
  std::string canonical_week = _canonical_week_type(week_type);
  if (std::find(WEEK_TYPES.begin(), WEEK_TYPES.end(), canonical_week) != WEEK_TYPES.end())
    return canonical_week;
  return std::string(week_types::EVERY_WEEK);
}

}  // namespace

// A class target counts as its own class even when no link says so. Inactive classes are included,
// since this describes what is stored and doesn't choose anew.
std::vector<ScheduleTarget> _current_card_related_classes(Session& session, const ScheduleTarget* target,
                                                          std::optional<std::int64_t> project_id) {
  if (!target) return {};
  const Project project = resolve(session, project_id);
  Query query(table_of<ScheduleTargetClassLink>());
  project.confine(query.where_eq("schedule_target_id", target->id)).select_columns({"class_target_id"});
  std::set<std::int64_t> ids;
  for (const Row& row : session.select(query)) ids.insert(std::get<std::int64_t>(row.at(0)));
  if (target->target_type == CLASS_TARGET_TYPE) ids.insert(target->id);
  return classes_by_ids(session, ids, project, false);
}

// All refusals are thrown before the first write, so a bad choice leaves the old links as they
// were. Nothing is committed here; that is left to the caller.
std::vector<ScheduleTarget> _replace_card_related_classes(Session& session, const ScheduleTarget* target,
                                                          const RelatedClassChoice& choice,
                                                          std::optional<std::int64_t> project_id) {
  // A list outranks the single id even when it is empty, and an empty list clears the links of a
  // group.
  std::vector<std::int64_t> given;
  if (choice.ids) {
    given = *choice.ids;
  } else if (choice.id && *choice.id != 0) {
    given.push_back(*choice.id);
  }
  // Ids of 0 and below are ignored. The set also merges repeats, without which the size comparison
  // below would refuse a class named twice.
  std::set<std::int64_t> wanted;
  for (const std::int64_t id : given) {
    if (id > 0) wanted.insert(id);
  }
  if (!target) {
    if (!wanted.empty()) throw TimetableError(std::string(lesson_card_messages::RELATED_CLASS_NEEDS_TARGET));
    return {};
  }
  const Project project = resolve(session, project_id);
  const bool is_class = target->target_type == CLASS_TARGET_TYPE;
  // A class keeps the link to itself whatever was chosen.
  if (is_class) wanted.insert(target->id);
  std::vector<ScheduleTarget> classes = classes_by_ids(session, wanted, project, true);
  // Finding fewer rows than ids means that an id is unknown, inactive, not a class or from another
  // project: for 4, 9 and 12 with 12 inactive, 2 differs from 3 and the whole choice is refused.
  if (classes.size() != wanted.size())
    throw TimetableError(std::string(lesson_card_messages::RELATED_CLASS_NOT_IN_PROJECT));

  const TableDef& links_table = table_of<ScheduleTargetClassLink>();
  Query old_links(links_table);
  // The links are replaced as a whole, so links made in other ways go too and the chosen classes
  // are the full new list.
  session.delete_where(project.confine(old_links.where_eq("schedule_target_id", target->id)));
  std::optional<std::int64_t> school_year = target->school_year_workspace_id;
  if (!school_year) school_year = _academic_workspace_id(session, project.id);
  std::vector<Assignments> links;
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    ScheduleTargetClassLink link;
    link.school_year_workspace_id = school_year;
    // The project comes from the target and not from the call, which may be working without one.
    link.workspace_id = target->workspace_id;
    link.schedule_target_id = target->id;
    link.class_target_id = classes[i].id;
    link.relation_type = std::string(classes[i].id == target->id ? link_relations::DIRECT_CLASS
                                                                 : link_relations::MANUALLY_ADDED);
    link.confidence = "high";
    link.source_type = "user";
    link.source_note = std::string(RELATED_CLASS_NOTE);
    // The classes are sorted, so the primary link goes to the first of them, the same class whose
    // name a group's card shows.
    link.is_primary = i == 0;
    link.is_confirmed = true;
    links.push_back(to_insert_values(link));
    names.push_back(classes[i].kreta_name);
  }
  session.insert_many(links_table, links);

  // A target that isn't a class also records whether classes were chosen or deliberately left out,
  // since an empty set of links alone couldn't tell that. The state goes to the target and, with
  // the class names, to its source row if that still exists.
  if (!is_class) {
    const std::string state(classes.empty() ? RELATIONSHIP_NONE : RELATIONSHIP_MANUAL);
    nlohmann::ordered_json payload = _target_raw_payload(*target);
    payload[std::string(CLASS_RELATIONSHIP_STATE)] = state;
    // Only the stored row changes; the caller's `target` keeps its old raw data, so don't read
    // that from it afterwards.
    session.update_row(table_of<ScheduleTarget>(), target->id, {{"raw_data_json", spaced_json(payload)}});
    if (target->source_id) {
      if (const std::optional<Row> row = session.get(table_of<KretaMasterData>(), *target->source_id)) {
        nlohmann::ordered_json raw = _master_raw_row(from_row<KretaMasterData>(row->values()));
        raw[std::string(LINKED_CLASS_NAMES)] = names;
        raw[std::string(CLASS_RELATIONSHIP_STATE)] = state;
        session.update_row(table_of<KretaMasterData>(), *target->source_id,
                           {{"raw_data_json", spaced_json(raw)}});
      }
    }
  }
  session.flush();
  return classes;
}

// One input can become several cards, as the weekly hours are split into weights. Hours, target
// and classes are checked before the cards are written, and a refusal is thrown, unlike in
// update_lesson_card, which answers none for a refused target.
CreatedLessonCards create_lesson_card(Session& session, const LessonCardInput& input,
                                      std::optional<std::int64_t> project_id) {
  // Hours that weren't sent count as 1.
  const WeeklyHours hours = parse_weekly_hours(input.weekly_hours.value_or(Value(std::int64_t{1})));
  // More hours than a week holds split into no cards at all: refused, never answered with no card.
  const std::vector<double> weights = _card_weights(Value(hours.value()));
  if (weights.empty()) throw TimetableError(std::string(WEEKLY_HOURS_LIMIT_MESSAGE));
  const Project project = resolve(session, project_id);
  const InputTarget chosen = input_target(session, input.target_id, project);
  if (chosen.refused) throw TimetableError(std::string(lesson_card_messages::TARGET_NOT_IN_PROJECT));
  // Points into `chosen`, which therefore has to stay alive as long as the pointer is used.
  const ScheduleTarget* target = chosen.target ? &*chosen.target : nullptr;
  const std::vector<ScheduleTarget> classes =
      related_classes(session, target, input.related_classes, project);
  const auto [class_name, group_name] = target_display_names(target, classes);

  // All cards of this call share the series; the random part keeps two calls with the same input
  // apart. Working without a project puts 0 in the middle.
  const std::string series = "manual-" + std::to_string(project.id.value_or(0)) + "-" + random_hex(16);
  const std::string week = _canonical_week_type(std::string_view(input.week_type));
  // Only week A or B can be given to a half card; another value leaves it unassigned.
  const bool named_week = week == week_types::WEEK_A || week == week_types::WEEK_B;
  std::vector<Assignments> new_cards;
  // If the weights are 1.0, 1.0 and 0.5, three cards with indexes 1 to 3 arise; the first two are
  // weekly and the third alternates.
  for (std::size_t i = 0; i < weights.size(); ++i) {
    TimetableLessonCard card;
    card.workspace_id = project.id;
    card.source_type = "manual";
    card.card_index = static_cast<std::int64_t>(i + 1);
    card.series_id = series;
    card.teacher_name = cleaned(input.teacher_name).value_or(std::string(NO_TEACHER_NAME));
    card.subject_name = cleaned(input.subject_name).value_or(std::string(NO_SUBJECT_NAME));
    card.schedule_target_id = target ? std::optional<std::int64_t>(target->id) : std::nullopt;
    card.class_name = class_name;
    card.group_name = group_name;
    card.preferred_room_name = cleaned(input.room_name);
    // Each card carries the hours of the whole series, while weekly_weight is its own share.
    // Adding up weekly_hours over a series would count the hours several times.
    card.weekly_hours = hours.value();
    card.weekly_weight = weights[i];
    card.lesson_length = 1.0;
    const bool half = weights[i] < 1.0;
    card.frequency = half ? "alternating_week" : "weekly";
    // A whole card takes place every week, so a week chosen in the input has effect on half cards
    // only.
    card.default_week_type = half && named_week ? week : std::string(week_types::EVERY_WEEK);
    card.week_assignment = half && named_week ? (week == week_types::WEEK_A ? "A" : "B") : "unassigned";
    card.note = cleaned(input.note);
    new_cards.push_back(to_insert_values(card));
  }
  const std::vector<std::int64_t> ids = session.insert_many(table_of<TimetableLessonCard>(), new_cards);
  commit_or_roll_back(session);
  regenerate_timetable_conflicts(session, project.id);

  CreatedLessonCards out;
  // The cards are read back after the commit, so the answer holds stored rows with their ids, in
  // the order of insertion.
  for (const std::int64_t id : ids) {
    if (std::optional<TimetableLessonCard> card = find_in<TimetableLessonCard>(session, id, project))
      out.dorvas_generated_cards.push_back(std::move(*card));
  }
  // The first card is copied and also stays in the list.
  if (!out.dorvas_generated_cards.empty()) out.card = out.dorvas_generated_cards.front();
  return out;
}

// Gives none for an unknown card and for a refused target, both before anything is written. A
// refused choice of related classes is still thrown.
std::optional<TimetableLessonCard> update_lesson_card(Session& session, std::int64_t card_id,
                                                      const LessonCardInput& input,
                                                      std::optional<std::int64_t> project_id) {
  const Project project = resolve(session, project_id);
  const std::optional<TimetableLessonCard> before = find_in<TimetableLessonCard>(session, card_id, project);
  if (!before) return std::nullopt;
  const InputTarget chosen = input_target(session, input.target_id, project);
  if (chosen.refused) return std::nullopt;
  const ScheduleTarget* target = chosen.target ? &*chosen.target : nullptr;
  const std::vector<ScheduleTarget> classes =
      related_classes(session, target, input.related_classes, project);
  const auto [class_name, group_name] = target_display_names(target, classes);

  TimetableLessonCard card = *before;
  // A blank subject or teacher keeps the old value, whereas a blank room or note below clears it,
  // and an input without a target takes the target and its names off the card.
  if (std::optional<std::string> subject = cleaned(input.subject_name))
    card.subject_name = std::move(*subject);
  if (std::optional<std::string> teacher = cleaned(input.teacher_name))
    card.teacher_name = std::move(*teacher);
  card.schedule_target_id = target ? std::optional<std::int64_t>(target->id) : std::nullopt;
  card.class_name = class_name;
  card.group_name = group_name;
  card.preferred_room_name = cleaned(input.room_name);
  card.default_week_type = checked_week_type(input.week_type);
  card.note = cleaned(input.note);
  // Missing, unreadable, zero or negative hours leave the stored value. New hours don't split the
  // card again: its weight and the other cards of its series stay as they are.
  if (input.weekly_hours) {
    const std::optional<double> hours = normalize_number(*input.weekly_hours);
    if (hours && *hours > 0) card.weekly_hours = *hours;
  }
  session.update_row(table_of<TimetableLessonCard>(), card.id,
                     {{"subject_name", card.subject_name},
                      {"teacher_name", card.teacher_name},
                      {"schedule_target_id", value_of(card.schedule_target_id)},
                      {"class_name", value_of(card.class_name)},
                      {"group_name", value_of(card.group_name)},
                      {"preferred_room_name", value_of(card.preferred_room_name)},
                      {"default_week_type", card.default_week_type},
                      {"note", value_of(card.note)},
                      {"weekly_hours", card.weekly_hours}});
  // The first placement repeats the card's target, week and room, so it has to follow the edit;
  // further placements of the card are left alone.
  if (const std::optional<TimetablePlacement> placement = first_placement(session, card.id, project)) {
    session.update_row(table_of<TimetablePlacement>(), placement->id,
                       {{"schedule_target_id", value_of(card.schedule_target_id)},
                        {"week_type", card.default_week_type},
                        {"room_name", value_of(card.preferred_room_name)}});
  }
  commit_or_roll_back(session);
  regenerate_timetable_conflicts(session, project.id);
  // Read again, so that the caller gets the stored state and not the local copy.
  return find_in<TimetableLessonCard>(session, card_id, project);
}

// A card that is missing or belongs to another project gives false, and nothing is deleted.
bool delete_lesson_card(Session& session, std::int64_t card_id, std::optional<std::int64_t> project_id) {
  const Project project = resolve(session, project_id);
  if (!find_in<TimetableLessonCard>(session, card_id, project)) return false;
  Query placements(table_of<TimetablePlacement>());
  // The placements go before the card, so none is left pointing to a deleted one.
  session.delete_where(project.confine(placements.where_eq("lesson_card_id", card_id)));
  session.delete_row(table_of<TimetableLessonCard>(), card_id);
  commit_or_roll_back(session);
  regenerate_timetable_conflicts(session, project.id);
  return true;
}

std::optional<LessonCardEditorView> lesson_card_editor_view(Session& session, std::int64_t card_id,
                                                            std::optional<std::int64_t> project_id) {
  const Project project = resolve(session, project_id);
  std::optional<TimetableLessonCard> card = find_in<TimetableLessonCard>(session, card_id, project);
  if (!card) return std::nullopt;
  LessonCardEditorView view;
  view.card = std::move(*card);
  // A target that was deleted or belongs to another project leaves view.target empty, and then no
  // linked classes are listed either.
  if (view.card.schedule_target_id)
    view.target = find_in<ScheduleTarget>(session, *view.card.schedule_target_id, project);
  if (view.target) {
    // The set gives ascending ids without repeats, even when the class itself is already among its
    // links.
    std::set<std::int64_t> ids;
    for (const ScheduleTargetClassLink& link : class_links_for_target(session, view.target->id, project.id))
      ids.insert(link.class_target_id);
    if (view.target->target_type == CLASS_TARGET_TYPE) ids.insert(view.target->id);
    view.linked_class_ids.assign(ids.begin(), ids.end());
  }
  view.placement = first_placement(session, view.card.id, project);
  return view;
}

namespace {

// The placements of the project that the room of a target goes onto, and whether the name named a
// class or group at all (a target of the project, or lessons whose card bears the name).
struct RoomTargetPlacements {
  bool known = false;
  std::vector<TimetablePlacement> placements;
};

// Selects in one of two ways. If the name leads to visible targets, placements are matched by
// target id; otherwise the name itself is compared with the name each lesson bears, which also
// finds lessons whose target is no longer active or was never set.
RoomTargetPlacements room_target_placements(Session& session, const std::string& name,
                                            const Project& project) {
  const std::set<std::int64_t> visible = visible_target_ids_for_view(session, name, project.id);

  // The project's cards are loaded in one query and looked up by id, so that the loop over the
  // placements needs no query of its own.
  Query card_query(table_of<TimetableLessonCard>());
  project.confine(card_query);
  std::unordered_map<std::int64_t, TimetableLessonCard> cards;
  for (TimetableLessonCard& card : rows<TimetableLessonCard>(session, card_query)) {
    const std::int64_t id = card.id;
    cards.emplace(id, std::move(card));
  }
  std::unordered_map<std::int64_t, ScheduleTarget> active;
  // Active targets serve the comparison by name only, so they aren't read when ids decide.
  if (visible.empty()) {
    for (ScheduleTarget& target : active_schedule_targets(session, true, project.id)) {
      const std::int64_t id = target.id;
      active.emplace(id, std::move(target));
    }
  }
  Query placement_query(table_of<TimetablePlacement>());
  project.confine(placement_query).order_by("id");
  RoomTargetPlacements out;
  out.known = !visible.empty();
  for (TimetablePlacement& placement : rows<TimetablePlacement>(session, placement_query)) {
    const auto card = cards.find(placement.lesson_card_id);
    // Without its card among the project's cards a placement can't be matched, so it is passed
    // over.
    if (card == cards.end()) continue;
    bool keep = false;
    if (!visible.empty()) {
      // The placement's own target outranks the card's: with 5 visible, a placement on 8 is not
      // kept although its card is on 5.
      const std::optional<std::int64_t> own =
          placement.schedule_target_id ? placement.schedule_target_id : card->second.schedule_target_id;
      keep = own && visible.contains(*own);
    } else {
      // Here the card's target is tried before the placement's. If neither is active, the name is
      // worked out from the card alone.
      const ScheduleTarget* target = nullptr;
      for (const std::optional<std::int64_t>& id :
           {card->second.schedule_target_id, placement.schedule_target_id}) {
        if (!id) continue;
        if (const auto found = active.find(*id); found != active.end()) {
          target = &found->second;
          break;
        }
      }
      keep = (target ? target->kreta_name : lesson_target_name(&card->second)) == name;
    }
    if (keep) out.placements.push_back(std::move(placement));
  }
  // Even without a visible target, a name borne by at least one lesson counts as known.
  if (!out.placements.empty()) out.known = true;
  return out;
}

// A room name that cleans to nothing counts as no room.
bool placement_has_room(const TimetablePlacement& placement) {
  return cleaned(placement.room_name.value_or("")).has_value();
}

// The room collisions giving `room` to `changed` (placements of the project) would add: the slot
// collisions of their cards computed before and after the change on one snapshot, the rows new after it.
std::vector<RoomForTargetCollision> room_collisions_added(Session& session, const Project& project,
                                                          const std::set<std::int64_t>& changed,
                                                          const std::optional<std::string>& room) {
  // Taking a room away can't bring two lessons into one room, so without a room there is nothing
  // to compute.
  if (changed.empty() || !room) return {};
  TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, project.id);
  // Collisions are asked for by card, so the changed placements are first turned into their cards.
  std::set<std::int64_t> card_set;
  for (const TimetablePlacement& placement : snapshot.placements) {
    if (changed.contains(placement.id)) card_set.insert(placement.lesson_card_id);
  }
  const std::vector<std::int64_t> cards(card_set.begin(), card_set.end());
  // Holds the snapshot by reference, so the second call below sees the rooms changed in between.
  const auto room_rows = [&] {
    std::vector<ConflictRow> out;
    for (ConflictRow& row : compute_slot_collisions(snapshot, cards)) {
      if (row.conflict_type == "room_collision") out.push_back(std::move(row));
    }
    return out;
  };
  std::set<std::string> before;
  // A collision is known by its related_key, or by its description when it has none; the same rule
  // must serve before and after, or old collisions would look new.
  for (const ConflictRow& row : room_rows()) before.insert(row.related_key.value_or(row.description));
  std::unordered_map<std::int64_t, const TimetablePlacement*> slot_of;
  for (TimetablePlacement& placement : snapshot.placements) {
    // Changes the snapshot in memory only, so the preview stores nothing. The pointers in slot_of
    // hold because the list of placements isn't resized afterwards.
    if (changed.contains(placement.id)) placement.room_name = room;
    slot_of.emplace(placement.id, &placement);
  }
  std::vector<RoomForTargetCollision> out;
  std::set<std::string> told = before;  // each pair once: both its lessons carry the row
  for (const ConflictRow& row : room_rows()) {
    // With K1 known before and K1, K2, K2 found after, one entry for K2 is added.
    if (!told.insert(row.related_key.value_or(row.description)).second) continue;
    const auto placement = row.placement_id ? slot_of.find(*row.placement_id) : slot_of.end();
    // A row that can't be tied to a placement has no day and period to show, so it is left out.
    if (placement == slot_of.end()) continue;
    out.push_back({placement->second->day, placement->second->period, row.description});
  }
  return out;
}

}  // namespace

// Counts what set_room_for_target would do with the same arguments. Take five lessons, one already
// in the wanted room and one in another: with only_missing, updated is 3 and overwritten 0;
// without it, updated is 5 and overwritten 1.
RoomForTargetPreview preview_room_for_target(Session& session, std::string_view target_name,
                                             std::string_view room_name, bool only_missing,
                                             std::optional<std::int64_t> project_id) {
  RoomForTargetPreview out;
  const std::optional<std::string> name = cleaned(target_name);
  if (!name) return out;
  const std::optional<std::string> room = cleaned(room_name);
  const Project project = resolve(session, project_id);
  const RoomTargetPlacements found = room_target_placements(session, *name, project);
  out.known_target = found.known;
  std::set<std::int64_t> changed;
  for (const TimetablePlacement& placement : found.placements) {
    ++out.lessons;
    const bool set = placement_has_room(placement);
    if (set) ++out.with_room;
    if (set && only_missing) continue;
    ++out.updated;
    // Both names are compared cleaned, so a difference that cleaning removes is no overwriting. If
    // no room is given, each room already set counts as overwritten.
    if (set && cleaned(placement.room_name.value_or("")) != room) ++out.overwritten;
    changed.insert(placement.id);
  }
  out.new_collisions = room_collisions_added(session, project, changed, room);
  return out;
}

// A blank room name clears the room. The result counts the placements written, including those
// that already had this room; a blank target name gives 0 and touches nothing.
std::int64_t set_room_for_target(Session& session, std::string_view target_name, std::string_view room_name,
                                 bool only_missing, std::optional<std::int64_t> project_id) {
  const std::optional<std::string> name = cleaned(target_name);
  if (!name) return 0;
  const std::optional<std::string> room = cleaned(room_name);
  const Project project = resolve(session, project_id);
  // The ids are collected before the first update, so the choice rests on the rooms as they were.
  std::vector<std::int64_t> kept;
  for (const TimetablePlacement& placement : room_target_placements(session, *name, project).placements) {
    if (only_missing && placement_has_room(placement)) continue;
    kept.push_back(placement.id);
  }
  for_each_id_chunk(kept, [&](std::vector<Value> chunk) {
    // No project condition is needed here, as the ids come from placements already confined to the
    // project.
    Query query(table_of<TimetablePlacement>());
    session.update_where(query.where_in("id", std::move(chunk)), {{"room_name", value_of(room)}});
  });
  commit_or_roll_back(session);
  regenerate_timetable_conflicts(session, project.id);
  return static_cast<std::int64_t>(kept.size());
}

// With a project only its own rows go. Without one the filter falls away, and tables that a
// project's reset leaves alone are emptied too. Rows that refer to others are deleted first:
// conflicts, then placements, then cards.
void reset_timetable_module(Session& session, std::optional<std::int64_t> project_id) {
  const Project project = resolve(session, project_id);
  const auto delete_all = [&](const TableDef& table) {
    Query query(table);
    session.delete_where(project.confine(query));
  };
  delete_all(table_of<TimetableConflict>());
  if (!project.id) {
    // check_key LIKE 'timetable_%' would take "_" as a wildcard: the range of keys with that prefix.
    Query findings(table_of<DataQualityIssue>());
    // The backquote is the character right after "_" in ASCII, so the range holds exactly the keys
    // with the prefix: "timetable_x" lies inside, "timetables" outside.
    findings.where("check_key", Op::ge, std::string("timetable_"))
        .where("check_key", Op::lt, std::string("timetable`"));
    session.delete_where(findings);
  }
  delete_all(table_of<TimetablePlacement>());
  delete_all(table_of<TimetableLessonCard>());
  delete_all(table_of<TimetableTeachingAssignment>());
  if (!project.id) {
    session.delete_where(Query(table_of<ParallelBlockItem>()));
    session.delete_where(Query(table_of<ParallelBlock>()));
    session.delete_where(Query(table_of<TargetMembership>()));
    Query manual_links(table_of<ScheduleTargetClassLink>());
    // Only links added by hand are deleted here; the rebuild after the commit deals with the class
    // links again.
    session.delete_where(manual_links.where_eq("relation_type", std::string(link_relations::MANUALLY_ADDED)));
    reset_timetable_start_mode(session);
  }
  commit_or_roll_back(session);
  // Runs after the deletions are committed and commits its own work, so a failure here doesn't
  // bring the deleted rows back.
  rebuild_schedule_target_class_links(session, Commit::yes, project.id);
}

namespace {

// The row `id` of `RowType`'s table when it is the project's.
template <class RowType>
std::optional<RowType> project_row_by_id(Session& session, std::int64_t id,
                                         std::optional<std::int64_t> project_id) {
  // No project means no row here, in contrast to find_in, which then accepts a row of any project.
  if (!project_id) return std::nullopt;
  Query query(table_of<RowType>());
  query.where_eq("id", id).where_eq("workspace_id", *project_id);
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<RowType>(row->values());
}

}  // namespace

std::optional<TimetableLessonCard> project_card(Session& session, std::int64_t card_id,
                                                std::optional<std::int64_t> project_id) {
  return project_row_by_id<TimetableLessonCard>(session, card_id, project_id);
}

std::vector<TimetableLessonCard> project_cards_among(Session& session, const std::set<std::int64_t>& card_ids,
                                                     std::optional<std::int64_t> project_id) {
  // Answers without a query when there is no project or no id. Ids of other projects are left out
  // silently, so the result may be shorter than the set given.
  if (!project_id || card_ids.empty()) return {};
  Query query(table_of<TimetableLessonCard>());
  query.where_in("id", std::vector<Value>(card_ids.begin(), card_ids.end()))
      .where_eq("workspace_id", *project_id)
      .order_by("id");
  return timetable_tables::rows<TimetableLessonCard>(session, query);
}

// Reads the id column alone, which is enough for membership tests and spares loading whole cards.
std::set<std::int64_t> project_card_ids(Session& session, std::optional<std::int64_t> project_id) {
  Query query = project_query<TimetableLessonCard>(project_id);
  query.select_columns({"id"});
  std::set<std::int64_t> ids;
  for (const Row& row : session.select(query)) ids.insert(std::get<std::int64_t>(row.at(0)));
  return ids;
}

std::optional<TimetablePlacement> project_placement(Session& session, std::int64_t placement_id,
                                                    std::optional<std::int64_t> project_id) {
  return project_row_by_id<TimetablePlacement>(session, placement_id, project_id);
}

// Follows the same lowest-id rule as first_placement, but finds nothing without a project, where
// that one searches without a project filter.
std::optional<TimetablePlacement> first_card_placement(Session& session, std::int64_t card_id,
                                                       std::optional<std::int64_t> project_id) {
  if (!project_id) return std::nullopt;
  Query query(table_of<TimetablePlacement>());
  query.where_eq("lesson_card_id", card_id).where_eq("workspace_id", *project_id).order_by("id");
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<TimetablePlacement>(row->values());
}

}  // namespace dorvas
