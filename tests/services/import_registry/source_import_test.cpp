/*
 * Runs generic spreadsheet imports end to end: a test seeds persons through a SourceFixture,
 * writes a workbook, imports it under a source key and reads the tables back with SQL. A
 * parameterised suite sends one known and one unknown row through each entry of a table of
 * sources. The single tests after it cover linking, filling of empty fields, row numbering, merge
 * against replace, refusals, rollback and the recording of source metadata. Persons that a row
 * should link to must be seeded before the import, because the import itself does the linking.
 * Cells are matched to headers by position, so each row has to follow the order of its header.
 */
#include "app/services/import_registry/source_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/importers/source_linking.h"
#include "app/importers/source_queries.h"
#include "tests/checks/source_fixture.h"
#include "tests/support/values.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::SheetRows;
using testing::SourceFixture;
using testing::text_or_null;

// One generic source, as its file looks: the sheet, the header row, a row of a known person and a row of
// an unknown one, and what importing it must do.
struct SourceCase {
  // Serves as the source key of the import, as the workbook's file name without .xlsx and as the
  // test's name suffix, so it must be unique and hold only letters, digits and underscores.
  std::string key;
  std::string sheet;
  std::vector<std::string> more_sheets;  // sheet names count for recognition too
  // The two data rows below must give their cells in this order; a cell without content is a
  // default Value().
  std::vector<Value> header;
  std::vector<Value> known_row;    // refers to the seeded student 71111111111 / employee 72222222222
  std::vector<Value> unknown_row;  // refers to nobody in the school year
  // Chooses the link table, the person table and the seeded person that the test looks at. Cases
  // that link nothing still need it, because their rows are stored under an entity type as well.
  std::string entity_type;
  // Counts rows out of the two in the file; the test derives the skipped count as 2 - linked.
  std::int64_t linked;                    // imported count
  // Comes on top of the one seeded person of that type, so 1 here means two persons after the
  // import.
  std::int64_t persons_created;           // shadow persons
  // Empty for a source that must record no field values for the row, even if the row links to a
  // person.
  std::vector<std::string> known_fields;  // kept fields recorded for the known row, in order
};

