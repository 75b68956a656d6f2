/*
 * Runs the workspace backfill step alone on a database at version 2 and reads the results back
 * with plain queries. A test first inserts old rows and settings, then calls run once, then
 * compares query results as strings. The cases cover the creation of a base project, the project
 * links of master data and schedule targets, the week data of half-weight cards, the reimport
 * flags and the school year of older rows.
 */
#include "app/db/migrations/step_0003_legacy_workspace_backfills.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

#include "app/db/engine.h"
#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using namespace ::dorvas::testing;
using ::testing::ElementsAre;

class LegacyWorkspaceBackfillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The history ends at version 2, the state in which step 0003 comes next.
    SchemaFixture fixture = fixture_at_version(2);
    fixture.with_sites_table = true;  // the engine creates missing schema tables before the steps
    build_fixture_database(db_, fixture);
  }

  void sql(const std::string& statement) { exec_sql(db_, statement); }
  // Each row takes a new serial, so generated values in unique columns do not collide. Columns
  // that are nullable and not given stay NULL, which is how a test makes a row without a project.
  void insert(const std::string& table, const std::map<std::string, std::string>& values) {
    sql(insert_sql(table, values, ++serial_));
  }
  // The value is pasted in as SQL, so text must arrive with its own quotes.
  void set(const std::string& key, const std::string& value_sql) {
    sql("INSERT INTO app_settings (key, value, updated_at) VALUES ('" + key + "', " + value_sql +
        ", '2026-01-01 00:00:00.000000')");
  }
  void run() {
    // Foreign keys are not enforced on this engine, so the step can work on rows whose references
    // do not resolve. The engine is disposed before the checks open the file themselves.
    const MigrationStepContext context{db_, create_sqlite_engine(db_, EnforceForeignKeys::no)};
    run_legacy_workspace_backfills(context);
    context.engine->dispose();
  }
  // Returns the first column of each row. NULL becomes the text NULL, so it can stand in a list of
  // expected strings.
  std::vector<std::string> column(const std::string& query) const {
    SQLite::Database db(db_.string(), SQLite::OPEN_READONLY);
    SQLite::Statement statement(db, query);
    std::vector<std::string> values;
    while (statement.executeStep()) {
      values.push_back(statement.getColumn(0).isNull() ? "NULL" : statement.getColumn(0).getString());
    }
    return values;
  }

  // Must stay declared before db_, whose initializer calls temp_.path(); members are initialized
  // in declaration order.
  TempDir temp_;
  fs::path db_ = temp_.path() / "working.db";
  int serial_ = 0;
};

TEST_F(LegacyWorkspaceBackfillsTest, LegacyTimetableRowsMoveIntoANewBaseProject) {
  set("school_year", "'2025/2026'");
  insert("timetable_teaching_assignments", {{"id", "1"}});
  insert("timetable_lesson_cards", {{"id", "1"}, {"assignment_id", "1"}});
  insert("timetable_placements", {{"id", "1"}, {"lesson_card_id", "1"}});
  insert("timetable_conflicts", {{"id", "1"}});

  run();

  // In SQL a NULL operand makes the whole concatenation NULL, hence the ifnull around the school
  // year. The initialization time differs between runs, so only its presence is compared.
  EXPECT_THAT(
      column("SELECT id || '|' || name || '|' || ifnull(school_year, 'NULL') || '|' || creation_mode || "
             "'|' || status || '|' || (source_initialized_at IS NOT NULL) FROM timetable_workspaces"),
      ElementsAre("1|Alap órarend|2025/2026|legacy|ready|1"));
  for (const char* table : {"timetable_teaching_assignments", "timetable_lesson_cards",
                            "timetable_placements", "timetable_conflicts"}) {
    EXPECT_THAT(column(std::string("SELECT workspace_id FROM ") + table), ElementsAre("1")) << table;
  }
  EXPECT_THAT(column("SELECT value FROM app_settings WHERE key = 'active_timetable_workspace_id'"),
              ElementsAre("1"));
  // The marker is written although there was no reimport to decide, so a later run finds the
  // question settled.
  EXPECT_THAT(
      column("SELECT value FROM app_settings WHERE key = 'timetable_project_reimport_flag_migrated_v1'"),
      ElementsAre("1"));
}

