// The import centre's page, the setup wizard's road through the same routes, and the datastore page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "app/db/settings.h"
#include "tests/app/import_centre_fixture.h"

namespace dorvas {
namespace {

using testing::ImportCentreTest;
using ::testing::IsEmpty;
using testing::kir_export;
using testing::kir_export_rows;
using testing::kir_person_row;
using testing::summary;

// Checks the pages and redirects around an import: the wizard's steps, the centre's cards and
// previews, and the datastore's lists and counts. Passing these fields to the fixture's upload and
// import replaces their default return_to=imports, which switches the answers from the centre's
// addresses to the wizard's and the messages from import_last_message to setup_last_message. The
// wizard tests therefore compare exact redirects and settings, while the page tests look for
// fragments of the returned HTML. Where a state is awkward to reach through requests, the test
// writes it directly into the database or the stored file before asking for the page.
const testing::Fields kSetup = {{"return_to", "setup"}};

// The wizard posts to the same routes with return_to=setup and is answered with its own steps.
struct SetupStep {
  // Becomes the test's name suffix, so it must be unique and hold only characters GoogleTest
  // accepts there.
  const char* name;
  std::string key;
  // A function, so that the workbook is built when the test body runs and not when the parameters
  // are listed.
  std::function<std::string()> file;
  std::string upload_location;
  // Empty when the upload itself is refused; the import is then not attempted.
  std::string import_location;
  // The message expected right after the upload, empty if the file is accepted.
  std::string setup_message;
};

class SetupRoad : public ImportCentreTest, public ::testing::WithParamInterface<SetupStep> {};

TEST_P(SetupRoad, AnswersTheWizardStepsAndKeepsTheCentreMessageUnset) {
  const SetupStep& row = GetParam();
  EXPECT_EQ(summary(upload(row.key, "export.xlsx", row.file(), kSetup)), row.upload_location);
  EXPECT_EQ(setting("setup_last_message"), row.setup_message);
  if (!row.import_location.empty()) {
    EXPECT_EQ(summary(import(row.key, kSetup)), row.import_location);
    // A refused import also redirects, so the error in the expected address tells the two outcomes
    // apart.
    if (row.import_location.find("error=") == std::string::npos) {
      // What the wizard reads of a successful import: stored, in the year and globally.
      EXPECT_EQ(setting("setup_last_import"), row.key);
      EXPECT_EQ(year_setting("setup_last_import"), row.key);
      EXPECT_EQ(setting("setup_last_message"), "");
    }
  }
  EXPECT_EQ(setting("import_last_message"), "") << "the wizard's road leaves the centre's message alone";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupRoad,
    ::testing::Values(
        SetupStep{"StudentImport", "student", [] { return kir_export(KirKind::student, 2); },
                  "303 /setup?step=4&preview=student", "303 /setup?step=5", ""},
        SetupStep{"EmployeeImport", "employee", [] { return kir_export(KirKind::employee, 2); },
                  "303 /setup?step=5&preview=employee", "303 /setup?step=6", ""},
        SetupStep{
            "WrongKindOnTheStudentStep", "student", [] { return kir_export(KirKind::employee, 2); },
            "303 /setup?step=4&error=wrong_import_type", "",
            "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl alkalmazotti exportnak "
            "tűnik."},
        SetupStep{"RowRefusedAtImport", "student",
                  [] {
                    // The missing Value overwrites the sample identifier and leaves the cell
                    // empty. The header is still right, so the upload passes and only the import
                    // refuses the row.
                    return kir_export_rows(
                        KirKind::student, {kir_person_row(KirKind::student, 1, {{"education_id", Value()}})});
                  },
                  "303 /setup?step=4&preview=student",
                  "303 /setup?step=4&preview=student&error=row_validation", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportCentreTest, TheWizardIsToldWhenThePendingFileIsMissing) {
  // Nothing was uploaded before, so there is no pending file. This code is spelled with a hyphen,
  // unlike wrong_import_type and row_validation, and the comparison is exact.
  EXPECT_EQ(summary(import("employee", kSetup)), "303 /setup?step=5&error=missing-file");
  EXPECT_EQ(setting("setup_last_message"),
            "Nem található feltöltött fájl. Válaszd ki újra az Excel exportot.");
  EXPECT_EQ(year_setting("setup_last_message"), setting("setup_last_message")) << "mirrored into the year";

  // The next successful upload clears it.
  ASSERT_EQ(summary(upload("employee", "kped.xlsx", kir_export(KirKind::employee, 1), kSetup)),
            "303 /setup?step=5&preview=employee");
  EXPECT_EQ(setting("setup_last_message"), "");
}

TEST_F(ImportCentreTest, TheWizardsRefusedImportLeavesItsMessage) {
  ASSERT_EQ(summary(upload("student", "ktan.xlsx",
                           kir_export_rows(KirKind::student, {kir_person_row(KirKind::student, 1,
                                                                             {{"education_id", Value()}})}),
                           kSetup)),
            "303 /setup?step=4&preview=student");
  ASSERT_EQ(summary(import("student", kSetup)), "303 /setup?step=4&preview=student&error=row_validation");
  EXPECT_EQ(setting("setup_last_message"),
            "A fájl egyes sorai nem dolgozhatók fel. Ellenőrizd a részleteket.");
  // The refusal comes before the backup step, so a file with bad rows leaves no entry in the log.
  EXPECT_THAT(backup_reasons(), IsEmpty());
}

TEST_F(ImportCentreTest, ThePageShowsTheCardsAndTheStrategyOfItsAddress) {
  const testing::Reply page = centre("?strategy=merge");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<title>Importközpont · DORVAS</title>"));
  // The keys are std::string because the address below is joined with +, which two string literals
  // do not allow.
  for (const std::string key : {"student", "employee", "kreta_students", "kreta_employees", "kirstat_full",
                                "guardian_contacts", "employee_contacts"}) {
    // The upload form's action serves as the sign that a card is present and open.
    EXPECT_TRUE(page.contains("action=\"/uploads/" + key + "\"")) << key;
  }
  EXPECT_FALSE(page.contains("action=\"/uploads/kreta_absences\"")) << "not implemented cards stay away";
  EXPECT_TRUE(page.contains("KRÉTA Osztályba járó tanulók"));
  EXPECT_TRUE(page.contains(testing::served_static_root() + "/js/imports.js"));
  // 25 * 1024 * 1024 = 26214400, that is 25 MiB.
  EXPECT_TRUE(page.contains("data-upload-max-bytes=\"26214400\""));
  EXPECT_FALSE(page.contains("id=\"import-preview\"")) << "no pending file, no preview";
}

TEST_F(ImportCentreTest, APreviewOfAFileThatNoLongerReadsShowsItsRefusalInstead) {
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 1))),
            "303 /imports?preview=student");
  {
    // The setting holds the path of the stored upload. Truncating that file keeps it pending but
    // unreadable, and the block closes the stream so the new content is on disk before the page is
    // requested.
    std::ofstream damaged(setting("pending_student_path"), std::ios::binary | std::ios::trunc);
    damaged << "no longer a workbook";
  }
  const testing::Reply page = centre("?preview=student");
  EXPECT_FALSE(page.contains("id=\"import-preview\""));
  EXPECT_TRUE(page.contains("Az Excel-fájl nem olvasható vagy sérült."));
}

