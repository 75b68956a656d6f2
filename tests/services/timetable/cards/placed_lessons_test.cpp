/*
 * Pins which lessons count as shown under a given class name. A table of cases runs through
 * shows_under_class_name, each with a fresh PlacedLesson built from a placement target, a card
 * target and a group name. The expected values fix a precedence: visible targets decide whenever
 * there are any, then the KRÉTA name of a known target, and the card's group name comes last.
 */
#include "app/services/timetable/cards/placed_lessons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace dorvas {
namespace {

// The class rule that both the weekly grid and the printed sheets select lessons by.
TEST(ShowsUnderClassName, VisibleTargetsThenKretaNamesThenTheCardsOwnName) {
  using Id = std::optional<std::int64_t>;
  const std::unordered_map<std::int64_t, std::string> kreta_names = {{1, "9.A"}, {2, "9.A angol"}};
  struct Case {
    const char* what;
    Id placement_target;
    Id card_target;
    std::set<std::int64_t> visible;
    bool with_project;  // the KRÉTA names are known only within a project
    const char* group_name;
    std::string name;
    bool shows;
  };
  // Targets 5, 7 and 9 have no entry in kreta_names. With placement target 5 and card target 1,
  // the card's target gives "9.A" and the lesson shows although its group is "más"; with 1 and 2
  // swapped in, the card's "9.A angol" beats the placement's "9.A".
  const std::vector<Case> cases = {
      {"placement's target visible", 2, 7, {2}, true, nullptr, "9.A", true},
      {"placement's target wins over a visible card target", 2, 7, {7}, true, nullptr, "9.A", false},
      {"card's target when the placement has none", std::nullopt, 7, {7}, true, nullptr, "9.A", true},
      {"no target while targets are visible", std::nullopt, std::nullopt, {7}, true, "9.A", "9.A", false},
      {"KRÉTA name of the card's target", 5, 1, {}, true, "más", "9.A", true},
      {"card's target wins over the placement's", 1, 2, {}, true, nullptr, "9.A", false},
      {"KRÉTA name of the placement's target", 1, std::nullopt, {}, true, nullptr, "9.A", true},
      {"a known KRÉTA name decides alone", std::nullopt, 2, {}, true, "9.A", "9.A", false},
      {"KRÉTA names compare exactly", std::nullopt, 1, {}, true, nullptr, "9.a", false},
      {"unknown target: the card's group name", std::nullopt, 9, {}, true, "9.A", "9.A", true},
      {"without a project: the card's group name", std::nullopt, 1, {}, false, "9.B", "9.B", true},
      {"without a project the KRÉTA name is not used", std::nullopt, 1, {}, false, "9.B", "9.A", false},
      {"no target at all: the card's group name", std::nullopt, std::nullopt, {}, true, "9.A", "9.A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacedLesson lesson;
    lesson.placement.schedule_target_id = c.placement_target;
    lesson.card.schedule_target_id = c.card_target;
    // No case asks for "9.C", so an expected match has to come from a target or the group name,
    // not from class_name.
    lesson.card.class_name = "9.C";
    if (c.group_name != nullptr) lesson.card.group_name = c.group_name;
    EXPECT_EQ(shows_under_class_name(lesson, c.name, c.visible, c.with_project ? &kreta_names : nullptr),
              c.shows);
  }
}

}  // namespace
}  // namespace dorvas
