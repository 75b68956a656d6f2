// The import road through the HTTP routes: upload, preview, import with its automatic backup, the result
// message shown once, the completion marks, and the refusals of the import step that leave no trace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/db/school_year_workspaces.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "tests/app/import_centre_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ImportCentreTest;
using ::testing::IsEmpty;
using testing::kir_export;
using testing::kir_export_rows;
using testing::kir_person_row;
using ::testing::Not;
using testing::summary;

// Reads the stored batches across all school years in id order, so that an earlier import comes
// before a later attempt and tests can refer to them by index.
std::vector<ImportBatch> batches(testing::TestApp& app) {
  Session session = app.db();
  std::vector<ImportBatch> out;
  for (const Row& row :
       session.select(Query(require_table("import_batches")).include_all_workspaces().order_by("id"))) {
    out.push_back(from_row<ImportBatch>(row.values()));
  }
  return out;
}

// What differs between the student and the employee export on the otherwise identical road. The
// views refer to string literals, which live as long as the program.
struct KirRoad {
  const char* name;
  std::string_view key;
  KirKind kind;
  std::string_view table;
  std::string_view backup_reason;
  // The result after the first import and, in the next field, after importing the same file again.
  // With three persons the first counts 3 new, the second 3 unchanged.
  std::string_view first_message;
  std::string_view again_message;
  // The name of the completion mark. The test uses it to show that no per-year setting of that
  // name is filled, as the mark is kept in a column of the school year itself.
  std::string_view completion_flag;
};

class KirImportRoad : public ImportCentreTest, public ::testing::WithParamInterface<KirRoad> {};

