#include "app/db/database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/app_dirs.h"
#include "app/db/settings.h"
#include "tests/db/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

// Points the process-wide folders at a temporary LOCALAPPDATA for one test, and back afterwards.
class ProcessDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("LOCALAPPDATA")) previous_ = old;
    setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
    reset_app_dirs_for_tests();
  }
  void TearDown() override {
    dispose_engine();
    if (previous_) {
      setenv("LOCALAPPDATA", previous_->c_str(), 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
    reset_app_dirs_for_tests();
  }

  testing::TempDir dir_;
  std::optional<std::string> previous_;
};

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

TEST_F(ProcessDatabaseTest, DisposedEngineReconnectsToTheFileNowAtDbPath) {
  recreate_engine();
  testing::create_schema(db_path());
  {
    Session session = SessionLocal();
    set_setting(session, "institution_name", "régi");
  }
  dispose_engine();
  std::filesystem::remove(db_path());
  testing::create_schema(db_path());
  Session session = SessionLocal();
  EXPECT_EQ(get_setting(session, "institution_name", "nincs"), "nincs");
  EXPECT_EQ(session.query_unscoped_sql("PRAGMA foreign_keys").front().at(0), Value(std::int64_t{1}));
}

TEST_F(ProcessDatabaseTest, CreatingTheEngineCarriesOutAPendingDeletionFirst) {
  ensure_app_dirs();
  testing::create_schema(db_path());
  request_database_reset_on_next_start();
  recreate_engine();
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  EXPECT_FALSE(std::filesystem::exists(pending_database_reset_flag()));
  EXPECT_FALSE(std::filesystem::is_empty(backups_dir()));  // the copy made before the deletion
}

}  // namespace
}  // namespace dorvas
