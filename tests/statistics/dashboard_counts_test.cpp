/*
 * Checks the figures on the dashboard against rows written into a test database. The fixture seeds
 * two school years and offers helpers that insert targets, employees, findings and imports; each
 * database test opens a session for one year, fills it and calls dashboard_counts on that session.
 * Two scopes are checked: rows of another year must not leak in, and timetable rows must come from
 * the active project alone. Further tests cover the sorting of employees into groups and the
 * choice of the last import, on which setup_summary must agree.
 */
#include "app/statistics/dashboard_counts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/projects/project_settings.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::SchemaDatabase;

class DashboardCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed session is unscoped because the school years it could be bound to do not exist yet.
    // They are committed here, before a test opens its own session with one of these ids.
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    other_year_ = testing::add_school_year(seed, "2025/2026");
    seed.commit();
  }

  // Works for row types that to_insert_values accepts. The row and the table name must belong
  // together, as they are passed separately, and the result serves as the id of the new row.
  template <class RowType>
  std::int64_t add(Session& s, const char* table, const RowType& row) const {
    return s.insert(require_table(table), to_insert_values(row));
  }

  // Defaults describe an active target with no size, category or project, so a test names only
  // what matters to it. The running number gives every target a name of its own, used for both
  // name fields.
  std::int64_t add_target(Session& s, std::string type, std::optional<std::int64_t> size = std::nullopt,
                          bool active = true, std::optional<std::string> category = std::nullopt,
                          std::optional<std::int64_t> project = std::nullopt) const {
    ScheduleTarget target;
    target.workspace_id = project;
    target.target_type = std::move(type);
    target.name = target.kreta_name = "cél " + std::to_string(++names_);
    target.student_count = size;
    target.is_active = active;
    target.target_category = std::move(category);
    return add(s, "schedule_targets", target);
  }

  // Category and title have no default because they decide the employee's group; the status does,
  // as most tests want an active employee.
  std::int64_t add_employee(Session& s, std::optional<std::string> category, std::optional<std::string> title,
                            std::optional<std::string> status = "Aktív") const {
    Employee employee;
    employee.full_name = "Dolgozó " + std::to_string(++names_);
    employee.job_category = std::move(category);
    employee.job_title = std::move(title);
    employee.employment_status = std::move(status);
    return add(s, "employees", employee);
  }

  // The default status "Hiba" leaves the finding open, so it counts unless a test passes a
  // reviewed status.
  std::int64_t add_finding(Session& s, std::string severity, std::string status = "Hiba") const {
    DataQualityIssue finding;
    finding.entity_type = "student";
    finding.check_key = "minta";
    finding.severity = std::move(severity);
    finding.title = "cím";
    finding.description = "leírás";
    finding.status = std::move(status);
    return add(s, "data_quality_issues", finding);
  }

  // A registry import of `key`; with `recorded`, its stored source file too.
  std::int64_t add_import(Session& s, std::string key, std::int64_t imported, DateTime created,
                          bool recorded = true, std::string status = "Importálva") const {
    ImportBatch batch;
    batch.export_type = key;
    batch.filename = key + ".xlsx";
    batch.stored_path = "/tárolt/" + batch.filename;
    batch.status = std::move(status);
    batch.row_count = imported;
    batch.imported_count = imported;
    batch.created_at = created;
    // The batch goes in first, because the source row refers to it by id.
    const std::int64_t id = add(s, "import_batches", batch);
    if (recorded) {
      ImportSource source;
      source.import_batch_id = id;
      source.source_key = key;
      source.source_name = key;
      source.filename = batch.filename;
      source.stored_path = batch.stored_path;
      source.row_count = imported;
      add(s, "import_sources", source);
    }
    return id;
  }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
  // Mutable so that the const helpers can draw the next number; targets and employees share the
  // counter.
  mutable int names_ = 0;
};

