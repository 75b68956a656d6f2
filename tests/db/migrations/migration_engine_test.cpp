/*
 * Runs the database start-up, initialize_database, against SQLite files built in many states and
 * checks what it leaves on disk: the thrown category, the bytes of the file, the folder listings,
 * the history rows and the journal. The fixture gives a test one data folder and one backup
 * folder; tests that loop over cases empty these themselves between rounds. Refusal tests pair a
 * builder with an expected category and share one helper that demands an unchanged file. Migration
 * tests hand in their own step callbacks through migrations_with_steps, which lets them look at,
 * or upset, a run from the inside. The integrity check is also called directly, to compare its run
 * in parts with its single pass, and the later tests begin with a journal or a half-finished write
 * that an earlier process left behind.
 */
#include "app/db/migrations/migration_engine.h"

#include "app/db/engine.h"
#include "app/db/migrations/integrity_check.h"
#include "app/db/migrations/migration_sqlite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/killed_writer.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/writable_schema.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace ::dorvas::testing;  // TempDir and the schema fixtures

// Entry i is the step that leads to schema version i + 1. Tests rely on this to slice off the
// pending steps: a database at version 3 has begin() + 3 onwards left, which is 0004 and 0005.
const std::vector<std::string> kExpectedIds = {
    "0001_legacy_baseline", "0002_explicit_schema_retrofits", "0003_legacy_workspace_backfills",
    "0004_foreign_key_reconciliation", "0005_multiple_delivery_sites"};
// Runs parallel to kExpectedIds. A stored checksum that differs from the engine's is refused as
// unknown_migration, so a step whose checksum changes would shut out databases that already
// recorded it; these fixed values make such a change show up here.
const std::vector<std::string> kExpectedChecksums = {
    "f96b53f09f39ca456246e5abdef5870be06b60b1aa6fce79c513f1f73480482a",
    "13f3ba24e8e22641e8dacacdd8e14a1afdbacb185a1fc8069125b635477af41a",
    "1075005b8d45a1e33de39d5885d66a8ec7b11c98d94bf35e6469ddf070567101",
    "51b8a16c630e35dfdfdc75942d33b0953827fe6e03d7e6f09a4fad0b6a41d597",
    "09bee90d1598c4ce8e4f0bc670b66ae244b32463c4ada196333935ae9d7479be"};
// Used with regex_match, so the whole text has to fit: 2026-01-31T14:25:01Z passes, while
// fractions of a second or an offset in place of Z do not.
const std::regex kUtcText(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

// Only the data folder exists when a test begins. The backup folder is left for the start to
// create, and a test that needs files in it beforehand makes it itself.
class MigrationEngineTest : public ::testing::Test {
 protected:
  // gtest calls this once per test and not once per loop round, which is why the looping tests
  // create data_ again after removing it.
  void SetUp() override { fs::create_directories(data_); }

  // The category of the DatabaseMigrationError that `run` throws; "" when it throws nothing.
  static std::string category_of(const std::function<void()>& run, std::string* message = nullptr) {
    // Other exception types are not caught here; they leave the helper and fail the test through
    // gtest, so an unexpected error is not mistaken for "no error".
    try {
      run();
    } catch (const DatabaseMigrationError& error) {
      // Written only when the error is thrown. After a run without one the caller's string keeps
      // its former value.
      if (message != nullptr) *message = error.user_message();
      return error.category();
    }
    return "";
  }

  // The plain form uses the engine's own step table, the other one the table a test passes in.
  // Both return the path of the pre-migration backup, or nullopt when nothing had to be migrated.
  std::optional<fs::path> start() { return initialize_database(db_, backups_); }
  std::optional<fs::path> start(const std::vector<Migration>& migrations) {
    return initialize_database(db_, backups_, migrations);
  }

  // Reads the file anew on each call, so a step callback can see the state the engine has written
  // at that very moment of the run.
  nlohmann::json journal() const {
    return nlohmann::json::parse(file_bytes(data_ / "app.db.migration-journal.json"));
  }
  // Forges the journal that a killed run would leave beside the database. The target is fixed at
  // version 5; a source_version of 0 stands for a run that was creating a new database.
  void write_journal(const std::string& state, int source_version) const {
    write_file(data_ / "app.db.migration-journal.json",
               nlohmann::json{{"category", ""},
                              {"journal_version", 1},
                              {"source_version", source_version},
                              {"state", state},
                              {"target_version", 5},
                              {"updated_at_utc", "2026-01-31T14:25:01Z"}}
                   .dump());
  }

  // Members are initialised in the order of their declaration, and each path below is built from
  // one above it. Moving temp_ or data_ further down would make the others read a member that does
  // not exist yet.
  TempDir temp_;
  fs::path data_ = temp_.path() / "data";
  fs::path backups_ = temp_.path() / "backups";
  fs::path db_ = data_ / "app.db";
};

// ---- New database ----

TEST_F(MigrationEngineTest, MissingOrEmptyFileBecomesCurrentDatabaseWithFiveHistoryRows) {
  // A file of no bytes has to be treated just like no file at all, so both go through the same
  // expectations, starting from folders made anew.
  for (const bool zero_byte_file : {false, true}) {
    SCOPED_TRACE(zero_byte_file ? "0-byte file" : "missing file");
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    if (zero_byte_file) write_file(db_, "");

    // There was no earlier content to save, so no backup path comes back.
    EXPECT_EQ(start(), std::nullopt);

    const std::vector<HistoryRow> rows = history_rows(db_);
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::get<0>(rows[i]), kExpectedIds[i]);
      // Versions count from 1 while the index counts from 0: the first row has version 1 and the
      // last has version 5.
      EXPECT_EQ(std::get<1>(rows[i]), static_cast<int>(i) + 1);
      EXPECT_EQ(std::get<2>(rows[i]), kExpectedChecksums[i]);
      EXPECT_TRUE(std::regex_match(std::get<3>(rows[i]), kUtcText)) << std::get<3>(rows[i]);
    }
    // A new database gets the tables but no default rows.
    for (const TableDef& table : schema_tables()) EXPECT_EQ(row_count(db_, table.name), 0) << table.name;
    // No lock, journal, working copy or sidecar is left, and no backup is made.
    EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
    EXPECT_TRUE(fs::is_directory(backups_));
    EXPECT_THAT(folder_listing(backups_), ElementsAre());
  }
}

// Neither "nested" nor anything below it exists, so the start has to create parent folders too,
// for the database as well as for the backups.
TEST_F(MigrationEngineTest, MissingFoldersAreCreated) {
  const fs::path db = temp_.path() / "nested" / "data" / "app.db";
  const fs::path backups = temp_.path() / "nested" / "backups";
  EXPECT_EQ(initialize_database(db, backups), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(db));
  EXPECT_TRUE(fs::is_directory(backups));
}

// The bytes alone would not reveal a file rewritten with equal content; the modification time
// would. Together they show that a start on a current database writes nothing to it.
TEST_F(MigrationEngineTest, SecondStartLeavesCurrentDatabaseByteIdentical) {
  start();
  const std::string bytes = file_bytes(db_);
  const auto modified = fs::last_write_time(db_);

  EXPECT_EQ(start(), std::nullopt);

  EXPECT_EQ(file_bytes(db_), bytes);
  EXPECT_EQ(fs::last_write_time(db_), modified);
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
  EXPECT_THAT(folder_listing(backups_), ElementsAre());
}

// Validation of a version 5 database asks for the columns it needs and tolerates more. The same
// added column in a database without a history is refused as unknown_legacy_columns, because there
// the shape is all there is to go by.
TEST_F(MigrationEngineTest, ExtraColumnsAndSqlitesOwnTablesStillValidate) {
  build_fixture_database(db_, fixture_at_version(5));
  insert_school_year_and_students(db_, 3);
  // An extra column, and the tables SQLite makes itself: the AUTOINCREMENT counters and ANALYZE's
  // statistics.
  exec_sql(db_,
           "ALTER TABLE students ADD COLUMN nickname TEXT;"
           "CREATE TABLE counted (id INTEGER PRIMARY KEY AUTOINCREMENT);"
           "INSERT INTO counted DEFAULT VALUES; DROP TABLE counted; ANALYZE;");
  {
    // Confirms that the setup really produced both tables: sqlite_sequence outlives the dropped
    // AUTOINCREMENT table, and ANALYZE creates sqlite_stat1. The enclosing block closes this
    // connection before the bytes are read.
    SQLite::Database db(db_.string(), SQLite::OPEN_READONLY);
    ASSERT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name IN ('sqlite_sequence', "
                            "'sqlite_stat1')")
                  .getInt(),
              2);
  }
  const std::string bytes = file_bytes(db_);

  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(file_bytes(db_), bytes);
  EXPECT_THAT(inspect_database(db_).foreign_objects, ElementsAre());
}

