/*
 * Checks which findings appear when KIR students and employees are compared with the rows of
 * KRÉTA, KIR-STAT and guardian imports, and what remains after a source is deleted or a KIR export
 * arrives. The tests fill a fixture database through fx_ and the import helpers, then read the
 * outcome as text through findings() or as rows through SQL. An import refreshes the findings
 * itself, whereas rows written directly after the last import count only once regenerate() has
 * run. Several lookups select without a condition, so they depend on the set-up leaving a single
 * matching row.
 */
#include "app/checks/cross_source_findings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/findings/finding_lifecycle.h"
#include "app/services/import_registry/kir_import.h"
#include "app/services/import_registry/source_import.h"
#include "tests/checks/reconciliation_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kirstat_row;
using testing::kreta_row;
using testing::SheetRows;
using testing::SourceDiscrepancyTest;
using testing::SourceFixture;
using testing::text_or_null;

TEST_F(SourceDiscrepancyTest, KretaRowOfAStudentMissingFromKirIsReportedOnlyWithKirData) {
  // Without any KIR student and without a KIR batch: nothing to compare with.
  import_kreta({kreta_row("73333333333", "Új Tanuló")});
  // A KRÉTA student unknown to KIR gives no finding yet, because readiness of the KIR data is
  // decided before rows are compared.
  EXPECT_THAT(findings(), IsEmpty());

  // The shadow person the row created is no KIR student either; a KIR student makes the data ready.
  const std::int64_t anna = fx_.student("71111111111", "Kiss Anna");
  // Anna was written straight into the table after the import, so the findings have to be rebuilt
  // to take her into account.
  regenerate();
  const std::int64_t row = fx_.scalar("SELECT id FROM source_records");
  // The two directions hang on different entities: a row unknown to KIR is reported on its source
  // record, not on the shadow student it created, while a KIR student absent from KRÉTA is
  // reported on the student. ElementsAre also fixes their order.
  EXPECT_THAT(findings(), ElementsAre("kreta_students_student_missing_from_kir source_record/" +
                                          std::to_string(row) + " education_id 73333333333",
                                      "student_missing_from_kreta student/" + std::to_string(anna) +
                                          " education_id 71111111111"));
  Session s = fx_.session();
  SourceRecord record = from_row<SourceRecord>(s.get(require_table("source_records"), row)->values());
  // The finding's normalized_value must equal the context computed from the stored record. Index 0
  // is enough because the list above holds a single source_record finding.
  EXPECT_EQ(
      fx_.rows("SELECT normalized_value FROM data_quality_issues WHERE entity_type = 'source_record'")[0].at(
          0),
      Value(source_record_finding_context(record)));
}

TEST_F(SourceDiscrepancyTest, KirBatchAloneMakesStudentDataReady) {
  // The batch is recorded without any student, which separates the two conditions for readiness:
  // here the batch alone has to let the KIR-STAT row be reported.
  fx_.kir_batch("student");
  import_kirstat({kirstat_row("73333333333", Value())});
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM data_quality_issues WHERE check_key = "
                       "'kirstat_full_student_missing_from_kir'"),
            1);
}

TEST_F(SourceDiscrepancyTest, KirStudentsMissingFromEachSourceAreReported) {
  const std::int64_t anna = fx_.student("71111111111", "Kiss Anna");
  const std::int64_t bela = fx_.student("72222222222", "Kovács Béla");
  // With no education identifier there is nothing to look up in the other sources, so this student
  // must appear in neither of the expected findings.
  fx_.student(std::nullopt, "Azonosító Nélkül");
  import_kreta({kreta_row("71111111111", "Kiss Anna")});
  import_kirstat({kirstat_row("72222222222", Value())});
  // Each source holds one of the two students, so each student is missing from the other one: Béla
  // (722...) from KRÉTA and Anna (711...) from KIR-STAT.
  EXPECT_THAT(findings(), ElementsAre("student_missing_from_kreta student/" + std::to_string(bela) +
                                          " education_id 72222222222",
                                      "student_missing_from_kirstat student/" + std::to_string(anna) +
                                          " education_id 71111111111"));
}

