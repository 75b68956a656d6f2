/*
 * Tests the import of KIR exports, from the workbook to the stored persons, findings and batch.
 * Tests build rows with person_row, write them under the registry's header and import them in a
 * session of their own, then compare committed state. They cover cell normalising, matching by
 * identifier, what counts as new, updated or unchanged, refusals that change nothing, findings and
 * their statuses, and the replace mode. Some prepare a file first and import the prepared rows,
 * which must give the same result as importing by path.
 */
#include "app/services/import_registry/kir_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/normalize.h"
#include "app/db/workspace_access_error.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/finding_status.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "tests/checks/registry_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RegistryDatabase;

using Overrides = std::map<std::string_view, Value>;

// Person n of the sample export, clean of findings, with `overrides` written over it (a missing Value
// leaves the cell empty).
std::vector<Value> person_row(KirKind kind, int n, const Overrides& overrides = {}) {
  // The cells follow the order of the column map, the same order as the header row. A key in the
  // overrides that names no column of this kind has no effect.
  std::vector<Value> row;
  for (const KirColumn& column : column_map(kind)) {
    Value value = testing::kir_sample_value(kind, column.field, n);
    if (column.field == "relationship_end_date") value = Value();  // "Aktív" with an end date is an error
    // Comes after the end date is emptied, so a test can still set one on purpose and get the
    // finding.
    if (const auto it = overrides.find(column.field); it != overrides.end()) value = it->second;
    row.push_back(std::move(value));
  }
  return row;
}

std::string education_id(int n) {
  // The identifier that person_row gives student n, for looking the person up after an import. It
  // is always text here; std::get would throw on another type.
  return std::get<std::string>(testing::kir_sample_value(KirKind::student, "education_id", n));
}

// Each test gets its own database and folder. Writing goes through short-lived sessions and
// checking through committed counts, so a check does not see what a session has left pending.
class KirImportTest : public ::testing::Test {
 protected:
  // A workbook with the kind's full header in row 1 of sheet "Oldal1" and `rows` below it.
  std::filesystem::path workbook(const std::string& name, KirKind kind, std::vector<std::vector<Value>> rows,
                                 std::vector<testing::FixtureSheet> extra_sheets = {}) {
    // The header takes row 1, so the row at index 0 of the argument is sheet row 2. Row numbers in
    // the refusals follow from this.
    rows.insert(rows.begin(), testing::kir_header_row(kind));
    std::vector<testing::FixtureSheet> sheets = {{"Oldal1", std::move(rows)}};
    for (auto& sheet : extra_sheets) sheets.push_back(std::move(sheet));
    const std::filesystem::path path = files_.path() / name;
    testing::write_xlsx(path, sheets);
    return path;
  }

  std::filesystem::path students(const std::string& name, const std::vector<std::vector<Value>>& rows) {
    return workbook(name, KirKind::student, rows);
  }

  KirImportResult import(const std::filesystem::path& path, KirKind kind = KirKind::student,
                         Replace replace = Replace::no) {
    // A session per import, committed by the import itself, so two calls in one test act like two
    // separate uploads.
    Session session = db_.session();
    return import_kir_export(session, path, kind, Commit::yes, replace);
  }

  // Row counts of every table, committed state.
  std::map<std::string, std::int64_t> table_counts() const {
    std::map<std::string, std::int64_t> counts;
    // Covers each table of the schema, so a refusal that left a row anywhere would show as a
    // changed count.
    for (const TableDef& t : schema_tables())
      counts[t.name] = db_.committed_count("SELECT count(*) FROM " + t.name);
    return counts;
  }

  std::int64_t count(const std::string& sql) const { return db_.committed_count(sql); }

  std::vector<Student> stored_students() {
    Session session = db_.session();
    std::vector<Student> out;
    // Ordered by id, which is the order in which the students were inserted.
    for (const Row& row : session.select(Query(require_table("students")).order_by("id"))) {
      out.push_back(from_row<Student>(row.values()));
    }
    return out;
  }

  std::vector<DataQualityIssue> stored_findings(std::string_view check_key) {
    Session session = db_.session();
    std::vector<DataQualityIssue> out;
    for (const Row& row : session.select(Query(require_table("data_quality_issues"))
                                             .where_eq("check_key", std::string(check_key))
                                             .order_by("id"))) {
      out.push_back(from_row<DataQualityIssue>(row.values()));
    }
    return out;
  }

  // Gives a finding the status a user sets to say that it is no error, in a session of its own
  // between two imports.
  void mark_not_error(std::int64_t finding_id) {
    Session session = db_.session();
    set_finding_status(session, finding_id, "Nem hiba");
  }

  RegistryDatabase db_;
  testing::TempDir files_;
};

