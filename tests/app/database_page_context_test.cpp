/*
 * Checks the groups of page values that DatabasePageContextSources adds to a JSON object from a
 * database session. The tests seed the state they need, build the sources on a session, call one
 * add method per object and compare the resulting keys. Where a SchemaDatabase is seeded with
 * years or batches, that goes through an unscoped session which is committed before the session
 * under test is opened. The backup test depends on a folder and an environment variable instead,
 * so it must put the process state back when it ends.
 */
#include "app/app/database_page_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/core/app_dirs.h"
#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

TEST(DatabasePageContext, ReadsEverySettingAndTheMigrationState) {
  testing::TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    // The inner scope closes this connection before the engine opens the same file. Only the
    // app_settings table is created, so add_settings has to work without the rest of the schema.
    auto connection = sqlite_connection(path);
    for (const std::string& sql : table_ddl(app_settings_table())) connection.execute(sql);
  }
  const auto engine = create_sqlite_engine(path);
  Session session(engine);
  set_setting(session, "institution_name", "Kossuth Lajos Gimnázium");
  set_setting(session, "school_year_workspace:3:timetable_start_mode", "manual_empty");
  // Raw SQL puts a real NULL in the value column; the group must turn it into an empty string, as
  // the expected object below shows.
  session.execute_unscoped_sql("INSERT INTO app_settings (key, value, updated_at) VALUES ('nulled', NULL, ?)",
                               {std::string("2026-01-01 00:00:00.000000")});
  session.commit();

  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_settings(context);
  EXPECT_EQ(context["settings"], (json{{"institution_name", "Kossuth Lajos Gimnázium"},
                                       {"nulled", ""},
                                       {"school_year_workspace:3:timetable_start_mode", "manual_empty"}}));
  EXPECT_EQ(context["workspace_migration_state"], "");

  // The same sources object is used again after this write, so add_settings must read the table on
  // each call and not keep the values of the first one. The key then shows up twice: among the
  // settings and as the separate migration state.
  set_setting(session, "school_year_workspace_migration_state", "pending");
  json again = json::object();
  sources.add_settings(again);
  EXPECT_EQ(again["workspace_migration_state"], "pending");
  EXPECT_EQ(again["settings"]["school_year_workspace_migration_state"], "pending");
}

TEST(DatabasePageContext, TimetableGroupNamesTheActiveProjectAndListsEveryProject) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t year = testing::add_school_year(seed, "2026/2027");
  seed.commit();
  Session session = db.session(year);
  DatabasePageContextSources sources(session);

  // No project exists yet: there is no active project, the row list is an empty array and the
  // chooser is offered.
  json empty = json::object();
  sources.add_timetable_projects(empty, make_page_request("/timetable/editor", "/timetable/editor"));
  EXPECT_EQ(empty["active_timetable_workspace"], nullptr);
  EXPECT_EQ(empty["timetable_workspace_rows"], json::array());
  EXPECT_EQ(empty["timetable_import_tab_label"], "Adatforrások");
  EXPECT_EQ(empty["show_timetable_workspace_chooser"], true);
  // There is still no project here; the query parameter in the second argument is what turns the
  // chooser off.
  json dismissed = json::object();
  sources.add_timetable_projects(dismissed,
                                 make_page_request("/timetable/editor", "/x?dismiss_new_timetable=1"));
  EXPECT_EQ(dismissed["show_timetable_workspace_chooser"], false);

  const auto school = testing::build_timetable_fixture(session, year, "Minta", testing::SMALL_SCHOOL);
  session.commit();
  // A second project is created and the first one is then activated explicitly, so the active id
  // checked below does not depend on what creating a project does to the active one.
  create_workspace(session, "Üres", "existing_export");
  activate_workspace(session, school.project_id);
  json context = json::object();
  sources.add_timetable_projects(context, make_page_request("/timetable/editor", "/timetable/editor"));
  EXPECT_EQ(context["active_timetable_workspace"]["id"], school.project_id);
  EXPECT_EQ(context["timetable_import_tab_label"], "TTF import");
  EXPECT_EQ(context["show_timetable_workspace_chooser"], false);
  // An ASSERT, because the lines below index rows 0 and 1 and must not run on a shorter list.
  ASSERT_EQ(context["timetable_workspace_rows"].size(), 2u);
  const json& first = context["timetable_workspace_rows"][0];
  EXPECT_EQ(first["workspace"]["name"], "Minta");
  EXPECT_EQ(first["card_count"], static_cast<std::int64_t>(school.card_ids.size()));
  EXPECT_EQ(first["placement_count"], school.placement_count);
  EXPECT_EQ(first["is_active"], true);
  EXPECT_EQ(context["timetable_workspace_rows"][1]["status_label"], "Órarendfájlra vár");
}

