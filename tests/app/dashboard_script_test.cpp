// The dashboard script (static/js/dashboard.js) in a real browser: the lower cards are drawn from a
// stand-in answer, a failed card shows its own text, and times given in UTC are shown in Budapest time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/headless_page.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSourceRoot = DORVAS_SOURCE_ROOT;

// The answer of /dashboard/lower-overview, handed to the script by a stand-in fetch.
constexpr const char* kStandIn = R"JS(
window.fetch = function () {
  return Promise.resolve({
    ok: true,
    json: function () {
      return Promise.resolve({
        workspace_id: 1,
        cards: {
          recent_activity: { status: "error", message: "Az adatok betöltése nem sikerült." },
          system_status: { status: "ready", data: { storage: "Helyi adatbázis", version: "1.0.1" } },
          timetables: { status: "ready", data: {
            projects: [{ name: "Őszi órarend", type_label: "TTF import", card_count: 4, placement_count: 2,
                         updated_at: "2026-07-14T23:30:00.000000",
                         open_action: "/timetable/workspaces/3/activate" }],
            overview_href: "/timetable", creation_href: "" } },
          source_freshness: { status: "ready", data: [
            { key: "student", name: "KIR tanulói export", importance: "Kötelező", ready: true,
              last_import_at: "2026-07-14T23:30:00.000000", row_count: 12, badge: "Ma frissítve",
              tone: "success" }] },
        },
      });
    },
  });
};
)JS";

constexpr const char* kCards = R"HTML(
<div data-dashboard-lower data-src="/dashboard/lower-overview">
  <section data-card="recent_activity"><div data-card-body>Betöltés…</div></section>
  <section data-card="timetables"><div data-card-body>Betöltés…</div></section>
  <section data-card="source_freshness"><div data-card-body>Betöltés…</div></section>
  <section data-card="system_status"><div data-card-body>Betöltés…</div></section>
</div>
)HTML";

TEST(DashboardScript, TheLowerCardsAreDrawnFromTheAnswerEachOnItsOwn) {
  // Without the browser the test is skipped, not failed.
  if (!fs::exists(testing::kChromium)) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir dir;
  const fs::path page = dir.path() / "page.html";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the browser opens it. The order inside the page matters too: the cards come first,
  // then the replaced fetch, then dashboard.js, so the script finds both. The timer waits 200 ms
  // for the promises to settle before it writes the results into the pre element as JSON.
  std::ofstream(page)
      << "<!DOCTYPE html><html lang=\"hu\"><head><meta charset=\"utf-8\"></head><body>" << kCards
      << "<pre id=\"out\">pending</pre><script>" << kStandIn << "</script><script src=\"file://"
      << (kSourceRoot / "app" / "static" / "js" / "dashboard.js").string() << "\"></script>"
      << "<script>setTimeout(function () {"
         "  const text = function (key) {"
         "    return document.querySelector('[data-card=' + key + '] [data-card-body]').textContent;"
         "  };"
         "  document.getElementById('out').textContent = JSON.stringify({"
         "    recent: text('recent_activity'), timetables: text('timetables'),"
         "    freshness: text('source_freshness'), system: text('system_status'),"
         "    action: document.querySelector('[data-card=timetables] form').getAttribute('action'),"
         "    method: document.querySelector('[data-card=timetables] form').method,"
         "    time: window.dorvasDashboard.budapestTime('2026-07-14T23:30:00.000000')"
         "  });"
         "}, 200);</script></body></html>";

  const std::string dom = testing::dump_dom(page);
  const std::string text = testing::scenario_output(dom);
  ASSERT_FALSE(text.empty()) << dom;
  // The element starts as "pending" and changes only when the timer function runs to its end. A
  // missing form, for example, makes querySelector return null, the function throws, and the text
  // stays.
  ASSERT_NE(text, "pending") << "the scenario did not finish";
  const json seen = json::parse(text);

  // The message comes straight from the answer, while the checks below show that the failed card
  // did not stop the other three.
  EXPECT_EQ(seen["recent"], "Az adatok betöltése nem sikerült.");
  EXPECT_NE(seen["timetables"].get<std::string>().find("Őszi órarend"), std::string::npos);
  EXPECT_NE(seen["timetables"].get<std::string>().find("4 kártya · 2 elhelyezve"), std::string::npos);
  EXPECT_EQ(seen["action"], "/timetable/workspaces/3/activate");
  EXPECT_EQ(seen["method"], "post");
  EXPECT_NE(seen["freshness"].get<std::string>().find("Ma frissítve"), std::string::npos);
  EXPECT_NE(seen["system"].get<std::string>().find("1.0.1"), std::string::npos);
  // 23:30 UTC on 14 July is 01:30 on 15 July in Budapest.
  const std::string time = seen["time"];
  // The timestamp carries no zone mark, and JavaScript reads such a date-time as local time, so
  // the script has to treat it as UTC itself before converting.
  EXPECT_NE(time.find("07. 15."), std::string::npos) << time;
  EXPECT_NE(time.find("01:30"), std::string::npos) << time;
}

}  // namespace
}  // namespace dorvas
