/*
 * Runs the process-wide database functions on a temporary data folder: creating and disposing the
 * engine, opening plain and request sessions, default settings, and start-up with init_db and
 * start_data_store. Most tests recreate the engine, put a schema at db_path(), seed rows through a
 * session in an inner block, and check the outcome through a new session. Seeding sessions built
 * directly on engine() carry no school-year policy, whereas those from get_db are pinned to one
 * year. Engine and folders are shared process state, so the fixture sets them up and resets them
 * around each test.
 */
#include "app/db/database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/core/app_dirs.h"
#include "app/db/migrations/migration_error.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/sites/sites.h"
#include "tests/db/db_fixture.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

// Points the process-wide folders at a temporary LOCALAPPDATA for one test, and back afterwards.
class ProcessDatabaseTest : public ::testing::Test {
 protected:
  // The folders are reset after the variable is changed, so that they are worked out again from
  // the new value.
  void SetUp() override {
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("LOCALAPPDATA")) previous_ = old;
    setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
    reset_app_dirs_for_tests();
  }
  void TearDown() override {
    // The engine goes first, while its temporary folder still exists and before the variable
    // points elsewhere.
    dispose_engine();
    if (previous_) {
      setenv("LOCALAPPDATA", previous_->c_str(), 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
    reset_app_dirs_for_tests();
  }

  testing::TempDir dir_;
  // Empty when the variable was not set at all, which TearDown restores by unsetting it; a
  // variable set to "" is put back as "".
  std::optional<std::string> previous_;
};

// With both years stored, a request session is pinned to the selected year 7, not to the current
// year 3. A plain session gets no pin.
TEST_F(ProcessDatabaseTest, EngineLivesOnDbPathAndRequestSessionsArePinned) {
  recreate_engine();
  EXPECT_EQ(engine()->path(), db_path());
  EXPECT_EQ(engine(), engine());
  EXPECT_TRUE(std::filesystem::is_directory(backups_dir()));  // the folders were ensured first
  testing::create_schema(db_path());
  {
    Session session = SessionLocal();
    set_setting(session, "current_school_year_workspace_id", "3");
    set_setting(session, "selected_school_year_workspace_id", "7");
  }
  Session request = get_db();
  EXPECT_EQ(request.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), 7);
  Session plain = SessionLocal();
  EXPECT_FALSE(plain.info().contains(info_keys::SCHOOL_YEAR_WORKSPACE_ID));
}

// The setting "régi" exists only in the first file. Reading the fallback "nincs" afterwards proves
// that the session talks to the new file and not to a connection kept from the old one.
TEST_F(ProcessDatabaseTest, DisposedEngineReconnectsToTheFileNowAtDbPath) {
  recreate_engine();
  testing::create_schema(db_path());
  {
    Session session = SessionLocal();
    set_setting(session, "institution_name", "régi");
  }
  // Has to come before the file is removed, as pooled connections would keep the old file open.
  dispose_engine();
  std::filesystem::remove(db_path());
  testing::create_schema(db_path());
  Session session = SessionLocal();
  EXPECT_EQ(get_setting(session, "institution_name", "nincs"), "nincs");
  EXPECT_EQ(session.query_unscoped_sql("PRAGMA foreign_keys").front().at(0), Value(std::int64_t{1}));
}

TEST_F(ProcessDatabaseTest, CreatingTheEngineCarriesOutAPendingDeletionFirst) {
  // No engine has been made yet, so the folders have to be created here before a schema can be put
  // in them.
  ensure_app_dirs();
  testing::create_schema(db_path());
  request_database_reset_on_next_start();
  recreate_engine();
  // Shows too that recreating the engine does not itself bring a new database file into being.
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  EXPECT_FALSE(std::filesystem::exists(pending_database_reset_flag()));
  EXPECT_FALSE(std::filesystem::is_empty(backups_dir()));  // the copy made before the deletion
}

