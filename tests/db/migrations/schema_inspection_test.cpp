/*
 * Runs the inspection command in-process on database files in many states and compares its report,
 * exit code and side effects. Each case builds its file in a fresh folder, the folder listing and
 * file bytes are recorded, the command runs, and both are compared again afterwards. The remaining
 * tests cover refused arguments, the help text and a direct call of the inspection function on a
 * path that does not exist.
 */
#include "app/db/migrations/schema_inspection_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/db/migrations/migration_engine.h"
#include "tests/db/migrations/schema_fixtures.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace ::dorvas::testing;  // TempDir and the schema fixtures

struct CommandResult {
  int exit_code;
  std::string out;
  std::string err;
};

// The program name passed here is the one the usage text is expected to repeat. The arguments are
// views, so their strings must live until this call returns; the result holds its own copies.
CommandResult run(const std::vector<std::string_view>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = run_schema_inspection_command("inspect_schema", arguments, out, err);
  return {code, out.str(), err.str()};
}

// The report has five lines in a set order. With nothing pending, the last line is still printed
// as a bare "pending=".
std::string lines(const std::string& version, const std::string& state, const std::string& supported,
                  const std::string& integrity, const std::string& pending) {
  return "schema_version=" + version + "\nmigration_state=" + state + "\nsupported=" + supported +
         "\nintegrity=" + integrity + "\npending=" + pending + "\n";
}

const std::string kAllPending =
    "0001_legacy_baseline,0002_explicit_schema_retrofits,0003_legacy_workspace_backfills,"
    "0004_foreign_key_reconciliation,0005_multiple_delivery_sites";

TEST(SchemaInspectionCommandTest, PrintsTheStateOfEachKindOfFileAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& db)> build;  // may leave the file missing
    std::string output;
    int exit_code;
  };
  // The fixture is captured by value because the builder runs later, in the loop, when the
  // argument is gone.
  const auto fixture = [](SchemaFixture f) {
    return [f](const fs::path& db) { build_fixture_database(db, f); };
  };
  // The exit code goes with supported, not with integrity: the damaged index reports failed and
  // still exits with 0, while the unknown history and the garbage file exit with 1.
  const std::vector<Case> cases = {
      {"missing file", [](const fs::path&) {}, lines("0", "none", "true", "empty", kAllPending), 0},
      {"0-byte file", [](const fs::path& db) { write_file(db, ""); },
       lines("0", "none", "true", "empty", kAllPending), 0},
      {"current database", fixture(fixture_at_version(5)), lines("5", "none", "true", "ok", ""), 0},
      {"version 4", fixture(fixture_at_version(4)),
       lines("4", "none", "true", "ok", "0005_multiple_delivery_sites"), 0},
      {"unversioned lacking a retrofit column", fixture([] {
         // Without a history table the version is still reported as 1, although a column is
         // absent; adding it belongs to the pending step 0002.
         SchemaFixture f = fixture_at_version(1);
         f.edit = [](TableDef& table) {
           if (table.name == "timetable_lesson_cards") drop_column(table, "series_id");
         };
         return f;
       }()),
       lines("1", "none", "true", "ok",
             "0002_explicit_schema_retrofits,0003_legacy_workspace_backfills,0004_foreign_key_reconciliation,"
             "0005_multiple_delivery_sites"),
       0},
      {"unknown history",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         // One checksum that differs from the registered one makes the whole history unknown, even
         // though every table is complete.
         exec_sql(db, "UPDATE schema_migrations SET checksum = 'x' WHERE schema_version = 3");
       },
       lines("unsupported", "none", "false", "unknown", ""), 1},
      {"damaged index",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         // The index needs entries: over an empty table nothing could disagree with the altered
         // definition.
         insert_school_year_and_students(db, 2);
         // The stored entries keep names while the index definition now says gender, so the
         // integrity check finds a mismatch. The replace works on the exact text, so it depends on
         // how the index DDL writes its column list.
         exec_sql(db,
                  "PRAGMA writable_schema=ON;"
                  "UPDATE sqlite_master SET sql = replace(sql, '(\"full_name\")', '(\"gender\")') "
                  "WHERE name = 'ix_students_full_name';");
       },
       lines("5", "none", "true", "failed", ""), 0},
      {"garbage file", [](const fs::path& db) { write_file(db, std::string(3000, 'g')); },
       lines("unsupported", "none", "false", "unknown", ""), 1},
      {"interrupted migration",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(3));
         // The journal sits beside the database under the same name plus a suffix. It supplies the
         // state, while the pending list still starts after version 3.
         write_file(db.string() + ".migration-journal.json",
                    R"({"source_version": 3, "state": "migrating"})");
       },
       lines("3", "migrating", "true", "ok", "0004_foreign_key_reconciliation,0005_multiple_delivery_sites"),
       0},
      {"unreadable journal",
       [](const fs::path& db) {
         build_fixture_database(db, fixture_at_version(5));
         // A journal that cannot be parsed changes only the state to invalid; the version, the
         // support and the exit code stay as for a current database.
         write_file(db.string() + ".migration-journal.json", "{not json");
       },
       lines("5", "invalid", "true", "ok", ""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path db = temp.path() / "app.db";
    c.build(db);
    const std::vector<std::string> listing = folder_listing(temp.path());
    // A case may have built no file, so the bytes are read, and later compared, only if it exists.
    const std::string bytes = fs::exists(db) ? file_bytes(db) : "";

    // The temporary string behind the path view lives until the end of this full expression, which
    // covers the whole run.
    const CommandResult result = run({"inspect", db.string()});

    EXPECT_EQ(result.out, c.output);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_listing(temp.path()), listing);  // nothing created, nothing removed
    if (fs::exists(db)) {
      EXPECT_EQ(file_bytes(db), bytes);
    }
  }
}

TEST(SchemaInspectionCommandTest, WrongArgumentsPrintUsageAndExitWithTwo) {
  // In turn: no command, no path, one path too many, an unknown command, and an option where the
  // path belongs, which must not be taken as a file name.
  const std::vector<std::vector<std::string_view>> wrong = {
      {}, {"inspect"}, {"inspect", "a.db", "b.db"}, {"check", "a.db"}, {"inspect", "--database"}};
  for (const auto& arguments : wrong) {
    const CommandResult result = run(arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr("usage: inspect_schema"));
  }
}

TEST(SchemaInspectionCommandTest, HelpShowsTheDescription) {
  const CommandResult result = run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.out, HasSubstr("DORVAS schema migration állapotvizsgálat"));
  EXPECT_THAT(result.out, HasSubstr("inspect"));
}

TEST(InspectDatabaseTest, MissingFileInspectionCreatesNoFile) {
  TempDir temp;
  // The parent folder does not exist either, so creating just the folder would also fail the test.
  const fs::path db = temp.path() / "data" / "app.db";
  const SchemaInspection inspection = inspect_database(db);
  EXPECT_EQ(inspection.version, 0);
  EXPECT_EQ(inspection.state, "none");
  EXPECT_FALSE(fs::exists(temp.path() / "data"));
}

}  // namespace
}  // namespace dorvas
