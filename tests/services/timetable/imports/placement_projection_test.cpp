/*
 * Checks imported_placement_projection_status, which decides whether an imported lesson card and
 * its placement can stand in the timetable and gives one reason for its answer. One test hands it
 * ready-made inputs (project, targets, resolved groups, validity range) and spoils a valid card,
 * placement and target in one way at a time. The other hands it no inputs, so the same facts have
 * to be found through the session in rows the test has just inserted. The fixture keeps the valid
 * set, and the cases work on copies of it.
 */
#include "app/services/timetable/imports/placement_projection.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/services/timetable/projects/project_settings.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;
namespace reasons = projection_reasons;

class PlacementProjectionTest : public TimetableProjectTest {
 protected:
  // The base class is set up first because year_ comes from it. Card, placement and group agree on
  // project 3 and on the year, and the card points at group 8. The placement is given no target of
  // its own, so the card's target counts unless a case says otherwise.
  void SetUp() override {
    TimetableProjectTest::SetUp();
    workspace_.id = 3;
    workspace_.school_year_workspace_id = year_;
    card_.workspace_id = placement_.workspace_id = group_.workspace_id = 3;
    card_.school_year_workspace_id = placement_.school_year_workspace_id = group_.school_year_workspace_id =
        year_;
    card_.teacher_name = "Minta Tanár";
    card_.subject_name = "Matematika";
    card_.schedule_target_id = 8;
    group_.id = 8;
    group_.target_type = "group";
    placement_.day = "Kedd";
    placement_.period = 3;
    placement_.validity_start = "2026.09.01";
  }

  // The target map holds just the group passed in, and the resolved set holds just 8. A case
  // therefore reaches an unknown target by naming 77, and an unresolved group by moving both card
  // and group to 9.
  ProjectionStatus status_of(const TimetableLessonCard& card, const TimetablePlacement* placement,
                             const ScheduleTarget& group) {
    Session s = session();
    const std::unordered_map<std::int64_t, const ScheduleTarget*> targets = {{group.id, &group}};
    const std::unordered_set<std::int64_t> resolved = {8};
    ProjectionInputs inputs{&workspace_, &targets, &resolved,
                            std::pair<std::string, std::string>("2026.09.01", "2027.06.18")};
    return imported_placement_projection_status(s, card, placement, 3, inputs);
  }

  TimetableWorkspace workspace_;
  TimetableLessonCard card_;
  TimetablePlacement placement_;
  ScheduleTarget group_;
};

