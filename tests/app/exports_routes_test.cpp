/*
 * Sends requests to the export routes through the test server and compares the reply with what was
 * left behind: rows in export_logs, written files, and the calls the fake platform recorded.
 * Findings lists and check-group exports come back as a workbook in the reply. Student and
 * employee exports go through a save dialog and answer with a redirect carrying the log row's id.
 * ExportsApp prepares the installation and commits its seed rows before a request is sent;
 * FileActionsApp adds logged, deleted, unlogged and other-year files for the routes that open
 * files and folders.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app/core/app_dirs.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"
#include "tests/support/http_harness.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using testing::kXlsxContentType;
using testing::Reply;
using testing::summary;
using testing::TempDir;
using testing::TestApp;
using testing::TestClient;

// A completed installation with a selected school year and a logged-in browser.
struct ExportsApp {
  // Must precede browser, which is initialised from it.
  TestApp app;
  TestClient browser = app.client();

  // Sets up the state the tests share: setup finished, a password configured, a school year to
  // work in and a logged-in session. A test that needs another client has to copy this browser's
  // session cookie.
  ExportsApp() {
    app.set_setup_completed(true);
    app.mark_password_configured();
    app.add_school_year("2025/2026", true);
    browser.log_in_as(SessionKind::authenticated);
  }

  void add_finding(std::string entity_type, std::string check_key, std::string severity, std::string status,
                   std::int64_t entity_id) {
    // Each helper opens a session of its own and commits before returning, so the rows are stored
    // by the time a request reaches the server.
    Session db = app.db();
    DataQualityIssue finding;
    // The entity id is a free number given by the caller; no student or employee is created for
    // it. The tests use it to recognise a finding in the downloaded list.
    finding.entity_type = std::move(entity_type);
    finding.entity_id = entity_id;
    finding.check_key = std::move(check_key);
    finding.severity = std::move(severity);
    finding.status = std::move(status);
    finding.title = "cím";
    finding.description = "leírás";
    db.insert(require_table("data_quality_issues"), to_insert_values(finding));
    db.commit();
  }

  // The defaults describe a student whom the SNI filter leaves out; tests that depend on filter or
  // order pass both values.
  void add_student(std::string name, bool sni = false, std::int64_t age = 10) {
    Session db = app.db();
    Student student;
    student.full_name = std::move(name);
    student.is_sni = sni;
    student.age = age;
    db.insert(require_table("students"), to_insert_values(student));
    db.commit();
  }

  std::vector<ExportLog> logs() {
    Session db = app.db();
    std::vector<ExportLog> out;
    // Ordered by id, so the oldest export comes first and back() is the latest one.
    for (const Row& row : db.select(Query(require_table("export_logs")).order_by("id")))
      out.push_back(from_row<ExportLog>(row.values()));
    return out;
  }
};

// The entity ids (column B) of a downloaded findings list.
std::vector<std::int64_t> downloaded_ids(const Reply& reply) {
  TempDir dir;
  const auto path = dir.path() / "download.xlsx";
  // The stream is a temporary and closes at the end of this statement, so the whole workbook is on
  // disk before it is opened for reading. Binary mode keeps the bytes of the zip container
  // unchanged.
  std::ofstream(path, std::ios::binary) << reply.body;
  xlsx::Workbook workbook(path);
  xlsx::SheetReader reader = workbook.open_sheet(0);
  std::vector<std::int64_t> ids;
  // Without this the loop would meet the header cell, which is text, and std::get for an integer
  // would throw.
  reader.next();  // headers
  while (xlsx::Row* row = reader.next()) ids.push_back(std::get<std::int64_t>(row->at(1)));
  return ids;
}

// Four findings that differ in severity, status and entity type, so that each filter leaves a
// recognisable set. In the expected lists Figyelmeztetés comes before Kritikus, which puts all
// four in the order 3, 4, 1, 2, not in the order of insertion.
void seed_findings(ExportsApp& env) {
  env.add_finding("student", "missing_gender", "Kritikus", "Hiba", 1);
  env.add_finding("student", "missing_gender", "Kritikus", "Nem hiba", 2);
  env.add_finding("employee", "missing_tax_id", "Figyelmeztetés", "Hiba", 3);
  env.add_finding("student", "missing_gender", "Figyelmeztetés", "Hiba", 4);
}

TEST(ExportsRoutes, FindingsListIsAnXlsxDownloadUnderItsOwnName) {
  ExportsApp env;
  seed_findings(env);
  const Reply reply = env.browser.get("/exports/issues");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_EQ(reply.content_type(), kXlsxContentType);
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  // Eight digits, six digits and a fixed ending. The digits change from export to export, so the
  // test checks the pattern and takes the actual name from the log row.
  EXPECT_TRUE(std::regex_match(logs[0].filename, std::regex(R"(\d{8}_\d{6}_adatminosegi_hibalista\.xlsx)")));
  // The header names the file twice, plainly and in the UTF-8 form, and both must match the logged
  // name.
  EXPECT_EQ(reply.header("Content-Disposition"),
            "attachment; filename=\"" + logs[0].filename + "\"; filename*=UTF-8''" + logs[0].filename);
  EXPECT_EQ(downloaded_ids(reply).size(), 4u);
}

TEST(ExportsRoutes, FindingsListFollowsScopeSeverityAndStatusOnly) {
  struct Case {
    const char* target;
    std::vector<std::int64_t> ids;
  };
  // An unknown status is ignored and does not empty the list, and check_key and entity_type have
  // no effect on this route. Under any other kind, such as "whatever", even scope and status are
  // ignored, so all four findings come back.
  const std::vector<Case> cases = {
      {"/exports/issues?scope=students", {4, 1, 2}},
      {"/exports/issues?severity=Kritikus&status=Hiba", {1}},
      {"/exports/issues?status=Nem+hiba", {2}},
      {"/exports/issues?status=ismeretlen", {3, 4, 1, 2}},
      {"/exports/issues?check_key=missing_tax_id&entity_type=employee", {3, 4, 1, 2}},
      {"/exports/whatever?scope=students&status=Hiba", {3, 4, 1, 2}},
      // Only "report-" names a report (tests/app/reports_routes_test.cpp); "reports" is any other kind.
      {"/exports/reports", {3, 4, 1, 2}},
  };
  ExportsApp env;
  seed_findings(env);
  for (const Case& c : cases) {
    const Reply reply = env.browser.get(c.target);
    // Without a 200 the body is no workbook and reading it would fail less clearly, so the test
    // stops here and prints the answer.
    ASSERT_EQ(reply.status, 200) << c.target << " " << summary(reply);
    EXPECT_EQ(downloaded_ids(reply), c.ids) << c.target;
  }
}

TEST(ExportsRoutes, OpenOneOpensTheWrittenFileAndStillDownloadsIt) {
  ExportsApp env;
  const Reply reply = env.browser.get("/exports/issues?open=1");
  EXPECT_EQ(reply.status, 200);
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  // The path handed to the desktop is the logged one, and it is opened exactly once.
  EXPECT_EQ(env.app.platform().opened(), std::vector<std::string>{logs[0].path});
}

TEST(ExportsRoutes, KirstatFormWhileTheAssistantIsOffGoesToTheKirstatPage) {
  ExportsApp env;
  // The template id does not matter here: the redirect comes before anything is written, as the
  // empty log shows.
  EXPECT_EQ(summary(env.browser.get("/exports/kirstat-pdf?template_id=3")), "303 /kirstat");
  EXPECT_TRUE(env.logs().empty());
}

TEST(ExportsRoutes, StudentExportReturnsToTheListWithItsFiltersAndTheLogRow) {
  ExportsApp env;
  // The ages are 12, 8 and 7 in the order of insertion. The student without SNI lies between the
  // other two, so a lost filter would show as a third name and a lost sort as the wrong order.
  env.add_student("Kiss Anna", true, 12);
  env.add_student("Nagy Béla", false, 8);
  env.add_student("Tóth Cecília", true, 7);
  const Reply reply = env.browser.get("/exports/students?quick=sni&sort=age");

  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "tanulok");
  // The export's query goes back to the list unchanged, with the log id added at its end, so the
  // user sees the same filtered list again.
  EXPECT_EQ(summary(reply), "303 /students?quick=sni&sort=age&export_log=" + std::to_string(logs[0].id));

  const auto requests = env.app.platform().save_requests();
  ASSERT_EQ(requests.size(), 1u);
  // No export folder is configured in this test, so the dialog starts in the program's own exports
  // folder.
  EXPECT_EQ(requests[0].start_folder, exports_dir());
  EXPECT_TRUE(std::regex_match(requests[0].proposed_name, std::regex(R"(\d{8}_\d{6}_tanulok\.xlsx)")));
  // The fake platform accepts the proposal as it stands, so the written path is the start folder
  // plus the proposed name.
  EXPECT_EQ(logs[0].path, (exports_dir() / requests[0].proposed_name).string());
  // Only the SNI students, youngest first, as the list shows them.
  xlsx::Workbook workbook(logs[0].path);
  xlsx::SheetReader reader = workbook.open_sheet(0);
  std::vector<std::string> names;
  reader.next();  // headers
  while (xlsx::Row* row = reader.next()) names.push_back(std::get<std::string>(row->at(1)));
  EXPECT_EQ(names, (std::vector<std::string>{"Tóth Cecília", "Kiss Anna"}));
}

// Without a window the proposed name is taken as chosen (the fake platform answers as the headless one
// does), so the proposal itself must be free. A file already holding this second's name forces the clash
// that a second export of the same second meets.
TEST(ExportsRoutes, StudentExportsOfOneSecondInBrowserModeEachKeepTheirOwnFile) {
  ExportsApp env;
  env.add_student("Kiss Anna");
  std::filesystem::create_directories(exports_dir());
  std::filesystem::path earlier;
  // The names hold the time to the second, so a run is usable only if the second does not turn
  // over in the middle. Up to five attempts make it very unlikely that none succeeds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string name = export_file_name("tanulok");
    earlier = exports_dir() / name;
    // Takes the name first. Its text is no workbook, so an overwrite would be noticed at the end.
    std::ofstream(earlier) << "korábbi export";
    env.browser.get("/exports/students");
    env.browser.get("/exports/students");
    // The same name before and after the two requests means that both fell into that one second
    // too.
    if (export_file_name("tanulok") == name) break;
    // The second turned over in between: start again, so that all three fall into one second.
    std::filesystem::remove_all(exports_dir());
    std::filesystem::create_directories(exports_dir());
    Session db = env.app.db();
    // Drops the log rows of the abandoned attempt along with its files, so that the rows read
    // below belong to the last attempt.
    db.execute_unscoped_sql("DELETE FROM export_logs");
    db.commit();
  }

  const auto logs = env.logs();
  // Guards the index below: with fewer than two rows the unsigned size() - 2 would wrap around.
  ASSERT_GE(logs.size(), 2u);
  const ExportLog& first = logs[logs.size() - 2];
  const ExportLog& second = logs.back();
  const std::string stem = earlier.stem().string();
  // The placeholder holds the plain name, so the first export moves on to _2 and the second,
  // finding both taken, to _3.
  EXPECT_EQ(first.path, (exports_dir() / (stem + "_2.xlsx")).string());
  EXPECT_EQ(second.path, (exports_dir() / (stem + "_3.xlsx")).string());
  EXPECT_EQ(first.filename, stem + "_2.xlsx");
  for (const ExportLog& log : {first, second}) {
    xlsx::Workbook workbook(log.path);
    xlsx::SheetReader reader = workbook.open_sheet(0);
    reader.next();  // headers
    // A row after the headers shows that each file is a readable workbook of its own with the
    // student in it.
    ASSERT_NE(reader.next(), nullptr) << log.path;
  }
  std::ifstream kept(earlier);
  // The file that was there first still has its text, so neither export wrote over it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "korábbi export");
}

TEST(ExportsRoutes, EmployeeExportWithoutFiltersReturnsWithTheLogRowAlone) {
  ExportsApp env;
  // No employee was added: an empty list is still exported and logged, not refused.
  const Reply reply = env.browser.get("/exports/employees");
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "alkalmazottak");
  // With no filters to carry, export_log is the first parameter and follows a question mark; the
  // student export above joins it with &.
  EXPECT_EQ(summary(reply), "303 /employees?export_log=" + std::to_string(logs[0].id));
  EXPECT_TRUE(env.app.platform().save_requests().at(0).proposed_name.ends_with("_alkalmazottak.xlsx"));
}

TEST(ExportsRoutes, CancelledDialogWritesNothingAndReturnsWithTheFilters) {
  ExportsApp env;
  // From here on the fake platform answers a save dialog as if the user had dismissed it.
  env.app.platform().cancel_dialogs();
  // The page number comes back along with the search, and no export_log is added, because there is
  // no row to point to.
  EXPECT_EQ(summary(env.browser.get("/exports/students?q=kiss+anna&page=2")),
            "303 /students?q=kiss+anna&page=2");
  EXPECT_EQ(summary(env.browser.get("/exports/employees")), "303 /employees");
  EXPECT_TRUE(env.logs().empty());
  EXPECT_TRUE(std::filesystem::is_empty(exports_dir()) || !std::filesystem::exists(exports_dir()));
}

TEST(ExportsRoutes, ChosenFileWithHungarianNameIsWrittenThereAndLogged) {
  ExportsApp env;
  // The test does not create this folder itself; the name has accents, spaces and a dash outside
  // ASCII, which must survive the file system, the log and the reply.
  const auto chosen = env.app.app_data_dir().parent_path() / "Asztal" / "Tanulók – ősz.xlsx";
  env.app.platform().answer_dialogs_with(chosen);
  const Reply reply = env.browser.get("/exports/students");
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u);
  // The log takes the last part of the path the user chose, not the name the program had proposed.
  EXPECT_EQ(logs[0].filename, "Tanulók – ősz.xlsx");
  EXPECT_EQ(logs[0].path, chosen.string());
  EXPECT_TRUE(std::filesystem::is_regular_file(chosen));
  EXPECT_EQ(summary(reply), "303 /students?export_log=" + std::to_string(logs[0].id));
}

TEST(ExportsRoutes, DialogStartsInTheConfiguredExportFolder) {
  ExportsApp env;
  const auto folder = env.app.app_data_dir().parent_path() / "Exportok";
  // The two leading spaces are deliberate: the stored setting has to be trimmed before it is used
  // as a path.
  env.app.set_setting("default_export_folder", "  " + folder.string());
  // Cancelling is enough here, because the dialog request is recorded before it is answered and
  // only its start folder is checked.
  env.app.platform().cancel_dialogs();
  env.browser.get("/exports/students");
  EXPECT_EQ(env.app.platform().save_requests().at(0).start_folder, folder);
}

TEST(ExportsRoutes, CheckGroupExportIsNarrowedByRuleEntityTypeSeverityAndRecordStatus) {
  struct Case {
    const char* target;
    std::vector<std::int64_t> ids;
  };
  // The rule comes from the path and leaves out finding 3, which belongs to another rule. Empty
  // entity_type and severity do not narrow the list, hence 4, 1, 2. The record status Vegyes keeps
  // both statuses, so it gives the same 1, 2 as no status at all, whereas Hiba gives 1 and Nem
  // hiba gives 2.
  const std::vector<Case> cases = {
      {"/checks/detail/missing_gender/export?entity_type=student&severity=Kritikus", {1, 2}},
      {"/checks/detail/missing_gender/export?entity_type=student&severity=Kritikus&record_status=Hiba", {1}},
      {"/checks/detail/missing_gender/export?entity_type=student&severity=Kritikus&record_status=Nem+hiba",
       {2}},
      {"/checks/detail/missing_gender/export?entity_type=student&severity=Kritikus&record_status=Vegyes",
       {1, 2}},
      {"/checks/detail/missing_gender/export?entity_type=&severity=", {4, 1, 2}},
      {"/checks/detail/missing_gender/export?entity_type=student&severity=Figyelmeztet%C3%A9s", {4}},
  };
  ExportsApp env;
  seed_findings(env);
  for (const Case& c : cases) {
    const Reply reply = env.browser.get(c.target);
    ASSERT_EQ(reply.status, 200) << c.target << " " << summary(reply);
    EXPECT_EQ(reply.content_type(), kXlsxContentType);
    EXPECT_TRUE(reply.header("Content-Disposition").starts_with("attachment; filename=\""));
    EXPECT_EQ(downloaded_ids(reply), c.ids) << c.target;
  }
}

TEST(ExportsRoutes, CheckGroupExportOfAnUnknownGroupIsNotFoundForEveryCaller) {
  ExportsApp env;
  seed_findings(env);
  const std::string expected = R"(404 {"ok":false,"message":"Az Excel-export elkészítése nem sikerült."})";
  EXPECT_EQ(
      summary(env.browser.get("/checks/detail/no_such_rule/export?entity_type=student&severity=Kritikus")),
      expected);
  // This rule does have a finding, but for an employee. Asked for students the group is empty, and
  // an empty group is answered like an unknown one.
  EXPECT_EQ(summary(env.browser.get("/checks/detail/missing_tax_id/export?entity_type=student&severity=")),
            expected);
  // A request that finds no group leaves no row behind.
  EXPECT_TRUE(env.logs().empty());
}

TEST(ExportsRoutes, CheckGroupExportWithoutItsRequiredParametersIsRefused) {
  ExportsApp env;
  seed_findings(env);
  // Each of the two requests leaves out one parameter. Absent and empty are different things here:
  // the test of the filters sends both empty and gets its workbook.
  EXPECT_EQ(env.browser.get("/checks/detail/missing_gender/export?entity_type=student").status, 422);
  EXPECT_EQ(env.browser.get("/checks/detail/missing_gender/export?severity=Kritikus").status, 422);
}

TEST(ExportsRoutes, CheckGroupExportFailureAnswersByTheAcceptHeaderAndLogsNothing) {
  ExportsApp env;
  seed_findings(env);
  // Neither the configured folder nor the exports folder can be made.
  const auto blocker = env.app.app_data_dir().parent_path() / "blocker";
  // A regular file where a folder would be needed: nothing can be created below it, whatever the
  // permissions are.
  std::ofstream(blocker) << "x";
  env.app.set_setting("default_export_folder", (blocker / "sub").string());
  // The exports folder is the fallback when the configured one cannot be used, so it has to be
  // blocked as well. It is removed first, because a file cannot be created over a folder.
  std::filesystem::remove_all(exports_dir());
  std::ofstream(exports_dir()) << "x";

  const std::string target = "/checks/detail/missing_gender/export?entity_type=student&severity=Kritikus";
  TestClient api = env.app.client().as_json();
  // The same session as the browser's, so the two answers differ by the Accept header alone.
  api.set_cookie("dorvas_session", *env.browser.cookie("dorvas_session"));
  EXPECT_EQ(summary(api.get(target)),
            R"(500 {"ok":false,"message":"Az Excel-export elkészítése nem sikerült."})");
  // The browser returns to the group's own page with its filters, and export_error=1 tells that
  // page what happened.
  EXPECT_EQ(summary(env.browser.get(target)),
            "303 /checks/detail/missing_gender?entity_type=student&severity=Kritikus&export_error=1");
  EXPECT_TRUE(env.logs().empty());
}

// Without a window the proposed path is written as it stands, so it must lie in a folder that exists.
TEST(ExportsRoutes, StudentExportWithTheSettingBelowARegularFileIsWrittenIntoTheExportsFolder) {
  ExportsApp env;
  env.add_student("Kiss Anna");
  const auto blocker = env.app.app_data_dir().parent_path() / "blocker";
  std::ofstream(blocker) << "x";
  // The same blocked setting as in the test before, but this time the exports folder is left
  // usable, so the export must succeed there.
  env.app.set_setting("default_export_folder", (blocker / "Exportok").string());

  const Reply reply = env.browser.get("/exports/students");
  const auto logs = env.logs();
  ASSERT_EQ(logs.size(), 1u) << summary(reply);
  EXPECT_EQ(summary(reply), "303 /students?export_log=" + std::to_string(logs[0].id));
  // The folder is checked through the logged path, so the log must name the place actually written
  // to and not the configured one.
  EXPECT_EQ(std::filesystem::path(logs[0].path).parent_path(), exports_dir());
  EXPECT_TRUE(std::filesystem::is_regular_file(logs[0].path));
}

// The file actions hand the desktop only what this program wrote in the selected school year, or the
// export folders themselves.
struct FileActionsApp : ExportsApp {
  // The base class is complete before these initialisers run, so app may be used here; the paths
  // below need outside and must stay after it. All of them lie outside the exports folder, so a
  // file there can be opened only on the strength of its log row.
  std::filesystem::path outside = app.app_data_dir().parent_path() / "Asztal";
  std::filesystem::path logged = outside / "tanulok.xlsx";
  std::filesystem::path logged_deleted = outside / "torolt.xlsx";
  std::filesystem::path unlogged = outside / "idegen.xlsx";
  std::filesystem::path other_year = outside / "tavalyi.xlsx";
  std::int64_t logged_id = 0;
  std::int64_t other_year_id = 0;

  FileActionsApp() {
    std::filesystem::create_directories(outside);
    // logged_deleted is left out on purpose: it gets a log row but no file, while unlogged gets a
    // file but no row.
    for (const auto& file : {logged, unlogged, other_year}) std::ofstream(file) << "xlsx";
    logged_id = add_log("tanulok", logged);
    add_log("alkalmazottak", logged_deleted);
    const std::int64_t earlier_year = app.add_school_year("2024/2025", true, false);
    Session db = app.db();
    // Plain SQL, so that the row can name the earlier year's workspace id itself. The file exists
    // on disk, so the year is the one thing that separates it from a file that may be opened.
    db.execute_unscoped_sql(
        "INSERT INTO export_logs (school_year_workspace_id, export_type, filename, path, created_at) "
        "VALUES (?, 'tanulok', 'tavalyi.xlsx', ?, '2025-01-01 10:00:00.000000')",
        {earlier_year, other_year.string()});
    // Read in the same session before the commit, so the highest id is that of the row just
    // inserted.
    other_year_id = std::get<std::int64_t>(db.query_unscoped_sql("SELECT max(id) FROM export_logs")[0].at(0));
    db.commit();
  }

  // Returns the new row's id, which the routes that open by id need. The session commits before
  // the server is asked.
  std::int64_t add_log(std::string_view type, const std::filesystem::path& path) {
    Session db = app.db();
    const std::int64_t id = add_export_log(db, type, path);
    db.commit();
    return id;
  }

  // Opens what the post asks for and reports what the desktop was asked to open, forgetting it after.
  std::vector<std::string> opened_by(std::string_view target, const testing::Fields& form, Reply* reply) {
    // The platform's list grows through the whole test, so its length is noted first and just the
    // tail added by this post is returned. With two entries before and three after, the result is
    // the third. reply must not be null; it receives the server's answer.
    const std::size_t before = app.platform().opened().size();
    *reply = browser.post_form(target, form);
    const std::vector<std::string> all = app.platform().opened();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
};

TEST(ExportsFileActions, OnlyLoggedFilesOfTheYearAndTheExportFoldersAreOpened) {
  FileActionsApp env;
  std::filesystem::create_directories(exports_dir());
  const std::string none_opened = "";
  struct Case {
    const char* name;
    std::string target;
    std::string path;
    std::string opened;  // "" when nothing is opened
  };
  // A file is opened if a row of the selected year names it and it still exists. For folders the
  // file may be gone, since its folder can still be shown. The exports folder needs no row,
  // neither for itself nor for a file inside it, and a closing separator is passed on as posted. A
  // folder outside is refused when posted directly, even though a logged file lies in it, because
  // the row names the file and not the folder.
  const std::vector<Case> cases = {
      {"a logged file", "/exports/open-file", env.logged.string(), env.logged.string()},
      {"a logged file that was deleted", "/exports/open-file", env.logged_deleted.string(), none_opened},
      {"an existing file that no row names", "/exports/open-file", env.unlogged.string(), none_opened},
      {"another school year's row", "/exports/open-file", env.other_year.string(), none_opened},
      {"the exports folder as a file", "/exports/open-file", exports_dir().string(), none_opened},
      {"the exports folder", "/exports/open-folder", exports_dir().string(), exports_dir().string()},
      {"the exports folder with a closing separator", "/exports/open-folder", exports_dir().string() + "/",
       exports_dir().string() + "/"},
      {"an unlogged file in the exports folder", "/exports/open-folder", (exports_dir() / "x.xlsx").string(),
       exports_dir().string()},
      {"a logged file's folder", "/exports/open-folder", env.logged.string(), env.outside.string()},
      {"a logged deleted file's folder", "/exports/open-folder", env.logged_deleted.string(),
       env.outside.string()},
      {"an unlogged file's folder", "/exports/open-folder", env.unlogged.string(), none_opened},
      {"another year's file's folder", "/exports/open-folder", env.other_year.string(), none_opened},
      {"a folder no row names", "/exports/open-folder", env.outside.string(), none_opened},
  };
  for (const Case& c : cases) {
    Reply reply;
    const auto opened = env.opened_by(c.target, {{"path", c.path}}, &reply);
    // A refused post gets the same answer as a successful one, so only the platform's record tells
    // them apart.
    EXPECT_EQ(summary(reply), "303 /dashboard") << c.name;
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.name;
  }
  EXPECT_EQ(env.logs().size(), 2u);  // the year's two rows; nothing written
}

TEST(ExportsFileActions, TheExportLogRowIsOpenedByIdAndTheAnswerReturnsWhereThePostAsks) {
  FileActionsApp env;
  // The constructor logs the deleted file directly after the first one, so its id is the next
  // number.
  const auto deleted_id = env.logged_id + 1;
  struct Case {
    std::int64_t id;
    std::vector<std::string> opened;
  };
  // One row that may be opened, then three that may not: its file is gone, it belongs to another
  // year, or, with 100 added to the highest id, it does not exist.
  const std::vector<Case> cases = {
      {env.logged_id, {env.logged.string()}},
      {deleted_id, {}},
      {env.other_year_id, {}},
      {env.other_year_id + 100, {}},
  };
  for (const Case& c : cases) {
    Reply reply;
    const auto opened = env.opened_by("/exports/log/" + std::to_string(c.id) + "/open", {}, &reply);
    EXPECT_EQ(summary(reply), "303 /dashboard") << c.id;
    EXPECT_EQ(opened, c.opened) << c.id;
  }
  // The list page that showed the export is where its open button returns to.
  Reply reply;
  // The return address comes back with its query, and the file is opened as well, so the field
  // affects just the redirect.
  const auto opened = env.opened_by("/exports/log/" + std::to_string(env.logged_id) + "/open",
                                    {{"return_url", "/students?quick=sni"}}, &reply);
  EXPECT_EQ(summary(reply), "303 /students?quick=sni");
  EXPECT_EQ(opened, std::vector<std::string>{env.logged.string()});
}

TEST(ExportsFileActions, ReturnAddressIsFollowedOnlyWhenItIsALocalPath) {
  FileActionsApp env;
  // A leading slash is not enough. Browsers read //x as an address on the host x, and many treat
  // the backslash in /\x as a slash, which leads to the same place. These, the full address and
  // the empty text all fall back to /dashboard.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/checks", "303 /checks"}, {"/students?quick=sni", "303 /students?quick=sni"},
      {"//x", "303 /dashboard"},  {"http://x", "303 /dashboard"},
      {"/\\x", "303 /dashboard"}, {"", "303 /dashboard"},
  };
  // The report library is deferred: no default may land there.
  for (const std::string_view target : {"/exports/open-file", "/exports/open-folder"}) {
    for (const auto& [return_url, expected] : cases) {
      // The logged file's path is sent every time, so the post itself is valid and the redirect
      // depends on return_url alone.
      const Reply reply =
          env.browser.post_form(target, {{"path", env.logged.string()}, {"return_url", return_url}});
      EXPECT_EQ(summary(reply), expected) << target << " " << return_url;
    }
  }
}

TEST(ExportsFileActions, MissingPathOrAnIdThatIsNoWholeNumberIsRefused) {
  FileActionsApp env;
  // The forms' posts get the refusal page with the text.
  const std::string missing = "A(z) path paraméter hiányzik.";
  // An absent path and an empty one get the same refusal, on both routes. The four replies are
  // fetched before the loop begins.
  for (const Reply& reply : {env.browser.post_form("/exports/open-file", {{"return_url", "/checks"}}),
                             env.browser.post_form("/exports/open-file", {{"path", ""}}),
                             env.browser.post_form("/exports/open-folder", {}),
                             env.browser.post_form("/exports/open-folder", {{"path", ""}})}) {
    EXPECT_EQ(reply.status, 422);
    EXPECT_TRUE(reply.contains(missing)) << reply.body;
    // The JSON form of this refusal begins with "detail"; a browser's form must not be shown it.
    EXPECT_FALSE(reply.contains(R"({"detail")")) << reply.body;
  }
  // The id is part of the address here, and text that is no number is refused with 422, unlike a
  // well-formed id without a row, which leads back with a 303.
  EXPECT_EQ(env.browser.post_form("/exports/log/abc/open").status, 422);
  // Checked once at the end, for all five refused posts together.
  EXPECT_TRUE(env.app.platform().opened().empty());
}

}  // namespace
}  // namespace dorvas
