/*
 * Runs the timetable archive export on a workspace created for each test and checks the file on
 * disk, the log row and the remembered last path together. A successful save must leave all three
 * in agreement, with the transaction already closed. A failed save must throw and leave the log,
 * the setting and other pending work of the same session as they were last committed. Log rows are
 * read back through a session separate from the one that exported.
 */
#include "app/services/timetable/exports/archive_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/services/exports/export_log.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

class ArchiveExportTest : public testing::TimetableProjectTest {
 protected:
  // The base set-up goes first, because session() belongs to the base fixture.
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Mentett", "manual_empty").id;
  }

  // Rows come back in id order, so logs[0] is the row with the lowest id.
  std::vector<ExportLog> committed_logs() const {
    Session reader = db_.unscoped_session();
    std::vector<ExportLog> out;
    for (const Row& row : reader.select(Query(require_table("export_logs")).order_by("id")))
      out.push_back(from_row<ExportLog>(row.values()));
    return out;
  }

  testing::TempDir dir_;
  std::int64_t project_ = 0;
};

TEST_F(ArchiveExportTest, TheSavedFileIsLoggedAndCommittedWithItsProject) {
  Session s = session();
  const fs::path written = save_dorvas_timetable_export(s, dir_.path() / "tanev", project_);
  // The caller gives no suffix; the export adds it, so "tanev" becomes "tanev.dorvas-orarend".
  EXPECT_EQ(written, dir_.path() / "tanev.dorvas-orarend");
  EXPECT_TRUE(fs::is_regular_file(written));
  // The test itself never commits, so the export has to end its own transaction.
  EXPECT_FALSE(s.in_transaction());
  const std::vector<ExportLog> logs = committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, DORVAS_TIMETABLE_EXPORT_TYPE);
  EXPECT_EQ(logs[0].filename, "tanev.dorvas-orarend");
  EXPECT_EQ(logs[0].path, written.string());
  EXPECT_EQ(logs[0].workspace_id, project_);
  EXPECT_EQ(committed_setting(std::string(LAST_ARCHIVE_EXPORT_PATH_KEY)), written.string());
}

TEST_F(ArchiveExportTest, AFailureLeavesNoLogRowAndPassesOn) {
  struct Case {
    const char* name;
    std::string destination;  // under the test folder
    // Added to project_: 0 keeps the real workspace, 100 gives an id that the fixture did not
    // create.
    std::int64_t project_offset;
  };
  // "mappa.dorvas-orarend" is made a folder: the file cannot take its place.
  const Case cases[] = {{"missing project", "tanev", 100}, {"folder in the way", "mappa", 0}};
  fs::create_directories(dir_.path() / "mappa.dorvas-orarend");
  {
    // An earlier path is stored first, so that the check below can tell a kept setting from one
    // that was never written.
    Session s = session();
    set_setting(s, LAST_ARCHIVE_EXPORT_PATH_KEY, "/korabbi/tanev.dorvas-orarend");
  }
  for (const Case& c : cases) {
    Session s = session();
    // Something of the same session left pending goes with the rollback.
    add_batch(s, project_, "kreta_tantargyfelosztas");
    EXPECT_ANY_THROW(
        save_dorvas_timetable_export(s, dir_.path() / c.destination, project_ + c.project_offset))
        << c.name;
    EXPECT_FALSE(s.in_transaction()) << c.name;
    EXPECT_TRUE(committed_logs().empty()) << c.name;
    // Zero rows here means that the batch added just before the export was rolled back along with
    // it.
    EXPECT_EQ(committed_int("SELECT COUNT(*) FROM import_batches"), 0) << c.name;
    EXPECT_EQ(committed_setting(std::string(LAST_ARCHIVE_EXPORT_PATH_KEY)), "/korabbi/tanev.dorvas-orarend")
        << c.name;
  }
  // The loop accepts any exception; this call pins down the type for a missing project.
  Session s = session();
  EXPECT_THROW(save_dorvas_timetable_export(s, dir_.path() / "tanev", project_ + 100), TimetableError);
}

}  // namespace
}  // namespace dorvas
