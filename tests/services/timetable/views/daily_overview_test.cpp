/*
 * Checks how placed lessons are picked for a view and how one day of them is arranged into rows,
 * periods and items. The fixture tests write a project, its targets, cards and placements through
 * one session, then read them back through that session and compare ids, keys and Hungarian
 * labels. Selection comes first: view, name, week and date decide which placements count and in
 * which order. The later tests build the day view from such data and check how one placement can
 * appear in several rows, which name wins, and how conflicts and missing data are shown. Expected
 * values lean on the fixture's defaults, such as Monday, room 101 and the subject Matematika.
 */
#include "app/services/timetable/views/daily_overview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/cards/placed_lessons.h"
#include "tests/services/timetable/grid_test_support.h"

namespace dorvas {
namespace {

using testing::CardFields;
using ::testing::ElementsAre;
using testing::GridTest;
using testing::PlacementFields;

// Keeps the order in which the lessons were returned, so comparing the result with a list checks
// both which placements were selected and how they were sorted. No lessons give an empty vector,
// which the cases with {} rely on.
std::vector<std::int64_t> placement_ids(const std::vector<PlacedLesson>& lessons) {
  std::vector<std::int64_t> out;
  for (const PlacedLesson& lesson : lessons) out.push_back(lesson.placement.id);
  return out;
}

// Keys are compared instead of names because a key is the row's canonical identity, while the
// shown name depends on which spelling was met first. Row order is kept, so ElementsAre also
// checks the sorting.
std::vector<std::string> row_keys(const DailyOverview& overview) {
  std::vector<std::string> out;
  for (const DailyOverviewRow& row : overview.rows) out.push_back(row.key);
  return out;
}

// The returned reference points into the overview passed in, so it must not be used after that
// overview is destroyed or assigned anew. A missing key throws, which ends the test with the key
// in the message instead of reading a row that is not there.
const DailyOverviewRow& row_named(const DailyOverview& overview, const std::string& key) {
  for (const DailyOverviewRow& row : overview.rows) {
    if (row.key == key) return row;
  }
  throw std::runtime_error("no row " + key);
}

class PlacedLessonsTest : public GridTest {};

TEST_F(PlacedLessonsTest, AViewDateShowsTheSegmentValidThatDayAndTheLaterStartWhenBothAre) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t card = add_card(s, project, {});
  // The two segments share one card and the default slot, and overlap in the second half of
  // January: the autumn one still runs while the spring one has begun on the 15th. Only a date
  // inside that overlap has to choose between them.
  const std::int64_t autumn = place(s, project, card, {.start = "2026.09.01", .end = "2027.01.31"});
  const std::int64_t spring = place(s, project, card, {.start = "2027.01.15", .end = "2027.06.18"});

  struct Case {
    std::string date;
    std::vector<std::int64_t> expected;
  };
  // The hyphenated date proves that this spelling is parsed too: were it taken for unreadable
  // text, it would return both segments, as "holnap" does. Unreadable text therefore behaves like
  // an absent date and does not empty the view.
  const Case cases[] = {
      {"2027.01.20", {spring}},                          // both valid: the later start wins
      {"2026.10.01", {autumn}},     {"2027-06-18", {}},  // the end day is no longer valid
      {"", {autumn, spring}},                            // no date: nothing collapses
      {"holnap", {autumn, spring}},
  };
  for (const Case& c : cases) {
    // The empty name switches off narrowing by class, so the date alone decides the result.
    // Vectors are compared with EXPECT_EQ because the expected length differs from case to case.
    EXPECT_EQ(placement_ids(placed_lessons(s, "class", "", "Minden héten", Value(c.date), project)),
              c.expected)
        << c.date;
  }
}

TEST_F(PlacedLessonsTest, OneSeriesInOneSlotIsOneLessonWithAViewDateAndTwoWithout) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t target = add_target(s, project, "class", "9.A");
  // Two different cards carry the same series, and that shared series is what lets their
  // placements count as one lesson when they fall on the same day, period and room.
  const std::int64_t first = add_card(s, project, {.target = target, .series = "s-1"});
  const std::int64_t second = add_card(s, project, {.target = target, .series = "s-1"});
  const std::int64_t a = place(s, project, first, {.day = "Kedd", .period = 2});
  const std::int64_t b = place(s, project, second, {.day = "Kedd", .period = 2});
  // Another room makes it another lesson.
  const std::int64_t c = place(s, project, second, {.day = "Kedd", .period = 2, .room = "102"});

