/*
 * Checks the weekly grid that timetable_weekly_overview() makes for a class, teacher, room or
 * subject view. Each test fills a project in one session, adding targets, cards and placements
 * through the GridTest helpers, then asks for a view and walks from its rows to the day cells, the
 * period cells and the lesson items in them. Days and periods are found by their position in the
 * request, so the indexes used here depend on the lists passed in. The daily overview is called
 * once, to show where its lesson count differs.
 */
#include "app/services/timetable/views/weekly_overview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/views/daily_overview.h"
#include "tests/services/timetable/grid_test_support.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::GridTest;
using ::testing::Pair;

// Collects the keys in row order, so one matcher checks both which rows exist and how they are
// sorted.
std::vector<std::string> row_keys(const WeeklyOverview& overview) {
  std::vector<std::string> out;
  for (const WeeklyOverviewRow& row : overview.rows) out.push_back(row.key);
  return out;
}

class WeeklyOverviewTest : public GridTest {};

// The second Kedd is dropped and the first keeps its place ahead of Hétfő; neither days nor
// periods are put into calendar order.
TEST_F(WeeklyOverviewTest, RepeatedDaysGiveOneColumnAndCellsKeepTheAskedOrder) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t card = add_card(s, project, {.target = a});
  const std::int64_t tuesday = place(s, project, card, {.day = "Kedd", .period = 3});
  place(s, project, card, {.day = "Szerda", .period = 3});  // a day not asked for

  // The week type is given in lower case and must come back in its standard spelling.
  const WeeklyOverview overview =
      timetable_weekly_overview(s, "class", {"Kedd", "Hétfő", "Kedd"}, "hét a", Value(), {3, 1}, project);
  EXPECT_THAT(overview.days, ElementsAre("Kedd", "Hétfő"));
  EXPECT_EQ(overview.week_type, "Hét A");
  // Two days are asked for, yet the lessons are projected once, not once per day.
  EXPECT_EQ(overview.projection_passes, 1);
  ASSERT_EQ(overview.rows.size(), 1u);
  const WeeklyOverviewRow& row = overview.rows[0];
  ASSERT_EQ(row.day_cells.size(), 2u);
  EXPECT_EQ(row.day_cells[0].day, "Kedd");
  ASSERT_EQ(row.day_cells[0].cells.size(), 2u);
  // Periods follow the request {3, 1}, so index 0 is period 3.
  EXPECT_EQ(row.day_cells[0].cells[0].period, 3);
  EXPECT_EQ(row.day_cells[0].cells[1].period, 1);
  // The id joins the view, the row key, the day folded to plain lower case and the period, so
  // Hétfő becomes hetfo.
  EXPECT_EQ(row.day_cells[1].cells[0].cell_id, "overview|class|target:" + std::to_string(a) + "|hetfo|3");
  // A week A view shows week A lessons only, not the weekly card.
  EXPECT_EQ(overview.visible_lesson_count, 0);

  const WeeklyOverview every = timetable_weekly_overview(s, "class", {"Kedd", "Hétfő", "Kedd"},
                                                         "Minden héten", Value(), {3, 1}, project);
  ASSERT_EQ(every.rows[0].day_cells[0].cells[0].items.size(), 1u);
  EXPECT_EQ(every.rows[0].day_cells[0].cells[0].items[0].placement_id, tuesday);
  // The same card is also placed on Szerda, but only lessons on the asked days are counted.
  EXPECT_EQ(every.visible_lesson_count, 1);
  EXPECT_EQ(every.rows[0].lesson_count, 1);
}

