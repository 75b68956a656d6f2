/*
 * Checks the two decisions behind a filtered timetable view: which week a card belongs to and
 * whether it passes the week selector, and which targets a view shows. The week rules are tested
 * on plain values without a database, the visible targets on a seeded project. Week texts are
 * accepted in several spellings, such as "a", "b hét" or "szunet", and come out as one standard
 * form.
 */
#include "app/services/timetable/targets/week_filter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/services/timetable/targets/class_links.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas {
namespace {

using testing::ScheduleTargetTest;

// For an alternating card its own assignment decides, then the placement's week or a default that
// names one. A weekly card ignores the assignment: "A" with the default "Minden héten" stays
// "Minden héten", while a placement on "a" gives "Hét A". An empty default also ends as "Minden
// héten".
TEST(WeekFilterTest, TheEffectiveWeekTypeOfACardAndOfOnePlacement) {
  struct Case {
    std::string frequency, assignment, default_week;
    std::optional<std::string> placed;
    std::string expected;
  };
  const Case cases[] = {
      {"alternating_week", "A", "Minden héten", std::nullopt, "Hét A"},
      {"alternating_week", "b hét", "Minden héten", std::nullopt, "Hét B"},
      {"alternating_week", "Hét A", "Hét B", std::nullopt, "Hét A"},
      // an alternating card without its own week falls back to a default that names one
      {"alternating_week", "unassigned", "Hét B", std::nullopt, "Hét B"},
      {"alternating_week", "unassigned", "Minden héten", "a", "Hét A"},
      // the assignment outweighs the placement's week
      {"alternating_week", "A", "Minden héten", "Hét B", "Hét A"},
      {"weekly", "A", "Minden héten", std::nullopt, "Minden héten"},
      {"weekly", "unassigned", "Minden héten", "a", "Hét A"},
      {"weekly", "unassigned", "szunet", std::nullopt, "Szünet"},
      {"weekly", "unassigned", "", std::nullopt, "Minden héten"},
  };
  for (const Case& c : cases) {
    TimetableLessonCard card;
    card.frequency = c.frequency;
    card.week_assignment = c.assignment;
    card.default_week_type = c.default_week;
    TimetablePlacement placement;
    if (c.placed) placement.week_type = *c.placed;
    // A case without a placed week passes a null pointer, meaning no placement, and not a
    // placement whose week is blank.
    EXPECT_EQ(_effective_card_week_type(card, c.placed ? &placement : nullptr), c.expected)
        << c.frequency << " " << c.assignment << " " << c.default_week;
  }
}

// A blank selector lets everything through. "Minden héten" accepts A, B and every-week entries but
// not a break or an irregular week. A named week takes only its own entries, so an every-week card
// does not match "Hét A".
TEST(WeekFilterTest, TheWeekSelectorOfAView) {
  struct Case {
    std::string week, selected;
    bool matches;
  };
  const Case cases[] = {
      {"Szünet", "", true},
      {"Szünet", "  ", true},
      {"Hét A", "Minden héten", true},
      {"Hét B", "minden heten", true},
      {"Minden héten", "Minden héten", true},
      {"Szünet", "Minden héten", false},
      {"Rendhagyó", "Minden héten", false},
      {"Hét A", "Hét A", true},
      {"a", "Hét A", true},
      {"Minden héten", "Hét A", false},
      {"Hét B", "Hét A", false},
      {"Szünet", "szünet", true},
      {"Rendhagyó", "Rendhagyó", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_matches_week_filter(c.week, c.selected), c.matches) << c.week << " / " << c.selected;
  }
}

class VisibleTargetsTest : public ScheduleTargetTest {};

TEST_F(VisibleTargetsTest, AClassShowsItsLinkedTargetsAnyOtherTargetOnlyItself) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t group = add_target(s, project, "split_group", "9.A angol");
  const std::int64_t technical = add_target(s, project, "technical_group", "Ügyelet");
  // Neither this inactive class nor the one in the other project may appear, even when asked for
  // by its exact name.
  add_target(s, project, "class", "9.C", std::nullopt, false);
  add_target(s, other, "class", "10.A");
  // The group was added without a parent, so its place in the view of "9.A" rests on the links
  // built here. They stay uncommitted, which is enough as the views are read through the same
  // session.
  rebuild_schedule_target_class_links(s, Commit::no, project);

  EXPECT_EQ(visible_target_ids_for_view(s, "9.a", project), (std::set<std::int64_t>{a, group}));
  EXPECT_EQ(visible_target_ids_for_view(s, "9.B", project), (std::set<std::int64_t>{b}));
  // Links are followed from class to group only: the group's view leaves its class out.
  EXPECT_EQ(visible_target_ids_for_view(s, "9.A angol", project), (std::set<std::int64_t>{group}));
  // Found although the accent and the capital are left off.
  EXPECT_EQ(visible_target_ids_for_view(s, "ugyelet", project), (std::set<std::int64_t>{technical}));
  EXPECT_TRUE(visible_target_ids_for_view(s, "9.C", project).empty());
  EXPECT_TRUE(visible_target_ids_for_view(s, "10.A", project).empty());
  EXPECT_TRUE(visible_target_ids_for_view(s, "", project).empty());
}

}  // namespace
}  // namespace dorvas
