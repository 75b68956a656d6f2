#include "app/app/timetable/lesson_card_payloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/models/row_mapping.h"
#include "app/services/timetable/workspaces.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using nlohmann::ordered_json;

class LessonCardPayloadTest : public testing::TimetablePagesTest {
 protected:
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, project_));
    add_target(s, 7, "class", "9.A");
    add_card(s, {.id = 1, .target = 7, .teacher_id = 12});
    s.update_row(*find_table("timetable_lesson_cards"), std::int64_t{1},
                 {{"preferred_room_name", std::string("Kémia labor")},
                  {"default_week_type", std::string("Hét B")},
                  {"weekly_hours", 0.0},
                  {"weekly_weight", 0.5},
                  {"note", std::string("Megjegyzés")}});
    add_card(s, {.id = 2, .target = 7});
    add_placement(s, 21, 2, "Kedd", 4, "Minden héten", std::string("-"));
    add_placement(s, 20, 2, "Hétfő", 3, "Hét A", std::string("101"));
    add_conflict(s, {.id = 1,
                     .type = "teacher_collision",
                     .card = 2,
                     .placement = 20,
                     .key = "A|Hétfő|3|t|20|9",
                     .title = "Tanári ütközés",
                     .description = "Ütközik."});
    add_conflict(
        s, {.id = 2, .type = "teacher_collision", .card = 2, .placement = 21, .key = "A|Kedd|4|t|21|9"});
    add_conflict(s, {.id = 3, .type = "missing_room", .card = 2, .placement = 21});
    s.commit();
  }

  TimetableLessonCard card(Session& s, std::int64_t id) {
    return from_row<TimetableLessonCard>(s.get(*find_table("timetable_lesson_cards"), id)->values());
  }
  TimetablePlacement placement(Session& s, std::int64_t id) {
    return from_row<TimetablePlacement>(s.get(*find_table("timetable_placements"), id)->values());
  }
};

TEST_F(LessonCardPayloadTest, AnUnplacedCardHasEmptyTextsWhereAPlacementWouldBe) {
  Session s = session();
  const ordered_json payload = _lesson_card_payload(s, card(s, 1));
  EXPECT_EQ(payload["id"], 1);
  EXPECT_EQ(payload["card_id"], 1);
  EXPECT_TRUE(payload["placement_id"].is_null());
  EXPECT_EQ(payload["target_id"], 7);
  EXPECT_EQ(payload["teacher_id"], 12);
  EXPECT_EQ(payload["target_name"], "9.A");
  EXPECT_EQ(payload["class_name"], "");
  EXPECT_EQ(payload["day"], "");
  EXPECT_EQ(payload["period"], "");
  EXPECT_EQ(payload["validity_start"], "");
  EXPECT_EQ(payload["room_name"], "Kémia labor");
  EXPECT_EQ(payload["week_type"], "Hét B");
  EXPECT_EQ(payload["note"], "Megjegyzés");
  EXPECT_EQ(payload["weekly_hours"], 0.5);  // 0 counts as missing: the weekly weight
  EXPECT_EQ(payload["lesson_length"], 1.0);
  EXPECT_FALSE(payload["missing_room"].get<bool>());
  EXPECT_EQ(payload["status"], "allowed");
  EXPECT_EQ(payload["warning_codes"], ordered_json::array());
  EXPECT_EQ(payload["conflicts"], ordered_json::array());
  EXPECT_FALSE(payload["has_conflict"].get<bool>());
  EXPECT_EQ(payload["compatible_row_keys"]["class"], ordered_json::array({"target:7"}));
  EXPECT_EQ(payload["bundle_key"].get<std::string>().size(), 64u);
  std::vector<std::string> members;
  for (const auto& [key, value] : payload.items()) members.push_back(key);
  EXPECT_THAT(members,
              ::testing::ElementsAre(
                  "id", "card_id", "placement_id", "target_id", "teacher_id", "subject_name", "teacher_name",
                  "target_name", "class_name", "group_name", "linked_class_names", "parallel_block_id",
                  "week_type", "room_name", "day", "period", "validity_start", "validity_end", "note",
                  "weekly_hours", "weekly_weight", "lesson_length", "frequency", "week_assignment",
                  "series_id", "card_index", "bundle_key", "compatible_row_keys", "missing_room", "status",
                  "conflict_codes", "warning_codes", "override_allowed", "conflicts", "has_conflict"));
}

