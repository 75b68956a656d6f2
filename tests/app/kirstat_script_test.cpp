// The KIR-STAT workspace script (static/js/kirstat.js) in a real browser, on the page the application
// rendered for page=adatlapok: the arrow keys walk the cells that hold a field, stepping over the empty
// ones, the detail panel follows the focus, and "Mező kijelölése" selects its field's cell.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/models/schema.h"
#include "tests/support/db_fixture.h"
#include "tests/support/headless_page.h"
#include "tests/support/http_harness.h"
#include "tests/support/kirstat_pdf_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::open_kirstat_options;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Presses `key` on the focused element and writes down where the focus went and what the panel shows.
constexpr const char* kScenario = R"JS(
window.runScenario = function () {
  const seen = { steps: [] };
  const panel = document.querySelector("[data-kirstat-detail]");
  function where() {
    const cell = document.activeElement;
    return (cell && cell.getAttribute("data-cell")) || (cell ? cell.tagName : "none");
  }
  function press(key) {
    document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: key, bubbles: true }));
    seen.steps.push(key + " " + where());
  }
  const first = document.querySelector("td[tabindex='0']");
  first.focus();
  seen.start = where();
  seen.start_panel = panel.querySelector(".kirstat-detail-title").textContent;
  ["ArrowDown", "ArrowDown", "ArrowRight", "ArrowUp", "ArrowRight", "ArrowRight", "End", "Home"].forEach(press);
  seen.in_tab_order = Array.from(document.querySelectorAll("td[tabindex='0']")).map(function (c) {
    return c.getAttribute("data-cell");
  });
  seen.panel_after_keys = panel.querySelector(".kirstat-detail-title").textContent;
  const button = document.querySelector("[data-kirstat-select='a01t01_class_group_count']");
  button.click();
  seen.after_select = where();
  seen.selected_panel = panel.querySelector(".kirstat-detail-title").textContent;
  seen.selected_state = panel.querySelector(".badge").textContent;
  seen.empty_cells_focusable = document.querySelectorAll("td[aria-disabled='true'][tabindex]").length;
  document.getElementById("out").textContent = JSON.stringify(seen);
};
window.addEventListener("load", window.runScenario);
)JS";

// The shipped registry with the SNI field moved from the institution row's third column (s02:c03) to
// the first column three rows down (s05:c01).
Json moved_registry() {
  Json registry = testing::shipped_kirstat_registry();
  for (Json& mapping : registry["field_mappings"]) {
    if (mapping["id"] != "a01t01_sni_students") continue;
    mapping["row_id"] = "s05";
    mapping["column_id"] = "c01";
  }
  return registry;
}

fs::path prepared(const fs::path& root) {
  testing::write_kirstat_pdf_folder(root / "kirstat_pdf", moved_registry(), /*with_pdf=*/false);
  return root / "kirstat_pdf";
}

// The rendered page with the layout's module scripts taken out and the page script, fetched from the
// application, beside it as a classic script: a page opened from a file cannot load modules.
std::string runnable(std::string body) {
  const std::string module =
      "<script type=\"module\" src=\"" + testing::served_static_root() + "/js/kirstat.js\"></script>";
  const std::size_t at = body.find(module);
  if (at == std::string::npos) return {};
  body.replace(at, module.size(),
               std::string("<pre id=\"out\">pending</pre><script>") + kScenario +
                   "</script><script src=\"kirstat.js\"></script>");
  return body;
}

TEST(KirstatScript, ArrowKeysWalkTheFieldCellsAndChecksSelectTheirCell) {
  if (!fs::exists(testing::kChromium)) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir dir;
  TestApp app(open_kirstat_options(prepared(dir.path())));
  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2025/2026", true);
  {
    Session s = app.db();
    testing::insert_minimal_row(s, require_table("students"), std::nullopt,
                                {{"relationship_status", "Aktív"}});
    s.commit();
  }
  TestClient browser = app.client();
  browser.log_in_as(SessionKind::authenticated);
  const Reply page = browser.get("/kirstat?page=adatlapok");
  ASSERT_EQ(page.status, 200);
  const Reply script = browser.get("/static/js/kirstat.js");
  ASSERT_EQ(script.status, 200);
  const std::string html = runnable(page.body);
  ASSERT_FALSE(html.empty()) << "the page loads its script";
  std::ofstream(dir.path() / "page.html") << html;
  std::ofstream(dir.path() / "kirstat.js") << script.body;

  const std::string dom = testing::dump_dom(dir.path() / "page.html");
  const std::string text = testing::scenario_output(dom);
  ASSERT_FALSE(text.empty()) << dom.substr(0, 2000);
  ASSERT_NE(text, "pending") << "the scenario did not finish";
  const Json seen = Json::parse(text);

  EXPECT_EQ(seen["start"], "s02:c01");
  EXPECT_EQ(seen["start_panel"], "Tanulók összesen");
  // Down over the two empty rows and no further; nothing to the right on s05; right over the emptied
  // s02:c03; End and Home to the last and first field.
  EXPECT_EQ(seen["steps"], Json::parse(R"([
      "ArrowDown s05:c01", "ArrowDown s05:c01", "ArrowRight s05:c01", "ArrowUp s02:c01",
      "ArrowRight s02:c02", "ArrowRight s02:c04", "End s05:c01", "Home s02:c01"])"));
  EXPECT_EQ(seen["in_tab_order"], Json::parse(R"(["s02:c01"])")) << "one cell in the tab order";
  EXPECT_EQ(seen["panel_after_keys"], "Tanulók összesen");
  EXPECT_EQ(seen["after_select"], "s02:c06");
  EXPECT_EQ(seen["selected_panel"], "Osztályok, csoportok száma");
  EXPECT_EQ(seen["selected_state"], "Hiányzó adat");
  EXPECT_EQ(seen["empty_cells_focusable"], 0);
}

}  // namespace
}  // namespace dorvas
