#include "app/app/timetable/page_markup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A lesson of a several-day grid by its lines and week.
WeeklyOverviewItem lesson(std::string primary, std::string_view week = week_types::EVERY_WEEK,
                          std::string secondary = "Kiss Anna · 12") {
  static std::int64_t next_id = 0;
  WeeklyOverviewItem item;
  item.card_id = ++next_id;
  item.placement_id = next_id;
  item.compact_primary = std::move(primary);
  item.compact_secondary = std::move(secondary);
  item.week_type = std::string(week);
  return item;
}

// Two days of two periods; `cells` per row, the columns day by day.
WeeklyOverview grid(const std::vector<std::vector<std::vector<WeeklyOverviewItem>>>& rows) {
  WeeklyOverview overview;
  overview.mode = "class";
  overview.days = {"Hétfő", "Kedd"};
  overview.periods = {1, 2};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    WeeklyOverviewRow row;
    row.key = "target:" + std::to_string(r + 1);
    row.name = std::to_string(r + 9) + ".A";
    for (std::size_t d = 0; d < 2; ++d) {
      WeeklyDayCells day;
      day.day = overview.days[d];
      for (std::size_t p = 0; p < 2; ++p) {
        WeeklyOverviewCell cell;
        cell.cell_id = row.key + "|" + std::to_string(d) + "|" + std::to_string(p + 1);
        cell.period = static_cast<std::int64_t>(p + 1);
        cell.items = rows[r][d * 2 + p];
        day.cells.push_back(std::move(cell));
      }
      row.day_cells.push_back(std::move(day));
    }
    overview.rows.push_back(std::move(row));
  }
  return overview;
}

// Thirty-two cards in one cell: the rows after it are below the whole week's first screen.
std::vector<WeeklyOverviewItem> screenful() {
  std::vector<WeeklyOverviewItem> items;
  for (int i = 0; i < 32; ++i) items.push_back(lesson("Ének"));
  return items;
}

// Two rows on the first screen and two below it.
WeeklyOverview screen_and_below() {
  return grid({
      // On the first screen: Monday at once; on Tuesday its column's widest card, while narrower ones
      // wait; an empty cell has nothing to wait for.
      {{lesson("Ének")}, {lesson("Testnevelés")}, {lesson("Matematika")}, {}},
      {screenful(), {}, {lesson("Rajz")}, {lesson("Tesi")}},
      // Below it: a card as wide as one drawn in its column waits, and so do narrow ones; the widest of a
      // column not drawn yet is drawn, and so is a card of one week, whose corner mark widens it.
      {{lesson("Ének")}, {lesson("Testnevelés"), lesson("Tesi")}, {lesson("Matematika")}, {lesson("Fizika")}},
      {{lesson("Informatika")}, {lesson("Testnevelés", week_types::WEEK_A)}, {lesson("Rajz")}, {}},
  });
}

TEST(LaterCells, TheFirstScreenDrawsItsFirstDayAndEveryColumnsWidestCardsAtOnce) {
  const WeeklyOverview overview = screen_and_below();
  const LaterCells later = later_cells(overview, true, "normal");
  EXPECT_THAT(later.later[0], ElementsAre(false, false, false, false));
  EXPECT_THAT(later.later[1], ElementsAre(false, false, true, true));
  EXPECT_THAT(later.later[2], ElementsAre(true, true, true, false));
  EXPECT_THAT(later.later[3], ElementsAre(false, false, true, false));
  // A row with waiting cells keeps the height of its most cards in one cell.
  EXPECT_THAT(later.lines, ElementsAre(0, 32, 2, 1));
  EXPECT_EQ(later.first_later_row, 2u) << "the rows after the screenful are below the first screen";
}

TEST(LaterCells, TheThreeDaysCompareTheLineUnderTheSubjectToo) {
  const WeeklyOverview overview = grid(
      {{screenful(), {}, {}, {}},
       {{lesson("Ének", week_types::EVERY_WEEK, "Szentgyörgyi-Nagy Barnabás · Tornaterem")}, {}, {}, {}}});
  // The whole week shows the subject only: the card is as wide as the ones drawn above it.
  const LaterCells week = later_cells(overview, true, "normal");
  EXPECT_THAT(week.later[1], ElementsAre(true, false, false, false));
  EXPECT_THAT(week.lines, ElementsAre(0, 1));
  // Three days: its second line is the widest of its column, and nothing is left to wait.
  const LaterCells three = later_cells(overview, false, "normal");
  EXPECT_THAT(three.later[1], ElementsAre());
  EXPECT_THAT(three.lines, ElementsAre(0, 0));
}

TEST(LaterCells, DetailedCardsAreAllDrawnAtOnce) {
  const WeeklyOverview overview = grid(
      {{screenful(), {lesson("Rajz")}, {lesson("Tesi")}, {}}, {{lesson("Ének")}, {lesson("Rajz")}, {}, {}}});
  const LaterCells later = later_cells(overview, true, "detailed");
  EXPECT_THAT(later.later[0], ElementsAre());
  EXPECT_THAT(later.lines, ElementsAre(0, 0));
  // The compact density waits as the normal one does.
  EXPECT_THAT(later_cells(overview, true, "compact").later[1], ElementsAre(true, true, false, false));
}