// The group belongs to two classes, so its one placement appears in both rows. The weekly count
// adds up the rows and gives 2, while the daily overview counts the placement once.
TEST_F(WeeklyOverviewTest, AGroupLessonCountsOncePerRowHereAndOnceInTheDailyOverview) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "5.A");
  const std::int64_t b = add_target(s, project, "class", "5.B");
  const std::int64_t group = add_target(s, project, "group", "5.AB hittan");
  link(s, project, group, a);
  link(s, project, group, b);
  const std::int64_t card = add_card(s, project, {.target = group, .subject = "Hit- és erkölcstan"});
  place(s, project, card, {.day = "Hétfő", .period = 1});

  const WeeklyOverview weekly =
      timetable_weekly_overview(s, "class", {"Hétfő"}, "Minden héten", Value(), DEFAULT_PERIODS, project);
  EXPECT_EQ(weekly.visible_lesson_count, 2);
  const DailyOverview daily =
      timetable_daily_overview(s, "class", "Hétfő", "Minden héten", Value(), DEFAULT_PERIODS, project);
  EXPECT_EQ(daily.visible_lesson_count, 1);
  // Taken from the second row, 5.B. Its placement_id is the same as in the 5.A row, so the target
  // in projection_id is what tells the two appearances apart.
  const WeeklyOverviewItem& item = weekly.rows[1].day_cells[0].cells[0].items.at(0);
  EXPECT_EQ(item.subject_short, "Hittan");
  EXPECT_EQ(item.compact_primary, "Hittan");
  EXPECT_EQ(item.compact_secondary, "M.T. · 101");
  EXPECT_EQ(item.projection_id, "overview|class|target:" + std::to_string(b) +
                                    "|hetfo|1|placement:" + std::to_string(item.placement_id));
  // The full text spells out the subject, group and teacher that the compact lines shorten.
  EXPECT_EQ(item.full_label, "Hit- és erkölcstan, 5.AB hittan, Minta Tanár, 101, Hétfő 1. óra");
}

// One set of three lessons is seen through four views. The two short lines leave out what the row
// already says, so their parts change with the view, while the labels come from the same teachers
// and subjects.
TEST_F(WeeklyOverviewTest, CompactLinesLabelsAndFullTextByMode) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "9.A");
  // Only this teacher has an imported short form. It is used as it stands, while the other two
  // would both be P.A. and are lengthened to Pró.A. and Pók.A.
  add_master(s, std::nullopt, "teacher", "Példa Anna", {{"Rövidítés", "PA"}});
  add_master(s, std::nullopt, "teacher", "Próba Anikó");
  add_master(s, std::nullopt, "teacher", "Pók Aladár");
  const std::int64_t half = add_card(s, project,
                                     {.target = a,
                                      .teacher = "Próba Anikó",
                                      .subject = "Angol nyelv 1. csoport",
                                      .weight = 0.5,
                                      .frequency = "alternating_week",
                                      .week_assignment = "B"});
  // Spelt without accents: the lesson takes the label and row of "Pók Aladár".
  const std::int64_t plain =
      add_card(s, project, {.target = a, .teacher = "Pok Aladar", .subject = "Fizika"});
  const std::int64_t nobody = add_card(s, project, {.target = a, .teacher = "", .subject = ""});
  const std::int64_t p_half = place(s, project, half, {.day = "Kedd", .period = 2, .room = std::nullopt});
  place(s, project, plain, {.day = "Kedd", .period = 3, .room = "Fizikai előadó"});
  place(s, project, nobody, {.day = "Kedd", .period = 4, .room = "Könyvtár"});
  // Tied to the card and its placement: it sets the cell's conflict flag and adds its title to the
  // end of the full text.
  add_conflict(s, project, "teacher_collision", "Tanárütközés", half, p_half);

  WeeklyOverview overview =
      timetable_weekly_overview(s, "teacher", {"Kedd"}, "Minden héten", Value(), DEFAULT_PERIODS, project);
  // The labels are in byte order, where the r of Próba comes before the two-byte é and ó. The rows
  // below are in Hungarian order instead.
  EXPECT_THAT(overview.teacher_labels, ElementsAre(Pair("Próba Anikó", "Pró.A."), Pair("Példa Anna", "PA"),
                                                   Pair("Pók Aladár", "Pók.A.")));
  EXPECT_THAT(overview.subject_labels,
              ElementsAre(Pair("Angol nyelv 1. csoport", "Angol · 1 cs."), Pair("Fizika", "Fizika")));
  // Példa Anna has a row although no lesson is hers.
  EXPECT_THAT(row_keys(overview),
              ElementsAre("teacher:pelda anna", "teacher:pok aladar", "teacher:proba aniko"));
  // The default periods start at 1, so cells[2] is period 3.
  const WeeklyOverviewItem& physics = overview.rows[1].day_cells[0].cells[2].items.at(0);
  EXPECT_EQ(physics.teacher_short, "Pók.A.");
  EXPECT_EQ(physics.compact_primary, "9.A");
  EXPECT_EQ(physics.compact_secondary, "Fizika · Fizikai előadó");
  const WeeklyOverviewItem& english = overview.rows[2].day_cells[0].cells[1].items.at(0);
  EXPECT_EQ(english.room_status, "Nincs terem");
  EXPECT_EQ(english.compact_secondary, "Angol · 1 cs. · Nincs terem");
  EXPECT_EQ(english.full_label,
            "Angol nyelv 1. csoport, 9.A, Próba Anikó, Nincs terem, Kedd 2. óra, Hét B, fél óra, ütközés: "
            "Tanárütközés");
  EXPECT_TRUE(overview.rows[2].day_cells[0].cells[1].has_conflict);
  // A lesson without a teacher is in no teacher row.
  EXPECT_EQ(overview.visible_lesson_count, 2);

  // Assigning to overview replaces its rows, so physics and english must not be read from here on.
  overview =
      timetable_weekly_overview(s, "room", {"Kedd"}, "Minden héten", Value(), DEFAULT_PERIODS, project);
  // Only the rooms of the shown lessons, then the no-room row.
  EXPECT_THAT(row_keys(overview), ElementsAre("room:fizikai eloado", "room:konyvtar", "room:__missing__"));
  // The row for lessons without a room has no editor view to open, unlike the row of a real room.
  EXPECT_EQ(overview.rows[2].editor_view, "");
  EXPECT_EQ(overview.rows[0].editor_view, "room");
  const WeeklyOverviewItem& library = overview.rows[1].day_cells[0].cells[3].items.at(0);
  EXPECT_EQ(library.teacher_short, "–");
  EXPECT_EQ(library.subject_short, "Nincs tantárgy");
  EXPECT_EQ(library.compact_secondary, "Nincs tantárgy · –");
  // A missing teacher is spelt out in the full text, but a missing subject is left out of it
  // altogether.
  EXPECT_EQ(library.full_label, "9.A, Nincs tanár, Könyvtár, Kedd 4. óra");

  overview =
      timetable_weekly_overview(s, "class", {"Kedd"}, "Minden héten", Value(), DEFAULT_PERIODS, project);
  EXPECT_EQ(overview.rows[0].day_cells[0].cells[2].items.at(0).compact_secondary, "Pók.A. · Fizikai előadó");
  overview =
      timetable_weekly_overview(s, "subject", {"Kedd"}, "Minden héten", Value(), DEFAULT_PERIODS, project);
  // The lesson with an empty subject gets no row, so three placed lessons give two rows. The key
  // also loses the dot after the 1.
  EXPECT_THAT(row_keys(overview), ElementsAre("subject:angol nyelv 1 csoport", "subject:fizika"));
  EXPECT_EQ(overview.rows[0].editor_view, "");
  EXPECT_EQ(overview.rows[1].day_cells[0].cells[2].items.at(0).compact_secondary, "Pók.A. · Fizikai előadó");
}

