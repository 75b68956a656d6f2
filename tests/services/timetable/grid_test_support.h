/*
 * Inserts single rows of a timetable project for tests, with defaults for what a test leaves out.
 * A test first creates a project, passes its id to the card, link and member helpers, and then
 * uses the returned ids to build placements and conflict rows. Each helper writes through the
 * caller's session and leaves the commit to the caller, so several rows can be set up or rolled
 * back together.
 */
#pragma once
// Small hand-made projects for the grid read models: cards, placements, class links, memberships and
// conflict rows, each inserted with only the fields a test names.

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/row_mapping.h"
#include "app/models/timetable_rows.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas::testing {

// Describes a weekly, unlocked card without target, block, class or group. A test overrides the
// fields it is about; the optional ones left empty reach the row as null.
struct CardFields {
  std::optional<std::int64_t> target;
  std::string teacher = "Minta Tanár";
  std::string subject = "Matematika";
  std::optional<std::int64_t> teacher_id;
  std::optional<std::string> series;
  std::optional<std::string> room;  // preferred room
  double weight = 1.0;
  std::string frequency = "weekly";
  std::string week_assignment = "unassigned";
  std::string default_week = "Minden héten";
  std::optional<std::int64_t> block;
  bool locked = false;
  std::optional<std::string> class_name;
  std::optional<std::string> group_name;
};

// A placement for Monday's first period in room 101, open at both ends of its validity. Setting
// room to nullopt gives a placement without a room.
struct PlacementFields {
  std::string day = "Hétfő";
  std::int64_t period = 1;
  std::optional<std::string> room = std::string("101");
  std::string week = "Minden héten";
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::int64_t> target;
};

class GridTest : public ScheduleTargetTest {
 protected:
  // A project of the school year in status "ready".
  std::int64_t add_ready_project(Session& s, std::string name = "Órarend") const {
    const std::int64_t id =
        s.insert(require_table("timetable_workspaces"), {{"name", std::move(name)},
                                                         {"school_year", std::string("2026/2027")},
                                                         {"status", std::string("ready")}});
    return id;
  }

  // Copies the given fields one by one; whatever is not named here, such as source_type and
  // is_placed, keeps the model's own default.
  std::int64_t add_card(Session& s, std::int64_t project, const CardFields& given) const {
    TimetableLessonCard card;
    card.workspace_id = project;
    card.schedule_target_id = given.target;
    card.teacher_name = given.teacher;
    card.subject_name = given.subject;
    card.teacher_id = given.teacher_id;
    card.series_id = given.series;
    card.preferred_room_name = given.room;
    card.weekly_weight = given.weight;
    card.frequency = given.frequency;
    card.week_assignment = given.week_assignment;
    card.default_week_type = given.default_week;
    card.parallel_block_id = given.block;
    card.is_locked = given.locked;
    card.class_name = given.class_name;
    card.group_name = given.group_name;
    return s.insert(require_table("timetable_lesson_cards"), to_insert_values(card));
  }

  // Writes the placement row alone. The card's is_placed is not touched, and the placement gets
  // its own target from the given fields, which may differ from the card's or be absent.
  std::int64_t place(Session& s, std::int64_t project, std::int64_t card,
                     const PlacementFields& given) const {
    TimetablePlacement placement;
    placement.workspace_id = project;
    placement.lesson_card_id = card;
    placement.schedule_target_id = given.target;
    placement.week_type = given.week;
    placement.day = given.day;
    placement.period = given.period;
    placement.room_name = given.room;
    placement.validity_start = given.start;
    placement.validity_end = given.end;
    return s.insert(require_table("timetable_placements"), to_insert_values(placement));
  }

  // Both ids are schedule targets: the first is the group, the second the class it belongs to.
  // Swapping them would make the class a child of its group.
  std::int64_t link(Session& s, std::int64_t project, std::int64_t target, std::int64_t class_target) const {
    ScheduleTargetClassLink row;
    row.workspace_id = project;
    row.schedule_target_id = target;
    row.class_target_id = class_target;
    row.relation_type = "direct_group_parent";
    return s.insert(require_table("schedule_target_class_links"), to_insert_values(row));
  }

  std::int64_t add_conflict(Session& s, std::int64_t project, std::string type, std::string title,
                            std::optional<std::int64_t> card, std::optional<std::int64_t> placement,
                            std::optional<std::string> key = std::nullopt) const {
    TimetableConflict row;
    row.workspace_id = project;
    row.severity = "Kritikus";
    row.conflict_type = std::move(type);
    row.title = std::move(title);
    // The description repeats the title, which was moved into the row a line earlier; reading
    // row.title instead of the parameter is what keeps the text.
    row.description = row.title;
    row.lesson_card_id = card;
    row.placement_id = placement;
    row.related_key = std::move(key);
    return s.insert(require_table("timetable_conflicts"), to_insert_values(row));
  }

  std::int64_t add_member(Session& s, std::int64_t project, std::int64_t target,
                          std::optional<std::string> education_id) const {
    TargetMembership row;
    row.workspace_id = project;
    row.schedule_target_id = target;
    row.education_id = std::move(education_id);
    return s.insert(require_table("target_memberships"), to_insert_values(row));
  }
};

}  // namespace dorvas::testing