TEST_F(KirImportTest, ImportOpensABatchWithTheFileDataCountsAndStatus) {
  // The second sheet adds no rows. It is there to show that the batch lists the names of both
  // sheets.
  const auto path = workbook("ktan.xlsx", KirKind::student,
                             {person_row(KirKind::student, 1), person_row(KirKind::student, 2)},
                             {{"Megjegyzés", {{std::string("semmi")}}}});
  const KirImportResult result = import(path);

  const ImportBatch& batch = result.batch;
  EXPECT_EQ(batch.export_type, "student");
  EXPECT_EQ(batch.filename, "ktan.xlsx");
  EXPECT_EQ(batch.original_path, path.string());
  EXPECT_EQ(batch.stored_path, path.string());
  EXPECT_EQ(batch.file_size, static_cast<std::int64_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(batch.sheet_names_json, R"(["Oldal1","Megjegyzés"])");
  // The columns are stored as a JSON list with one entry for each column of the map, in sheet
  // order, so the first is the identifier's header.
  EXPECT_EQ(nlohmann::json::parse(batch.columns_json).size(), STUDENT_COLUMN_MAP.size());
  EXPECT_EQ(nlohmann::json::parse(batch.columns_json)[0], "Oktatási azonosító");
  EXPECT_EQ(batch.row_count, 2);
  EXPECT_EQ(batch.imported_count, 2);
  EXPECT_EQ(batch.skipped_count, 0);
  EXPECT_EQ(batch.warning_count, 0);
  EXPECT_EQ(batch.error_count, 0);
  EXPECT_EQ(batch.status, "Importálva");
  EXPECT_EQ(batch.workspace_id, std::nullopt);
  EXPECT_EQ(batch.school_year_workspace_id, db_.year());
  // In order: new, updated, unchanged, a count that stays zero in these tests, and rows read. In
  // each expected summary here the first three add up to the last.
  EXPECT_EQ(result.dorvas_import_summary, (KirImportSummary{2, 0, 0, 0, 2}));
  EXPECT_EQ(count("SELECT count(*) FROM import_batches WHERE status = 'Importálva'"), 1);
}

TEST_F(KirImportTest, RowValuesAreNormalisedByFieldKindWithAgeAndTheRawRow) {
  const auto path =
      students("ktan.xlsx", {person_row(KirKind::student, 1,
                                        {{"education_id", std::int64_t{71234567890}},
                                         {"om_id", std::int64_t{31234}},
                                         {"administrative_site_id", std::int64_t{1}},
                                         {"full_name", std::string("  Kiss   Anna ")},
                                         {"mother_name", std::string("nincs")},
                                         {"birth_date", std::string("2015.03.04.")},
                                         {"relationship_start_date", Date{2021, 9, 1}},
                                         {"is_sni", std::string("Igen")},
                                         {"is_btmn", Value()},
                                         {"service_type", std::string("KRÉTA export kell")},
                                         {"relationship_type", std::string("\"Árvíz\"\n\\sor")},
                                         {"service_site_name", 44.5},
                                         {"kir_reported_at", DateTime{{2024, 9, 1}, 8, 30, 0, 0}},
                                         {"guest_student", true}})});
  import(path);

  const auto stored = stored_students();
  ASSERT_EQ(stored.size(), 1u);
  const Student& s = stored[0];
  // A numeric cell becomes its digits, with no decimals or exponent.
  EXPECT_EQ(s.education_id, "71234567890");
  // An OM identifier has six digits, so 31234 gets its leading zero back. The site number 1 below
  // is filled up to three digits in the same way.
  EXPECT_EQ(s.om_id, "031234");
  EXPECT_EQ(s.administrative_site_id, "001");
  EXPECT_EQ(s.full_name, "Kiss Anna");
  // "nincs" is a marker for a missing value, so nothing is stored. The service type below ends up
  // empty too, since its text is also taken as a placeholder.
  EXPECT_EQ(s.mother_name, std::nullopt);
  EXPECT_EQ(s.birth_date, (Date{2015, 3, 4}));
  EXPECT_EQ(s.relationship_start_date, (Date{2021, 9, 1}));
  EXPECT_TRUE(s.is_sni);
  // An empty cell counts as no, so the flag is false and not unknown.
  EXPECT_FALSE(s.is_btmn);
  EXPECT_EQ(s.service_type, std::nullopt);
  // The age is not in the file; it is worked out from the normalised birth date.
  EXPECT_EQ(s.age, calculate_age(Date{2015, 3, 4}));
  EXPECT_EQ(s.import_batch_id, count("SELECT max(id) FROM import_batches"));

  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them, and the
  // check that the first column comes first would then mean nothing.
  const auto raw = nlohmann::ordered_json::parse(s.raw_data_json);
  EXPECT_EQ(raw["Oktatási azonosító"], 71234567890);
  EXPECT_EQ(raw["Intézmény OM azonosítója"], 31234);
  // The raw row holds the cells as read, before cleaning: the spaces stay, numbers stay numbers,
  // and dates become ISO text. Compare the stored name above, "Kiss Anna".
  EXPECT_EQ(raw["Viselt név"], "  Kiss   Anna ");
  EXPECT_EQ(raw["Jogviszony kezdete"], "2021-09-01");
  EXPECT_TRUE(raw["Jogviszony megszűnése"].is_null());
  EXPECT_EQ(raw["Jogviszony jellege"], "\"Árvíz\"\n\\sor");
  EXPECT_EQ(raw["Szolgáltatás-igénybevételi hely"], 44.5);
  EXPECT_EQ(raw["Jogviszony bejelentése a KIR rendszerbe"], "2024-09-01 08:30:00");
  EXPECT_EQ(raw["Vendégtanuló"], true);
  EXPECT_EQ(raw.begin().key(), "Oktatási azonosító");           // column order kept
  EXPECT_NE(s.raw_data_json.find("Árvíz"), std::string::npos);  // non-ASCII as it is
  // Cleaning turns the line break into a single space and leaves the quotes and the backslash
  // alone, while the raw value above keeps the break.
  EXPECT_EQ(s.relationship_type, "\"Árvíz\" \\sor");
  EXPECT_EQ(s.service_site_name, "44.5");
  // The field holds a date, so the time 08:30 is dropped here and survives only in the raw row.
  EXPECT_EQ(s.kir_reported_at, (Date{2024, 9, 1}));
  EXPECT_TRUE(s.guest_student);
}

// Every row's values are its own when a column repeats a few spellings of one value (each cleaned as
// written) and another column gives each row a different text, beyond what is kept of repeated texts.
TEST_F(KirImportTest, RepeatedAndDistinctCellsEachNormaliseAsTheirOwnText) {
  // The spellings mix texts that clean to the same value, markers for a missing one, an empty cell
  // and a number. A result remembered under the wrong spelling would give some row another row's
  // value.
  const std::vector<Value> spellings = {std::string("  Nappali  oktatás "),
                                        std::string("Nappali oktatás"),
                                        std::string("-"),
                                        std::string("nincs"),
                                        Value(),
                                        std::string("NAPPALI OKTATÁS"),
                                        std::int64_t{12},
                                        std::string("Igen")};
  std::vector<std::vector<Value>> rows;
  constexpr int kRows = 600;
  for (int n = 1; n <= kRows; ++n) {
    // Eight spellings take turns: row 1 gets the second, row 7 the last, and row 8 the first
    // again.
    const Value& spelling = spellings[static_cast<std::size_t>(n) % spellings.size()];
    rows.push_back(person_row(KirKind::student, n,
                              {{"service_type", spelling},
                               {"full_name", std::string("Tanuló  ") + std::to_string(n % 400)},
                               {"is_sni", spelling}}));
  }
  import(students("ktan.xlsx", rows));

  // Looked up by identifier, so the comparison does not lean on the order of storing.
  std::map<std::string, Student> by_id;
  for (const Student& student : stored_students()) by_id.emplace(*student.education_id, student);
  ASSERT_EQ(by_id.size(), static_cast<std::size_t>(kRows));
  for (int n = 1; n <= kRows; ++n) {
    SCOPED_TRACE(n);
    const Student& s = by_id.at(education_id(n));
    const Value& spelling = spellings[static_cast<std::size_t>(n) % spellings.size()];
    // The expected value is worked out afresh from the row's own spelling. One cell value feeds
    // both a text field and a yes/no field, and each must be normalised by its own rule.
    EXPECT_EQ(s.service_type, clean_domain_text(spelling));
    EXPECT_EQ(s.is_sni, normalize_bool(spelling));
    EXPECT_EQ(s.full_name, "Tanuló " + std::to_string(n % 400));
  }
}

TEST_F(KirImportTest, EmployeeValuesUseTheEmployeeColumnKinds) {
  const auto path = workbook("kped.xlsx", KirKind::employee,
                             {person_row(KirKind::employee, 3,
                                         {{"weekly_hours", std::string("20,5")},
                                          {"main_site_id", std::string("2")},
                                          {"job_category", std::string("Pedagógus - nincs megadva")},
                                          {"is_leader", std::string("igen")},
                                          {"work_time_type", std::string("Részmunkaidő")}})});
  const KirImportResult result = import(path, KirKind::employee);

  Session session = db_.session();
  const auto rows = session.select(Query(require_table("employees")));
  ASSERT_EQ(rows.size(), 1u);
  const Employee e = from_row<Employee>(rows[0].values());
  // The decimal comma of "20,5" is read as a decimal point.
  EXPECT_EQ(e.weekly_hours, 20.5);
  EXPECT_EQ(e.main_site_id, "002");
  // The marker "nincs megadva" is cut out of the text even when it is not the whole of it, and the
  // dash before it stays.
  EXPECT_EQ(e.job_category, "Pedagógus -");
  EXPECT_TRUE(e.is_leader);
  EXPECT_EQ(e.age, calculate_age(e.birth_date));
  EXPECT_EQ(result.batch.export_type, "employee");
  // The sample leader has start dates, so only the job data can raise findings; none of them is critical.
  EXPECT_EQ(result.batch.status, "Importálva");
}

TEST_F(KirImportTest, TheSameFileAgainCountsEveryRowUnchangedAndMovesTheBatchReference) {
  const auto path = students("ktan.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2),
                                           person_row(KirKind::student, 3)});
  const KirImportResult first = import(path);
  const KirImportResult second = import(path);

  EXPECT_EQ(second.dorvas_import_summary, (KirImportSummary{0, 0, 3, 0, 3}));
  // Rows that change nothing still count as imported: the count is of rows taken in, not of rows
  // altered.
  EXPECT_EQ(second.batch.imported_count, 3);
  EXPECT_EQ(count("SELECT count(*) FROM students"), 3);
  // Even an unchanged person is moved to the newest batch, so the batch reference tells which
  // import saw the person last.
  EXPECT_EQ(count("SELECT count(*) FROM students WHERE import_batch_id = " + std::to_string(second.batch.id)),
            3);
  EXPECT_NE(first.batch.id, second.batch.id);
}

