// GET /kirstat behind the deferred-module rule, and with the rule lifted: the overview, the preparation
// pages, the official-forms workspace and its embedded field details.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "app/models/schema.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"
#include "tests/support/kirstat_pdf_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;
using testing::open_kirstat_options;
using testing::Reply;
using testing::summary;
using testing::TestApp;
using testing::TestClient;

// The shipped registry with a field label that tries to close the script element it travels in.
Json registry_with_hostile_label() {
  // Copying the shipped registry keeps every other mapping as shipped, so only the second
  // mapping's id and label differ.
  Json registry = testing::shipped_kirstat_registry();
  // An id without a label of the assistant's own, so the mapping's label is the one shown.
  registry["field_mappings"][1]["id"] = "a01t01_hostile";
  // The label holds a closing script tag, an opening tag and an ampersand that already looks
  // escaped. The last one shows whether the text is escaped exactly once: it must come back from
  // the page's JSON as the same "&amp;amp;"-free text, with "&amp;" still spelled out.
  registry["field_mappings"][1]["label"] = "Lányok </script><b>&amp;";
  return registry;
}

// A completed installation with the deferral lifted, a selected school year and a logged-in browser.
struct KirstatApp {
  // The order of these members matters: they are built from top to bottom, app needs the path of
  // folder, and browser needs app. Destruction runs the other way, so the directory outlives the
  // application that reads from it.
  testing::TempDir folder;
  TestApp app;
  TestClient browser = app.client();

  // The registry is written while the argument for app is being evaluated, so it is on disk before
  // the application is constructed. The login comes last, after the setup, password and school
  // year are in place.
  KirstatApp() : app(open_kirstat_options(prepared(folder.path()))) {
    app.set_setup_completed(true);
    app.mark_password_configured();
    app.add_school_year("2025/2026", true);
    browser.log_in_as(SessionKind::authenticated);
  }
  // Static because it runs in the constructor's initializer list, before app and browser exist. It
  // returns the folder it has just filled, which is the one the application's options then point
  // to.
  static std::filesystem::path prepared(const std::filesystem::path& root) {
    testing::write_kirstat_pdf_folder(root / "kirstat_pdf", registry_with_hostile_label(),
                                      /*with_pdf=*/false);
    return root / "kirstat_pdf";
  }
  // Takes only the columns a test cares about and leaves the rest of the row to
  // insert_minimal_row. The commit ends the session's transaction, without which the row would not
  // be kept for the request that follows.
  void add_student(Assignments values) {
    Session s = app.db();
    testing::insert_minimal_row(s, require_table("students"), std::nullopt, std::move(values));
    s.commit();
  }
  // EXPECT_EQ is used because the fatal ASSERT macros need a function returning void. A wrong
  // status is therefore reported with the query and the start of the body, and the caller still
  // gets the reply to examine.
  Reply page(const std::string& query) {
    Reply reply = browser.get("/kirstat" + query);
    EXPECT_EQ(reply.status, 200) << query << "\n" << reply.body.substr(0, 600);
    return reply;
  }
};

// Joins the badges in page order, each followed by "; ", so a comparison covers the labels, their
// numbers and their order. Four badges give text such as "Számolható: 10; Részben számolható: 0; "
// and so on, with the trailing separator included.
std::string status_line(const Reply& reply) {
  std::string out;
  // Group 1 is the whole badge text, label and number, without the span around it. The label must
  // follow the tag directly, so "Számolható" cannot match inside "Részben számolható".
  const std::regex badge(
      "<span class=\"badge badge-[a-z]+\">((Számolható|Részben számolható|Kézi ellenőrzés "
      "javasolt|Hiányzó export szükséges): [0-9]+)</span>");
  // Only the counts at the head of the page, before the page's own content.
  const std::string head =
      reply.body.substr(0, reply.body.find("</ul>", reply.body.find("kirstat-status-counts")));
  // The iterators refer to both head and badge, which is why these are named variables and not
  // temporaries. A default-constructed iterator marks the end.
  for (auto it = std::sregex_iterator(head.begin(), head.end(), badge); it != std::sregex_iterator(); ++it)
    out += (*it)[1].str() + "; ";
  return out;
}