  EXPECT_THAT(placement_ids(placed_lessons(s, "class", "", "Minden héten", Value(), project)),
              ElementsAre(a, b, c));
  // With a date, the placements of the shared series in one slot collapse and the later one, b,
  // stays. c comes from the same card as b and has the same day and period, yet it survives
  // because its room differs. The date is passed as a typed Date here, whereas other tests pass
  // text.
  EXPECT_THAT(
      placement_ids(placed_lessons(s, "class", "", "Minden héten", Value(Date{2026, 10, 1}), project)),
      ElementsAre(b, c));
}

TEST_F(PlacedLessonsTest, WithoutAViewDateLessonsKeepDayTextAndPeriodOrder) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t card = add_card(s, project, {});
  // The placements are created in the reverse of the expected order, so a result that merely
  // followed creation order would fail.
  const std::int64_t tuesday = place(s, project, card, {.day = "Kedd", .period = 1});
  const std::int64_t monday3 = place(s, project, card, {.day = "Hétfő", .period = 3});
  const std::int64_t monday1 = place(s, project, card, {.day = "Hétfő", .period = 1});
  // "H" sorts before "K" by character code.
  EXPECT_THAT(placement_ids(placed_lessons(s, "class", "", "", Value(), project)),
              ElementsAre(monday1, monday3, tuesday));
}

TEST_F(PlacedLessonsTest, ViewsNarrowByNameIdentitiesAndTheWeekFilter) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t other_project = add_ready_project(s, "Másik");
  const std::int64_t class_a = add_target(s, project, "class", "9.A");
  const std::int64_t group = add_target(s, project, "group", "9.A angol");
  // Class views find lessons through links between targets. The class is linked to itself, and the
  // group is linked to the class, which is how the group's English lesson comes to appear under
  // 9.A.
  link(s, project, class_a, class_a);
  link(s, project, group, class_a);
  const std::int64_t math = add_card(s, project, {.target = class_a});
  const std::int64_t english =
      add_card(s, project, {.target = group, .teacher = "Próba Anikó", .subject = "Angol"});
  // This card has no target, only a class name written on the card. It is found by that exact
  // text, so "10.C" matches and "10.c" does not, unlike the names of real targets.
  const std::int64_t loose =
      add_card(s, project, {.teacher = "Próba Anikó", .subject = "Angol", .class_name = "10.C"});
  const std::int64_t week_a =
      add_card(s, project, {.target = class_a, .frequency = "alternating_week", .week_assignment = "A"});
  // The card belongs to the other project although it points at class_a of this one. Its placement
  // is stored under this project, so the case checks that the card's project is compared as well
  // as the placement's.
  const std::int64_t foreign = add_card(s, other_project, {.target = class_a});
  const std::int64_t p_math = place(s, project, math, {.period = 1, .room = "101"});
  const std::int64_t p_english = place(s, project, english, {.period = 2, .room = "Nyelvi"});
  const std::int64_t p_loose = place(s, project, loose, {.period = 3, .room = "Nyelvi"});
  const std::int64_t p_week_a = place(s, project, week_a, {.period = 4});
  // A placement whose card belongs to another project is no lesson of this one.
  place(s, project, foreign, {.period = 5});

  struct Case {
    std::string view, name, week;
    std::vector<std::int64_t> expected;
  };
  // The expected lists also fix some less obvious rules. "Hét A" returns just the lesson assigned
  // to week A and leaves out the weekly ones, whereas "Minden héten" includes it. "Nyelv" finds
  // nothing although "Nyelvi" exists, so names match as a whole and not by prefix. The
  // non-breaking space counts as an ordinary one, and an unknown view is treated as the class
  // view.
  const Case cases[] = {
      {"class", "9.A", "Minden héten", {p_math, p_english, p_week_a}},
      {"class", "9.a", "Minden héten", {p_math, p_english, p_week_a}},  // targets are found by canonical name
      {"class", "10.C", "Minden héten", {p_loose}},                     // no target: the exact card name
      {"class", "10.c", "Minden héten", {}},
      {"teacher", "Próba Anikó", "Minden héten", {p_english, p_loose}},
      // a teacher, room or subject is one whatever the spelling, as the collision check counts them
      {"teacher", "PRÓBA ANIKÓ", "Minden héten", {p_english, p_loose}},
      {"teacher", "próba\u00a0anikó", "Minden héten", {p_english, p_loose}},
      {"teacher", "Próba Anna", "Minden héten", {}},
      {"room", "Nyelvi", "Minden héten", {p_english, p_loose}},
      {"room", "NYELVI", "Minden héten", {p_english, p_loose}},
      {"room", "Nyelv", "Minden héten", {}},
      {"subject", "Angol", "Minden héten", {p_english, p_loose}},
      {"subject", "angol", "Minden héten", {p_english, p_loose}},
      {"class", "", "Hét A", {p_week_a}},
      {"class", "", "Hét B", {}},
      {"unknown", "9.A", "Minden héten", {p_math, p_english, p_week_a}},
  };
  // All cases run against the same stored data, so the streamed view, name and week are what
  // identify the failing one.
  for (const Case& c : cases) {
    EXPECT_EQ(placement_ids(placed_lessons(s, c.view, c.name, c.week, Value(), project)), c.expected)
        << c.view << " " << c.name << " " << c.week;
  }
}