// The cases fall into three groups. Sources with linked 2 and persons_created 1 create a person
// for the unknown row; the two contact lists, with 1 and 0, only link to persons already there;
// substitutions and free time, with 0 and 0, link nobody, although their known row names the
// seeded employee. A new source needs its own entry here, with counts that follow from its group.
std::vector<SourceCase> source_cases() {
  // Both identifiers must equal the ones the parameterised test seeds, or the known rows would
  // turn into unknown ones and the counts would shift.
  const std::string s = "71111111111", e = "72222222222";
  // Expected fields follow the order of recording, not of the columns: kreta_students has the
  // class in its third cell but class_name last in the list. Empty cells record nothing, which is
  // why the kreta_employees list ends at weekly_hours while its known row has three more, empty,
  // cells.
  return {
      {"kreta_students",
       "Tanulók",
       {},
       testing::kreta_students_header(),
       {s, std::string("Kiss Anna"), std::string("5.a"), std::string("Igen"), std::string("Nagy Éva"),
        std::string("Pécs"), Date{2014, 5, 6}},
       {std::string("73333333333"), std::string("Új Tanuló"), std::string("6.b"), std::string("Nem"), Value(),
        Value(), Value()},
       "student",
       2,
       1,
       {"education_id", "full_name", "mother_name", "birth_place", "birth_date", "compulsory_education",
        "class_name"}},
      {"kirstat_full",
       "KirStat",
       {},
       testing::kirstat_header(),
       {s, std::string("Kiss Anna"), std::string("Nagy Éva"), std::string("2014.05.06"), std::string("Lány"),
        std::string("5. évfolyam"), std::string("001"), std::string("Nem"), std::string("Nem"),
        std::string("Nem"), std::string("Nem")},
       {std::string("73333333333"), std::string("Új Tanuló"), Value(), Value(), Value(), Value(), Value(),
        Value(), Value(), Value(), Value()},
       "student",
       2,
       1,
       {"education_id", "birth_name", "mother_name", "birth_date", "gender", "grade_name", "task_site",
        "individual_work_schedule", "guest_student", "is_sni", "is_btmn"}},
      {"guardian_contacts",
       "Szülők",
       {},
       testing::guardian_header(),
       {s, std::string("Kiss Anna"), std::string("Kiss Péter"), std::string("Apa"), std::string("+3611"),
        Value()},
       {std::string("73333333333"), std::string("Új Tanuló"), std::string("Új Szülő"), std::string("Anya"),
        Value(), std::string("uj@example.hu")},
       "student",
       1,
       0,
       {}},
      {"kreta_employees",
       "Alkalmazottak",
       {},
       testing::kreta_employees_header(),
       {e, std::string("Nagy Béla"), std::string("tanár"), std::string("Közalkalmazott"), std::int64_t{22},
        Value(), Value(), Value()},
       {std::string("74444444444"), std::string("Új Tanár"), std::string("tanár"), Value(), Value(), Value(),
        Value(), Value()},
       "employee",
       2,
       1,
       {"education_id", "full_name", "job_title", "employment_type", "weekly_hours"}},
      {"employee_contacts",
       "Lakcímek",
       {},
       testing::employee_contacts_header(),
       {e, std::string("Nagy"), std::string("Béla"), std::string("bela@example.hu"), Value()},
       {std::string("74444444444"), std::string("Új"), std::string("Tanár"), Value(), Value()},
       "employee",
       1,
       0,
       {}},
      {"kreta_absences",
       "Tanulók mulasztásai 2025",
       {},
       {std::string("Oktatási azonosító"), std::string("Tanuló neve"), std::string("Mulasztott órák")},
       {s, std::string("Kiss Anna"), std::int64_t{4}},
       {std::string("73333333333"), std::string("Új Tanuló"), std::int64_t{2}},
       "student",
       2,
       1,
       {}},
      {"kreta_substitutions",
       "Helyettesítések listája",
       {},
       {std::string("Helyettesítő"), std::string("Dátum"), std::string("Óra")},
       {std::string("Nagy Béla"), std::string("2025.09.10"), std::int64_t{3}},
       {std::string("Szabó Ede"), std::string("2025.09.11"), std::int64_t{4}},
       "student",
       0,
       0,
       {}},
      {"kreta_free_time",
       "Neveléssel-oktatással",
       {"le nem kötött munkaidő"},
       {std::string("Tanárnév"), std::string("Tevékenység"), std::string("Óraszám")},
       {std::string("Nagy Béla"), std::string("Felkészülés"), std::int64_t{2}},
       {std::string("Szabó Ede"), std::string("Ügyelet"), std::int64_t{1}},
       "student",
       0,
       0,
       {}},
  };
}

class SourceImportTest : public ::testing::Test {
 protected:
  // Google Test builds a new fixture object for each test, so no test sees the SourceFixture of
  // another. The absolute row counts in the assertions depend on that.
  SourceFixture fx_;
};

// Adds GetParam() to the shared fixture, so the parameterised test and the single tests use the
// same fx_ member.
class GenericSourceTest : public SourceImportTest, public ::testing::WithParamInterface<SourceCase> {};

