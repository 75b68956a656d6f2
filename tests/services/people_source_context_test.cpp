// The source context of a person, the guardian and employee contacts read from linked contact rows,
// address composition and the registry summary.

#include "app/services/people/source_context.h"

#include <gtest/gtest.h>

#include "app/app/filters.h"
#include "tests/services/people_fixture.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::add_batch;
using testing::add_conflict;
using testing::add_employee_row;
using testing::add_field_value;
using testing::add_record;
using testing::add_source_file;
using testing::add_student_row;
using testing::link_employee;
using testing::link_student;
using testing::SchemaDatabase;
using testing::SourceFile;

// The constructor seeds two school years through an unscoped session, because a session bound to a
// year needs that year's id first. Tests write and read in year_, while other_year_ holds rows
// that must stay out of the results. GoogleTest builds a new fixture object for each test, so the
// ids are set afresh every time.
class PeopleSourceContext : public ::testing::Test {
 protected:
  PeopleSourceContext() {
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2025/2026");
    other_year_ = testing::add_school_year(seed, "2026/2027");
    // The years have to be committed here, since the sessions the tests open later are separate
    // from this one and refer to these ids.
    seed.commit();
  }

  // Each call opens another session bound to year_. A test that writes in one session and reads in
  // a second therefore has to commit in between.
  Session session() const { return db_.session(year_); }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
};

// Students built here share one education id and differ in name and batch. Leaving out the batch
// keeps import_batch_id empty, which the tests use for a person who did not come from a KIR
// import.
Student registered_student(std::string name, std::optional<std::int64_t> batch = std::nullopt) {
  Student student;
  student.full_name = std::move(name);
  student.education_id = "72345678901";
  student.import_batch_id = batch;
  return student;
}

// The batch and the source file carry different names on purpose. The expected entry shows
// kir_tanulok.xlsx, so the name of the source file tied to the batch wins over the batch's own
// feltoltes_123.xlsx.
TEST_F(PeopleSourceContext, AKirStudentWithoutOtherSourcesHasOnlyItsKirImportEntry) {
  Session s = session();
  const auto batch = add_batch(s, "student", "feltoltes_123.xlsx");
  // import_batch_id is what ties this file to the student: the student row names the batch and the
  // file names the same batch. No record is linked to the person, which is why links stays empty
  // below.
  add_source_file(s, {.source_key = "student", .filename = "kir_tanulok.xlsx", .import_batch_id = batch});
  const auto id = add_student_row(s, registered_student("Kiss Anna", batch));

  const SourceContext context = source_context_for_entity(s, "student", id);
  EXPECT_TRUE(context.links.empty());
  ASSERT_TRUE(context.primary_source);
  // The whole entry is compared, so the education id and the name copied from the student row are
  // checked along with the file name.
  EXPECT_EQ(*context.primary_source, (KirImportEntry{"student", "kir_tanulok.xlsx", std::nullopt,
                                                     "primary_import", "72345678901", "Kiss Anna"}));
  EXPECT_EQ(_match_label(context.primary_source->match_type), "KIR alapimport");
}

// Neither batch has a source file here, so the only name to be had is the batch's own. With
// tanulok_batch.xlsx the entry uses it; with an empty batch name there is nothing to show and the
// entry is left out altogether.
TEST_F(PeopleSourceContext, TheKirEntryFallsBackToTheBatchFileAndNeedsAName) {
  Session s = session();
  const auto named = add_batch(s, "student", "tanulok_batch.xlsx");
  const auto unnamed = add_batch(s, "student", "");
  const auto from_batch = add_student_row(s, registered_student("Nagy Béla", named));
  const auto no_name = add_student_row(s, registered_student("Tóth Cili", unnamed));

  const auto entry = source_context_for_entity(s, "student", from_batch).primary_source;
  // The assertion has to stop the test on a missing entry, as the next line reads through the
  // optional.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->filename, "tanulok_batch.xlsx");
  EXPECT_FALSE(source_context_for_entity(s, "student", no_name).primary_source);
}

