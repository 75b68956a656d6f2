// The people lists: every filter, quick filter and sort of the student and employee lists, the finding
// filter against the open-finding counts, class names and the export notice.

#include "app/services/people/people_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/findings/finding_status.h"
#include "tests/services/people_fixture.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::add_finding;
using testing::add_record;
using testing::add_source_file;
using testing::SchemaDatabase;
using Names = std::vector<std::string>;

// One row of a table test. expected is compared as a sequence, so it fixes the order of the list
// as well as its members.
struct FilterCase {
  const char* name;
  PersonFilters filters;
  Names expected;
};

// Keeps the list's order and gives a person without a name a placeholder, so that such a person
// still takes a place in the comparison instead of vanishing from it.
template <class Person>
Names names_of(const std::vector<Person>& people) {
  Names names;
  for (const Person& person : people) names.push_back(person.full_name.value_or("(nincs név)"));
  return names;
}

class PeopleLists : public ::testing::Test {
 protected:
  PeopleLists() {
    // The year has to be written through an unscoped session: session() pins year_, which is still
    // 0 at this point. The commit makes the year available to the sessions opened later.
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2025/2026");
    seed.commit();
  }

  // Opens a new session on each call, pinned to the one school year. Rows written through one such
  // session need a commit before a test can count on reading them through another.
  Session session() const { return db_.session(year_); }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
};

// Six students whose Hungarian order differs from byte order ("Á" after "E" in bytes, "Cz" before "Cs"
// in Hungarian).
class StudentLists : public PeopleLists {
 protected:
  StudentLists() {
    Session s = session();
    // Fills the common fields, lets adjust change any of them, and only then inserts. An
    // adjustment made after add_student_row would not reach the database.
    auto add = [&](std::string name, std::optional<std::int64_t> age, std::optional<Date> birth,
                   std::string status, std::optional<std::string> mother, std::optional<std::string> gender,
                   auto&& adjust) {
      Student student;
      student.full_name = std::move(name);
      // The number is the insertion index, because ids_ grows only after the insert. Ecet is
      // fifth, so index 4 gives "710000000004", which is the one id that contains the
      // "10000000004" searched for below.
      student.education_id = "7" + std::to_string(10000000000 + ids_.size());
      student.age = age;
      student.birth_date = birth;
      student.relationship_status = std::move(status);
      student.mother_name = std::move(mother);
      student.gender = std::move(gender);
      adjust(student);
      ids_.push_back(testing::add_student_row(s, student));
    };
    auto none = [](Student&) {};
    // The row with nothing known: no age, birth date, mother, gender or education id. It shows
    // where missing values sort and that age limits leave them out. Its pause date makes it
    // suspended although its status also counts as active.
    add("Éles Ferenc", std::nullopt, std::nullopt, "Jogviszonyban áll", std::nullopt, std::nullopt,
        [](Student& st) {
          st.education_id.reset();
          st.relationship_pause_start = Date{2025, 11, 1};
        });
    add("Ács Ádám", 10, Date{2015, 5, 1}, "Jogviszonyban áll", "Kiss Éva", "Fiú",
        [](Student& st) { st.is_sni = true; });
    // Born on the last day of 2018, so a birth_year range that stopped short of 31 December would
    // lose this row.
    add("Csonka Dénes", 7, Date{2018, 12, 31}, "Megszűnt", "ÉVA Nagy", "Fiú",
        [](Student& st) { st.individual_work_schedule = true; });
    // Suspended by status alone, in capitals and without a pause date, so the quick filter has to
    // ignore case for "Ü" as well.
    add("Bakó Cecília", 12, Date{2013, 1, 10}, "SZÜNETEL", "Nagy Ilona", "Lány", [](Student& st) {
      st.guest_student = true;
      st.hh_hhh_start_date = Date{2024, 9, 1};
    });
    add("Ecet Gábor", 16, Date{2009, 2, 2}, "Aktív", "Fekete Rita", "Fiú", none);
    // "Inaktív" contains "aktív" once case is ignored. The quick filter for active students must
    // leave this row out, so a plain contains match on the status would fail.
    add("Czakó Hanna", 15, Date{2010, 6, 1}, "Inaktív", "Fehér Rita", "Lány", none);
    // Ács has an open finding, Bakó only one marked as no error; a finding of another entity type
    // under Czakó's id does not count for the student.
    add_finding(s, "student", ids_[1], "Hiba");
    // Separates two rules: the issue filter counts this finding, while _issue_counts_for does not.
    add_finding(s, "student", ids_[3], std::string(PERSISTED_NOT_ERROR_VALUES[0]));
    add_finding(s, "employee", ids_[5], "Hiba");
    // The tests read through sessions of their own, so the rows must be committed here.
    s.commit();
  }

