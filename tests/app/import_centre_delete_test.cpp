// Deleting a source from the import centre: an automatic backup first, then the source's data of the
// school year go; for the KIR exports the year's completion marks and the global setup flag are reset,
// so the pages that need a finished setup lead to the wizard again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/db/school_year_workspaces.h"
#include "tests/app/import_centre_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::ImportCentreTest;
using ::testing::IsEmpty;
using testing::kir_export;
using testing::summary;

// Drives the import centre's routes through the fixture's browser, in the order upload, import,
// delete, and reads the outcome back from the row counts, the settings and the backup log. The
// workbook built here holds a header and two students and feeds the generic tests, while the KIR
// test takes its file from the fixture. The fixture starts every test with the setup completed and
// a school year selected, so a reset flag or a redirect to the wizard comes from the requests made
// in the test.
std::string kreta_students_export() {
  return testing::workbook_bytes({{"Tanulók",
                                   {{std::string("Oktatási azonosító"), std::string("Név"),
                                     std::string("Osztály"), std::string("Tankötelezett")},
                                    {std::string("70000000001"), std::string("Minta Személy 1"),
                                     std::string("5.a"), std::string("Igen")},
                                    {std::string("70000000002"), std::string("Minta Személy 2"),
                                     std::string("5.b"), std::string("Nem")}}}});
}

TEST_F(ImportCentreTest, DeletingTheKirStudentSourceRemovesItsStudentsAndReopensTheSetup) {
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 3))),
            "303 /imports?preview=student");
  ASSERT_EQ(summary(import("student")), "303 /imports");
  // The datastore opens before the deletion, so the redirect checked at the end is caused by it.
  ASSERT_EQ(browser_.get("/datastore").status, 200);
  // Viewing the centre consumes the import's one-shot message; the one read further down is then
  // the deletion's.
  centre();

  // The deletion answers with the centre even though the form names the setup as the place to
  // return to.
  EXPECT_EQ(summary(browser_.post_form("/imports/student/delete", {{"return_to", "setup"}})), "303 /imports");
  EXPECT_EQ(count("students"), 0);
  EXPECT_EQ(count("import_sources"), 0);
  EXPECT_EQ(count("import_batches"), 1) << "the import history stays";
  // backup_reasons reverses the order the log returns, so back() is the entry the log lists first,
  // here the deletion's; earlier backups do not disturb the check.
  EXPECT_EQ(backup_reasons().back(),
            "Adatforrás törlése előtti automatikus mentés: KIR tanulói export (ktan)");
  EXPECT_EQ(setting("setup_completed"), "false");
  {
    // The session ends with this block, before the next request is sent.
    Session session = app_.db();
    const auto year = find_school_year_workspace(session, year_);
    ASSERT_TRUE(year);
    EXPECT_FALSE(year->ktan_import_completed);
    EXPECT_TRUE(year->kped_import_completed) << "the other export's mark stays";
    EXPECT_FALSE(year->setup_completed);
  }
  // The centre itself now leads to the wizard too; the message waits for the centre's next view.
  EXPECT_EQ(setting("import_last_message"), "Az adatforrás törlése sikerült.");
  const testing::Reply datastore = browser_.get("/datastore");
  EXPECT_EQ(datastore.status, 303);
  EXPECT_TRUE(datastore.location().starts_with("/setup")) << datastore.location();
}

TEST_F(ImportCentreTest, DeletingAGenericSourceLeavesTheSetupAlone) {
  ASSERT_EQ(summary(upload("kreta_students", "tanulok.xlsx", kreta_students_export())),
            "303 /imports?preview=kreta_students");
  ASSERT_EQ(summary(import("kreta_students")), "303 /imports");
  // Proves there is a source to delete, without which the zero counts below would say nothing.
  ASSERT_EQ(count("import_sources"), 1);

  EXPECT_EQ(summary(browser_.post_form("/imports/kreta_students/delete")), "303 /imports");
  EXPECT_EQ(count("import_sources"), 0);
  EXPECT_EQ(count("source_records"), 0);
  EXPECT_EQ(setting("setup_completed"), "true");
  EXPECT_EQ(backup_reasons().back(), "Adatforrás törlése előtti automatikus mentés: KRÉTA tanulói export");
  EXPECT_TRUE(centre().contains("Az adatforrás törlése sikerült."));
}

TEST_F(ImportCentreTest, DeletingAKeyThatIsNotACardOrWithoutSchoolYearChangesNothing) {
  EXPECT_EQ(summary(browser_.post_form("/imports/kreta_absences/delete")), "303 /imports");
  EXPECT_EQ(summary(browser_.post_form("/imports/no_such_source/delete")), "303 /imports");
  // With no year selected even a valid key is refused, and the redirect carries the error code.
  app_.clear_school_year_selection();
  EXPECT_EQ(summary(browser_.post_form("/imports/student/delete")),
            "303 /imports?workspace_error=WORKSPACE_NOT_FOUND");
  // Nothing is imported in this test, so an empty log shows that none of the three requests got as
  // far as a backup.
  EXPECT_THAT(backup_reasons(), IsEmpty());
  EXPECT_EQ(setting("setup_completed"), "true");
}

// The generic road: replace, then merge the same file, with the counts of the engine's summary.
TEST_F(ImportCentreTest, AGenericSourceImportsAfterItsBackupAndMergesOnRequest) {
  ASSERT_EQ(summary(upload("kreta_students", "tanulok.xlsx", kreta_students_export())),
            "303 /imports?preview=kreta_students");
  EXPECT_EQ(summary(import("kreta_students")), "303 /imports");
  EXPECT_THAT(backup_reasons(), ElementsAre("Import előtti automatikus mentés: KRÉTA tanulói export"));
  EXPECT_EQ(count("source_records"), 2);
  EXPECT_TRUE(centre().contains("Import sikeres: KRÉTA tanulói export, 2 sor. Új: 2 · Frissítve: 0"));

  // No new upload comes in between: the file already uploaded serves the second import as well.
  EXPECT_EQ(summary(import("kreta_students", {{"return_to", "imports"}, {"strategy", "merge"}})),
            "303 /imports");
  // Both rows match stored records, so the count stays at 2 and the summary reports 0 new and 2
  // unchanged.
  EXPECT_EQ(count("source_records"), 2);
  EXPECT_TRUE(centre().contains(
      "Adatbővítés kész: KRÉTA tanulói export, 2 feldolgozott sor. Új: 0 · Módosult: 0 · Változatlan: 2 · "
      "Korábbról megtartva: 0 · Hibás: 0"));
}

}  // namespace
}  // namespace dorvas
