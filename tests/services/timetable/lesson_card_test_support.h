/*
 * Inserts rows straight into the tables, without going through the services under test. A helper
 * fills a model struct, turns it into insert values and returns the new id, which the next helper
 * can take: a target id for a card, a card id for a placement. Nothing is committed here, so the
 * caller commits before another session or a committed read is to see the rows.
 */
#pragma once
// Cards, placements and class links for the card-panel and card-service tests, on top of the schedule
// target rows.

#include <optional>
#include <string>

#include "app/models/row_mapping.h"
#include "app/models/timetable_rows.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas::testing {

class LessonCardTest : public ScheduleTargetTest {
 protected:
  // A weekly one-hour card of `project`; `change` adjusts the row before it is inserted.
  template <class Change>
  std::int64_t add_card(Session& s, std::optional<std::int64_t> project, std::string teacher,
                        std::string subject, std::optional<std::int64_t> target, Change change) const {
    TimetableLessonCard card;
    card.workspace_id = project;
    card.teacher_name = std::move(teacher);
    card.subject_name = std::move(subject);
    card.schedule_target_id = target;
    // Runs after the named fields are set, so it can override any of them, the project included;
    // fields that nobody sets keep the struct's defaults.
    change(card);
    return s.insert(require_table("timetable_lesson_cards"), to_insert_values(card));
  }
  std::int64_t add_card(Session& s, std::optional<std::int64_t> project, std::string teacher,
                        std::string subject, std::optional<std::int64_t> target = std::nullopt) const {
    return add_card(s, project, std::move(teacher), std::move(subject), target, [](TimetableLessonCard&) {});
  }

  // By default a placement falls on Monday's first period, so two calls without day and period
  // share a slot.
  std::int64_t add_placement(Session& s, std::optional<std::int64_t> project, std::int64_t card,
                             std::string day = "Hétfő", std::int64_t period = 1,
                             std::string week_type = "Minden héten",
                             std::optional<std::string> room = std::nullopt) const {
    TimetablePlacement placement;
    placement.workspace_id = project;
    placement.lesson_card_id = card;
    placement.day = std::move(day);
    placement.period = period;
    placement.week_type = std::move(week_type);
    placement.room_name = std::move(room);
    return s.insert(require_table("timetable_placements"), to_insert_values(placement));
  }

  // The defaults describe an unconfirmed link inferred from a name; a test of a confirmed link
  // passes the last argument.
  std::int64_t add_link(Session& s, std::optional<std::int64_t> project, std::int64_t target,
                        std::int64_t class_target, std::string relation = "inferred_from_name",
                        std::string confidence = "medium", bool confirmed = false) const {
    ScheduleTargetClassLink link;
    link.workspace_id = project;
    link.schedule_target_id = target;
    link.class_target_id = class_target;
    link.relation_type = std::move(relation);
    link.confidence = std::move(confidence);
    link.is_confirmed = confirmed;
    return s.insert(require_table("schedule_target_class_links"), to_insert_values(link));
  }

  TimetableLessonCard card(Session& s, std::int64_t id) const {
    // Reads through the given session, so rows it has not committed yet are found; the id must
    // exist, since value() is taken directly.
    return from_row<TimetableLessonCard>(s.get(require_table("timetable_lesson_cards"), id).value().values());
  }
};

}  // namespace dorvas::testing