TEST_F(DashboardCountsTest, AnEmptyYearCountsNothing) {
  Session s = db_.session(year_);
  const DashboardCounts counts = dashboard_counts(s);
  EXPECT_EQ(counts.students, 0);
  EXPECT_EQ(counts.classes, 0);
  // With no class there is no mean, so the value is absent rather than zero.
  EXPECT_FALSE(counts.class_average_size);
  EXPECT_EQ(counts.timetable_export_status, "Nincs export");
  EXPECT_EQ(counts.timetable_export_hint, "Még nincs KRÉTA export");
  EXPECT_FALSE(counts.last_import);
  EXPECT_EQ(counts.critical_issues, 0);
}

TEST_F(DashboardCountsTest, TargetsPeopleFindingsAndTheTimetableExport) {
  Session s = db_.session(year_);
  // Only the two classes with a size enter the mean, (20 + 21) / 2 = 20.5, while the class count
  // is 3.
  add_target(s, "class", 20);
  add_target(s, "class", 21);
  add_target(s, "class");             // no size: not in the mean
  add_target(s, "class", 99, false);  // inactive: nowhere
  // Four active groups follow, but just two group types: both language groups share one category,
  // and the blank category is not counted as a type. The inactive technical group adds to neither
  // figure.
  add_target(s, "split_group", std::nullopt, true, "idegen_nyelv_bontas");
  add_target(s, "group", std::nullopt, true, "idegen_nyelv_bontas");
  add_target(s, "club_group", std::nullopt, true, "szakkor");
  add_target(s, "group", std::nullopt, true, "");
  add_target(s, "technical_group", std::nullopt, false, "ugyelet");

  // These six split evenly, two to each group. The employee marked "Megszűnt" still counts as NOKS
  // and in the total of 6; only active_employees leaves that row out and gives 5.
  add_employee(s, "Nevelő-oktató munkát közvetlenül segítő", "Pedagógiai asszisztens");
  add_employee(s, "Óvodapedagógus", std::nullopt);
  add_employee(s, std::nullopt, "Tanító");
  add_employee(s, "NOKS", std::nullopt, "Megszűnt");
  add_employee(s, std::nullopt, std::nullopt);
  add_employee(s, "Technikai dolgozó", "Karbantartó");

  // One object serves for both students, so the flags of the first must be cleared before the
  // second insert; otherwise sni and guest_students would come out as 2. The second student has
  // left, yet still counts towards btmn: the status narrows active_students, not the flag counts.
  Student student;
  student.full_name = "Tanuló Tamás";
  student.relationship_status = "Aktív";
  student.is_sni = true;
  student.guest_student = true;
  add(s, "students", student);
  student.full_name = "Tanuló Teréz";
  student.relationship_status = "Megszűnt";
  student.is_sni = false;
  student.guest_student = false;
  student.is_btmn = true;
  add(s, "students", student);

  // Three critical findings stay open: the plain one, "ACCEPTED" and the one with a blank status.
  // Warnings take in both "Figyelmeztetés" and "Gyanús adat", which makes 2, and "Információ"
  // belongs to neither figure.
  add_finding(s, "Kritikus");
  add_finding(s, "Kritikus", "Nem hiba");   // reviewed: not counted
  add_finding(s, "Kritikus", "Elfogadva");  // an older spelling of the same
  add_finding(s, "Kritikus", "ACCEPTED");   // not one of the stored spellings: still open
  add_finding(s, "Kritikus", "");
  add_finding(s, "Figyelmeztetés");
  add_finding(s, "Gyanús adat", "");
  add_finding(s, "Információ");

  // A single logged export of this type is enough to turn the status to "Kész".
  ExportLog log;
  log.export_type = "kreta_timetable";
  log.filename = "orarend.xlsx";
  log.path = "/exports/orarend.xlsx";
  add(s, "export_logs", log);

  const DashboardCounts counts = dashboard_counts(s);
  EXPECT_EQ(counts.classes, 3);
  EXPECT_EQ(counts.class_average_size, 20.5);
  EXPECT_EQ(counts.groups, 4);
  EXPECT_EQ(counts.group_type_count, 2);
  EXPECT_EQ(counts.noks, 2);
  EXPECT_EQ(counts.pedagogues, 2);
  EXPECT_EQ(counts.other_employees, 2);
  EXPECT_EQ(counts.employees, 6);
  EXPECT_EQ(counts.active_employees, 5);
  EXPECT_EQ(counts.students, 2);
  EXPECT_EQ(counts.active_students, 1);
  EXPECT_EQ(counts.sni, 1);
  EXPECT_EQ(counts.btmn, 1);
  EXPECT_EQ(counts.guest_students, 1);
  EXPECT_EQ(counts.critical_issues, 3);
  EXPECT_EQ(counts.warnings, 2);
  EXPECT_EQ(counts.timetable_export_status, "Kész");
  EXPECT_EQ(counts.timetable_export_hint, "Utolsó KRÉTA export elérhető");

  // Another year's rows count there only.
  Session other = db_.session(other_year_);
  const DashboardCounts elsewhere = dashboard_counts(other);
  EXPECT_EQ(elsewhere.classes, 0);
  EXPECT_EQ(elsewhere.employees, 0);
  EXPECT_EQ(elsewhere.timetable_export_status, "Nincs export");
}

