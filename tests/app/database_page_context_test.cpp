#include "app/app/database_page_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

TEST(DatabasePageContext, ReadsEverySettingAndTheMigrationState) {
  testing::TempDir dir;
  const auto path = dir.path() / "app.db";
  {
    auto connection = sqlite_connection(path);
    for (const std::string& sql : table_ddl(app_settings_table())) connection.execute(sql);
  }
  const auto engine = create_sqlite_engine(path);
  Session session(engine);
  set_setting(session, "institution_name", "Kossuth Lajos Gimnázium");
  set_setting(session, "school_year_workspace:3:timetable_start_mode", "manual_empty");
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

  set_setting(session, "school_year_workspace_migration_state", "pending");
  json again = json::object();
  sources.add_settings(again);
  EXPECT_EQ(again["workspace_migration_state"], "pending");
  EXPECT_EQ(again["settings"]["school_year_workspace_migration_state"], "pending");
}

TEST(DatabasePageContext, SchoolYearGroupNamesTheSelectedAndTheCurrentYearAndListsThemAll) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t older = testing::add_school_year(seed, "2025/2026", true);
  const std::int64_t newer = testing::add_school_year(seed, "2026/2027", false);
  seed.commit();
  Session session = db.session();
  select_school_year_workspace(session, older, MakeCurrent::yes);
  select_school_year_workspace(session, newer, MakeCurrent::no);

  DatabasePageContextSources sources(session);
  json context = json::object();
  sources.add_school_year(context);
  EXPECT_EQ(context["school_year_workspace"]["id"], newer);
  EXPECT_EQ(context["school_year_workspace"]["school_year"], "2026/2027");
  EXPECT_EQ(context["school_year_workspace"]["setup_completed"], false);
  EXPECT_EQ(context["current_school_year_workspace"]["id"], older);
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

}  // namespace
}  // namespace dorvas
