// The report downloads of GET /exports/report-<key> and the report centre's pages behind the
// deferred-module rule.

#include <gtest/gtest.h>

#include <regex>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::kXlsxContentType;
using testing::Reply;
using testing::summary;
using testing::TestApp;
using testing::TestClient;

// The deferral list is already filled in a default AppOptions, so `true` leaves it alone and
// `false` empties it, which lets the report centre's pages answer.
AppOptions options_with(bool deferred) {
  AppOptions options;
  if (!deferred) options.deferred_prefixes.clear();
  return options;
}

// A completed installation with a selected school year and a logged-in browser.
struct ReportsApp {
  // Must stay declared before `browser`, whose initializer calls `app.client()`: members are
  // initialized in declaration order.
  TestApp app;
  TestClient browser = app.client();

  explicit ReportsApp(bool deferred = true) : app(options_with(deferred)) {
    app.set_setup_completed(true);
    app.mark_password_configured();
    app.add_school_year("2025/2026", true);
    browser.log_in_as(SessionKind::authenticated);
  }

  // Opens a session on each call, so it shows the exports logged up to that moment. Ordering by id
  // puts the earliest export first, which the tests rely on when they index the result.
  std::vector<ExportLog> logs() {
    Session db = app.db();
    std::vector<ExportLog> out;
    for (const Row& row : db.select(Query(require_table("export_logs")).order_by("id")))
      out.push_back(from_row<ExportLog>(row.values()));
    return out;
  }
};

TEST(ReportRoutes, WorkbookAndPdfDownloadUnderTheirNamesAndMediaTypes) {
  ReportsApp env;
  const Reply workbook = env.browser.get("/exports/report-critical_issues");
  ASSERT_EQ(workbook.status, 200) << summary(workbook);
  EXPECT_EQ(workbook.content_type(), kXlsxContentType);
  // The name starts with eight digits, an underscore and six digits, followed by the report's own
  // title rather than its key. The search may match anywhere in the header, so other parts of it
  // are left open.
  EXPECT_TRUE(std::regex_search(
      workbook.header("Content-Disposition"),
      std::regex(R"(filename\*=UTF-8''\d{8}_\d{6}_kritikus_ellenorzesek_listaja_riport\.xlsx)")))
      << workbook.header("Content-Disposition");
  // An xlsx workbook is a zip archive, and those begin with the letters PK. This shows that a real
  // file came back, not an error page under the workbook's media type.
  EXPECT_EQ(workbook.body.substr(0, 2), "PK");

  const Reply pdf = env.browser.get("/exports/report-critical_issues?format=pdf");
  ASSERT_EQ(pdf.status, 200) << summary(pdf);
  EXPECT_EQ(pdf.content_type(), "application/pdf");
  EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");

  // Both downloads are logged, and the prefix tells the formats apart: `riport:` for the workbook,
  // `riport_pdf:` for the PDF. The size is asserted first because the lines after it index the
  // vector.
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].export_type, "riport:critical_issues");
  EXPECT_EQ(logs[1].export_type, "riport_pdf:critical_issues");
  EXPECT_TRUE(env.app.platform().opened().empty());
}

// An unknown key is answered with a report, not an error. The log and the file name carry the
// report that was really made, so `unknown` appears in neither.
TEST(ReportRoutes, UnknownReportIsTheFirstOneUnderItsKey) {
  ReportsApp env;
  const Reply reply = env.browser.get("/exports/report-unknown");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "riport:institution_summary");
  EXPECT_TRUE(logs[0].filename.ends_with("_intezmenyi_osszefoglalo_riport.xlsx")) << logs[0].filename;
}

// With `open=1` the reply is a redirect instead of the file. The path handed to the platform must
// be exactly the logged one, and it must be handed over once.
TEST(ReportRoutes, OpenOneOpensTheFileAndReturnsToTheLibraryNamingIt) {
  ReportsApp env;
  const Reply reply = env.browser.get("/exports/report-sni_btmn?open=1");
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.location(), "/reports?opened=" + logs[0].filename);  // the name needs no encoding
  EXPECT_EQ(env.app.platform().opened(), std::vector<std::string>{logs[0].path});
}

TEST(ReportRoutes, OpenOneWhereNothingCanOpenItHandsTheFileOut) {
  ReportsApp env;
  // Makes the platform report that opening failed. The request then falls back to an ordinary
  // download in the requested format, and the single log row shows that the report was not
  // exported a second time.
  env.app.platform().set_open_result(false);
  const Reply reply = env.browser.get("/exports/report-sni_btmn?open=1&format=pdf");
  EXPECT_EQ(reply.status, 200) << summary(reply);
  EXPECT_EQ(reply.content_type(), "application/pdf");
  EXPECT_EQ(env.logs().size(), 1u);
}

// The time in the file name has no part finer than a second, so two quick downloads could claim
// the same name. Both paths must differ and both files must still exist, so the second export may
// not overwrite the first.
TEST(ReportRoutes, TwoReportsInOneSecondKeepTwoFiles) {
  ReportsApp env;
  ASSERT_EQ(env.browser.get("/exports/report-data_quality_summary").status, 200);
  ASSERT_EQ(env.browser.get("/exports/report-data_quality_summary").status, 200);
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].path, logs[1].path);
  EXPECT_TRUE(std::filesystem::exists(logs[0].path));
  EXPECT_TRUE(std::filesystem::exists(logs[1].path));
}

TEST(ReportRoutes, ReportCentrePagesAreDeferred) {
  ReportsApp env;
  for (const char* path : {"/reports", "/reports/poc/vezettoi"}) {
    const Reply page = env.browser.get(path);
    EXPECT_EQ(page.status, 303) << path;
    EXPECT_TRUE(page.location().starts_with("/dashboard")) << page.location();
  }
  // The same refusal takes another shape for a JSON client: status 403 with an error code instead
  // of a redirect to the dashboard. This client is separate from `browser` and needs its own
  // login.
  TestClient api = env.app.client().as_json();
  api.log_in_as(SessionKind::authenticated);
  const Reply refused = api.get("/reports");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"]["code"], "MODULE_DEFERRED");
}

// The two paths that redirect under the default options answer 200 once the deferral list is
// empty.
TEST(ReportRoutes, BehindTheSwitchTheReportCentrePagesRender) {
  ReportsApp env(false);
  const Reply library = env.browser.get("/reports");
  ASSERT_EQ(library.status, 200) << summary(library);
  EXPECT_TRUE(library.contains("<title>Riportkönyvtár")) << library.body.substr(0, 400);
  EXPECT_TRUE(library.contains("Riportközpont"));
  const Reply draft = env.browser.get("/reports/poc/vezettoi");
  ASSERT_EQ(draft.status, 200) << summary(draft);
  EXPECT_TRUE(draft.contains("Vezetői áttekintő (PoC)"));
}

}  // namespace
}  // namespace dorvas