TEST_F(LessonCardPayloadTest, APlacedCardDescribesItsLowestPlacementAndOnlyThatPlacementsClashes) {
  Session s = session();
  const ordered_json first = _lesson_card_payload(s, card(s, 2));
  EXPECT_EQ(first["placement_id"], 20);
  EXPECT_EQ(first["day"], "Hétfő");
  EXPECT_EQ(first["period"], 3);
  EXPECT_EQ(first["week_type"], "Hét A");
  EXPECT_TRUE(first["validity_start"].is_null());
  EXPECT_FALSE(first["missing_room"].get<bool>());
  EXPECT_EQ(first["status"], "conflict");
  EXPECT_EQ(first["conflict_codes"], ordered_json::array({"teacher_collision"}));
  EXPECT_EQ(first["conflicts"],
            ordered_json::parse(
                R"([{"code": "teacher_collision", "title": "Tanári ütközés", "message": "Ütközik."}])"));
  EXPECT_TRUE(first["override_allowed"].get<bool>());

  const TimetablePlacement second = placement(s, 21);
  const ordered_json other = _lesson_card_payload(s, card(s, 2), &second);
  EXPECT_EQ(other["placement_id"], 21);
  EXPECT_TRUE(other["missing_room"].get<bool>());  // "-" is no room
  EXPECT_EQ(other["room_name"], "-");
  EXPECT_EQ(other["conflict_codes"], ordered_json::array({"teacher_collision"}));  // missing_room is no clash
}

TEST_F(LessonCardPayloadTest, CommandPayloadsSayWhetherTheCommandWentThroughAndWithWhichCards) {
  Session s = session();
  TimetableEditResult warning;
  warning.status = "warning";
  warning.command = "move";
  warning.workspace_id = project_;
  warning.card_id = 2;
  warning.warnings.push_back(CommandMessage{"teacher_collision", "Ütközik."});
  warning.warnings.push_back(CommandMessage{"brand_new", "Új."});
  const ordered_json preview = _timetable_command_payload(s, warning);
  EXPECT_TRUE(preview["ok"].get<bool>());
  EXPECT_TRUE(preview["requires_confirmation"].get<bool>());
  EXPECT_FALSE(preview.contains("error"));
  EXPECT_FALSE(preview.contains("card"));
  EXPECT_EQ(preview["status"], "warning");
  EXPECT_EQ(
      _legacy_conflict_payload(warning),
      ordered_json::parse(R"([{"type": "teacher_collision", "title": "Tanári ütközés", "message": "Ütközik."},
                                    {"type": "brand_new", "title": "Órarendi ellenőrzés", "message": "Új."}])"));

  TimetableEditResult blocked;
  blocked.status = "blocked";
  blocked.blocks.push_back(CommandMessage{"stale", "Elavult nézet."});
  blocked.blocks.push_back(CommandMessage{"other", "Más."});
  const ordered_json refused = _timetable_command_payload(s, blocked, true);
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"], "Elavult nézet.");
  EXPECT_EQ(_legacy_conflict_payload(blocked), ordered_json::array());

  // Committed: card 2 moved off placement 20 (gone now), card 99 deleted meanwhile.
  s.delete_where(Query(*find_table("timetable_conflicts")));
  s.delete_row(*find_table("timetable_placements"), std::int64_t{20});
  TimetableEditResult committed;
  committed.status = "allowed";
  committed.committed = true;
  committed.workspace_id = project_;
  committed.card_id = 2;
  committed.placement_id = 21;
  committed.affected_placements = {{2, 20}, {99, 5}, {1, std::nullopt}};
  const ordered_json done = _timetable_command_payload(s, committed, true);
  EXPECT_TRUE(done["ok"].get<bool>());
  EXPECT_FALSE(done.contains("requires_confirmation"));
  EXPECT_EQ(done["card"]["placement_id"], 21);
  ASSERT_EQ(done["cards"].size(), 2u);
  EXPECT_EQ(done["cards"][0]["placement_id"], 21);  // its other placement
  EXPECT_EQ(done["cards"][1]["card_id"], 1);
  EXPECT_EQ(done["cards"][1]["period"], "");  // the unplaced form

  committed.card_id = 99;
  committed.affected_placements.clear();
  const ordered_json vanished = _timetable_command_payload(s, committed, true);
  EXPECT_EQ(vanished["card"], ordered_json::object());
  EXPECT_FALSE(vanished.contains("cards"));

  committed.committed = false;
  EXPECT_FALSE(_timetable_command_payload(s, committed, true)["ok"].get<bool>());
}

