/*
 * Compares the complete JSON that the lesson card editor receives for an unplaced card and for a
 * card with two placements, and checks that a card of another project yields nothing. The cards
 * are seeded with deliberate gaps, such as empty week type or zero hours, so that the expected
 * objects show which field steps in for which. Objects of type ordered_json keep their keys in
 * insertion order and compare in that order, so the sequence of keys counts as well as the values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/app/timetable/lesson_card_payloads.h"
#include "tests/services/timetable/lesson_card_test_support.h"

namespace dorvas {
namespace {

using LessonCardEditorPayloadTest = testing::LessonCardTest;

TEST_F(LessonCardEditorPayloadTest, TheEditorPayloadOfAnUnplacedAndOfAPlacedCard) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  // Class 9.B is inserted before 9.A, so the order of the ids need not match the order of the
  // names.
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  // Target 9.A is linked to itself as well as to 9.B, which is why the placed card is expected to
  // list two classes.
  add_link(s, project, a, a, "direct_class", "high", true);
  add_link(s, project, a, b, "manually_added", "high", true);
  // This card has no target, no week type and zero weekly hours. Only its group name and a weight
  // of 0.5 are left for the payload to draw on.
  const std::int64_t unplaced =
      add_card(s, project, "Kiss Éva", "Matematika", std::nullopt, [](TimetableLessonCard& c) {
        c.group_name = "Szakkör";
        c.default_week_type = "";
        c.weekly_hours = 0;
        c.weekly_weight = 0.5;
      });
  const std::int64_t placed = add_card(s, project, "Nagy Olga", "Kémia", a, [](TimetableLessonCard& c) {
    c.class_name = "9.A";
    c.preferred_room_name = "Labor";
    c.series_id = "manual-1-ab";
    c.source_type = "manual";
    c.card_index = 2;
    c.weekly_hours = 2;
    c.note = "megjegyzés";
  });
  // The first placement has no room and the second has K1. The payload describes a single
  // placement, so these differences reveal which one it took.
  const std::int64_t first = add_placement(s, project, placed, "Kedd", 3, "Hét A");
  add_placement(s, project, placed, "Péntek", 1, "Hét B", "K1");
  const std::int64_t foreign = add_card(s, other, "Nagy Olga", "Kémia");

  // Szakkör stands in as the target name, the empty week type becomes Minden héten, and zero hours
  // give way to the weight, 0.5. Without a placement, day and period are empty strings while the
  // placement id is null. The linked classes are an empty array, not null.
  const nlohmann::ordered_json expected_unplaced = {{"id", unplaced},
                                                    {"subject_name", "Matematika"},
                                                    {"teacher_name", "Kiss Éva"},
                                                    {"schedule_target_id", nullptr},
                                                    {"schedule_target_name", "Szakkör"},
                                                    {"linked_class_id", nullptr},
                                                    {"linked_class_ids", nlohmann::ordered_json::array()},
                                                    {"class_name", nullptr},
                                                    {"group_name", "Szakkör"},
                                                    {"preferred_room_name", ""},
                                                    {"room_name", ""},
                                                    {"week_type", "Minden héten"},
                                                    {"note", ""},
                                                    {"weekly_hours", 0.5},
                                                    {"is_placed", false},
                                                    {"placement_id", nullptr},
                                                    {"day", ""},
                                                    {"period", ""},
                                                    {"source_type", "ttf"},
                                                    {"frequency", "weekly"},
                                                    {"week_assignment", "unassigned"},
                                                    {"card_index", 1},
                                                    {"series_id", ""}};
  EXPECT_EQ(lesson_card_editor_payload(s, unplaced, project), expected_unplaced);

  // Week, day, period and id come from the Tuesday placement, the first one added. Its missing
  // room stays null: neither the preferred room Labor nor K1 from the Friday placement fills it.
  // Hours are the stored 2, since they are not zero. The linked classes are in ascending id order
  // and the single linked class is the smallest, so min and max keep the test independent of how
  // ids are handed out.
  const nlohmann::ordered_json expected_placed = {{"id", placed},
                                                  {"subject_name", "Kémia"},
                                                  {"teacher_name", "Nagy Olga"},
                                                  {"schedule_target_id", a},
                                                  {"schedule_target_name", "9.A"},
                                                  {"linked_class_id", std::min(a, b)},
                                                  {"linked_class_ids", {std::min(a, b), std::max(a, b)}},
                                                  {"class_name", "9.A"},
                                                  {"group_name", nullptr},
                                                  {"preferred_room_name", "Labor"},
                                                  {"room_name", nullptr},
                                                  {"week_type", "Hét A"},
                                                  {"note", "megjegyzés"},
                                                  {"weekly_hours", 2.0},
                                                  {"is_placed", true},
                                                  {"placement_id", first},
                                                  {"day", "Kedd"},
                                                  {"period", 3},
                                                  {"source_type", "manual"},
                                                  {"frequency", "weekly"},
                                                  {"week_assignment", "unassigned"},
                                                  {"card_index", 2},
                                                  {"series_id", "manual-1-ab"}};
  EXPECT_EQ(lesson_card_editor_payload(s, placed, project), expected_placed);
  // The card exists, but in the other project, so asking for it under this project gives no
  // payload.
  EXPECT_EQ(lesson_card_editor_payload(s, foreign, project), std::nullopt);
}

}  // namespace
}  // namespace dorvas