// The student has an education id but no batch, which shows that the id alone does not produce a
// KIR entry. The links are made older file first, so plain insertion order would give the opposite
// of the expected result.
TEST_F(PeopleSourceContext, APersonFromAKretaRowHasNoKirEntryAndItsLinksComeNewestFileFirst) {
  Session s = session();
  const auto id = add_student_row(s, registered_student("Kovács Dóra"));
  // The creation times are set by hand, 1 September and 1 October 2025, because the order of the
  // links is decided by the age of their files.
  const auto older = add_source_file(
      s, {.source_key = "kreta_students", .filename = "kreta_regi.xlsx", .created_at = {{2025, 9, 1}, 8}});
  const auto newer = add_source_file(
      s,
      {.source_key = "guardian_contacts", .filename = "gondviselok.xlsx", .created_at = {{2025, 10, 1}, 8}});
  link_student(s, id, add_record(s, older, R"({"Név":"Kovács Dóra"})"), "new");
  link_student(s, id, add_record(s, newer, R"({"Név":"Kovács Dóra"})"), "name_birth");

  const SourceContext context = source_context_for_entity(s, "student", id);
  EXPECT_FALSE(context.primary_source);
  ASSERT_EQ(context.links.size(), 2u);
  EXPECT_EQ(context.links[0].source.filename, "gondviselok.xlsx");
  EXPECT_EQ(context.links[1].source.filename, "kreta_regi.xlsx");
  EXPECT_EQ(_match_label(context.links[1].match_type), "new");
}

// The employee's batch names a file, which by itself is enough for a KIR entry, as the fallback
// test shows for students. Here a record from a file whose source_key is the person kind is linked
// too, so the import appears once, as a link, and primary_source stays empty.
TEST_F(PeopleSourceContext, ALinkedFileOfThePersonKindReplacesTheKirEntry) {
  Session s = session();
  const auto batch = add_batch(s, "employee", "kir_alkalmazottak.xlsx");
  Employee employee;
  employee.full_name = "Fehér Gábor";
  employee.import_batch_id = batch;
  const auto id = add_employee_row(s, employee);
  const auto file = add_source_file(s, {.source_key = "employee", .filename = "kir_alkalmazottak.xlsx"});
  link_employee(s, id, add_record(s, file, "{}", 3, "employee"));

  const SourceContext context = source_context_for_entity(s, "employee", id);
  EXPECT_FALSE(context.primary_source);
  ASSERT_EQ(context.links.size(), 1u);
  EXPECT_EQ(context.links[0].record.row_index, 3);
}

// No student row has the id 9999, yet the stored values and conflicts for it are still returned
// and the call does not fail. Both lists come back sorted, the values by field name and then by
// source key, whatever the order of insertion.
TEST_F(PeopleSourceContext, FieldValuesAndConflictsAreOrderedAndKeptForAMissingPerson) {
  Session s = session();
  const std::int64_t missing_id = 9999;
  // The rows go in out of order: gender comes before birth_date, and kreta_students before
  // kir_stat. The third value added is thus the first one expected.
  add_field_value(s, "student", missing_id, "gender", "kreta_students", "F");
  add_field_value(s, "student", missing_id, "birth_date", "kreta_students", "2015.03.04");
  add_field_value(s, "student", missing_id, "birth_date", "kir_stat", "2015.03.05");
  // This row has the same id but another person kind. It must not appear in the student's values,
  // so the lookup has to match on kind and id together.
  add_field_value(s, "employee", missing_id, "birth_date", "kir_stat", "ignored");
  add_conflict(s, "student", missing_id, "gender");
  add_conflict(s, "student", missing_id, "birth_date");

  const SourceContext context = source_context_for_entity(s, "student", missing_id);
  EXPECT_FALSE(context.primary_source);
  // Reducing each value to its field name and source key lets one comparison check order, count
  // and the absence of the employee row.
  std::vector<std::pair<std::string, std::string>> values;
  for (const FieldValue& value : context.field_values)
    values.emplace_back(value.field_name, value.source_key);
  EXPECT_EQ(values,
            (std::vector<std::pair<std::string, std::string>>{
                {"birth_date", "kir_stat"}, {"birth_date", "kreta_students"}, {"gender", "kreta_students"}}));
  ASSERT_EQ(context.conflicts.size(), 2u);
  EXPECT_EQ(context.conflicts[0].field_name, "birth_date");
  EXPECT_EQ(context.conflicts[1].field_name, "gender");
}