TEST(LessonCardBundles, EqualKeysStackWithinASectionAndTheLowestIdLeads) {
  std::vector<TimetableLessonCard> cards(5);
  const std::vector<std::int64_t> ids = {7, 4, 9, 5, 6};
  for (std::size_t i = 0; i < ids.size(); ++i) cards[i].id = ids[i];
  const std::map<std::int64_t, std::string> keys = {{7, "k"}, {4, "k"}, {9, "k"}, {5, ""}};
  EXPECT_EQ(_unplaced_bundle_projection(cards, keys), (std::map<std::int64_t, BundleProjection>{
                                                          {4, {3, true}},
                                                          {5, {1, true}},
                                                          {6, {1, true}},
                                                          {7, {3, false}},
                                                          {9, {3, false}},
                                                      }));
  std::vector<CardSection> sections(2);
  sections[0].key = "class";
  sections[0].cards = {cards[0], cards[1]};
  sections[1].key = "split";
  sections[1].cards = {cards[2], cards[0]};  // 7 twice: the last section wins
  EXPECT_EQ(_unplaced_bundle_projection(cards, keys, &sections), (std::map<std::int64_t, BundleProjection>{
                                                                     {4, {1, true}},
                                                                     {5, {1, true}},
                                                                     {6, {1, true}},
                                                                     {7, {2, true}},
                                                                     {9, {2, false}},
                                                                 }));
}

TEST(LessonCardForm, TheFirstFailingCheckAnswers) {
  struct Case {
    std::string subject;
    std::optional<std::int64_t> target;
    std::string hours;
    std::string_view message;
  };
  const std::string_view hours = "Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5.";
  const std::vector<Case> cases = {
      {"nincs", std::nullopt, "abc", CARD_SUBJECT_REQUIRED},
      {" - ", 3, "4", CARD_SUBJECT_REQUIRED},
      {"Matematika", std::nullopt, "abc", CARD_TARGET_REQUIRED},
      {"Matematika", 0, "4", CARD_TARGET_REQUIRED},
      {"Matematika", 3, "4,5", ""},
      {"Matematika", 3, "2", ""},
      {"Matematika", 3, "4,3", hours},
      {"Matematika", 3, "0", hours},
      {"Matematika", 3, "abc", hours},
      {"Matematika", 3, "", hours},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_card_form_validation_error(c.subject, c.target, c.hours), c.message) << c.subject << c.hours;
  }
}

TEST(LessonCardForm, NumberFieldsReadCommasAndFallBackToTheDefault) {
  const std::vector<std::tuple<std::optional<std::string_view>, double, double>> cases = {
      {"2,5", 1.0, 2.5},  {" 3 ", 1.0, 3.0},        {"0.5", 1.0, 0.5}, {"-1", 1.0, -1.0},
      {"", 1.0, 1.0},     {std::nullopt, 2.0, 2.0}, {"abc", 1.0, 1.0}, {"1,2,3", 1.0, 1.0},
      {"0x10", 1.0, 1.0}, {"4 óra", 1.0, 1.0},
  };
  for (const auto& [text, fallback, expected] : cases) {
    EXPECT_EQ(_parse_float_form(text, fallback), expected) << text.value_or("<none>");
  }
}

}  // namespace
}  // namespace dorvas