  std::vector<std::int64_t> ids_;  // in insertion order: Éles, Ács, Csonka, Bakó, Ecet, Czakó
};

TEST_F(StudentLists, FiltersQuickFiltersAndFlags) {
  // "Cs" is a letter of its own after "C" in Hungarian, which puts "Cz" first, and "É" ranks with
  // "E", so "Ec" comes before "Él". The same list is also the expected result wherever a filter
  // value is not understood and therefore ignored.
  const Names all = {"Ács Ádám", "Bakó Cecília", "Czakó Hanna", "Csonka Dénes", "Ecet Gábor", "Éles Ferenc"};
  // Some expectations rest on exact limits. Ages are 10, 7, 12, 16 and 15 with one missing: upper
  // takes 10, 12 and 15 but not 16, lower takes 7 and 10, and the missing age is in neither. For
  // "_cs" the wildcard needs one character before "cs": "Ács" has it, while "Csonka" starts with
  // those letters and does not match. A flag has three outcomes: a listed yes value, a listed no
  // value, or no filtering at all, as with "yes" and "IGEN".
  const FilterCase cases[] = {
      {"no filter: Hungarian order", {}, all},
      {"q matches the mother's name", {{"q", "KISS"}}, {"Ács Ádám"}},
      {"contains ignores the case of every letter: Éva matches ÉVA",
       {{"q", "Éva"}},
       {"Ács Ádám", "Csonka Dénes"}},
      {"contains ignores the case of every letter: éva matches Éva",
       {{"q", "éva"}},
       {"Ács Ádám", "Csonka Dénes"}},
      {"contains keeps accents apart", {{"q", "eva"}}, {}},
      {"a blank q filters nothing", {{"q", "   "}}, all},
      {"q matches the education identifier", {{"q", "10000000004"}}, {"Ecet Gábor"}},
      {"_ in the value is a wildcard", {{"name", "_cs"}}, {"Ács Ádám"}},
      {"gender contains", {{"gender", "lány"}}, {"Bakó Cecília", "Czakó Hanna"}},
      {"upper keeps the 10-year-old", {{"quick", "upper"}}, {"Ács Ádám", "Bakó Cecília", "Czakó Hanna"}},
      {"lower keeps the 10-year-old", {{"quick", "lower"}}, {"Ács Ádám", "Csonka Dénes"}},
      {"is_sni on keeps flagged students", {{"is_sni", "on"}}, {"Ács Ádám"}},
      {"is_sni is trimmed", {{"is_sni", " igen "}}, {"Ács Ádám"}},
      {"is_sni nem keeps unflagged students",
       {{"is_sni", "nem"}},
       {"Bakó Cecília", "Czakó Hanna", "Csonka Dénes", "Ecet Gábor", "Éles Ferenc"}},
      {"is_sni yes filters nothing", {{"is_sni", "yes"}}, all},
      {"flag values are compared exactly", {{"guest_student", "IGEN"}}, all},
      {"guest_student 1", {{"guest_student", "1"}}, {"Bakó Cecília"}},
      {"birth_year includes the last day", {{"birth_year", "2018"}}, {"Csonka Dénes"}},
      {"birth_year that is not digits", {{"birth_year", "20x8"}}, all},
      {"age bounds", {{"age_min", "10"}, {"age_max", "12"}}, {"Ács Ádám", "Bakó Cecília"}},
      {"an age bound that is not digits", {{"age_min", "-1"}}, all},
      {"an id that is not digits", {{"id", "1 OR 1=1"}}, all},
      {"quick sni", {{"quick", "sni"}}, {"Ács Ádám"}},
      {"quick guest", {{"quick", "guest"}}, {"Bakó Cecília"}},
      {"quick individual", {{"quick", "individual"}}, {"Csonka Dénes"}},
      {"quick temporary", {{"quick", "temporary"}}, {}},
      {"quick hh", {{"quick", "hh"}}, {"Bakó Cecília"}},
      {"quick missing", {{"quick", "missing"}}, {"Éles Ferenc"}},
      {"quick active", {{"quick", "active"}}, {"Ács Ádám", "Ecet Gábor", "Éles Ferenc"}},
      {"quick suspended: pause date or a status with szünet in any case",
       {{"quick", "suspended"}},
       {"Bakó Cecília", "Éles Ferenc"}},
      {"an unlisted quick value", {{"quick", "everything"}}, all},
      {"issue yes counts findings marked no error", {{"issue", "yes"}}, {"Ács Ádám", "Bakó Cecília"}},
      {"issue no", {{"issue", "no"}}, {"Czakó Hanna", "Csonka Dénes", "Ecet Gábor", "Éles Ferenc"}},
      {"issue with another value", {{"issue", "maybe"}}, all},
      {"quick active with issue yes", {{"quick", "active"}, {"issue", "yes"}}, {"Ács Ádám"}},
  };
  for (const FilterCase& c : cases) {
    // A session per case keeps the cases independent, and EXPECT_EQ lets the rest run after a
    // failure, with the case name telling which one it was.
    Session s = session();
    EXPECT_EQ(names_of(get_students(s, c.filters)), c.expected) << c.name;
  }
}