// ---- Refusals that leave the file as it was ----

struct RefusalCase {
  std::string name;
  // Writes the file to be refused at the given path. It is called with an empty data folder and
  // has to leave nothing but app.db there, since the folder listing is compared afterwards.
  std::function<void(const fs::path&)> build;
  // The expected category. The user message is passed separately because a whole table of cases
  // shares one.
  std::string category;
};

// Rebuilds the folders, lets the case write its file, takes a copy of the bytes, starts, and then
// compares category, message, bytes and both listings. The start comes in as a function because
// this free function cannot reach the fixture's protected members.
void expect_refused_untouched(const RefusalCase& c, const fs::path& db, const fs::path& data,
                              const fs::path& backups, std::string_view message,
                              const std::function<std::optional<fs::path>()>& start) {
  SCOPED_TRACE(c.name);
  fs::remove_all(data);
  fs::remove_all(backups);
  fs::create_directories(data);
  c.build(db);
  const std::string bytes = file_bytes(db);
  std::string user_message;
  std::string category;
  // If the start throws nothing, category and message stay empty and the comparisons below fail,
  // so an accepted file cannot pass as a refused one.
  try {
    start();
  } catch (const DatabaseMigrationError& error) {
    category = error.category();
    user_message = error.user_message();
  }
  EXPECT_EQ(category, c.category);
  EXPECT_EQ(user_message, message);
  EXPECT_EQ(file_bytes(db), bytes);
  EXPECT_THAT(folder_listing(data), ElementsAre("app.db"));
  EXPECT_THAT(folder_listing(backups), ElementsAre());
}

// Builds the tables of version 5 together with a history of the caller's choosing. With
// history_version at 0 the fixture leaves the history table out, so it can be created here; empty
// `rows` give a history table without entries.
void with_history(const fs::path& db, const std::string& rows) {
  SchemaFixture fixture = fixture_at_version(5);
  fixture.history_version = 0;
  build_fixture_database(db, fixture);
  exec_sql(db, std::string(kFixtureHistoryTable) + ";" + rows);
}

// Id, version and checksum are chosen independently so that a case can pair them wrongly:
// history_insert(2, 2, ...) records the third id under version 2. The checksum goes into the SQL
// as it is and must not contain a quote.
std::string history_insert(int index, int version, const std::string& checksum) {
  return "INSERT INTO schema_migrations VALUES ('" + kExpectedIds[static_cast<std::size_t>(index)] + "', " +
         std::to_string(version) + ", '" + checksum + "', '2025-09-01T08:00:00Z');";
}

// A correct history of the first `count` steps; expected_rows(2) records versions 1 and 2 with
// their proper checksums. `count` must not exceed 5, because the arrays are indexed without a
// check.
std::string expected_rows(int count) {
  std::string sql;
  for (int i = 0; i < count; ++i) {
    sql += history_insert(i, i + 1, kExpectedChecksums[static_cast<std::size_t>(i)]);
  }
  return sql;
}

// The version 1 fixture is the starting point for the cases without a history. `edit` can change
// the table definitions before they are created and has to pick its table by name; without it the
// fixture stays as it is.
SchemaFixture legacy(const std::function<void(TableDef&)>& edit = {}) {
  SchemaFixture fixture = fixture_at_version(1);
  fixture.edit = edit;
  return fixture;
}