// These texts are compared literally because other tests build the same format by hand. The day
// loses its accents and capitals, while the row key goes in as given: "Csütörtök" becomes
// "csutortok", and "room:__missing__" stays unchanged.
TEST(OverviewIdentityTest, CellAndProjectionTextsUseTheCanonicalDay) {
  EXPECT_EQ(overview_cell_identity("teacher", "teacher:minta tanar", "Csütörtök", 3),
            "overview|teacher|teacher:minta tanar|csutortok|3");
  // A projection id is the cell's identity with the placement added. That keeps it unique when one
  // placement is shown in several rows, since the row key differs while the placement id is the
  // same.
  EXPECT_EQ(overview_projection_identity("room", "room:__missing__", "Hétfő", 1, 42),
            "overview|room|room:__missing__|hetfo|1|placement:42");
}

class DailyOverviewTest : public GridTest {};

TEST_F(DailyOverviewTest, AGroupLinkedToTwoClassesShowsInBothRowsWithTwoProjections) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "5.A");
  const std::int64_t b = add_target(s, project, "class", "5.B");
  const std::int64_t group = add_target(s, project, "group", "5.AB német");
  link(s, project, a, a);
  link(s, project, b, b);
  // The group is linked to 5.B before 5.A, yet the rows are expected as 5.A, 5.B, so row order
  // must not follow the order of the links.
  link(s, project, group, b);
  link(s, project, group, a);
  const std::int64_t card = add_card(s, project, {.target = group, .subject = "Német nyelv"});
  const std::int64_t placement = place(s, project, card, {.day = "Szerda", .period = 2});

  const DailyOverview overview =
      timetable_daily_overview(s, "class", "Szerda", "Minden héten", Value(), DEFAULT_PERIODS, project);
  const std::string key_a = "target:" + std::to_string(a), key_b = "target:" + std::to_string(b);
  ASSERT_THAT(row_keys(overview), ElementsAre(key_a, key_b));
  // The overview counts placements, not their appearances. One lesson shown in two rows gives 1
  // here, while each row's own lesson_count is also 1, so adding up the rows would give 2.
  EXPECT_EQ(overview.visible_lesson_count, 1);
  std::vector<std::string> projections;
  for (const DailyOverviewRow& row : overview.rows) {
    const DailyOverviewCell& cell = row.cells.at(2);
    // The size is asserted, not just expected, because the lines below index items[0]. A failure
    // has to leave the test before that access.
    ASSERT_EQ(cell.items.size(), 1u) << row.key;
    EXPECT_EQ(cell.items[0].placement_id, placement);
    EXPECT_EQ(cell.cell_id, "overview|class|" + row.key + "|szerda|2");
    projections.push_back(cell.items[0].projection_id);
    // The row opens the editor; the item follows its row.
    EXPECT_EQ(cell.items[0].editor_view, "class");
    EXPECT_EQ(cell.items[0].editor_name, row.name);
    EXPECT_EQ(row.lesson_count, 1);
  }
  EXPECT_THAT(projections,
              ElementsAre("overview|class|" + key_a + "|szerda|2|placement:" + std::to_string(placement),
                          "overview|class|" + key_b + "|szerda|2|placement:" + std::to_string(placement)));
}