TEST_F(StudentLists, LeavingOutTheStoredRowKeepsEveryOtherValueAndTheOrder) {
  Session s = session();
  {
    Session writer = session();
    // Gives one student a stored row other than "{}", so that leaving it out makes a visible
    // difference.
    writer.update_row(require_table("students"), ids_[1],
                      {{"raw_data_json", std::string(R"({"Nem":"Fiú"})")}});
    writer.commit();
  }
  // Covers the default name order, a quick filter and a sort by another column, since leaving out
  // the stored row must change neither the selection nor the order.
  for (const PersonFilters& filters : {PersonFilters{}, PersonFilters{{"quick", "suspended"}},
                                       PersonFilters{{"sort", "birth_date"}, {"dir", "desc"}}}) {
    std::vector<Student> expected = get_students(s, filters);
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    // "{}" is what a student carries when the stored row is left out. Replacing it in the full
    // result leaves the other fields to be compared as they were read.
    for (Student& student : expected) student.raw_data_json = "{}";
    EXPECT_EQ(get_students(s, filters, StoredRow::left_out), expected);
  }
  // Without the StoredRow argument the list returns the JSON written above, so the default still
  // reads it.
  EXPECT_EQ(get_students(s, {{"id", std::to_string(ids_[1])}}).front().raw_data_json, R"({"Nem":"Fiú"})");
}

TEST_F(StudentLists, IdSelectsOnePerson) {
  Session s = session();
  EXPECT_EQ(names_of(get_students(s, {{"id", std::to_string(ids_[3])}})), Names{"Bakó Cecília"});
  // Digits only, so this is a real id filter, yet the value is beyond the 64-bit maximum of
  // 9223372036854775807. It selects nobody, unlike "1 OR 1=1", which is ignored and returns the
  // whole list.
  EXPECT_EQ(names_of(get_students(s, {{"id", "99999999999999999999999"}})), Names{});
}