// The sort uses the short label, not the stored subject: Biológia is compared as Biosz. By bytes
// Ének would come after Zene.
TEST_F(WeeklyOverviewTest, CellItemsSortByTheirCompactPrimaryInHungarianOrder) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "9.A");
  for (const std::string subject : {"Zene", "Ének", "Biológia"}) {
    // All three share one period, which puts them into a single cell.
    place(s, project, add_card(s, project, {.target = a, .subject = subject}), {.period = 1});
  }
  const WeeklyOverview overview = timetable_weekly_overview(s, "class", {"Hétfő"}, "", Value(), {1}, project);
  const WeeklyOverviewCell& cell = overview.rows.at(0).day_cells.at(0).cells.at(0);
  ASSERT_EQ(cell.items.size(), 3u);
  EXPECT_EQ(cell.items[0].compact_primary, "Biosz");
  EXPECT_EQ(cell.items[1].compact_primary, "Ének");
  EXPECT_EQ(cell.items[2].compact_primary, "Zene");
  // The cell shows the first two items and hands the third to extra_items().
  EXPECT_EQ(cell.visible_items().size(), 2u);
  EXPECT_EQ(cell.extra_items().size(), 1u);
  EXPECT_TRUE(cell.has_multiple);
}

}  // namespace
}  // namespace dorvas