// These cases share one message for the user; only the category tells the reasons apart. Several
// differ from an acceptable database in a single point, so that the category can be put down to
// that point.
TEST_F(MigrationEngineTest, UnsupportedDatabaseIsRefusedAndLeftByteIdentical) {
  const std::vector<RefusalCase> cases = {
      {"history skips a step",
       [](const fs::path& db) {
         // Both rows are correct in themselves, with matching id, version and checksum. What makes
         // the history unacceptable is the gap where version 2 should be.
         with_history(
             db, history_insert(0, 1, kExpectedChecksums[0]) + history_insert(2, 3, kExpectedChecksums[2]));
       },
       "unknown_migration"},
      {"history with a wrong checksum",
       [](const fs::path& db) { with_history(db, expected_rows(1) + history_insert(1, 2, "00")); },
       "unknown_migration"},
      {"history beyond version 5",
       [](const fs::path& db) {
         // All five known rows come first, so the sixth alone decides. A version above the known
         // ones gives future_schema and not unknown_migration, although its id is unknown as well.
         with_history(
             db, expected_rows(5) +
                     "INSERT INTO schema_migrations VALUES ('0006_next', 6, 'ab', '2027-01-01T00:00:00Z');");
       },
       "future_schema"},
      {"history with a repeated version",
       [](const fs::path& db) {
         // The history table is written out here without any key or unique constraint, so that
         // SQLite accepts version 2 twice: once for the second id and once for the third.
         SchemaFixture fixture = fixture_at_version(5);
         fixture.history_version = 0;
         build_fixture_database(db, fixture);
         exec_sql(db,
                  "CREATE TABLE schema_migrations (migration_id TEXT, schema_version INTEGER, checksum TEXT, "
                  "applied_at_utc TEXT);" +
                      expected_rows(2) + history_insert(2, 2, kExpectedChecksums[2]));
       },
       "duplicate_or_unordered_migrations"},
      {"history with a text version",
       [](const fs::path& db) {
         // SQLite keeps text that is not a number as text even in a column declared INTEGER, so
         // the insert succeeds and the engine is the one that has to notice the wrong type.
         with_history(db, "INSERT INTO schema_migrations VALUES ('0001_legacy_baseline', 'one', '" +
                              kExpectedChecksums[0] + "', 'x');");
       },
       "invalid_migration_metadata"},
      {"history table without its columns",
       [](const fs::path& db) {
         // The table has the expected name but none of the expected columns. It is reported as bad
         // metadata instead of being treated like a database that has no history.
         SchemaFixture fixture = fixture_at_version(5);
         fixture.history_version = 0;
         build_fixture_database(db, fixture);
         exec_sql(db, "CREATE TABLE schema_migrations (id INTEGER);");
       },
       "invalid_migration_metadata"},
      {"empty history table beside the full schema", [](const fs::path& db) { with_history(db, ""); },
       "ambiguous_unversioned_schema"},
      {"unversioned without a legacy table",
       [](const fs::path& db) {
         SchemaFixture fixture = legacy();
         fixture.omitted_tables = {"export_logs"};
         build_fixture_database(db, fixture);
       },
       "unsupported_old_schema"},
      {"unversioned with a foreign table",
       [](const fs::path& db) {
         build_fixture_database(db, legacy());
         exec_sql(db, "CREATE TABLE notes (id INTEGER)");
       },
       "ambiguous_unversioned_schema"},
      {"unversioned with an unknown column",
       [](const fs::path& db) {
         build_fixture_database(db, legacy());
         exec_sql(db, "ALTER TABLE students ADD COLUMN nickname TEXT");
       },
       "unknown_legacy_columns"},
      {"unversioned without a column no retrofit adds",
       [](const fs::path& db) {
         build_fixture_database(db, legacy([](TableDef& table) {
                                  if (table.name == "students") drop_column(table, "full_name");
                                }));
       },
       "unsupported_legacy_shape"},
      {"non-empty file without tables",
       [](const fs::path& db) {
         // Creating and dropping a table leaves a file that has a header and pages but no tables.
         // Unlike a file of 0 bytes, it is not taken for a new database.
         SQLite::Database created(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         created.exec("CREATE TABLE t (x); DROP TABLE t;");
       },
       "unsupported_schema"},
  };
  for (const RefusalCase& c : cases) {
    expect_refused_untouched(c, db_, data_, backups_, UNSUPPORTED_SCHEMA_MESSAGE, [this] { return start(); });
  }
}

// The cases come in pairs where possible: an object with an ordinary name and one whose name
// begins with sqlite_. A check that skipped objects by that prefix alone would let the second kind
// through.
TEST_F(MigrationEngineTest, ObjectsThisSystemNeverCreatesAreRefusedWhateverTheirNamesAndLeftByteIdentical) {
  // Adds the object to a sound version 5 database with rows in it, so that the object is the only
  // thing to refuse. `add` is captured by value because the returned function runs long after this
  // call has ended.
  const auto v5_then = [](const std::function<void(const fs::path&)>& add) {
    return [add](const fs::path& db) {
      build_fixture_database(db, fixture_at_version(5));
      insert_school_year_and_students(db, 3);
      add(db);
    };
  };
  const auto sql = [](const std::string& statements) {
    return [statements](const fs::path& db) { exec_sql(db, statements); };
  };
  // SQLite reserves names beginning with sqlite_ and rejects them in ordinary CREATE statements.
  // Such objects therefore have to be written into the schema table as rows.
  const auto schema_rows = [](const std::string& statements) {
    return [statements](const fs::path& db) { write_schema_rows(db, statements); };
  };
  const std::vector<RefusalCase> cases = {
      {"a trigger",
       v5_then(sql("CREATE TRIGGER rename_students AFTER INSERT ON students "
                   "BEGIN UPDATE students SET full_name = 'X'; END;")),
       "unexpected_schema_objects"},
      {"a trigger named as SQLite's own",
       v5_then(schema_rows(renaming_trigger_row("sqlite_rename_students"))), "unexpected_schema_objects"},
      {"a view", v5_then(sql("CREATE VIEW everyone AS SELECT * FROM students")), "unexpected_schema_objects"},
      {"a view named as SQLite's own", v5_then(schema_rows(student_view_row("sqlite_everyone"))),
       "unexpected_schema_objects"},
      {"a table of its own", v5_then(sql("CREATE TABLE local_notes (id INTEGER PRIMARY KEY, body TEXT)")),
       "unexpected_schema_objects"},
      {"a table named as SQLite's own", v5_then([](const fs::path& db) {
         // The table is first created under an ordinary name so that it has real pages behind it.
         exec_sql(db, "CREATE TABLE local_notes (id INTEGER PRIMARY KEY, body TEXT)");
         // The name then has to change in three places, name, tbl_name and the stored SQL text, so
         // that the schema entry stays consistent and SQLite can still read it.
         write_schema_rows(db,
                           "UPDATE sqlite_master SET name = 'sqlite_notes', tbl_name = 'sqlite_notes', "
                           "sql = replace(sql, 'local_notes', 'sqlite_notes') WHERE name = 'local_notes'");
       }),
       "unexpected_schema_objects"},
      {"an index of its own", v5_then(sql("CREATE INDEX ix_students_nickname ON students (full_name)")),
       "unexpected_schema_objects"},
      {"an index whose name cannot be quoted safely",
       v5_then(sql("CREATE INDEX \"ix students nickname\" ON students (full_name)")),
       "unexpected_schema_objects"},
      {"an index posing as an automatic one", v5_then([](const fs::path& db) {
         // The sqlite_autoindex_ names belong to the indexes SQLite makes itself for PRIMARY KEY
         // and UNIQUE constraints, and those have no SQL text. This one takes such a name but
         // carries a CREATE INDEX statement.
         exec_sql(db, "CREATE INDEX forged ON students (full_name)");
         write_schema_rows(db,
                           "UPDATE sqlite_master SET name = 'sqlite_autoindex_students_9', "
                           "sql = 'CREATE INDEX sqlite_autoindex_students_9 ON students (full_name)' "
                           "WHERE name = 'forged'");
       }),
       "unexpected_schema_objects"},
  };
  for (const RefusalCase& c : cases) {
    expect_refused_untouched(c, db_, data_, backups_, FOREIGN_SCHEMA_OBJECTS_MESSAGE,
                             [this] { return start(); });
  }
}

// ElementsAre compares in order, so the order of the list is part of what is tested, as is the
// form "type name" of its entries.
TEST_F(MigrationEngineTest, InspectionListsTheObjectsThisSystemNeverCreates) {
  build_fixture_database(db_, fixture_at_version(5));
  write_schema_rows(
      db_, renaming_trigger_row("sqlite_rename_students") + ";" + student_view_row("sqlite_everyone"));
  // ANALYZE adds SQLite's own sqlite_stat1, which must not turn up in the list next to the index
  // created here.
  exec_sql(db_, "CREATE INDEX ix_students_nickname ON students (full_name); ANALYZE;");

  EXPECT_THAT(
      inspect_database(db_).foreign_objects,
      ElementsAre("trigger sqlite_rename_students", "view sqlite_everyone", "index ix_students_nickname"));
}

// These files have a complete version 5 history, so the start takes them for current and it is the
// validation of tables, columns, constraints and references that refuses them. The user sees the
// general migration message, not the one for unsupported schemas.
TEST_F(MigrationEngineTest, CurrentDatabaseFailingValidationIsRefusedWithItsCategory) {
  // Returns a builder for a version 5 database with altered definitions or left-out tables. Both
  // arguments are captured by value, as the builder runs only when its case comes up.
  const auto v5 = [](const std::function<void(TableDef&)>& edit, std::set<std::string> omitted = {}) {
    return [edit, omitted](const fs::path& db) {
      SchemaFixture fixture = fixture_at_version(5);
      fixture.edit = edit;
      fixture.omitted_tables = omitted;
      build_fixture_database(db, fixture);
    };
  };
  // v5({}) builds the database with no edit at all; the SQL then changes the finished file.
  const auto v5_then = [v5](const std::string& sql) {
    return [v5, sql](const fs::path& db) {
      v5({})(db);
      exec_sql(db, sql);
    };
  };
  const std::vector<RefusalCase> cases = {
      {"a named index is missing", v5_then("DROP INDEX ix_students_full_name"), "required_indexes_missing"},
      {"a partial unique index is missing", v5_then("DROP INDEX uq_institution_site_single_headquarters"),
       "required_indexes_missing"},
      {"an extra foreign key",
       v5_then("ALTER TABLE students ADD COLUMN tutor_id INTEGER REFERENCES employees(id)"),
       "foreign_key_contract_mismatch"},
      {"a foreign key is missing", v5([](TableDef& table) {
         // Removes only the constraint that begins with import_batch_id. The column stays, so the
         // case cannot end as required_columns_missing.
         if (table.name == "students")
           std::erase_if(table.foreign_keys,
                         [](const ForeignKeyDef& fk) { return fk.columns.front() == "import_batch_id"; });
       }),
       "foreign_key_contract_mismatch"},
      {"a column is missing", v5([](TableDef& table) {
         if (table.name == "employees") drop_column(table, "job_title");
       }),
       "required_columns_missing"},
      {"a unique constraint is missing", v5([](TableDef& table) {
         if (table.name == "school_year_workspaces") table.unique_constraints.clear();
       }),
       "required_unique_constraint_missing"},
      {"a unique constraint on other columns", v5([](TableDef& table) {
         // The table keeps as many unique constraints as before, so the difference shows only when
         // their columns are compared.
         if (table.name == "timetable_workspaces")
           table.unique_constraints[0].columns = {"name", "school_year"};
       }),
       "required_unique_constraint_missing"},
      {"a table is missing", v5({}, {"export_logs"}), "required_tables_missing"},
      {"the sites table is missing", v5({}, {"institution_sites"}), "required_tables_missing"},
      {"a dangling reference", v5_then(insert_sql("students", {{"school_year_workspace_id", "99"}}, 1)),
       "foreign_key_violations_remain"},
  };
  for (const RefusalCase& c : cases) {
    expect_refused_untouched(c, db_, data_, backups_, MIGRATION_ERROR_MESSAGE, [this] { return start(); });
  }
}

// Makes ix_students_full_name describe another column than the one its entries hold.
void damage_student_index(const fs::path& db) {
  // writable_schema lets the UPDATE reach sqlite_master, and only the text changes there. The
  // entries still hold full_name while the schema now says gender, so the integrity check cannot
  // match rows to entries. Without students there would be no entry to disagree with, so rows must
  // be inserted first.
  exec_sql(db,
           "PRAGMA writable_schema=ON;"
           "UPDATE sqlite_master SET sql = replace(sql, '(\"full_name\")', '(\"gender\")') "
           "WHERE name = 'ix_students_full_name';");
}

// Adds a page to the end of the file that no tree and no free list holds, and counts it in the header.
void add_unused_page(const fs::path& db) {
  // Works on the raw bytes, so no connection may have the file open with changes outstanding. A
  // failed ASSERT here only returns from this function and marks the test as failed; it does not
  // stop the caller.
  std::string bytes = read_file(db);
  ASSERT_GE(bytes.size(), 100u);
  // Goes through unsigned char because plain char may be signed: a byte of 0x80 or more would
  // become negative and spoil the shifted sum below.
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  // The header stores its numbers with the high byte first: 0x10 0x00 at offset 16 is 4096. A page
  // size of 65536 is stored as 1, which the size comparison below would stop.
  const std::uint32_t page_size = byte(16) << 8 | byte(17);
  const std::uint32_t pages = byte(28) << 24 | byte(29) << 16 | byte(30) << 8 | byte(31);
  // Makes sure the header's page count agrees with the file's length. Otherwise the page appended
  // below would not be the one that the raised count adds.
  ASSERT_EQ(bytes.size(), std::size_t{page_size} * pages);
  // Writes pages + 1 back with the high byte first, using shifts of 24, 16, 8 and 0. For 299 pages
  // the new count 300 becomes 00 00 01 2C. Without this the appended bytes would lie outside the
  // database as the header describes it.
  for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<char>((pages + 1) >> (24 - 8 * i));
  bytes.append(page_size, '\0');
  write_file(db, bytes);
}

// Declares students.mother_name NOT NULL while the rows written hold none.
void null_in_a_not_null_column(const fs::path& db) {
  // SQLite enforces NOT NULL when a row is written and not when the declaration changes, so the
  // NULLs already stored stay and only a check of the whole table finds them.
  exec_sql(db,
           "PRAGMA writable_schema=ON;"
           "UPDATE sqlite_master SET sql = replace(sql, '\"mother_name\" VARCHAR', '\"mother_name\" VARCHAR "
           "NOT NULL') "
           "WHERE name = 'students';");
}

// Gives every student one name and then declares ix_students_full_name UNIQUE.
void duplicate_in_a_unique_index(const fs::path& db) {
  // The order matters: the names are made equal while the index still allows repeats, and only
  // then does the schema call it unique. At least two students are needed for a repeated value.
  exec_sql(db,
           "UPDATE students SET full_name = 'Diák';"
           "PRAGMA writable_schema=ON;"
           "UPDATE sqlite_master SET sql = replace(sql, 'CREATE INDEX', 'CREATE UNIQUE INDEX') "
           "WHERE name = 'ix_students_full_name';");
}

// The category is source_integrity_failed whether the file is current or older. The text file is
// longer than a database header, so it is turned down for its content and not for being too short.
TEST_F(MigrationEngineTest, DamagedOrForeignFileFailsTheIntegrityCheckUntouched) {
  const std::vector<RefusalCase> cases = {
      {"not a database",
       [](const fs::path& db) { write_file(db, std::string(4096, 'x') + "not a database"); },
       "source_integrity_failed"},
      {"a current database with a damaged index",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         insert_school_year_and_students(db, 3);
         damage_student_index(db);
       },
       "source_integrity_failed"},
      {"a current database with a page no tree uses",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         insert_school_year_and_students(db, 3);
         add_unused_page(db);
       },
       "source_integrity_failed"},
      {"a current database with a NULL in a NOT NULL column",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         insert_school_year_and_students(db, 3);
         null_in_a_not_null_column(db);
       },
       "source_integrity_failed"},
      {"a current database with a value twice in a unique index",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         insert_school_year_and_students(db, 3);
         duplicate_in_a_unique_index(db);
       },
       "source_integrity_failed"},
      {"an older database with a damaged index",
       [](const fs::path& db) {
         // A sound version 3 file would be migrated. The check comes before that, so neither a
         // journal nor a backup appears for a damaged one.
         build_fixture_database(db, fixture_at_version(3));
         insert_school_year_and_students(db, 3);
         damage_student_index(db);
       },
       "source_integrity_failed"},
  };
  for (const RefusalCase& c : cases) {
    expect_refused_untouched(c, db_, data_, backups_, MIGRATION_ERROR_MESSAGE, [this] { return start(); });
  }
}