TEST_F(SourceDiscrepancyTest, GuardianWithoutPhoneAndEmailGivesOneFindingPerRow) {
  const std::int64_t anna = fx_.student("71111111111", "Kiss Anna");
  // A phone alone or an email alone is enough, so the first two rows pass. The third has "-" as
  // its phone, which counts as empty, and the fourth has neither contact details nor a guardian's
  // name.
  import_guardians({
      {std::string("71111111111"), std::string("Kiss Anna"), std::string("Kiss Péter"), std::string("Apa"),
       std::string("+3611"), Value()},
      {std::string("71111111111"), std::string("Kiss Anna"), std::string("Kiss Éva"), std::string("Anya"),
       Value(), std::string("eva@example.hu")},
      {std::string("71111111111"), std::string("Kiss Anna"), std::string("Nagy Ilona"),
       std::string("Nagyanya"), std::string("-"), Value()},
      {std::string("71111111111"), std::string("Kiss Anna"), Value(), std::string("Gyám"), Value(), Value()},
  });
  const std::string owner =
      "guardian_contact_missing_details student/" + std::to_string(anna) + " guardian_contact ";
  // Both findings belong to the same student and differ in the guardian's name; the nameless row
  // gets a placeholder text in its place.
  EXPECT_THAT(findings(), ElementsAre(owner + "Nagy Ilona", owner + "Ismeretlen kapcsolattartó"));
  const auto contexts = fx_.rows("SELECT DISTINCT normalized_value FROM data_quality_issues");
  // DISTINCT would collapse equal contexts, so a count of 2 shows that the two rows of one student
  // keep separate contexts.
  EXPECT_EQ(contexts.size(), 2u);
}

TEST_F(SourceDiscrepancyTest, KretaEmployeeWithoutKirEmployeeIsReportedOnce) {
  const std::int64_t kir = fx_.employee("72222222222", "Nagy Béla");
  // The first row matches the KIR employee. The next two share an identifier and differ only in
  // their post, so they must lead to one person and one finding. The last row has just a name.
  import_kreta_employees({
      {std::string("72222222222"), std::string("Nagy Béla"), std::string("tanár"), Value(), Value(), Value(),
       Value(), Value()},
      {std::string("75555555555"), std::string("Szabó Ede"), std::string("tanár"), Value(), Value(), Value(),
       Value(), Value()},
      {std::string("75555555555"), std::string("Szabó Ede"), std::string("ügyeletes"), Value(), Value(),
       Value(), Value(), Value()},
      {Value(), std::string("Név Csak"), std::string("tanár"), Value(), Value(), Value(), Value(), Value()},
  });
  const std::int64_t ede = fx_.scalar("SELECT id FROM employees WHERE education_id = '75555555555'");
  const std::int64_t nev = fx_.scalar("SELECT id FROM employees WHERE full_name = 'Név Csak'");
  // The import created its own employee for the unknown identifier instead of attaching the row to
  // the KIR one.
  ASSERT_NE(ede, kir);
  // For a person without an identifier the finding shows the name where the identifier would
  // stand, so "Név Csak" follows education_id.
  EXPECT_THAT(findings(), ElementsAre("kreta_employee_missing_from_kir employee/" + std::to_string(ede) +
                                          " education_id 75555555555",
                                      "kreta_employee_missing_from_kir employee/" + std::to_string(nev) +
                                          " education_id Név Csak"));
}

TEST_F(SourceDiscrepancyTest, RebuildLinksRowsToPersonsThatArrivedLaterAndKeepsTheNewMark) {
  import_kreta({kreta_row("73333333333", "Új Tanuló"), kreta_row("", "Kiss Anna")});
  const std::int64_t shadow = fx_.scalar("SELECT id FROM students WHERE education_id = '73333333333'");
  // The user deletes the person the first row created; a later KIR student matches the second row.
  {
    Session s = fx_.session();
    // Field values and links refer to the student by id, so they are removed together with the
    // person; the rebuild then finds the first source row without any link.
    s.delete_where(Query(require_table("field_values")).where_eq("entity_id", shadow));
    s.delete_where(Query(require_table("student_source_links")).where_eq("student_id", shadow));
    s.delete_row(require_table("students"), shadow);
    s.commit();
  }
  const std::int64_t anna_kir = fx_.student("71111111111", "Kiss Anna");
  regenerate();
  // Sorting by source record puts the links in import order, so index 0 is the row with the
  // identifier and index 1 the row with a name only. The inner join drops a link whose student
  // does not exist, so two results mean that both rows point to a real person.
  const auto links = fx_.rows(
      "SELECT s.education_id, l.match_type, l.student_id FROM student_source_links l JOIN students s ON s.id "
      "= "
      "l.student_id ORDER BY l.source_record_id");
  ASSERT_EQ(links.size(), 2u);
  // The deleted person is created again from the source row, and the link is marked as "new" once
  // more.
  EXPECT_EQ(text_or_null(links[0].at(0)), "73333333333");
  EXPECT_EQ(text_or_null(links[0].at(1)), "new");
  // The second row had created "Kiss Anna" without an identifier; it still names the person it created.
  EXPECT_EQ(text_or_null(links[1].at(1)), "new");
  // The KIR student of the same name does not take over the link: a row that already has its
  // person keeps it through a rebuild.
  EXPECT_NE(std::get<std::int64_t>(links[1].at(2)), anna_kir);
}

