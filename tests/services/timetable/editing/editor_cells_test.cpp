/*
 * Checks which cells `editor_cells` returns for a shown grid. The result joins two sources: the
 * cells asked for, as far as the grid shows them, and the cells where the changed cards now stand
 * in the shown row. The tests build an ask with deliberately untidy input and compare days,
 * periods and placement ids with the seeded project.
 */
#include "app/services/timetable/editing/editor_cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

class EditorCellsTest : public EditServiceTest {
 protected:
  // The view is not a known one and the name has stray spaces, so a plain call also exercises how
  // both are normalised. Days and periods span the grid: five days of eight periods.
  EditorCellsAsk ask(std::vector<std::pair<std::string, std::int64_t>> cells,
                     std::set<std::int64_t> card_ids = {}) const {
    return EditorCellsAsk{.view = "osztály",
                          .name = "  9.A ",
                          .cells = std::move(cells),
                          .card_ids = std::move(card_ids),
                          .week_type = "Minden héten",
                          .view_date = Value{},
                          .project_id = project,
                          .days = {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"},
                          .periods = {1, 2, 3, 4, 5, 6, 7, 8}};
  }

  static std::vector<std::int64_t> placements_of(const EditorCell& cell) {
    std::vector<std::int64_t> out;
    for (const PlacedLesson& lesson : cell.lessons) out.push_back(lesson.placement.id);
    return out;
  }
};

TEST_F(EditorCellsTest, AskedCellsOnTheGridAndTheChangedCardsCellsComeBackInIdentityOrder) {
  Session s = session();
  // Not on the grid: a day it does not show, a day in another spelling, a period it does not show.
  const EditorCells grid = editor_cells(
      s,
      ask({{"Hétfő", 1}, {"Csütörtök", 8}, {"Vasárnap", 1}, {"hétfő", 2}, {"Kedd", 9}, {"Hétfő", 1}}, {m}));
  EXPECT_EQ(grid.view, "class");  // an unknown view reads as the class view
  EXPECT_EQ(grid.name, "9.A");
  // Six cells were asked for: three are off the grid and Hétfő 1 comes twice, which leaves two.
  // Card m adds Szerda 1 and Szerda 2, making four.
  ASSERT_EQ(grid.cells.size(), 4u);
  // By canonical day, then period: csutortok, hetfo, szerda.
  EXPECT_EQ(grid.cells[0].day, "Csütörtök");
  EXPECT_EQ(grid.cells[0].period, 8);
  EXPECT_TRUE(grid.cells[0].lessons.empty());
  EXPECT_EQ(grid.cells[1].day, "Hétfő");
  EXPECT_EQ(grid.cells[1].period, 1);
  const std::vector<std::int64_t> monday = placements_of(grid.cells[1]);
  // Searches instead of comparing lists, so the order of lessons within a cell is left open.
  EXPECT_NE(std::find(monday.begin(), monday.end(), pa), monday.end());
  EXPECT_NE(std::find(monday.begin(), monday.end(), pb), monday.end());
  for (const PlacedLesson& lesson : grid.cells[1].lessons) {
    EXPECT_EQ(lesson.placement.day, "Hétfő");
    EXPECT_EQ(lesson.placement.period, 1);
  }
  // The changed card's two lessons, though no cell of theirs was asked for.
  EXPECT_EQ(grid.cells[2].day, "Szerda");
  EXPECT_EQ(grid.cells[2].period, 1);
  EXPECT_EQ(placements_of(grid.cells[2]), std::vector<std::int64_t>{pm1});
  EXPECT_EQ(grid.cells[3].period, 2);
  EXPECT_EQ(placements_of(grid.cells[3]), std::vector<std::int64_t>{pm2});
}

TEST_F(EditorCellsTest, ARowThatHoldsNothingAnswersOnlyTheAskedCellsEmpty) {
  Session s = session();
  // Card m is passed as changed, but its lessons are in room 101 and the ask below names another
  // row. Its Szerda cells therefore stay out and the single asked cell remains.
  EditorCellsAsk asked = ask({{"Péntek", 3}}, {m});
  asked.view = "room";
  asked.name = "Nincs ilyen terem";
  const EditorCells grid = editor_cells(s, asked);
  EXPECT_EQ(grid.view, "room");
  ASSERT_EQ(grid.cells.size(), 1u);
  EXPECT_EQ(grid.cells[0].day, "Péntek");
  EXPECT_EQ(grid.cells[0].period, 3);
  EXPECT_TRUE(grid.cells[0].lessons.empty());
}

}  // namespace
}  // namespace dorvas
