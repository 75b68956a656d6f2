/*
 * Plays the edits of the targets page in sequence and checks what the user is told as well as what
 * is stored. Each step acts in its own session, then the returned message is compared with the
 * expected text and with the last message committed in the settings. The steps depend on their
 * order: the link id found after linking feeds the confirm and remove steps, and the block list is
 * expected empty before the block is created and unchanged after the final refusal.
 */
#include "app/services/timetable/targets/target_page_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/tables.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/workspaces.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas {
namespace {

using testing::ScheduleTargetTest;

class TargetPageActionsTest : public ScheduleTargetTest {
 protected:
  // The targets are committed here, since each step and most of its checks work in sessions opened
  // later.
  void SetUp() override {
    ScheduleTargetTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Csoporttérkép", "manual_empty").id;
    klass_ = add_target(s, project_, "class", "9.A");
    angol_ = add_target(s, project_, "split_group", "9.A angol");
    nemet_ = add_target(s, project_, "split_group", "9.A német");
    torna_ = add_target(s, project_, "group", "9.A torna");
    technical_ = add_target(s, project_, "technical_group", "Ügyelet");
    s.update_row(require_table("schedule_targets"), technical_, {{"is_technical", true}});
    s.commit();
  }

  // Looks the pair up in a new session, so only a committed link is found. The copy returned does
  // not depend on that session.
  std::optional<ScheduleTargetClassLink> link_between(std::int64_t group, std::int64_t klass) {
    Session s = session();
    for (const ScheduleTargetClassLink& link : links_of(s, project_)) {
      if (link.schedule_target_id == group && link.class_target_id == klass) return link;
    }
    return std::nullopt;
  }

  // Gives the names in the order of the overview. The checks compare the whole list, so an extra
  // block fails them just as a lost one does.
  std::vector<std::string> block_names() {
    Session s = session();
    std::vector<std::string> names;
    for (const BlockEditorBlock& block : parallel_block_management_overview(s).blocks)
      names.push_back(block.block.name);
    return names;
  }