// Makes the one school year's ix_school_year_workspaces_school_year describe another column than the one
// its entry holds, after rows in other tables that leave it the lightest table with a row: a fault in a
// table whose own check is among the last parts taken.
void damage_school_year_index(const fs::path& db) {
  // Three rows in each of the three other tables stand against one school year. The rows refer to
  // school year 1, so that has to be in place before this runs.
  std::string rows;
  for (int i = 0; i < 3; ++i) {
    rows += insert_sql("employees", {{"school_year_workspace_id", "1"}}, 100 + i) + ";";
    rows += insert_sql("app_settings", {{"key", "'extra_" + std::to_string(i) + "'"}}, 100 + i) + ";";
    rows += insert_sql("import_batches", {{"school_year_workspace_id", "1"}}, 100 + i) + ";";
  }
  // The single index entry holds the row's school_year, while the changed text says it should hold
  // created_at.
  exec_sql(db, rows +
                   "PRAGMA writable_schema=ON;"
                   "UPDATE sqlite_master SET sql = replace(sql, '(\"school_year\")', '(\"created_at\")') "
                   "WHERE name = 'ix_school_year_workspaces_school_year';");
}

// A current database with `students` students, each with a stored row of 2,000 characters when `grown`.
void current_school(const fs::path& db, int students, bool grown) {
  build_fixture_database(db, fixture_at_version(5));
  insert_school_year_and_students(db, students);
  // hex() writes two characters for each byte, so 1,000 zero bytes become 2,000 characters. With
  // 2,500 students that is 5,000,000 characters, above the 4 MiB (4,194,304 bytes) from which a
  // file is checked in parts.
  if (grown) exec_sql(db, "UPDATE students SET raw_data_json = hex(zeroblob(1000))");
}

struct IntegrityFault {
  std::string name;
  std::function<void(const fs::path&)> damage;
  // Compared with ForeignKeyCheckRead::read, which reports whether the foreign keys were read
  // alongside the check.
  bool in_parts = true;  // false: the check is left to the one pass
};

// Two tests share this list, one through a whole start and one through the check itself. It is
// built on the first call and handed out as a constant reference, so a test that adds cases has to
// copy it.
const std::vector<IntegrityFault>& integrity_faults() {
  static const std::vector<IntegrityFault> faults = {
      {"a damaged index", damage_student_index},
      {"a damaged index of the smallest table", damage_school_year_index},
      {"a page no tree uses", add_unused_page},
      {"a NULL in a NOT NULL column", null_in_a_not_null_column},
      {"a value twice in a unique index", duplicate_in_a_unique_index},
  };
  return faults;
}

