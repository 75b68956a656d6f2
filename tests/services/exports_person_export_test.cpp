/*
 * Checks the student and employee list exports, and the query that lists stored students. The
 * export tests pass persons built in memory straight to the export functions, then read back the
 * workbook and the committed log row; the list source tests store and commit rows first and call
 * get_students. A nullopt destination means the exports folder, while a given path is used as it
 * is. Cells are mostly compared through describe_value, whose type prefix tells a missing cell
 * from a false one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/app_dirs.h"
#include "app/services/exports/person_export.h"
#include "app/services/people/people_lists.h"
#include "tests/services/exports_fixture.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::describe_value;
using testing::ExportEnvironment;
using testing::read_first_sheet;
using testing::text_of;
using testing::texts;

// Counted from zero, so this is the ninth header; it has to move along with the column order
// asserted in the student list test.
constexpr std::size_t kSniColumn = 8;  // "SNI" in the student list's columns

Value cell(const std::vector<Value>& row, std::size_t index) {
  // A row can be read back shorter than the header, so an index past its end gives a default Value
  // instead of reading out of range.
  return index < row.size() ? row[index] : Value();
}

Student student_named(std::string name) {
  Student student;
  student.full_name = std::move(name);
  return student;
}

TEST(PersonExport, StudentListHasTheDefaultColumnsAndIsLogged) {
  ExportEnvironment env;
  Session session = env.session();
  Student student = student_named("  Kiss   Anna ");
  student.education_id = "71234567890";
  student.mother_name = "KRÉTA export kell";
  student.birth_date = Date{2014, 5, 6};
  student.age = 11;
  student.gender = "Lány";
  const auto path = export_student_rows(session, {student}, std::nullopt);

  xlsx::Workbook workbook(path);
  EXPECT_EQ(workbook.sheet_names(), std::vector<std::string>{"Tanulók"});
  const auto rows = read_first_sheet(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]),
            (std::vector<std::string>{"Oktatási azonosító", "Viselt név", "Anyja neve", "Születési dátum",
                                      "Életkor", "Nem", "Jogviszony státusza", "Jogviszony jellege", "SNI",
                                      "BTMN", "Jogviszony kezdete"}));
  // The identifier stays text although it is all digits; the age below is written as a number.
  EXPECT_EQ(describe_value(cell(rows[1], 0)), "text:71234567890");
  // Outer blanks are dropped and inner runs shrink to one: "  Kiss   Anna " becomes "Kiss Anna".
  EXPECT_EQ(describe_value(cell(rows[1], 1)), "text:Kiss Anna");
  EXPECT_EQ(describe_value(cell(rows[1], 2)), "missing") << "a source placeholder is no data";
  EXPECT_EQ(describe_value(cell(rows[1], 3)), "date:2014-05-06");
  EXPECT_EQ(describe_value(cell(rows[1], 4)), "int:11");
  EXPECT_EQ(describe_value(cell(rows[1], 5)), "text:Lány");
  // The filter grows with the data: a header and one student make rows 1 to 2.
  EXPECT_EQ(xlsx::Workbook(path).sheet_layout(0).auto_filter, "A1:K2");

  const auto logs = env.committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "tanulok");
  EXPECT_EQ(logs[0].path, path.string());
  EXPECT_EQ(path.parent_path(), exports_dir());
}

struct FlagCase {
  const char* name;
  bool stored;
  std::string raw_data_json;
  std::string expected;
};

class StudentFlagCell : public ::testing::TestWithParam<FlagCase> {};

// A stored false cannot tell "no" from "never stated", so the raw source row decides whether the
// cell is filled at all.
TEST_P(StudentFlagCell, IsEmptyUnlessTheSourceRowCarriedIt) {
  const FlagCase& c = GetParam();
  ExportEnvironment env;
  Session session = env.session();
  Student student = student_named("Kiss Anna");
  student.is_sni = c.stored;
  student.raw_data_json = c.raw_data_json;
  const auto rows = read_first_sheet(export_student_rows(session, {student}, std::nullopt));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(describe_value(cell(rows[1], kSniColumn)), c.expected);
}

// In column_missing_flag_stored_true the flag is true but the raw row is "{}", and the cell still
// stays empty. Raw text that is not JSON counts as carrying nothing and does not stop the export.
// The key may be the Hungarian header or the field name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StudentFlagCell,
    ::testing::Values(FlagCase{"column_missing", false, R"({"Viselt név":"Kiss Anna"})", "missing"},
                      FlagCase{"column_missing_flag_stored_true", true, "{}", "missing"},
                      FlagCase{"cell_empty", false, R"({"Sajátos nevelési igényű":""})", "missing"},
                      FlagCase{"cell_blank", false, R"({"Sajátos nevelési igényű":"   "})", "missing"},
                      FlagCase{"cell_null", false, R"({"Sajátos nevelési igényű":null})", "missing"},
                      FlagCase{"says_no", false, R"({"Sajátos nevelési igényű":"Nem"})", "bool:false"},
                      FlagCase{"says_yes", true, R"({"Sajátos nevelési igényű":"Igen"})", "bool:true"},
                      FlagCase{"under_the_field_name", true, R"({"is_sni":"igen"})", "bool:true"},
                      FlagCase{"unreadable_row", true, "{not json", "missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersonExport, EmployeeJobCategoryIsCleanedAsAnOpenEndedLabel) {
  ExportEnvironment env;
  Session session = env.session();
  Employee employee;
  employee.full_name = "Nagy Béla";
  employee.job_category = "Pedagógus - nincs megadva";
  employee.job_title = "  tanító  ";
  const auto path = export_employee_rows(session, {employee}, std::nullopt);

  xlsx::Workbook workbook(path);
  EXPECT_EQ(workbook.sheet_names(), std::vector<std::string>{"Alkalmazottak"});
  const auto rows = read_first_sheet(path);
  ASSERT_EQ(rows.size(), 2u);
  // Stops the test here if the header is short, because the next line indexes it unchecked.
  ASSERT_EQ(rows[0].size(), 16u);
  EXPECT_EQ(text_of(rows[0][9]), "Munkakör kategória");
  // Only the placeholder words are cut from "Pedagógus - nincs megadva"; the dash before them
  // stays.
  EXPECT_EQ(describe_value(cell(rows[1], 9)), "text:Pedagógus -");
  EXPECT_EQ(describe_value(cell(rows[1], 10)), "text:tanító");
  EXPECT_EQ(env.committed_logs().at(0).export_type, "alkalmazottak");
}

TEST(PersonExport, ExplicitDestinationIsWrittenWithItsFoldersAndLoggedUnderItsName) {
  ExportEnvironment env;
  Session session = env.session();
  // Neither "Asztal" nor "Őszi lista" exists yet, so the export has to create both. The dot in
  // "9.A" must survive in the logged name.
  const auto destination = env.home() / "Asztal" / "Őszi lista" / "Tanulók 9.A.xlsx";
  const auto path = export_student_rows(session, {student_named("Kiss Anna")}, destination);

  EXPECT_EQ(path, destination);
  EXPECT_TRUE(std::filesystem::is_regular_file(destination));
  EXPECT_TRUE(std::filesystem::is_directory(exports_dir())) << "the export folder is made even so";
  const auto logs = env.committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].filename, "Tanulók 9.A.xlsx");
  EXPECT_EQ(logs[0].path, destination.string());
}

TEST(PersonExport, UnwritableDestinationIsRaisedAndNothingIsLogged) {
  ExportEnvironment env;
  Session session = env.session();
  const auto blocker = env.home() / "file";
  std::ofstream(blocker) << "x";
  EXPECT_ANY_THROW(export_student_rows(session, {student_named("Kiss Anna")}, blocker / "lista.xlsx"));
  // Ends whatever the failed export left open in this session before another session reads the
  // log.
  session.rollback();
  EXPECT_TRUE(env.committed_logs().empty());
}

TEST(PersonListSource, ListsTheSchoolYearsPersonsInHungarianNameOrder) {
  ExportEnvironment env;
  {
    Session other = env.other_year_session();
    // Stored and committed under the other year, so this name would turn up among the "A" names if
    // the list ignored the school year.
    other.insert(require_table("students"), to_insert_values(student_named("Ábel Másik")));
    other.commit();
  }
  Session session = env.session();
  // Inserted out of order, with names for which plain character codes would give another result:
  // "Csizmár" before "Cukor", and "Ábrahám" last.
  for (const char* name : {"Zsolt Zoltán", "Ábrahám Éva", "Csizmár Ede", "Cukor Dezső", "Abai Béla"}) {
    session.insert(require_table("students"), to_insert_values(student_named(name)));
  }
  session.commit();

  std::vector<std::string> names;
  for (const Student& student : get_students(session, person_filters({}), StoredRow::read))
    names.push_back(student.full_name.value_or(""));
  // Hungarian order: "A" and "Á" weigh alike at first, "Cs" is a letter of its own after every "C".
  EXPECT_EQ(names, (std::vector<std::string>{"Abai Béla", "Ábrahám Éva", "Cukor Dezső", "Csizmár Ede",
                                             "Zsolt Zoltán"}));
}

TEST(PersonListSource, TakesTheListPagesFiltersAndSortWithTheStoredRows) {
  ExportEnvironment env;
  Session session = env.session();
  struct Seed {
    const char* name;
    bool sni;
    std::int64_t age;
  };
  // Nagy Béla has no flag, and his age of 8 falls between 7 and 9, so he would show up in the
  // middle if the filter failed. The ages also tell number order from text order, where "12" would
  // come before "7".
  for (const Seed& seed : std::vector<Seed>{{"Kiss Anna", true, 12},
                                            {"Nagy Béla", false, 8},
                                            {"Tóth Cecília", true, 7},
                                            {"Varga Dénes", true, 9}}) {
    Student student = student_named(seed.name);
    student.is_sni = seed.sni;
    student.age = seed.age;
    student.raw_data_json = R"({"Sajátos nevelési igényű":"Igen"})";
    session.insert(require_table("students"), to_insert_values(student));
  }
  session.commit();

  std::vector<std::string> names;
  for (const Student& student :
       get_students(session, person_filters({{"quick", "sni"}, {"sort", "age"}}), StoredRow::read)) {
    names.push_back(student.full_name.value_or(""));
    // The raw row has to come along, because the flag cells of the student export stay empty
    // without it.
    EXPECT_EQ(student.raw_data_json, R"({"Sajátos nevelési igényű":"Igen"})");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Tóth Cecília", "Varga Dénes", "Kiss Anna"}));
}

}  // namespace
}  // namespace dorvas