TEST(DatabasePageContext, SchoolYearGroupNamesTheSelectedAndTheCurrentYearAndListsThemAll) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t older = testing::add_school_year(seed, "2025/2026", true);
  const std::int64_t newer = testing::add_school_year(seed, "2026/2027", false);
  seed.commit();
  Session session = db.session();
  // Both calls select a year, but only the first makes it current. Afterwards the newer year is
  // selected while the older one stays current, so a mix-up of the two keys would show.
  select_school_year_workspace(session, older, MakeCurrent::yes);
  select_school_year_workspace(session, newer, MakeCurrent::no);

  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_school_year(context);
  EXPECT_EQ(context["school_year_workspace"]["id"], newer);
  EXPECT_EQ(context["school_year_workspace"]["school_year"], "2026/2027");
  EXPECT_EQ(context["school_year_workspace"]["setup_completed"], false);
  EXPECT_EQ(context["current_school_year_workspace"]["id"], older);
  // The state is "active" although the selected year's setup is not completed and its row is
  // labelled "Beállítás alatt"; the state and the row label are separate values.
  EXPECT_EQ(context["school_year_workspace_state"], "active");
  const json& rows = context["school_year_workspace_rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["workspace"]["school_year"], "2026/2027");
  EXPECT_EQ(rows[0]["state_label"], "Beállítás alatt");
  EXPECT_EQ(rows[0]["is_selected"], true);
  EXPECT_EQ(rows[0]["is_current"], false);
  EXPECT_EQ(rows[1]["workspace"]["id"], older);
  EXPECT_EQ(rows[1]["state_label"], "Aktív");
  EXPECT_EQ(rows[1]["is_current"], true);
  // The length of a form such as "2026-09-01 08:00:00.000000": 10 for the date, 1 space, 8 for the
  // time, 1 point and 6 digits of fraction.
  EXPECT_EQ(rows[1]["workspace"]["last_opened_at"].get<std::string>().size(), 26u) << "stored date-time form";
}

TEST(DatabasePageContext, WithoutASelectedYearTheSchoolYearKeysAreNone) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  testing::add_school_year(seed, "2026/2027", true);
  seed.commit();
  Session session = db.session();
  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_school_year(context);
  EXPECT_TRUE(context["school_year_workspace"].is_null());
  EXPECT_TRUE(context["current_school_year_workspace"].is_null());
  EXPECT_TRUE(context["school_year_workspace_state"].is_null());
  EXPECT_EQ(context["school_year_workspace_rows"].size(), 1u) << "the list still names every year";
}

// The year is passed in, so one unscoped session can add batches to several years. The caller also
// gives created_at, which fixes which batch is newest without relying on the clock.
std::int64_t add_batch(Session& session, std::int64_t year, const std::string& key, const std::string& status,
                       std::int64_t imported, const std::string& created_at) {
  return testing::insert_minimal_row(
      session, require_table("import_batches"), year,
      {{"export_type", key}, {"status", status}, {"imported_count", imported}, {"created_at", created_at}});
}