// Derives its expectations from the case alone, so it holds for linking and non-linking sources
// alike. The order matters: seed, write the workbook, import, then query.
TEST_P(GenericSourceTest, ImportStoresLinksAndCountsEveryRow) {
  const SourceCase& c = GetParam();
  // Both persons are seeded whatever the entity type, so the person table under test starts with
  // exactly one row in each case.
  const std::int64_t student = fx_.student("71111111111", "Kiss Anna");
  const std::int64_t employee = fx_.employee("72222222222", "Nagy Béla");
  // The header becomes sheet row 1, the known row 2 and the unknown row 3; the row_index query
  // further down relies on these numbers.
  const auto path =
      fx_.workbook(c.key + ".xlsx", c.sheet, {c.header, c.known_row, c.unknown_row}, c.more_sheets);

  const SourceImportResult result = fx_.import(path, c.key);

  const ImportBatch& batch = result.batch;
  EXPECT_EQ(batch.export_type, c.key);
  EXPECT_EQ(batch.status, "Importálva");
  EXPECT_EQ(batch.row_count, 2);
  EXPECT_EQ(batch.imported_count, c.linked);
  EXPECT_EQ(batch.skipped_count, 2 - c.linked);
  EXPECT_EQ(batch.error_count, 0);
  EXPECT_EQ(batch.filename, c.key + ".xlsx");
  // A row without a link still counts as new as well as invalid. For guardian_contacts, with
  // linked 1, the expected summary is {2, 0, 0, 0, 1, 2}: two new rows, one of them invalid, two
  // in total.
  EXPECT_EQ(result.dorvas_import_summary, (SourceImportSummary{2, 0, 0, 0, 2 - c.linked, 2}));

  const auto sources = fx_.rows(
      "SELECT source_key, source_name, row_count, status, recognized_type, import_batch_id FROM "
      "import_sources");
  // Has to stop the test on a mismatch, since the lines below index sources[0].
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(text_or_null(sources[0].at(0)), c.key);
  EXPECT_EQ(text_or_null(sources[0].at(2)), "2");
  EXPECT_EQ(text_or_null(sources[0].at(3)), "Importálva");
  EXPECT_EQ(text_or_null(sources[0].at(4)), c.key);
  EXPECT_EQ(text_or_null(sources[0].at(5)), std::to_string(batch.id));

  // Both rows must be stored even when linked is 0: a row that finds no person is kept as a source
  // record and lacks only its link.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM source_records WHERE entity_type = ? AND row_index IN (2, 3)",
                       {c.entity_type}),
            2);
  const std::string links = c.entity_type == "student" ? "student_source_links" : "employee_source_links";
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM " + links), c.linked);
  const std::string persons = c.entity_type == "student" ? "students" : "employees";
  // The 1 is the seeded person. For kreta_absences this gives 1 + 1 = 2 students, for
  // employee_contacts 1 + 0 = 1 employee.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM " + persons), 1 + c.persons_created);

  // The known row records its kept fields, in the map's order, on the seeded person.
  const std::int64_t person = c.entity_type == "student" ? student : employee;
  // Collected into a vector so that the comparison checks the order of the fields as well as their
  // names.
  std::vector<std::string> fields;
  // The lowest source record id belongs to the known row, because it is the first data row stored.
  // A student and an employee may share a numeric id, so the record condition is needed next to
  // entity_id. ORDER BY id returns the fields as they were recorded.
  for (const Row& row :
       fx_.rows("SELECT field_name FROM field_values WHERE entity_id = ? AND source_record_id = "
                "(SELECT min(id) FROM source_records) ORDER BY id",
                {person})) {
    fields.push_back(text_or_null(row.at(0)));
  }
  EXPECT_EQ(fields, c.known_fields);
}

// Names each instance after its key, so a failure shows the source instead of an index. Google
// Test rejects duplicate names and names with characters other than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EverySource, GenericSourceTest, ::testing::ValuesIn(source_cases()),
                         [](const auto& info) { return info.param.key; });

// Checks the stored form of a single guardian row: the columns that identify it, the composed
// record key and the untouched cells as JSON.
TEST_F(SourceImportTest, SourceRowsKeepIdentityRecordKeyAndTheRowAsJson) {
  const auto path =
      fx_.workbook("szulok.xlsx", "Szülők",
                   {testing::guardian_header(),
                    {std::string("71111111111"), std::string("Kiss Anna"), std::string("Kiss Péter"),
                     std::string("Apa"), std::string("+36 1 234"), Value()}});
  fx_.student("71111111111", "Kiss Anna");
  fx_.import(path, "guardian_contacts");

  const auto rows = fx_.rows(
      "SELECT entity_type, external_key, education_id, display_name, row_index, raw_data_json, "
      "workspace_id FROM source_records");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text_or_null(rows[0].at(0)), "student");
  // The record key joins identifier, guardian name and relation with a bar, the two texts in lower
  // case and without accents: "Kiss Péter" becomes "kiss peter" and "Apa" becomes "apa".
  EXPECT_EQ(text_or_null(rows[0].at(1)), "71111111111|kiss peter|apa");
  EXPECT_EQ(text_or_null(rows[0].at(2)), "71111111111");
  EXPECT_EQ(text_or_null(rows[0].at(3)), "Kiss Anna");
  EXPECT_EQ(text_or_null(rows[0].at(4)), "2");
  // The JSON keeps the header texts as keys in column order and the cell text as written, spaces
  // in the phone number included. An empty cell stays as null instead of being dropped, so each
  // column remains visible.
  EXPECT_EQ(text_or_null(rows[0].at(5)),
            "{\"Oktatási azonosító\":\"71111111111\",\"Tanuló neve\":\"Kiss Anna\",\"Szülő, törvényes "
            "képviselő neve\":\"Kiss Péter\",\"Rokonság foka\":\"Apa\",\"Értesítési telefonszám\":\"+36 1 "
            "234\",\"Értesítési e-mail cím\":null}");
  EXPECT_EQ(text_or_null(rows[0].at(6)), "<null>");
}

