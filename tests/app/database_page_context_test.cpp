#include "app/app/database_page_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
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

}  // namespace
}  // namespace dorvas
