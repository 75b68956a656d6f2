/*
 * Drives the arbiter that decides whether a native close request may close the window, with a fake
 * window in place of a real one. A request is refused at first, a timer then asks the page for its
 * exit dialog, and the page's answer either closes the window or leaves it open. The fake keeps
 * timers and evaluations in queues, so each test can stop between these steps and send further
 * requests. Exits requested by the app and an open print dialog bypass that path, and the tests
 * check which of them wins.
 */
#include "desktop_launcher/close_arbiter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace dorvas {
namespace {

// A window whose timers and page evaluations the test runs by hand.
class ManualWindow final : public WindowControl {
 public:
  // Nothing waits here: the delay is only recorded, and the task runs when the test calls
  // fire_timers().
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    delays.push_back(delay);
    timers.push_back(std::move(task));
  }
  void evaluate_boolean(const std::string& script, std::function<void(std::optional<bool>)> done) override {
    scripts.push_back(script);
    evaluations.push_back(std::move(done));
  }
  // Counts the call and reports the chosen result, but sends no close event back. Tests that need
  // that event call handle_native_close() themselves.
  bool close() override {
    ++close_calls;
    return close_succeeds;
  }
  bool set_close_enabled(bool enabled) override {
    close_enabled_calls.push_back(enabled);
    return true;
  }

  // Each task is taken off the queue before it runs, because it may schedule another one. Tasks
  // added that way run in the same call.
  void fire_timers() {
    while (!timers.empty()) {
      auto task = std::move(timers.front());
      timers.pop_front();
      task();
    }
  }
  // Answers the oldest open evaluation. One must be waiting, since taking the front of an empty
  // queue is undefined; the timer has to fire first.
  void answer_evaluation(std::optional<bool> result) {
    auto done = std::move(evaluations.front());
    evaluations.pop_front();
    done(result);
  }

  // Never shrinks, unlike `timers`, so its size is the number of prompts scheduled since the start
  // of the test.
  std::vector<std::chrono::milliseconds> delays;
  std::deque<std::function<void()>> timers;
  std::vector<std::string> scripts;
  std::deque<std::function<void(std::optional<bool>)>> evaluations;
  std::vector<bool> close_enabled_calls;
  int close_calls = 0;
  bool close_succeeds = true;
};

// The arbiter is declared last because it is built from the window and its callback counts in
// `server_stops`; both exist before it and outlive it.
class CloseArbiterTest : public ::testing::Test {
 protected:
  ManualWindow window;
  int server_stops = 0;
  CloseArbiter arbiter{window, [this] { ++server_stops; }};
};

TEST_F(CloseArbiterTest, FirstCloseRequestIsCancelledAndAsksThePage25MsLater) {
  EXPECT_FALSE(arbiter.handle_native_close());
  ASSERT_EQ(window.delays.size(), 1u);
  EXPECT_EQ(window.delays[0], std::chrono::milliseconds(25));
  EXPECT_TRUE(window.scripts.empty()) << "nothing is evaluated before the timer fires";
  window.fire_timers();
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_EQ(window.scripts[0], "Boolean(window.openAppExitDialog && window.openAppExitDialog())");
}

// The prompt stays pending from the first request until the page answers, not just for the 25 ms.
// The third request comes after the timer has fired and still adds neither a timer nor a script.
TEST_F(CloseArbiterTest, TwoCloseRequestsWithin25MsCauseOneEvaluation) {
  EXPECT_FALSE(arbiter.handle_native_close());
  EXPECT_FALSE(arbiter.handle_native_close());
  window.fire_timers();
  EXPECT_FALSE(arbiter.handle_native_close()) << "the page has not answered yet";
  window.fire_timers();
  EXPECT_EQ(window.delays.size(), 1u);
  EXPECT_EQ(window.scripts.size(), 1u);
}

TEST_F(CloseArbiterTest, PageWithoutExitDialogClosesAtFirstRequest) {
  arbiter.handle_native_close();
  window.fire_timers();
  // The script gives false when the page has no openAppExitDialog, because Boolean(undefined) is
  // false.
  window.answer_evaluation(false);
  EXPECT_EQ(window.close_calls, 1);
  EXPECT_TRUE(arbiter.app_close_confirmed());
  EXPECT_FALSE(arbiter.native_close_prompt_pending());
  EXPECT_TRUE(arbiter.handle_native_close()) << "the close started by the arbiter goes through";
}