TEST_F(ProcessDatabaseTest, ProcessSessionsAreScopedToTheirSchoolYear) {
  recreate_engine();
  testing::create_schema(db_path());
  std::int64_t a = 0;
  std::int64_t b = 0;
  {
    Session seed(engine());  // no policy: seeds both years
    a = testing::add_school_year(seed, "2025/2026");
    b = testing::add_school_year(seed, "2026/2027");
    testing::insert_minimal_row(seed, require_table("students"), a);
    testing::insert_minimal_row(seed, require_table("students"), b);
    write_setting(seed, "current_school_year_workspace_id", std::to_string(b));
    seed.commit();
  }
  Session request = get_db();
  // No selected year was stored, so the request session falls back to the current one.
  EXPECT_EQ(request.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), b);
  const auto students = request.select(Query(require_table("students")));
  ASSERT_EQ(students.size(), 1u);
  EXPECT_EQ(students.front().get<std::int64_t>("school_year_workspace_id"), b);
  // The session is pinned to year b; a row for year a must be refused, not stored under either
  // year.
  EXPECT_THROW(testing::insert_minimal_row(request, require_table("students"), a), WorkspaceAccessError);

  Session plain = SessionLocal();
  EXPECT_EQ(plain.count(Query(require_table("students"))), 2);  // unpinned: not filtered
  // The pin takes effect on a session already in use: the same count drops from 2 to 1.
  plain.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, a);
  EXPECT_EQ(plain.count(Query(require_table("students"))), 1);
}

TEST_F(ProcessDatabaseTest, StartUpSettingsAddTheDefaultsAndSelectTheCurrentYearAgain) {
  recreate_engine();
  testing::create_schema(db_path());
  std::int64_t current = 0;
  std::int64_t other = 0;
  {
    Session seed(engine());
    current = testing::add_school_year(seed, "2025/2026");
    other = testing::add_school_year(seed, "2026/2027");
    write_setting(seed, "current_school_year_workspace_id", std::to_string(current));
    // Differs from the current year on purpose, so the check below can tell that start-up moved
    // the selection back.
    write_setting(seed, "selected_school_year_workspace_id", std::to_string(other));
    write_setting(seed, "institution_name", "");
    seed.commit();
  }
  add_default_settings_and_select_current_year();
  Session check = SessionLocal();
  const auto settings = get_settings(check);
  for (const DefaultSetting& setting : DEFAULT_SETTINGS)
    EXPECT_TRUE(settings.count(std::string(setting.key)));
  EXPECT_EQ(settings.at("institution_name"), "");  // a stored value stays untouched
  EXPECT_EQ(settings.at("selected_school_year_workspace_id"), std::to_string(current));
  EXPECT_EQ(settings.at("current_school_year_workspace_id"), std::to_string(current));
  EXPECT_EQ(settings.at("school_year"), "2025/2026");
}

TEST_F(ProcessDatabaseTest, StartUpSettingsWithoutACurrentYearSelectNothing) {
  recreate_engine();
  testing::create_schema(db_path());
  {
    Session seed(engine());
    testing::add_school_year(seed, "2025/2026");
    write_setting(seed, "current_school_year_workspace_id", "999");  // names no year
    seed.commit();
  }
  add_default_settings_and_select_current_year();
  Session check = SessionLocal();
  EXPECT_EQ(get_setting(check, "selected_school_year_workspace_id", "<none>"), "<none>");
  EXPECT_EQ(get_setting(check, "school_year", "<none>"), "");  // the default row, not a label
}

// Reads a whole file as raw bytes, with no newline translation; a file that cannot be opened gives
// "".
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProcessDatabaseTest, FreshStartCreatesTheSchemaAndTheTenDefaultsAndSelectsNoYear) {
  recreate_engine();
  start_data_store();
  EXPECT_TRUE(std::filesystem::exists(db_path()));
  Session session = SessionLocal();
  const auto settings = get_settings(session);
  // Equal sizes mean that start-up stored the defaults and no further setting.
  EXPECT_EQ(settings.size(), DEFAULT_SETTINGS.size());
  EXPECT_EQ(settings.count("selected_school_year_workspace_id"), 0u);
  EXPECT_EQ(session.count(Query(require_table("school_year_workspaces"))), 0);
  EXPECT_EQ(session.query_unscoped_sql("PRAGMA foreign_keys").front().at(0), Value(std::int64_t{1}));
}