// The row carries the seeded student's name but the identifier 79999999999, which belongs to
// nobody. The row itself is still stored, so one source record stands beside zero links.
TEST_F(SourceImportTest, GuardianRowOfAnUnknownStudentIsSkippedAndCreatesNobody) {
  fx_.student("71111111111", "Kiss Anna");
  const auto path =
      fx_.workbook("szulok.xlsx", "Szülők",
                   {testing::guardian_header(),
                    {std::string("79999999999"), std::string("Kiss Anna"), std::string("Ismeretlen Szülő"),
                     std::string("Anya"), std::string("+3611"), Value()}});
  const SourceImportResult result = fx_.import(path, "guardian_contacts");

  EXPECT_EQ(result.batch.imported_count, 0);
  EXPECT_EQ(result.batch.skipped_count, 1);
  EXPECT_EQ(result.dorvas_import_summary.invalid, 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM student_source_links"), 0);
  // A name match is not enough for a link-only source.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM source_records"), 1);
}

// Without an identifier the name decides. "  KÍSS   anna " must match "Kiss Anna", so the
// comparison ignores case, accents and surplus spaces. Such a link is marked uncertain with
// confidence 0.8, and no second student appears.
TEST_F(SourceImportTest, NameOnlyRowLinksUncertainlyByCanonicalName) {
  const std::int64_t anna = fx_.student("71111111111", "Kiss Anna");
  const auto path = fx_.workbook("kreta.xlsx", "Tanulók",
                                 {testing::kreta_students_header(),
                                  {Value(), std::string("  KÍSS   anna "), std::string("5.a"),
                                   std::string("Igen"), Value(), Value(), Value()}});
  fx_.import(path, "kreta_students");

  const auto links =
      fx_.rows("SELECT student_id, match_type, confidence, uncertain FROM student_source_links");
  ASSERT_EQ(links.size(), 1u);
  // std::get throws when the column holds another type, so this checks the stored type along with
  // the value.
  EXPECT_EQ(std::get<std::int64_t>(links[0].at(0)), anna);
  EXPECT_EQ(text_or_null(links[0].at(1)), "name");
  EXPECT_DOUBLE_EQ(std::get<double>(links[0].at(2)), 0.8);
  EXPECT_EQ(std::get<std::int64_t>(links[0].at(3)), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 1);
}

// Rows are linked one after another, and a later row must already see a person created by an
// earlier one. Otherwise the two rows would produce two students with the same identifier.
TEST_F(SourceImportTest, SecondRowWithTheSameUnknownIdentifierLinksToThePersonTheFirstCreated) {
  const auto path = fx_.workbook("kreta.xlsx", "Tanulók",
                                 {testing::kreta_students_header(),
                                  {std::string("73333333333"), std::string("Új Tanuló"), std::string("5.a"),
                                   std::string("Igen"), Value(), Value(), Value()},
                                  {std::string("73333333333"), std::string("Új Tanuló"), std::string("5.b"),
                                   std::string("Igen"), Value(), Value(), Value()}});
  fx_.import(path, "kreta_students");

  // Sorting by source record puts the links in file order, which the different match types of the
  // first and second row depend on.
  const auto links =
      fx_.rows("SELECT student_id, match_type FROM student_source_links ORDER BY source_record_id");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(text_or_null(links[0].at(1)), "new");
  EXPECT_EQ(text_or_null(links[1].at(1)), "education_id");
  EXPECT_EQ(links[0].at(0), links[1].at(0));
  const auto person = fx_.rows("SELECT education_id, full_name, import_batch_id FROM students");
  ASSERT_EQ(person.size(), 1u);
  EXPECT_EQ(text_or_null(person[0].at(0)), "73333333333");
  EXPECT_EQ(text_or_null(person[0].at(1)), "Új Tanuló");
  // A student created from a generic source does not refer to the batch that brought it in.
  EXPECT_EQ(text_or_null(person[0].at(2)), "<null>");
}

// A lone "-" in the name cell counts as no name, so the row offers nothing to identify a person by
// and is skipped. Its record stays in the database while the other source is imported afterwards.
TEST_F(SourceImportTest, RowWithNeitherIdentifierNorNameNeverCreatesAPerson) {
  const auto path = fx_.workbook(
      "kreta.xlsx", "Tanulók",
      {testing::kreta_students_header(),
       {Value(), std::string("-"), std::string("5.a"), std::string("Igen"), Value(), Value(), Value()}});
  const SourceImportResult result = fx_.import(path, "kreta_students");
  EXPECT_EQ(result.batch.imported_count, 0);
  EXPECT_EQ(result.batch.skipped_count, 1);

  // Neither does the link rebuild of a later import.
  const auto other =
      fx_.workbook("kirstat.xlsx", "KirStat",
                   {testing::kirstat_header(),
                    {std::string("71111111111"), std::string("Kiss Anna"), Value(), Value(), Value(),
                     std::string("5"), std::string("001"), Value(), Value(), Value(), Value()}});
  fx_.import(other, "kirstat_full");
  // The repeated import replaces the rows of the first one and must find student 71111111111 by
  // identifier instead of creating it again. The total therefore stays at one, and that one is not
  // the nameless row.
  fx_.import(other, "kirstat_full");
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students WHERE education_id IS NULL"), 0);
}

// The blank row between the two students is left out of the numbering: the second student gets
// row_index 3, although it sits in the fourth row of the sheet. The rows also end after four
// cells, so trailing columns may be missing.
TEST_F(SourceImportTest, BlankRowsTakeNoRowNumber) {
  const auto path =
      fx_.workbook("kreta.xlsx", "Tanulók",
                   {testing::kreta_students_header(),
                    {std::string("71111111111"), std::string("A"), std::string("5.a"), std::string("Igen")},
                    {},
                    {std::string("72222222222"), std::string("B"), std::string("5.a"), std::string("Igen")}});
  fx_.import(path, "kreta_students");
  std::vector<std::string> numbers;
  for (const Row& row : fx_.rows("SELECT row_index FROM source_records ORDER BY id"))
    numbers.push_back(text_or_null(row.at(0)));
  EXPECT_THAT(numbers, ElementsAre("2", "3"));
}

TEST_F(SourceImportTest, MotherNameComesFromTheSourceOnlyWhenTheStudentHasNoneAndTheCellHoldsOne) {
  struct Case {
    // nullopt seeds the student with a NULL mother_name; a text seeds it with a name the import
    // must not overwrite.
    std::optional<std::string> stored;
    Value cell;
    // Holds "<null>" where the column must still be NULL after the import. The word "nincs" in the
    // cell has to be taken as no name, so it leaves the column NULL too.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::string("Nagy Éva"), "Nagy Éva"},
      {std::nullopt, std::string("nincs"), "<null>"},
      {std::string("Régi Anya"), std::string("Nagy Éva"), "Régi Anya"},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture in place of fx_, because all of them seed the same identifier
    // and must not see each other's student.
    SourceFixture fx;
    const std::int64_t id =
        fx.student("71111111111", "Kiss Anna", {{"mother_name", c.stored ? Value(*c.stored) : Value()}});
    const auto path = fx.workbook("kreta.xlsx", "Tanulók",
                                  {testing::kreta_students_header(),
                                   {std::string("71111111111"), std::string("Kiss Anna"), std::string("5.a"),
                                    std::string("Igen"), c.cell}});
    fx.import(path, "kreta_students");
    EXPECT_EQ(text_or_null(fx.rows("SELECT mother_name FROM students WHERE id = ?", {id})[0].at(0)),
              c.expected)
        << testing::describe_value(c.cell);
  }
}

// Name and job title are already set and must survive the differing cells "Nagy B." and "tanár";
// the other columns start empty and are filled from the row.
TEST_F(SourceImportTest, KretaEmployeeRowFillsOnlyEmptyEmployeeFields) {
  const std::int64_t id = fx_.employee("72222222222", "Nagy Béla", {{"job_title", std::string("igazgató")}});
  const auto path =
      fx_.workbook("alkalmazottak.xlsx", "Alkalmazottak",
                   {testing::kreta_employees_header(),
                    {std::string("72222222222"), std::string("Nagy B."), std::string("tanár"),
                     std::string("Közalkalmazott"), std::string("22,5"), std::string("Kovács Ida"),
                     std::string("1980.02.03"), std::string("Férfi")}});
  fx_.import(path, "kreta_employees");
  const auto row = fx_.rows(
      "SELECT full_name, job_title, employment_type, weekly_hours, mother_name, birth_date, gender FROM "
      "employees "
      "WHERE id = ?",
      {id});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(text_or_null(row[0].at(0)), "Nagy Béla");
  EXPECT_EQ(text_or_null(row[0].at(1)), "igazgató");
  EXPECT_EQ(text_or_null(row[0].at(2)), "Közalkalmazott");
  // The number is read with a decimal comma, so "22,5" is stored as 22.5. The birth date is
  // likewise rewritten from 1980.02.03 to 1980-02-03.
  EXPECT_EQ(text_or_null(row[0].at(3)), "22.5");
  EXPECT_EQ(text_or_null(row[0].at(4)), "Kovács Ida");
  EXPECT_EQ(text_or_null(row[0].at(5)), "1980-02-03");
  EXPECT_EQ(text_or_null(row[0].at(6)), "Férfi");
}

// Builds a student sheet from pairs of identifier and class, in the given order. The name is
// derived from the identifier, so for the same student two files can differ only in the class,
// which is what the merge tests use to make a row changed or unchanged.
SheetRows kreta_file(const std::vector<std::pair<std::string, std::string>>& students) {
  SheetRows rows = {testing::kreta_students_header()};
  for (const auto& [id, class_name] : students) {
    rows.push_back({id, std::string("Tanuló ") + id, class_name, std::string("Igen")});
  }
  return rows;
}

TEST_F(SourceImportTest, MergeOfTheSameFileCountsEveryRowUnchanged) {
  // Seeding one of the two students gives one link by match and one of type 'new', so the count of
  // 'new' links at the end can be exactly one. The name equals the one kreta_file generates.
  fx_.student("71111111111", "Tanuló 71111111111");
  const auto path =
      fx_.workbook("kreta.xlsx", "Tanulók", kreta_file({{"71111111111", "5.a"}, {"72222222222", "5.b"}}));
  fx_.import(path, "kreta_students");
  // Taken before the merge, to show that linking again neither adds nor loses links.
  const std::int64_t links_before = fx_.scalar("SELECT count(*) FROM student_source_links");

  const SourceImportResult again = fx_.import(path, "kreta_students", Merge::yes);
  // Both rows land in the unchanged count, and the last number is the size of the file. Nothing is
  // new, changed, retained or invalid.
  EXPECT_EQ(again.dorvas_import_summary, (SourceImportSummary{0, 0, 2, 0, 0, 2}));
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_sources"), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM source_records"), 2);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM student_source_links"), links_before);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 2);
  // The row that created its student still says so after the merge.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM student_source_links WHERE match_type = 'new'"), 1);
}

