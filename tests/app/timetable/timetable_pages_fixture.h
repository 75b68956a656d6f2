/*
 * Gives page builder tests a committed, empty timetable project and helpers that insert single
 * rows into it. SetUp stores the project's id in project_, and the insert helpers write that id as
 * workspace_id, so their rows belong to one project. The helpers work in the session the caller
 * passes and do not commit, which leaves the test to decide when its rows become visible to other
 * sessions. conflict_row stands apart: it fills a TimetableConflict in memory and touches no
 * table.
 */
#pragma once
// A timetable project built row by row for the page builders' tests: targets, cards, placements,
// assignments and conflict rows with the ids a test names, so expected texts and links can be written out.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/session.h"
#include "app/models/schema.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas::testing {

class TimetablePagesTest : public TimetableProjectTest {
 protected:
  // The base class is set up first because the insert relies on the database it prepares. The
  // commit lets sessions opened later by a test see the project.
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = s.insert(require_table("timetable_workspaces"),
                        {{"name", std::string("Minta órarend")}, {"school_year", std::string("2026/2027")}});
    s.commit();
  }

  // Turns an absent id into an empty Value, so the column is left without a value instead of
  // holding 0. A bare std::nullopt would fit both overloads equally well and not compile; pass a
  // typed optional.
  static Value opt(const std::optional<std::int64_t>& id) { return id ? Value(*id) : Value(); }
  static Value opt(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

  // Writes the name to both name and kreta_name, so a test cannot tell from these rows which of
  // the two columns a page shows.
  std::int64_t add_target(Session& s, std::int64_t id, const std::string& type,
                          const std::string& name) const {
    return s.insert(require_table("schedule_targets"), {{"id", id},
                                                        {"workspace_id", project_},
                                                        {"target_type", type},
                                                        {"name", name},
                                                        {"kreta_name", name}});
  }

  // Both ids are rows of schedule_targets: the group first, then its class. Swapping them would
  // compile unnoticed, since both are plain integers.
  void link(Session& s, std::int64_t target, std::int64_t class_target) const {
    s.insert(require_table("schedule_target_class_links"),
             {{"workspace_id", project_},
              {"schedule_target_id", target},
              {"class_target_id", class_target},
              {"relation_type", std::string("direct_group_parent")}});
  }

  // Set the id in each test: the default 0 is inserted as it stands, so two cards left at it would
  // claim the same id. The teacher's name and teacher_id are independent, which allows a card that
  // has a name but no linked teacher.
  struct CardFields {
    std::int64_t id = 0;
    std::optional<std::int64_t> target;
    std::string teacher = "Minta Tanár";
    std::string subject = "Matematika";
    std::optional<std::int64_t> teacher_id;
    std::optional<std::int64_t> assignment;
    std::optional<std::string> group_name;
  };
  std::int64_t add_card(Session& s, const CardFields& given) const {
    return s.insert(require_table("timetable_lesson_cards"), {{"id", given.id},
                                                              {"workspace_id", project_},
                                                              {"schedule_target_id", opt(given.target)},
                                                              {"teacher_id", opt(given.teacher_id)},
                                                              {"assignment_id", opt(given.assignment)},
                                                              {"teacher_name", given.teacher},
                                                              {"subject_name", given.subject},
                                                              {"group_name", opt(given.group_name)}});
  }

  // Without the last two arguments the lesson is held every week in room 101. Pass std::nullopt as
  // the room for a placement that has none; an empty string would be stored as text.
  std::int64_t add_placement(Session& s, std::int64_t id, std::int64_t card, const std::string& day,
                             std::int64_t period, const std::string& week = "Minden héten",
                             std::optional<std::string> room = std::string("101")) const {
    return s.insert(require_table("timetable_placements"), {{"id", id},
                                                            {"workspace_id", project_},
                                                            {"lesson_card_id", card},
                                                            {"day", day},
                                                            {"period", period},
                                                            {"week_type", week},
                                                            {"room_name", opt(room)}});
  }

  // The card, placement and key stay unset unless given, so a conflict can point at a card, a
  // placement, both or neither.
  struct ConflictFields {
    std::int64_t id = 0;
    std::string type;
    std::optional<std::int64_t> card;
    std::optional<std::int64_t> placement;
    std::optional<std::string> key;
    std::string severity = "Kritikus";
    std::string title = "Cím";
    std::string description = "Leírás.";
  };
  std::int64_t add_conflict(Session& s, const ConflictFields& given) const {
    return s.insert(require_table("timetable_conflicts"), {{"id", given.id},
                                                           {"workspace_id", project_},
                                                           {"severity", given.severity},
                                                           {"conflict_type", given.type},
                                                           {"title", given.title},
                                                           {"description", given.description},
                                                           {"lesson_card_id", opt(given.card)},
                                                           {"placement_id", opt(given.placement)},
                                                           {"related_key", opt(given.key)}});
  }

  // Holds 0 until SetUp has inserted the project, so the helpers are of use from the test body
  // onwards.
  std::int64_t project_ = 0;
};

// A conflict row in memory, as read from the table.
inline TimetableConflict conflict_row(std::int64_t id, std::string type, std::optional<std::string> key,
                                      std::optional<std::int64_t> card = std::nullopt,
                                      std::optional<std::int64_t> placement = std::nullopt,
                                      std::string severity = "Kritikus") {
  // Fields not given here, such as the title and description, keep the defaults of
  // TimetableConflict.
  TimetableConflict row;
  row.id = id;
  row.conflict_type = std::move(type);
  row.related_key = std::move(key);
  row.lesson_card_id = card;
  row.placement_id = placement;
  row.severity = std::move(severity);
  return row;
}

}  // namespace dorvas::testing