TEST_F(StudentLists, SortNamesAColumnOfTheTableOrNothing) {
  // A missing value ranks below any present one: first in ascending order, last in descending. By
  // age ascending that gives missing, 7, 10, 12, 15, 16. With an empty sort the names stay
  // ascending even though dir says "DESC".
  const FilterCase cases[] = {
      {"birth_date desc: youngest first, no birth date last",
       {{"sort", "birth_date"}, {"dir", "desc"}},
       {"Csonka Dénes", "Ács Ádám", "Bakó Cecília", "Czakó Hanna", "Ecet Gábor", "Éles Ferenc"}},
      {"birth_date asc: no birth date first",
       {{"sort", "birth_date"}},
       {"Éles Ferenc", "Ecet Gábor", "Czakó Hanna", "Bakó Cecília", "Ács Ádám", "Csonka Dénes"}},
      {"age desc",
       {{"sort", "age"}, {"dir", "desc"}},
       {"Ecet Gábor", "Czakó Hanna", "Bakó Cecília", "Ács Ádám", "Csonka Dénes", "Éles Ferenc"}},
      {"full_name desc in Hungarian order",
       {{"sort", "full_name"}, {"dir", "desc"}},
       {"Éles Ferenc", "Ecet Gábor", "Csonka Dénes", "Czakó Hanna", "Bakó Cecília", "Ács Ádám"}},
      {"an empty sort is the default",
       {{"sort", ""}, {"dir", "DESC"}},
       {"Ács Ádám", "Bakó Cecília", "Czakó Hanna", "Csonka Dénes", "Ecet Gábor", "Éles Ferenc"}},
      {"a sort with blanks around a column",
       {{"sort", " age "}},
       {"Éles Ferenc", "Csonka Dénes", "Ács Ádám", "Bakó Cecília", "Czakó Hanna", "Ecet Gábor"}},
  };
  for (const FilterCase& c : cases) {
    Session s = session();
    EXPECT_EQ(names_of(get_students(s, c.filters)), c.expected) << c.name;
  }
}

TEST_F(StudentLists, ASortThatNamesNoColumnOrdersNothingAndNeverReachesTheDatabase) {
  // Blanks alone are not the same as an empty sort: "" gives the default name order, "   " gives
  // no order. The last two values start with a real column name, so only a match of the whole text
  // keeps them out of the statement.
  for (const char* sort :
       {"   ", "no_such_column", "full_name; DROP TABLE students", "full_name COLLATE NOCASE"}) {
    Session s = session();
    const Query query = student_query({{"sort", sort}});
    // Checks the built query itself, since the rows alone could not show whether an unknown sort
    // had been passed on.
    EXPECT_TRUE(query.order().empty()) << sort;
    Names names = names_of(get_students(s, {{"sort", sort}}));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), 6u) << sort;
  }
  // Counts the committed rows once more after the loop, so a statement smuggled in through sort
  // would show as a missing table or missing rows.
  EXPECT_EQ(db_.committed_count("students"), 6);
}

