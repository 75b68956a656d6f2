/*
 * Checks the registered migrations and the retrofit column list without opening a database. The
 * plan is compared with literal records and walked as a chain of versions, and each retrofit
 * column is looked up in the schema description, so the lists cannot drift apart unnoticed.
 */
#include "app/db/migrations/migration_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/db/migrations/retrofit_columns.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

TEST(MigrationPlanTest, ExpectedHistoryHasTheFiveIdsVersionsAndChecksums) {
  // The checksums are spelled out here, so a change to a registered id, version or checksum fails
  // this test.
  const std::vector<MigrationRecord> expected = {
      {"0001_legacy_baseline", 1, "f96b53f09f39ca456246e5abdef5870be06b60b1aa6fce79c513f1f73480482a"},
      {"0002_explicit_schema_retrofits", 2,
       "13f3ba24e8e22641e8dacacdd8e14a1afdbacb185a1fc8069125b635477af41a"},
      {"0003_legacy_workspace_backfills", 3,
       "1075005b8d45a1e33de39d5885d66a8ec7b11c98d94bf35e6469ddf070567101"},
      {"0004_foreign_key_reconciliation", 4,
       "51b8a16c630e35dfdfdc75942d33b0953827fe6e03d7e6f09a4fad0b6a41d597"},
      {"0005_multiple_delivery_sites", 5, "09bee90d1598c4ce8e4f0bc670b66ae244b32463c4ada196333935ae9d7479be"},
  };
  EXPECT_EQ(expected_history(registered_migrations()), expected);
}

TEST(MigrationPlanTest, StepsFormAChainToTheCurrentVersion) {
  // Holds the target of the previous step, so a gap, a repeat or a swapped order shows at the
  // first step that does not continue from it.
  int reached = MINIMUM_SUPPORTED_SCHEMA_VERSION;
  for (const Migration& migration : registered_migrations()) {
    EXPECT_EQ(migration.source_version, reached) << migration.migration_id;
    EXPECT_EQ(migration.target_version, migration.source_version + 1) << migration.migration_id;
    reached = migration.target_version;
  }
  EXPECT_EQ(reached, CURRENT_SCHEMA_VERSION);
  // Only the foreign-key reconciliation is validated before its record is written.
  for (const Migration& migration : registered_migrations()) {
    EXPECT_EQ(migration.validate_foreign_keys_before_recording, migration.target_version == 4);
  }
}

TEST(RetrofitColumnsTest, EveryRetrofitColumnIsASchemaColumnOfItsDeclaredType) {
  std::size_t tables = 0;
  for (const RetrofitTable& entry : retrofit_columns()) {
    const TableDef* table = find_table(entry.table);
    ASSERT_NE(table, nullptr) << entry.table;
    ++tables;
    for (const RetrofitColumn& column : entry.columns) {
      const ColumnDef* def = table->column(column.name);
      ASSERT_NE(def, nullptr) << entry.table << "." << column.name;
      const std::string type = column_type_sql(*def);
      // The type is the text before the first space: TEXT NOT NULL gives TEXT. Without a space,
      // find returns npos and substr keeps the whole definition.
      EXPECT_EQ(column.definition.substr(0, column.definition.find(' ')), type)
          << entry.table << "." << column.name;
    }
  }
  // An empty or shortened list would pass the loop above, so the number of tables is checked too.
  EXPECT_EQ(tables, 23u);
  EXPECT_TRUE(is_retrofit_column("timetable_lesson_cards", "series_id"));
  EXPECT_FALSE(is_retrofit_column("timetable_lesson_cards", "id"));
  EXPECT_FALSE(is_retrofit_column("students", "workspace_id"));
}

}  // namespace
}  // namespace dorvas
