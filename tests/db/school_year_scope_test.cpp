/*
 * Tests how a session pinned to one school year is confined to the rows of that year. Each test
 * seeds years and rows through an unscoped session, commits, and then works through a session that
 * is pinned to a year or to none. Reads and statement writes leave out rows of other years, object
 * writes to them are refused, and new rows are stamped with the pinned year. Writes also pass an
 * access check, which refuses them when the year does not exist, a migration is recorded as
 * needed, or a timetable is edited before setup is finished. Two marks in the session's info
 * change this: one switches scoping off, the other skips a check that is already running.
 */
#include "app/db/school_year_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::add_school_year;
using ::testing::ElementsAreArray;
using testing::insert_minimal_row;
using testing::SchemaDatabase;

// Runs `write` and expects the WorkspaceAccessError with exactly these texts.
template <class F>
void expect_refusal(F&& write, std::string_view code, std::string_view message,
                    std::string_view title = workspace_errors::DEFAULT_TITLE) {
  // A write that goes through is recorded as a failure, and an exception of another type passes on
  // and fails the test. The texts are compared in full because several refusals share one code.
  try {
    write();
    ADD_FAILURE() << "expected WorkspaceAccessError " << code;
  } catch (const WorkspaceAccessError& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(std::string(error.what()), message);
    EXPECT_EQ(error.title(), title);
  }
}

template <class F>
void expect_other_year_refusal(F&& write) {
  // Shares its code with the refusal for a year that cannot be found; the message alone tells them
  // apart.
  expect_refusal(std::forward<F>(write), workspace_errors::WORKSPACE_NOT_FOUND,
                 workspace_errors::OTHER_WORKSPACE);
}

std::vector<std::int64_t> ids_of(const std::vector<Row>& rows) {
  std::vector<std::int64_t> ids;
  // std::get throws if an id is not held as an integer, so a null id cannot slip into the result.
  for (const Row& row : rows) ids.push_back(std::get<std::int64_t>(row["id"]));
  return ids;
}

// Reads through an unscoped session of its own, so rows of every year are visible, but only once
// they are committed. A missing row throws, which leaves nullopt with one meaning: the row exists
// and has no year.
std::optional<std::int64_t> stored_year(SchemaDatabase& db, const TableDef& t, std::int64_t id) {
  Session check = db.unscoped_session();
  const auto row = check.get(t, id);
  if (!row) throw std::logic_error("row gone");
  return row->get<std::int64_t>(std::string(SCHOOL_YEAR_COLUMN));
}

TEST(SchoolYearScope, ScopedTablesAreTheTwentyFourSchoolYearTablesInTheirFixedOrder) {
  // The order is part of the check, since ElementsAreArray compares position by position.
  const std::vector<std::string> expected = {
      "institution_sites",
      "timetable_workspaces",
      "import_batches",
      "students",
      "employees",
      "data_quality_issues",
      "export_logs",
      "import_sources",
      "source_records",
      "student_source_links",
      "employee_source_links",
      "field_values",
      "field_conflicts",
      "entity_merge_suggestions",
      "kreta_master_data",
      "schedule_targets",
      "target_memberships",
      "schedule_target_class_links",
      "parallel_blocks",
      "parallel_block_items",
      "timetable_teaching_assignments",
      "timetable_lesson_cards",
      "timetable_placements",
      "timetable_conflicts",
  };
  std::vector<std::string> names;
  for (const TableDef* t : workspace_scoped_tables()) {
    names.push_back(t->name);
    // A listed table must have the year column, because scoping filters by it and stamps it.
    EXPECT_NE(t->column(SCHOOL_YEAR_COLUMN), nullptr) << t->name;
  }
  EXPECT_THAT(names, ElementsAreArray(expected));

  std::vector<std::string> timetable;
  for (const TableDef& t : schema_tables()) {
    if (is_timetable_table(t)) timetable.push_back(t.name);
  }
  // These names follow the order of schema_tables. data_quality_issues is not among them, although
  // rows of it that concern the timetable are held to the same setup rule further down.
  EXPECT_THAT(timetable,
              ElementsAreArray({"timetable_workspaces", "kreta_master_data", "schedule_targets",
                                "target_memberships", "schedule_target_class_links", "parallel_blocks",
                                "parallel_block_items", "timetable_teaching_assignments",
                                "timetable_lesson_cards", "timetable_placements", "timetable_conflicts"}));
}