TEST_F(MigrationEngineTest, LargeFileCheckedInPartsStartsWhenSoundAndFailsTheIntegrityCheckWhenDamaged) {
  const fs::path sound = temp_.path() / "large.db";
  // Built once and copied for each case, which avoids writing 2,500 long rows again each time. It
  // lies outside data_, so emptying that folder does not remove it.
  current_school(sound, 2500, true);
  // Asks for two processors whatever the machine has, so this is about the size of the file alone.
  // On a machine with one processor the start below would still use the one pass.
  ASSERT_GT(migration_detail::integrity_check_helpers(fs::file_size(sound), 2), 0u)
      << "the file is too small to be checked in parts: " << fs::file_size(sound);
  fs::copy_file(sound, db_);
  EXPECT_EQ(category_of([this] { start(); }), "");

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string category;
  };
  std::vector<Case> cases;
  for (const IntegrityFault& fault : integrity_faults()) {
    cases.push_back({fault.name, fault.damage, "source_integrity_failed"});
  }
  // Read beside the check's parts, for the validation.
  cases.push_back({"a dangling reference",
                   [](const fs::path& db) {
                     // Enforcement is switched off so that SQLite accepts a student of school year
                     // 99, which does not exist. The integrity check does not report foreign keys,
                     // so the category has to come from the validation.
                     exec_sql(db, "PRAGMA foreign_keys=OFF;" +
                                      insert_sql("students", {{"school_year_workspace_id", "99"}}, 1));
                   },
                   "foreign_key_violations_remain"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    fs::copy_file(sound, db_);
    c.damage(db_);
    const std::string bytes = read_file(db_);
    std::string message;
    EXPECT_EQ(category_of([this] { start(); }, &message), c.category);
    EXPECT_EQ(message, MIGRATION_ERROR_MESSAGE);
    // Compared inside EXPECT_TRUE so that a difference prints the short text and not two files of
    // several megabytes.
    EXPECT_TRUE(read_file(db_) == bytes) << "the damaged file was changed";
    EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
    EXPECT_THAT(folder_listing(backups_), ElementsAre());
  }
}

// The findings of the check in parts, for each fault, are those of the one pass, and the connection stays
// in the read transaction it came in.
TEST_F(MigrationEngineTest, IntegrityCheckInPartsFindsWhatTheOnePassFinds) {
  std::vector<IntegrityFault> cases = integrity_faults();
  // The sound database goes first and is the only case in which "ok" may be found; the comparison
  // below recognises it by this name.
  cases.insert(cases.begin(), {"a sound database", [](const fs::path&) {}});
  cases.push_back({"a damaged index of a table whose name needs quoting",
                   [](const fs::path& db) {
                     // The index holds the bodies 'a' and 'b' but is then declared on note, whose
                     // values are 'x' and 'y'. Because of the space in the table's name the check
                     // is left to the one pass, even when helpers are asked for.
                     exec_sql(db,
                              "CREATE TABLE \"local notes\" (body TEXT, note TEXT);"
                              "CREATE INDEX local_notes_body ON \"local notes\" (body);"
                              "INSERT INTO \"local notes\" VALUES ('a', 'x'), ('b', 'y');"
                              "PRAGMA writable_schema=ON;"
                              "UPDATE sqlite_master SET sql = replace(sql, '(body)', '(note)') "
                              "WHERE name = 'local_notes_body';");
                   },
                   false});
  for (const IntegrityFault& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    current_school(db_, 40, false);
    c.damage(db_);
    Connection connection = sqlite_connection(db_, ReadOnly::yes, EnforceForeignKeys::yes);
    // A plain BEGIN takes its snapshot only with the first read, which is the one pass below. The
    // runs in parts then happen inside that same transaction.
    connection.execute_script("BEGIN");
    const std::vector<std::string> one_pass = migration_detail::integrity_check_rows(connection);
    // Compared as sets because the parts may report their findings in another order than the one
    // pass does.
    const std::set<std::string> found(one_pass.begin(), one_pass.end());
    EXPECT_EQ(found.count("ok") == 1, c.name == "a sound database") << ::testing::PrintToString(one_pass);
    // Besides 0, these are the numbers of helpers that integrity_check_helpers gives in its own
    // test.
    for (const unsigned helpers : {1u, 2u}) {
      migration_detail::ForeignKeyCheckRead foreign_keys;
      const std::vector<std::string> parts =
          migration_detail::integrity_check_rows(connection, db_, helpers, &foreign_keys);
      EXPECT_EQ(std::set<std::string>(parts.begin(), parts.end()), found) << helpers << " helpers";
      // False for the table that needs quoting although helpers were requested, which shows that
      // the check did fall back to one pass.
      EXPECT_EQ(foreign_keys.read, c.in_parts);
      EXPECT_FALSE(foreign_keys.violation || foreign_keys.error);
      // The set comparison above would hide a finding that two parts both report, so repeats are
      // looked for separately.
      EXPECT_EQ(std::set<std::string>(parts.begin(), parts.end()).size(), parts.size()) << "a finding twice";
      // SQLite returns 0 here while a transaction is open. The check must not end the caller's
      // transaction, since later reads count on the same snapshot.
      EXPECT_EQ(sqlite3_get_autocommit(connection.handle()), 0) << "the read transaction was left";
    }
  }
}

// The helper count is passed in directly, so the small file is checked in parts despite its size.
TEST_F(MigrationEngineTest, ForeignKeyCheckIsReadBesideTheIntegrityCheckInPartsOnly) {
  current_school(db_, 40, false);
  exec_sql(db_, "PRAGMA foreign_keys=OFF;" + insert_sql("students", {{"school_year_workspace_id", "99"}}, 1));
  Connection connection = sqlite_connection(db_, ReadOnly::yes, EnforceForeignKeys::yes);
  connection.execute_script("BEGIN");
  migration_detail::ForeignKeyCheckRead in_parts;
  // The check says "ok" although a student refers to a school year that does not exist: broken
  // references are reported through the separate result and not among the integrity findings.
  EXPECT_THAT(migration_detail::integrity_check_rows(connection, db_, 2, &in_parts), ElementsAre("ok"));
  EXPECT_TRUE(in_parts.read);
  // Names the table that holds the broken reference, not the one it points to.
  EXPECT_EQ(in_parts.violation, std::optional<std::string>("students"));
  EXPECT_FALSE(in_parts.error);
  migration_detail::ForeignKeyCheckRead one_pass;
  EXPECT_THAT(migration_detail::integrity_check_rows(connection, db_, 0, &one_pass), ElementsAre("ok"));
  EXPECT_FALSE(one_pass.read) << "the validation reads it itself";
}

TEST_F(MigrationEngineTest, IntegrityCheckInPartsOfAFileThatIsNoDatabaseFailsAsTheOnePassFails) {
  write_file(db_, std::string(4096, 'x') + "not a database");
  for (const unsigned helpers : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    // SQLite reads the header only when it first needs the file. Opening it and the plain BEGIN
    // therefore succeed, and the error appears inside the try block below.
    Connection connection = sqlite_connection(db_, ReadOnly::yes, EnforceForeignKeys::no);
    connection.execute_script("BEGIN");
    // Starts as SQLITE_OK so that a check which throws nothing fails the comparison with
    // SQLITE_NOTADB.
    int code = SQLITE_OK;
    try {
      migration_detail::integrity_check_rows(connection, db_, helpers);
    } catch (const DatabaseError& error) {
      EXPECT_TRUE(migration_detail::is_unreadable_database(error)) << error.what();
      code = error.code();
    }
    EXPECT_EQ(code, SQLITE_NOTADB);
  }
}

// The table pins both limits. The size limit is exact: 4 MiB less one byte gets no helper, 4 MiB
// gets them. The helpers are the processors less one, at most 2: two processors give 1, three give
// 2 and 64 still give 2. A count of 0 or 1 gives none.
TEST(IntegrityCheckHelpersTest, OnlyALargeFileOnMoreThanOneProcessorIsCheckedInParts) {
  struct Case {
    std::uintmax_t bytes;
    unsigned processors;
    unsigned helpers;
  };
  // Of the wide type so that 4096 * kMiB, which is 2 to the power of 32, does not overflow a
  // 32-bit number.
  constexpr std::uintmax_t kMiB = 1u << 20;
  const std::vector<Case> cases = {
      {0, 8, 0},         {kMiB, 8, 0},      {4 * kMiB - 1, 8, 0}, {4 * kMiB, 8, 2},   {47 * kMiB, 0, 0},
      {47 * kMiB, 1, 0}, {47 * kMiB, 2, 1}, {47 * kMiB, 3, 2},    {47 * kMiB, 15, 2}, {4096 * kMiB, 64, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migration_detail::integrity_check_helpers(c.bytes, c.processors), c.helpers)
        << c.bytes << " bytes, " << c.processors << " processors";
  }
}

