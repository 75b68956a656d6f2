/*
 * Tests the step that gives old databases the timetable_lesson_cards columns and the non-unique
 * indexes they lack. A version 1 fixture is built without them, run_step applies the retrofit, and
 * column_shape and index_names then read the result from the file. Unique indexes are outside the
 * step, so one that is removed beforehand must still be absent. A repeated run must leave columns
 * and indexes as they are.
 */
#include "app/db/migrations/step_0002_explicit_schema_retrofits.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>
#include <string>

#include "app/db/engine.h"
#include "app/db/migrations/migration_engine.h"
#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using namespace ::dorvas::testing;

struct ColumnShape {
  std::string type;
  bool has_default = false;
  std::string default_sql;
};

// Reads the column as SQLite itself describes it. An unknown column gives an empty type, so
// comparing with a real type fails when the column was not added. has_default separates a column
// without a default from one whose default text is empty.
ColumnShape column_shape(const fs::path& path, const std::string& table, const std::string& column) {
  SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement info(db,
                         "SELECT type, dflt_value FROM pragma_table_info('" + table + "') WHERE name = ?");
  info.bind(1, column);
  if (!info.executeStep()) return {};
  ColumnShape shape;
  shape.type = info.getColumn(0).getString();
  shape.has_default = !info.getColumn(1).isNull();
  if (shape.has_default) shape.default_sql = info.getColumn(1).getString();
  return shape;
}

std::set<std::string> index_names(const fs::path& path) {
  SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
  // Indexes that SQLite makes by itself for primary keys and unique constraints have no SQL text.
  // Leaving them out keeps the set to indexes created by a statement.
  SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  std::set<std::string> names;
  while (query.executeStep()) names.insert(query.getColumn(0).getString());
  return names;
}

// A version 1 database whose lesson cards predate the retrofit columns and lack every non-unique index.
SchemaFixture old_lesson_cards_fixture() {
  SchemaFixture fixture = fixture_at_version(1);
  fixture.with_sites_table = true;  // the engine creates missing schema tables before the steps
  fixture.edit = [](TableDef& table) {
    if (table.name == "timetable_lesson_cards") {
      for (const char* column : {"series_id", "weekly_hours", "default_week_type", "frequency"})
        drop_column(table, column);
    }
    std::erase_if(table.indexes, [](const IndexDef& index) { return !index.unique; });
    // A plain index can also be declared on the column itself, not just in the table's index list.
    // Both have to be cleared, or the fixture would already hold some of the indexes the step is
    // meant to create.
    for (ColumnDef& column : table.columns) {
      if (column.index == ColumnIndex::Plain) column.index = ColumnIndex::None;
    }
  };
  return fixture;
}

// Applies the step once and disposes of the engine, so that the checks open a file no pooled
// connection still uses.
void run_step(const fs::path& path) {
  const MigrationStepContext context{path, create_sqlite_engine(path, EnforceForeignKeys::no)};
  run_explicit_schema_retrofits(context);
  context.engine->dispose();
}

TEST(ExplicitSchemaRetrofits, AddsMissingRetrofitColumnsWithTheirTypesAndDefaults) {
  TempDir temp;
  const fs::path db = temp.path() / "working.db";
  build_fixture_database(db, old_lesson_cards_fixture());
  // This row is written before the step and so without the four columns. It shows later that
  // existing rows, and not just new ones, get the defaults.
  exec_sql(
      db,
      "INSERT INTO timetable_lesson_cards (id, source_type, card_index, teacher_name, subject_name, "
      "weekly_weight, lesson_length, week_assignment, is_locked, is_placed, created_at, updated_at) VALUES "
      "(7, 'ttf', 1, 'T', 'S', 1, 1, 'unassigned', 0, 0, '2026-01-01 00:00:00.000000', "
      "'2026-01-01 00:00:00.000000')");

  run_step(db);

  struct Case {
    std::string column, type;
    bool has_default;
    std::string default_sql;
  };
  // default_sql is the SQL text of the default, so string defaults keep their quotes. series_id
  // has no default, which leaves it NULL in old rows.
  const Case cases[] = {
      {"series_id", "VARCHAR(64)", false, ""},
      {"weekly_hours", "FLOAT", true, "1"},
      {"default_week_type", "VARCHAR", true, "'Minden héten'"},
      {"frequency", "VARCHAR(24)", true, "'weekly'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const ColumnShape shape = column_shape(db, "timetable_lesson_cards", c.column);
    EXPECT_EQ(shape.type, c.type);
    EXPECT_EQ(shape.has_default, c.has_default);
    EXPECT_EQ(shape.default_sql, c.default_sql);
  }
  SQLite::Database check(db.string(), SQLite::OPEN_READONLY);
  // The default 1 of the FLOAT column is stored as a real number, so joining it to text gives 1.0
  // and the whole becomes "weekly/1.0".
  EXPECT_EQ(
      check.execAndGet("SELECT frequency || '/' || weekly_hours FROM timetable_lesson_cards WHERE id = 7")
          .getString(),
      "weekly/1.0");
}

TEST(ExplicitSchemaRetrofits, CreatesEveryNamedNonUniqueIndexAndNoUniqueOne) {
  TempDir temp;
  const fs::path db = temp.path() / "working.db";
  SchemaFixture fixture = old_lesson_cards_fixture();
  // Copies the first edit before fixture.edit is replaced. Calling fixture.edit from inside the
  // new function would call that function again without end.
  const auto keep_old_shape = fixture.edit;
  // Drop one unique index as well: the retrofit must leave it to the reconciliation.
  std::string dropped_unique;
  fixture.edit = [&](TableDef& table) {
    keep_old_shape(table);
    // Takes away one index over all tables: the first unique one that has a name. The name is
    // needed for the lookup at the end, and the loop stops after erase because the iterator is no
    // longer valid.
    if (dropped_unique.empty()) {
      for (auto it = table.indexes.begin(); it != table.indexes.end(); ++it) {
        if (it->unique && !it->name.empty()) {
          dropped_unique = it->name;
          table.indexes.erase(it);
          break;
        }
      }
    }
  };
  build_fixture_database(db, fixture);

  run_step(db);

  const std::set<std::string> present = index_names(db);
  // The list of indexes to find comes from the schema, so a newly declared plain index is covered
  // without changing this test.
  int expected = 0;
  for (const TableDef& table : schema_tables()) {
    for (const IndexDef& index : table_indexes(table)) {
      if (index.unique) continue;
      ++expected;
      EXPECT_TRUE(present.count(index.name)) << index.name;
    }
  }
  // Guards the loop above, which would pass without checking anything if the schema listed no
  // plain index.
  EXPECT_GT(expected, 50);
  EXPECT_TRUE(present.count("ix_timetable_lesson_cards_series_id"));
  ASSERT_FALSE(dropped_unique.empty());
  EXPECT_FALSE(present.count(dropped_unique)) << dropped_unique;
}

TEST(ExplicitSchemaRetrofits, RunsAgainOnAFinishedCopyWithoutChange) {
  TempDir temp;
  const fs::path db = temp.path() / "working.db";
  build_fixture_database(db, old_lesson_cards_fixture());
  run_step(db);
  // Notes the state after the first run; the second must neither fail on columns and indexes that
  // are already there nor change them.
  const std::string once = column_shape(db, "timetable_lesson_cards", "series_id").type;
  const std::set<std::string> indexes = index_names(db);
  run_step(db);
  EXPECT_EQ(column_shape(db, "timetable_lesson_cards", "series_id").type, once);
  EXPECT_EQ(index_names(db), indexes);
}

}  // namespace
}  // namespace dorvas