// Every school-year table, one fresh database each: rows of year A, year B and (where the column allows
// it) no year; a session pinned to A must see, count, find, change, delete and add only A's rows.
TEST(SchoolYearScope, EveryScopedTableIsConfinedToThePinnedYear) {
  for (const TableDef* scoped : workspace_scoped_tables()) {
    const TableDef& t = *scoped;
    SCOPED_TRACE(t.name);
    SchemaDatabase db;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t in_a = 0;
    std::int64_t in_b = 0;
    std::optional<std::int64_t> unassigned;
    {
      // Seeding needs an unscoped session, as a pinned one would refuse the rows of the other
      // year. It commits before the session under test starts.
      Session seed = db.unscoped_session();
      a = add_school_year(seed, "2025/2026");
      b = add_school_year(seed, "2026/2027");
      in_a = insert_minimal_row(seed, t, a);
      in_b = insert_minimal_row(seed, t, b);
      // Where the column may not be null, no unassigned row can exist, and the checks that need
      // one are passed over.
      if (t.column(SCHOOL_YEAR_COLUMN)->nullable) unassigned = insert_minimal_row(seed, t, std::nullopt);
      seed.commit();
    }
    // The starting counts are read from the database instead of being taken as 1, so the checks
    // below compare against whatever the seeding left in the table.
    const std::int64_t rows_of_a = db.committed_count(t.name, a);
    const std::int64_t rows_of_b = db.committed_count(t.name, b);
    const std::int64_t rows_without_year = db.committed_count(t.name, SchemaDatabase::kUnassigned);
    ASSERT_GE(rows_of_a, 1);

    Session session = db.session(a);
    // Reads: plain, counted, by primary key, and through a subquery on another (unscoped) table.
    const std::vector<Row> rows = session.select(Query(t));
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), rows_of_a);
    for (const Row& row : rows) EXPECT_EQ(row.get<std::int64_t>(std::string(SCHOOL_YEAR_COLUMN)), a);
    EXPECT_EQ(session.count(Query(t)), rows_of_a);
    EXPECT_TRUE(session.get(t, in_a).has_value());
    // A row of another year looks exactly like a missing one: get gives no value and does not
    // throw.
    EXPECT_FALSE(session.get(t, in_b).has_value());
    if (unassigned) {
      EXPECT_FALSE(session.get(t, *unassigned).has_value());
    }
    // The outer table is not scoped, but the subquery on the scoped table is. It yields just the
    // year of A's rows, so year B is absent although it has rows.
    const auto years =
        session.select(Query(require_table("school_year_workspaces"))
                           .where(Condition::in_query("id", Query(t), std::string(SCHOOL_YEAR_COLUMN))));
    EXPECT_EQ(ids_of(years), std::vector<std::int64_t>{a});
    // A subquery of the table inside a query of the table.
    EXPECT_EQ(session.count(Query(t).where(Condition::in_query("id", Query(t).where_eq("id", in_b), "id"))),
              0);

    // A statement over every row: only A's rows change; B's and the unassigned stay where they are.
    EXPECT_EQ(session.update_where(Query(t), {{std::string(SCHOOL_YEAR_COLUMN), a}}), rows_of_a);
    // A statement aimed at B's row matches nothing and reports 0. This differs from the object
    // writes below, which throw for the same row.
    EXPECT_EQ(session.update_where(Query(t).where_eq("id", in_b), {{std::string(SCHOOL_YEAR_COLUMN), a}}), 0);
    EXPECT_EQ(session.delete_where(Query(t).where_eq("id", in_b)), 0);
    // Object writes to a row of another year, or to an unassigned one, are refused.
    expect_other_year_refusal([&] { session.update_row(t, in_b, {{std::string(SCHOOL_YEAR_COLUMN), a}}); });
    expect_other_year_refusal([&] { session.delete_row(t, in_b); });
    if (unassigned) {
      expect_other_year_refusal([&] {
        session.update_row(t, *unassigned, {{std::string(SCHOOL_YEAR_COLUMN), a}});
      });
      expect_other_year_refusal([&] { session.delete_row(t, *unassigned); });
    }
    // ... and so is moving one of A's rows into B.
    expect_other_year_refusal([&] { session.update_row(t, in_a, {{std::string(SCHOOL_YEAR_COLUMN), b}}); });
    // Writing the pinned year onto a row that already has it is allowed and counts as one row;
    // what is refused is a change to another year.
    EXPECT_EQ(session.update_row(t, in_a, {{std::string(SCHOOL_YEAR_COLUMN), a}}), 1);

    // New rows: without a year they are stamped, with the pinned year they pass, with another one refused.
    const std::int64_t stamped = insert_minimal_row(session, t, std::nullopt);
    EXPECT_EQ(session.get(t, stamped)->get<std::int64_t>(std::string(SCHOOL_YEAR_COLUMN)), a);
    const std::int64_t explicit_a = insert_minimal_row(session, t, a);
    EXPECT_TRUE(session.get(t, explicit_a).has_value());
    expect_other_year_refusal([&] { insert_minimal_row(session, t, b); });

    // Deletes: by id and by statement, only A's rows.
    EXPECT_EQ(session.delete_row(t, explicit_a), 1);
    EXPECT_EQ(session.delete_where(Query(t).where_eq("id", stamped)), 1);
    EXPECT_EQ(session.delete_row(t, in_a), 1);
    session.commit();

    // Read back after the commit: the refused and empty writes must have left B's row in its year.
    EXPECT_EQ(stored_year(db, t, in_b), b);
    if (unassigned) {
      EXPECT_EQ(stored_year(db, t, *unassigned), std::nullopt);
    }
    // Year A gained two rows, the stamped one and the explicit one, and lost three, those two and
    // the seeded in_a. The count therefore ends one below where it started.
    EXPECT_EQ(db.committed_count(t.name, a), rows_of_a - 1);
    EXPECT_EQ(db.committed_count(t.name, b), rows_of_b);
    EXPECT_EQ(db.committed_count(t.name, SchemaDatabase::kUnassigned), rows_without_year);
  }
}