// An additional table in a version 5 database is refused as an unexpected object. In an older one
// that is about to be migrated, the name that cannot be quoted is what stops it, and the unchanged
// listing shows that no journal had been written by then.
TEST_F(MigrationEngineTest, OlderDatabaseWithTableNameThatCannotBeQuotedIsRefusedBeforeAnyJournal) {
  expect_refused_untouched({"odd table name",
                            [](const fs::path& db) {
                              build_fixture_database(db, fixture_at_version(4));
                              exec_sql(db, "CREATE TABLE \"local notes\" (body TEXT)");
                            },
                            "unsafe_identifier"},
                           db_, data_, backups_, MIGRATION_ERROR_MESSAGE, [this] { return start(); });
}

// ---- Migration of an older database ----

TEST_F(MigrationEngineTest, OlderVersionIsBackedUpMigratedAndSwappedIn) {
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    build_fixture_database(db_, fixture_at_version(version));
    insert_school_year_and_students(db_, 3);

    std::vector<std::string> ran;
    std::vector<std::string> journal_states;
    const std::vector<Migration> migrations =
        migrations_with_steps([&](const Migration& m, const MigrationStepContext& context) {
          ran.push_back(m.migration_id);
          // The source version in the journal is where the whole run began and does not move with
          // the steps: starting from version 2, three steps each see "migrating/2".
          journal_states.push_back(journal()["state"].get<std::string>() + "/" +
                                   std::to_string(journal()["source_version"].get<int>()));
          EXPECT_EQ(context.working_copy, data_ / "app.db.migration-working.db");
          ASSERT_NE(context.engine, nullptr);
          EXPECT_EQ(context.engine->path(), context.working_copy);
          // Foreign keys are not enforced while a step runs. Broken references are therefore
          // looked for in a check of their own, as
          // ReconciliationStepIsValidatedWithForeignKeysBeforeItIsRecorded shows.
          EXPECT_EQ(foreign_keys_setting(*context.engine->connect()), 0);
        });

    const std::optional<fs::path> backup = start(migrations);

    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(backup->parent_path(), backups_);
    // A backup from version 2 could be called
    // app.pre-migration-v2-to-v5-20260131T142501Z-0a1b2c3d.db.
    EXPECT_TRUE(std::regex_match(backup->filename().string(),
                                 std::regex("app\\.pre-migration-v" + std::to_string(version) +
                                            "-to-v5-\\d{8}T\\d{6}Z-[0-9a-f]{8}\\.db")))
        << backup->filename();
    // The backup is a complete database of the old version and can be opened as such; the
    // migration has left no mark in it.
    EXPECT_EQ(inspect_database(*backup).version, version);
    EXPECT_EQ(row_count(*backup, "students"), 3);

    // Version 3 leaves two steps and version 4 leaves one. Steps up to the starting version must
    // not run again.
    const std::vector<std::string> pending(kExpectedIds.begin() + version, kExpectedIds.end());
    EXPECT_EQ(ran, pending);
    EXPECT_EQ(journal_states,
              std::vector<std::string>(pending.size(), "migrating/" + std::to_string(version)));

    // All five rows are expected whatever the starting version, so the history also covers steps
    // that did not run this time.
    const std::vector<HistoryRow> rows = history_rows(db_);
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::get<0>(rows[i]), kExpectedIds[i]);
      EXPECT_EQ(std::get<2>(rows[i]), kExpectedChecksums[i]);
      EXPECT_TRUE(std::regex_match(std::get<3>(rows[i]), kUtcText));
    }
    EXPECT_EQ(row_count(db_, "students"), 3);
    EXPECT_EQ(row_count(db_, "institution_sites"), 0);
    EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
    EXPECT_THAT(folder_listing(backups_), ElementsAre(backup->filename().string()));
  }
}

TEST_F(MigrationEngineTest, RowsStillInTheWriteAheadLogAreCheckpointedAndKept) {
  build_fixture_database(db_, fixture_at_version(4));
  {
    // The block closes the writer before the start, which needs the file to itself for the
    // checkpoint.
    SQLite::Database db(db_.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=WAL");
    // Keep the rows in the log: no checkpoint when this connection closes.
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Switches off the automatic checkpoint as well, which could otherwise move the rows into the
    // database file while they are still being written.
    db.exec("PRAGMA wal_autocheckpoint=0");
    db.exec(insert_sql("school_year_workspaces", {{"id", "1"}}, 1));
    for (int i = 0; i < 20; ++i) db.exec(insert_sql("students", {{"school_year_workspace_id", "1"}}, i));
  }
  // Without a filled log the test would pass without having tested anything, so it stops here.
  ASSERT_GT(fs::file_size(data_ / "app.db-wal"), 0u);

  const std::optional<fs::path> backup = start(migrations_with_steps([](auto&, auto&) {}));

  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(row_count(db_, "students"), 20);
  // The backup needs the rows too. A copy of app.db taken without its log would lack them.
  EXPECT_EQ(row_count(*backup, "students"), 20);
  EXPECT_EQ(history_rows(db_).size(), 5u);
  // The result is in the default rollback mode, so read-only opens leave no sidecar behind.
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
  EXPECT_THAT(folder_listing(backups_), ElementsAre(backup->filename().string()));
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
}

TEST_F(MigrationEngineTest, WriteAheadLogHeldByAReaderFailsTheCheckpointBeforeAnyJournal) {
  build_fixture_database(db_, fixture_at_version(4));
  exec_sql(db_, "PRAGMA journal_mode=WAL");
  // Stays open to the end of the test. Its read transaction keeps the log in use, so the
  // checkpoint cannot finish.
  SQLite::Database reader(db_.string(), SQLite::OPEN_READONLY);
  {
    SQLite::Database writer(db_.string(), SQLite::OPEN_READWRITE);
    sqlite3_db_config(writer.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    writer.exec(insert_sql("school_year_workspaces", {{"id", "1"}}, 1));
  }
  // BEGIN alone takes no snapshot; the SELECT after it does. The count of 1 also proves that the
  // reader sees the row that exists only in the log.
  reader.exec("BEGIN");
  EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM school_year_workspaces").getInt(),
            1);  // holds a snapshot

  EXPECT_EQ(category_of([&] { start(migrations_with_steps([](auto&, auto&) {})); }),
            "database_checkpoint_busy");
  // The data folder is checked for these two files only, not by its full listing, because the open
  // reader still has the log files there.
  EXPECT_FALSE(fs::exists(data_ / "app.db.migration-journal.json"));
  EXPECT_FALSE(fs::exists(data_ / "app.db.migration.lock"));
  EXPECT_THAT(folder_listing(backups_), ElementsAre());
}

TEST_F(MigrationEngineTest, FailedStepLeavesDatabaseAndBackupAndJournalsFailure) {
  build_fixture_database(db_, fixture_at_version(3));
  insert_school_year_and_students(db_, 2);
  const std::string bytes = file_bytes(db_);

  std::vector<std::string> ran;
  const std::vector<Migration> failing =
      migrations_with_steps([&](const Migration& m, const MigrationStepContext& context) {
        ran.push_back(m.migration_id);
        // Opens a connection of its own on the working copy, so the change is really committed
        // there before the step fails.
        exec_sql(context.working_copy, "DELETE FROM students");  // only the copy is touched
        // The step before this one succeeds, so the run fails with part of its work already done
        // in the copy. None of that may reach the database.
        if (m.target_version == 5) throw DatabaseMigrationError("foreign_key_reconciliation_rejected");
      });
  std::string message;
  EXPECT_EQ(category_of([&] { start(failing); }, &message), "foreign_key_reconciliation_rejected");
  EXPECT_EQ(message, MIGRATION_ERROR_MESSAGE);
  EXPECT_EQ(ran,
            (std::vector<std::string>{"0004_foreign_key_reconciliation", "0005_multiple_delivery_sites"}));

  EXPECT_EQ(file_bytes(db_), bytes);
  // The journal stays after a failure and names its category, while the lock is removed so that
  // the next start can go ahead.
  const nlohmann::json failed = journal();
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["category"], "foreign_key_reconciliation_rejected");
  EXPECT_EQ(failed["source_version"], 3);
  EXPECT_EQ(failed["target_version"], 5);
  EXPECT_EQ(failed["journal_version"], 1);
  EXPECT_TRUE(std::regex_match(failed["updated_at_utc"].get<std::string>(), kUtcText));
  EXPECT_FALSE(fs::exists(data_ / "app.db.migration.lock"));
  ASSERT_EQ(folder_listing(backups_).size(), 1u);

  // The next start cleans up and migrates again from the untouched database.
  const std::optional<fs::path> backup = start(migrations_with_steps([](auto&, auto&) {}));
  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(row_count(db_, "students"), 2);
  EXPECT_EQ(history_rows(db_).size(), 5u);
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
  // The second run makes a backup of its own and does not reuse the one from the failed run.
  EXPECT_EQ(folder_listing(backups_).size(), 2u);
}

