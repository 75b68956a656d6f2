// The KIR-STAT PDF assistant's routes behind their gates: the deferred module, the assistant's switch and
// the setup, all set through the application's options.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "tests/support/fake_pdf_engine.h"
#include "tests/support/http_harness.h"
#include "tests/support/kirstat_pdf_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using testing::Reply;
using testing::summary;
using testing::TestApp;
using testing::TestClient;

// The two switches that decide whether the assistant can be reached: whether the default deferral
// stays in force, and whether the assistant is enabled.
struct Gates {
  bool deferred;
  bool assistant;
};

// The options keep a pointer to the engine, so the caller's engine must outlive the application
// built from them.
AppOptions options_for(Gates gates, const std::filesystem::path& folder, const PdfEngine& engine) {
  AppOptions options;
  // A deferred setup leaves the default prefixes as they are; clearing the list opens the deferred
  // pages.
  if (!gates.deferred) options.deferred_prefixes.clear();
  options.enable_kirstat_pdf_assistant = gates.assistant;
  options.kirstat_pdf_dir = folder;
  options.pdf_engine = &engine;
  return options;
}

// A completed installation with a selected school year and a logged-in browser.
struct AssistantApp {
  // The order of these members matters. They are constructed from top to bottom and destroyed in
  // reverse, so the folder and the engine exist before the application that uses them and outlast
  // it, and the browser is made from a finished application.
  testing::TempDir folder;
  testing::FakePdfEngine engine;
  TestApp app;
  TestClient browser = app.client();

  // The call to prepared runs while the application's options are being built, so the registry and
  // the template are on disk before the application is constructed.
  explicit AssistantApp(Gates gates, bool with_pdf = true)
      : app(options_for(gates, prepared(folder.path(), with_pdf), engine)) {
    app.set_setup_completed(true);
    app.mark_password_configured();
    app.add_school_year("2025/2026", true);
    browser.log_in_as(SessionKind::authenticated);
  }

  std::vector<std::string> platform_opened() { return app.platform().opened(); }

  // Static because it runs before the object is complete. It writes the folder and returns its
  // path; without with_pdf the template file is left out.
  static std::filesystem::path prepared(const std::filesystem::path& root, bool with_pdf) {
    testing::write_kirstat_pdf_folder(root / "kirstat_pdf", testing::shipped_kirstat_registry(), with_pdf);
    return root / "kirstat_pdf";
  }
};

// With default options the page routes share one answer, a redirect to the dashboard with a toast.
// The export is not deferred and sends the browser to "/kirstat" instead.
TEST(KirstatPdfRoutes, DefaultOptionsDeferThePagesAndSendTheExportBack) {
  TestApp app;
  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  browser.log_in_as(SessionKind::authenticated);
  const std::string deferred = summary(browser.get("/kirstat"));
  EXPECT_TRUE(deferred.starts_with("303 /dashboard?toast=")) << deferred;
  EXPECT_EQ(summary(browser.get("/kirstat/pdf")), deferred);
  EXPECT_EQ(summary(browser.get("/kirstat/pdf/page-image?page=2")), deferred);
  EXPECT_EQ(summary(browser.get("/exports/kirstat-pdf")), "303 /kirstat");
  EXPECT_EQ(summary(app.client().as_json().get("/kirstat/pdf")),
            summary(app.client().as_json().get("/kirstat")));
}

// With the deferral gone, the assistant's own switch answers: the page and the export redirect,
// while the image gives an empty 404.
TEST(KirstatPdfRoutes, WithoutDeferralTheSwitchedOffAssistantAnswersItself) {
  AssistantApp env({.deferred = false, .assistant = false});
  EXPECT_EQ(summary(env.browser.get("/kirstat/pdf?page=2")), "303 /kirstat");
  const Reply image = env.browser.get("/kirstat/pdf/page-image?page=2");
  EXPECT_EQ(image.status, 404);
  EXPECT_EQ(image.body, "");
  EXPECT_EQ(summary(env.browser.get("/exports/kirstat-pdf")), "303 /kirstat");
  // The page number is checked before the switch: a malformed one gives 422 although the assistant
  // is off, where a valid one gives 404 or a redirect.
  EXPECT_EQ(env.browser.get("/kirstat/pdf/page-image?page=x").status, 422);
  EXPECT_EQ(env.browser.get("/kirstat/pdf?page=1.5").status, 422);
}

TEST(KirstatPdfRoutes, AnUnfinishedSetupSendsTheAssistantToTheWizardFirst) {
  AssistantApp env({.deferred = false, .assistant = true});
  // Takes back what the constructor set, leaving the login and the school year in place, so the
  // unfinished setup is the reason for the redirect.
  env.app.set_setting("setup_completed", "false");
  EXPECT_EQ(summary(env.browser.get("/kirstat/pdf")), "303 /setup");
}