// Walks the road in the order a user does, and each stage depends on the one before: the upload
// sets the pending path, the preview and the import work from it, and the import makes the backup
// and leaves the message.
TEST_P(KirImportRoad, UploadPreviewImportBackupMessageOnceAndCompletionMark) {
  const KirRoad& road = GetParam();
  EXPECT_EQ(summary(upload(road.key, "export.xlsx", kir_export(road.kind, 3))),
            "303 /imports?preview=" + std::string(road.key));
  // The path is looked up under the plain setting and under the school year's own; both must name
  // the same existing file.
  const std::string pending = setting("pending_" + std::string(road.key) + "_path");
  EXPECT_TRUE(std::filesystem::is_regular_file(pending)) << pending;
  EXPECT_EQ(year_setting("pending_" + std::string(road.key) + "_path"), pending)
      << "the year's own value too";
  EXPECT_THAT(backup_reasons(), IsEmpty()) << "an upload makes no backup";

  const testing::Reply preview = centre("?preview=" + std::string(road.key));
  ASSERT_EQ(preview.status, 200);
  EXPECT_TRUE(preview.contains("id=\"import-preview\""));
  EXPECT_TRUE(preview.contains("action=\"/imports/" + std::string(road.key) + "/import\""));
  EXPECT_TRUE(preview.contains("<dd>3</dd>")) << "three data rows";

  EXPECT_EQ(summary(import(road.key)), "303 /imports");
  EXPECT_EQ(count(road.table), 3);
  EXPECT_THAT(backup_reasons(), ElementsAre(std::string(road.backup_reason)));
  // The log is checked as well as the reason: the entry must report success and point to a backup
  // file that exists.
  const std::vector<BackupLogEntry> log = backup_log_entries(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, "Sikeres");
  EXPECT_TRUE(std::filesystem::is_regular_file(log[0].path));

  // This request consumes the message, so the reply is kept and the next request must no longer
  // contain it.
  const testing::Reply shown = centre();
  EXPECT_TRUE(shown.contains(std::string(road.first_message))) << shown.body;
  EXPECT_FALSE(centre().contains(std::string(road.first_message))) << "the message is shown once";
  EXPECT_EQ(year_setting(road.completion_flag), "") << "no per-year setting holds the mark";
  {
    // The block closes this session before the next import, so the test holds none open while the
    // route works.
    Session session = app_.db();
    const auto year = find_school_year_workspace(session, year_);
    ASSERT_TRUE(year);
    // Any key other than "student" is checked against the employee mark, so a further kind of road
    // would need its own branch here.
    EXPECT_TRUE(road.key == "student" ? year->ktan_import_completed : year->kped_import_completed);
  }

  // The pending file stays: the same file imports again, confirming every person.
  EXPECT_EQ(summary(import(road.key)), "303 /imports");
  // Still 3 and not 6: the persons are recognised as those already stored, which the second
  // message reports as unchanged.
  EXPECT_EQ(count(road.table), 3);
  EXPECT_TRUE(centre().contains(std::string(road.again_message)));
  // The second import makes a backup of its own even though it changes no person.
  EXPECT_EQ(backup_reasons().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    KirExports, KirImportRoad,
    ::testing::Values(
        KirRoad{"Students", "student", KirKind::student, "students",
                "Import előtti automatikus mentés: KIR tanulói export (ktan)",
                "Import sikeres: KIR tanulói export (ktan), 3 sor. Új: 3 · Frissítve: 0 · Változatlan: 0 · "
                "Hibás: 0",
                "Import sikeres: KIR tanulói export (ktan), 3 sor. Új: 0 · Frissítve: 0 · Változatlan: 3 · "
                "Hibás: 0",
                "ktan_import_completed"},
        KirRoad{
            "Employees", "employee", KirKind::employee, "employees",
            "Import előtti automatikus mentés: KIR alkalmazotti export (kped)",
            "Import sikeres: KIR alkalmazotti export (kped), 3 sor. Új: 3 · Frissítve: 0 · Változatlan: 0 · "
            "Hibás: 0",
            "Import sikeres: KIR alkalmazotti export (kped), 3 sor. Új: 0 · Frissítve: 0 · Változatlan: 3 · "
            "Hibás: 0",
            "kped_import_completed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that passes the upload's recognition but not the import's row check is refused before the backup.
TEST_F(ImportCentreTest, ARowWithoutEducationIdIsRefusedBeforeTheBackup) {
  // The columns are complete, so the upload recognises the file; the second person's empty
  // education id is found when the import checks the rows.
  const std::string file =
      kir_export_rows(KirKind::student, {kir_person_row(KirKind::student, 1),
                                         kir_person_row(KirKind::student, 2, {{"education_id", Value()}})});
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", file)), "303 /imports?preview=student");
  // Counted after the upload, so the comparison covers the import step alone.
  const auto before = data_counts();

  // The refusal shows in two places: as a code in the redirect, which leads back to the preview,
  // and as a message on the next page load.
  EXPECT_EQ(summary(import("student")), "303 /imports?preview=student&error=row_validation");
  EXPECT_THAT(backup_reasons(), IsEmpty());
  EXPECT_EQ(data_counts(), before);
  EXPECT_TRUE(centre().contains("A fájl egyes sorai nem dolgozhatók fel. Ellenőrizd a részleteket."));
  EXPECT_FALSE(setting("pending_student_path").empty()) << "a refused import keeps the pending file";
}

// Replacement failures: the form field replace=1 alone decides the wording and the failed batch; the
// strategy "replace" alone still replaces but reports the refusal itself.
struct ReplacementRefusal {
  const char* name;
  testing::Fields fields;
  // Where the refused import sends the browser: to the plain centre for the replace flag, back to
  // the preview with an error code for the strategy alone.
  std::string location;
  std::string message;
  // Whether the refused attempt is recorded as a batch. It decides the expected number of batches
  // and the card's error class.
  bool failed_batch;
};

class ReplacementRefusals : public ImportCentreTest,
                            public ::testing::WithParamInterface<ReplacementRefusal> {};

// First imports two good students, then tries to replace them with a file whose single row has
// text in place of a numeric education id. Whatever the form fields, the two students and the
// first batch must survive, and no second backup may appear.
TEST_P(ReplacementRefusals, LeaveTheEarlierImportActive) {
  const ReplacementRefusal& row = GetParam();
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 2))),
            "303 /imports?preview=student");
  ASSERT_EQ(summary(import("student")), "303 /imports");
  // Loads the page to use up the first import's success message, so that the later page shows the
  // refusal's message.
  centre();
  const std::string bad = kir_export_rows(
      KirKind::student, {kir_person_row(KirKind::student, 5, {{"education_id", std::string("nem szám")}})});
  // The bad row does not stop the upload; the columns are enough for the file to be recognised and
  // become the pending one.
  ASSERT_EQ(summary(upload("student", "ktan2.xlsx", bad)), "303 /imports?preview=student");

  EXPECT_EQ(summary(import("student", row.fields)), row.location);
  EXPECT_EQ(count("students"), 2) << "the earlier students stay";
  EXPECT_EQ(backup_reasons().size(), 1u) << "only the first import's backup";
  const testing::Reply page = centre();
  EXPECT_TRUE(page.contains(row.message));
  // The card keeps the earlier import as its active source; a recorded failure marks its latest attempt.
  EXPECT_TRUE(page.contains(row.failed_batch ? "import-card is-done has-error\" id=\"card-student\""
                                             : "import-card is-done\" id=\"card-student\""))
      << page.body;
  const std::vector<ImportBatch> stored = batches(app_);
  // An assertion that stops the test, because the code below indexes into the list: 0 is the
  // successful import and 1 the failed attempt.
  ASSERT_EQ(stored.size(), row.failed_batch ? 2u : 1u);
  EXPECT_EQ(stored[0].status, "Importálva");
  if (row.failed_batch) {
    EXPECT_EQ(stored[1].status, "Feldolgozás sikertelen");
    EXPECT_EQ(stored[1].error_count, 1);
    // The file has one data row, yet it is counted as an error and not as a row of the batch.
    EXPECT_EQ(stored[1].row_count, 0);
    EXPECT_EQ(stored[1].export_type, "student");
    EXPECT_EQ(stored[1].school_year_workspace_id, year_);
    // The failed batch points to the file still pending, so the refusal has not cleared that
    // setting.
    EXPECT_EQ(stored[1].stored_path, setting("pending_student_path"));
    EXPECT_GT(stored[1].file_size, 0);
  }
}

