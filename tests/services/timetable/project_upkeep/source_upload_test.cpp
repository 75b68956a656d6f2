#include "app/services/timetable/project_upkeep/source_upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/app_home.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// Words each outcome by what it is, and keeps the last one, so a test sees what the service answered and
// that it stored exactly what its wording said.
class RecordingWording final : public SourceUploadWording {
 public:
  TimetableNotice upload(const SourceUploadOutcome& outcome) const override {
    uploads.push_back(outcome);
    return {"feltöltés " + std::to_string(static_cast<int>(outcome.status)), MessageTone::warning};
  }
  TimetableNotice review_unavailable() const override {
    ++unavailable;
    return {"nem érhető el", MessageTone::danger};
  }
  TimetableNotice existing_import(const ExistingImportOutcome& outcome) const override {
    imports.push_back(outcome);
    return {"import " + std::to_string(static_cast<int>(outcome.status)), MessageTone::danger};
  }
  TimetableNotice repair(const HiddenImportRepair&) const override {
    return {"javítás", MessageTone::success};
  }
  TimetableNotice removal(const SourceRemoval& removal) const override {
    return {"törlés " + std::to_string(static_cast<int>(removal.status)), MessageTone::success};
  }

  mutable std::vector<SourceUploadOutcome> uploads;
  mutable std::vector<ExistingImportOutcome> imports;
  mutable int unavailable = 0;
};

class SourceUploadTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Ősz", "existing_export").id;
    // In a folder of this test's own: tests run side by side, and the stored uploads go to the
    // application folder, which would otherwise be the user's.
    spool_ = home_.path() / "feltoltes";
    std::ofstream(spool_) << "nem munkafüzet";
  }

  UploadedSourceFile file(std::string name, bool over_limit = false) const {
    return UploadedSourceFile{std::move(name), spool_, over_limit};
  }

  std::string status_text(SourceUploadStatus status) const {
    return "feltöltés " + std::to_string(static_cast<int>(status));
  }

  testing::TempAppHome home_;
  std::int64_t project_ = 0;
  std::filesystem::path spool_;
};

// Each refusal before anything is stored: its status, and the message its wording gave it, stored for the
// pages; nothing but that message is written.
TEST_F(SourceUploadTest, RefusalsBeforeTheImportTellTheirReasonAndImportNothing) {
  struct Case {
    std::string kind;
    std::optional<UploadedSourceFile> file;
    SourceUploadStatus status;
  };
  const Case cases[] = {
      {"kreta_rooms", file("termek.xlsx"), SourceUploadStatus::not_offered},
      {"ismeretlen", file("termek.xlsx"), SourceUploadStatus::not_offered},
      {"existing_timetable", std::nullopt, SourceUploadStatus::no_file},
      {"existing_timetable", file("  "), SourceUploadStatus::no_file},
      {"existing_timetable", file("orarend.xlsx", true), SourceUploadStatus::too_large},
      {"existing_timetable", file("orarend.csv"), SourceUploadStatus::not_a_timetable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + (c.file ? c.file->name : "(no file)"));
    {
      Session s = session();
      set_setting(s, TIMETABLE_LAST_MESSAGE_KEY, "előző");
    }
    // Everything but the settings, where the message goes.
    const auto data = [&] {
      auto tables = snapshot();
      tables.erase("app_settings");
      return tables;
    };
    const auto before = data();
    Session s = session();
    const RecordingWording wording;
    const SourceUploadOutcome outcome = upload_project_source(s, {c.kind, "merge", c.file}, wording);
    s.rollback();
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.strategy, "merge");
    EXPECT_EQ(outcome.existing_timetable, c.kind == "existing_timetable");
    EXPECT_FALSE(outcome.review_batch_id);
    ASSERT_EQ(wording.uploads.size(), 1u);
    EXPECT_EQ(wording.uploads[0].status, c.status);
    EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), status_text(c.status));
    EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_TONE_KEY)), "warning");
    EXPECT_EQ(data(), before);
  }
}

TEST_F(SourceUploadTest, AnUnreadableWorkbookFailsWithTheImportTextAndKeepsNoBatch) {
  Session s = session();
  const RecordingWording wording;
  const SourceUploadOutcome outcome =
      upload_project_source(s, {"existing_timetable", "csere", file("orarend.xlsx")}, wording);
  EXPECT_EQ(outcome.strategy, "replace");
  EXPECT_EQ(outcome.status, SourceUploadStatus::failed);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM import_batches"), 0);
  // The card the file was uploaded on, and a failure with nothing the user can act on.
  EXPECT_TRUE(outcome.existing_timetable);
  EXPECT_EQ(outcome.source_label, "DORVAS / KRÉTA órarendfájl");
  EXPECT_FALSE(outcome.failure.limit);
  EXPECT_FALSE(outcome.failure.refusal);
  EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)),
            status_text(SourceUploadStatus::failed));
  EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_TONE_KEY)), "warning");
}