// An empty category means that the start has to succeed. The same deletion is made in both rounds
// and only the table differs, so the rule is shown to depend on the table.
TEST_F(MigrationEngineTest, LostRowsAreRefusedExceptInTablesReconciliationMayPrune) {
  struct Case {
    std::string table;
    std::string category;
  };
  for (const Case& c : {Case{"students", "row_preservation_failed"}, Case{"timetable_placements", ""}}) {
    SCOPED_TRACE(c.table);
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    build_fixture_database(db_, fixture_at_version(4));
    insert_school_year_and_students(db_, 2);
    exec_sql(db_, insert_sql("timetable_workspaces", {{"id", "1"}}, 1) + ";" +
                      insert_sql("timetable_lesson_cards", {{"id", "1"}}, 1) + ";" +
                      insert_sql("timetable_placements", {{"lesson_card_id", "1"}}, 1));
    const std::string bytes = file_bytes(db_);

    const std::string category = category_of([&] {
      // The database is at version 4, so this runs once, for the step to version 5.
      start(migrations_with_steps([&](const Migration&, const MigrationStepContext& context) {
        exec_sql(context.working_copy, "DELETE FROM " + c.table);
      }));
    });

    EXPECT_EQ(category, c.category);
    if (!c.category.empty()) {
      EXPECT_EQ(file_bytes(db_), bytes);
      EXPECT_EQ(journal()["state"], "failed");
    } else {
      EXPECT_EQ(row_count(db_, "timetable_placements"), 0);
      EXPECT_EQ(row_count(db_, "students"), 2);
    }
  }
}

// Starting from version 3, two steps are pending. The check after 0004 finds the broken reference,
// so 0005 does not run and `ran` holds a single id.
TEST_F(MigrationEngineTest, ReconciliationStepIsValidatedWithForeignKeysBeforeItIsRecorded) {
  build_fixture_database(db_, fixture_at_version(3));
  exec_sql(db_, insert_sql("students", {{"school_year_workspace_id", "99"}}, 1));  // dangling
  const std::string bytes = file_bytes(db_);

  std::vector<std::string> ran;
  const std::string category = category_of([&] {
    start(migrations_with_steps(
        [&](const Migration& m, const MigrationStepContext&) { ran.push_back(m.migration_id); }));
  });

  EXPECT_EQ(category, "foreign_key_violations_remain");
  EXPECT_EQ(ran, std::vector<std::string>{"0004_foreign_key_reconciliation"});
  EXPECT_EQ(file_bytes(db_), bytes);
  EXPECT_EQ(journal()["category"], "foreign_key_violations_remain");
  // The step's record was never written to the working copy.
  const std::vector<HistoryRow> working = history_rows(data_ / "app.db.migration-working.db");
  // Three rows are those the source already had. The working copy is still there after the
  // failure, which is what allows this look into it; a later start removes it.
  EXPECT_EQ(working.size(), 3u);
}