// The second file meets each outcome once: 74444444444 is new, 71111111111 changes from 5.a to
// 6.a, 73333333333 is unchanged, and 72222222222 is absent and therefore retained.
TEST_F(SourceImportTest, MergeCountsChangedRowsAndKeepsRowsTheFileLacks) {
  const auto first =
      fx_.workbook("kreta1.xlsx", "Tanulók",
                   kreta_file({{"71111111111", "5.a"}, {"72222222222", "5.b"}, {"73333333333", "5.c"}}));
  fx_.import(first, "kreta_students");
  const auto second =
      fx_.workbook("kreta2.xlsx", "Tanulók",
                   kreta_file({{"71111111111", "6.a"}, {"73333333333", "5.c"}, {"74444444444", "5.d"}}));
  const SourceImportResult merged = fx_.import(second, "kreta_students", Merge::yes);

  EXPECT_EQ(merged.dorvas_import_summary, (SourceImportSummary{1, 1, 1, 1, 0, 3}));
  // Covers only the rows of the second file, not the retained one.
  EXPECT_EQ(merged.batch.imported_count, 3);
  // The source counts all rows it now holds: three from the second file plus the retained one.
  EXPECT_EQ(fx_.scalar("SELECT row_count FROM import_sources"), 4);
  // A retained row has no place in the current file, so its row_index is NULL; that is how it can
  // be told from the rows the file contains.
  const auto retained =
      fx_.rows("SELECT education_id, row_index FROM source_records WHERE row_index IS NULL");
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(text_or_null(retained[0].at(0)), "72222222222");
  // The retained row keeps its link, and the link still says that this row created its student.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM student_source_links l JOIN source_records r ON r.id = "
                       "l.source_record_id WHERE r.row_index IS NULL AND l.match_type = 'new'"),
            1);
}

