/*
 * Tests foreign key reconciliation on SQLite files built at schema version 3: listed violations
 * are repaired and counted in an app_settings row, while others make the step throw. The fixture's
 * build writes the database with a small chain of parent rows, sql adds rows that break a key, run
 * calls the step, and column and table_sql read the outcome through a fresh read-only handle.
 * build has to come first, since the other helpers work on the file it writes. The inspection
 * command tests inherit that fixture and check exit codes, text and JSON output and unchanged file
 * bytes. The last test goes through initialize_database instead and reads the migration journal
 * too.
 */
#include "app/db/migrations/step_0004_foreign_key_reconciliation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/logging.h"
#include "app/db/engine.h"
#include "app/db/migrations/migration_engine.h"
#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/step_0004_foreign_key_inspection_command.h"
#include "app/db/session.h"
#include "app/db/settings.h"
#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using namespace ::dorvas::testing;
using ::testing::ElementsAre;

// Turns the outcome of a run into one comparable string. A run that throws nothing gives the empty
// string, so comparing with a category also fails when the expected refusal did not happen.
// Exceptions of another type pass through and fail the test.
std::string category_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const DatabaseMigrationError& error) {
    return error.category();
  }
  return "";
}

// A version 3 database; `edit` changes table definitions before they are written.
class ForeignKeyReconciliationTest : public ::testing::Test {
 protected:
  void build(std::function<void(TableDef&)> edit = {}) {
    SchemaFixture fixture = fixture_at_version(3);
    fixture.with_sites_table = true;  // the engine creates missing schema tables before the steps
    fixture.edit = std::move(edit);
    build_fixture_database(db_, fixture);
    // These three rows form a valid chain: year 1, import source 1 in that year, source record 1
    // of that source. A link row with source_record_id 1 can therefore break its student key
    // alone, which keeps the violation counts of the tests exact.
    sql(insert_sql("school_year_workspaces", {{"id", "1"}, {"school_year", "'2025/2026'"}}, 1));
    sql(insert_sql("import_sources", {{"id", "1"}, {"school_year_workspace_id", "1"}}, 1));
    sql(insert_sql("source_records", {{"id", "1"}, {"import_source_id", "1"}}, 1));
  }
  void sql(const std::string& statement) { exec_sql(db_, statement); }
  void run() {
    // Foreign keys are not enforced on this engine, because the file already holds dangling
    // references when the step starts. With enforcement on, dropping a parent table during a
    // rebuild would also make SQLite delete its rows first and act on the children.
    const MigrationStepContext context{db_, create_sqlite_engine(db_, EnforceForeignKeys::no)};
    run_foreign_key_reconciliation(context);
    // The engine is disposed of before the tests open the file again, so that no pooled connection
    // still holds it.
    context.engine->dispose();
  }
  // Returns the first column of each result row as text; further columns are ignored. SQL NULL
  // becomes the text NULL, so a stored string of that spelling would look the same. The handle
  // opens per call and thus sees what the step has committed.
  std::vector<std::string> column(const std::string& query) const {
    SQLite::Database db(db_.string(), SQLite::OPEN_READONLY);
    SQLite::Statement statement(db, query);
    std::vector<std::string> values;
    while (statement.executeStep()) {
      values.push_back(statement.getColumn(0).isNull() ? "NULL" : statement.getColumn(0).getString());
    }
    return values;
  }
  // Gives the CREATE TABLE text as SQLite stores it. at(0) throws std::out_of_range when the table
  // does not exist, so a lost table fails the test instead of comparing as empty text.
  std::string table_sql(const std::string& table) const {
    return column("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'").at(0);
  }

  TempDir temp_;
  // Must stay declared after temp_: members are initialized in declaration order, and this path is
  // built from the directory temp_ creates.
  fs::path db_ = temp_.path() / "working.db";
};