TEST_F(SourceDiscrepancyTest, RunningTwiceChangesNoByteAndKeepsReviewDecisions) {
  // The set-up produces findings of several kinds, so the comparison of dumps covers more than one
  // check: a differing mother's name, a student known only to KRÉTA, a KIR student absent from
  // both sources, a guardian without contact details and an employee missing from KIR.
  const std::int64_t anna =
      fx_.student("71111111111", "Kiss Anna", {{"mother_name", std::string("Nagy Éva")}});
  fx_.student("72222222222", "Kovács Béla");
  fx_.employee("72222222222", "Nagy Béla");
  import_kreta(
      {kreta_row("71111111111", "Kiss Anna", std::string("Kiss Éva")), kreta_row("73333333333", "Új")});
  import_kirstat(
      {kirstat_row("71111111111", std::string("2014.05.06"), std::string("Lány"), std::string("Igen"))});
  import_guardians({{std::string("71111111111"), std::string("Kiss Anna"), std::string("Kiss Péter"),
                     std::string("Apa"), Value(), Value()}});
  import_kreta_employees({{std::string("76666666666"), std::string("Új Tanár"), std::string("tanár"), Value(),
                           Value(), Value(), Value(), Value()}});
  const std::int64_t conflict = fx_.scalar(
      "SELECT id FROM data_quality_issues WHERE check_key = 'field_conflict_mother_name' AND entity_id = ?",
      {anna});
  // The id is needed for the decision below, so the test stops here if the conflict was not found.
  ASSERT_NE(conflict, 0);
  {
    Session s = fx_.session();
    set_finding_status(s, conflict, "Nem hiba");
  }
  EXPECT_GE(fx_.scalar("SELECT count(*) FROM data_quality_issues"), 6);

  // The first dump is taken after a rebuild, so what is compared is one rebuild with the next,
  // with the decision already in place.
  regenerate();
  const std::string first = fx_.dump();
  regenerate();
  EXPECT_EQ(fx_.dump(), first);
  // Looking the finding up by its old id shows that the row itself was kept, not just its status.
  EXPECT_EQ(
      text_or_null(fx_.rows("SELECT status FROM data_quality_issues WHERE id = ?", {conflict})[0].at(0)),
      "Nem hiba");
}

TEST_F(SourceDiscrepancyTest, ReviewDecisionSurvivesAReimportThatRecreatesTheFinding) {
  fx_.student("71111111111", "Kiss Anna", {{"mother_name", std::string("Nagy Éva")}});
  import_kreta({kreta_row("71111111111", "Kiss Anna", std::string("Kiss Éva"))});
  {
    Session s = fx_.session();
    // The mother's name conflict is the one finding at this point, so no condition is needed to
    // select it.
    set_finding_status(s, fx_.scalar("SELECT id FROM data_quality_issues"), "Nem hiba");
  }
  // The re-import makes new source rows, so the field values and the conflict are new rows too.
  import_kreta(
      {kreta_row("71111111111", "Kiss Anna", std::string("Kiss Éva")), kreta_row("72222222222", "B")});
  // The lookup goes by check key because the finding's id may differ after the re-import. The
  // decision has to be carried over to the recreated finding, and a size of 1 rules out a leftover
  // of the old one.
  const auto statuses =
      fx_.rows("SELECT status FROM data_quality_issues WHERE check_key = 'field_conflict_mother_name'");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(text_or_null(statuses[0].at(0)), "Nem hiba");
}

