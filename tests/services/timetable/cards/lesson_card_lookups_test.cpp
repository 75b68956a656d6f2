/*
 * Checks the lookups that find cards and placements by id within a project. The fixture builds two
 * projects in one school year with fixed ids, and each table-driven test asks for the same ids
 * under the right project, the wrong one and none. Together they show that an id alone is not
 * enough to reach a row: the project has to match as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "app/services/timetable/cards/lesson_cards.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

// Cards 1-3 of the project (card 1 placed twice, card 2 once), card 9 and its placement 90 of another
// project of the same school year.
class LessonCardLookupsTest : public testing::TimetablePagesTest {
 protected:
  void SetUp() override {
    // Has to run first, since the rows below rely on the session and the project that the base
    // fixture prepares.
    TimetablePagesTest::SetUp();
    Session s = session();
    for (const std::int64_t id : {1, 2, 3}) add_card(s, {.id = id});
    // The first number is the placement's id and the second its card. Writing 12 ahead of 11 makes
    // insertion order differ from id order, which the first-placement test depends on.
    add_placement(s, 12, 1, "Kedd", 2);
    add_placement(s, 11, 1, "Hétfő", 1);
    add_placement(s, 20, 2, "Szerda", 3);
    other_ = s.insert(require_table("timetable_workspaces"),
                      {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
    s.insert(require_table("timetable_lesson_cards"), {{"id", 9},
                                                       {"workspace_id", other_},
                                                       {"teacher_name", std::string("Más Tanár")},
                                                       {"subject_name", std::string("Rajz")}});
    s.insert(require_table("timetable_placements"), {{"id", 90},
                                                     {"workspace_id", other_},
                                                     {"lesson_card_id", 9},
                                                     {"day", std::string("Hétfő")},
                                                     {"period", 1}});
    // Committed because each test reads through a session of its own.
    s.commit();
  }

  // Id of the second project, assigned by the database during SetUp.
  std::int64_t other_ = 0;
};

TEST_F(LessonCardLookupsTest, ACardOrPlacementIsFoundOnlyInItsOwnProject) {
  struct Case {
    std::int64_t id;
    std::optional<std::int64_t> project;
    bool card_found;
    bool placement_found;
  };
  Session s = session();
  // Each id is tried both as a card and as a placement. The two id ranges do not overlap (1, 2, 3,
  // 9 against 11, 12, 20, 90), so a row can satisfy at most one of the lookups. With no project
  // even the existing ids 1 and 11 find nothing.
  const Case cases[] = {
      {1, project_, true, false},      {9, project_, false, false},      {9, other_, true, false},
      {11, project_, false, true},     {90, project_, false, false},     {90, other_, false, true},
      {1, std::nullopt, false, false}, {11, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<TimetableLessonCard> card = project_card(s, c.id, c.project);
    EXPECT_EQ(card.has_value(), c.card_found) << c.id;
    if (card) {
      EXPECT_EQ(card->id, c.id);
    }
    const std::optional<TimetablePlacement> placement = project_placement(s, c.id, c.project);
    EXPECT_EQ(placement.has_value(), c.placement_found) << c.id;
    if (placement) {
      EXPECT_EQ(placement->id, c.id);
    }
  }
}

TEST_F(LessonCardLookupsTest, TheFirstPlacementOfACardIsItsLowestIdInTheProject) {
  struct Case {
    std::int64_t card;
    std::optional<std::int64_t> project;
    std::optional<std::int64_t> placement;
  };
  // Card 9 does have placement 90, but asking for it under the first project gives nothing. Card 3
  // covers a card that exists and has no placement.
  const Case cases[] = {
      {1, project_, 11},  // 11 was written after 12
      {2, project_, 20}, {3, project_, std::nullopt},     {9, project_, std::nullopt},
      {9, other_, 90},   {1, std::nullopt, std::nullopt},
  };
  Session s = session();
  for (const Case& c : cases) {
    const std::optional<TimetablePlacement> first = first_card_placement(s, c.card, c.project);
    EXPECT_EQ(first ? std::optional<std::int64_t>(first->id) : std::nullopt, c.placement) << c.card;
  }
}

TEST_F(LessonCardLookupsTest, CardsAmongIdsAreTheProjectsInIdOrder) {
  struct Case {
    std::set<std::int64_t> ids;
    std::optional<std::int64_t> project;
    std::vector<std::int64_t> found;
  };
  // Id 404 has no row and 9 belongs to the other project; both are dropped silently, so a caller
  // that needs every id must compare sizes itself. An empty id set returns no cards, not all of
  // them.
  const Case cases[] = {
      {{3, 1, 9, 404}, project_, {1, 3}},
      {{9}, other_, {9}},
      {{}, project_, {}},
      {{1, 2}, std::nullopt, {}},
  };
  Session s = session();
  for (const Case& c : cases) {
    std::vector<std::int64_t> found;
    for (const TimetableLessonCard& card : project_cards_among(s, c.ids, c.project)) found.push_back(card.id);
    EXPECT_EQ(found, c.found);
  }
}

// The lookups above find nothing when no project is given, whereas project_card_ids then widens to
// the whole school year. Passing an empty project where a single one is meant would therefore
// return too many ids.
TEST_F(LessonCardLookupsTest, TheProjectsCardIdsLeaveOtherProjectsOut) {
  Session s = session();
  EXPECT_EQ(project_card_ids(s, project_), (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(project_card_ids(s, other_), (std::set<std::int64_t>{9}));
  // Without a project the school year's cards, of every project.
  EXPECT_EQ(project_card_ids(s, std::nullopt), (std::set<std::int64_t>{1, 2, 3, 9}));
}

}  // namespace
}  // namespace dorvas