// Each case hands over the raw JSON text of a row and expects either the composed address or no
// value. Input that cannot be read as an object gives no value instead of an error, so callers
// need not check the JSON first.
TEST(PeopleAddress, ComposesTheEightAddressColumns) {
  struct Case {
    const char* name;
    const char* row;
    std::optional<std::string> address;
  };
  // The full case fixes the layout: country, then postcode and city, then street, type and number,
  // then floor and door. Commas separate these groups and blanks the words inside them. Empty
  // groups vanish with their comma, so a door and a country give "Magyarország, 5. ajtó". A
  // country counts only beside some other part; on its own it yields no address.
  const Case cases[] = {
      {"full address",
       R"({"Állandó lakcím ország":"Magyarország","Állandó lakcím irányítószám":"1111",)"
       R"("Állandó lakcím város":"Budapest","Állandó lakcím közterület neve":"Fő",)"
       R"("Állandó lakcím közterület jellege":"utca","Állandó lakcím házszám":"3",)"
       R"("Állandó lakcím emelet":"2","Állandó lakcím ajtó":"5"})",
       "Magyarország, 1111 Budapest, Fő utca 3, 2. emelet 5. ajtó"},
      {"a country alone gives none", R"({"Állandó lakcím ország":"Magyarország"})", std::nullopt},
      {"a door and a country", R"({"Állandó lakcím ország":"Magyarország","Állandó lakcím ajtó":"5"})",
       "Magyarország, 5. ajtó"},
      {"a door alone", R"({"Állandó lakcím ajtó":"5"})", "5. ajtó"},
      {"headers matched by their canonical form, missing markers empty",
       R"({"ALLANDO LAKCIM  varos ":"Szeged","Állandó lakcím irányítószám":"-"})", "Szeged"},
      {"another prefix is not read", R"({"Ideiglenes lakcím város":"Pécs"})", std::nullopt},
      {"unreadable JSON", "{nem json", std::nullopt},
      {"JSON that is not an object", "[1,2]", std::nullopt},
  };
  for (const Case& c : cases) {
    // The second argument picks the group of columns by its header prefix, which is why a row
    // holding only "Ideiglenes lakcím város" has no address here.
    EXPECT_EQ(_guardian_address(c.row, "Állandó lakcím"), c.address) << c.name;
  }
}

// Six records are linked to the student but three contacts are expected. The file of a timetable
// project, the KRÉTA file and the JSON array drop out. The rest are linked in the order 5, 3, 4
// and must come back as 3, 4, 5.
TEST_F(PeopleSourceContext, GuardianContactsComeFromLinkedGuardianRowsOfTheYearInRowOrder) {
  Session s = session();
  const auto id = add_student_row(s, registered_student("Szabó Emma"));
  const auto guardians = add_source_file(s, {.source_key = "guardian_contacts", .filename = "szulok.xlsx"});
  // The project file needs an existing workspace row to point at. That workspace_id is the one
  // thing that sets its record apart from the guardian rows that are read.
  const auto project_id = testing::insert_minimal_row(s, require_table("timetable_workspaces"), std::nullopt);
  const auto project_file = add_source_file(
      s, {.source_key = "guardian_contacts", .filename = "projekt.xlsx", .workspace_id = project_id});
  const auto kreta = add_source_file(s, {.source_key = "kreta_students", .filename = "kreta.xlsx"});
  // The two address headers show how prefixes become labels: "Ideiglenes lakcím város" is listed
  // under "Ideiglenes lakcím", while the unrecognised "Ismeretlen lakcím házszám" falls under
  // "Egyéb / ismeretlen lakcím".
  link_student(
      s, id,
      add_record(s, guardians,
                 R"({"Szülő, törvényes képviselő neve":"Szabó Péter","Rokonság foka":"Apa",)"
                 R"("Értesítési telefonszám":"+36 30 123 4567","Értesítési e-mail cím":"peter@example.hu",)"
                 R"("Ideiglenes lakcím város":"Győr","Ismeretlen lakcím házszám":"7"})",
                 5));
  link_student(s, id, add_record(s, guardians, R"({"Szülő, törvényes képviselő neve":"Szabó Anna"})", 3));
  // Broken JSON and valid JSON of the wrong shape are treated differently. Row 4 cannot be parsed
  // and still yields a blank contact; row 6 parses to an array and yields none.
  link_student(s, id, add_record(s, guardians, "{nem json", 4));
  link_student(s, id, add_record(s, guardians, R"(["nem objektum"])", 6));
  link_student(s, id, add_record(s, project_file, R"({"Szülő, törvényes képviselő neve":"Projekt"})", 1));
  link_student(s, id, add_record(s, kreta, R"({"Szülő, törvényes képviselő neve":"KRÉTA"})", 1));
  s.commit();

  {
    Session other = db_.session(other_year_);
    const auto other_file =
        add_source_file(other, {.source_key = "guardian_contacts", .filename = "masik.xlsx"});
    add_record(other, other_file, R"({"Szülő, törvényes képviselő neve":"Másik év"})", 1);
    other.commit();
  }

  // The contacts are read through a new session, so they come from committed rows and not from
  // anything still pending in the writing session.
  Session reader = session();
  const std::vector<GuardianContact> contacts = guardian_contacts_for_student(reader, id);
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0].name, "Szabó Anna");
  EXPECT_EQ(contacts[0].source_row, 3);
  // The blank contact keeps its file name and row number, so the unreadable row can still be found
  // in the source file.
  EXPECT_EQ(contacts[1], (GuardianContact{"", "", "", "", {}, "szulok.xlsx", 4})) << "unreadable JSON";
  EXPECT_EQ(contacts[2], (GuardianContact{"Szabó Péter",
                                          "Apa",
                                          "+36 30 123 4567",
                                          "peter@example.hu",
                                          {{"Ideiglenes lakcím", "Győr"}, {"Egyéb / ismeretlen lakcím", "7"}},
                                          "szulok.xlsx",
                                          5}));
}