TEST(LaterCells, AGridOfFewWaitingCellsDrawsThemAllAtOnce) {
  // Below the first screen only the first cell repeats a card drawn above; the others are their
  // columns' widest.
  const WeeklyOverview overview =
      grid({{screenful(), {lesson("Rajz")}, {}, {}},
            {{lesson("Ének")}, {lesson("Informatika")}, {lesson("Matematika")}, {lesson("Fizika")}}});
  const LaterCells later = later_cells(overview, true, "normal");
  EXPECT_THAT(later.later[1], ElementsAre());
  EXPECT_THAT(later.lines, ElementsAre(0, 0));
  EXPECT_EQ(later.first_later_row, 2u) << "every row is drawn with the first screen";
  // One more waiting cell makes it worth waiting.
  WeeklyOverview more = overview;
  more.rows[1].day_cells[1].cells[1].items = {lesson("Tesi")};
  more.rows[0].day_cells[1].cells[1].items = {lesson("Fizika")};
  EXPECT_THAT(later_cells(more, true, "normal").later[1], ElementsAre(true, false, false, true));
}

TEST(LaterCells, TheGridMarksTheWaitingCellsAndTheirRowsHeight) {
  WeeklyOverview overview = grid({{screenful(), {lesson("Ének")}, {lesson("Matematika")}, {}},
                                  {{lesson("Ének")}, {lesson("Ének")}, {lesson("Rajz")}, {}}});
  overview.rows[1].day_cells[1].cells[0].has_conflict = true;
  std::string html;
  write_weekly_overview(html, overview, true, CardMarks{});
  EXPECT_THAT(html, HasSubstr(" data-density=\"normal\"><thead>"));
  EXPECT_THAT(html, HasSubstr("<tr class=\"tt-ov-row\" data-row-key=\"target:1\" data-row-id=\"target:1\">"));
  EXPECT_THAT(html, HasSubstr("data-row-id=\"target:2\" style=\"--tt-ov-lines:1\">"));
  EXPECT_THAT(html, HasSubstr("<td hidden=\"until-found\" data-cell-id=\"target:2|0|1\">"));
  EXPECT_THAT(html, HasSubstr("<td hidden=\"until-found\" data-cell-id=\"target:2|0|2\">"));
  EXPECT_THAT(html,
              HasSubstr("<td class=\"has-conflict\" hidden=\"until-found\" data-cell-id=\"target:2|1|1\">"));
  EXPECT_THAT(html, HasSubstr("<td data-cell-id=\"target:1|1|1\"><div class=\"tt-card"))
      << "the first row's Tuesday holds its column's widest card";
  EXPECT_THAT(html, HasSubstr("<td data-cell-id=\"target:2|1|2\"></td>")) << "an empty cell never waits";
}

TEST(LaterCells, TheRowsBelowTheFirstScreenComeAfterACollapsedRowOfTheirWidestCards) {
  std::string html;
  write_weekly_overview(html, screen_and_below(), true, CardMarks{});
  const std::size_t sizer = html.find("<tr class=\"tt-ov-sizer\" aria-hidden=\"true\"><td></td><td>");
  const std::size_t group = html.find(
      "</tr></tbody><tbody class=\"tt-ov-later\" hidden><tr class=\"tt-ov-row\" "
      "data-row-key=\"target:3\"");
  ASSERT_NE(sizer, std::string::npos) << html;
  ASSERT_NE(group, std::string::npos) << html;
  EXPECT_LT(html.find("data-row-key=\"target:2\""), sizer) << "the first screen's rows come first";
  EXPECT_EQ(html.find("tt-ov-sizer", group), std::string::npos) << "one collapsed row";
  // Per column the later rows' cards drawn at once: Informatika, the Testnevelés of week A, nothing,
  // Fizika; copies without identity or title, which neither the scripts nor a pointer see.
  const std::string copies = html.substr(sizer, group - sizer);
  EXPECT_EQ(copies.find("data-"), std::string::npos) << copies;
  EXPECT_EQ(copies.find("title="), std::string::npos) << copies;
  EXPECT_THAT(copies, HasSubstr("<td><div class=\"tt-card tt-card--normal\"><span class=\"tt-card-subject\">"
                                "Informatika</span></div></td><td><div class=\"tt-card tt-card--normal "
                                "tt-card--week-a\">"));
  EXPECT_THAT(copies, HasSubstr("</td><td></td><td><div class=\"tt-card tt-card--normal\"><span "
                                "class=\"tt-card-subject\">Fizika</span></div></td>"));
  EXPECT_EQ(copies.find("Ének"), std::string::npos) << "a waiting card sets no width";

  // A grid that draws everything at once has one row group and no copies.
  const WeeklyOverview few =
      grid({{screenful(), {lesson("Rajz")}, {}, {}},
            {{lesson("Ének")}, {lesson("Informatika")}, {lesson("Matematika")}, {lesson("Fizika")}}});
  std::string all;
  write_weekly_overview(all, few, true, CardMarks{});
  EXPECT_EQ(all.find("tt-ov-sizer"), std::string::npos);
  EXPECT_EQ(all.find("tt-ov-later"), std::string::npos);
}

}  // namespace
}  // namespace dorvas
