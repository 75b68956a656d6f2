// The command that writes a finished installation with a timetable for the browser tests, run as
// scripts/test runs it, and the launcher started on what it wrote.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/app_folder_command.h"

#ifndef DORVAS_WRITE_APP_FOLDER_PATH
#error "DORVAS_WRITE_APP_FOLDER_PATH must name the built write_app_folder"
#endif

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::LauncherProcess;

// Keeps -1 as exit code when the pipe could not be opened or the run did not end by exiting, so
// such a run matches none of the codes 0, 1 and 2 the tests expect.
struct CommandRun {
  int exit_code = -1;
  std::string out;
  std::string err;  // the messages and the log lines
};

// The built command with `arguments` (paths of temporary folders: no quotes in them).
CommandRun run_command(const std::string& arguments) {
  CommandRun run;
  const testing::TempDir err_dir;
  // A pipe opened with "r" carries only standard output. The messages go to a file instead, which
  // keeps the JSON report in `out` free of log lines.
  const fs::path err_file = err_dir.path() / "err.txt";
  const std::string line =
      std::string(DORVAS_WRITE_APP_FOLDER_PATH) + " " + arguments + " 2>" + err_file.string();
  // A shell splits this line into words, so a space inside a path would turn one argument into
  // two.
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  // Reads until fread returns 0 at the end of the output. Closing the pipe earlier could break off
  // a command that is still writing its report.
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  // pclose waits for the command and gives a wait status, not the exit code itself: on Linux exit
  // code 2 arrives as 512, and WEXITSTATUS takes the 2 out again. The error file is read only
  // after this, when nothing writes to it any more.
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_file);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

// The data store of the folder `local` as the launcher would open it, for the duration of a check.
class OpenedFolder {
 public:
  // The old LOCALAPPDATA is saved in the initialiser, before setenv overwrites it. The folders are
  // reset once the variable has its new value, and the engine is made after that, so the data
  // store starts on `local` and not on the folder used before.
  explicit OpenedFolder(const fs::path& local) : saved_(process_environment("LOCALAPPDATA")) {
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    reset_app_dirs_for_tests();
    recreate_engine();
    start_data_store();
  }
  // Goes back in reverse: the engine is given up first, then the variable is restored and the
  // folders are reset. A Session must be gone by then, so the tests declare it after the
  // OpenedFolder.
  ~OpenedFolder() {
    dispose_engine();
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    reset_app_dirs_for_tests();
  }

 private:
  // Empty when the variable was not set, in which case the destructor removes it instead of
  // leaving an empty value behind.
  std::optional<std::string> saved_;
};

// `sql` needs exactly one placeholder, for the project id, and an integer in the first column of
// its first row. No row, or a value of another type, throws and so fails the test.
std::int64_t count(Session& session, const std::string& sql, std::int64_t project) {
  return std::get<std::int64_t>(session.query_unscoped_sql(sql, {Value(project)}).at(0).at(0));
}

// Filled by position, so the order of the members matters. The two flags stand last with defaults
// that most cases leave out; "no_project" has to write out `false` for `locked` just to reach
// `project`.
struct ParseCase {
  const char* name;
  // The views point at string literals, which live as long as the program, so the cases can be
  // copied freely.
  std::vector<std::string_view> arguments;
  const char* size;       // "" when refused
  const char* workbooks;  // "" when none
  const char* error;      // "" when accepted
  bool locked = false;
  bool project = true;
};
// googletest finds this by the namespace of ParseCase, so it has to stay beside the struct. A
// failing case is then shown by its name and not as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class AppFolderArguments : public ::testing::TestWithParam<ParseCase> {};