TEST(SchoolYearScope, UnpinnedSessionReadsEveryYearAndWritesRowsUnassigned) {
  SchemaDatabase db;
  const TableDef& students = require_table("students");
  std::int64_t a = 0;
  {
    Session seed = db.unscoped_session();
    a = add_school_year(seed, "2025/2026");
    const std::int64_t b = add_school_year(seed, "2026/2027");
    insert_minimal_row(seed, students, a);
    insert_minimal_row(seed, students, b);
    seed.commit();
  }
  // This session has no pinned year, so nothing is filtered and nothing is stamped.
  Session session = db.session();
  EXPECT_EQ(session.count(Query(students)), 2);
  const std::int64_t added = insert_minimal_row(session, students, std::nullopt);
  EXPECT_EQ(session.get(students, added)->get<std::int64_t>(std::string(SCHOOL_YEAR_COLUMN)), std::nullopt);
  // Three rows change: one of each year and the one just added without a year.
  EXPECT_EQ(session.update_where(Query(students), {{"full_name", std::string("Név")}}), 3);
  EXPECT_EQ(session.delete_row(students, added), 1);
}

TEST(SchoolYearScope, RecordedMigrationStateRefusesWritesOfAnUnpinnedSession) {
  SchemaDatabase db;
  const TableDef& students = require_table("students");
  std::int64_t existing = 0;
  {
    Session seed = db.unscoped_session();
    existing = insert_minimal_row(seed, students, std::nullopt);
    seed.commit();
  }
  Session session = db.session();
  // The mark is set on the session itself, without a row in app_settings. It is enough to stop
  // writes to school-year tables.
  session.info().set(info_keys::WORKSPACE_MIGRATION_REQUIRED, std::string(MIGRATION_STATE_AMBIGUOUS));
  EXPECT_EQ(session.count(Query(students)), 1);  // reads are not refused
  // Statement writes are refused with the text for no selected year, although the same mark makes
  // the object writes below ask for the migration.
  expect_refusal(
      [&] {
        session.update_where(Query(students), {{"full_name", std::string("X")}});
      },
      workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
  expect_refusal([&] { session.delete_where(Query(students)); }, workspace_errors::WORKSPACE_NOT_FOUND,
                 workspace_errors::NO_SELECTED_WORKSPACE);
  // Insert, update and delete of a single row must give the same refusal, so they run through one
  // loop.
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { insert_minimal_row(session, students, std::nullopt); },
           [&] {
             session.update_row(students, existing, {{"full_name", std::string("X")}});
           },
           [&] { session.delete_row(students, existing); },
       }) {
    expect_refusal(write, workspace_errors::WORKSPACE_MIGRATION_REQUIRED,
                   workspace_errors::MIGRATION_REQUIRED);
  }
  // Tables outside school-year scoping are never refused.
  write_setting(session, "institution_name", "Iskola");
  session.commit();
  // The seeded row is still the only one, so none of the refused writes reached the database with
  // the commit of the setting.
  EXPECT_EQ(db.committed_count("students"), 1);
}