TEST_F(MigrationEngineTest, StepTableProblemsFailBeforeAnythingIsRecorded) {
  struct Case {
    std::string name;
    std::function<void(std::vector<Migration>&)> edit;
    std::string category;
  };
  // Both edits go to m[3] while the database is at version 4. With its source_version set to 3 the
  // entry no longer follows on from 4, which is reported as a gap.
  const std::vector<Case> cases = {
      {"a step without implementation", [](std::vector<Migration>& m) { m[3].step = nullptr; },
       "migration_step_unavailable"},
      {"a step that does not continue from the version reached",
       [](std::vector<Migration>& m) { m[3].source_version = 3; }, "migration_sequence_gap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    build_fixture_database(db_, fixture_at_version(4));
    const std::string bytes = file_bytes(db_);
    std::vector<Migration> migrations = migrations_with_steps([](auto&, auto&) {});
    c.edit(migrations);

    EXPECT_EQ(category_of([&] { start(migrations); }), c.category);
    EXPECT_EQ(file_bytes(db_), bytes);
    // These problems are found after the journal has been written, so it remains with the state
    // "failed", while the database is unchanged.
    EXPECT_EQ(journal()["state"], "failed");
  }
}

// ---- A writer killed in the middle of a transaction ----

TEST_F(MigrationEngineTest, StartAfterAWriterKilledMidTransactionRollsItBackWholeAndKeepsEveryCommit) {
  struct Case {
    std::string name;
    int version;
    int rows;
    // The writer had synced its journal and written changed pages into the database file: from then on
    // only a rollback gives back the last commit, and a read-only connection cannot make it.
    bool journal_hot;
  };
  // Each row carries 600 random characters, two for each of 300 bytes, so that the row count
  // governs how many pages change: 300 rows bring about 180,000 characters and 4,000 rows about
  // 2.4 million.
  const std::string insert =
      "INSERT INTO app_settings (key, value, updated_at) VALUES ('interrupted_' || ?1, hex(randomblob(300)), "
      "'2026-01-01 00:00:00.000000')";
  const std::vector<Case> cases = {
      {"one row: nothing written to the database file yet", 5, 1, false},
      {"a few hundred rows: the first pages in the database file", 5, 300, true},
      {"thousands of rows", 5, 4000, true},
      {"an older database that the start then migrates", 4, 4000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    build_fixture_database(db_, fixture_at_version(c.version));
    insert_school_year_and_students(db_, 3);
    const std::string committed = file_bytes(db_);

    ASSERT_TRUE(kill_writer_mid_transaction(db_, insert, c.rows));
    ASSERT_TRUE(fs::exists(data_ / "app.db-journal"));
    // Checks that the kill came at the intended moment: with a hot journal the file already
    // differs from the last commit, otherwise it is still equal to it.
    EXPECT_EQ(file_bytes(db_) != committed, c.journal_hot);
    std::string read_only_failure;
    try {
      // Reading a database with a hot journal first requires a rollback, which means writing. A
      // read-only connection therefore fails with SQLITE_READONLY, while in the one-row case the
      // query succeeds and the text stays empty.
      sqlite_connection(db_, ReadOnly::yes, EnforceForeignKeys::no).query("SELECT count(*) FROM students");
    } catch (const DatabaseError& error) {
      read_only_failure = error.code() == SQLITE_READONLY ? "read-only" : error.what();
    }
    EXPECT_EQ(read_only_failure, c.journal_hot ? "read-only" : "");

    const std::optional<fs::path> backup = start();

    // Only the version 4 case is migrated after the rollback and so gets a backup.
    EXPECT_EQ(backup.has_value(), c.version < CURRENT_SCHEMA_VERSION);
    if (c.journal_hot) {
      EXPECT_THAT(folder_listing(data_), ElementsAre("app.db")) << "the journal was played back";
    }
    // The older database is left out here because its migration changes the bytes on purpose; its
    // rows are checked below instead.
    if (c.version == CURRENT_SCHEMA_VERSION) {
      EXPECT_TRUE(file_bytes(db_) == committed) << "the file is exactly as the last commit left it";
    }
    EXPECT_EQ(row_count(db_, "students"), 3);
    // Not one of the interrupted rows may remain. A partial rollback would leave some of them,
    // even with the student count right.
    SQLite::Database db(db_.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM app_settings WHERE key LIKE 'interrupted_%'").getInt(), 0);
  }
}

// ---- Recovery of an interrupted run ----

TEST_F(MigrationEngineTest, MigratingJournalLeftByCrashIsCleanedUpAndMigrationRunsAgain) {
  build_fixture_database(db_, fixture_at_version(4));
  insert_school_year_and_students(db_, 4);
  write_journal("migrating", 4);
  // This is not a database, so a start that tried to continue with the old working copy could not
  // succeed. It has to be deleted and made again from the untouched source.
  write_file(data_ / "app.db.migration-working.db", "half-migrated copy");
  // The rollback journal has to go with the copy it belonged to, since SQLite looks for one under
  // this name beside a new copy.
  write_file(data_ / "app.db.migration-working.db-journal", "stale rollback journal");

  int runs = 0;
  const std::optional<fs::path> backup = start(migrations_with_steps([&](auto&, auto&) { ++runs; }));

  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(history_rows(db_).size(), 5u);
  EXPECT_EQ(row_count(db_, "students"), 4);
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
}

// The journal says the swap was under way, and the database already has version 5, so the swap did
// take place. What is left is to validate the database and clear away the leftovers, without
// running a step.
TEST_F(MigrationEngineTest, ActivatingJournalWithSwappedDatabaseIsValidatedAndRemoved) {
  build_fixture_database(db_, fixture_at_version(5));
  write_journal("activating", 4);
  write_file(data_ / "app.db.migration-working.db", "leftover");
  const std::string bytes = file_bytes(db_);

  int runs = 0;
  EXPECT_EQ(start(migrations_with_steps([&](auto&, auto&) { ++runs; })), std::nullopt);

  EXPECT_EQ(runs, 0);
  EXPECT_EQ(file_bytes(db_), bytes);
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
}

// The same journal as in the test before, but the database is still at version 4: the swap had not
// happened. The version found in the file settles which way recovery goes, not the journal's
// state.
TEST_F(MigrationEngineTest, ActivatingJournalWithOldDatabaseMigratesAgain) {
  build_fixture_database(db_, fixture_at_version(4));
  write_journal("activating", 4);

  int runs = 0;
  EXPECT_TRUE(start(migrations_with_steps([&](auto&, auto&) { ++runs; })).has_value());
  EXPECT_EQ(runs, 1);
  EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
}

// With a source version of 0 there was no database before the run, so nothing can be lost by
// starting over. The state "activated" is not in this list: it says the new database was already
// in place, and its absence then stops the start.
TEST_F(MigrationEngineTest, NewDatabaseJournalWithoutDatabaseStartsOver) {
  for (const std::string state : {"started", "working_created", "validated", "activating", "failed"}) {
    SCOPED_TRACE(state);
    fs::remove_all(data_);
    fs::create_directories(data_);
    write_journal(state, 0);
    write_file(data_ / "app.db.migration-working.db", "partial");

    EXPECT_EQ(start(), std::nullopt);
    EXPECT_EQ(history_rows(db_).size(), 5u);
    EXPECT_THAT(folder_listing(data_), ElementsAre("app.db"));
  }
}

TEST_F(MigrationEngineTest, JournalThatCannotBeTrustedStopsTheStartUntouched) {
  struct Case {
    std::string name;
    std::string journal;  // file content
    bool with_database;
    std::string category;
  };
  // Describes a run from version 3, so a database must have existed. If it is gone, creating an
  // empty one would hide the loss of data.
  const std::string migrating =
      R"({"category": "", "journal_version": 1, "source_version": 3, "state": "migrating", "target_version": 5})";
  // The text "0" as source version does not count as the number 0, so that journal is not taken
  // for one of a new database and the start stops.
  const std::vector<Case> cases = {
      {"not JSON", "{{{", true, "migration_journal_ambiguous"},
      {"no state", R"({"source_version": 3})", true, "migration_journal_ambiguous"},
      {"state not a text", R"({"state": 3})", true, "migration_journal_ambiguous"},
      {"a migration's journal without the database", migrating, false,
       "active_database_missing_during_recovery"},
      {"an activated new database that is gone", R"({"source_version": 0, "state": "activated"})", false,
       "active_database_missing_during_recovery"},
      {"a source version that is not a number", R"({"source_version": "0", "state": "started"})", false,
       "active_database_missing_during_recovery"},
      {"a database whose version cannot be detected", migrating, true,
       "active_database_ambiguous_during_recovery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (c.with_database) {
      // The expected category also selects the database to build. This one records the second id
      // under version 1 with a wrong checksum, so no version can be derived from its history.
      if (c.category == "active_database_ambiguous_during_recovery") {
        with_history(db_, history_insert(1, 1, "bad"));
      } else {
        build_fixture_database(db_, fixture_at_version(5));
      }
    }
    write_file(data_ / "app.db.migration-journal.json", c.journal);
    const std::string bytes = c.with_database ? file_bytes(db_) : "";

    EXPECT_EQ(category_of([&] { start(); }), c.category);

    EXPECT_EQ(fs::exists(db_), c.with_database);
    if (c.with_database) {
      EXPECT_EQ(file_bytes(db_), bytes);
    }
    // The journal is kept byte for byte, so what recovery could not decide is still there to be
    // examined, and a further start meets the same state.
    EXPECT_EQ(file_bytes(data_ / "app.db.migration-journal.json"), c.journal);
    EXPECT_FALSE(fs::exists(data_ / "app.db.migration.lock"));
  }
}

// ---- Retention of pre-migration backups ----

TEST_F(MigrationEngineTest, OnlyThreeNewestPreMigrationBackupsAndTheNewOneRemain) {
  struct Case {
    std::string name;
    std::vector<int> existing_age_hours;  // negative: modified in the future
    std::vector<std::string> kept;        // besides the new backup
  };
  // In the first case the new backup is the newest, so it and the two youngest old ones make up
  // the three. In the second case the old ones are dated 1 to 4 hours ahead: old4, old3 and old2
  // are the three newest, and the new backup is kept in addition although it is older than all of
  // them.
  const std::vector<Case> cases = {
      {"older backups", {1, 2, 3, 4, 5}, {"old1", "old2"}},
      {"newer backups", {-1, -2, -3, -4}, {"old2", "old3", "old4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove_all(backups_);
    fs::create_directories(data_);
    fs::create_directories(backups_);
    build_fixture_database(db_, fixture_at_version(4));
    const auto now = fs::file_time_type::clock::now();
    std::map<std::string, std::string> names;  // "oldN" -> file name
    for (std::size_t i = 0; i < c.existing_age_hours.size(); ++i) {
      // With a single-digit index the name has the shape of a real backup name, such as
      // app.pre-migration-v1-to-v5-20250101T000000Z-00000000.db; an index of 10 or more would
      // break it.
      const std::string name = "app.pre-migration-v" + std::to_string(i + 1) + "-to-v5-20250101T00000" +
                               std::to_string(i) + "Z-0000000" + std::to_string(i) + ".db";
      names["old" + std::to_string(i + 1)] = name;
      write_file(backups_ / name, "old backup");
      // The age is set through the file time. In the first case old1 is the youngest by file time
      // but has the earliest time in its name, so the result shows that the file time decides.
      fs::last_write_time(backups_ / name, now - std::chrono::hours(c.existing_age_hours[i]));
    }
    // Other backups are never touched, however old.
    write_file(backups_ / "dorvas_backup_20200101_000000.db", "manual");
    fs::last_write_time(backups_ / "dorvas_backup_20200101_000000.db", now - std::chrono::hours(1000));
    // Begins like a backup name but does not follow the full pattern, so it has to stay.
    write_file(backups_ / "app.pre-migration-notes.txt", "not a backup name");

    const std::optional<fs::path> backup = start(migrations_with_steps([](auto&, auto&) {}));
    ASSERT_TRUE(backup.has_value());

    std::vector<std::string> expected = {backup->filename().string(), "app.pre-migration-notes.txt",
                                         "dorvas_backup_20200101_000000.db"};
    for (const std::string& kept : c.kept) expected.push_back(names[kept]);
    // The vectors are compared element by element, so the expected names have to be in the same
    // order as the listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_listing(backups_), expected);
  }
}

}  // namespace
}  // namespace dorvas