TEST_F(SourceDiscrepancyTest, OnlyReadySourcesAreCompared) {
  fx_.student("71111111111", "Kiss Anna", {{"gender", std::string("Fiú")}});
  import_kirstat({kirstat_row("71111111111", Value(), std::string("Lány"))});
  // The conflict must exist first, otherwise the empty lists at the end would prove nothing.
  ASSERT_THAT(conflict_fields(), ElementsAre("gender"));
  {
    Session s = fx_.session();
    // The query has no condition, so no source is left in the finished state that the comparison
    // requires.
    s.update_where(Query(require_table("import_sources")), {{"status", std::string("Feldolgozás alatt")}});
    s.commit();
  }
  regenerate();
  // The source rows are still stored; the status alone takes them out of the comparison, and the
  // conflict found earlier is withdrawn.
  EXPECT_THAT(conflict_fields(), IsEmpty());
  EXPECT_THAT(findings(), IsEmpty());
}

TEST_F(SourceDiscrepancyTest, DeletingTheKirStudentSourceKeepsLinkedStudents) {
  const std::int64_t batch = fx_.kir_batch("student");
  // Both students come from the KIR batch, but only this one will also be named by a KIR-STAT row.
  // That link decides which of the two survives the deletion.
  const std::int64_t linked =
      fx_.student("71111111111", "Kiss Anna", {{"import_batch_id", batch}, {"gender", std::string("Fiú")}});
  const std::int64_t alone = fx_.student("72222222222", "Kovács Béla", {{"import_batch_id", batch}});
  import_kirstat({kirstat_row("71111111111", Value(), std::string("Lány"))});
  {
    Session s = fx_.session();
    // The unlinked student gets a finding and a conflict so that the test can see whether they
    // disappear along with the person.
    add_finding(s, "student", alone, "missing_gender", "Figyelmeztetés", std::string_view("gender"));
    FieldConflict conflict;
    conflict.entity_type = "student";
    conflict.entity_id = alone;
    conflict.field_name = "gender";
    conflict.title = "t";
    conflict.description = "d";
    ColumnValues values = to_insert_values(conflict);
    // The year column is left out of the values, as the session is already opened for a school
    // year.
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    s.insert(require_table("field_conflicts"), values);
    s.commit();
  }

  {
    Session s = fx_.session();
    // No commit() follows, unlike in the block above, yet the reads below must see the deletion.
    delete_global_source(s, "student");
  }
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 1);
  // The kept student loses the reference to the batch; "<null>" is how text_or_null shows a null.
  EXPECT_EQ(text_or_null(fx_.rows("SELECT import_batch_id FROM students WHERE id = ?", {linked})[0].at(0)),
            "<null>");
  EXPECT_EQ(
      fx_.scalar("SELECT count(*) FROM data_quality_issues WHERE entity_id = ? AND entity_type = 'student'",
                 {alone}),
      0);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM field_conflicts WHERE entity_id = ?", {alone}), 0);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_sources WHERE source_key = 'student'"), 0);
  // The source entry goes, but the batch stays as a record that the import took place.
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_batches WHERE export_type = 'student'"), 1);
  // The kept student is now a KIR student of earlier data: the reconciliation still compares it.
  EXPECT_THAT(conflict_fields(), ElementsAre("gender"));
  const auto year = fx_.rows(
      "SELECT ktan_import_completed, kped_import_completed, setup_completed FROM school_year_workspaces "
      "WHERE id = ?",
      {fx_.year()});
  // Deleting the student source clears the ktan flag and, with it, the completed set-up, while the
  // kped flag keeps its value.
  EXPECT_EQ(text_or_null(year[0].at(0)), "0");
  EXPECT_EQ(text_or_null(year[0].at(1)), "1");
  EXPECT_EQ(text_or_null(year[0].at(2)), "0");
}

TEST_F(SourceDiscrepancyTest, DeletingAGenericSourceKeepsThePersonsItCreated) {
  import_kreta({kreta_row("73333333333", "Új Tanuló")});
  Session s = fx_.session();
  // In contrast to the KIR student source, a person created by this source stays although no other
  // source names them; the source's records and field values go.
  delete_global_source(s, "kreta_students");
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students"), 1);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM source_records"), 0);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM field_values"), 0);
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM import_batches"), 1);
}