// An import without Merge::yes discards the source's earlier rows. Student 71111111111 was in the
// first file too, yet its row counts as new because nothing is compared.
TEST_F(SourceImportTest, ReplaceCountsEveryRowNewAndLeavesNoEarlierRow) {
  const auto first =
      fx_.workbook("kreta1.xlsx", "Tanulók", kreta_file({{"71111111111", "5.a"}, {"72222222222", "5.b"}}));
  fx_.import(first, "kreta_students");
  const auto second = fx_.workbook("kreta2.xlsx", "Tanulók", kreta_file({{"71111111111", "5.a"}}));
  const SourceImportResult replaced = fx_.import(second, "kreta_students");

  EXPECT_EQ(replaced.dorvas_import_summary, (SourceImportSummary{1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM source_records"), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_sources"), 1);
  // Batches are the history of imports and pile up, while the source and its records are replaced.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_batches"), 2);
  // The persons the first file created stay.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 2);
}

// Guardian data offered under the student key is not refused with an exception. It returns a batch
// with its own status, and the source imported earlier stays active with its rows.
TEST_F(SourceImportTest, FileOfAnotherSourceOnlyRecordsAnUnrecognisedBatch) {
  const auto good = fx_.workbook("kreta.xlsx", "Tanulók", kreta_file({{"71111111111", "5.a"}}));
  fx_.import(good, "kreta_students");
  const std::string before = fx_.dump();
  const auto guardians =
      fx_.workbook("szulok.xlsx", "Szülők",
                   {testing::guardian_header(),
                    {std::string("71111111111"), std::string("Kiss Anna"), std::string("Kiss Péter"),
                     std::string("Apa"), std::string("+3611"), Value()}});

  const SourceImportResult result = fx_.import(guardians, "kreta_students");
  EXPECT_EQ(result.batch.status, "Nem felismerhető");
  EXPECT_EQ(result.batch.skipped_count, 1);
  EXPECT_EQ(result.batch.error_count, 1);
  EXPECT_EQ(result.batch.imported_count, 0);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_batches"), 2);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_sources"), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM source_records"), 1);
  Session s = fx_.session();
  // Must hold before the next line dereferences the optional; the file name then proves that the
  // active source is still the first import.
  ASSERT_TRUE(_active_global_source(s, "kreta_students").has_value());
  EXPECT_EQ(_active_global_source(s, "kreta_students")->filename, "kreta.xlsx");
}