// A run is listed under the name the user's file had, whether it imported or failed, and a failed
// master-data run ends as failed instead of staying "Feldolgozás alatt".
TEST_F(SourceUploadTest, RunsCarryTheUploadsOwnNameAndAFailedOneEndsFailed) {
  const std::string name = "Osztályok minden adata.xlsx";
  struct Case {
    const char* what;
    std::vector<std::vector<Value>> rows;
    SourceUploadStatus status;
    std::string batch_status;
    std::optional<std::string> refusal;
  };
  const Value header_name{std::string("Osztály neve")};
  const Value header_number{std::string("Naplószám")};
  const Case cases[] = {
      {"imported",
       {{header_name, header_number}, {Value(std::string("5.a")), Value(std::int64_t{101})}},
       SourceUploadStatus::imported,
       "Importálva",
       std::nullopt},
      {"no row with a name",
       {{header_name, header_number}, {Value{}, Value(std::int64_t{102})}},
       SourceUploadStatus::failed,
       "Feldolgozás sikertelen",
       "A feltöltött export nem tartalmaz feldolgozható törzsadatot."},
  };
  std::int64_t manual = 0;
  {
    Session s = session();
    manual = create_workspace(s, "Kézi", "manual_empty").id;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_xlsx(spool_, {testing::FixtureSheet{"Munka1", c.rows}});
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, manual));
    const RecordingWording wording;
    const SourceUploadOutcome outcome =
        upload_project_source(s, {"kreta_classes", "replace", file(name)}, wording);
    EXPECT_EQ(outcome.status, c.status);
    if (c.status == SourceUploadStatus::imported) {
      EXPECT_EQ(outcome.file_name, name);
      EXPECT_EQ(outcome.imported_rows, 1);
    } else {
      EXPECT_EQ(outcome.source_label, "Osztályok");
      EXPECT_EQ(outcome.failure.refusal, c.refusal);
      EXPECT_FALSE(outcome.failure.limit);
    }
    const auto batch = db_.committed("SELECT filename, status FROM import_batches ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(std::get<std::string>(batch[0].at(0)), name);
    EXPECT_EQ(std::get<std::string>(batch[0].at(1)), c.batch_status);
    // The success is stored with the import it tells of, the failure after its rollback.
    EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), status_text(c.status));
  }
  const auto sources = db_.committed("SELECT filename FROM import_sources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(std::get<std::string>(sources[0].at(0)), name);
}

// Only a batch of the active project, of the existing-timetable kind and waiting for review, is a review.
TEST_F(SourceUploadTest, OnlyAWaitingExistingTimetableBatchOfTheProjectIsReviewed) {
  Session s = session();
  const std::int64_t other = create_workspace(s, "Tavasz", "existing_export").id;
  ASSERT_TRUE(activate_workspace(s, project_));
  const std::int64_t done = add_batch(s, project_, "existing_timetable", "Importálva");
  const std::int64_t elsewhere = add_batch(s, other, "existing_timetable", "Ellenőrzendő");
  const std::int64_t wrong_kind = add_batch(s, project_, "ttf", "Ellenőrzendő");
  s.commit();
  const RecordingWording wording;
  for (const std::int64_t id : {done, elsewhere, wrong_kind, std::int64_t{0}}) {
    SCOPED_TRACE(id);
    wording.unavailable = 0;
    EXPECT_FALSE(waiting_existing_timetable_review(s, id, wording));
    EXPECT_EQ(wording.unavailable, 1);
    EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), "nem érhető el");
    // Only the project's own done import is one that happened; the others are not the project's.
    EXPECT_EQ(finished_existing_timetable_review(s, id).has_value(), id == done);
    ExistingImportForm form;
    form.batch_id = id;
    EXPECT_EQ(commit_existing_timetable_import(s, form, wording).status,
              id == done ? ExistingImportStatus::already_imported : ExistingImportStatus::review_unavailable);
    // A done import is not told again; the others are told unavailable.
    EXPECT_EQ(wording.unavailable, id == done ? 1 : 2);
  }
  EXPECT_TRUE(wording.imports.empty());
  // A waiting batch whose stored file is gone cannot be reviewed either.
  const std::int64_t waiting = add_batch(s, project_, "existing_timetable", "Ellenőrzendő");
  s.commit();
  EXPECT_FALSE(waiting_existing_timetable_review(s, waiting, wording));
}

TEST_F(SourceUploadTest, RemovingASourceTellsItsOutcome) {
  Session s = session();
  const RecordingWording wording;
  const SourceRemoval unknown = remove_project_source(s, "kreta_rooms", wording);
  EXPECT_EQ(unknown.status, SourceRemovalStatus::refused);
  EXPECT_FALSE(unknown.refusal.empty());
  // A refusal is the caller's to show: nothing is stored for it.
  EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), std::nullopt);

  add_batch(s, project_, "existing_timetable");
  s.commit();
  const SourceRemoval removed = remove_project_source(s, "existing_timetable", wording);
  EXPECT_EQ(removed.status, SourceRemovalStatus::deleted);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM import_batches"), 0);
  EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_KEY)), wording.removal(removed).text);
}

}  // namespace
}  // namespace dorvas
