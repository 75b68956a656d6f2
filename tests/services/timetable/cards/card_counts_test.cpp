/*
 * Checks the per-project card totals: how many cards a project has and how many of them are
 * placed. The fixture commits a school year first and each test then works in a session of that
 * year, filling it through small helpers that turn row structs into inserts and return the new
 * ids.
 */
#include "app/services/timetable/cards/card_counts.h"

#include <gtest/gtest.h>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/timetable_rows.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

class CardCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    seed.commit();
  }

  template <class RowType>
  static std::int64_t add(Session& s, const char* table, const RowType& row) {
    return s.insert(require_table(table), to_insert_values(row));
  }

  static std::int64_t add_project(Session& s, std::string name) {
    TimetableWorkspace project;
    project.name = std::move(name);
    return add(s, "timetable_workspaces", project);
  }

  static std::int64_t add_card(Session& s, std::int64_t project) {
    TimetableLessonCard card;
    card.workspace_id = project;
    return add(s, "timetable_lesson_cards", card);
  }

  // The placement repeats the card's project, so callers must pass the project the card was made
  // in.
  static void place(Session& s, std::int64_t project, std::int64_t card, std::int64_t period) {
    TimetablePlacement placement;
    placement.workspace_id = project;
    placement.lesson_card_id = card;
    placement.day = "Hétfő";
    placement.period = period;
    add(s, "timetable_placements", placement);
  }

  testing::SchemaDatabase db_;
  std::int64_t year_ = 0;
};

TEST_F(CardCountsTest, CountsEachAskedProjectsCardsAndTheCardsPlacedOnceOrMore) {
  Session s = db_.session(year_);
  const std::int64_t spring = add_project(s, "Tavaszi");
  const std::int64_t autumn = add_project(s, "Őszi");
  const std::int64_t empty = add_project(s, "Üres");
  const std::int64_t other = add_project(s, "Nem kért");
  // One card with two placements: counting placement rows would give 2 placed for this project,
  // while the expected figure is 1.
  const std::int64_t twice = add_card(s, spring);
  place(s, spring, twice, 1);
  place(s, spring, twice, 2);
  add_card(s, spring);  // unplaced
  place(s, autumn, add_card(s, autumn), 3);
  place(s, other, add_card(s, other), 1);

  // A project without cards gets no entry, so a caller has to read an absent id as zero; at()
  // would throw for it.
  const std::map<std::int64_t, ProjectCardCount> counts = card_counts_of(s, {spring, autumn, empty});
  ASSERT_EQ(counts.size(), 2u);  // the project without cards and the one not asked are absent
  EXPECT_EQ(counts.at(spring).cards, 2);
  EXPECT_EQ(counts.at(spring).placed, 1);
  EXPECT_EQ(counts.at(autumn).cards, 1);
  EXPECT_EQ(counts.at(autumn).placed, 1);
  // Asking for no projects yields nothing, rather than the counts of every project.
  EXPECT_TRUE(card_counts_of(s, {}).empty());
}

}  // namespace
}  // namespace dorvas