class EmployeeLists : public PeopleLists {
 protected:
  EmployeeLists() {
    Session s = session();
    auto add = [&](std::string name, std::optional<std::string> category, std::optional<double> hours,
                   std::optional<std::string> work_time, std::string status, auto&& adjust) {
      Employee employee;
      employee.full_name = std::move(name);
      employee.job_category = std::move(category);
      employee.weekly_hours = hours;
      employee.work_time_type = std::move(work_time);
      employee.employment_status = std::move(status);
      // Set for everyone before adjust runs, so that the missing_hr filter finds only the employee
      // whose adjustment or arguments take something away.
      employee.classification_category = "Pedagógus I.";
      employee.qualification_level = "Főiskola";
      adjust(employee);
      ids_.push_back(testing::add_employee_row(s, employee));
    };
    // 22.5 hours lies exactly on the limit used below, which makes the lower bound inclusive. The
    // category has text after "Pedagógus" and must still count as a teacher.
    add("Ádám Pál", "Pedagógus (tanár) -", 22.5, "Részmunkaidő", "Aktív", [](Employee& e) {
      e.is_leader = true;
      e.employment_duration_type = "Határozott idejű";
      e.employment_expiry_date = Date{2026, 6, 30};
    });
    add("Bíró Éva", "Nevelő-oktató munkát közvetlenül segítő", 40.0, "Teljes munkaidő", "Tartósan távol lévő",
        [](Employee& e) {
          e.is_deputy_leader = true;
          e.employment_duration_type = "Határozatlan idejű";
        });
    // Known to be part-time only by the 22 hours, as there is no work time type. It lacks both the
    // job category and the classification, and a missing category puts it among noks.
    add("Cseh Ottó", std::nullopt, 22.0, std::nullopt, "Megszűnt",
        [](Employee& e) { e.classification_category.reset(); });
    // Has neither hours nor a work time type, so it belongs to neither full_time nor part_time and
    // passes neither hour bound. Those gaps do not make it missing_hr.
    add("Dénes Zita", "PEDAGÓGUS", std::nullopt, std::nullopt, "Jogviszonyban áll", [](Employee&) {});
    add_finding(s, "employee", ids_[0], "Hiba");
    s.commit();
  }

  std::vector<std::int64_t> ids_;
};

TEST_F(EmployeeLists, FiltersQuickFiltersAndTheDecimalComma) {
  const Names all = {"Ádám Pál", "Bíró Éva", "Cseh Ottó", "Dénes Zita"};
  // "22,5" must be read as 22.5: cut off at the comma it would be 22 and let in the employee with
  // 22.0 hours. "nan" is accepted by common number parsers, but as a bound it has to be ignored
  // like plain letters. Quick issue stands for issue=yes only while no issue parameter is given;
  // with issue=no the other three employees are expected.
  const FilterCase cases[] = {
      {"no filter", {}, all},
      {"weekly_hours_min with a decimal comma", {{"weekly_hours_min", "22,5"}}, {"Ádám Pál", "Bíró Éva"}},
      {"weekly_hours_min with a point", {{"weekly_hours_min", "22.5"}}, {"Ádám Pál", "Bíró Éva"}},
      {"weekly_hours_max with a comma", {{"weekly_hours_max", "22,0"}}, {"Cseh Ottó"}},
      {"a bound of letters filters nothing", {{"weekly_hours_min", "huszonkettő"}}, all},
      {"a bound that is not a number", {{"weekly_hours_max", "nan"}}, all},
      {"quick teacher: PEDAGÓGUS counts in any letter case",
       {{"quick", "teacher"}},
       {"Ádám Pál", "Dénes Zita"}},
      {"quick noks: no category or one without pedagóg in any letter case",
       {{"quick", "noks"}},
       {"Bíró Éva", "Cseh Ottó"}},
      {"quick full_time", {{"quick", "full_time"}}, {"Bíró Éva"}},
      {"quick part_time", {{"quick", "part_time"}}, {"Ádám Pál", "Cseh Ottó"}},
      {"quick fixed_term", {{"quick", "fixed_term"}}, {"Ádám Pál"}},
      {"quick indefinite", {{"quick", "indefinite"}}, {"Bíró Éva"}},
      {"quick expiring", {{"quick", "expiring"}}, {"Ádám Pál"}},
      {"quick missing_hr", {{"quick", "missing_hr"}}, {"Cseh Ottó"}},
      {"quick absent", {{"quick", "absent"}}, {"Bíró Éva"}},
      {"quick leader", {{"quick", "leader"}}, {"Ádám Pál"}},
      {"quick deputy", {{"quick", "deputy"}}, {"Bíró Éva"}},
      {"quick active", {{"quick", "active"}}, {"Ádám Pál", "Dénes Zita"}},
      {"is_leader true", {{"is_leader", "true"}}, {"Ádám Pál"}},
      {"is_leader false", {{"is_leader", "false"}}, {"Bíró Éva", "Cseh Ottó", "Dénes Zita"}},
      {"job_category contains", {{"job_category", "segítő"}}, {"Bíró Éva"}},
      {"job_category contains in capitals", {{"job_category", "SEGÍTŐ"}}, {"Bíró Éva"}},
      {"quick issue means issue yes", {{"quick", "issue"}}, {"Ádám Pál"}},
      {"quick issue with issue no: the explicit parameter wins",
       {{"quick", "issue"}, {"issue", "no"}},
       {"Bíró Éva", "Cseh Ottó", "Dénes Zita"}},
      {"quick active with issue yes", {{"quick", "active"}, {"issue", "yes"}}, {"Ádám Pál"}},
      {"sort weekly_hours desc",
       {{"sort", "weekly_hours"}, {"dir", "desc"}},
       {"Bíró Éva", "Ádám Pál", "Cseh Ottó", "Dénes Zita"}},
  };
  for (const FilterCase& c : cases) {
    Session s = session();
    EXPECT_EQ(names_of(get_employees(s, c.filters)), c.expected) << c.name;
  }
}

