/*
 * Builds small timetables in the fixture's database and checks the pages made from them for
 * printing, down to single labels and hour counts. SetUp() adds two classes and a group linked to
 * the first. A typical test opens a session with bound(), adds cards, places them on a day and
 * period, commits, and asks printable_timetable_pages() for the sheets of a scope, one page per
 * name. A page keeps its lessons in slots by day and period, and its hour count is worked out slot
 * by slot, so it can be lower than the number of lessons shown.
 */
#include "app/services/timetable/views/printable_timetable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/db/settings.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads one slot as placement ids, in the order the page holds them. Both lookups use at(), so a
// day or period that is not on the page throws and fails the test, while a shown slot without
// lessons gives an empty list.
std::vector<std::int64_t> placement_ids(const PrintPage& page, const std::string& day, std::int64_t period) {
  std::vector<std::int64_t> ids;
  for (const PrintLesson& lesson : page.slots.at(day).at(period)) ids.push_back(lesson.placement_id);
  return ids;
}

class PrintableTimetableTest : public testing::TimetablePagesTest {
 protected:
  // 7 class 9.A, 8 class 9.B, 9 group "9.A angol" linked to 9.A.
  void SetUp() override {
    // The base fixture goes first, because bound() builds on its session and on project_.
    TimetablePagesTest::SetUp();
    Session s = bound();
    add_target(s, 7, "class", "9.A");
    add_target(s, 8, "class", "9.B");
    add_target(s, 9, "group", "9.A angol");
    link(s, 9, 7);
    // Each test opens a session of its own, so these rows are committed before this one goes out
    // of scope.
    s.commit();
  }

  // Opens a session and makes project_ its active workspace. The check is an EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value; if activation fails,
  // the test is marked failed but runs on.
  Session bound() {
    Session s = session();
    EXPECT_TRUE(activate_workspace(s, project_));
    return s;
  }

  // Gives a teacher weekly hours in Matematika without any card or placement. The caller commits.
  void add_assignment(Session& s, const std::string& teacher, double hours) const {
    s.insert(require_table("timetable_teaching_assignments"), {{"workspace_id", project_},
                                                               {"teacher_name", teacher},
                                                               {"subject_name", std::string("Matematika")},
                                                               {"weekly_hours", hours}});
  }
};

// The long word is cut in two wherever it stands in the text, the case of its first letter is
// kept, and outer blanks are trimmed. A null Value gives an empty label.
TEST(PrintLabelTest, SplitsTheLongWordAndCleans) {
  const std::pair<Value, std::string> cases[] = {
      {Value(std::string("Tehetséggondozás matematikából")), "Tehetség gondozás matematikából"},
      {Value(std::string("  Matek tehetséggondozás ")), "Matek tehetség gondozás"},
      {Value(std::string("Tehetséggondozás, tehetséggondozás")), "Tehetség gondozás, tehetség gondozás"},
      {Value(), ""},
      {Value(std::string("Fizika")), "Fizika"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(_print_label(value), want);
}

// Whole counts show no fraction (22.0 gives 22). Past six significant digits the number is rounded
// and takes an exponent: 1234567 becomes 1.23457e+06 before the point turns into a comma.
TEST(PrintCountLabelTest, SixSignificantDigitsAndADecimalComma) {
  const std::pair<double, std::string> cases[] = {
      {22.5, "22,5"}, {22.0, "22"}, {0.0, "0"}, {0.5, "0,5"}, {1234567.0, "1,23457e+06"}, {12.25, "12,25"},
  };
  for (const auto& [count, want] : cases) EXPECT_EQ(print_count_label(count), want);
}

// 9.A uses periods 2 and 6 on the shown days, so its sheet runs from 2 to 6 and keeps the unused
// 3, 4 and 5 as rows.
TEST_F(PrintableTimetableTest, ClassSheetRunsFromItsFirstToItsLastUsedPeriod) {
  Session s = bound();
  add_card(s, {.id = 1, .target = 7});
  add_card(s, {.id = 2, .target = 7, .teacher = "Másik Tanár"});
  add_placement(s, 1, 1, "Hétfő", 2);
  add_placement(s, 2, 2, "Szerda", 6);
  add_placement(s, 3, 2, "Szombat", 8);  // not a shown day: does not widen the sheet
  s.commit();
  // The empty week type takes in every week, and the empty day list stands for the default days.
  const std::vector<PrintPage> pages =
      printable_timetable_pages(s, "class", {"9.A", "9.B"}, "", Value{}, {}, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].title, "9.A órarend");
  EXPECT_THAT(pages[0].periods, ElementsAre(2, 3, 4, 5, 6));
  // Five default days, so Saturday has no slot, and its lesson is left out of the count below too.
  EXPECT_EQ(pages[0].slots.size(), 5u);
  // A free slot inside the range is present but empty, so at() finds it.
  EXPECT_THAT(pages[0].slots.at("Kedd").at(4), IsEmpty());
  EXPECT_EQ(pages[0].lesson_count_label, "2");
  EXPECT_THAT(pages[1].periods, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));  // empty sheet: every period

  // A teacher sheet is not narrowed: this teacher's one lesson is in period 2, yet all eight
  // periods stay.
  const std::vector<PrintPage> teacher = printable_timetable_pages(s, "teacher", {"Minta Tanár"});
  EXPECT_EQ(teacher[0].periods.size(), 8u);
  EXPECT_EQ(teacher[0].slots.at("Hétfő").at(2).at(0).secondary_line, "9.A");
}