// Runs once for each ParseCase. An accepted command line must give a request and an empty error, a
// refused one an error and no request.
TEST_P(AppFolderArguments, ReadTheFolderTheSizeAndTheWorkbookFolder) {
  const ParseCase& c = GetParam();
  const testing::ParsedAppFolderRequest parsed = testing::parse_app_folder_arguments(c.arguments);
  EXPECT_EQ(parsed.error, c.error);
  ASSERT_EQ(parsed.request.has_value(), std::string_view(c.error).empty());
  // Refused cases end here, so the empty size and workbook folder they list are never compared.
  if (!parsed.request) return;
  EXPECT_EQ(parsed.request->folder, "/tmp/x");
  EXPECT_EQ(parsed.request->size_name, c.size);
  // A request without a workbook folder is compared as "", which is how the table writes "none".
  EXPECT_EQ(parsed.request->workbooks_folder.value_or(""), c.workbooks);
  EXPECT_EQ(parsed.request->lock_placed_card, c.locked);
  EXPECT_EQ(parsed.request->with_project, c.project);
}

// The folder stands before, after and between the options in these cases, so its place must not
// matter. The function at the end turns each name into a part of the test's name, which is why the
// names are unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppFolderArguments,
    ::testing::Values(ParseCase{"default_full", {"/tmp/x"}, "full", "", ""},
                      ParseCase{"small_with_workbooks",
                                {"--size", "small", "/tmp/x", "--workbooks", "/tmp/w"},
                                "small",
                                "/tmp/w",
                                ""},
                      ParseCase{"medium", {"/tmp/x", "--size", "medium"}, "medium", "", ""},
                      ParseCase{"locked", {"/tmp/x", "--lock-placed-card"}, "full", "", "", true},
                      ParseCase{"unknown_size", {"/tmp/x", "--size", "huge"}, "", "", "unknown size: huge"},
                      ParseCase{"size_without_value", {"/tmp/x", "--size"}, "", "", "--size needs a value"},
                      ParseCase{
                          "unknown_option", {"/tmp/x", "--cards=9"}, "", "", "unknown option: --cards=9"},
                      ParseCase{"two_folders", {"/tmp/x", "/tmp/y"}, "", "", "more than one folder given"},
                      ParseCase{"no_folder", {"--size", "small"}, "", "", "no folder given"},
                      ParseCase{"no_project", {"/tmp/x", "--no-project"}, "full", "", "", false, false},
                      ParseCase{"no_project_cannot_lock",
                                {"/tmp/x", "--no-project", "--lock-placed-card"},
                                "",
                                "",
                                "--lock-placed-card needs a project (not with --no-project)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ties the default to a number: without --size the parser picks "full", and that size asks for
// 1500 cards.
TEST(AppFolderArgumentsSize, DefaultIsTheWholeSchoolOfFifteenHundredCards) {
  const auto parsed = testing::parse_app_folder_arguments({"/tmp/x"});
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->size.cards, 1500);
}

TEST(AppFolderCommand, WritesAFinishedYearWithPasswordAndActiveTimetableAndTheWorkbooks) {
  testing::TempDir dir;
  const fs::path local = dir.path() / "local";
  const fs::path workbooks = dir.path() / "workbooks";
  const CommandRun run =
      run_command(local.string() + " --size small --lock-placed-card --workbooks " + workbooks.string());
  // Stops here on a failure, since the output would then be no report to parse; the command's own
  // messages are shown instead.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);

  // A set makes the comparison independent of the order in which the report lists the workbooks.
  std::set<std::string> kinds;
  for (const auto& workbook : report["workbooks"]) {
    kinds.insert(workbook["kind"].get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(workbook["path"].get<std::string>())) << workbook.dump();
    // The parent must be the given folder itself, so a workbook in a subfolder of it would fail.
    EXPECT_EQ(fs::path(workbook["path"].get<std::string>()).parent_path(), workbooks);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"kreta_employees", "kreta_classes", "kreta_groups",
                                          "kreta_subjects", "kreta_rooms", "ttf"}));

  // Declared before the session on purpose: locals are destroyed in reverse order, so the session
  // ends before this object disposes of the engine.
  OpenedFolder opened(local);
  Session session = SessionLocal();
  add_default_settings_and_select_current_year(session);
  EXPECT_TRUE(verify_password(session, testing::APP_FOLDER_PASSWORD));
  EXPECT_EQ(get_setting(session, "setup_completed"), "true");
  const std::optional<SchoolYearWorkspace> year = current_school_year_workspace(session);
  // Must be an ASSERT, because the lines below read through the optional; the same holds for
  // `project`.
  ASSERT_TRUE(year);
  EXPECT_EQ(year->id, report["school_year_id"].get<std::int64_t>());
  EXPECT_EQ(year->school_year, "2026/2027");
  EXPECT_TRUE(year->setup_completed && year->ktan_import_completed && year->kped_import_completed);

  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->id, report["project_id"].get<std::int64_t>());
  EXPECT_EQ(project->status, "ready");
  EXPECT_EQ(project->name, "Minta órarend");
  // Counted in the database and then compared with both the number in the report and the length of
  // its id list, so the three have to agree.
  const std::int64_t cards =
      count(session, "SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ?", project->id);
  EXPECT_EQ(cards, report["cards"].get<std::int64_t>());
  EXPECT_EQ(report["card_ids"].size(), static_cast<std::size_t>(cards));
  // Together the bounds allow 101 to 199 cards. The default size asks for 1500, so a run that
  // ignored "--size small" would show up here.
  EXPECT_GT(cards, 100);
  EXPECT_LT(cards, 200) << "the small school";
  EXPECT_EQ(count(session, "SELECT COUNT(*) FROM timetable_placements WHERE workspace_id = ?", project->id),
            report["placements"].get<std::int64_t>());
  // One placed card of a class is locked, the one the report names.
  const nlohmann::json& locked = report["locked_card"];
  ASSERT_TRUE(locked.is_object()) << report.dump();
  // The join gives one row per placement of a locked card. A single row therefore means one locked
  // card that sits in one place, and its three ids are compared with the report.
  const auto locked_rows = session.query_unscoped_sql(
      "SELECT c.id, c.schedule_target_id, p.id FROM timetable_lesson_cards c JOIN timetable_placements p ON "
      "p.lesson_card_id = c.id WHERE c.is_locked = 1 AND c.workspace_id = ?",
      {Value(project->id)});
  ASSERT_EQ(locked_rows.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(locked_rows[0].at(0)), locked["card_id"].get<std::int64_t>());
  EXPECT_EQ(std::get<std::int64_t>(locked_rows[0].at(1)), locked["target_id"].get<std::int64_t>());
  EXPECT_EQ(std::get<std::int64_t>(locked_rows[0].at(2)), locked["placement_id"].get<std::int64_t>());
  // The target of the locked card has to be among the class targets of the report.
  EXPECT_NE(
      std::find(report["class_target_ids"].begin(), report["class_target_ids"].end(), locked["target_id"]),
      report["class_target_ids"].end());
  // The fixture plants teacher and room clashes; the regeneration turned them into conflict rows.
  EXPECT_GT(count(session, "SELECT COUNT(*) FROM timetable_conflicts WHERE workspace_id = ?", project->id),
            0);
}

