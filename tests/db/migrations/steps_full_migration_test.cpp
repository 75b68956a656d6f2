// Older databases through the whole start-up run with the registered steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

#include "app/db/migrations/migration_engine.h"
#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using namespace ::dorvas::testing;
using ::testing::ElementsAre;

// Opens its own read-only connection for each query and takes the path as an argument, so the same
// helper also reads the backup. Only the first column is returned, with NULL as the text NULL.
std::vector<std::string> column(const fs::path& path, const std::string& query) {
  SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement statement(db, query);
  std::vector<std::string> values;
  while (statement.executeStep()) {
    values.push_back(statement.getColumn(0).isNull() ? "NULL" : statement.getColumn(0).getString());
  }
  return values;
}

// A version 1 database as the oldest releases left it: the lesson cards lack the retrofit columns (so
// their reference columns also lack foreign keys), no non-unique index exists, nothing has a school year
// or a project.
SchemaFixture oldest_shape() {
  // Version 1 here means that there is no schema_migrations table, so the run has to work out the
  // version from the tables.
  SchemaFixture fixture = fixture_at_version(1);
  fixture.omitted_tables = {"institution_sites", "password_reset_requests"};
  fixture.edit = [](TableDef& table) {
    if (table.name == "timetable_lesson_cards") {
      // drop_column also takes away the foreign keys and indexes on these columns; otherwise the
      // DDL would name columns that do not exist.
      for (const char* column : {"series_id", "schedule_target_id", "parallel_block_id", "frequency",
                                 "week_assignment", "school_year_workspace_id"}) {
        drop_column(table, column);
      }
    }
    // A plain index can be declared in the table's index list or as a mark on the column, so both
    // are cleared. Unique indexes stay.
    std::erase_if(table.indexes, [](const IndexDef& index) { return !index.unique; });
    for (ColumnDef& column : table.columns) {
      if (column.index == ColumnIndex::Plain) column.index = ColumnIndex::None;
    }
  };
  return fixture;
}

TEST(OlderDatabaseMigration, AVersionOneDatabaseReachesVersionFiveWithItsRowsKept) {
  TempDir temp;
  const fs::path db = temp.path() / "data" / "app.db";
  // SQLite creates a database file but not its folder.
  fs::create_directories(db.parent_path());
  build_fixture_database(db, oldest_shape());
  // Both settings feed the migration: the first gives the school year of rows that have none, the
  // second the code of the first site.
  exec_sql(db,
           "INSERT INTO app_settings (key, value, updated_at) VALUES ('school_year', '2025/2026', "
           "'2026-01-01 00:00:00.000000'), ('site_identifier', 'Kp01', '2026-01-01 00:00:00.000000')");
  for (int i = 1; i <= 3; ++i) {
    // Only the id is given, so the school year reference stays NULL and must be filled by the run.
    exec_sql(db, insert_sql("students", {{"id", std::to_string(i)}}, i));
  }
  // Written out by hand because insert_sql follows the full schema and could name columns that
  // this old table lacks. The weight of 0.5 makes the card a candidate for alternating weeks.
  exec_sql(db,
           "INSERT INTO timetable_lesson_cards (id, teacher_name, subject_name, source_type, card_index, "
           "weekly_hours, weekly_weight, lesson_length, default_week_type, is_locked, is_placed, created_at, "
           "updated_at) VALUES (1, 'Tanár', 'Matek', 'ttf', 1, 1, 0.5, 1, 'Minden héten', 0, 0, "
           "'2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000')");
  exec_sql(db, insert_sql("timetable_placements",
                          {{"id", "1"}, {"lesson_card_id", "1"}, {"week_type", "'Hét A'"}}, 1));

  const std::optional<fs::path> backup = initialize_database(db, temp.path() / "backups");

  ASSERT_TRUE(backup.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // file name is left open.
  EXPECT_EQ(backup->filename().string().rfind("app.pre-migration-v1-to-v5-", 0), 0u);
  EXPECT_EQ(history_rows(db).size(), 5u);
  EXPECT_EQ(row_count(db, "students"), 3);
  EXPECT_THAT(column(db, "SELECT count(*) FROM students WHERE school_year_workspace_id = 1"),
              ElementsAre("3"));
  EXPECT_THAT(column(db, "SELECT name FROM timetable_workspaces"), ElementsAre("Alap órarend"));
  // Weight 0.5 gives alternating_week and the placement in Hét A gives A, although the card's own
  // default week type says Minden héten. The project is the base project just created.
  EXPECT_THAT(column(db,
                     "SELECT frequency || '|' || week_assignment || '|' || workspace_id FROM "
                     "timetable_lesson_cards"),
              ElementsAre("alternating_week|A|1"));
  // The site code keeps its spelling, the normalized code is in lower case, and the only site
  // becomes the headquarters.
  EXPECT_THAT(column(db,
                     "SELECT site_code || '|' || normalized_code || '|' || is_headquarters FROM "
                     "institution_sites"),
              ElementsAre("Kp01|kp01|1"));
  // With nothing to repair, the reconciliation still stores its report, as an empty list.
  EXPECT_THAT(column(db, "SELECT value FROM app_settings WHERE key = 'migration_0004_reconciliation_counts'"),
              ElementsAre("[]"));
  // The old table had neither this column nor its index, so the run must have added both.
  EXPECT_THAT(
      column(db, "SELECT count(*) FROM sqlite_master WHERE name = 'ix_timetable_lesson_cards_series_id'"),
      ElementsAre("1"));
  // A journal left behind would make the state look interrupted, so a successful run has to remove
  // it.
  EXPECT_FALSE(fs::exists(db.parent_path() / "app.db.migration-journal.json"));
}

TEST(OlderDatabaseMigration, EveryOlderVersionReachesVersionFiveWithItsRowsKept) {
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    // A new folder for each version keeps databases and backups of earlier rounds out of the way.
    TempDir temp;
    const fs::path db = temp.path() / "data" / "app.db";
    fs::create_directories(db.parent_path());
    build_fixture_database(db, fixture_at_version(version));
    // Creates school year 1, which the batch and the extra student below refer to.
    insert_school_year_and_students(db, 4);
    exec_sql(db, insert_sql("import_batches", {{"id", "1"}, {"school_year_workspace_id", "1"}}, 1));
    // A dangling batch reference is repaired by the reconciliation; a version 4 database is past it.
    if (version <= 3) {
      // Batch 9 does not exist. The insert succeeds because SQLite does not enforce foreign keys
      // on a connection unless they are switched on.
      exec_sql(db,
               insert_sql("students",
                          {{"id", "50"}, {"school_year_workspace_id", "1"}, {"import_batch_id", "9"}}, 50));
    }

    ASSERT_TRUE(initialize_database(db, temp.path() / "backups").has_value());

    EXPECT_EQ(history_rows(db).size(), 5u);
    // Up to version 3 there are 4 students plus the one with the dangling reference, 5 in all: the
    // repair clears the reference and keeps the row.
    EXPECT_EQ(row_count(db, "students"), version <= 3 ? 5 : 4);
    EXPECT_EQ(row_count(db, "import_batches"), 1);
    // No site_identifier setting exists here, yet the school year still gets exactly one site.
    EXPECT_THAT(column(db, "SELECT count(*) FROM institution_sites WHERE school_year_workspace_id = 1"),
                ElementsAre("1"));
    const std::vector<std::string> report =
        column(db, "SELECT value FROM app_settings WHERE key = 'migration_0004_reconciliation_counts'");
    if (version <= 3) {
      // The report is compared as exact text, so key order and spacing count. The single entry has
      // count 1 for student 50.
      EXPECT_THAT(report, ElementsAre("[{\"category\": \"set_nullable_reference_to_null\", \"child_table\": "
                                      "\"students\", \"count\": 1, \"parent_table\": \"import_batches\"}]"));
      EXPECT_THAT(column(db, "SELECT ifnull(import_batch_id, 'NULL') FROM students WHERE id = 50"),
                  ElementsAre("NULL"));
    }
  }
}