TEST_F(DailyOverviewTest, LessonsOfATechnicalTargetAndOfADuplicateClassCountInNoRow) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "7.A");
  // "7.a" and "7.A" have the same canonical name, and the first target created keeps the row. The
  // twin's lesson is not moved into that row, although the two names would match.
  const std::int64_t twin = add_target(s, project, "class", "7.a");  // same canonical name: no row
  const std::int64_t technical = add_target(s, project, "technical_group", "Technikai");
  const std::int64_t technical_card = add_card(s, project, {.target = technical});
  const std::int64_t twin_card = add_card(s, project, {.target = twin});
  const std::int64_t own_card = add_card(s, project, {.target = a});
  place(s, project, technical_card, {.period = 1});
  place(s, project, twin_card, {.period = 2});
  place(s, project, own_card, {.period = 3});

  const DailyOverview overview =
      timetable_daily_overview(s, "class", "Hétfő", "Minden héten", Value(), DEFAULT_PERIODS, project);
  EXPECT_THAT(row_keys(overview), ElementsAre("target:" + std::to_string(a)));
  EXPECT_EQ(overview.entity_count, 1);
  // All three lessons of the day are counted here, including the two that no row shows. The
  // overview's total can therefore exceed the sum over its rows, which is 1 in this test.
  EXPECT_EQ(overview.visible_lesson_count, 3);
  EXPECT_EQ(overview.rows[0].lesson_count, 1);
  // A row has a cell for each requested period, with or without a lesson, so code that draws the
  // grid can look up any of those periods.
  EXPECT_EQ(overview.rows[0].cells.size(), DEFAULT_PERIODS.size());
}

TEST_F(DailyOverviewTest, ACellOfThreeLessonsShowsTwoAndKeepsOneExtraInHungarianOrder) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "8.A");
  std::vector<std::int64_t> placements;
  // The subjects are stored in the reverse of the expected order. Sorting by bytes would also fail
  // the test, because the first UTF-8 byte of "É" is greater than "Z" and would put "Ének" last.
  for (const std::string subject : {"Zene", "Ének", "Csillagászat"}) {
    const std::int64_t card = add_card(s, project, {.target = a, .subject = subject});
    placements.push_back(place(s, project, card, {.period = 4}));
  }
  const DailyOverview overview =
      timetable_daily_overview(s, "class", "Hétfő", "", Value(), DEFAULT_PERIODS, project);
  const DailyOverviewCell& cell = overview.rows.at(0).cells.at(4);
  ASSERT_EQ(cell.items.size(), 3u);
  // Hungarian order: "cs" is a letter after "c", "é" sorts with "e", both before "z".
  EXPECT_EQ(cell.items[0].primary, "Csillagászat");
  EXPECT_EQ(cell.items[1].primary, "Ének");
  EXPECT_EQ(cell.items[2].primary, "Zene");
  // items holds the complete sorted list, and the two accessors split it: the first two are
  // visible and the rest are extra. With three lessons the split is 2 and 1, so the last in
  // Hungarian order, "Zene", is the one held back.
  EXPECT_EQ(cell.visible_items().size(), 2u);
  ASSERT_EQ(cell.extra_items().size(), 1u);
  EXPECT_EQ(cell.extra_items()[0].primary, "Zene");
  EXPECT_TRUE(cell.has_multiple);
  // Several lessons in one cell are not a conflict by themselves. No conflict row was stored in
  // this test, so has_multiple is set while has_conflict stays false.
  EXPECT_FALSE(cell.has_conflict);
  EXPECT_FALSE(overview.rows[0].cells.at(1).has_multiple);
}