TEST(AppFolderCommand, WithoutAProjectTheYearIsFinishedAndNoTimetableIsStarted) {
  testing::TempDir dir;
  const fs::path local = dir.path() / "local";
  const fs::path workbooks = dir.path() / "workbooks";
  // --lock-placed-card is left out here because the parser refuses it together with --no-project.
  const CommandRun run =
      run_command(local.string() + " --size small --no-project --workbooks " + workbooks.string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_TRUE(report["project_id"].is_null()) << report.dump();
  EXPECT_EQ(report["cards"], 0);
  EXPECT_TRUE(report["card_ids"].empty());
  EXPECT_EQ(report["workbooks"].size(), 6u) << "the workbooks are written all the same";

  OpenedFolder opened(local);
  Session session = SessionLocal();
  add_default_settings_and_select_current_year(session);
  EXPECT_TRUE(verify_password(session, testing::APP_FOLDER_PASSWORD));
  const std::optional<SchoolYearWorkspace> year = current_school_year_workspace(session);
  ASSERT_TRUE(year);
  EXPECT_TRUE(year->setup_completed);
  EXPECT_FALSE(get_active_workspace(session));
  // Counts the rows of all projects. There is no project id to bind, so the query is run directly
  // and not through count().
  EXPECT_EQ(std::get<std::int64_t>(
                session.query_unscoped_sql("SELECT COUNT(*) FROM timetable_workspaces", {}).at(0).at(0)),
            0);
  EXPECT_EQ(get_school_year_setting(session, TIMETABLE_START_MODE_KEY), "kreta_imports");
}

TEST(AppFolderCommand, RefusesAFolderThatAlreadyHoldsADatabaseAndChangesNothing) {
  testing::TempDir dir;
  const fs::path local = dir.path() / "local";
  const CommandRun first = run_command(local.string() + " --size small");
  // The first run has to succeed, or the second would find no database to refuse.
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(nlohmann::json::parse(first.out)["locked_card"].is_null()) << "nothing is locked unless asked";
  const fs::path database = local / "DORVAS" / "data" / "app.db";
  // The time is taken between the two runs and compared at the end: an equal time shows that the
  // refused run did not write to the file.
  const auto written = fs::last_write_time(database);
  const CommandRun again = run_command(local.string() + " --size small");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already holds a database"), std::string::npos) << again.err;
  // A refused run prints no report at all, so a caller cannot take its output for a valid one.
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(fs::last_write_time(database), written);
}

TEST(AppFolderCommand, AWrongCommandLineAnswersTwoWithTheUsageAndWritesNothing) {
  testing::TempDir dir;
  const CommandRun run = run_command((dir.path() / "local").string() + " --size huge");
  // Code 2 stands for a wrong command line, while the folder that already holds a database gives
  // 1.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("unknown size: huge\nusage: write_app_folder <folder>"), std::string::npos)
      << run.err;
  // Not even the folder exists, so the arguments are checked before anything is created.
  EXPECT_FALSE(fs::exists(dir.path() / "local"));
}

TEST(AppFolderCommand, TheLauncherStartsOnItAtTheLoginAndThePasswordOpensTheDashboard) {
  testing::TempDir dir;
  const fs::path local = dir.path() / "local";
  ASSERT_EQ(run_command(local.string() + " --size small").exit_code, 0);
  // The launcher is a process of its own and gets the folder through its environment, so this test
  // needs no OpenedFolder.
  LauncherProcess launcher({}, testing::headless_environment(local));
  // The address is printed with "/startup" at its end. Waiting for the line break as well makes
  // sure the whole port number has arrived before it is searched for.
  ASSERT_TRUE(launcher.wait_for_output("/startup\n", 60s)) << launcher.out() << launcher.err();
  std::smatch match;
  static const std::regex address(R"(http://127\.0\.0\.1:\d+)");
  // `match` points into the launcher's output text and holds no copy, so str(0) below takes the
  // address out before the launcher is asked for anything else.
  ASSERT_TRUE(std::regex_search(launcher.out(), match, address));

  httplib::Client client(match.str(0));
  // The client does not follow redirects unless told to, so the 303 and its target can be checked
  // directly.
  auto start = client.Get("/");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 303);
  EXPECT_EQ(start->get_header_value("Location"), "/login") << "no wizard walk";
  // The password goes into the form body as it is, without percent-encoding, so it must not
  // contain characters such as "&", "+" or "%".
  auto login = client.Post("/auth/login", "password=" + std::string(testing::APP_FOLDER_PASSWORD),
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->get_header_value("Location"), "/dashboard");
  const std::string cookie = login->get_header_value("Set-Cookie");
  // Only the part before the first semicolon is sent back: "a=b; Path=/" becomes "a=b". The rest
  // are attributes meant for the browser.
  auto dashboard = client.Get("/dashboard", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(dashboard);
  EXPECT_EQ(dashboard->status, 200);
  EXPECT_NE(dashboard->body.find("Próba Gimnázium"), std::string::npos);

  // Asks the launcher to stop and expects exit code 0 within 30 seconds, so it has to handle the
  // signal and shut down in order.
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();
}

}  // namespace
}  // namespace dorvas