TEST_F(StudentLists, OpenFindingCountsLeaveOutFindingsMarkedNoError) {
  Session s = session();
  add_finding(s, "student", ids_[1], "Hiba");
  // Goes through each stored spelling of "no error", so a count that knows only some of them gives
  // this student an entry and fails.
  for (const std::string_view status : PERSISTED_NOT_ERROR_VALUES)
    add_finding(s, "student", ids_[4], std::string(status));
  const std::int64_t page[] = {ids_[1], ids_[3], ids_[4], ids_[5]};
  // The first student has one finding from the fixture and one added here, hence 2. The others on
  // the page have no open finding of their own and get no entry at all, so a caller must read an
  // absent key as zero.
  EXPECT_EQ(_issue_counts_for(s, "student", page), (std::map<std::int64_t, std::int64_t>{{ids_[1], 2}}));
  EXPECT_TRUE(_issue_counts_for(s, "student", std::span<const std::int64_t>{}).empty());
}

TEST_F(StudentLists, FindingsSplitByTheirCanonicalStatus) {
  DataQualityIssue open;
  open.id = 1;
  // Lower case on purpose next to "Hiba" below: both have to land among the open findings, which a
  // comparison of the raw text would miss.
  open.status = "hiba";
  DataQualityIssue ignored;
  ignored.id = 2;
  ignored.status = std::string(PERSISTED_NOT_ERROR_VALUES.back());
  DataQualityIssue second_open;
  second_open.id = 3;
  second_open.status = "Hiba";
  const auto [issues, ignored_issues] = _split_finding_statuses({open, ignored, second_open});
  ASSERT_EQ(issues.size(), 2u);
  // The open findings keep the order they came in, 1 before 3, with the ignored one taken out from
  // between them.
  EXPECT_EQ(issues[0].id, 1);
  EXPECT_EQ(issues[1].id, 3);
  ASSERT_EQ(ignored_issues.size(), 1u);
  EXPECT_EQ(ignored_issues[0].id, 2);
}

TEST_F(StudentLists, ClassNamesComeFromLinkedStudentRows) {
  Session s = session();
  const auto file = add_source_file(s, {.source_key = "kreta_students", .filename = "kreta.xlsx"});
  // This record has no class, so the name has to come from the student's second record, where "
  // 5.a " is trimmed to "5.a".
  testing::link_student(s, ids_[1], add_record(s, file, R"({"Név":"Ács Ádám"})"));
  testing::link_student(s, ids_[1], add_record(s, file, R"({"Osztály":" 5.a "})"));
  // "-" counts as no class, so the search goes on to the next spelling of the key and finds "6.b".
  testing::link_student(s, ids_[2], add_record(s, file, R"({"Osztaly":"-","osztály":"6.b"})"));
  // Linked to a student, but the record's own type is employee, so its class is not used.
  testing::link_student(s, ids_[3], add_record(s, file, R"({"Osztály":"7.c"})", 2, "employee"));
  // Text that does not parse is passed over: the student gets no class and the others on the page
  // keep theirs.
  testing::link_student(s, ids_[4], add_record(s, file, "nem json"));
  const std::int64_t students[] = {ids_[1], ids_[2], ids_[3], ids_[4]};
  EXPECT_EQ(_class_names_for(s, students),
            (std::map<std::int64_t, std::string>{{ids_[1], "5.a"}, {ids_[2], "6.b"}}));
  EXPECT_TRUE(_class_names_for(s, std::span<const std::int64_t>{}).empty());
}