// Refusals: the exact error, and not a byte of the database changes.
TEST_F(SourceImportTest, RefusedFilesChangeNothing) {
  // Fills the database first, so that the dumps compared below have content a faulty refusal could
  // disturb.
  const auto earlier = fx_.workbook("kreta.xlsx", "Tanulók", kreta_file({{"71111111111", "5.a"}}));
  fx_.import(earlier, "kreta_students");

  const std::filesystem::path broken = fx_.db().path().parent_path() / "serult.xlsx";
  {
    // The inner scope closes the stream, so the text is on disk before any import opens the file.
    std::ofstream out(broken);
    out << "nem zip";
  }
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string key;
    // Empty for the refusals of a source key, which carry a message but no code.
    std::string code;
    std::string message;
  };
  // The two key cases use a workbook that has already been imported successfully, so only the key
  // can be the reason for the refusal.
  const std::vector<Case> cases = {
      {"header only", fx_.workbook("ures.xlsx", "Tanulók", {testing::kreta_students_header()}),
       "kreta_students", "empty_workbook", "Az Excel-fájl nem tartalmaz feldolgozható adatsort."},
      {"header only on a later sheet", fx_.workbook("masik.xlsx", "Lap", {{std::string("x")}, {}}),
       "kreta_students", "empty_workbook", "Az Excel-fájl nem tartalmaz feldolgozható adatsort."},
      {"not a workbook", broken, "kreta_students", "corrupted_workbook",
       "Az Excel-fájl nem olvasható vagy sérült."},
      {"unsupported key", earlier, "student", "", "Ez az importforrás v0.1-ben nem támogatott: student"},
      {"unknown key", earlier, "kreta_timetable", "",
       "Ez az importforrás v0.1-ben nem támogatott: kreta_timetable"},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that a change is reported under the case that caused it.
    const std::string before = fx_.dump();
    try {
      fx_.import(c.path, c.key);
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception that is not a DorvasError is not caught here and fails the whole test.
      ADD_FAILURE() << c.name << ": no refusal";
    } catch (const DorvasError& error) {
      EXPECT_EQ(error.code(), c.code) << c.name;
      EXPECT_EQ(error.message(), c.message) << c.name;
    }
    EXPECT_EQ(fx_.dump(), before) << c.name;
  }
}