// The same address is refused in two forms: a browser is redirected to the dashboard with a toast,
// while a JSON client gets 403 with an error code and message.
TEST(KirstatRoutes, TheDeferredModuleAnswersBeforeTheHandler) {
  // Built without the options that KirstatApp passes, so the deferral is in force. Everything else
  // is set up as there, which leaves the deferral as the difference between the two.
  TestApp app;
  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  browser.log_in_as(SessionKind::authenticated);
  const std::string page = summary(browser.get("/kirstat?page=adatlapok"));
  EXPECT_TRUE(page.starts_with("303 /dashboard?toast=")) << page;
  const Reply api = browser.as_json().get("/kirstat");
  EXPECT_EQ(api.status, 403);
  EXPECT_EQ(api.json()["error"]["code"], "MODULE_DEFERRED");
  EXPECT_EQ(api.json()["error"]["message"], "Később érkezik");
}

// The empty query, the overview, the forms workspace and an unknown key all count the items of the
// first page, while osa4tanu counts its own. Here that is 2+3+1+1 = 7 items against 10+0+2+0 = 12.
TEST(KirstatRoutes, ThePageKeySelectsWhatIsCounted) {
  KirstatApp env;
  // The cases below keep pointers into this string, so it has to live as long as they do.
  const std::string first_page =
      "Számolható: 2; Részben számolható: 3; Kézi ellenőrzés javasolt: 1; Hiányzó export szükséges: 1; ";
  struct Case {
    const char* query;
    const char* counts;
    const char* shows;
  };
  const Case cases[] = {
      {"", first_page.c_str(), "Előkészítettség"},
      {"?page=overview", first_page.c_str(), "Adatforrások"},
      {"?page=adatlapok", first_page.c_str(), "Hivatalos adatlapok"},
      {"?page=nincs", first_page.c_str(), "OSA1INT - Intézmény és összesítő lapok"},
      {"?page=osa4tanu",
       "Számolható: 10; Részben számolható: 0; Kézi ellenőrzés javasolt: 2; Hiányzó export szükséges: 0; ",
       "OSA4TANU - Tanulói lap"},
  };
  for (const Case& c : cases) {
    const Reply reply = env.page(c.query);
    EXPECT_EQ(status_line(reply), c.counts) << c.query;
    EXPECT_TRUE(reply.contains(c.shows)) << c.query;
    EXPECT_TRUE(reply.contains("<title>KIR-STAT")) << c.query;
  }
  // The overview's figures with the fixed items.
  EXPECT_TRUE(env.page("").contains("<p class=\"stat-value\">55%</p>"));
  // An unknown key shows the first page under its own tab.
  EXPECT_TRUE(env.page("?page=nincs").contains("class=\"tab is-active\" href=\"/kirstat?page=osa1int\""));
  // The workspace shares the first page's counts but must still mark its own tab as the active
  // one.
  EXPECT_TRUE(
      env.page("?page=adatlapok").contains("class=\"tab is-active\" href=\"/kirstat?page=adatlapok\""));
}

// Bars are scaled to the largest group, not to the total. With two students in one group and one
// in the other, the widths are 2/2 = 100% and 1/2 = 50%; shares of all three students would be
// about 67% and 33%.
TEST(KirstatRoutes, ItemValuesAreEscapedMarkupWithBars) {
  KirstatApp env;
  env.add_student({{"relationship_status", "Aktív"}, {"gender", "<b>Nő</b>"}});
  env.add_student({{"relationship_status", "Aktív"}, {"gender", "<b>Nő</b>"}});
  env.add_student({{"relationship_status", "Szünetel"}, {"gender", "Férfi"}});
  const Reply reply = env.page("?page=osa4tanu");
  EXPECT_FALSE(reply.contains("<b>Nő</b>"));
  EXPECT_TRUE(
      reply.contains("<span class=\"kirstat-bar-label\" title=\"&lt;b&gt;Nő&lt;/b&gt;\">&lt;b&gt;Nő&lt;/b&gt;"
                     "</span><span class=\"kirstat-bar-track\"><span class=\"kirstat-bar-fill\" "
                     "style=\"width: 100%\"></span></span><span class=\"kirstat-bar-count\">2</span>"));
  EXPECT_TRUE(
      reply.contains("style=\"width: 50%\"></span></span><span class=\"kirstat-bar-count\">1</span>"));
  EXPECT_TRUE(reply.contains("href=\"/students?quick=suspended\">Szünetelő jogviszony</a>"));
  // These markers must not be left in the finished page.
  EXPECT_FALSE(reply.contains("<!--dorvas-rows-->"));
  EXPECT_FALSE(reply.contains("<!--dorvas-later-rows-->"));
}