// The name order test compares ids because several persons there share a name, and names alone
// could not show two of them swapped.
template <class Person>
std::vector<std::int64_t> ids_of(const std::vector<Person>& people) {
  std::vector<std::int64_t> ids;
  for (const Person& person : people) ids.push_back(person.id);
  return ids;
}

// The lists sort the name order themselves: it must be the database's own ORDER BY full_name COLLATE
// HUNGARIAN, missing and empty names and names that compare equal (one spelling in other letter cases,
// or the very same) included, which keep the order the database read them in. The education ids run
// against the order of adding, so a read along their index differs from one in id order.
TEST_F(PeopleLists, TheNameOrderIsTheDatabasesNameOrderEqualNamesIncluded) {
  const std::optional<std::string> names[] = {
      "Kiss Anna",  "kiss anna", "Ács Béla", std::nullopt, "Kiss Anna",  "",          "Czakó Éva",
      "Csonka Éva", "KISS ANNA", "Ács Béla", std::nullopt, "Kiss  Anna", "Kiss-Anna", "Ács béla"};
  {
    Session s = session();
    for (std::size_t i = 0; i < std::size(names); ++i) {
      // Falls as i grows, from 79000000000 for the first person to 78999999987 for the last of the
      // fourteen.
      const std::string education_id = std::to_string(79000000000 - static_cast<std::int64_t>(i));
      Student student;
      student.full_name = names[i];
      // Students 3, 8 and 13 get no education id, so the equal names include persons with and
      // without one.
      if (i % 5 != 3) student.education_id = education_id;
      testing::add_student_row(s, student);
      Employee employee;
      employee.full_name = names[i];
      employee.education_id = education_id;
      testing::add_employee_row(s, employee);
    }
    s.commit();
  }
  // Reaches the name order by different ways: by default, with a direction but no sort,
  // descending, with blanks around the column name, and on a filtered list.
  const PersonFilters cases[] = {
      {},           {{"dir", "desc"}}, {{"sort", "full_name"}, {"dir", "desc"}}, {{"sort", " full_name "}},
      {{"q", "a"}},
  };
  for (const PersonFilters& filters : cases) {
    SCOPED_TRACE(::testing::PrintToString(filters));
    Session s = session();
    std::vector<std::int64_t> students;
    // Runs the list's own query directly, so the database does the ordering. The ids in that order
    // are what get_students has to reproduce, with and without the stored row.
    for (const Row& row : s.select(student_query(filters)))
      students.push_back(std::get<std::int64_t>(row["id"]));
    // With fewer than two rows there would be no order to compare.
    ASSERT_GT(students.size(), 1u);
    EXPECT_EQ(ids_of(get_students(s, filters)), students);
    EXPECT_EQ(ids_of(get_students(s, filters, StoredRow::left_out)), students);
    std::vector<std::int64_t> employees;
    for (const Row& row : s.select(employee_query(filters)))
      employees.push_back(std::get<std::int64_t>(row["id"]));
    EXPECT_EQ(ids_of(get_employees(s, filters)), employees);
    EXPECT_EQ(ids_of(get_employees(s, filters, StoredRow::left_out)), employees);
  }
}