// The students table without its foreign key on import_batch_id, as old databases have it.
void students_without_batch_key(TableDef& table) {
  if (table.name != "students") return;
  // Looks at the first column of each key, which is enough to pick out this single-column key; the
  // column itself stays in the table.
  std::erase_if(table.foreign_keys,
                [](const ForeignKeyDef& fk) { return fk.columns.front() == "import_batch_id"; });
}

// Students 1 and 2 name batches 99 and 98, which do not exist, and student 3 names none. Link 1
// points at the missing student 77, link 2 at student 3. Since the students table is built without
// its batch key, SQLite alone has nothing to report for it, so the count of 2 depends on the step
// applying the schema's key.
TEST_F(ForeignKeyReconciliationTest, RepairsListedViolationsAndReportsTheGroups) {
  build(students_without_batch_key);
  sql(insert_sql("students", {{"id", "1"}, {"school_year_workspace_id", "1"}, {"import_batch_id", "99"}}, 1));
  sql(insert_sql("students", {{"id", "2"}, {"school_year_workspace_id", "1"}, {"import_batch_id", "98"}}, 2));
  sql(insert_sql("students", {{"id", "3"}, {"school_year_workspace_id", "1"}}, 3));
  sql(insert_sql("student_source_links", {{"id", "1"}, {"student_id", "77"}, {"source_record_id", "1"}}, 1));
  sql(insert_sql("student_source_links", {{"id", "2"}, {"student_id", "3"}, {"source_record_id", "1"}}, 2));

  run();

  EXPECT_THAT(column("SELECT ifnull(import_batch_id, 'NULL') FROM students ORDER BY id"),
              ElementsAre("NULL", "NULL", "NULL"));
  // Link 2 stays because both its parents, student 3 and source record 1, exist. Link 1 is deleted
  // as a whole instead of having its reference cleared.
  EXPECT_THAT(column("SELECT id FROM student_source_links"), ElementsAre("2"));
  // The whole stored text is compared, so spacing, key order and group order count as well. The
  // group with the deleted link comes before the one with the two cleared references.
  EXPECT_THAT(
      column("SELECT value FROM app_settings WHERE key = 'migration_0004_reconciliation_counts'"),
      ElementsAre("[{\"category\": \"delete_regenerable_child\", \"child_table\": \"student_source_links\", "
                  "\"count\": 1, \"parent_table\": \"students\"}, {\"category\": "
                  "\"set_nullable_reference_to_null\", \"child_table\": \"students\", \"count\": 2, "
                  "\"parent_table\": \"import_batches\"}]"));
  // The time stamp has whole seconds and a closing Z, with no fraction and no numeric offset;
  // regex_match requires the whole string to fit.
  const std::string updated =
      column("SELECT updated_at FROM app_settings WHERE key = 'migration_0004_reconciliation_counts'").at(0);
  EXPECT_TRUE(std::regex_match(updated, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << updated;
  {
    // The settings store reads the row with its ISO time stamp.
    Session session(create_sqlite_engine(db_));
    // The first 14 characters are the opening bracket and brace, the quoted word category, the
    // colon and a space. That is enough to show that the settings reader returns the JSON text as
    // it was stored.
    EXPECT_EQ(get_settings(session).at("migration_0004_reconciliation_counts").substr(0, 14),
              "[{\"category\": ");
    const std::optional<Row> row =
        session.get(app_settings_table(), Value(std::string("migration_0004_reconciliation_counts")));
    ASSERT_TRUE(row.has_value());
  }
  // The rebuilt table carries the schema's foreign key and its indexes again.
  EXPECT_NE(table_sql("students").find("FOREIGN KEY (\"import_batch_id\")"), std::string::npos);
  EXPECT_THAT(
      column("SELECT count(*) FROM sqlite_master WHERE name = 'ix_students_school_year_workspace_id'"),
      ElementsAre("1"));
  // An underscore is a wildcard in LIKE, so both are escaped to match names that begin with two
  // real underscores. An empty result shows that no helper table with this prefix stays behind
  // after the rebuild.
  EXPECT_TRUE(column("SELECT name FROM sqlite_master WHERE name LIKE '\\_\\_dorvas%' ESCAPE '\\'").empty());
}

// With no violations the step still writes its row, holding an empty list. An absent row thus
// differs from a run that found nothing to repair.
TEST_F(ForeignKeyReconciliationTest, AnEmptyReconciliationReportsAnEmptyList) {
  build();
  run();
  EXPECT_THAT(column("SELECT value FROM app_settings WHERE key = 'migration_0004_reconciliation_counts'"),
              ElementsAre("[]"));
}

TEST_F(ForeignKeyReconciliationTest, TablesWhoseKeysMatchAreNotRebuilt) {
  // The students table loses a key so that the step has one table to rebuild. Without that,
  // unchanged employees could simply mean that the step rebuilt nothing at all.
  build([](TableDef& table) {
    students_without_batch_key(table);
    // A column outside the schema survives only where the table is left alone.
    if (table.name == "employees") table.columns.push_back(ColumnDef{"legacy_note", SqlType::Text});
  });
  sql(insert_sql("employees", {{"id", "1"}}, 1));
  sql("UPDATE employees SET legacy_note = 'megtartandó'");
  const std::string employees_before = table_sql("employees");

  run();

  EXPECT_EQ(table_sql("employees"), employees_before);
  EXPECT_THAT(column("SELECT legacy_note FROM employees"), ElementsAre("megtartandó"));
  // The key is back on students, so a rebuild did take place in the same run that left employees
  // alone.
  EXPECT_NE(table_sql("students").find("FOREIGN KEY (\"import_batch_id\")"), std::string::npos);
}

// Step 0004 drops the columns the schema lacks and logs each with the number of values it held.
TEST_F(ForeignKeyReconciliationTest, ARebuildDropsColumnsOutsideTheSchemaAndLogsWhatTheyHeld) {
  struct Case {
    std::string name;
    std::vector<std::string> legacy_values;  // SQL literals, one student each
    std::string logged;
  };
  // The count covers values that are neither NULL nor an empty string. In the first case 'fontos'
  // and 0 count, NULL and '' do not, which gives 2; a zero is content here. In the second case
  // nothing counts, yet the dropped column is still logged, with 0.
  const std::vector<Case> cases = {
      {"filled",
       {"'fontos'", "NULL", "''", "0"},
       "warning|foreign-key rebuild dropped column students.legacy_note holding 2 non-empty values"},
      {"holding nothing",
       {"NULL", "''"},
       "warning|foreign-key rebuild dropped column students.legacy_note holding 0 non-empty values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's one path, so the file of the previous case has to go before
    // build writes a new one. On the first pass there is nothing to remove, which fs::remove
    // reports by returning false and not by throwing.
    fs::remove(db_);
    build([](TableDef& table) {
      students_without_batch_key(table);
      if (table.name == "students") table.columns.push_back(ColumnDef{"legacy_note", SqlType::Text});
    });
    for (std::size_t i = 0; i < c.legacy_values.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      sql(insert_sql("students", {{"id", std::to_string(id)}, {"full_name", "'Kiss Anna'"}}, id));
      sql("UPDATE students SET legacy_note = " + c.legacy_values[i] + " WHERE id = " + std::to_string(id));
    }
    auto logger = module_logger("migrations");
    // Keeps up to 16 recent messages in memory. The pop_back after the run takes off this same
    // sink only as long as nothing else adds a sink to the logger in between.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // Formats each message as level, bar, text, which gives the leading "warning|" in the expected
    // lines and so checks the level along with the wording.
    sink->set_pattern("%l|%v");
    logger->sinks().push_back(sink);
    run();
    logger->sinks().pop_back();

    EXPECT_EQ(row_count(db_, "students"), static_cast<std::int64_t>(c.legacy_values.size()));
    // DISTINCT folds the rows into one value, so a name lost or altered in any copied row would
    // add a second entry and fail the match.
    EXPECT_THAT(column("SELECT DISTINCT full_name FROM students"), ElementsAre("Kiss Anna"));
    EXPECT_EQ(table_sql("students").find("legacy_note"), std::string::npos);
    std::vector<std::string> lines = sink->last_formatted();
    // The formatter ends each message with the platform's line ending, so both line feed and
    // carriage return are stripped before comparing.
    for (std::string& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    // One element is expected, so any further message the step sends to this logger fails the case
    // too.
    EXPECT_THAT(lines, ElementsAre(c.logged));
  }
}

TEST_F(ForeignKeyReconciliationTest, UnlistedViolationsAreRefusedWithTheirCategory) {
  struct Case {
    std::string name, statement, category;
  };
  // Each statement adds one row whose parent 42 does not exist. The report tells two categories
  // apart, reject_ambiguous and unsupported_violation, but both lead to the same refusal of the
  // run.
  const std::vector<Case> cases = {
      {"dangling school year", insert_sql("students", {{"id", "5"}, {"school_year_workspace_id", "42"}}, 5),
       "reject_ambiguous"},
      {"dangling project", insert_sql("kreta_master_data", {{"id", "5"}, {"workspace_id", "42"}}, 5),
       "reject_ambiguous"},
      {"dangling source file", insert_sql("source_records", {{"id", "5"}, {"import_source_id", "42"}}, 5),
       "unsupported_violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db_);
    build();
    sql(c.statement);
    {
      // The report is read through its own read-only connection, in a block of its own, so that it
      // is closed before run opens the file for writing.
      Connection connection = Connection::open(db_, ReadOnly::yes, EnforceForeignKeys::no);
      const ViolationReport report = collect_violations(connection);
      ASSERT_EQ(report.groups.size(), 1u);
      EXPECT_EQ(report.groups[0].category, c.category);
      EXPECT_EQ(report.groups[0].count, 1);
    }
    EXPECT_EQ(category_of([&] { run(); }), "foreign_key_reconciliation_rejected");
    // No counts row may exist after a refusal; its presence would claim a reconciliation that did
    // not happen.
    EXPECT_TRUE(
        column("SELECT value FROM app_settings WHERE key = 'migration_0004_reconciliation_counts'").empty());
  }
}

// The table name contains a space. The row's value 5 matches no student, so there is one raw
// violation, but its group gives the column as "unknown" and falls into unsupported_violation.
// Table names and key number 0 are still reported, so the row can be found by hand.
TEST_F(ForeignKeyReconciliationTest, AViolationOfAnUnsafelyNamedTableIsUnresolved) {
  build();
  sql("CREATE TABLE \"odd table\" (x INTEGER REFERENCES students (id))");
  sql("INSERT INTO \"odd table\" VALUES (5)");
  Connection connection = Connection::open(db_, ReadOnly::yes, EnforceForeignKeys::no);
  const ViolationReport report = collect_violations(connection);
  ASSERT_EQ(report.raw.size(), 1u);
  EXPECT_THAT(report.groups,
              ElementsAre(ViolationGroup{"odd table", "students", 0, "unknown", "unsupported_violation", 1}));
}

// Pins the exact text of the stored report. Letters outside ASCII become lower-case hexadecimal
// escapes, so á turns into 00e1 after the backslash and u. The group's key number 1 and column "c"
// do not appear: four of its six values are written.
TEST(ReconciliationCountsJson, SortedKeysSpacedSeparatorsAndEscapedNonAscii) {
  EXPECT_EQ(reconciliation_counts_json({}), "[]");
  EXPECT_EQ(reconciliation_counts_json(
                {ViolationGroup{"t\u00e1bla", "sz\u00fcl\u0151", 1, "c", "delete_regenerable_child", 4}}),
            "[{\"category\": \"delete_regenerable_child\", \"child_table\": \"t\\u00e1bla\", \"count\": 4, "
            "\"parent_table\": \"sz\\u00fcl\\u0151\"}]");
}

TEST(ReconciliationRegistry, ListsTwentyThreeKeysAndDefaultsTheRest) {
  EXPECT_EQ(reconciliation_registry().size(), 23u);
  EXPECT_EQ(reconciliation_category("timetable_placements", "lesson_card_id", "timetable_lesson_cards"),
            "delete_regenerable_child");
  EXPECT_EQ(reconciliation_category("target_memberships", "student_id", "students"),
            "set_nullable_reference_to_null");
  EXPECT_EQ(reconciliation_category("students", "school_year_workspace_id", "school_year_workspaces"),
            "reject_ambiguous");
  // Here the column is real but the parent is not the one it refers to. A category is looked up by
  // child table, column and parent together, so a mismatch in one of them gives the default
  // unsupported_violation.
  EXPECT_EQ(reconciliation_category("students", "import_batch_id", "students"), "unsupported_violation");
}

class InspectionCommandTest : public ForeignKeyReconciliationTest {
 protected:
  // Runs the command in process and joins normal output and error output, in that order, so a test
  // can search both but cannot tell them apart. The arguments are views, so the strings behind
  // them must live until the call returns.
  int inspect(std::vector<std::string_view> arguments, std::string& out) {
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    const int code =
        run_foreign_key_inspection_command("inspect_foreign_keys", arguments, out_stream, err_stream);
    out = out_stream.str() + err_stream.str();
    return code;
  }
};

// Two links point at the missing students 70 and 71, and one student at the missing year 9. That
// makes three violations in two groups, of 2 and 1, and a readable database still ends with exit
// code 1 because of them.
TEST_F(InspectionCommandTest, ReportsThreeDanglingLinksAndExitsWithOne) {
  build();
  const std::string path = db_.string();
  sql(insert_sql("student_source_links", {{"id", "1"}, {"student_id", "70"}, {"source_record_id", "1"}}, 1));
  sql(insert_sql("student_source_links", {{"id", "2"}, {"student_id", "71"}, {"source_record_id", "1"}}, 2));
  sql(insert_sql("students", {{"id", "1"}, {"school_year_workspace_id", "9"}}, 1));
  const std::string before = file_bytes(db_);

  std::string out;
  EXPECT_EQ(inspect({"inspect", "--database", path}, out), 1);
  EXPECT_NE(out.find("schema_version=3\nsupported=true\nintegrity=ok\nviolation_count=3\n"),
            std::string::npos)
      << out;
  // Each violation line is checked by its beginning and its end; the part between the parent table
  // and the column name is left open.
  EXPECT_NE(out.find("violation=student_source_links,students,"), std::string::npos) << out;
  EXPECT_NE(out.find(",student_id,delete_regenerable_child,2\n"), std::string::npos) << out;
  EXPECT_NE(out.find(",school_year_workspace_id,reject_ambiguous,1\n"), std::string::npos) << out;

  EXPECT_EQ(inspect({"inspect", "--database", path, "--json"}, out), 1);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The JSON keys come in alphabetical order, with the violations last.
  EXPECT_EQ(
      out.rfind("{\"integrity\": \"ok\", \"schema_version\": 3, \"supported\": true, \"violation_count\": 3, "
                "\"violations\": [{\"category\": ",
                0),
      0u)
      << out;
  // Both inspections, text and JSON, must leave the file byte for byte as it was.
  EXPECT_EQ(file_bytes(db_), before);
}

TEST_F(InspectionCommandTest, ACleanDatabaseExitsWithZero) {
  build();
  std::string out;
  // The options stand in the other order than in the test above, so the parser may not depend on
  // --database coming first.
  EXPECT_EQ(inspect({"inspect", "--json", "--database", db_.string()}, out), 0);
  EXPECT_EQ(out,
            "{\"integrity\": \"ok\", \"schema_version\": 3, \"supported\": true, \"violation_count\": 0, "
            "\"violations\": []}\n");
}

TEST_F(InspectionCommandTest, MissingOrUnreadableFilesExitNonZeroAndStayAsTheyAre) {
  std::string out;
  const fs::path missing = temp_.path() / "missing.db";
  EXPECT_EQ(inspect({"inspect", "--database", missing.string()}, out), 1);
  EXPECT_NE(out.find("integrity=empty"), std::string::npos) << out;
  // Inspecting a path that does not exist must not create it, as SQLite does when a file is opened
  // with its create flag.
  EXPECT_FALSE(fs::exists(missing));

  const fs::path garbage = temp_.path() / "garbage.db";
  // The file is filled with one letter and lacks the header SQLite requires, so it exists but is
  // not a database. The command has to report it as unsupported and leave its 4096 bytes alone.
  write_file(garbage, std::string(4096, 'x'));
  EXPECT_EQ(inspect({"inspect", "--database", garbage.string()}, out), 1);
  EXPECT_NE(out.find("schema_version=unsupported\nsupported=false\n"), std::string::npos) << out;
  EXPECT_EQ(file_bytes(garbage), std::string(4096, 'x'));
}

TEST_F(InspectionCommandTest, WrongArgumentsPrintTheUsageAndExitWithTwo) {
  // In order: no command, no database option, an option without its value, an unknown command, a
  // path without its option, and an unknown flag. Exit code 2 keeps these mistakes apart from code
  // 1, which stands for a database that has violations or cannot be read.
  const std::vector<std::vector<std::string_view>> cases = {{},
                                                            {"inspect"},
                                                            {"inspect", "--database"},
                                                            {"check", "--database", "x.db"},
                                                            {"inspect", "x.db"},
                                                            {"inspect", "--database", "x.db", "--verbose"}};
  for (const auto& arguments : cases) {
    std::string out;
    EXPECT_EQ(inspect(arguments, out), 2);
    EXPECT_EQ(out.rfind("usage: inspect_foreign_keys", 0), 0u) << out;
  }
}

// Through the whole start-up: a dangling school-year reference stops the migration and leaves the
// database as it was.
TEST(ForeignKeyReconciliationStartup, ADanglingSchoolYearRefusesTheStartWithTheDatabaseUnchanged) {
  TempDir temp;
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  const fs::path db = data / "app.db";
  SchemaFixture fixture = fixture_at_version(3);
  build_fixture_database(db, fixture);
  exec_sql(db, insert_sql("students", {{"id", "1"}, {"school_year_workspace_id", "42"}}, 1));
  const std::string before = file_bytes(db);

  std::string message;
  try {
    initialize_database(db, temp.path() / "backups");
    // Records the failure without leaving the test, so the checks on message, file and journal
    // below still run.
    ADD_FAILURE() << "no error";
  } catch (const DatabaseMigrationError& error) {
    EXPECT_EQ(error.category(), "foreign_key_reconciliation_rejected");
    message = error.user_message();
  }
  // The user sees the general migration message, while the precise category is carried by the
  // error and the journal.
  EXPECT_EQ(message, MIGRATION_ERROR_MESSAGE);
  EXPECT_EQ(file_bytes(db), before);
  // The journal lies beside the database and takes its name plus a suffix. It must exist after a
  // failed start; missing or malformed content makes the parser throw, and a missing key makes at
  // throw.
  const nlohmann::json journal = nlohmann::json::parse(file_bytes(data / "app.db.migration-journal.json"));
  EXPECT_EQ(journal.at("state"), "failed");
  EXPECT_EQ(journal.at("category"), "foreign_key_reconciliation_rejected");
}

}  // namespace
}  // namespace dorvas
