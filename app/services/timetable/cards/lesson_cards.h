#pragma once
// The lesson-card service of a timetable project: cards entered by hand (create, edit, delete), the data
// of one card for the card editor, the classes a target's lessons relate to, one room for every lesson of
// a class or group, clearing the project's editing state, and finding the cards and placements a request
// names by id.
//
// These write the rows directly, outside the edit engine: they make no preview and leave no undo entry
// (the engine's state fingerprint then refuses older previews and undo entries). A card write commits,
// then regenerates the project's conflicts; a failed commit is rolled back and passed on, and nothing is
// regenerated.
//
// Project rule: every operation works in the project given, else the current one (_workspace_id);
// lookups of cards, placements, targets and class links stay inside it. When the school year has no
// project at all, the project filter is dropped.
//
// Refusals are TimetableError with the Hungarian message, thrown before any row is changed (the caller
// rolls the session back). Database failures pass to the caller. Threads: like the session.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

namespace lesson_card_messages {
inline constexpr std::string_view TARGET_NOT_IN_PROJECT =
    "Az órarendi cél nem tartozik a megnyitott órarendhez.";
inline constexpr std::string_view RELATED_CLASS_NEEDS_TARGET =
    "Kapcsolódó osztály csak órarendi célhoz állítható be.";
inline constexpr std::string_view RELATED_CLASS_NOT_IN_PROJECT =
    "A kiválasztott osztályok egyike nem az aktív órarendhez tartozik.";
}  // namespace lesson_card_messages

inline constexpr std::string_view NO_TEACHER_NAME = "Nincs tanár";
inline constexpr std::string_view NO_SUBJECT_NAME = "Nincs tantárgy";
inline constexpr std::string_view RELATED_CLASS_NOTE =
    "Az órakártya szerkesztőjében mentett kapcsolódó osztály.";

// The related classes a form sent. Not sent (both empty) keeps the target's current classes; a list, even
// an empty one, replaces them, and so does a single id (0 meaning the empty set). The list wins over the
// single id.
struct RelatedClassChoice {
  std::optional<std::vector<std::int64_t>> ids;
  std::optional<std::int64_t> id;

  bool sent() const noexcept { return ids.has_value() || id.has_value(); }
};

// What the card editor sends for a card.
struct LessonCardInput {
  std::string subject_name;
  std::string teacher_name;
  std::optional<std::int64_t> target_id;  // an id without a row is refused like a target of another project
  RelatedClassChoice related_classes;
  std::string room_name;
  std::string week_type = "Minden héten";
  std::string note;
  // Creation: parse_weekly_hours (1 when not sent). Update: written only when it reads as a number above 0.
  std::optional<Value> weekly_hours;
};

// `create_lesson_card`'s answer: the first card and every card of the creation, in creation order (the
// first included): `dorvas_generated_cards`.
struct CreatedLessonCards {
  TimetableLessonCard card;
  std::vector<TimetableLessonCard> dorvas_generated_cards;
};

// `create_lesson_card`: one card per weight of the weekly hours (_card_weights: 1.0 per whole hour, 0.5
// for a half), indexes 1..n, source "manual", one series "manual-<project id or 0>-<32 hex digits>", the
// cleaned names or "Nincs tanár" / "Nincs tantárgy", class and group names from the target and its first
// related class, the hours on every card. A 0.5 card is "alternating_week", in week "A" or "B" (and of
// that default week type) only when the week type sent is "Hét A" or "Hét B"; every other card is weekly
// "Minden héten", "unassigned". Refuses weekly hours that are no positive whole or half number
// (WEEKLY_HOURS_MESSAGE) or more whole hours than a week holds (WEEKLY_HOURS_LIMIT_MESSAGE), a target id that
// names no row or a target not among the project's active targets (TARGET_NOT_IN_PROJECT), and related
// classes as _replace_card_related_classes does. Commits, regenerates the project's conflicts.
CreatedLessonCards create_lesson_card(Session& session, const LessonCardInput& input,
                                      std::optional<std::int64_t> project_id = std::nullopt);

// `update_lesson_card`: nullopt (nothing changed) for a card not in the project, or a target id that names
// no row or a target not among the project's active targets. Empty names keep the old ones; no target id
// clears the target; the default week type is the one sent when it is a week type, else "Minden héten";
// the card's first placement gets the same target, week type and room (written directly). Weight,
// frequency, week assignment, series and index stay. Commits, regenerates the project's conflicts.
std::optional<TimetableLessonCard> update_lesson_card(Session& session, std::int64_t card_id,
                                                      const LessonCardInput& input,
                                                      std::optional<std::int64_t> project_id = std::nullopt);

// `delete_lesson_card`: the card and its placements; false (nothing changed) when the card is not in the
// project. Commits, regenerates the project's conflicts.
bool delete_lesson_card(Session& session, std::int64_t card_id,
                        std::optional<std::int64_t> project_id = std::nullopt);