TEST_F(CloseArbiterTest, FailedEvaluationClosesAtOnce) {
  arbiter.handle_native_close();
  window.fire_timers();
  // An empty result means the script could not be evaluated. It closes the window just as false
  // does.
  window.answer_evaluation(std::nullopt);
  EXPECT_EQ(window.close_calls, 1);
  EXPECT_TRUE(arbiter.app_close_confirmed());
  EXPECT_FALSE(arbiter.native_close_prompt_pending());
}

// The confirmation is taken back when the window does not close. If it stayed, the next request
// would go through without a prompt.
TEST_F(CloseArbiterTest, FailedEvaluationAndFailedCloseReturnToOpen) {
  window.close_succeeds = false;
  arbiter.handle_native_close();
  window.fire_timers();
  window.answer_evaluation(std::nullopt);
  EXPECT_FALSE(arbiter.app_close_confirmed());
  EXPECT_FALSE(arbiter.native_close_prompt_pending());
  EXPECT_FALSE(arbiter.handle_native_close());
  EXPECT_EQ(window.delays.size(), 2u) << "the next request prompts again";
}

TEST_F(CloseArbiterTest, ShownExitDialogLeavesTheWindowOpenUntilThePageDecides) {
  arbiter.handle_native_close();
  window.fire_timers();
  window.answer_evaluation(true);
  EXPECT_EQ(window.close_calls, 0);
  EXPECT_FALSE(arbiter.app_close_confirmed());
  // The answer alone ends the pending state, even though the window stays open. Otherwise no later
  // request could prompt again.
  EXPECT_FALSE(arbiter.native_close_prompt_pending());
  // The user cancelled the page's dialog and tries again: a new prompt.
  EXPECT_FALSE(arbiter.handle_native_close());
  window.fire_timers();
  EXPECT_EQ(window.scripts.size(), 2u);
}

TEST_F(CloseArbiterTest, ExitAppStopsTheServerClosesAndAnswersOk) {
  ExitAppAnswer answer = arbiter.exit_app();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(to_json(answer), R"({"ok":true})");
  EXPECT_EQ(server_stops, 1);
  EXPECT_EQ(window.close_calls, 1);
  EXPECT_TRUE(arbiter.handle_native_close());
  EXPECT_TRUE(window.delays.empty()) << "a confirmed close is not prompted";
}

// The server is stopped once and stays stopped although the window is still there; only the
// confirmation is withdrawn.
TEST_F(CloseArbiterTest, ExitAppWhoseCloseFailsAnswersNotOkAndKeepsTheServerStopped) {
  window.close_succeeds = false;
  ExitAppAnswer answer = arbiter.exit_app();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(to_json(answer), R"({"ok":false})");
  EXPECT_EQ(server_stops, 1);
  EXPECT_FALSE(arbiter.app_close_confirmed());
}

TEST_F(CloseArbiterTest, OpenPrintDialogRefusesClosingAndGreysTheCloseControl) {
  PrintDialogAnswer opened = arbiter.set_print_dialog_active(true);
  EXPECT_EQ(to_json(opened), R"({"ok":true,"close_control_updated":true})");
  // The value is the reverse of the one passed in: an active print dialog means a disabled close
  // control.
  EXPECT_EQ(window.close_enabled_calls, std::vector<bool>{false});
  EXPECT_FALSE(arbiter.handle_native_close());
  EXPECT_FALSE(arbiter.handle_native_close());
  EXPECT_TRUE(window.delays.empty()) << "no prompt while printing";

  arbiter.set_print_dialog_active(false);
  EXPECT_EQ(window.close_enabled_calls, (std::vector<bool>{false, true}));
  EXPECT_FALSE(arbiter.handle_native_close());
  EXPECT_EQ(window.delays.size(), 1u) << "after printing the next request prompts again";
}

TEST_F(CloseArbiterTest, ConfirmedExitWinsOverAnOpenPrintDialog) {
  arbiter.set_print_dialog_active(true);
  arbiter.exit_app();
  EXPECT_TRUE(arbiter.handle_native_close());
}

// The two fields are independent: the call can be ok while the close control was not updated.
TEST(CloseArbiterAnswers, CloseControlNotUpdatedIsReportedAsFalse) {
  EXPECT_EQ(to_json(PrintDialogAnswer{.ok = true, .close_control_updated = false}),
            R"({"ok":true,"close_control_updated":false})");
}

}  // namespace
}  // namespace dorvas