// An entry counts as a repeat only when label and value both match. The mobile number stands in
// both rows and is listed once, but the same number under the landline label is kept as a second
// entry.
TEST_F(PeopleSourceContext, EmployeeContactsListEachLabelAndValueOnce) {
  Session s = session();
  Employee employee;
  employee.full_name = "Balogh Ida";
  const auto id = add_employee_row(s, employee);
  const auto first =
      add_source_file(s, {.source_key = "employee_contacts", .filename = "elerhetoseg_1.xlsx"});
  const auto second =
      add_source_file(s, {.source_key = "employee_contacts", .filename = "elerhetoseg_2.xlsx"});
  link_employee(s, id,
                add_record(s, first,
                           R"({"Mobil telefonszám":"+36 20 111 2222","Tanév":"2025/2026",)"
                           R"("Feladatellátási hely":"Székhely","Hivatalos e-mail cím":"ida@iskola.hu",)"
                           R"("Intézménycím város":"Eger"})",
                           2, "employee"));
  link_employee(
      s, id,
      add_record(
          s, second,
          R"({"Mobil telefonszám":"+36 20 111 2222","Vezetékes telefonszám":"+36 20 111 2222",)"
          R"("Tanév":"2025/2026","Feladatellátási hely":"Telephely","Magán e-mail cím":"ida@example.hu"})",
          2, "employee"));
  // A bare number is valid JSON but not an object. It raises record_count to 3 and adds nothing to
  // the lists.
  link_employee(s, id, add_record(s, second, "42", 3, "employee"));

  const EmployeeContactDetails details = employee_contact_details_for_employee(s, id);
  EXPECT_EQ(details.record_count, 3) << "the row that is not an object is counted, not read";
  EXPECT_EQ(details.phones, (std::vector<LabelledValue>{{"Mobil telefonszám", "+36 20 111 2222"},
                                                        {"Vezetékes telefonszám", "+36 20 111 2222"}}));
  // The labels are not the raw headers: "Hivatalos e-mail cím" in the row comes out as "Hivatalos
  // e-mail-cím".
  EXPECT_EQ(details.emails, (std::vector<LabelledValue>{{"Hivatalos e-mail-cím", "ida@iskola.hu"},
                                                        {"Magán e-mail-cím", "ida@example.hu"}}));
  EXPECT_EQ(details.addresses, (std::vector<LabelledValue>{{"Intézményi cím", "Eger"}}));
  EXPECT_EQ(details.academic_years, (std::vector<std::string>{"2025/2026"}));
  EXPECT_EQ(details.sites, (std::vector<std::string>{"Székhely", "Telephely"}));
  // The second file supplies two of the three records and is still named once.
  EXPECT_EQ(details.source_files, (std::vector<std::string>{"elerhetoseg_1.xlsx", "elerhetoseg_2.xlsx"}));
}

// The expected 1, 2, 1, 1 leaves out the project's file with its record and everything of the
// other year. Counted in, the project alone would give two files and three records. No student
// with id 1 is added, so the counts do not depend on the person existing.
TEST_F(PeopleSourceContext, TheRegistrySummaryCountsTheGlobalSourcesOfTheYear) {
  {
    // The inner block ends this session before the writing one opens, so the zeros are read from a
    // year that has no imports yet.
    Session s = session();
    EXPECT_EQ(import_registry_summary(s), (RegistrySummary{0, 0, 0, 0})) << "a year with no imports";
  }
  Session s = session();
  const auto file = add_source_file(s, {.source_key = "kreta_students", .filename = "kreta.xlsx"});
  const auto project_id = testing::insert_minimal_row(s, require_table("timetable_workspaces"), std::nullopt);
  const auto project =
      add_source_file(s, {.source_key = "kreta_students", .filename = "p.xlsx", .workspace_id = project_id});
  add_record(s, file, "{}");
  add_record(s, file, "{}");
  add_record(s, project, "{}");
  add_field_value(s, "student", 1, "gender", "kreta_students", "F");
  add_conflict(s, "student", 1, "gender");
  s.commit();
  {
    Session other = db_.session(other_year_);
    add_record(other, add_source_file(other, {.source_key = "kreta_students", .filename = "m.xlsx"}), "{}");
    add_field_value(other, "student", 1, "gender", "kreta_students", "F");
    other.commit();
  }
  Session reader = session();
  EXPECT_EQ(import_registry_summary(reader), (RegistrySummary{1, 2, 1, 1}));
}

}  // namespace
}  // namespace dorvas