TEST(KirstatPdfRoutes, ShowsTheAssistantPageWithItsFieldsAndPageImage) {
  AssistantApp env({.deferred = false, .assistant = true});
  // The query decodes to "Lányok" with a space on either side. No page is given, so the search hit
  // selects page 3 of 4, and the links carry the trimmed query, encoded again.
  const Reply page = env.browser.get("/kirstat/pdf?q=+L%C3%A1nyok+");
  ASSERT_EQ(page.status, 200) << page.body.substr(0, 400);
  EXPECT_TRUE(page.contains("<title>KIR-STAT PDF asszisztens")) << page.body.substr(0, 600);
  EXPECT_TRUE(page.contains("3. oldal / 4")) << "the hit's page";
  EXPECT_TRUE(page.contains("value=\"Lányok\"")) << "the query trimmed";
  EXPECT_TRUE(page.contains("/kirstat/pdf?template_id=ks25_osa1int&amp;page=3&amp;q=L%C3%A1nyok"));
  EXPECT_TRUE(page.contains("src=\"/kirstat/pdf/page-image?template_id=ks25_osa1int&amp;page=3\""));
  EXPECT_TRUE(page.contains("data-field=\"a01t01_students_girls\""));
  EXPECT_TRUE(page.contains("Adatforrás hiányzik: 7"));
  EXPECT_TRUE(page.contains("href=\"/exports/kirstat-pdf?template_id=ks25_osa1int\""));

  // A page beyond the end is brought back to the last one, so 9 becomes 4; a missing page number
  // means page 1.
  const Reply image = env.browser.get("/kirstat/pdf/page-image?page=9");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.content_type(), "image/png");
  EXPECT_EQ(image.body, "PNG page=4 zoom=2.000000");
  EXPECT_EQ(env.browser.get("/kirstat/pdf/page-image").body, "PNG page=1 zoom=2.000000");
}

TEST(KirstatPdfRoutes, ExportsTheFilledFormAsAPdfDownloadAndLogsIt) {
  // The export route is not deferred: the switch alone opens it.
  AssistantApp env({.deferred = true, .assistant = true});
  {
    Session db = env.app.db();
    Student student;
    student.relationship_status = "Aktív";
    student.gender = "Nő";
    db.insert(require_table("students"), to_insert_values(student));
    // The student must be committed, because the export reads the data through a session of its
    // own.
    db.commit();
  }
  const Reply reply = env.browser.get("/exports/kirstat-pdf?template_id=ks25_osa1int");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type(), "application/pdf");
  const std::string disposition = reply.header("Content-Disposition");
  // The match holds iterators into disposition, so that string has to stay alive and unchanged
  // until the captured name is compared with the logged path below.
  std::smatch name;
  ASSERT_TRUE(std::regex_search(disposition, name,
                                std::regex(R"re(filename="?(\d{8}_\d{6}_kirstat_pdf_kitoltott\.pdf))re")))
      << disposition;
  EXPECT_TRUE(reply.body.starts_with("%PDF")) << "the template's bytes";
  // The fake engine's output shows written fields as lines of page and text, so "3 1" is the value
  // 1 on page 3. The next check expects total, girls and SNI in this order.
  EXPECT_TRUE(reply.contains("\n3 1")) << "students total 1 on page 3";
  EXPECT_TRUE(reply.contains("\n3 1\n3 1\n3 0")) << "girls 1, SNI 0";
  EXPECT_TRUE(env.platform_opened().empty());

  // Opens a new session and runs the query again on each call, so the second call sees the row
  // added by the later export.
  const auto logs = [&] {
    Session db = env.app.db();
    return db.select(Query(require_table("export_logs")).order_by("id"));
  };
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0].get<std::string>("export_type"), "kirstat_pdf");
  const std::filesystem::path path = *logs()[0].get<std::string>("path");
  EXPECT_TRUE(std::filesystem::exists(path));
  // The download and the stored file carry the same name, so a user can match one with the other.
  EXPECT_EQ(path.filename().string(), name[1].str());

  // With open=1 the export is also opened on the platform. The second log row's path must be the
  // single one opened, which shows that the first export opened nothing.
  const Reply opened = env.browser.get("/exports/kirstat-pdf?open=1");
  ASSERT_EQ(opened.status, 200);
  const std::vector<Row> later = logs();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(env.platform_opened(), std::vector<std::string>{*later[1].get<std::string>("path")});
}

TEST(KirstatPdfRoutes, AFieldBeyondTheTemplateFailsTheExportWithoutALogRow) {
  AssistantApp env({.deferred = false, .assistant = true});
  nlohmann::ordered_json registry = testing::shipped_kirstat_registry();
  // The template has 4 pages, so a field on page 9 can't be placed. The registry is rewritten
  // after the application was built, so the test depends on the export reading it from the folder
  // when requested.
  registry["field_mappings"][0]["page_number"] = 9;
  testing::write_kirstat_pdf_folder(env.folder.path() / "kirstat_pdf", registry);
  {
    Session db = env.app.db();
    Student student;
    student.relationship_status = "Aktív";
    db.insert(require_table("students"), to_insert_values(student));
    db.commit();
  }
  EXPECT_EQ(env.browser.get("/exports/kirstat-pdf").status, 400);
  Session db = env.app.db();
  // The failed export must leave no log row, as a row would name a file that was not produced.
  EXPECT_EQ(db.count(Query(require_table("export_logs"))), 0);
}

// The registry is present but the template is not. The page still loads with 200, explains the gap
// and leaves out the image tag, while a direct request for the image fails with 400 and names the
// file.
TEST(KirstatPdfRoutes, WithoutTheTemplateFileThePageExplainsAndTheImageFails) {
  AssistantApp env({.deferred = false, .assistant = true}, /*with_pdf=*/false);
  const Reply page = env.browser.get("/kirstat/pdf");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("Az űrlapsablon PDF-fájlja nincs a programmal."));
  EXPECT_TRUE(page.contains("ks25_osa1int.pdf"));
  EXPECT_FALSE(page.contains("<img src=\"/kirstat/pdf/page-image"));
  const Reply image = env.browser.get("/kirstat/pdf/page-image?page=3");
  EXPECT_EQ(image.status, 400);
  EXPECT_TRUE(image.contains("A KIR-STAT PDF-sablon nem található: ks25_osa1int.pdf")) << image.body;
}

}  // namespace
}  // namespace dorvas
