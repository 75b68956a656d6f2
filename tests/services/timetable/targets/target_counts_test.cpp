/*
 * Checks the read-only figures taken from targets and teaching assignments: the facts of active
 * targets, the number of targets of given types, and the number of assignments. Two projects in
 * one school year let the tests tell a query limited to one project from one across both, which is
 * what passing nullopt as the project means. Rows are added and read in the same session without a
 * commit.
 */
#include "app/services/timetable/targets/target_counts.h"

#include <gtest/gtest.h>

#include <array>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/timetable_rows.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

class TargetCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The school year is made and committed through an unscoped session first, because the session
    // that inserts the projects is opened for that year's id.
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    seed.commit();
    Session s = db_.session(year_);
    TimetableWorkspace project;
    project.name = "Első";
    first_ = s.insert(require_table("timetable_workspaces"), to_insert_values(project));
    project.name = "Második";
    second_ = s.insert(require_table("timetable_workspaces"), to_insert_values(project));
    s.commit();
  }

  void add_target(Session& s, std::int64_t project, std::string type, bool active = true,
                  bool technical = false, std::optional<std::string> category = std::nullopt,
                  std::optional<std::int64_t> size = std::nullopt) const {
    ScheduleTarget target;
    target.workspace_id = project;
    target.target_type = std::move(type);
    // The counter gives each target of a test a different name ("cél 1", "cél 2"), the same text
    // serving as name and KRÉTA name.
    target.name = target.kreta_name = "cél " + std::to_string(++names_);
    target.is_active = active;
    target.is_technical = technical;
    target.target_category = std::move(category);
    target.student_count = size;
    s.insert(require_table("schedule_targets"), to_insert_values(target));
  }

  testing::SchemaDatabase db_;
  std::int64_t year_ = 0, first_ = 0, second_ = 0;
  // Mutable because add_target is const yet has to advance it.
  mutable int names_ = 0;
};

TEST_F(TargetCountsTest, ReadsTheActiveTargetsOfOneProjectOrOfEvery) {
  Session s = db_.session(year_);
  add_target(s, first_, "class", true, false, std::nullopt, 28);
  add_target(s, first_, "group", true, false, std::string("nyelvi"));
  add_target(s, first_, "class", false);  // inactive
  add_target(s, second_, "room");

  const std::vector<ActiveTargetFacts> first = active_target_facts(s, first_);
  // An assertion that stops the test, since the lines below index both elements.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].target_type, "class");
  EXPECT_EQ(first[0].student_count, 28);
  EXPECT_EQ(first[0].target_category, std::nullopt);
  EXPECT_EQ(first[1].target_type, "group");
  EXPECT_EQ(first[1].target_category, "nyelvi");
  EXPECT_EQ(first[1].student_count, std::nullopt);
  // Without a project the room of the second one joins the class and the group: 2 + 1 = 3, the
  // inactive class still left out.
  EXPECT_EQ(active_target_facts(s, std::nullopt).size(), 3u);
}

TEST_F(TargetCountsTest, CountsActiveNonTechnicalTargetsOfTheGivenTypes) {
  Session s = db_.session(year_);
  add_target(s, first_, "class");
  add_target(s, second_, "split_group");
  add_target(s, first_, "class", false);       // inactive
  add_target(s, first_, "group", true, true);  // technical
  add_target(s, first_, "room");               // another type
  constexpr std::array<std::string_view, 3> kinds{"class", "group", "split_group"};
  // The count takes no project: the class of the first and the split group of the second make 2.
  EXPECT_EQ(count_active_targets_of(s, kinds), 2);
  // An empty list of types means no type, so nothing is counted, rather than no restriction.
  EXPECT_EQ(count_active_targets_of(s, std::span<const std::string_view>{}), 0);
}

TEST_F(TargetCountsTest, CountsTheAssignmentsOfOneProjectOrOfEvery) {
  Session s = db_.session(year_);
  // The first project is listed twice on purpose, giving 2 and 1 rows, so a swapped or ignored
  // project filter changes the result.
  for (const std::int64_t project : {first_, first_, second_})
    testing::insert_minimal_row(s, require_table("timetable_teaching_assignments"), year_,
                                {{"workspace_id", project}});
  EXPECT_EQ(count_teaching_assignments(s, first_), 2);
  EXPECT_EQ(count_teaching_assignments(s, second_), 1);
  EXPECT_EQ(count_teaching_assignments(s, std::nullopt), 3);
}

}  // namespace
}  // namespace dorvas