TEST_F(ProcessDatabaseTest, EveryStartSelectsTheCurrentYearAgainAndAddsNothingElse) {
  recreate_engine();
  start_data_store();
  std::int64_t current = 0;
  {
    Session session = SessionLocal();
    current = create_school_year_workspace(session, "Iskola", "2025/2026").workspace.id;
    // The next year starts with a copy of this year's sites, which must hold its headquarters.
    testing::insert_minimal_row(session, require_table("institution_sites"), current,
                                {{"is_headquarters", true}, {"is_active", true}});
    session.commit();
    const auto other = create_school_year_workspace(session, "Iskola", "2026/2027").workspace.id;
    // The order counts: this call makes the year both selected and current, the next one moves
    // just the selection. The second start therefore finds two different years stored.
    select_school_year_workspace(session, current, MakeCurrent::yes);
    select_school_year_workspace(session, other);  // selected, not current
  }
  start_data_store();
  Session session = SessionLocal();
  EXPECT_EQ(get_setting(session, "selected_school_year_workspace_id"), std::to_string(current));
  EXPECT_EQ(get_setting(session, "school_year"), "2025/2026");
  EXPECT_EQ(get_settings(session).size(), DEFAULT_SETTINGS.size() + 2);  // + selected and current
}

TEST_F(ProcessDatabaseTest, InitDbReconnectsToTheFileTheSchemaEngineLeft) {
  recreate_engine();
  start_data_store();
  {
    Session session = SessionLocal();
    set_setting(session, "institution_name", "régi");
  }
  // A precondition, not a result: without an idle connection to the old file the rest would pass
  // even if init_db never dropped the pool.
  ASSERT_GE(engine()->idle_connections(), 1u);  // a pooled connection holds the old file
  std::filesystem::remove(db_path());
  init_db();  // a missing file becomes a new database
  Session session = SessionLocal();
  EXPECT_EQ(get_setting(session, "institution_name", "nincs"), "nincs");
  EXPECT_EQ(session.count(Query(require_table("students"))), 0);  // the schema is there
}

// The file lacks the SQLite header, so it cannot be opened as a database. The error must reach the
// caller unchanged, and the file must stay as it was, byte for byte, instead of being replaced by
// a new one.
TEST_F(ProcessDatabaseTest, InitDbLetsTheMigrationErrorThroughAndLeavesTheFileAlone) {
  recreate_engine();
  std::filesystem::create_directories(db_path().parent_path());
  {
    std::ofstream out(db_path(), std::ios::binary);
    out << "not a database, just some bytes that are long enough to look like a file";
  }
  const std::string before = file_bytes(db_path());
  EXPECT_THROW(init_db(), DatabaseMigrationError);
  EXPECT_EQ(file_bytes(db_path()), before);
}

// Hands init_db an engine opened without enforcement. The refusal carries a code of its own for
// start-up, the same in what() and code(), while user_message() holds the Hungarian text for the
// screen.
TEST_F(ProcessDatabaseTest, InitDbRefusesAnEngineWhoseConnectionsDoNotEnforceForeignKeys) {
  const auto unenforced = create_sqlite_engine(db_path(), EnforceForeignKeys::no);
  try {
    init_db(*unenforced, app_dirs());
    ADD_FAILURE() << "expected ForeignKeyEnforcementError";
  } catch (const ForeignKeyEnforcementError& error) {
    EXPECT_STREQ(error.what(), "foreign_key_startup_check_failed");
    EXPECT_EQ(error.code(), "foreign_key_startup_check_failed");
    EXPECT_EQ(error.user_message(),
              "Az adatbázis biztonsági ellenőrzése nem sikerült. A DORVAS nem indult el; kérjük, forduljon a "
              "DORVAS támogatásához.");
  }
  EXPECT_TRUE(std::filesystem::exists(db_path()));  // the schema step ran before the check
}

}  // namespace
}  // namespace dorvas