// Step 0004 drops the columns the schema lacks (the verified pre-migration backup keeps them); it
// never refuses a database for holding them.
TEST(OlderDatabaseMigration, AVersionThreeExportLogWithAFilledLegacyColumnMigratesAndTheBackupKeepsIt) {
  TempDir temp;
  const fs::path db = temp.path() / "data" / "app.db";
  fs::create_directories(db.parent_path());
  SchemaFixture fixture = fixture_at_version(3);
  fixture.edit = [](TableDef& table) {
    if (table.name != "export_logs") return;
    // Older releases had no project key here, so the rebuild must run over the extra column.
    std::erase_if(table.foreign_keys,
                  [](const ForeignKeyDef& fk) { return fk.ref_table != "school_year_workspaces"; });
    // The column is added only to the fixture's copy of the table definition, so the database has
    // it and the schema does not.
    table.columns.push_back(ColumnDef{"legacy_printed", SqlType::Text});
  };
  build_fixture_database(db, fixture);
  insert_school_year_and_students(db, 1);
  for (int i = 1; i <= 3; ++i) {
    // insert_sql knows only schema columns, so it leaves legacy_printed NULL; the update below
    // fills it.
    exec_sql(db, insert_sql("export_logs",
                            {{"id", std::to_string(i)},
                             {"school_year_workspace_id", "1"},
                             {"filename", "'tanulok_" + std::to_string(i) + ".xlsx'"}},
                            i));
  }
  // Rows 1 and 3 get a value and row 2 stays NULL, so the backup check covers both filled and
  // empty cells.
  exec_sql(db, "UPDATE export_logs SET legacy_printed = 'nyomtatva ' || id WHERE id <> 2");

  const std::optional<fs::path> backup = initialize_database(db, temp.path() / "backups");

  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(history_rows(db).size(), 5u);
  EXPECT_THAT(column(db, "SELECT filename FROM export_logs ORDER BY id"),
              ElementsAre("tanulok_1.xlsx", "tanulok_2.xlsx", "tanulok_3.xlsx"));
  EXPECT_THAT(
      column(db, "SELECT count(*) FROM pragma_table_info('export_logs') WHERE name = 'legacy_printed'"),
      ElementsAre("0"));
  // The fixture removed this foreign key, so finding it in the stored DDL shows that the table was
  // rebuilt from the schema. If the table were gone, at(0) would throw instead of reading past the
  // end.
  EXPECT_NE(column(db, "SELECT sql FROM sqlite_master WHERE name = 'export_logs'")
                .at(0)
                .find("REFERENCES \"timetable_workspaces\""),
            std::string::npos);
  // The backup is opened as an ordinary database and must still have the column with all three
  // cells as they were before the run.
  EXPECT_THAT(column(*backup, "SELECT ifnull(legacy_printed, 'NULL') FROM export_logs ORDER BY id"),
              ElementsAre("nyomtatva 1", "NULL", "nyomtatva 3"));
}

}  // namespace
}  // namespace dorvas
