#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app/timetable/availability_answer.h"
#include "app/app/timetable/availability_request.h"
#include "app/services/timetable/views/availability_map.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The drag map is advisory; the drop's preview decides. The map marks a cell by what the preview of the
// drop the page then sends answers, so the two are read side by side on the same cells:
//   map "allowed"              -> preview "allowed"
//   map "warning" / "conflict" -> preview "warning", warning of exactly the map's reasons the user must
//                                 confirm (those with override_allowed)
//   map "blocked"              -> preview "blocked", with the map's code
//   map "source"               -> preview "blocked" as move_unchanged (the lesson is already there, so
//                                 the drop would change nothing)
// A row whose answers differ on purpose, or by a difference not settled yet, names the preview's status
// it gets instead and says why.
std::string preview_status_for(const std::string& map_status) {
  if (map_status == "warning" || map_status == "conflict") return "warning";
  if (map_status == "source") return "blocked";
  return map_status;
}

std::set<std::string> confirmable_reason_codes(const ordered_json& status) {
  std::set<std::string> out;
  for (const auto& reason : status["all_reasons"]) {
    if (reason["override_allowed"].get<bool>()) out.insert(reason["code"].get<std::string>());
  }
  return out;
}

std::vector<std::string> map_reason_codes(const ordered_json& status) {
  std::vector<std::string> out;
  for (const auto& reason : status["all_reasons"]) out.push_back(reason["code"].get<std::string>());
  return out;
}

std::set<std::string> warning_code_set(const std::vector<CommandMessage>& messages) {
  std::set<std::string> out;
  for (const CommandMessage& message : messages) out.insert(message.code);
  return out;
}

// Beside the engine's small project: a lesson of 9.B to drag (Minta Mónika in the gym, Thursday 2) and
// on Friday one lesson per kind of clash with it: 2 the same teacher, 3 the same room, 4 the same class,
// 5 a group linked to 9.B, 6 the same teacher on one day only (its end not after its start); Friday 1
// stays free. And a lesson without a target id (class name 9.C, Thursday 3) with another of 9.C on
// Friday 7. Conflicts regenerated, as a project is between edits.
class AvailabilityAgreementTest : public testing::EditServiceTest {
 protected:
  void SetUp() override {
    EditServiceTest::SetUp();
    Session s = session();
    dragged = card(
        s, {.schedule_target_id = t2, .teacher_name = "Minta Mónika", .preferred_room_name = "Tornaterem"});
    dragged_at = place(s, dragged, "Csütörtök", 2, "Tornaterem");
    place(s, card(s, {.schedule_target_id = t1, .teacher_name = "Minta Mónika"}), "Péntek", 2, "101");
    place(s, card(s, {.schedule_target_id = t1, .teacher_name = "Más Tanár"}), "Péntek", 3, "Tornaterem");
    place(s, card(s, {.schedule_target_id = t2, .teacher_name = "Harmadik Tanár"}), "Péntek", 4, "102");
    place(s, card(s, {.schedule_target_id = g2, .teacher_name = "Negyedik Tanár"}), "Péntek", 5, "102");
    const std::int64_t one_day =
        place(s, card(s, {.schedule_target_id = t1, .teacher_name = "Minta Mónika"}), "Péntek", 6, "101");
    s.update_row(
        require_table("timetable_placements"), one_day,
        {{"validity_start", std::string("2026.10.01")}, {"validity_end", std::string("2026.10.01")}});
    untargeted = card(s, {.teacher_name = "Ötödik Tanár"});
    untargeted_at = place(s, untargeted, "Csütörtök", 3, "102");
    const std::int64_t same_name = card(s, {.teacher_name = "Hatodik Tanár"});
    place(s, same_name, "Péntek", 7, "101");
    for (const std::int64_t id : {untargeted, same_name})
      s.update_row(require_table("timetable_lesson_cards"), id, {{"class_name", std::string("9.C")}});
    s.commit();
    regenerate_timetable_conflicts(s, project);
  }

  std::int64_t dragged = 0, dragged_at = 0, untargeted = 0, untargeted_at = 0;
};