TEST_F(PlacementProjectionTest, TheFirstFailingTestGivesItsReason) {
  struct Case {
    std::string name;
    std::function<void(TimetableLessonCard&, TimetablePlacement&, ScheduleTarget&)> change;
    std::string_view reason;
  };
  // Each case spoils one thing, so the reason can be traced to it. For validity, one shared day is
  // enough: a placement ending on 2026.09.01 or starting on 2027.06.18 still projects, while
  // 2026.08.31 and 2027.06.19 miss the range by a day.
  const std::vector<Case> cases = {
      {"all pass", [](auto&, auto&, auto&) {}, reasons::PROJECTABLE},
      {"card of another project", [](auto& c, auto&, auto&) { c.workspace_id = 4; }, reasons::OTHER_PROJECT},
      {"placement of no project", [](auto&, auto& p, auto&) { p.workspace_id.reset(); },
       reasons::OTHER_PROJECT},
      {"placement of another year", [](auto&, auto& p, auto&) { p.school_year_workspace_id = 999; },
       reasons::OTHER_YEAR},
      {"Saturday", [](auto&, auto& p, auto&) { p.day = "Szombat"; }, reasons::INVALID_SLOT},
      {"period 13", [](auto&, auto& p, auto&) { p.period = 13; }, reasons::INVALID_SLOT},
      {"period 0", [](auto&, auto& p, auto&) { p.period = 0; }, reasons::PROJECTABLE},
      {"inactive target", [](auto&, auto&, auto& t) { t.is_active = false; }, reasons::TARGET_NOT_ACTIVE},
      {"target of another project", [](auto&, auto&, auto& t) { t.workspace_id = 4; },
       reasons::TARGET_NOT_ACTIVE},
      {"placement's own unknown target wins", [](auto&, auto& p, auto&) { p.schedule_target_id = 77; },
       reasons::TARGET_NOT_ACTIVE},
      {"no target", [](auto& c, auto&, auto&) { c.schedule_target_id.reset(); }, reasons::TARGET_NOT_ACTIVE},
      {"target of another year", [](auto&, auto&, auto& t) { t.school_year_workspace_id = 999; },
       reasons::TARGET_OTHER_YEAR},
      {"unresolved group", [](auto& c, auto&, auto& t) { c.schedule_target_id = t.id = 9; },
       reasons::GROUP_UNRESOLVED},
      {"a class needs no relationship",
       [](auto& c, auto&, auto& t) {
         // Target 9 is known but not in the resolved set, the same state that gives
         // GROUP_UNRESOLVED for a group. As a class it passes.
         c.schedule_target_id = t.id = 9;
         t.target_type = "class";
       },
       reasons::PROJECTABLE},
      {"ends before the year",
       [](auto&, auto& p, auto&) { p.validity_start.reset(), p.validity_end = "2026.08.31"; },
       reasons::OUTSIDE_VALIDITY},
      {"ends on its first day",
       [](auto&, auto& p, auto&) { p.validity_start.reset(), p.validity_end = "2026.09.01"; },
       reasons::PROJECTABLE},
      {"starts on its last day", [](auto&, auto& p, auto&) { p.validity_start = "2027.06.18"; },
       reasons::PROJECTABLE},
      {"starts after the year", [](auto&, auto& p, auto&) { p.validity_start = "2027.06.19"; },
       reasons::OUTSIDE_VALIDITY},
      {"teacher is a missing marker", [](auto& c, auto&, auto&) { c.teacher_name = "-"; },
       reasons::MISSING_NAMES},
      {"no subject", [](auto& c, auto&, auto&) { c.subject_name = " "; }, reasons::MISSING_NAMES},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep one change from leaking into the next.
    TimetableLessonCard card = card_;
    TimetablePlacement placement = placement_;
    ScheduleTarget group = group_;
    c.change(card, placement, group);
    const ProjectionStatus status = status_of(card, &placement, group);
    EXPECT_EQ(status.reason, c.reason) << c.name;
    EXPECT_EQ(status.projectable, c.reason == reasons::PROJECTABLE) << c.name;
  }
  // A missing placement is checked outside the table, because the table's changes take a reference
  // to an existing one.
  EXPECT_EQ(status_of(card_, nullptr, group_), (ProjectionStatus{false, std::string(reasons::NO_PLACEMENT)}));
}

TEST_F(PlacementProjectionTest, WithoutInputsItReadsTheProjectTargetsLinksAndValidity) {
  Session s = session();
  // Project, targets, link and setting go in through the same session that the function then reads
  // with. The card and placement are never stored; they exist in memory only.
  const std::int64_t project =
      s.insert(require_table("timetable_workspaces"),
               {{"name", std::string("Minta")}, {"school_year", std::string("2026/2027")}});
  const auto target = [&](const std::string& type, const std::string& name) {
    return s.insert(require_table("schedule_targets"),
                    {{"workspace_id", project}, {"target_type", type}, {"name", name}, {"kreta_name", name}});
  };
  const std::int64_t class_id = target("class", "9.A");
  const std::int64_t linked = target("group", "9.A angol");
  const std::int64_t unlinked = target("group", "Szakkör");
  s.insert(require_table("schedule_target_class_links"),
           {{"workspace_id", project},
            {"schedule_target_id", linked},
            {"class_target_id", class_id},
            {"relation_type", std::string("direct_group_parent")}});
  // The project's own start narrows the range: a placement from 2026.09.01 to 2026.12.31 ends one
  // day too early, and moving its end to 2027.01.01 gives it the one shared day it needs.
  set_workspace_setting(s, project, "timetable_default_validity_start", "2027.01.01");
  TimetableLessonCard card = card_;
  TimetablePlacement placement = placement_;
  card.workspace_id = placement.workspace_id = project;
  placement.validity_start = "2026.09.01";
  placement.validity_end = "2026.12.31";

  card.schedule_target_id = linked;
  EXPECT_EQ(imported_placement_projection_status(s, card, &placement, project).reason,
            reasons::OUTSIDE_VALIDITY);
  placement.validity_end = "2027.01.01";
  EXPECT_EQ(imported_placement_projection_status(s, card, &placement, project).reason, reasons::PROJECTABLE);
  // Szakkör is a group like the linked one but has no row in schedule_target_class_links, and that
  // alone changes the answer.
  card.schedule_target_id = unlinked;
  EXPECT_EQ(imported_placement_projection_status(s, card, &placement, project).reason,
            reasons::GROUP_UNRESOLVED);
}

}  // namespace
}  // namespace dorvas