TEST_F(DailyOverviewTest, TeacherRowsKeepTheFirstSpellingAndCarryTheirIdentity) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "9.A");
  // The master entry and the card spell the teacher differently, but both reduce to "teacher:minta
  // tanar" and must share one row. The row takes its name from the master and its id, 7, from the
  // card.
  add_master(s, std::nullopt, "teacher", "Minta Tanár");
  const std::int64_t card = add_card(s, project, {.target = a, .teacher = "Minta Tanar", .teacher_id = 7});
  const std::int64_t other = add_card(s, project, {.target = a, .teacher = "Ábel Béla", .subject = "Fizika"});
  const std::int64_t p = place(s, project, card, {.day = "Csütörtök", .period = 3});
  // The room is cleared explicitly because leaving the field out would use the fixture's default
  // room, and the placeholder text would never appear.
  place(s, project, other, {.day = "Csütörtök", .period = 5, .room = std::nullopt});

  const DailyOverview overview =
      timetable_daily_overview(s, "teacher", "Csütörtök", "Minden héten", Value(), {3, 5}, project);
  ASSERT_THAT(row_keys(overview), ElementsAre("teacher:abel bela", "teacher:minta tanar"));
  const DailyOverviewRow& row = overview.rows[1];
  EXPECT_EQ(row.name, "Minta Tanár");  // the master's spelling came first
  EXPECT_EQ(row.editor_view, "teacher");
  EXPECT_EQ(row.editor_name, "Minta Tanár");
  EXPECT_EQ(row.teacher_id, std::optional<std::int64_t>(7));
  // This teacher comes from a card without an id, so the row exists but its id stays empty instead
  // of becoming zero.
  EXPECT_EQ(overview.rows[0].teacher_id, std::nullopt);
  // Cells are looked up by period number, not by position. The overview was asked for periods 3
  // and 5 only, so at(3) is its first cell and at(5) its second.
  const DailyOverviewCell& cell = row.cells.at(3);
  EXPECT_EQ(cell.cell_id, "overview|teacher|teacher:minta tanar|csutortok|3");
  ASSERT_EQ(cell.items.size(), 1u);
  const DailyOverviewItem& item = cell.items[0];
  EXPECT_EQ(item.placement_id, p);
  EXPECT_EQ(item.teacher_id, std::optional<std::int64_t>(7));
  // In a teacher row the teacher is already known from the row itself, so the three lines of an
  // item give subject, class and room.
  EXPECT_EQ(item.primary, "Matematika");
  EXPECT_EQ(item.secondary, "9.A");
  EXPECT_EQ(item.tertiary, "101");
  EXPECT_EQ(item.room_id, std::optional<std::string>("101"));
  EXPECT_EQ(item.full_label, "Matematika; 9.A; 101");
  const DailyOverviewItem& roomless = overview.rows[0].cells.at(5).items.at(0);
  EXPECT_EQ(roomless.tertiary, "Terem nélkül");
  EXPECT_EQ(roomless.room_id, std::nullopt);
  EXPECT_TRUE(roomless.missing_room);
  // The missing room appears twice in the full label: first as the placeholder that fills the
  // third line, then as a status part after it.
  EXPECT_EQ(roomless.full_label, "Fizika; 9.A; Terem nélkül; hiányzó terem");
}

TEST_F(DailyOverviewTest, RoomRowsTakeEveryRoomOfTheProjectAndTheNoRoomRowOnlyWhenNeeded) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  add_master(s, project, "room", "Tornaterem");
  const std::int64_t card =
      add_card(s, project, {.teacher = "", .subject = "Testnevelés", .class_name = "6.B"});
  // "Díszterem" is in no master list and is used on Tuesday only, yet it gets a row in Monday's
  // overview. Rooms are gathered from the whole project, while the cells hold just the chosen
  // day's lessons.
  place(s, project, card, {.day = "Kedd", .period = 1, .room = "Díszterem"});  // another day
  place(s, project, card, {.day = "Hétfő", .period = 1, .room = "Tornaterem"});

  DailyOverview overview =
      timetable_daily_overview(s, "room", "Hétfő", "", Value(), DEFAULT_PERIODS, project);
  EXPECT_THAT(row_keys(overview), ElementsAre("room:diszterem", "room:tornaterem"));
  // This reference points into overview, which is assigned again further down, so it has to be
  // read before that.
  const DailyOverviewItem& item = row_named(overview, "room:tornaterem").cells.at(1).items.at(0);
  EXPECT_EQ(item.tertiary, "Nincs tanár");
  EXPECT_EQ(item.secondary, "6.B");
  EXPECT_EQ(row_named(overview, "room:tornaterem").room_name, std::optional<std::string>("Tornaterem"));

  // A room made of spaces counts as no room. This is the first such lesson on Monday, which is why
  // the "room:__missing__" row was absent before and now comes last.
  const std::int64_t p = place(s, project, card, {.day = "Hétfő", .period = 2, .room = "  "});
  // The overview is a snapshot of the moment it was built. It has to be requested again before the
  // new placement can show.
  overview = timetable_daily_overview(s, "room", "Hétfő", "", Value(), DEFAULT_PERIODS, project);
  ASSERT_THAT(row_keys(overview), ElementsAre("room:diszterem", "room:tornaterem", "room:__missing__"));
  const DailyOverviewRow& missing = overview.rows.back();
  EXPECT_EQ(missing.name, "Nincs terem");
  EXPECT_EQ(missing.subtitle, "Elhelyezett, terem nélküli órák");
  EXPECT_TRUE(missing.is_missing_entity);
  // The row without a room holds an empty string here, not an absent value. The two must stay
  // distinct: the optional is set even though the row stands for no room.
  EXPECT_EQ(missing.room_name, std::optional<std::string>(""));
  EXPECT_EQ(missing.editor_view, "");
  ASSERT_EQ(missing.cells.at(2).items.size(), 1u);
  EXPECT_EQ(missing.cells.at(2).items[0].placement_id, p);
  // No row names the editor target: a lesson without target or teacher opens its target name's class.
  EXPECT_EQ(missing.cells.at(2).items[0].editor_view, "class");
  EXPECT_EQ(missing.cells.at(2).items[0].editor_name, "6.B");
}