// What the card editor shows of one card: the card, its target (none when it has none or it is not in the
// project), the classes the target is linked to in ascending id order (a class target among its own), and
// the card's first placement (its lowest placement id).
struct LessonCardEditorView {
  TimetableLessonCard card;
  std::optional<ScheduleTarget> target;
  std::vector<std::int64_t> linked_class_ids;
  std::optional<TimetablePlacement> placement;
};

// `lesson_card_editor_view`: the editor's view of one card; nullopt for a card not in the project.
std::optional<LessonCardEditorView> lesson_card_editor_view(
    Session& session, std::int64_t card_id, std::optional<std::int64_t> project_id = std::nullopt);

// `_replace_card_related_classes`: makes the classes of `target` (none: no target) the chosen set and
// returns them in target display order. Without a target any chosen id is refused
// (RELATED_CLASS_NEEDS_TARGET); ids above 0 are kept, a class target adds itself; every one must be an
// active class target of the project (RELATED_CLASS_NOT_IN_PROJECT). Both checks come before any link is
// deleted. Then every class link of the target goes and one confirmed, high-confidence "user" link per
// class is written, the first primary, a class's own link "direct_class", the others "manually_added".
// A non-class target's payload (and its master row, with linked_class_names) records the state "manual",
// or "none" for an empty set. Does not commit.
std::vector<ScheduleTarget> _replace_card_related_classes(
    Session& session, const ScheduleTarget* target, const RelatedClassChoice& choice,
    std::optional<std::int64_t> project_id = std::nullopt);

// `_current_card_related_classes`: the classes the target's links point to, plus itself when it is a class,
// as class targets of the project (active or not), in target display order. Reads only.
std::vector<ScheduleTarget> _current_card_related_classes(
    Session& session, const ScheduleTarget* target, std::optional<std::int64_t> project_id = std::nullopt);

// `set_room_for_target`: writes `room_name` (cleaned; empty clears) onto every placement of the class or
// group named `target_name`: a class's view (itself and every target linked to it) by the placement's
// target, else its card's; an unknown name onto placements whose card's target KRÉTA name (else the
// placement's target's, else the card's lesson_target_name) equals the cleaned name exactly. With
// `only_missing`, placements that have a room keep it. Returns the number written; commits and regenerates
// the project's conflicts. An empty target name returns 0 without a commit.
std::int64_t set_room_for_target(Session& session, std::string_view target_name, std::string_view room_name,
                                 bool only_missing = false,
                                 std::optional<std::int64_t> project_id = std::nullopt);

// What `set_room_for_target` with the same arguments would do, read without writing: `lessons` placements
// of the target, `with_room` of them already with a room, `updated` it would write (the ones with a room
// left out under `only_missing`) and `overwritten` of those whose room it would replace by another.
// `known_target` is false when the name is no class or group of the project and no placed lesson bears it.
// `new_collisions` are the room collisions the change would bring that the project does not have yet
// (two of the target's lessons sharing a slot, or a lesson of the room already there), as the conflict
// computation words them, in its order: one per colliding pair.
struct RoomForTargetCollision {
  std::string day;
  std::int64_t period = 0;
  std::string description;  // the two lessons, as the checks page names them

  bool operator==(const RoomForTargetCollision&) const = default;
};
struct RoomForTargetPreview {
  bool known_target = false;
  std::int64_t lessons = 0;
  std::int64_t with_room = 0;
  std::int64_t updated = 0;
  std::int64_t overwritten = 0;
  std::vector<RoomForTargetCollision> new_collisions;
};
RoomForTargetPreview preview_room_for_target(Session& session, std::string_view target_name,
                                             std::string_view room_name, bool only_missing = false,
                                             std::optional<std::int64_t> project_id = std::nullopt);

// `reset_timetable_module`: deletes the project's conflicts, placements, lesson cards and teaching
// assignments; without a project also every "timetable_" finding, every parallel block (with its items),
// target membership and hand-made class link of the selected school year, and the saved start mode.
// Commits, then rebuilds the automatic class links. Master data, targets, the project and, with a project,
// its blocks and hand-made links stay; conflicts are not regenerated.
void reset_timetable_module(Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// Cards and placements named by id in a request: each answers only what belongs to the project given
// (none without one, unless said otherwise), so an id of another project reads as missing. One query each.
// Reads only.

// The card `card_id` when it is the project's.
std::optional<TimetableLessonCard> project_card(Session& session, std::int64_t card_id,
                                                std::optional<std::int64_t> project_id);

// The project's cards among `card_ids`, in id order.
std::vector<TimetableLessonCard> project_cards_among(Session& session, const std::set<std::int64_t>& card_ids,
                                                     std::optional<std::int64_t> project_id);

// The ids of the project's cards; without a project, of every card of the selected school year.
std::set<std::int64_t> project_card_ids(Session& session, std::optional<std::int64_t> project_id);

// The placement `placement_id` when it is the project's.
std::optional<TimetablePlacement> project_placement(Session& session, std::int64_t placement_id,
                                                    std::optional<std::int64_t> project_id);

// The card's placement of the lowest id in the project (the one a move of the card moves).
std::optional<TimetablePlacement> first_card_placement(Session& session, std::int64_t card_id,
                                                       std::optional<std::int64_t> project_id);

}  // namespace dorvas