// Two projects of one school each hold its targets: the tiles show one school, the active project's.
TEST_F(DashboardCountsTest, TimetableRowsAreTheActiveProjectsOnly) {
  Session s = db_.session(year_);
  // The opening time matters here: it decides which project is taken when no choice is stored.
  const auto project = [&](std::string name, DateTime opened) {
    TimetableWorkspace row;
    row.school_year_workspace_id = year_;
    row.name = std::move(name);
    row.created_at = row.updated_at = row.last_opened_at = opened;
    return add(s, "timetable_workspaces", row);
  };
  const std::int64_t older = project("Első", DateTime{{2026, 9, 1}, 8, 0, 0, 0});
  const std::int64_t newer = project("Második", DateTime{{2026, 9, 2}, 8, 0, 0, 0});
  // The numbers are built to tell the projects apart. Class sizes run from 20 upwards, so two
  // classes average 20.5 and one averages 20.0. Every group gets a category of its own, which
  // makes the number of group types equal the number of groups.
  const auto fill = [&](std::int64_t id, int classes, int groups, int assignments) {
    for (int i = 0; i < classes; ++i) add_target(s, "class", 20 + i, true, std::nullopt, id);
    for (int i = 0; i < groups; ++i)
      add_target(s, "group", std::nullopt, true, "csoport" + std::to_string(i), id);
    for (int i = 0; i < assignments; ++i) {
      TimetableTeachingAssignment assignment;
      assignment.workspace_id = id;
      assignment.teacher_name = "Tanár " + std::to_string(i);
      assignment.subject_name = "Tárgy";
      add(s, "timetable_teaching_assignments", assignment);
    }
  };
  // If the projects were mixed, the classes would come to 3 and the assignments to 5, which none
  // of the cases below expects.
  fill(older, 2, 3, 4);
  fill(newer, 1, 1, 1);
  s.commit();

  struct Case {
    const char* what;
    std::optional<std::int64_t> stored_active;
    std::int64_t classes, groups, group_types, assignments;
    double average;
  };
  const Case cases[] = {
      {"the stored active project", older, 2, 3, 3, 4, 20.5},
      {"the other one once it is active", newer, 1, 1, 1, 1, 20.0},
      // no stored choice: the most recently opened one, as the timetable pages pick it
      {"no stored choice", std::nullopt, 1, 1, 1, 1, 20.0},
  };
  for (const Case& c : cases) {
    // An empty text stands for no stored choice. The setting changes between counts in one
    // session, so each count has to read it afresh.
    set_setting(s, active_workspace_key(s), c.stored_active ? std::to_string(*c.stored_active) : "");
    const DashboardCounts counts = dashboard_counts(s);
    EXPECT_EQ(counts.classes, c.classes) << c.what;
    EXPECT_EQ(counts.groups, c.groups) << c.what;
    EXPECT_EQ(counts.group_type_count, c.group_types) << c.what;
    EXPECT_EQ(counts.timetable_assignments, c.assignments) << c.what;
    EXPECT_EQ(counts.class_average_size, c.average) << c.what;
  }
  // Counting reads only: the fallback is not stored as the active project.
  EXPECT_EQ(get_setting(s, active_workspace_key(s)), "");
}

