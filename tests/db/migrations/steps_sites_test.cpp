/*
 * Tests the step that gives each school year without a delivery site one headquarters row. The
 * fixture builds a version 4 database without years, add_year and set supply the input, run
 * applies the step, and sites returns each stored row as one joined string. Code and address come
 * from app_settings, trimmed, with LEGACY as the code when none is set. The step also has to
 * create the sites table, with its index, when it is missing.
 */
#include "app/db/migrations/step_0005_multiple_delivery_sites.h"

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

class MultipleDeliverySitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SchemaFixture fixture = fixture_at_version(4);
    fixture.with_sites_table = true;  // the engine creates missing schema tables before the steps
    build_fixture_database(db_, fixture);
  }

  // The label is pasted into the statement as SQL, so callers pass it with its own single quotes.
  void add_year(int id, const std::string& label) {
    exec_sql(db_,
             insert_sql("school_year_workspaces", {{"id", std::to_string(id)}, {"school_year", label}}, id));
  }
  // The value is SQL text too and needs its quotes. It is inserted untrimmed, so trimming is left
  // to the step.
  void set(const std::string& key, const std::string& value_sql) {
    exec_sql(db_, "INSERT INTO app_settings (key, value, updated_at) VALUES ('" + key + "', " + value_sql +
                      ", '2026-01-01 00:00:00.000000')");
  }
  void run() {
    const MigrationStepContext context{db_, create_sqlite_engine(db_, EnforceForeignKeys::no)};
    run_multiple_delivery_sites(context);
    context.engine->dispose();
  }
  // year|code|normalized|type|postal|city|address|hq|active|short|official, by site id.
  std::vector<std::string> sites() const {
    SQLite::Database db(db_.string(), SQLite::OPEN_READONLY);
    // Joining with NULL makes the whole result NULL in SQLite, so each column that may be empty is
    // replaced by the text NULL. Ordering by site id makes the order in which the step created the
    // rows visible.
    SQLite::Statement query(
        db,
        "SELECT school_year_workspace_id || '|' || site_code || '|' || normalized_code || '|' || site_type "
        "|| "
        "'|' || ifnull(postal_code, 'NULL') || '|' || ifnull(city, 'NULL') || '|' || ifnull(address_line, "
        "'NULL') || '|' || is_headquarters || '|' || is_active || '|' || ifnull(short_name, 'NULL') || '|' "
        "|| "
        "ifnull(official_name, 'NULL') FROM institution_sites ORDER BY id");
    std::vector<std::string> rows;
    while (query.executeStep()) rows.push_back(query.getColumn(0).getString());
    return rows;
  }

  TempDir temp_;
  fs::path db_ = temp_.path() / "working.db";
};

// Year 2 is added before year 1, yet the sites come out in year order. The settings are trimmed: '
// Kp01 ' becomes the code Kp01 with the key kp01, and ' 1111 ' becomes 1111. The empty city is
// stored as NULL. Both years get the same data.
TEST_F(MultipleDeliverySitesTest, GivesEveryYearWithoutASiteOneHeadquartersFromTheSettings) {
  add_year(2, "'2025/2026'");
  add_year(1, "'2024/2025'");
  set("site_identifier", "'  Kp01 '");
  set("postal_code", "' 1111 '");
  set("city", "''");
  set("address", "'Fő utca 1.'");

  run();

  EXPECT_THAT(sites(), ElementsAre("1|Kp01|kp01|headquarters|1111|NULL|Fő utca 1.|1|1|NULL|NULL",
                                   "2|Kp01|kp01|headquarters|1111|NULL|Fő utca 1.|1|1|NULL|NULL"));
}

TEST_F(MultipleDeliverySitesTest, AYearThatAlreadyHasASiteGetsNone) {
  add_year(1, "'2024/2025'");
  add_year(2, "'2025/2026'");
  exec_sql(
      db_,
      insert_sql("institution_sites",
                 {{"school_year_workspace_id", "1"}, {"site_code", "'T1'"}, {"normalized_code", "'t1'"}}, 1));

  run();

  const std::vector<std::string> rows = sites();
  ASSERT_EQ(rows.size(), 2u);
  // Only the start of this row is compared, since the test did not set its remaining columns. Two
  // rows in total show that year 1 gained no second site.
  EXPECT_EQ(rows[0].substr(0, 5), "1|T1|");
  // No settings exist in this test, so year 2 also covers the missing identifier.
  EXPECT_EQ(rows[1], "2|LEGACY|legacy|headquarters|NULL|NULL|NULL|1|1|NULL|NULL");
}

TEST_F(MultipleDeliverySitesTest, AnEmptyOrMissingSiteIdentifierGivesTheCodeLegacy) {
  add_year(1, "'2024/2025'");
  set("site_identifier", "'   '");
  run();
  EXPECT_THAT(sites(), ElementsAre("1|LEGACY|legacy|headquarters|NULL|NULL|NULL|1|1|NULL|NULL"));
}

TEST_F(MultipleDeliverySitesTest, CreatesTheSitesTableWhenMissing) {
  exec_sql(db_, "DROP TABLE institution_sites");
  add_year(1, "'2024/2025'");
  run();
  EXPECT_EQ(sites().size(), 1u);
  SQLite::Database db(db_.string(), SQLite::OPEN_READONLY);
  // The table must come with the index that limits headquarters, not just with its columns.
  EXPECT_EQ(db.execAndGet(
                  "SELECT count(*) FROM sqlite_master WHERE name = 'uq_institution_site_single_headquarters'")
                .getInt(),
            1);
}

TEST(MigrationSiteCodeKey, TrimsAndCaseFolds) {
  EXPECT_EQ(migration_site_code_key(" Kp01 "), "kp01");
  // The sharp s becomes ss, which lower-casing alone would not do, and accented capitals are
  // folded as well.
  EXPECT_EQ(migration_site_code_key("ÁRPÁD-Straße"), "árpád-strasse");
}

}  // namespace
}  // namespace dorvas