// Both cases import the same bad file, and the form fields alone make the difference. They have to
// match the fields the import route reads.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ReplacementRefusals,
    ::testing::Values(
        ReplacementRefusal{"ReplaceFlag",
                           {{"return_to", "imports"}, {"replace", "1"}},
                           "303 /imports",
                           "Az új fájl feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak.",
                           true},
        ReplacementRefusal{"ReplaceStrategyOnly",
                           {{"return_to", "imports"}, {"strategy", "replace"}},
                           "303 /imports?preview=student&error=row_validation",
                           "A fájl egyes sorai nem dolgozhatók fel. Ellenőrizd a részleteket.",
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three students are imported, then a file with one. The count falls from 3 to 1, where an import
// without the strategy leaves earlier persons in place only if they are in the file or the
// strategy does not remove them; the single row is reported as new.
TEST_F(ImportCentreTest, TheReplaceStrategyRemovesPersonsMissingFromTheNewFile) {
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 3))),
            "303 /imports?preview=student");
  ASSERT_EQ(summary(import("student")), "303 /imports");
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 1))),
            "303 /imports?preview=student");

  ASSERT_EQ(summary(import("student", {{"return_to", "imports"}, {"strategy", "replace"}})), "303 /imports");
  EXPECT_EQ(count("students"), 1);
  EXPECT_TRUE(centre().contains("Import sikeres: KIR tanulói export (ktan), 1 sor. Új: 1"));
}

// Two ways of having nothing to import: no upload yet, and a setting that names a file since
// deleted from disk. Both end in the plain redirect, with no backup, no student and no message.
TEST_F(ImportCentreTest, WithoutAPendingFileTheImportReturnsWithoutMessage) {
  EXPECT_EQ(summary(import("student")), "303 /imports");
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 1))),
            "303 /imports?preview=student");
  std::filesystem::remove(setting("pending_student_path"));

  EXPECT_EQ(summary(import("student")), "303 /imports");
  EXPECT_THAT(backup_reasons(), IsEmpty());
  EXPECT_EQ(count("students"), 0);
  EXPECT_FALSE(centre().contains("id=\"import-message\""));
}

// Once the import is committed it has succeeded: a later step that fails (here the completion mark,
// refused by the database) is logged, and the user is told the import's result.
TEST_F(ImportCentreTest, AFailureAfterTheImportsCommitIsNotReportedAsAFailedImport) {
  {
    // The trigger makes the database abort an update of the completion column. The commit and the
    // end of the block put it in place before the routes open their own sessions.
    Session session = app_.db();
    session.execute_unscoped_sql(
        "CREATE TRIGGER refuse_completion_mark BEFORE UPDATE OF ktan_import_completed ON "
        "school_year_workspaces BEGIN SELECT RAISE(ABORT, 'completion mark refused'); END");
    session.commit();
  }
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 2))),
            "303 /imports?preview=student");

  // The import reports its normal result, the two students are stored, and the one batch is that
  // of the import itself, though the mark could not be written.
  EXPECT_EQ(summary(import("student")), "303 /imports");
  EXPECT_EQ(count("students"), 2);
  EXPECT_TRUE(centre().contains(
      "Import sikeres: KIR tanulói export (ktan), 2 sor. Új: 2 · Frissítve: 0 · Változatlan: 0 · Hibás: 0"));
  EXPECT_EQ(batches(app_).size(), 1u) << "no failed-attempt batch";
}

// A generic card's pending file that turns out to be another catalogued kind is refused before the backup.
TEST_F(ImportCentreTest, AGenericImportOfAnotherKindsFileIsRefusedBeforeTheBackup) {
  // A small workbook that the generic card accepts, needed to get a pending file in place; its
  // content is exchanged afterwards.
  const std::string file = testing::workbook_bytes(
      {{"Tanulók",
        {{std::string("Oktatási azonosító"), std::string("Név"), std::string("Osztály"),
          std::string("Tankötelezett")},
         {std::string("71234567890"), std::string("Kiss Anna"), std::string("5.a"), std::string("Igen")}}}});
  ASSERT_EQ(summary(upload("kreta_students", "tanulok.xlsx", file)), "303 /imports?preview=kreta_students");
  {
    // The inner block closes the stream, so the exchanged workbook is written out before the
    // import reads it. Binary mode keeps the bytes of the archive unaltered on platforms that
    // translate line ends.
    std::ofstream replaced(setting("pending_kreta_students_path"), std::ios::binary | std::ios::trunc);
    replaced << kir_export(KirKind::student, 1);
  }
  // Taken after the upload and the exchange, so any difference would come from the import.
  const auto before = data_counts();

  // The import judges the file by its present content, not by what the upload found: a student
  // export under the generic key gives its own error code and a message naming the kind it belongs
  // to.
  EXPECT_EQ(summary(import("kreta_students")), "303 /imports?preview=kreta_students&error=wrong_import_type");
  EXPECT_THAT(backup_reasons(), IsEmpty());
  EXPECT_EQ(data_counts(), before);
  EXPECT_TRUE(
      centre().contains("A feltöltött fájl inkább ehhez tartozik: KIR tanuló export. Import nem indult."));
}

}  // namespace
}  // namespace dorvas