TEST_F(AvailabilityAgreementTest, TheMapMarksEachCellAsTheDropsPreviewAnswers) {
  struct Drag {
    std::int64_t card = 0;
    std::int64_t placement = 0;  // 0: an unplaced card
    std::string mode = "editor";
  };
  struct Cell {
    std::string day;  // empty: the card panel (take it off the grid)
    std::int64_t period = 0;
    std::optional<std::string> room;  // the room row of the room overview
  };
  struct Case {
    std::string name;
    Drag drag;
    Cell cell;
    std::string map_status;
    std::vector<std::string> map_codes;
    std::optional<std::string> divergent_preview;  // the preview's status where the rule does not hold
    std::function<void(Session&)> before = {};     // rolled back after the row
  };
  const Drag x{dragged, dragged_at};
  const std::vector<Case> cases = {
      {"a free cell", x, {"Péntek", 1}, "allowed", {}},
      {"the teacher teaches then", x, {"Péntek", 2}, "conflict", {"teacher_collision"}},
      {"the room is taken then", x, {"Péntek", 3}, "warning", {"room_collision"}},
      {"the class has a lesson then", x, {"Péntek", 4}, "conflict", {"class_conflict"}},
      {"a group linked to the class has a lesson then", x, {"Péntek", 5}, "warning", {"group_conflict"}},
      {"the teacher teaches then on one day of the year",
       x,
       {"Péntek", 6},
       "conflict",
       {"teacher_collision"}},
      {"a lesson of the same class name, neither with a target id",
       {untargeted, untargeted_at},
       {"Péntek", 7},
       "warning",
       {"group_conflict"}},
      {"its own cell", x, {"Csütörtök", 2}, "source", {"source_noop"}},
      {"off the grid", x, {"", 0}, "allowed", {"unplace_allowed"}},
      {"a day the timetable has not", x, {"Szombat", 1}, "blocked", {"invalid_day"}},
      {"after the last period", x, {"Péntek", 9}, "blocked", {"invalid_period"}},
      {"an unplaced card onto a free cell", {c, 0}, {"Péntek", 1}, "allowed", {}},
      {"an unplaced card onto its teacher's lesson in its class",
       {c, 0},
       {"Szerda", 1},
       "conflict",
       {"class_conflict", "teacher_collision"}},
      {"its own slot in a taken room (room overview), beside a clash accepted before",
       {a, pa, "room"},
       {"Hétfő", 1, "102"},
       "warning",
       {"accepted_conflict", "room_collision"}},
      // The clash of 9.A's two Monday lessons was there before: the map still marks it, without asking
      // for confirmation, while the preview warns only of what the drop newly brings.
      {"its own slot in a free room (room overview), beside a clash accepted before",
       {a, pa, "room"},
       {"Hétfő", 1, "Tornaterem"},
       "warning",
       {"accepted_conflict"},
       "allowed"},
      // A placement without validity dates: the map reads the project's default range, the engine
      // refuses the move as invalid_validity (the difference the map's header names).
      {"a placement without validity dates", {dateless, pn}, {"Péntek", 1}, "allowed", {}, "blocked"},
      // Once the project holds student memberships, the engine relates two targets only by a shared
      // member; the map still relates a pair by their classes when one of them has no members.
      {"a group linked to the class, memberships elsewhere in the project",
       x,
       {"Péntek", 5},
       "warning",
       {"group_conflict"},
       "allowed",
       [&](Session& s) {
         s.insert(
             require_table("target_memberships"),
             {{"workspace_id", project}, {"schedule_target_id", g1}, {"education_id", std::string("7001")}});
       }},
  };

  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Session s = session();
    if (row.before) row.before(s);

    // What the page sends on the drop: the panel takes the lesson off the grid, a cell moves or places it.
    const bool unplace = row.cell.day.empty();
    const char* intent = row.drag.placement ? "move" : "place";
    json target = {{"key", "x"}, {"kind", unplace ? "unplace" : "cell"}};
    TimetableEditCommand drop = command(unplace ? "unplace" : intent);
    drop.card_id = row.drag.card;
    if (row.drag.placement) drop.placement_id = row.drag.placement;
    if (!unplace) {
      target["day"] = row.cell.day;
      target["period"] = row.cell.period;
      drop.day = row.cell.day;
      drop.period = row.cell.period;
    }
    if (row.cell.room) {
      target["room_name"] = *row.cell.room;
      drop.room_name = *row.cell.room;
    }
    json request = {{"workspace_id", project},
                    {"card_id", row.drag.card},
                    {"mode", row.drag.mode},
                    {"targets", json::array({target})}};
    if (row.drag.placement) request["placement_id"] = row.drag.placement;

    TimetableAvailabilityService availability(s, snapshots);
    const ordered_json answer =
        availability_answer_json(availability.map(availability_request_from_json(request)));
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const ordered_json& marked = answer["targets"]["x"];
    EXPECT_EQ(marked["status"], row.map_status) << marked.dump();
    if (marked["status"] != row.map_status) continue;  // the row does not show what it names
    EXPECT_THAT(map_reason_codes(marked), ::testing::UnorderedElementsAreArray(row.map_codes));

    const TimetableEditResult preview = service(s).preview(drop);
    EXPECT_EQ(status_name(preview.status), row.divergent_preview.value_or(preview_status_for(row.map_status)))
        << block_code(preview);
    if (!row.divergent_preview) {
      EXPECT_EQ(warning_code_set(preview.warnings), confirmable_reason_codes(marked));
      if (row.map_status == "blocked") {
        EXPECT_EQ(block_code(preview), row.map_codes.at(0));
      }
      if (row.map_status == "source") {
        EXPECT_EQ(block_code(preview), "move_unchanged");
      }
    }
    s.rollback();
  }
}

}  // namespace
}  // namespace dorvas
