/*
 * Runs target edits, class links and block creation as one continuing story on a single project,
 * and compares each returned outcome with the expected one. The fixture seeds a class, three
 * groups and a technical group; the test then walks a table of steps, each pairing an action with
 * a check. Steps build on one another: the link step stores an id that the confirm and remove
 * steps use, and the block made near the end must still be the only one after the last step.
 * Checks open sessions of their own, so they see stored state.
 */
#include "app/services/timetable/targets/target_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/tables.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas {
namespace {

using testing::ScheduleTargetTest;

class TargetActionsTest : public ScheduleTargetTest {
 protected:
  // The base fixture is set up before session() is used, and the rows are committed so that the
  // sessions opened later by the steps and checks can see them.
  void SetUp() override {
    ScheduleTargetTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Csoporttérkép", "manual_empty").id;
    klass_ = add_target(s, project_, "class", "9.A");
    angol_ = add_target(s, project_, "split_group", "9.A angol");
    nemet_ = add_target(s, project_, "split_group", "9.A német");
    torna_ = add_target(s, project_, "group", "9.A torna");
    technical_ = add_target(s, project_, "technical_group", "Ügyelet");
    // The add_target call above passes only a type and a name, so the technical flag is written to
    // the row separately.
    s.update_row(require_table("schedule_targets"), technical_, {{"is_technical", true}});
    s.commit();
  }

  // Returns a copy of the link, which stays usable after the local session is gone, or nullopt
  // when the pair is not linked. The argument order matters: the group comes first, the class
  // second.
  std::optional<ScheduleTargetClassLink> link_between(std::int64_t group, std::int64_t klass) {
    Session s = session();
    for (const ScheduleTargetClassLink& link : links_of(s, project_)) {
      if (link.schedule_target_id == group && link.class_target_id == klass) return link;
    }
    return std::nullopt;
  }

  // Reads the names through a new session, so a block shows up here only once its creation has
  // been committed.
  std::vector<std::string> block_names() {
    Session s = session();
    std::vector<std::string> names;
    for (const BlockEditorBlock& block : parallel_block_management_overview(s).blocks)
      names.push_back(block.block.name);
    return names;
  }

  std::int64_t project_ = 0, klass_ = 0, angol_ = 0, nemet_ = 0, torna_ = 0, technical_ = 0;
};

// The actions in the order a user takes them: each one's status with the refusal's text or the block's
// name, that a refusal rolls back whatever was pending in the session, and what each changed. The action
// writes no message of its own: that is the web layer's.
TEST_F(TargetActionsTest, EachActionAnswersItsOutcome) {
  struct Step {
    const char* name;
    std::function<TargetActionOutcome(Session&)> act;
    TargetActionStatus status;
    std::string said;  // the refusal's text, or the block's name
    std::function<void()> check;
  };
  // Stays 0 until the check of the link step fills it. The lambdas hold it by reference, so the
  // confirm and remove steps read the value at the time they run, not the one from when the table
  // is built.
  std::int64_t link_id = 0;
  const std::vector<Step> steps = {
      {"target made inactive",
       [&](Session& s) { return edit_target(s, {.target_id = torna_, .active = false}); },
       TargetActionStatus::target_updated, "",
       [&] {
         Session s = session();
         EXPECT_FALSE(target(s, torna_).is_active);
       }},
      {"unknown target",
       [&](Session& s) { return edit_target(s, {.target_id = 99999, .category = "szakkor"}); },
       TargetActionStatus::target_not_found, "", [] {}},
      {"parent that is no class",
       [&](Session& s) {
         // Only the parent is wrong here, yet category and active come along in the same edit: the
         // check expects the category to be unset still, so an edit is stored whole or not at all.
         return edit_target(
             s, {.target_id = angol_, .parent_class_id = nemet_, .category = "szakkor", .active = true});
       },
       TargetActionStatus::target_refused, std::string(PARENT_CLASS_NOT_FOUND_MESSAGE),
       [&] {
         Session s = session();
         EXPECT_EQ(target(s, angol_).target_category, std::nullopt);
         EXPECT_EQ(target(s, angol_).parent_class_id, std::nullopt);
       }},
      {"group linked to its class", [&](Session& s) { return link_target_to_class(s, angol_, klass_); },
       TargetActionStatus::link_added, "",
       [&] {
         const auto link = link_between(angol_, klass_);
         // ASSERT_TRUE leaves only this lambda, not the test: on failure link_id stays 0 and the
         // following steps still run.
         ASSERT_TRUE(link);
         EXPECT_EQ(link->relation_type, "manually_added");
         link_id = link->id;
       }},
      {"group linked to a group", [&](Session& s) { return link_target_to_class(s, angol_, nemet_); },
       TargetActionStatus::link_not_made, "", [&] { EXPECT_FALSE(link_between(angol_, nemet_)); }},
      {"link confirmed", [&](Session& s) { return confirm_target_class_link(s, link_id); },
       TargetActionStatus::link_confirmed, "",
       [&] { EXPECT_TRUE(link_between(angol_, klass_).value().is_confirmed); }},
      {"link removed", [&](Session& s) { return remove_target_class_link(s, link_id); },
       TargetActionStatus::link_removed, "", [&] { EXPECT_FALSE(link_between(angol_, klass_)); }},
      {"one target is too few",
       [&](Session& s) { return create_block_from_targets(s, "9.A nyelvek", "language_split", {angol_}); },
       TargetActionStatus::block_too_few, "", [&] { EXPECT_TRUE(block_names().empty()); }},
      {"block created",
       [&](Session& s) {
         return create_block_from_targets(s, "9.A nyelvek", "language_split", {angol_, nemet_});
       },
       TargetActionStatus::block_created, "9.A nyelvek",
       [&] { EXPECT_EQ(block_names(), std::vector<std::string>{"9.A nyelvek"}); }},
      {"technical target refused",
       [&](Session& s) {
         // Two ids are given, so the answer is a refusal with a text and not block_too_few.
         return create_block_from_targets(s, "Ügyeleti blokk", "pe_split", {torna_, technical_});
       },
       TargetActionStatus::block_refused, std::string(parallel_block_messages::TARGET_NOT_FOUND),
       [&] { EXPECT_EQ(block_names(), std::vector<std::string>{"9.A nyelvek"}); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Session s = session();
    set_setting(s, TIMETABLE_LAST_MESSAGE_KEY, "előző");
    // Left pending by the request: kept with a done action, gone with a refused one.
    write_setting(s, "probe", step.name);
    const TargetActionOutcome outcome = step.act(s);
    EXPECT_EQ(outcome.status, step.status);
    // Only these two statuses carry a text in refusal. An unknown target, a link not made and too
    // few targets are told by the status alone, with both strings empty.
    const bool refused =
        step.status == TargetActionStatus::block_refused || step.status == TargetActionStatus::target_refused;
    EXPECT_EQ(refused ? outcome.refusal : outcome.block_name, step.said);
    EXPECT_EQ(refused ? outcome.block_name : outcome.refusal, "");
    EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), "előző");
    if (refused) {
      EXPECT_FALSE(s.in_transaction());
      // Compared with this step's own name and not with an empty value, because an earlier step
      // that went through may have left its name stored under the same key.
      EXPECT_NE(committed_setting("probe"), step.name);
    }
    // Drops whatever the action left open, so the check that follows can find only what the action
    // committed itself.
    s.rollback();
    step.check();
  }
}

}  // namespace
}  // namespace dorvas
