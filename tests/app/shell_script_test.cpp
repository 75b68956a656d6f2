// The frame script (static/js/shell.js) in a real browser: the exit dialog that the window host opens
// and the print-dialog reports, against a stand-in for the host functions that records its calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app/templates.h"
#include "tests/support/headless_page.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The build supplies the path as a macro. The template directory and the address of shell.js are
// both made from it, so the page runs the files of the source tree and not copies.
const fs::path kSourceRoot = DORVAS_SOURCE_ROOT;

// The page: the real exit dialog and script, a host stand-in installed before the script, and a scenario
// that drives both and writes what it saw as JSON into #out.
constexpr const char* kScenario = R"JS(
(function () {
  const calls = [];
  let exitAnswer = { ok: false };
  window.DesktopApi = {
    exit_app: function () { calls.push("exit_app"); return Promise.resolve(exitAnswer); },
    set_print_dialog_active: function (active) {
      calls.push("print:" + active);
      return Promise.resolve({ ok: true, close_control_updated: true });
    },
  };
  window.runScenario = function () {
    const seen = {};
    const dialog = document.getElementById("app-exit-dialog");
    const failure = dialog.querySelector("[data-app-exit-failure]");
    const confirm = dialog.querySelector("[data-app-exit-confirm]");
    seen.first_open = window.openAppExitDialog();
    seen.open_after_first = dialog.open;
    seen.second_open = window.openAppExitDialog();
    dialog.querySelector("[data-app-exit-cancel]").click();
    seen.open_after_cancel = dialog.open;
    seen.calls_after_cancel = calls.slice();
    window.openAppExitDialog();
    confirm.click();
    seen.busy_while_exiting = confirm.disabled;
    setTimeout(function () {
      seen.open_after_refused_exit = dialog.open;
      seen.failure_shown = !failure.hidden;
      seen.enabled_after_refused_exit = !confirm.disabled;
      exitAnswer = { ok: true };
      confirm.click();
      setTimeout(function () {
        seen.failure_shown_after_accepted_exit = !failure.hidden;
        seen.exit_calls = calls.filter(function (c) { return c === "exit_app"; }).length;
        calls.length = 0;
        window.print();
        seen.print_calls = calls.slice();
        dialog.remove();
        seen.open_without_dialog = window.openAppExitDialog();
        document.getElementById("out").textContent = JSON.stringify(seen);
      }, 50);
    }, 50);
  };
})();
)JS";

// The checks cannot look into the running page, so the scenario gathers its findings in one object
// and leaves them as JSON in #out. The host answers through promises, which is why the scenario
// reads the state after each exit attempt from a 50 ms timer and not straight after the click.
TEST(ShellScript, ExitDialogAndPrintReportsTalkToTheWindowHost) {
  if (!fs::exists(testing::kChromium)) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir dir;
  const Templates templates(kSourceRoot / "app" / "templates");
  const std::string dialog = templates.render("partials/exit_dialog.html", json::object());
  const fs::path page = dir.path() / "page.html";
  std::ofstream(page) << "<!DOCTYPE html><html lang=\"hu\"><head><meta charset=\"utf-8\"></head><body>"
                      << dialog << "<pre id=\"out\">pending</pre><script>" << kScenario << "</script>"
                      << "<script src=\"file://"
                      << (kSourceRoot / "app" / "static" / "js" / "shell.js").string()
                      << "\"></script><script>window.addEventListener('load', runScenario);</script>"
                      << "</body></html>";

  const std::string dom = testing::dump_dom(page);
  const std::string text = testing::scenario_output(dom);
  // Both checks stop the test, because json::parse would throw on an empty text or on the initial
  // "pending". That word stays in #out when the scenario throws or its timers have not run by the
  // time of the dump.
  ASSERT_FALSE(text.empty()) << dom;
  ASSERT_NE(text, "pending") << "the scenario did not finish";
  const json seen = json::parse(text);

  EXPECT_EQ(seen["first_open"], true) << "the host learns that the page shows its dialog";
  EXPECT_EQ(seen["open_after_first"], true);
  EXPECT_EQ(seen["second_open"], true) << "asking again while it is open keeps it open";
  EXPECT_EQ(seen["open_after_cancel"], false);
  // The scenario copies the list right after the cancel click, so the exit calls made later do not
  // show up here.
  EXPECT_EQ(seen["calls_after_cancel"], json::array()) << "cancelling leaves the window alone";
  // Read in the same turn as the click, before the promise of the host can be handled.
  EXPECT_EQ(seen["busy_while_exiting"], true);
  EXPECT_EQ(seen["open_after_refused_exit"], true) << "a refused exit leaves the dialog up";
  EXPECT_EQ(seen["failure_shown"], true);
  EXPECT_EQ(seen["enabled_after_refused_exit"], true) << "and lets the user try again";
  EXPECT_EQ(seen["failure_shown_after_accepted_exit"], false);
  // One call was refused and one accepted; opening and cancelling add none.
  EXPECT_EQ(seen["exit_calls"], 2);
  // The list is emptied before window.print() and copied as soon as it returns, so both reports
  // must have been made by then.
  EXPECT_EQ(seen["print_calls"], json::parse(R"(["print:true","print:false"])"))
      << "reported open before the print dialog and closed after it, once each";
  EXPECT_EQ(seen["open_without_dialog"], false) << "a page without the dialog lets the window close";
}

}  // namespace
}  // namespace dorvas