TEST_F(ImportCentreTest, TheDatastoreListsTheYearsImportsOrLeadsToTheWizard) {
  ASSERT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 2))),
            "303 /imports?preview=student");
  ASSERT_EQ(summary(import("student")), "303 /imports");
  const testing::Reply page = browser_.get("/datastore");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<title>Adattár · DORVAS</title>"));
  EXPECT_TRUE(page.contains("<td>KIR tanulói export (ktan)</td>"));
  EXPECT_TRUE(page.contains("Importálva"));

  // The import stays in place and only the global flag changes, so the redirect depends on the
  // flag and not on the data.
  app_.set_setup_completed(false);
  EXPECT_EQ(summary(browser_.get("/datastore")), "303 /setup");
}

TEST_F(ImportCentreTest, TheDatastoreCountsOnlyOpenFindings) {
  {
    Session session = app_.db();
    // Three findings that differ only in status: "Hiba" counts as open, the other two do not,
    // hence the 1 expected on the page.
    for (const char* status : {"Hiba", "Nem hiba", "Elfogadva"}) {
      session.insert(require_table("data_quality_issues"), {{"entity_type", std::string("student")},
                                                            {"check_key", std::string("minta")},
                                                            {"severity", std::string("Kritikus")},
                                                            {"title", std::string("cím")},
                                                            {"description", std::string("leírás")},
                                                            {"status", std::string(status)}});
    }
    // The request reads committed state, so without this the page would not see the rows.
    session.commit();
  }
  const testing::Reply page = browser_.get("/datastore");
  ASSERT_EQ(page.status, 200);
  // The label and the figure are matched as one piece of markup, so a 1 elsewhere on the page
  // cannot satisfy the check.
  EXPECT_TRUE(page.contains("Kritikus hibák</p><p class=\"stat-value\">1</p>")) << page.body;
}

// Within a group the open cards go by importance, a card whose last attempt failed after the others.
TEST_F(ImportCentreTest, ACardWhoseLastAttemptFailedMovesBehindTheOpenCardsOfItsGroup) {
  // Compares cards by their offset in the HTML: the smaller offset stands earlier on the page.
  const auto position = [](const testing::Reply& page, const std::string& key) {
    return page.body.find("id=\"card-" + key + "\"");
  };
  const testing::Reply before = centre();
  // The starting order, without which the move below would prove nothing.
  ASSERT_LT(position(before, "kreta_students"), position(before, "kreta_employees"));
  {
    Session session = app_.db();
    // A failed attempt is written straight into the history, with one error and the failed status;
    // no file needs to exist at the stored path.
    session.insert(require_table("import_batches"), {{"export_type", std::string("kreta_students")},
                                                     {"filename", std::string("tanulok.xlsx")},
                                                     {"stored_path", std::string("/nincs/tanulok.xlsx")},
                                                     {"error_count", std::int64_t{1}},
                                                     {"status", std::string("Feldolgozás sikertelen")}});
    session.commit();
  }
  const testing::Reply after = centre();
  // The two checks together give the order kreta_employees, kirstat_full, kreta_students: the
  // failed card has gone from before kreta_employees to behind both open ones.
  EXPECT_LT(position(after, "kreta_employees"), position(after, "kirstat_full"));
  EXPECT_LT(position(after, "kirstat_full"), position(after, "kreta_students"));
  EXPECT_TRUE(after.contains("Sikertelen próbálkozás"));
}

}  // namespace
}  // namespace dorvas