  // Filled by SetUp before the test body runs; the step lambdas reach them through the fixture.
  std::int64_t project_ = 0, klass_ = 0, angol_ = 0, nemet_ = 0, torna_ = 0, technical_ = 0;
};

// The page's actions in the order a user takes them: each one's status, the last message it leaves
// (committed, whatever was pending in the session before a refusal is rolled back) and what it changed.
TEST_F(TargetPageActionsTest, EachActionTellsItsOutcomeThroughTheLastMessage) {
  // The message is compared in full, so a changed wording in the page actions has to be changed
  // here too.
  struct Step {
    const char* name;
    std::function<TargetPageOutcome(Session&)> act;
    TargetPageStatus status;
    std::string message;
    std::function<void()> check;
  };
  // Written by the check of the linking step and read by two later actions. Capturing by reference
  // is essential: a copy taken while the table is built would still be 0.
  std::int64_t link_id = 0;
  const std::vector<Step> steps = {
      {"target made inactive",
       [&](Session& s) { return edit_target_on_page(s, {.target_id = torna_, .active = false}); },
       TargetPageStatus::target_updated, "Órarendi cél frissítve.",
       [&] {
         Session s = session();
         EXPECT_FALSE(target(s, torna_).is_active);
       }},
      {"unknown target",
       [&](Session& s) { return edit_target_on_page(s, {.target_id = 99999, .category = "szakkor"}); },
       TargetPageStatus::target_not_found, "Az órarendi cél nem található az aktív órarendben.", [] {}},
      {"parent that is no class",
       [&](Session& s) {
         // A split group is offered as the parent of another. The valid category in the same edit
         // must not be stored either, which the check confirms along with the parent.
         return edit_target_on_page(
             s, {.target_id = angol_, .parent_class_id = nemet_, .category = "szakkor", .active = true});
       },
       TargetPageStatus::target_refused, std::string(PARENT_CLASS_NOT_FOUND_MESSAGE),
       [&] {
         Session s = session();
         EXPECT_EQ(target(s, angol_).target_category, std::nullopt);
         EXPECT_EQ(target(s, angol_).parent_class_id, std::nullopt);
       }},
      {"group linked to its class",
       [&](Session& s) { return link_target_to_class_on_page(s, angol_, klass_); },
       TargetPageStatus::link_added, "Osztálykapcsolat hozzáadva.",
       [&] {
         const auto link = link_between(angol_, klass_);
         // On failure this returns from the lambda alone, and it keeps the lines below from
         // dereferencing an empty optional.
         ASSERT_TRUE(link);
         EXPECT_EQ(link->relation_type, "manually_added");
         link_id = link->id;
       }},
      {"group linked to a group", [&](Session& s) { return link_target_to_class_on_page(s, angol_, nemet_); },
       TargetPageStatus::link_not_made, "Az osztálykapcsolat nem hozható létre.",
       [&] { EXPECT_FALSE(link_between(angol_, nemet_)); }},
      {"link confirmed", [&](Session& s) { return confirm_class_link_on_page(s, link_id); },
       TargetPageStatus::link_confirmed, "Osztálykapcsolat jóváhagyva.",
       [&] { EXPECT_TRUE(link_between(angol_, klass_).value().is_confirmed); }},
      {"link removed", [&](Session& s) { return remove_class_link_on_page(s, link_id); },
       TargetPageStatus::link_removed, "Osztálykapcsolat eltávolítva.",
       [&] { EXPECT_FALSE(link_between(angol_, klass_)); }},
      {"one target is too few",
       [&](Session& s) {
         // With a single id no block may come into being, so the list is still empty afterwards.
         return create_suggested_block_on_page(s, "9.A nyelvek", "language_split", {angol_});
       },
       TargetPageStatus::block_too_few, "A párhuzamos blokkhoz legalább két órarendi cél szükséges.",
       [&] { EXPECT_TRUE(block_names().empty()); }},
      {"block created",
       [&](Session& s) {
         // The message for this step ends in the name of the block, so it depends on the input and
         // not on the status alone.
         return create_suggested_block_on_page(s, "9.A nyelvek", "language_split", {angol_, nemet_});
       },
       TargetPageStatus::block_created, "Párhuzamos blokk létrehozva: 9.A nyelvek",
       [&] { EXPECT_EQ(block_names(), std::vector<std::string>{"9.A nyelvek"}); }},
      {"technical target refused",
       [&](Session& s) {
         // The two ids get past the minimum of two targets, so the text expected is the refusal's
         // own.
         return create_suggested_block_on_page(s, "Ügyeleti blokk", "pe_split", {torna_, technical_});
       },
       TargetPageStatus::block_refused, std::string(parallel_block_messages::TARGET_NOT_FOUND),
       [&] { EXPECT_EQ(block_names(), std::vector<std::string>{"9.A nyelvek"}); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Session s = session();
    // A starting text that differs from each expected message, so an action that wrote none would
    // be noticed.
    set_setting(s, TIMETABLE_LAST_MESSAGE_KEY, "előző");
    // Left pending by the request: kept with a done action, gone with a refused one.
    write_setting(s, "probe", step.name);
    const TargetPageOutcome outcome = step.act(s);
    EXPECT_EQ(outcome.status, step.status);
    EXPECT_EQ(outcome.message, step.message);
    // Holds for refusals and successes alike: the action ends its own transaction, and the caller
    // has nothing left to commit.
    EXPECT_FALSE(s.in_transaction());
    // Read from the committed settings, so after a refusal the message must have been written once
    // the rollback was done; otherwise it would have gone with the probe.
    EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), step.message);
    const bool refused =
        step.status == TargetPageStatus::block_refused || step.status == TargetPageStatus::target_refused;
    // Checks both directions at once. Outcomes such as an unknown target, a link not made or too
    // few targets are not refusals in this sense: the pending probe is expected to be committed
    // with their message.
    EXPECT_EQ(committed_setting("probe") == step.name, !refused);
    step.check();
  }
}

}  // namespace
}  // namespace dorvas