TEST(DatabasePageContext, ImportStateNamesTheNewestSupportedBatchAndTheActiveBatchOfEachKey) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t year = testing::add_school_year(seed, "2026/2027", true);
  const std::int64_t other_year = testing::add_school_year(seed, "2025/2026", true);
  const std::int64_t student =
      add_batch(seed, year, "student", "Importálva", 120, "2026-09-01 08:00:00.000000");
  // Newer than the imported student batch but failed, so the batch with 120 rows must remain the
  // active one for "student".
  add_batch(seed, year, "student", "Hiba: hiányzó oszlopok", 0, "2026-09-02 08:00:00.000000");
  const std::int64_t kreta = add_batch(seed, year, "kreta_students", "Hiba", 0, "2026-09-03 08:00:00.000000");
  add_batch(seed, year, "ttf", "Importálva", 5, "2026-09-04 08:00:00.000000");  // not a supported key
  // The newest batch of all, but of another year. With it and the unsupported "ttf" batch left
  // out, the newest is "kreta_students" of 3 September.
  add_batch(seed, other_year, "employee", "Importálva", 30, "2026-09-05 08:00:00.000000");
  seed.commit();
  Session session = db.session();
  select_school_year_workspace(session, year);

  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_import_state(context);
  EXPECT_EQ(context["last_import"]["id"], kreta) << "whatever its status";
  EXPECT_EQ(context["last_import"]["created_at"], "2026-09-03 08:00:00.000000");
  // Only "student" qualifies: the "kreta_students" batch failed, "ttf" is not supported and
  // "employee" belongs to the other year.
  ASSERT_EQ(context["active_sources"].size(), 1u) << context["active_sources"].dump();
  EXPECT_EQ(context["active_sources"]["student"]["id"], student);
  EXPECT_EQ(context["active_sources"]["student"]["imported_count"], 120);
  EXPECT_EQ(context["source_help_content"].size(), 13u);
  EXPECT_TRUE(context["source_help_content"]["student"]["title"].is_string());
  EXPECT_TRUE(context["source_help_content"]["student"]["path"].is_array());
}

TEST(DatabasePageContext, ImportStateOfAYearWithoutBatchesIsEmpty) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t year = testing::add_school_year(seed, "2026/2027", true);
  const std::int64_t other_year = testing::add_school_year(seed, "2025/2026", true);
  // A successful import in the year that is not selected; it must not reach either key.
  add_batch(seed, other_year, "student", "Importálva", 10, "2026-09-01 08:00:00.000000");
  seed.commit();
  Session session = db.session();
  select_school_year_workspace(session, year);
  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_import_state(context);
  EXPECT_TRUE(context["last_import"].is_null());
  EXPECT_EQ(context["active_sources"], json::object());
}

TEST(DatabasePageContext, BackupStatusOfTheBackupsFolder) {
  testing::TempDir local;
  const char* previous = std::getenv("LOCALAPPDATA");
  // The value is copied because the pointer from getenv may no longer be valid after setenv. The
  // optional keeps an unset variable apart from an empty one.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
  // Must follow the change of the variable and precede ensure_app_dirs, so that the folders are
  // worked out under the temporary directory.
  reset_app_dirs_for_tests();
  ensure_app_dirs();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // status is read.
  std::ofstream(backups_dir() / "dorvas_backup_20260901_080000.db") << "backup";

  testing::SchemaDatabase db;
  Session session = db.session();
  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_backup_status(context);
  const json& status = context["backup_status"];
  // These checks are EXPECTs: a failing ASSERT would return at once and skip restoring the
  // variable below.
  EXPECT_EQ(status["count"], 1);
  EXPECT_EQ(status["latest_file"], "dorvas_backup_20260901_080000.db");
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["folder"], backups_dir().string());
  EXPECT_TRUE(status["log_entries"].is_array());

  if (saved) {
    ::setenv("LOCALAPPDATA", saved->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
  // Reset again once the variable is restored, or later tests in this process could keep using
  // folders in the deleted temporary directory.
  reset_app_dirs_for_tests();
}

}  // namespace
}  // namespace dorvas