TEST_F(KirImportTest, AChangedValueOrAgeCountsUpdatedAndPersonsMissingFromTheFileStay) {
  import(students("first.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2),
                                 person_row(KirKind::student, 3)}));
  {
    // As if a birthday passed since the first import.
    Session session = db_.session();
    // Sets a stored age that the birth date does not give. The next import works the age out again
    // and finds a difference though the file's cells are the same.
    session.update_where(Query(require_table("students")).where_eq("education_id", education_id(3)),
                         {{"age", std::int64_t{1}}});
    session.commit();
  }
  const KirImportResult second =
      import(students("second.xlsx", {person_row(KirKind::student, 1, {{"full_name", std::string("Új Név")}}),
                                      person_row(KirKind::student, 3), person_row(KirKind::student, 4)}));

  // Person 4 is new. Person 1 has another name and person 3 another age, which makes two updated.
  // Person 2 is not in the file and is not counted.
  EXPECT_EQ(second.dorvas_import_summary, (KirImportSummary{1, 2, 0, 0, 3}));
  EXPECT_EQ(count("SELECT count(*) FROM students"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM students WHERE full_name = 'Új Név'"), 1);
  // Person 2 is not in the second file: kept with its first batch.
  EXPECT_EQ(count("SELECT count(*) FROM students WHERE education_id = '" + education_id(2) +
                  "' AND import_batch_id < " + std::to_string(second.batch.id)),
            1);
}

TEST_F(KirImportTest, TwoRowsWithOneIdentifierMakeOnePersonAndBothCount) {
  const auto same = person_row(KirKind::student, 1);
  const KirImportResult identical = import(students("a.xlsx", {same, same}));
  // The first row creates the person, and the second finds it just as it is: one new, one
  // unchanged, two rows.
  EXPECT_EQ(identical.dorvas_import_summary, (KirImportSummary{1, 0, 1, 0, 2}));
  EXPECT_EQ(identical.batch.imported_count, 2);

  const KirImportResult differing =
      import(students("b.xlsx", {person_row(KirKind::student, 2),
                                 person_row(KirKind::student, 2, {{"gender", std::string("Férfi")}})}));
  // The later row differs in gender, so it counts as an update of the person the first row made,
  // and its value is the one that stays.
  EXPECT_EQ(differing.dorvas_import_summary, (KirImportSummary{1, 1, 0, 0, 2}));
  EXPECT_EQ(count("SELECT count(*) FROM students"), 2);
  // The query returns the comparison itself, 1 when the stored gender is that of the second row.
  EXPECT_EQ(count("SELECT gender = 'Férfi' FROM students WHERE education_id = '" + education_id(2) + "'"), 1);
}

// A stored person met by more rows: the first row counts against what is stored, each later one against
// the row before it.
TEST_F(KirImportTest, AStoredPersonMetAgainCountsAgainstTheRowBefore) {
  import(students("first.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2),
                                 person_row(KirKind::student, 3)}));
  const Overrides renamed = {{"full_name", std::string("Új Név")}};
  const KirImportResult second = import(students(
      "second.xlsx",
      {person_row(KirKind::student, 1), person_row(KirKind::student, 1, renamed),  // unchanged, updated
       person_row(KirKind::student, 2, renamed),
       person_row(KirKind::student, 2, renamed),                                      // updated, unchanged
       person_row(KirKind::student, 3, renamed), person_row(KirKind::student, 3)}));  // updated, updated back
  // Persons 1 and 2 give one update and one unchanged row each, and person 3 gives two updates,
  // for its name changes and then changes back.
  EXPECT_EQ(second.dorvas_import_summary, (KirImportSummary{0, 4, 2, 0, 6}));

  std::map<std::string, Student> by_id;
  for (const Student& student : stored_students()) by_id.emplace(*student.education_id, student);
  ASSERT_EQ(by_id.size(), 3u);
  for (int n : {1, 2}) EXPECT_EQ(by_id.at(education_id(n)).full_name, "Új Név") << n;
  // The last row restored the name, so the person ends as it began although both of its rows
  // counted as updates.
  EXPECT_EQ(by_id.at(education_id(3)).full_name,
            clean_domain_text(testing::kir_sample_value(KirKind::student, "full_name", 3)));
}