// The caller's insert and the import share one session. When the import throws, it also undoes the
// insert made before it, even though Commit::no was passed, so a caller must not count on earlier
// uncommitted work after a failure.
TEST_F(SourceImportTest, FailureRollsBackTheCallersPendingWorkToo) {
  Session s = fx_.session();
  Student pending;
  pending.full_name = "Függő";
  ColumnValues values = to_insert_values(pending);
  std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
  s.insert(require_table("students"), values);
  const auto path = fx_.workbook("ures.xlsx", "Tanulók", {testing::kreta_students_header()});
  EXPECT_THROW(import_generic_source(s, path, "kreta_students", Commit::no), ImportValidationError);
  // Shows that the transaction has ended, so the zero students below mean the insert is gone and
  // not just waiting for a commit.
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 0);
}

// The fixture's batch already has its source record. A second call with another key must return
// that record unchanged and add no row.
TEST_F(SourceImportTest, RecordingTheSourceOfABatchTwiceReturnsTheFirstRecord) {
  const std::int64_t batch_id = fx_.kir_batch("student");
  Session s = fx_.session();
  // Read before the update, so this copy carries the earlier status while the row in
  // import_batches gets the new one.
  const auto batch = from_row<ImportBatch>(s.get(require_table("import_batches"), batch_id)->values());
  s.update_row(require_table("import_batches"), batch_id, {{"status", std::string("Importálva hibákkal")}});
  const ImportSource again = record_import_source_metadata(s, batch, std::string_view("kirstat_full"));
  EXPECT_EQ(again.source_key, "student");
  EXPECT_EQ(again.source_name, "KIR tanuló export");
  EXPECT_EQ(again.source_group, "Induláshoz szükséges alapforrások");
  EXPECT_EQ(again.status, "Importálva");
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_sources"), 1);
}

// The name is looked up in steps: a listed source gives name and group, a timetable type gives
// only a label, and anything else, such as "egyeb", is named by its key. Only the first step
// yields a group.
TEST_F(SourceImportTest, SourceNameFallsBackOnTheTimetableLabelThenTheKey) {
  struct Case {
    std::string key;
    std::string name;
    std::optional<std::string> group;
  };
  const std::vector<Case> cases = {
      {"kreta_students", "KRÉTA Tanulók tanügyi adatai", std::string("KIR–KRÉTA összevetéshez ajánlott")},
      {"ttf", "KRÉTA Tantárgyfelosztás export", std::nullopt},
      {"existing_timetable", "Meglévő órarend", std::nullopt},
      {"egyeb", "egyeb", std::nullopt},
  };
  for (const Case& c : cases) {
    Session s = fx_.session();
    ImportBatch batch;
    batch.export_type = c.key;
    batch.filename = "f.xlsx";
    batch.stored_path = "/tmp/f.xlsx";
    batch.row_count = 7;
    batch.status = "Importálva";
    ColumnValues values = to_insert_values(batch);
    std::erase_if(values, [](const auto& col) { return col.first == "school_year_workspace_id"; });
    // The id assigned by the insert has to be put into the batch before the call below, because
    // the source record refers to its batch by id.
    batch.id = s.insert(require_table("import_batches"), values);
    // No key is passed here, so the source is determined by the batch's export_type.
    const ImportSource source = record_import_source_metadata(s, batch);
    EXPECT_EQ(source.source_name, c.name);
    EXPECT_EQ(source.source_group, c.group);
    EXPECT_EQ(source.recognized_type, c.key);
    EXPECT_EQ(source.row_count, 7);
  }
}

}  // namespace
}  // namespace dorvas