TEST(SchoolYearScope, SessionPinnedToAMissingYearReadsNothingAndWritesOnlyExportLogs) {
  SchemaDatabase db;
  {
    Session seed = db.unscoped_session();
    const std::int64_t a = add_school_year(seed, "2025/2026");
    insert_minimal_row(seed, require_table("students"), a);
    seed.commit();
  }
  // No year has this id, as the seeding adds a single year. The session can still be opened with
  // it.
  constexpr std::int64_t kMissing = 999;
  Session session = db.session(kMissing);
  // Reading with a missing year is not an error; the filter simply matches no row.
  EXPECT_EQ(session.count(Query(require_table("students"))), 0);
  // A sample of student, site, timetable and finding tables: the missing year is reported first,
  // even for the lesson cards, which otherwise depend on the setup state.
  for (const char* name :
       {"students", "institution_sites", "timetable_lesson_cards", "data_quality_issues"}) {
    SCOPED_TRACE(name);
    expect_refusal([&] { insert_minimal_row(session, require_table(name), std::nullopt); },
                   workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
  }
  expect_refusal([&] { session.delete_where(Query(require_table("students"))); },
                 workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
  // An export-log row is exempt from the access check: it is stamped and reaches the database, where the
  // foreign key to the missing year refuses it.
  EXPECT_THROW(insert_minimal_row(session, require_table("export_logs"), std::nullopt), DatabaseError);
}

// The same missing year as in the test above, but now a migration state is stored in app_settings.
// The refusal changes from a year that cannot be found to a request for the migration.
TEST(SchoolYearScope, SessionPinnedToAMissingYearWithARecordedStateAsksForTheMigration) {
  SchemaDatabase db;
  {
    Session seed = db.unscoped_session();
    write_setting(seed, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE,
                  MIGRATION_STATE_SCHOOL_YEAR_MISSING);
    seed.commit();
  }
  Session session = db.session(999);
  expect_refusal([&] { insert_minimal_row(session, require_table("students"), std::nullopt); },
                 workspace_errors::WORKSPACE_MIGRATION_REQUIRED, workspace_errors::MIGRATION_REQUIRED);
}

// One write and whether the setup check must refuse it. The second argument is the id of a
// timetable finding seeded for the case, which the writes that need no existing row ignore.
struct SetupGateCase {
  const char* what;
  std::function<void(Session&, std::int64_t timetable_finding)> write;
  bool refused;
};

TEST(SchoolYearScope, TimetableWritesNeedAFinishedSetupAndOtherWritesDoNot) {
  const TableDef& findings = require_table("data_quality_issues");
  // For findings the entity_type of the row decides, not the table: a timetable finding is refused
  // and a student finding passes. The two deletions differ on purpose: removing the row as an
  // object is refused, while removing it by statement goes through and reports 1.
  const std::vector<SetupGateCase> cases = {
      {"lesson card added",
       [](Session& s, std::int64_t) {
         insert_minimal_row(s, require_table("timetable_lesson_cards"), std::nullopt);
       },
       true},
      {"timetable project added",
       [](Session& s, std::int64_t) {
         insert_minimal_row(s, require_table("timetable_workspaces"), std::nullopt);
       },
       true},
      {"lesson cards changed by statement",
       [](Session& s, std::int64_t) {
         s.update_where(Query(require_table("timetable_lesson_cards")), {{"note", std::string("x")}});
       },
       true},
      {"timetable finding added",
       [&](Session& s, std::int64_t) {
         insert_minimal_row(s, findings, std::nullopt, {{"entity_type", std::string("timetable")}});
       },
       true},
      {"timetable finding deleted as an object",
       [&](Session& s, std::int64_t id) { s.delete_row(findings, id); }, true},
      {"timetable finding deleted by statement",
       [&](Session& s, std::int64_t id) { EXPECT_EQ(s.delete_where(Query(findings).where_eq("id", id)), 1); },
       false},
      {"finding turned into a timetable finding",
       [&](Session& s, std::int64_t) {
         // The student finding itself may be inserted. The refusal has to come from the update,
         // which turns it into a timetable finding.
         const std::int64_t id =
             insert_minimal_row(s, findings, std::nullopt, {{"entity_type", std::string("student")}});
         s.update_row(findings, id, {{"entity_type", std::string("timetable")}});
       },
       true},
      {"student added",
       [](Session& s, std::int64_t) { insert_minimal_row(s, require_table("students"), std::nullopt); },
       false},
      {"student finding added",
       [&](Session& s, std::int64_t) {
         insert_minimal_row(s, findings, std::nullopt, {{"entity_type", std::string("student")}});
       },
       false},
      {"export log added",
       [](Session& s, std::int64_t) { insert_minimal_row(s, require_table("export_logs"), std::nullopt); },
       false},
  };
  for (const SetupGateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own database, as the permitted writes change the rows.
    SchemaDatabase db;
    std::int64_t year = 0;
    std::int64_t timetable_finding = 0;
    {
      Session seed = db.unscoped_session();
      // The year exists but its setup is not finished, which is the one condition that separates
      // the refused writes from the permitted ones here.
      year = add_school_year(seed, "2026/2027", /*setup_completed=*/false);
      timetable_finding =
          insert_minimal_row(seed, findings, year, {{"entity_type", std::string("timetable")}});
      seed.commit();
    }
    Session session = db.session(year);
    if (c.refused) {
      // This refusal has a title of its own, so it is passed explicitly instead of relying on the
      // default.
      expect_refusal([&] { c.write(session, timetable_finding); },
                     workspace_errors::WORKSPACE_SETUP_INCOMPLETE, workspace_errors::SETUP_INCOMPLETE,
                     workspace_errors::SETUP_INCOMPLETE_TITLE);
    } else {
      EXPECT_NO_THROW(c.write(session, timetable_finding));
    }
  }
}

TEST(SchoolYearScope, IncludeAllWorkspacesLiftsTheScopeForThatOneStatement) {
  SchemaDatabase db;
  const TableDef& students = require_table("students");
  std::int64_t a = 0;
  std::int64_t b = 0;
  {
    Session seed = db.unscoped_session();
    a = add_school_year(seed, "2025/2026");
    b = add_school_year(seed, "2026/2027");
    insert_minimal_row(seed, students, a);
    insert_minimal_row(seed, students, b);
    // A row without a year belongs to neither A nor B; the unscoped count of 3 includes it.
    insert_minimal_row(seed, students, std::nullopt);
    seed.commit();
  }
  Session session = db.session(a);
  EXPECT_EQ(session.select(Query(students).include_all_workspaces()).size(), 3u);
  EXPECT_EQ(session.count(Query(students).include_all_workspaces()), 3);
  EXPECT_EQ(session.count(Query(students)), 1);  // the next statement is scoped again
  // Lifting the scope works for writes as well: all three rows change although the session is
  // pinned to year A.
  EXPECT_EQ(session.update_where(Query(students).include_all_workspaces(), {{"full_name", std::string("X")}}),
            3);
  // Other conditions still apply to an unscoped statement, so just the one row of year B is
  // deleted.
  EXPECT_EQ(session.delete_where(
                Query(students).include_all_workspaces().where_eq(std::string(SCHOOL_YEAR_COLUMN), b)),
            1);
  session.commit();
  // Three rows were seeded and one was deleted, which leaves the row of A and the unassigned one.
  EXPECT_EQ(db.committed_count("students"), 2);
}

TEST(SchoolYearScope, BypassFlagSwitchesScopingOffForTheSessionAndIsRestoredAfterwards) {
  SchemaDatabase db;
  const TableDef& students = require_table("students");
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t of_b = 0;
  {
    Session seed = db.unscoped_session();
    a = add_school_year(seed, "2025/2026");
    b = add_school_year(seed, "2026/2027");
    insert_minimal_row(seed, students, a);
    of_b = insert_minimal_row(seed, students, b);
    seed.commit();
  }
  Session session = db.session(a);
  {
    // Scoping is off as long as this object lives. Within the block the session reads both years
    // and may change and add rows of year B.
    ScopedSessionFlag bypass(session, info_keys::WORKSPACE_GUARD_BYPASS);
    EXPECT_EQ(session.count(Query(students)), 2);
    EXPECT_EQ(session.update_row(students, of_b, {{"full_name", std::string("X")}}), 1);
    const std::int64_t added = insert_minimal_row(session, students, b);
    // The row keeps the year it was given; without the flag the insert would be refused.
    EXPECT_EQ(session.get(students, added)->get<std::int64_t>(std::string(SCHOOL_YEAR_COLUMN)), b);
    { ScopedSessionFlag nested(session, info_keys::WORKSPACE_GUARD_BYPASS); }
    EXPECT_TRUE(session.info().flag(info_keys::WORKSPACE_GUARD_BYPASS));  // restored, not cleared
  }
  // The flag did not exist before the block, so restoring means removing the entry, not leaving it
  // there with the value false.
  EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
  // Two rows of B exist in this open transaction by now, yet the count is 1 again, so scoping is
  // back at once.
  EXPECT_EQ(session.count(Query(students)), 1);
  expect_other_year_refusal([&] { session.delete_row(students, of_b); });
}

TEST(SchoolYearScope, AccessCheckIsNotStartedAgainWhileOneIsRunning) {
  SchemaDatabase db;
  std::int64_t year = 0;
  {
    Session seed = db.unscoped_session();
    year = add_school_year(seed, "2026/2027", /*setup_completed=*/false);
    seed.commit();
  }
  Session session = db.session(year);
  // Sets by hand the mark that stands for a check in progress. It keeps the queries of the check
  // itself from starting another one.
  session.info().set(info_keys::WORKSPACE_GUARD_CHECKING, true);
  // The year's setup is unfinished, so this insert would normally be refused; it passes because
  // the check is skipped.
  const std::int64_t card =
      insert_minimal_row(session, require_table("timetable_lesson_cards"), std::nullopt);
  // Stamped and confined all the same; only the check itself is skipped.
  EXPECT_EQ(session.get(require_table("timetable_lesson_cards"), card)
                ->get<std::int64_t>(std::string(SCHOOL_YEAR_COLUMN)),
            year);
  session.info().erase(info_keys::WORKSPACE_GUARD_CHECKING);
  // With the mark gone, the same insert is refused, which shows that the mark alone let the first
  // one through.
  expect_refusal([&] { insert_minimal_row(session, require_table("timetable_lesson_cards"), std::nullopt); },
                 workspace_errors::WORKSPACE_SETUP_INCOMPLETE, workspace_errors::SETUP_INCOMPLETE,
                 workspace_errors::SETUP_INCOMPLETE_TITLE);
  EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_CHECKING));  // removed after the check
}

TEST(SchoolYearScope, RawSqlIsNeverScoped) {
  SchemaDatabase db;
  std::int64_t a = 0;
  {
    Session seed = db.unscoped_session();
    a = add_school_year(seed, "2025/2026");
    const std::int64_t b = add_school_year(seed, "2026/2027");
    insert_minimal_row(seed, require_table("students"), a);
    insert_minimal_row(seed, require_table("students"), b);
    seed.commit();
  }
  Session session = db.session(a);
  // The session is pinned to one year, yet the count covers both students. Callers of raw SQL have
  // to add the year condition themselves.
  EXPECT_EQ(std::get<std::int64_t>(session.query_unscoped_sql("SELECT count(*) FROM students").front().at(0)),
            2);
}

}  // namespace
}  // namespace dorvas