TEST_F(SourceDiscrepancyTest, DeletingASourceWithoutAnImplementedCardIsRefusedBeforeAnyChange) {
  import_kreta({kreta_row("73333333333", "Új Tanuló")});
  // The dump is compared after all three refusals, so a partial deletion under any of the keys
  // would show.
  const std::string before = fx_.dump();
  for (const std::string key : {"kreta_absences", "ttf", "ismeretlen"}) {
    Session s = fx_.session();
    // The exception is caught by hand because its message is checked too; ADD_FAILURE reports a
    // key that was accepted without an error.
    try {
      delete_global_source(s, key);
      ADD_FAILURE() << key;
    } catch (const SourceImportError& error) {
      EXPECT_EQ(error.message(), "Ez az adatforrás nem törölhető a globális Importközpontból.") << key;
    }
  }
  EXPECT_EQ(fx_.dump(), before);
}

TEST_F(SourceDiscrepancyTest, OtherSchoolYearIsNeverTouched) {
  fx_.student("71111111111", "Kiss Anna", {{"gender", std::string("Fiú")}});
  {
    Session other = fx_.db().session(fx_.other_year());
    Student student;
    // The other year holds a student with the same identifier, so matching that ignored the year
    // could link the KIR-STAT row to the wrong person.
    student.education_id = "71111111111";
    student.full_name = "Másik Év";
    ColumnValues values = to_insert_values(student);
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    other.insert(require_table("students"), values);
    other.commit();
  }
  import_kirstat({kirstat_row("71111111111", Value(), std::string("Lány"))});
  EXPECT_EQ(
      fx_.scalar("SELECT count(*) FROM student_source_links l JOIN students s ON s.id = l.student_id WHERE "
                 "s.school_year_workspace_id = ?",
                 {fx_.other_year()}),
      0);
  // The comparison did run in the fixture's own year: "Fiú" against "Lány" gives one conflict
  // there.
  EXPECT_EQ(
      fx_.scalar("SELECT count(*) FROM field_conflicts WHERE school_year_workspace_id = ?", {fx_.year()}), 1);
}

TEST_F(SourceDiscrepancyTest, KirImportTakesOverTheShadowPersonAndRecordsItsSource) {
  // The identifier is taken from the sample data of the workbook built below, so the KRÉTA row and
  // the KIR row describe the same student.
  const std::string kir_id =
      std::get<std::string>(testing::kir_sample_value(KirKind::student, "education_id", 1));
  import_kreta({kreta_row(kir_id, "Tanuló Egy"), kreta_row("79999999999", "Más Tanuló")});
  // Both KRÉTA students are unknown to KIR, but there is no KIR data yet to compare them with.
  EXPECT_THAT(findings(), IsEmpty());
  const std::int64_t shadow = fx_.scalar("SELECT id FROM students WHERE education_id = ?", {kir_id});

  const auto ktan =
      fx_.workbook("ktan.xlsx", "Oldal1",
                   {testing::kir_header_row(KirKind::student), testing::kir_data_row(KirKind::student, 1)});
  {
    Session s = fx_.session();
    import_kir_export(s, ktan, KirKind::student);
  }
  EXPECT_EQ(fx_.scalar("SELECT count(*) FROM students WHERE education_id = ?", {kir_id}), 1);
  // The same id before and after means that the import filled in the existing shadow row, so links
  // to it stay valid.
  EXPECT_EQ(fx_.scalar("SELECT id FROM students WHERE education_id = ?", {kir_id}), shadow);
  const auto source =
      fx_.rows("SELECT source_key, source_name, status FROM import_sources WHERE source_key = 'student'");
  ASSERT_EQ(source.size(), 1u);
  EXPECT_EQ(text_or_null(source[0].at(1)), "KIR tanuló export");
  // The source copies the batch's final status (the sample person has a critical finding).
  EXPECT_EQ(text_or_null(source[0].at(2)), "Importálva hibákkal");
  EXPECT_EQ(
      text_or_null(fx_.rows("SELECT status FROM import_batches WHERE export_type = 'student'")[0].at(0)),
      "Importálva hibákkal");
  // The finding's entity_id is a source record, hence the join. The student KIR has taken over is
  // no longer missing, which leaves the other KRÉTA row.
  const auto missing = fx_.rows(
      "SELECT r.education_id FROM data_quality_issues f JOIN source_records r ON r.id = f.entity_id WHERE "
      "f.check_key = 'kreta_students_student_missing_from_kir'");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(text_or_null(missing[0].at(0)), "79999999999");
  // The imported KIR student has a KRÉTA row, so nothing is reported in the opposite direction
  // either.
  EXPECT_EQ(
      fx_.scalar("SELECT count(*) FROM data_quality_issues WHERE check_key = 'student_missing_from_kreta'"),
      0);
}

}  // namespace
}  // namespace dorvas