TEST_F(DailyOverviewTest, SubjectRowsTakeTheEditorTargetOfTheirFirstLesson) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "5.A");
  const std::int64_t group = add_target(s, project, "group", "5.A fizika");
  // The link lets a lesson of the group open a class in the editor: the group itself is not the
  // editor target, its first linked class is.
  link(s, project, group, a);
  const std::int64_t card = add_card(s, project, {.target = group, .subject = "Fizika"});
  const std::int64_t loose = add_card(s, project, {.teacher = "Kiss Éva", .subject = "Fizika"});
  // The group's lesson is in the earlier period, so it is the first lesson of the subject row and
  // decides the row's editor target. Swapping the two periods would change what the row opens.
  place(s, project, card, {.period = 1});
  place(s, project, loose, {.period = 2});
  const DailyOverview overview =
      timetable_daily_overview(s, "subject", "Hétfő", "", Value(), DEFAULT_PERIODS, project);
  ASSERT_THAT(row_keys(overview), ElementsAre("subject:fizika"));
  const DailyOverviewRow& row = overview.rows[0];
  EXPECT_EQ(row.editor_view, "class");
  EXPECT_EQ(row.editor_name, "5.A");  // the group's first linked class
  EXPECT_EQ(row.cells.at(1).items.at(0).primary, "5.A fizika");
  EXPECT_EQ(row.cells.at(2).items.at(0).primary, "Nincs órarendi cél");
  // The second lesson has a teacher and no target, but it still opens 5.A. An item follows its
  // row's editor target whenever the row has one, and works out its own only when the row has
  // none.
  EXPECT_EQ(row.cells.at(2).items.at(0).editor_name, "5.A");
}

TEST_F(DailyOverviewTest, ConflictsAttachByCardPlacementAndTheLegacyPipeKey) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t card = add_card(s, project, {.target = a});
  const std::int64_t quiet = add_card(
      s, project, {.target = a, .subject = "Kémia", .frequency = "alternating_week", .week_assignment = "B"});
  const std::int64_t p = place(s, project, card, {.period = 2});
  const std::int64_t q = place(s, project, quiet, {.period = 3});
  // The first three rows reach the same lesson by different routes: by card alone, by placement
  // alone, and by both. They give two titles, because the repeated room title is merged.
  add_conflict(s, project, "teacher_collision", "Tanárütközés", card, std::nullopt);
  add_conflict(s, project, "room_collision", "Teremütközés", std::nullopt, p);
  add_conflict(s, project, "room_collision", "Teremütközés", card, p);  // the same title once
  add_conflict(s, project, "missing_room", "Nincs terem", card, p);     // not a clash of a cell
  // Old rows name neither a card nor a placement and are matched by a key of week, day and period.
  // "A|hetfo|3|x" fits Monday's third period because days are compared in canonical form, and the
  // fourth part does not prevent the match.
  add_conflict(s, project, "duplicate_placement", "Régi ütközés", std::nullopt, std::nullopt, "A|hetfo|3|x");
  // These three keys each differ in one part and must attach to nothing: another day, a week
  // letter other than A or B, and "3.0", which is not accepted as period 3.
  add_conflict(s, project, "duplicate_placement", "Másik nap", std::nullopt, std::nullopt, "A|Kedd|3|x");
  add_conflict(s, project, "duplicate_placement", "Szünet", std::nullopt, std::nullopt, "C|Hétfő|3");
  add_conflict(s, project, "duplicate_placement", "Rossz óra", std::nullopt, std::nullopt, "A|Hétfő|3.0");

  DailyOverview overview =
      timetable_daily_overview(s, "class", "Hétfő", "Minden héten", Value(), DEFAULT_PERIODS, project);
  const DailyOverviewItem& clash = overview.rows[0].cells.at(2).items.at(0);
  EXPECT_THAT(clash.conflict_titles, ElementsAre("Tanárütközés", "Teremütközés"));
  EXPECT_TRUE(clash.is_conflict);
  EXPECT_TRUE(overview.rows[0].cells.at(2).has_conflict);
  EXPECT_EQ(clash.full_label, "Matematika; 9.A; 101; ütközés: Tanárütközés, Teremütközés");
  const DailyOverviewItem& legacy = overview.rows[0].cells.at(3).items.at(0);
  EXPECT_EQ(legacy.placement_id, q);
  // The lesson belongs to week B, yet the week A key attaches to it in the view of every week. The
  // key's week is compared with the week being viewed, not with the lesson's own week.
  EXPECT_THAT(legacy.conflict_titles, ElementsAre("Régi ütközés"));

  // A week B view shows the lesson but no longer the week A slot's old row.
  overview = timetable_daily_overview(s, "class", "Hétfő", "Hét B", Value(), DEFAULT_PERIODS, project);
  ASSERT_EQ(overview.rows[0].cells.at(3).items.size(), 1u);
  EXPECT_TRUE(overview.rows[0].cells.at(3).items[0].conflict_titles.empty());
  EXPECT_FALSE(overview.rows[0].cells.at(3).has_conflict);
}