// A page of a whole school's list is read in one statement as a short page is: it gives what its short
// pieces give, and nothing for the persons outside it.
TEST_F(PeopleLists, ALongPageCountsFindingsAndNamesClassesAsItsShortPiecesDo) {
  constexpr int kStudents = 1200;
  std::vector<std::int64_t> ids;
  {
    Session s = session();
    const auto file = add_source_file(s, {.source_key = "kreta_students", .filename = "kreta.xlsx"});
    for (int i = 0; i < kStudents; ++i) {
      Student student;
      student.full_name = "Tanuló " + std::to_string(i);
      const std::int64_t id = testing::add_student_row(s, student);
      ids.push_back(id);
      // Gives 0, 1, 2 or 3 open findings in turn. Student 20 has none of these but gets the "no
      // error" finding below, so it must not appear in the counts.
      for (int k = 0; k < i % 4; ++k) add_finding(s, "student", id, "Hiba");
      if (i % 5 == 0) add_finding(s, "student", id, std::string(PERSISTED_NOT_ERROR_VALUES[0]));
      if (i % 3 == 0) {
        // The class number runs from 1 to 8, so "9.z" can only come from the later row. Student 9
        // first gets "2.a".
        const std::string json = "{\"Osztály\":\"" + std::to_string(i % 8 + 1) + ".a\"}";
        testing::link_student(s, id, add_record(s, file, json));
      }
      // A later row gives another class: the row read last wins.
      if (i % 9 == 0) testing::link_student(s, id, add_record(s, file, R"({"Osztály":"9.z"})"));
    }
    s.commit();
  }
  // Leaves out the last 100 students, whose findings and classes must not show up. The span points
  // into ids, which must not grow while page is in use.
  const std::span<const std::int64_t> page(ids.data(), 1100);
  Session s = session();
  std::map<std::int64_t, std::int64_t> counts;
  std::map<std::int64_t, std::string> classes;
  // Eleven pieces of 100. The page length has to remain a multiple of 100, because subspan must
  // not reach past the end.
  for (std::size_t at = 0; at < page.size(); at += 100) {
    // merge moves over only keys that are not there yet. The pieces share no student, so nothing
    // is dropped.
    counts.merge(_issue_counts_for(s, "student", page.subspan(at, 100)));
    classes.merge(_class_names_for(s, page.subspan(at, 100)));
  }
  // Three of every four students have an open finding, 825 of 1100, and every third has a class,
  // 367 counting student 0. The fixed numbers keep the comparisons below from passing on results
  // that are wrong in the same way.
  EXPECT_EQ(counts.size(), 825u);
  EXPECT_EQ(classes.size(), 367u);
  EXPECT_EQ(classes.at(ids[9]), "9.z");
  EXPECT_EQ(_issue_counts_for(s, "student", page), counts);
  EXPECT_EQ(_class_names_for(s, page), classes);
}

TEST_F(PeopleLists, TheExportNoticeNeedsDigitsAndTheListsExportType) {
  Session s = session();
  ExportLog log;
  log.export_type = "tanulok";
  log.filename = "tanulok.xlsx";
  log.path = "/tmp/tanulok.xlsx";
  // Stays uncommitted, since the checks below read through the same session.
  const auto id = testing::insert_row(s, "export_logs", to_insert_values(log));
  const std::string digits = std::to_string(id);
  // The id arrives as text and must be digits only: a leading blank or minus sign and an empty
  // text find nothing. The right id with the other list's export type finds nothing either.
  EXPECT_TRUE(_export_result_log(s, digits, "tanulok"));
  EXPECT_FALSE(_export_result_log(s, digits, "alkalmazottak"));
  EXPECT_FALSE(_export_result_log(s, " " + digits, "tanulok"));
  EXPECT_FALSE(_export_result_log(s, "-" + digits, "tanulok"));
  EXPECT_FALSE(_export_result_log(s, "", "tanulok"));
  // Digits only but too large for a 64-bit id: the answer is no notice, not an error.
  EXPECT_FALSE(_export_result_log(s, "99999999999999999999999", "tanulok"));
}

}  // namespace
}  // namespace dorvas