// Monday has a week A and a week B lesson in one slot, Tuesday a weekly lesson and Wednesday a
// break.
TEST_F(PrintableTimetableTest, WeeksCountHalfAndOneWeekDropsTheOther) {
  Session s = bound();
  add_card(s, {.id = 1, .target = 7});
  add_card(s, {.id = 2, .target = 7, .subject = "Fizika"});
  add_card(s, {.id = 3, .target = 7, .subject = "Kémia"});
  add_card(s, {.id = 4, .target = 7, .subject = "Ének"});
  add_placement(s, 1, 1, "Hétfő", 1, "Hét A");
  add_placement(s, 2, 2, "Hétfő", 1, "Hét B");
  add_placement(s, 3, 3, "Kedd", 1);
  add_placement(s, 4, 4, "Szerda", 1, "Szünet");
  s.commit();

  // The page is copied out by value, since the returned vector is gone at the end of the statement
  // and a reference into it would dangle.
  const PrintPage all = printable_timetable_pages(s, "class", {"9.A"}, "")[0];
  EXPECT_THAT(placement_ids(all, "Hétfő", 1), ElementsAre(1, 2));
  EXPECT_THAT(placement_ids(all, "Szerda", 1), IsEmpty());  // a break never prints
  // 0.5 for week A, 0.5 for week B and 1 for the weekly lesson; the break adds nothing.
  EXPECT_DOUBLE_EQ(all.lesson_count, 2.0);
  EXPECT_EQ(all.lesson_count_label, "2");
  EXPECT_THAT(all.periods, ElementsAre(1));

  // One week keeps its own lessons and the weekly ones, so only the week B lesson drops out and
  // the count is 0.5 + 1 = 1.5.
  const PrintPage week_a = printable_timetable_pages(s, "class", {"9.A"}, "Hét A")[0];
  EXPECT_THAT(placement_ids(week_a, "Hétfő", 1), ElementsAre(1));
  EXPECT_THAT(placement_ids(week_a, "Kedd", 1), ElementsAre(3));
  EXPECT_EQ(week_a.lesson_count_label, "1,5");
  EXPECT_EQ(week_a.slots.at("Hétfő").at(1).at(0).week_type, "Hét A");
}

TEST_F(PrintableTimetableTest, GroupLessonOnAClassSheet) {
  Session s = bound();
  add_card(
      s, {.id = 1, .target = 9, .subject = "Tehetséggondozás angol", .group_name = std::string("9.A angol")});
  add_card(s, {.id = 2, .target = 7});
  add_placement(s, 1, 1, "Kedd", 3);
  // Placed without a room: the page must give an empty string for it.
  add_placement(s, 2, 2, "Kedd", 4, "Minden héten", std::nullopt);
  s.commit();
  const PrintPage page = printable_timetable_pages(s, "class", {"9.A"})[0];
  const PrintLesson& group = page.slots.at("Kedd").at(3).at(0);
  EXPECT_TRUE(group.is_group);
  EXPECT_TRUE(group.show_target);
  EXPECT_EQ(group.target, "9.A angol");
  EXPECT_EQ(group.main_line, "Tehetség gondozás angol");
  EXPECT_EQ(group.secondary_line, "Minta Tanár");
  const PrintLesson& own = page.slots.at("Kedd").at(4).at(0);
  EXPECT_FALSE(own.is_group);
  EXPECT_FALSE(own.show_target);
  EXPECT_EQ(own.room, "");
  // The group is not a sheet of the class scope, but has one of its own.
  EXPECT_THAT(printable_timetable_names(s, "class"), ElementsAre("9.A", "9.B"));
  // The scope word is not a known one, yet the group's sheet is still found by its name.
  EXPECT_THAT(placement_ids(printable_timetable_pages(s, "bármi", {"9.A angol"})[0], "Kedd", 3),
              ElementsAre(1));
}