// The single student makes the total 1, and the hostile label checks that the embedded JSON stays
// inside its script element and still parses to the original text.
TEST(KirstatRoutes, TheWorkspaceEmbedsFieldDetailsThatCannotCloseTheScript) {
  KirstatApp env;
  env.add_student({{"relationship_status", "Aktív"}, {"gender", "Nő"}});
  const Reply reply = env.page("?page=adatlapok&form=osa1int");
  EXPECT_TRUE(
      reply.contains("data-cell=\"s02:c01\" data-state=\"ready\" title=\"Kitöltve\" "
                     "data-field=\"a01t01_students_total\" tabindex=\"0\">1</td>"))
      << "the first field cell is in the tab order";
  // A cell without a field carries neither data-field nor tabindex, so it stays out of the
  // keyboard order.
  EXPECT_TRUE(
      reply.contains("data-cell=\"s01:c01\" data-state=\"not_applicable\" title=\"Nem alkalmazható\" "
                     "aria-disabled=\"true\">—</td>"));
  EXPECT_TRUE(reply.contains("<tr class=\"is-total\"><th scope=\"row\">Összesen"));

  const std::string open = "<script type=\"application/json\" id=\"kirstat-details\">";
  const std::size_t start = reply.body.find(open);
  ASSERT_NE(start, std::string::npos);
  // HTML ends a script element at the first closing tag, whatever the JSON quoting says. Searching
  // from start cuts the text where a browser would, so a raw tag in a label would leave truncated
  // JSON here.
  const std::size_t end = reply.body.find("</script>", start);
  const std::string embedded = reply.body.substr(start + open.size(), end - start - open.size());
  EXPECT_EQ(embedded.find('<'), std::string::npos);
  EXPECT_NE(embedded.find("\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;"), std::string::npos);
  const Json details = Json::parse(embedded);
  EXPECT_EQ(details["a01t01_hostile"]["fieldName"], "Lányok </script><b>&amp;");
  EXPECT_EQ(details["a01t01_students_total"]["value"], "1");
  EXPECT_EQ(details.size(), 7u);
  // The checks' buttons select their cells.
  EXPECT_TRUE(reply.contains("data-kirstat-select=\"a01t01_class_group_count\">Mező kijelölése</button>"));
  EXPECT_FALSE(reply.contains("</script><b>"));
  EXPECT_TRUE(reply.contains("src=\"" + testing::served_static_root() + "/js/kirstat.js\""));
}

// The form key is accepted in lower case and shown as OSA2FELH, but the table key must match
// exactly: "A02T52" falls back to the first table, whereas "a02t52" in the second request is
// selected.
TEST(KirstatRoutes, TheWorkspaceFallsBackToTheFirstImplementedTable) {
  KirstatApp env;
  const Reply reply = env.page("?page=adatlapok&form=osa2felh&table=A02T52");
  // OSA2FELH has no mapped table in the shipped registry: the first table is its first item table.
  EXPECT_TRUE(reply.contains("<h3 class=\"card-title\">OSA2FELH · Feladatellátási hely</h3>"));
  EXPECT_TRUE(
      reply.contains("class=\"kirstat-table-link is-active\" "
                     "href=\"/kirstat?page=adatlapok&amp;form=OSA2FELH&amp;table=a02g01-a02g28\""));
  EXPECT_TRUE(reply.contains("Ehhez a táblához még nincs cellás elrendezés."));
  const Reply exact = env.page("?page=adatlapok&form=OSA2FELH&table=a02t52");
  EXPECT_TRUE(
      exact.contains("class=\"kirstat-table-link is-active\" "
                     "href=\"/kirstat?page=adatlapok&amp;form=OSA2FELH&amp;table=a02t52\""));
}

// The file is removed after the application has started, so the failure also shows that the
// registry is read when the workspace is requested. The osa2felh page does not need it and still
// answers 200.
TEST(KirstatRoutes, AMissingRegistryFailsOnlyTheWorkspace) {
  KirstatApp env;
  std::filesystem::remove(env.folder.path() / "kirstat_pdf" / "ks25_registry.json");
  // Uses the browser directly because page() expects status 200.
  const Reply failed = env.browser.get("/kirstat?page=adatlapok");
  EXPECT_EQ(failed.status, 400);
  EXPECT_TRUE(failed.contains("A KIR-STAT űrlapjegyzék nem olvasható")) << failed.body.substr(0, 400);
  EXPECT_EQ(env.browser.get("/kirstat?page=osa2felh").status, 200);
}

}  // namespace
}  // namespace dorvas