// New persons, changed ones and a new one met again further down, mixed: each new person gets the id of
// its first row in file order, and a later row of it counts against what the earlier one stored.
TEST_F(KirImportTest, NewPersonsTakeTheirIdsInFileOrderAndALaterRowOfOneChangesIt) {
  import(students("first.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2)}));
  // New ids are expected to go on from here.
  const std::int64_t last_id = stored_students().back().id;
  const Value renamed = std::string("Új Név");
  const KirImportResult second = import(students(
      "second.xlsx",
      {person_row(KirKind::student, 3), person_row(KirKind::student, 1, {{"full_name", renamed}}),
       person_row(KirKind::student, 4), person_row(KirKind::student, 3, {{"full_name", renamed}}),
       person_row(KirKind::student, 5), person_row(KirKind::student, 2), person_row(KirKind::student, 4)}));
  // Row by row: 3 new, 1 updated, 4 new, 3 updated, 5 new, 2 unchanged, 4 unchanged.
  EXPECT_EQ(second.dorvas_import_summary, (KirImportSummary{3, 2, 2, 0, 7}));

  std::map<std::string, Student> by_id;
  for (const Student& student : stored_students()) by_id.emplace(*student.education_id, student);
  ASSERT_EQ(by_id.size(), 5u);
  // The rows of stored persons, and the later rows of new ones, use up no ids, so persons 3, 4 and
  // 5 take the next three without a gap.
  EXPECT_EQ(by_id.at(education_id(3)).id, last_id + 1);
  EXPECT_EQ(by_id.at(education_id(4)).id, last_id + 2);
  EXPECT_EQ(by_id.at(education_id(5)).id, last_id + 3);
  for (int n : {1, 3}) EXPECT_EQ(by_id.at(education_id(n)).full_name, "Új Név") << n;
  // Each other person holds its own row's values, as one insert each would store them.
  for (int n : {2, 4, 5}) {
    EXPECT_EQ(by_id.at(education_id(n)).full_name,
              clean_domain_text(testing::kir_sample_value(KirKind::student, "full_name", n)))
        << n;
    EXPECT_EQ(by_id.at(education_id(n)).birth_date,
              normalize_date(testing::kir_sample_value(KirKind::student, "birth_date", n)))
        << n;
  }
  // Person 2 was unchanged, yet it too now refers to the second batch.
  for (const auto& [id, student] : by_id) EXPECT_EQ(student.import_batch_id, second.batch.id) << id;
}

TEST_F(KirImportTest, IdentifiersStoredAsNumbersMeetTheirTextAndKeepTheOmLeadingZero) {
  import(students("text.xlsx", {person_row(KirKind::student, 1,
                                           {{ "education_id",
                                              std::string("71234567890") }}),
                                person_row(KirKind::student, 2,
                                           {{ "education_id",
                                              std::string("00123") }})}));
  const KirImportResult numbers = import(
      students("numbers.xlsx",
               {person_row(KirKind::student, 1,
                           {{"education_id", std::int64_t{71234567890}}, {"om_id", std::int64_t{31234}}}),
                person_row(KirKind::student, 2, {{"education_id", std::int64_t{123}}}),
                person_row(KirKind::student, 4, {{"education_id", std::string("71111111111.00")}})}));

  // The number 71234567890 meets the text; 123 does not meet "00123"; "…​.00" reads as its digits.
  EXPECT_EQ(numbers.dorvas_import_summary.new_count, 2);
  // Only person 1 is met again. An identifier is compared as its digits and is not filled up with
  // zeros, unlike the OM number, so 123 and "00123" stay two persons.
  EXPECT_EQ(numbers.dorvas_import_summary.updated, 1);
  std::vector<std::string> ids;
  for (const Student& s : stored_students()) ids.push_back(s.education_id.value_or(""));
  // In order of id: the two from the first file, then the two new ones in file order.
  EXPECT_THAT(ids, ElementsAre("71234567890", "00123", "123", "71111111111"));
  // Person 1's second row gave the number without its zero; after filling up, it reads like the
  // others.
  for (const Student& s : stored_students()) EXPECT_EQ(s.om_id, "031234");
}

TEST_F(KirImportTest, ARowWithoutUsableIdentifierRefusesTheWholeFileAndChangesNothing) {
  import(students("before.xlsx", {person_row(KirKind::student, 9)}));
  // Taken with one student stored, so that the replace below would have something to remove.
  const auto before = table_counts();

  std::vector<std::vector<Value>> rows = {
      person_row(KirKind::student, 1),
      person_row(KirKind::student, 2, {{"education_id", Value()}}),
      {},  // a blank sheet row takes no number
      person_row(KirKind::student, 3, {{"education_id", std::string("12a")}}),
      person_row(KirKind::student, 4, {{"education_id", std::string("1 2")}}),
      person_row(KirKind::student, 5, {{"education_id", std::string("12-3")}}),
      person_row(KirKind::student, 6, {{"education_id", std::string(" -")}}),
  };
  const auto path = students("bad.xlsx", rows);
  // Both modes must refuse alike. With Commit::no the caller owns the commit, yet the import still
  // has to leave nothing pending after a refusal.
  for (Commit commit : {Commit::yes, Commit::no}) {
    Session session = db_.session();
    try {
      import_kir_export(session, path, KirKind::student, commit, Replace::yes);
      ADD_FAILURE() << "no refusal";
    } catch (const ImportValidationError& error) {
      EXPECT_EQ(error.code(), "row_validation");
      EXPECT_EQ(error.message(), "A fájl egyes sorai nem dolgozhatók fel. Ellenőrizd a részleteket.");
      // Person 1 is sheet row 2 and is fine. Person 2, with no identifier, is row 3. The blank row
      // is not numbered, so persons 3 to 6 come out as rows 4 to 7.
      EXPECT_EQ(std::get<std::vector<std::int64_t>>(error.details().at("row_numbers")),
                (std::vector<std::int64_t>{3, 4, 5, 6, 7}));
    }
    EXPECT_FALSE(session.in_transaction());
    // Would write anything the refused import had left in the session, so the counts below cover
    // pending changes as well.
    session.commit();
    EXPECT_EQ(table_counts(), before);
  }
}

TEST_F(KirImportTest, RowValidationListsTheFirstFiftyRowNumbersBelowALowerHeaderRow) {
  // The header stands in the third row, under a title and a blank row, and has to be found there.
  std::vector<std::vector<Value>> rows = {
      {std::string("KIR tanulói export")}, {}, testing::kir_header_row(KirKind::student)};
  for (int n = 1; n <= 60; ++n)
    rows.push_back(person_row(KirKind::student, n, {{"education_id", std::string("x")}}));
  const std::filesystem::path path = files_.path() / "lower.xlsx";
  testing::write_xlsx(path, {{"Oldal1", rows}});

  Session session = db_.session();
  try {
    validate_kir_import_authorization(session, path, KirKind::student);
    ADD_FAILURE() << "no refusal";
  } catch (const ImportValidationError& error) {
    const auto& numbers = std::get<std::vector<std::int64_t>>(error.details().at("row_numbers"));
    // The sixty bad rows are 4 to 63. The list stops at fifty, so it ends at 53.
    ASSERT_EQ(numbers.size(), 50u);
    EXPECT_EQ(numbers.front(), 4);
    EXPECT_EQ(numbers.back(), 53);
  }
}

// Rows far more than the reading hands over at once keep their order, each with its own values, and the
// refused ones are listed in sheet order.
TEST_F(KirImportTest, ALongFileIsPreparedRowForRowInFileOrder) {
  constexpr int kRows = 1300;
  std::vector<std::vector<Value>> rows;
  for (int n = 1; n <= kRows; ++n) rows.push_back(person_row(KirKind::student, n));
  const auto good = students("long.xlsx", rows);
  // Preparing needs no session: it reads the file and gives normalised rows, each with the key its
  // person is matched by.
  const KirPreparedImport prepared =
      prepare_kir_import(KirExportReading(good, KirKind::student), KirKind::student);
  ASSERT_EQ(prepared.rows.size(), static_cast<std::size_t>(kRows));
  const std::size_t name = 1;  // full_name in the column map
  // Guards the fixed index above: if the columns were reordered, this would fail first and tell
  // why the values below do not match.
  ASSERT_EQ(STUDENT_COLUMN_MAP[name].field, "full_name");
  for (int n = 1; n <= kRows; ++n) {
    const KirPreparedRow& row = prepared.rows[static_cast<std::size_t>(n - 1)];
    // The key is the identifier behind a prefix, "education:", which tells what kind of key it is.
    ASSERT_EQ(row.key, "education:" + education_id(n)) << n;
    ASSERT_EQ(row.values[name],
              Value(*clean_domain_text(testing::kir_sample_value(KirKind::student, "full_name", n))))
        << n;
  }

  // Replaces three rows, far apart, with ones whose identifier is unusable. Person n stands in
  // sheet row n + 1 under the header, which gives 131, 701 and 1291.
  for (const int n : {130, 700, 1290})
    rows[static_cast<std::size_t>(n - 1)] =
        person_row(KirKind::student, n, {{"education_id", std::string("x")}});
  const auto refused = students("refused.xlsx", rows);
  Session session = db_.session();
  try {
    validate_kir_import_authorization(session, refused, KirKind::student);
    ADD_FAILURE() << "no refusal";
  } catch (const ImportValidationError& error) {
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(error.details().at("row_numbers")),
              (std::vector<std::int64_t>{131, 701, 1291}));
  }
}

TEST_F(KirImportTest, PreflightAcceptsAGoodFileRefusesTheOtherKindAndWritesNothing) {
  const auto before = table_counts();
  Session session = db_.session();
  validate_kir_import_authorization(session, students("ok.xlsx", {person_row(KirKind::student, 1)}),
                                    KirKind::student);
  const auto employees = workbook("kped.xlsx", KirKind::employee, {person_row(KirKind::employee, 1)});
  try {
    validate_kir_import_authorization(session, employees, KirKind::student);
    ADD_FAILURE() << "no refusal";
  } catch (const ImportValidationError& error) {
    // The same code as for a damaged file would not help the user here: the message names the
    // export that the step needs and the one that was chosen.
    EXPECT_EQ(error.code(), "wrong_import_type");
    EXPECT_EQ(
        error.message(),
        "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl alkalmazotti exportnak "
        "tűnik.");
  }
  // A commit after the two checks must find nothing to write, neither from the accepted file nor
  // from the refused one.
  session.commit();
  EXPECT_EQ(table_counts(), before);
}

std::vector<Student> students_of(const RegistryDatabase& db) {
  Session session = db.session();
  std::vector<Student> out;
  for (const Row& row : session.select(Query(require_table("students")).order_by("id"))) {
    Student student = from_row<Student>(row.values());
    // The two times are cleared because they differ between runs. The ids and the batch reference
    // stay, and can be compared between two databases that went through the same inserts.
    student.created_at = {};  // stamped by the clock
    student.updated_at = {};
    out.push_back(std::move(student));
  }
  return out;
}

std::vector<std::string> describe_batch(const ImportBatch& b) {
  // Leaves out the id and the times of the batch, which belong to the database and not to the
  // file. As a list of texts, a failed comparison prints the value that differs.
  return {b.export_type,
          b.filename,
          b.original_path.value_or("-"),
          b.stored_path,
          std::to_string(b.file_size),
          b.sheet_names_json,
          b.columns_json,
          std::to_string(b.row_count),
          std::to_string(b.imported_count),
          std::to_string(b.skipped_count),
          std::to_string(b.warning_count),
          std::to_string(b.error_count),
          b.status};
}

TEST_F(KirImportTest, APreparedFileImportsAsItsPathDoesAndIsNotReadAgain) {
  // Two rows with one identifier (the later one changes a value), a row with a finding, a second sheet.
  const auto path = workbook("ktan.xlsx", KirKind::student,
                             {person_row(KirKind::student, 1), person_row(KirKind::student, 2),
                              person_row(KirKind::student, 1, {{"gender", std::string("Nő")}}),
                              person_row(KirKind::student, 3, {{"birth_date", Value()}})},
                             {{"Megjegyzés", {{std::string("semmi")}}}});
  const KirImportResult by_path = import(path);

  // A second database of the same starting state, so the two ways of importing can be compared
  // without one seeing the other's rows.
  RegistryDatabase prepared_db;
  const KirPreparedImport prepared =
      prepare_kir_import(KirExportReading(path, KirKind::student), KirKind::student);
  EXPECT_EQ(prepared.path, path);
  EXPECT_EQ(prepared.rows.size(), 4u);
  KirImportResult by_prepared;
  {
    Session session = prepared_db.session();
    by_prepared = import_kir_export(session, prepared);
  }
  EXPECT_EQ(by_prepared.dorvas_import_summary, by_path.dorvas_import_summary);
  // Persons 1, 2 and 3 are new, and the third row changes the gender of person 1: three new, one
  // updated, four rows.
  EXPECT_EQ(by_prepared.dorvas_import_summary, (KirImportSummary{3, 1, 0, 0, 4}));
  EXPECT_EQ(describe_batch(by_prepared.batch), describe_batch(by_path.batch));
  // Makes sure that the comparison of the batches covers real finding counts and not two zeros.
  EXPECT_GT(by_path.batch.warning_count + by_path.batch.error_count, 0);
  EXPECT_EQ(students_of(prepared_db), students_of(db_));

  // The import takes the prepared rows: the file is gone and the rows still come in.
  std::filesystem::remove(path);
  Session session = prepared_db.session();
  const KirImportResult without_file = import_kir_export(session, prepared);
  // The size is taken from the file at import time, so a file that is gone counts as 0 bytes and
  // is no failure.
  EXPECT_EQ(without_file.batch.file_size, 0);
  EXPECT_EQ(without_file.batch.row_count, 4);
  EXPECT_EQ(without_file.dorvas_import_summary.row_count, 4);
  // The same four rows met the three persons already stored, so nobody was added.
  EXPECT_EQ(students_of(prepared_db).size(), 3u);
}

// Two stored students share an identifier; the later one is still a member of a timetable group.
std::int64_t add_membership(Session& session, std::int64_t student_id) {
  // Each call makes a group of its own, so two memberships mean two groups, even though their
  // names are equal.
  ScheduleTarget target;
  target.target_type = "group";
  target.name = "5.a angol";
  target.kreta_name = "5.a angol";
  const std::int64_t target_id = session.insert(require_table("schedule_targets"), to_insert_values(target));
  TargetMembership membership;
  membership.schedule_target_id = target_id;
  membership.student_id = student_id;
  // Nothing is committed here; the caller commits once it has added what it needs.
  return session.insert(require_table("target_memberships"), to_insert_values(membership));
}

TEST_F(KirImportTest, AConstraintViolationIsRefusedAsDatabaseConstraintAndChangesNothing) {
  {
    Session session = db_.session();
    testing::add_student(session, education_id(1));
    // An import deletes the later of two stored students with one identifier. This membership
    // still refers to that student, so the delete breaks a constraint of the database.
    add_membership(session, testing::add_student(session, education_id(1)));
    session.commit();
  }
  const auto before = table_counts();
  const auto path = students("ktan.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2)});

  Session session = db_.session();
  try {
    // With Commit::no the caller would normally decide about the transaction, but after a
    // violation the import itself must undo its work before it throws.
    import_kir_export(session, path, KirKind::student, Commit::no);
    ADD_FAILURE() << "no refusal";
  } catch (const ImportValidationError& error) {
    EXPECT_EQ(error.code(), "database_constraint");
    EXPECT_EQ(error.message(),
              "Az import adatbázis-ütközés miatt nem hajtható végre. Az adatok nem változtak.");
  }
  // If part of the import were still pending, this would write it and the counts would differ.
  session.commit();
  EXPECT_EQ(table_counts(), before);
}

TEST_F(KirImportTest, AScopingRefusalPassesOnUnchangedAfterTheRollback) {
  const auto before = table_counts();
  // Opening the session does not fail; the refusal comes when the import works with the year.
  Session session = db_.session(/*year=*/9999);  // names no school year
  try {
    import_kir_export(session, students("ktan.xlsx", {person_row(KirKind::student, 1)}), KirKind::student);
    ADD_FAILURE() << "no refusal";
  } catch (const WorkspaceAccessError& error) {
    // The error keeps its own type and code and is not turned into an ImportValidationError, so
    // callers can tell a wrong year from a bad file.
    EXPECT_EQ(error.code(), "WORKSPACE_NOT_FOUND");
  }
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(table_counts(), before);
}

TEST_F(KirImportTest, LaterStoredDuplicatesAreDeletedByEducationIdAndByNameMotherAndBirthDate) {
  std::int64_t kept_by_id = 0, kept_by_core = 0, no_key = 0;
  {
    Session session = db_.session();
    kept_by_id = testing::add_student(session, education_id(1), "Első");
    testing::add_student(session, education_id(1), "Második");
    // Has no identifier, so only the name, the mother's name and the birth date can show that the
    // next student is the same person.
    kept_by_core = testing::add_student(session, std::nullopt, "Névtelen Ede");
    testing::add_student(session, std::string("-"), "Névtelen Ede");  // a missing marker counts as none
    Student blank;  // no identifier and no identity at all: never matched, never deleted
    // The two blank students are equal to each other, yet an empty identity is no match, so both
    // must stay.
    no_key = session.insert(require_table("students"), to_insert_values(blank));
    session.insert(require_table("students"), to_insert_values(blank));
    session.commit();
  }
  const KirImportResult result = import(students("ktan.xlsx", {person_row(KirKind::student, 1)}));

  std::vector<std::int64_t> ids;
  for (const Student& s : stored_students()) ids.push_back(s.id);
  // Of each pair the earlier student is kept, so "Második" and the second "Névtelen Ede" are gone.
  // The last id is the second blank student's.
  EXPECT_THAT(ids, ElementsAre(kept_by_id, kept_by_core, no_key, no_key + 1));
  // The file's only row meets the student kept by identifier, which the import changes rather than
  // creating a new one.
  EXPECT_EQ(result.dorvas_import_summary.updated, 1);
}

TEST_F(KirImportTest, AHeaderOnlyFileImportsAnEmptyBatch) {
  // No person rows under a valid header is not an error: the batch is stored with zero counts and
  // the normal status.
  const KirImportResult result = import(students("empty.xlsx", {}));
  EXPECT_EQ(result.batch.status, "Importálva");
  EXPECT_EQ(result.batch.imported_count, 0);
  EXPECT_EQ(result.batch.row_count, 0);
  EXPECT_EQ(result.dorvas_import_summary, (KirImportSummary{0, 0, 0, 0, 0}));
}

TEST_F(KirImportTest, BatchCountsCoverTheFindingsOfPersonsOutsideTheFile) {
  import(students("first.xlsx", {person_row(KirKind::student, 1,
                                            {{"relationship_end_date",
                                              Date {
                                                2024,
                                                6,
                                                15
                                              }},
                                             { "gender",
                                               Value() }}),
                                 person_row(KirKind::student, 2,
                                            {{ "service_type",
                                               Value() }})}));
  // Person 3 has no findings, so whatever the batch counts comes from the two students of the
  // first file.
  const KirImportResult second = import(students("second.xlsx", {person_row(KirKind::student, 3)}));
  EXPECT_EQ(second.batch.error_count, 2);    // person 1: active with end date, no gender
  EXPECT_EQ(second.batch.warning_count, 1);  // person 2: no service type
  // The status follows the same counts as above, so a clean file can still end as imported with
  // errors.
  EXPECT_EQ(second.batch.status, "Importálva hibákkal");
}

TEST_F(KirImportTest, ANotErrorMarkSurvivesTheSameFileAndIsLostWhenTheEvidenceChanges) {
  // The end date is the evidence of the finding, and this test varies nothing else.
  const auto row = [](Date end) { return person_row(KirKind::student, 1, {{"relationship_end_date", end}}); };
  const auto same = students("same.xlsx", {row(Date{2024, 6, 15})});
  import(same);
  // The at call throws if the finding is missing, which would end the test here rather than mark
  // something else.
  mark_not_error(stored_findings("active_relationship_with_end_date").at(0).id);

  import(same);
  EXPECT_EQ(stored_findings("active_relationship_with_end_date").at(0).status, "Nem hiba");
  import(same, KirKind::student, Replace::yes);  // the student is recreated under a new id
  EXPECT_EQ(stored_findings("active_relationship_with_end_date").at(0).status, "Nem hiba");

  import(students("changed.xlsx", {row(Date{2024, 6, 16})}));
  const auto findings = stored_findings("active_relationship_with_end_date");
  ASSERT_EQ(findings.size(), 1u);
  // One day's difference makes it another piece of evidence, so the mark no longer applies and the
  // finding is an error again.
  EXPECT_EQ(findings[0].status, "Hiba");
  // The evidence is kept as an ISO date, whatever type the cell had.
  EXPECT_EQ(findings[0].normalized_value, "2024-06-16");
}

TEST_F(KirImportTest, AHeaderSpelledOtherwiseFillsTheFieldButGivesNoRawDateValue) {
  std::vector<Value> header = testing::kir_header_row(KirKind::student);
  // Index 3 is the birth date column. Upper case, a double space and a trailing space must not
  // keep it from being found.
  header[3] = std::string("SZÜLETÉSI  DÁTUM ");  // matched by its comparison form
  const std::filesystem::path path = files_.path() / "headers.xlsx";
  testing::write_xlsx(path, {{"Oldal1",
                              {header, person_row(KirKind::student, 1, {{"birth_date", std::string("44")}}),
                               person_row(KirKind::student, 2, {{"kir_reported_at", std::string("44")}})}}});
  import(path);

  const auto stored = stored_students();
  ASSERT_EQ(stored.size(), 2u);
  // "44" is no date, so the field is empty and the missing birth date is reported below. The
  // suspicious value is not, since the raw row has that cell under the other spelling.
  EXPECT_EQ(stored[0].birth_date, std::nullopt);
  EXPECT_EQ(stored[1].birth_date,
            std::get<Date>(testing::kir_sample_value(KirKind::student, "birth_date", 2)));
  EXPECT_EQ(stored_findings("missing_birth_date").size(), 1u);
  // Only the column under its exact registry header is looked at.
  const auto suspicious = stored_findings("suspicious_date_value");
  ASSERT_EQ(suspicious.size(), 1u);
  // The finding belongs to the second student, whose "44" stands under a header spelled exactly as
  // in the registry.
  EXPECT_EQ(suspicious[0].entity_id, stored[1].id);
  EXPECT_EQ(suspicious[0].field_name, "kir_reported_at");
}

TEST_F(KirImportTest, CommitNoLeavesTheImportToTheCallersCommit) {
  const auto path = students("ktan.xlsx", {person_row(KirKind::student, 1)});
  Session session = db_.session();
  const KirImportResult result = import_kir_export(session, path, KirKind::student, Commit::no);
  EXPECT_EQ(result.batch.status, "Importálva");
  // The result already tells a finished batch, but a committed count does not see it until the
  // caller commits.
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 0);
  session.commit();
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM students"), 1);
}

TEST_F(KirImportTest, ReplaceRemovesEarlierImportedPersonsUnlessAnotherSourceLinksThem) {
  import(students("first.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2),
                                 person_row(KirKind::student, 3)}));
  std::int64_t linked_id = 0;
  {
    Session session = db_.session();
    // The id is needed for the link below and again at the end, to show that this student was kept
    // and not recreated.
    linked_id =
        session.select_first(Query(require_table("students")).where_eq("education_id", education_id(2)))
            ->get<std::int64_t>("id")
            .value();
    const std::int64_t source = testing::add_import_source(session, "kreta_students");
    StudentSourceLink link;
    // The link ties person 2 to a record of a second source, which is the reason it must outlive a
    // replacement of the KIR data.
    link.student_id = linked_id;
    link.source_record_id = testing::add_source_record(session, source, education_id(2));
    session.insert(require_table("student_source_links"), to_insert_values(link));
    session.commit();
  }
  const auto only_one = students("second.xlsx", {person_row(KirKind::student, 1)});

  import(only_one);  // merge: everyone stays
  EXPECT_EQ(count("SELECT count(*) FROM students"), 3);

  const KirImportResult replaced = import(only_one, KirKind::student, Replace::yes);
  // Person 1 counts as new and not as unchanged, because the replacement removes the earlier
  // students before it reads in the rows.
  EXPECT_EQ(replaced.dorvas_import_summary, (KirImportSummary{1, 0, 0, 0, 1}));
  std::vector<std::string> ids;
  for (const Student& s : stored_students()) ids.push_back(s.education_id.value_or(""));
  // Ordered by id: person 2 kept its old one, and person 1 got a later one when it was recreated.
  // Person 3 had no link and is gone.
  EXPECT_THAT(ids, ElementsAre(education_id(2), education_id(1)));
  // The kept student no longer belongs to any import, so its reference to the replaced batch is
  // cleared.
  EXPECT_EQ(count("SELECT count(*) FROM students WHERE id = " + std::to_string(linked_id) +
                  " AND import_batch_id IS NULL"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM student_source_links"), 1);
}

// A replace import recreates every student; the timetable finds members by education id first.
TEST_F(KirImportTest, ReplaceImportKeepsAMembershipWithAnEducationIdAndDropsOneWithout) {
  import(students("first.xlsx", {person_row(KirKind::student, 1)}));
  std::int64_t identified = 0, anonymous = 0;
  {
    Session session = db_.session();
    const std::int64_t student =
        session.select(Query(require_table("students"))).at(0).get<std::int64_t>("id").value();
    identified = add_membership(session, student);
    // With an identifier of its own, the membership can find its student again after the student
    // row is gone.
    session.update_row(require_table("target_memberships"), identified, {{"education_id", education_id(1)}});
    anonymous = add_membership(session, student);
    // A dash with spaces is a marker for a missing value, so this membership counts as having no
    // identifier.
    session.update_row(require_table("target_memberships"), anonymous,
                       {{"education_id", std::string(" - ")}});
    session.commit();
  }
  const KirImportResult result =
      import(students("second.xlsx", {person_row(KirKind::student, 1)}), KirKind::student, Replace::yes);

  EXPECT_EQ(result.batch.status, "Importálva");
  EXPECT_EQ(count("SELECT count(*) FROM target_memberships"), 1);
  // The same row survives, no longer tied to a student id but still carrying the identifier.
  EXPECT_EQ(count("SELECT count(*) FROM target_memberships WHERE id = " + std::to_string(identified) +
                  " AND student_id IS NULL AND education_id = '" + education_id(1) + "'"),
            1);
}

TEST_F(KirImportTest, ReplaceImportRemovesTheDeletedStudentsTimetableMembershipsInsteadOfFailing) {
  import(students("first.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2)}));
  {
    Session session = db_.session();
    for (const Row& row : session.select(Query(require_table("students")))) {
      // These memberships get no identifier, so nothing but the student id ties them to a person.
      add_membership(session, row.get<std::int64_t>("id").value());
    }
    session.commit();
  }
  const KirImportResult result =
      import(students("second.xlsx", {person_row(KirKind::student, 2)}), KirKind::student, Replace::yes);

  EXPECT_EQ(result.batch.status, "Importálva");
  EXPECT_EQ(count("SELECT count(*) FROM students"), 1);
  // Person 2 is in the new file but is recreated, so its membership goes as well as person 1's.
  EXPECT_EQ(count("SELECT count(*) FROM target_memberships"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM schedule_targets"), 2);  // the groups themselves stay
}

TEST_F(KirImportTest, ReplaceInAYearStillBeingSetUpNeedsNoTimetableAccess) {
  // A database of its own, because the year of this test must still be in setup when the
  // replacement runs.
  RegistryDatabase being_set_up(/*setup_completed=*/false);
  const auto path = students("ktan.xlsx", {person_row(KirKind::student, 1)});
  {
    Session session = being_set_up.session();
    import_kir_export(session, path, KirKind::student);
  }
  Session session = being_set_up.session();
  const KirImportResult again = import_kir_export(session, path, KirKind::student, Commit::yes, Replace::yes);
  // The second run removes the student of the first and creates it anew, so it counts as new
  // again.
  EXPECT_EQ(again.dorvas_import_summary, (KirImportSummary{1, 0, 0, 0, 1}));
  EXPECT_EQ(being_set_up.committed_count("SELECT count(*) FROM students"), 1);
}

// Every stored row of `table` in the year of `db`, by id, as column -> value; the times of writing left
// out, and `batch` (the import's own batch id) written as "<batch>" so that two databases compare.
std::vector<std::map<std::string, Value>> stored_rows(const RegistryDatabase& db, const std::string& table,
                                                      std::int64_t batch) {
  Session session = db.session();
  std::vector<std::map<std::string, Value>> out;
  for (const Row& row : session.select(Query(require_table(table)).order_by("id"))) {
    std::map<std::string, Value> values;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string& column = row.columns()[i];
      // These are taken from the clock, so they would differ between two imports of the same file.
      if (column == "created_at" || column == "updated_at" || column == "detected_at") continue;
      // Only the given batch's id is masked. A row that still refers to an older batch keeps its
      // number and shows up as a difference.
      values[column] =
          column == "import_batch_id" && row.at(i) == Value(batch) ? Value("<batch>") : row.at(i);
    }
    out.push_back(std::move(values));
  }
  return out;
}

// A replace import of a school year that held other students leaves what an import of the same file
// into an empty year leaves: the persons with their values and ids, their findings, the batch's counts
// and its import source.
TEST_F(KirImportTest, AReplaceImportStoresWhatAFreshImportOfTheFileStores) {
  // Still active with an end date: a critical finding; no service type: a warning.
  const Overrides ended = {
      {"relationship_end_date", testing::kir_sample_value(KirKind::student, "relationship_end_date", 1)}};
  import(students("first.xlsx", {person_row(KirKind::student, 1), person_row(KirKind::student, 2, ended),
                                 person_row(KirKind::student, 3,
                                            {{ "service_type",
                                               Value() }})}));
  // Persons 3 to 6 are four new students, and the second row of person 4 repeats the first, so it
  // is unchanged. Persons 4, 5 and 6 bring an error, a warning and a suspicious date, so that
  // there are findings to compare.
  const auto second =
      students("second.xlsx", {person_row(KirKind::student, 3), person_row(KirKind::student, 4, ended),
                               person_row(KirKind::student, 5, {{"service_type", Value()}}),
                               person_row(KirKind::student, 6, {{"kir_reported_at", std::string("44")}}),
                               person_row(KirKind::student, 4, ended)});
  const KirImportResult replaced = import(second, KirKind::student, Replace::yes);

  // The reference result: the same file imported into a year that has held no students.
  RegistryDatabase empty_year;
  Session session = empty_year.session();
  const KirImportResult fresh = import_kir_export(session, second, KirKind::student);

  EXPECT_EQ(replaced.dorvas_import_summary, fresh.dorvas_import_summary);
  EXPECT_EQ(replaced.dorvas_import_summary, (KirImportSummary{4, 0, 1, 0, 5}));
  // Each entry pairs a label with a pointer to a member, so one loop compares the five counts of
  // both batches and a failure names the one that differs.
  for (const auto& [name, count] :
       {std::pair{"imported", &ImportBatch::imported_count},
        std::pair{"skipped", &ImportBatch::skipped_count}, std::pair{"warnings", &ImportBatch::warning_count},
        std::pair{"errors", &ImportBatch::error_count}, std::pair{"rows", &ImportBatch::row_count}}) {
    EXPECT_EQ(replaced.batch.*count, fresh.batch.*count) << name;
  }
  // Without these two checks the comparison above could pass with no findings on either side.
  EXPECT_GT(fresh.batch.error_count, 0);
  EXPECT_GT(fresh.batch.warning_count, 0);
  EXPECT_EQ(replaced.batch.status, fresh.batch.status);
  for (const std::string table : {"students", "data_quality_issues", "import_sources"}) {
    const auto expected = stored_rows(empty_year, table, fresh.batch.id);
    // An empty table on both sides would compare equal and prove nothing.
    EXPECT_FALSE(expected.empty()) << table;
    auto actual = stored_rows(db_, table, replaced.batch.id);
    if (table != "students") {
      // The first import's findings and source went with its persons; the new ones count on from their
      // ids. The persons are recreated from the first id on, as in the empty year.
      auto without_ids = expected;
      // Only the rows' own ids are dropped. References to students stay in the comparison, which
      // works because the students have the same ids in both years.
      for (auto* rows : {&actual, &without_ids}) {
        for (auto& row : *rows) row.erase("id");
      }
      EXPECT_EQ(actual, without_ids) << table;
    } else {
      EXPECT_EQ(actual, expected) << table;
    }
  }
}

TEST_F(KirImportTest, ReplaceLeavesTheOtherKindAndOtherYearsAlone) {
  import(students("ktan.xlsx", {person_row(KirKind::student, 1)}));
  import(workbook("kped.xlsx", KirKind::employee, {person_row(KirKind::employee, 1)}), KirKind::employee);
  {
    // Bound to the other school year, so the same table holds students of two years when the
    // replacement runs.
    Session other = db_.session(db_.other_year());
    import_kir_export(other, students("other.xlsx", {person_row(KirKind::student, 5)}), KirKind::student);
  }
  import(students("empty.xlsx", {}), KirKind::student, Replace::yes);

  // The replacing file has a header and no rows, so it removes this year's student and adds none,
  // while the other year's student and the employee stay.
  EXPECT_EQ(
      count("SELECT count(*) FROM students WHERE school_year_workspace_id = " + std::to_string(db_.year())),
      0);
  EXPECT_EQ(count("SELECT count(*) FROM students WHERE school_year_workspace_id = " +
                  std::to_string(db_.other_year())),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM employees"), 1);
}

}  // namespace
}  // namespace dorvas