TEST_F(PrintableTimetableTest, NamesOfEachScope) {
  Session s = bound();
  add_assignment(s, "Tóth Béla", 2);
  add_assignment(s, "Ács Anna", 1);
  // Zero weekly hours do not make a teacher available, so this name must be missing from the list
  // below.
  add_assignment(s, "Nulla Óra", 0);
  // Without distribution hours a teacher is offered by a placed card, cleaned, but not by an unplaced one.
  add_card(s, {.id = 1, .target = 7, .teacher = " Kézi  Kártya", .subject = "Rajz"});
  add_placement(s, 1, 1, "Hétfő", 1, "Minden héten", std::string("Tornaterem"));
  add_card(s, {.id = 2, .target = 7, .teacher = "Elhelyezetlen Kártya", .subject = "Rajz"});
  // Aula is known from master data alone and Tornaterem from a placement alone; the room list
  // joins both sources.
  s.insert(require_table("kreta_master_data"), {{"workspace_id", project_},
                                                {"item_type", std::string("room")},
                                                {"name", std::string("Aula")},
                                                {"active", true}});
  // Repeats a class that is already a target: the class list must still name it once.
  s.insert(require_table("kreta_master_data"), {{"workspace_id", project_},
                                                {"item_type", std::string("class")},
                                                {"name", std::string("9.A")},
                                                {"active", true}});
  s.commit();
  // Hungarian order puts Ács first; by bytes the accented letter would sort after K and T.
  EXPECT_THAT(printable_timetable_names(s, "teacher"), ElementsAre("Ács Anna", "Kézi Kártya", "Tóth Béla"));
  // The cleaned name from the list must find the card stored with extra blanks, or a listed
  // teacher would print an empty sheet.
  EXPECT_THAT(placement_ids(printable_timetable_pages(s, "teacher", {"Kézi Kártya"})[0], "Hétfő", 1),
              ElementsAre(1));
  EXPECT_THAT(printable_timetable_names(s, "room"), ElementsAre("Aula", "Tornaterem"));
  // Matematika appears only in the teaching assignments, so it is not offered here.
  EXPECT_THAT(printable_timetable_names(s, "subject"), ElementsAre("Rajz"));
  EXPECT_THAT(printable_timetable_names(s, "class"), ElementsAre("9.A", "9.B"));
}

// A slot of a class sheet is worth 0.5 for each of the two weeks in which at least one lesson
// runs, however many run side by side. In period 5 one group meets weekly and the other in week A,
// so both weeks are covered and the class has 1 hour, while the subject sheet adds 1 + 0.5 = 1.5.
TEST_F(PrintableTimetableTest, WeeklyHoursCountWhatOnePupilAttends) {
  Session s = bound();
  add_target(s, 10, "group", "9.A német");
  link(s, 10, 7);
  struct Slot {
    std::int64_t period;
    std::vector<std::pair<std::int64_t, std::string>> lessons;  // target, week type
    double class_hours;
    double subject_hours;  // a subject sheet counts every lesson of the subject
  };
  const Slot slots[] = {
      {1, {{7, "Minden héten"}}, 1, 1},
      {2, {{9, "Minden héten"}, {10, "Minden héten"}}, 1, 2},  // the class's two halves in parallel
      {3, {{7, "Hét A"}, {7, "Hét B"}}, 1, 1},
      {4, {{7, "Hét A"}}, 0.5, 0.5},
      {5, {{9, "Minden héten"}, {10, "Hét A"}}, 1, 1.5},
      {6, {{9, "Hét B"}, {10, "Hét B"}}, 0.5, 1},
      {7, {{7, "Szünet"}}, 0, 0},
  };
  std::int64_t id = 0;
  for (const Slot& slot : slots) {
    for (const auto& [target, week] : slot.lessons) {
      ++id;
      const std::string group = target == 7 ? "" : target == 9 ? "9.A angol" : "9.A német";
      // Each card has its own teacher, and the subject stays at the default Matematika, so the
      // subject sheet sees every lesson.
      add_card(s, {.id = id,
                   .target = target,
                   .teacher = "Tanár " + std::to_string(id),
                   .group_name = group.empty() ? std::nullopt : std::optional<std::string>(group)});
      add_placement(s, id, id, "Hétfő", slot.period, week);
    }
  }
  s.commit();
  double class_total = 0;
  for (const Slot& slot : slots) {
    // Asking for one day and one period makes the page's count that of a single slot.
    const std::vector<std::int64_t> period{slot.period};
    EXPECT_DOUBLE_EQ(
        printable_timetable_pages(s, "class", {"9.A"}, "", Value{}, {"Hétfő"}, period)[0].lesson_count,
        slot.class_hours)
        << "period " << slot.period;
    EXPECT_DOUBLE_EQ(
        printable_timetable_pages(s, "subject", {"Matematika"}, "", Value{}, {"Hétfő"}, period)[0]
            .lesson_count,
        slot.subject_hours)
        << "period " << slot.period;
    class_total += slot.class_hours;
  }
  // The slots add up over the whole sheet: 1 + 1 + 1 + 0.5 + 1 + 0.5 + 0 = 5.
  EXPECT_EQ(printable_timetable_pages(s, "class", {"9.A"})[0].lesson_count_label,
            print_count_label(class_total));
  // The group alone has periods 2, 5 and 6: 1 + 1 + 0.5.
  EXPECT_EQ(printable_timetable_pages(s, "class", {"9.A angol"})[0].lesson_count_label, "2,5");
}