// The base project is made only on demand: with no old rows, neither a project nor an active
// project setting appears.
TEST_F(LegacyWorkspaceBackfillsTest, WithoutLegacyDataNoProjectIsCreated) {
  run();
  EXPECT_TRUE(column("SELECT id FROM timetable_workspaces").empty());
  EXPECT_TRUE(column("SELECT value FROM app_settings WHERE key = 'active_timetable_workspace_id'").empty());
}

TEST_F(LegacyWorkspaceBackfillsTest, ManualMasterDataGetsItsProjectKeysAndColumn) {
  // The four rows hold an array, an object, text that is not JSON, and an object that already has
  // both keys. The array and the broken text are replaced by a new object, and the plain object
  // keeps its own key and gains two. The last row stays as it was, and its x yields no project id,
  // so its column remains NULL.
  insert("kreta_master_data", {{"id", "1"}, {"raw_data_json", "'[1, 2]'"}});
  insert("kreta_master_data", {{"id", "2"}, {"raw_data_json", "'{\"név\": \"Ág\"}'"}});
  insert("kreta_master_data", {{"id", "3"}, {"raw_data_json", "'nem json'"}});
  insert(
      "kreta_master_data",
      {{"id", "4"}, {"raw_data_json", "'{\"timetable_workspace_id\": \"x\", \"source_type\": \"kreta\"}'"}});

  run();

  EXPECT_THAT(
      column(
          "SELECT raw_data_json || '|' || ifnull(workspace_id, 'NULL') FROM kreta_master_data ORDER BY id"),
      ElementsAre("{\"source_type\": \"manual\", \"timetable_workspace_id\": 1}|1",
                  "{\"név\": \"Ág\", \"source_type\": \"manual\", \"timetable_workspace_id\": 1}|1",
                  "{\"source_type\": \"manual\", \"timetable_workspace_id\": 1}|1",
                  "{\"timetable_workspace_id\": \"x\", \"source_type\": \"kreta\"}|NULL"));
}

TEST_F(LegacyWorkspaceBackfillsTest, ScheduleTargetsFollowTheirMasterDataItem) {
  insert("kreta_master_data", {{"id", "5"}, {"raw_data_json", "'{}'"}});
  insert("schedule_targets", {{"id", "1"}, {"source_id", "5"}});
  // No master data item has id 99, so this target has no project to take over and stays NULL
  // instead of falling back to the base project.
  insert("schedule_targets", {{"id", "2"}, {"source_id", "99"}});
  run();
  EXPECT_THAT(column("SELECT ifnull(workspace_id, 'NULL') FROM schedule_targets ORDER BY id"),
              ElementsAre("1", "NULL"));
}

TEST_F(LegacyWorkspaceBackfillsTest, HalfWeightCardsAlternateAndTakeTheirPlacementWeek) {
  struct Card {
    const char* weight;
    std::vector<const char*> weeks;
    const char* expected;
  };
  // Only weight 0.5 makes a card alternate; weight 0 stays weekly like 1.0. The week comes from
  // the placements: Hét B gives B, Minden héten gives unassigned, and the third card expects A
  // although its B placement is inserted first.
  const std::vector<Card> cards = {
      {"0.5", {"Hét B"}, "alternating_week|B"},
      {"0.5", {"Minden héten"}, "alternating_week|unassigned"},
      {"0.5", {"Hét B", "Hét A"}, "alternating_week|A"},
      {"0.5", {}, "alternating_week|unassigned"},
      {"1.0", {"Hét A"}, "weekly|unassigned"},
      {"0", {"Hét A"}, "weekly|unassigned"},
  };
  // Counts on across the cards to keep placement ids unique: card 3 gets placements 3 and 4, and
  // card 5 gets placement 5.
  int placement = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    // Every card starts as weekly and unassigned, so for the last two cards the expected result
    // means that the step left them alone.
    insert("timetable_lesson_cards", {{"id", id},
                                      {"weekly_weight", cards[i].weight},
                                      {"frequency", "'weekly'"},
                                      {"week_assignment", "'unassigned'"}});
    for (const char* week : cards[i].weeks) {
      insert("timetable_placements", {{"id", std::to_string(++placement)},
                                      {"lesson_card_id", id},
                                      {"week_type", std::string("'") + week + "'"}});
    }
  }

  run();

  const std::vector<std::string> got =
      column("SELECT frequency || '|' || week_assignment FROM timetable_lesson_cards ORDER BY id");
  // Stops here on a wrong row count, since the loop below indexes both lists by the same position.
  ASSERT_EQ(got.size(), cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(got[i], cards[i].expected) << "card " << i + 1;
}

