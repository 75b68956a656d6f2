#pragma once
// What the daily and the weekly overview share: their rows (one per class, teacher, room or subject, and
// the row of lessons without a room), the facts every lesson item carries, the cells, and the reading of
// targets, class links and conflicts that both do once per call.
//
// Row keys are the overview row keys of the unplaced panel: "target:" + class target id, "teacher:" /
// "room:" / "subject:" + canonical name, and OVERVIEW_MISSING_ROOM_KEY.
//
// Reads only; threads: like the session.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/placed_lessons.h"

namespace dorvas {

inline constexpr std::string_view OVERVIEW_MISSING_ROOM_KEY = "room:__missing__";
inline constexpr std::string_view OVERVIEW_MISSING_ROOM_NAME = "Nincs terem";
inline constexpr std::string_view OVERVIEW_MISSING_ROOM_SUBTITLE = "Elhelyezett, terem nélküli órák";
inline constexpr std::string_view OVERVIEW_NO_TARGET_NAME = "Nincs órarendi cél";
inline constexpr std::string_view OVERVIEW_NO_TEACHER = "Nincs tanár";

// The mode of an overview: "class", "teacher", "room" or "subject"; anything else counts as "class".
std::string overview_mode(std::string_view mode);

// The non-empty `parts` joined by `separator`.
std::string _join_nonempty(const std::vector<std::string>& parts, std::string_view separator);

// One row of an overview, without its cells.
struct OverviewRow {
  std::string key;
  std::string name;
  std::string subtitle;  // class rows: student count + " fő" (none for 0); the no-room row its subtitle
  std::string editor_view;
  std::string editor_name;
  std::optional<std::int64_t> target_id;   // class rows
  std::optional<std::int64_t> teacher_id;  // teacher rows: the project's teacher id of the name, if any
  std::optional<std::string> room_name;    // room rows ("" on the no-room row)
  bool is_missing_entity = false;          // the no-room row
  std::int64_t lesson_count = 0;           // lesson items in the row's cells
  std::string search_key;                  // canonical name

  bool operator==(const OverviewRow&) const = default;
};

// What every lesson item of both overviews carries.
struct OverviewItemFacts {
  std::int64_t card_id = 0;
  std::int64_t placement_id = 0;
  std::optional<std::int64_t> target_id;  // the card's target id
  std::string projection_id;
  std::string projection_type;         // the mode
  std::string projection_key;          // the row key
  std::string row_id;                  // the row key
  std::string day_key;                 // the placement's day
  std::int64_t period_id = 0;          // the placement's period
  std::optional<std::string> room_id;  // canonical room, none when the room is empty
  std::optional<std::int64_t> teacher_id;
  std::string teacher_name;
  std::string subject_name;
  std::string target_name;
  std::string room_name;    // the cleaned room, or empty text
  std::string room_status;  // the room, or the mode's "no room" text
  std::string week_type;    // effective week type of the card for the placement
  bool is_half = false;     // weekly weight below 1, or an alternating card
  bool ab_warning = false;  // an alternating card whose week assignment is neither A nor B
  bool missing_room = false;
  bool is_conflict = false;
  std::vector<std::string> conflict_titles;  // distinct, Hungarian order
  std::string validity_label;                // start " – " end, an empty side left out
  std::string validity_start;
  std::string validity_end;
  std::string full_label;

  bool operator==(const OverviewItemFacts&) const = default;
};

template <class Item>
struct OverviewCell {
  std::string cell_id;
  std::string row_id;
  std::string day_key;
  std::int64_t period_id = 0;
  std::vector<Item> items;  // sorted
  bool has_conflict = false;
  bool has_multiple = false;

  // The first two items, and the ones after them.
  std::span<const Item> visible_items() const {
    return std::span<const Item>(items).first(std::min<std::size_t>(items.size(), 2));
  }
  std::span<const Item> extra_items() const {
    return std::span<const Item>(items).subspan(std::min<std::size_t>(items.size(), 2));
  }
  bool operator==(const OverviewCell&) const = default;
};

// ---- The shared reading (internal to the two overviews) ----

// The project's active, non-technical targets in target display order, with the class ids each one's
// class links name among them, in link order. Two queries.
struct OverviewTargets {
  std::vector<ScheduleTarget> targets;
  std::unordered_map<std::int64_t, const ScheduleTarget*> by_id;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> linked_classes;

  OverviewTargets() = default;
  OverviewTargets(const OverviewTargets&) = delete;
  OverviewTargets& operator=(const OverviewTargets&) = delete;
};
// A row of a named thing ("teacher:" + canonical name and so on); `editor_view` empty: no editor link.
OverviewRow _named_overview_row(std::string_view prefix, const std::string& name,
                                std::string_view editor_view);

void _load_overview_targets(Session& session, std::optional<std::int64_t> project, OverviewTargets& out);

// The class rows: one per class target in target order, a class whose canonical name is empty or already
// taken getting none; and per target the keys of the rows its lessons go to (its own, then those of its
// linked classes, without repeats).
struct ClassRows {
  std::vector<OverviewRow> rows;
  std::unordered_map<std::int64_t, std::vector<std::string>> keys_by_target;
};
ClassRows _class_overview_rows(const OverviewTargets& targets);

// Named rows ("teacher:", "room:", "subject:"): the names cleaned, one per canonical name (the first
// spelling wins), empty ones dropped, in Hungarian order.
std::vector<std::string> _distinct_overview_names(const std::vector<std::string>& names);

// The conflict titles of each lesson: the project's conflict rows of OVERVIEW_ACTUAL_CONFLICT_TYPES by
// their card and their placement; a row with neither, kept from older data, by its key
// "week|day|period|..." on every lesson of that slot when the week key is one of `week_type`'s, the
// canonical day one of `days` and the period one of `periods`. One query.
std::unordered_map<std::int64_t, std::vector<std::string>> _overview_conflict_titles(
    Session& session, std::optional<std::int64_t> project, const std::vector<PlacedLesson>& lessons,
    std::string_view week_type, const std::vector<std::string>& days,
    const std::vector<std::int64_t>& periods);

// The target of a lesson (the card's, else the placement's) and its name: the KRÉTA name among
// `targets`, else lesson_target_name of the card, else OVERVIEW_NO_TARGET_NAME.
std::optional<std::int64_t> _lesson_target_id(const PlacedLesson& lesson);
std::string _overview_target_name(const PlacedLesson& lesson, const OverviewTargets& targets);

// The facts of a lesson that do not depend on its row; `no_room` is the mode's text for an empty room.
OverviewItemFacts _overview_item_facts(const PlacedLesson& lesson, const OverviewTargets& targets,
                                       const std::vector<std::string>& conflict_titles,
                                       std::string_view no_room);

// The keys of the rows a lesson belongs to in `mode` (rows that may not exist included).
std::vector<std::string> _lesson_row_keys(std::string_view mode, const PlacedLesson& lesson,
                                          const ClassRows& class_rows);

}  // namespace dorvas