TEST_F(DashboardCountsTest, EmployeeGroupsFromTheFoldedJobText) {
  struct Case {
    std::optional<std::string> category, title;
    EmployeeGroup group;
  };
  // Either field can decide: "Gyógypedagógus" is found in the title with no category present, and
  // "ﬁzikus" says nothing by itself but is joined by "Tanító". An employee with neither field
  // falls into the other group.
  const Case cases[] = {
      {"Nevelő-oktató munkát közvetlenül segítő", std::nullopt, EmployeeGroup::noks},
      {"NOKS dolgozó", std::nullopt, EmployeeGroup::noks},
      // all three words are needed, punctuation and blanks stay as they are
      {"Nevelő oktató munkát segítő", std::nullopt, EmployeeGroup::pedagogue},
      {"Óvodapedagógus", std::nullopt, EmployeeGroup::pedagogue},
      {std::nullopt, "Gyógypedagógus", EmployeeGroup::pedagogue},
      {"Pedagógus", "Tanár", EmployeeGroup::pedagogue},
      {"ﬁzikus", "Tanító", EmployeeGroup::pedagogue},
      {std::nullopt, std::nullopt, EmployeeGroup::other},
      {"Gazdasági", "Könyvelő", EmployeeGroup::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(employee_group(c.category, c.title), c.group)
        << c.category.value_or("-") << " / " << c.title.value_or("-");
  }
  // Category and title are joined by one blank after folding; the hyphen survives, so word
  // patterns must allow for it.
  EXPECT_EQ(_job_text("Nevelő-oktató", "MUNKÁT"), "nevelo-oktato munkat");
  // The ligature folds to two letters, and the joining blank stays even when the title is missing.
  EXPECT_EQ(_job_text("ﬁ", std::nullopt), "fi ");
}

TEST_F(DashboardCountsTest, TheLastImportIsTheNewestSuccessfulRecordedOne) {
  Session s = db_.session(year_);
  add_import(s, "student", 10, DateTime{{2026, 9, 1}, 8, 0, 0, 0});
  const std::int64_t employee = add_import(s, "employee", 5, DateTime{{2026, 9, 2}, 8, 0, 0, 0});
  // Newer, but not successful or without a stored source file: passed over.
  add_import(s, "student", 0, DateTime{{2026, 9, 3}, 8, 0, 0, 0});
  add_import(s, "student", 10, DateTime{{2026, 9, 4}, 8, 0, 0, 0}, true, "Hibás");
  add_import(s, "employee", 10, DateTime{{2026, 9, 5}, 8, 0, 0, 0}, false);
  // This one has rows, a good status and a stored source, but its key names no known source, so it
  // is passed over too.
  add_import(s, "ismeretlen_forras", 10, DateTime{{2026, 9, 6}, 8, 0, 0, 0});
  // The import of 2 September wins although four later batches exist, so the filters must apply
  // before the newest is chosen.
  EXPECT_EQ(dashboard_counts(s).last_import.value().id, employee);

  // A later import that meets all the conditions takes over, even from a different source.
  const std::int64_t again = add_import(s, "student", 12, DateTime{{2026, 9, 7}, 8, 0, 0, 0});
  EXPECT_EQ(dashboard_counts(s).last_import.value().id, again);
  EXPECT_EQ(setup_summary(s).last_import.value().id, again);
}

}  // namespace
}  // namespace dorvas