// Tuesday period 2 holds the same teacher with both classes. Both lessons are listed, but the slot
// counts as one hour, which gives 2 with period 3.
TEST_F(PrintableTimetableTest, ATeacherInTwoLessonsOfOneSlotTeachesOneHour) {
  Session s = bound();
  add_card(s, {.id = 1, .target = 7});
  add_card(s, {.id = 2, .target = 8});
  add_card(s, {.id = 3, .target = 8, .subject = "Fizika"});
  add_placement(s, 1, 1, "Kedd", 2);
  add_placement(s, 2, 2, "Kedd", 2);
  add_placement(s, 3, 3, "Kedd", 3);
  s.commit();
  const PrintPage page = printable_timetable_pages(s, "teacher", {"Minta Tanár"})[0];
  EXPECT_THAT(placement_ids(page, "Kedd", 2), ElementsAre(1, 2));
  EXPECT_EQ(page.lesson_count_label, "2");
}

TEST_F(PrintableTimetableTest, HeadingNamesTheSchoolAndTheSchoolYear) {
  Session s = bound();
  const PrintHeading heading = printable_timetable_heading(s);
  EXPECT_EQ(heading.school, "Teszt Iskola");
  EXPECT_EQ(heading.school_year, "2026/2027");
}

// The settings page renames the institution in the global setting; the school year's row keeps the name
// it was created under, and a print must not bring that one back.
TEST_F(PrintableTimetableTest, HeadingNamesTheInstitutionAsItIsNamedNow) {
  Session s = bound();
  set_setting(s, "institution_name", "Új Név Gimnázium");
  s.commit();
  EXPECT_EQ(printable_timetable_heading(s).school, "Új Név Gimnázium");
  // A name of blanks counts as none, and the heading falls back to the school year's row.
  set_setting(s, "institution_name", "  ");
  s.commit();
  EXPECT_EQ(printable_timetable_heading(s).school, "Teszt Iskola");
}

// Guards against a query per name: the number of statements must not grow with the number of
// sheets.
TEST_F(PrintableTimetableTest, EveryNameCostsTheQueriesOfOne) {
  Session s = bound();
  for (std::int64_t id = 1; id <= 6; ++id) {
    // Even ids go to the class and odd ones to its linked group, each in a period of its own, so
    // no two share a slot.
    add_card(s, {.id = id, .target = id % 2 == 0 ? 7 : 9});
    add_placement(s, id, id, "Hétfő", id);
  }
  for (std::int64_t id = 20; id < 30; ++id) add_target(s, id, "class", "Osztály " + std::to_string(id));
  s.commit();
  const std::vector<std::string> names = printable_timetable_names(s, "class");
  ASSERT_EQ(names.size(), 12u);

  // statement_count() is a running total, so each cost is the difference around one call.
  const std::uint64_t before_one = s.statement_count();
  const std::vector<PrintPage> one = printable_timetable_pages(s, "class", {names.front()});
  const std::uint64_t cost_one = s.statement_count() - before_one;
  const std::uint64_t before_all = s.statement_count();
  const std::vector<PrintPage> all = printable_timetable_pages(s, "class", names);
  const std::uint64_t cost_all = s.statement_count() - before_all;
  EXPECT_EQ(all.size(), 12u);
  EXPECT_EQ(cost_all, cost_one);
  // Pages come back in the order of the names asked for, so a name's index is also its page's
  // index. A missing name would give 12, one past the end, and must stop the test before all[at]
  // is read.
  const auto at = std::find(names.begin(), names.end(), "9.A") - names.begin();
  ASSERT_LT(at, 12);
  EXPECT_EQ(all[at].name, "9.A");
  EXPECT_EQ(all[at].lesson_count_label, "6");  // its own three and the group's three
  // A sheet made in a batch must count the same as one made alone.
  EXPECT_EQ(printable_timetable_pages(s, "class", {"9.A"})[0].lesson_count, all[at].lesson_count);
}

}  // namespace
}  // namespace dorvas