TEST_F(LegacyWorkspaceBackfillsTest, UnassignedKretaDataMarkLegacyProjectsForReimportOnce) {
  insert("timetable_workspaces", {{"id", "1"}, {"name", "'Régi'"}, {"creation_mode", "'legacy'"}});
  insert("timetable_workspaces", {{"id", "2"}, {"name", "'Kézi'"}, {"creation_mode", "'manual_empty'"}});
  // The batch belongs to no project. Of the two projects only the one with creation mode legacy is
  // flagged; manual_empty stays at 0.
  insert("import_batches", {{"id", "1"}, {"export_type", "'kreta_subjects'"}});
  set("timetable_legacy_reimport_required", "'1'");

  run();

  EXPECT_THAT(column("SELECT legacy_reimport_required FROM timetable_workspaces ORDER BY id"),
              ElementsAre("1", "0"));
  // The old global setting is removed once the flag is stored per project.
  EXPECT_TRUE(
      column("SELECT value FROM app_settings WHERE key = 'timetable_legacy_reimport_required'").empty());
}

TEST_F(LegacyWorkspaceBackfillsTest, ReimportFlagsAreNotDecidedAgainOnceMigrated) {
  insert("timetable_workspaces", {{"id", "1"}, {"name", "'Régi'"}, {"creation_mode", "'legacy'"}});
  // An unassigned batch next to a legacy project would be a reason to flag it, but the marker set
  // below ends that decision, so the flag stays 0.
  insert("import_batches", {{"id", "1"}, {"export_type", "'ttf'"}});
  set("timetable_project_reimport_flag_migrated_v1", "'1'");
  run();
  EXPECT_THAT(column("SELECT legacy_reimport_required FROM timetable_workspaces"), ElementsAre("0"));
}

TEST_F(LegacyWorkspaceBackfillsTest, AnExistingActiveProjectSettingIsKept) {
  insert("timetable_workspaces", {{"id", "3"}, {"name", "'Első'"}});
  insert("timetable_lesson_cards", {{"id", "1"}});
  set("active_timetable_workspace_id", "'7'");
  run();
  // The card goes to the existing project 3, not to a new one and not to 7. The setting keeps 7
  // even though no project has that id.
  EXPECT_THAT(column("SELECT workspace_id FROM timetable_lesson_cards"), ElementsAre("3"));
  EXPECT_THAT(column("SELECT value FROM app_settings WHERE key = 'active_timetable_workspace_id'"),
              ElementsAre("7"));
}

TEST_F(LegacyWorkspaceBackfillsTest, SchoolDataFromBeforeSchoolYearsGetTheStoredYear) {
  set("school_year", "'2025/2026'");
  insert("students", {{"id", "1"}, {"full_name", "'Kiss Anna'"}});
  run();
  EXPECT_THAT(column("SELECT school_year FROM school_year_workspaces"), ElementsAre("2025/2026"));
  // The comparison gives 1 only if the student points at the one school year created; a student
  // left without a year would read as NULL.
  EXPECT_THAT(
      column("SELECT (school_year_workspace_id = (SELECT id FROM school_year_workspaces)) FROM students"),
      ElementsAre("1"));
}

}  // namespace
}  // namespace dorvas