TEST_F(DailyOverviewTest, StatusPartsAndTheViewDateEcho) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t a = add_target(s, project, "class", "9.A");
  // The head count is written straight into the target's row after creation, and the class row
  // shows it as its subtitle, "28 fő".
  s.update_row(require_table("schedule_targets"), a, {{"student_count", std::int64_t{28}}});
  // The half weight and the alternating week each add a status part to the item. The card names a
  // default week but no week assignment, and the item reports both that default, "Hét B", and the
  // A/B warning.
  const std::int64_t half = add_card(
      s, project, {.target = a, .weight = 0.5, .frequency = "alternating_week", .default_week = "Hét B"});
  place(s, project, half, {.period = 1, .start = "2026.09.01", .end = "2027.06.18"});

  DailyOverview overview = timetable_daily_overview(s, "class", "Hétfő", "Minden héten", Value("2026-10-01"),
                                                    DEFAULT_PERIODS, project);
  // A readable date is echoed in the dotted form whatever way it was typed, so "2026-10-01" comes
  // back as "2026.10.01".
  EXPECT_EQ(overview.valid_on, "2026.10.01");
  EXPECT_EQ(overview.rows[0].subtitle, "28 fő");
  const DailyOverviewItem& item = overview.rows[0].cells.at(1).items.at(0);
  EXPECT_TRUE(item.is_half);
  EXPECT_TRUE(item.ab_warning);
  EXPECT_EQ(item.week_type, "Hét B");
  EXPECT_EQ(item.validity_label, "2026.09.01 – 2027.06.18");
  // The status parts follow the three item lines in a fixed order: half lesson, week, A/B warning,
  // validity. The comparison covers the whole text, so a new or moved part has to be reflected
  // here.
  EXPECT_EQ(item.full_label,
            "Matematika; 9.A; 101; fél óra; Hét B; A/B hét nincs kiválasztva; érvényesség: 2026.09.01 – "
            "2027.06.18");

  overview = timetable_daily_overview(s, "class", "Hétfő", "Minden héten", Value("jövő hét"), DEFAULT_PERIODS,
                                      project);
  // Text that is not a date is echoed unchanged and filters nothing, so the lesson is still
  // counted.
  EXPECT_EQ(overview.valid_on, "jövő hét");
  EXPECT_EQ(overview.visible_lesson_count, 1);
  // An unknown mode falls back to the class view and reports that mode, not the text it was given.
  // The count is 0 because the week A filter leaves out the lesson whose default week is B.
  overview = timetable_daily_overview(s, "nonsense", "Hétfő", "Hét A", Value(), DEFAULT_PERIODS, project);
  EXPECT_EQ(overview.mode, "class");
  EXPECT_EQ(overview.visible_lesson_count, 0);
  EXPECT_EQ(overview.valid_on, "");
}

}  // namespace
}  // namespace dorvas
