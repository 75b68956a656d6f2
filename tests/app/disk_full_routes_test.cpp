// A full disk through the HTTP routes: every action that writes a file or a row answers with the one
// Hungarian disk-full message (507), leaves nothing half-made (no spool file, no upload, no backup, no
// export, no log line, no row), and works again as soon as there is room.
//
// The disk is made full without privileges: a file-size limit on the test process (file_size_limit.h),
// which fails writes the way a full disk does; and for the database, a page limit that the file has
// reached, which gives SQLite's own SQLITE_FULL. Where the test may mount (as root), a small tmpfs over the
// folder an action writes makes the disk really full (ENOSPC).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/disk_full_error.h"
#include "app/db/connection.h"
#include "app/db/database.h"
#include "app/db/query.h"
#include "app/db/settings.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/backups/backups.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/app/import_centre_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/http_harness.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

constexpr std::uint64_t kRoomKiB = 1024;

// Every name in `folder`, hidden ones too, in order; none for a missing folder.
std::vector<std::string> names_of_folder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string spaced_names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// The cases' actions reach the app and its clients, so the members are open.
struct DiskFullRoutesTest : public ::testing::Test {
  DiskFullRoutesTest() {
    app.set_setup_completed(true);
    app.mark_password_configured();
    app.add_school_year("2026/2027", true);
    browser.log_in_as(SessionKind::authenticated);
    api.log_in_as(SessionKind::authenticated);

    Session s = app.db();
    Student student;
    student.full_name = "Kiss Anna";
    s.insert(require_table("students"), to_insert_values(student));
    DataQualityIssue finding;
    finding.entity_type = "student";
    finding.entity_id = 1;
    finding.check_key = "missing_gender";
    finding.severity = "Kritikus";
    finding.status = "Hiba";
    finding.title = "cím";
    s.insert(require_table("data_quality_issues"), to_insert_values(finding));
    project = s.insert(require_table("timetable_workspaces"),
                       {{"name", std::string("Órarend")}, {"school_year", std::string("2026/2027")}});
    s.insert(require_table("schedule_targets"), {{"id", std::int64_t{1}},
                                                 {"workspace_id", project},
                                                 {"target_type", std::string("class")},
                                                 {"name", std::string("9.A")},
                                                 {"kreta_name", std::string("9.A")},
                                                 {"is_technical", false},
                                                 {"is_active", true}});
    s.commit();
    activate_workspace(s, project);
  }

  std::int64_t count(std::string_view table) {
    Session s = app.db();
    return s.count(Query(require_table(table)).include_all_workspaces());
  }

  // What an action may leave behind: the files of the folders it writes, the backup log and the rows it
  // adds.
  std::string traces() {
    const AppDirs& dirs = app_dirs();
    std::string text;
    for (const fs::path& folder : {dirs.incoming_dir, dirs.uploads_dir, dirs.backups_dir, dirs.exports_dir})
      text += folder.filename().string() + ": " + spaced_names(names_of_folder(folder)) + "\n";
    text += "backup log lines: " + std::to_string(backup_log_entries(1000).size()) + "\n";
    for (const char* table : {"export_logs", "timetable_lesson_cards"})
      text += std::string(table) + ": " + std::to_string(count(table)) + "\n";
    Session s = app.db();
    text += "last backup: " + get_setting(s, BACKUP_LAST_PATH_SETTING, "-") + "\n";
    return text;
  }

  TestApp app;
  TestClient browser = app.client();
  TestClient api = app.client().as_json();
  std::int64_t project = 0;  // the active timetable project, with the class 9.A as target 1
  // A registry export larger than every room below, made while there is room.
  const std::string upload_bytes = testing::kir_export(KirKind::student, 400);
};

using DiskAction = std::function<Reply(DiskFullRoutesTest&)>;

struct FullDiskCase {
  const char* name;
  std::uint64_t room;  // bytes any one file may take while the disk is "full"
  DiskAction act;
  int status_with_room;
};

Reply upload_on_full_disk(DiskFullRoutesTest& t) {
  return t.browser.post_multipart("/uploads/student", {{"return_to", "imports"}},
                                  {{"file", "tanulok.xlsx", t.upload_bytes}});
}

Reply restore_on_full_disk(DiskFullRoutesTest& t) {
  // A backup of this very database, uploaded as the settings page uploads it.
  return t.browser.post_multipart("/data/restore", {},
                                  {{"file", "mentes.db", testing::read_file(db_path())}});
}

Reply backup_on_full_disk(DiskFullRoutesTest& t) { return t.browser.post_form("/data/backup"); }

Reply student_list_on_full_disk(DiskFullRoutesTest& t) { return t.browser.get("/exports/students"); }

Reply findings_list_on_full_disk(DiskFullRoutesTest& t) { return t.browser.get("/exports/issues"); }

Reply new_card_on_full_disk(DiskFullRoutesTest& t) {
  return t.api.post_form(
      "/api/timetable/cards",
      {{"subject_name", "Matematika"}, {"schedule_target_id", "1"}, {"weekly_hours", "2"}});
}

void PrintTo(const FullDiskCase& row, std::ostream* out) { *out << row.name; }

class FullDisk : public DiskFullRoutesTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, AnswersTheDiskFullMessageLeavesNothingAndWorksOnceThereIsRoom) {
  const FullDiskCase& row = GetParam();
  const std::string before = traces();

  Reply refused;
  {
    const FileSizeLimit full(row.room);
    refused = row.act(*this);
  }
  EXPECT_EQ(refused.status, 507) << refused.body;
  EXPECT_TRUE(refused.contains(DISK_FULL_MESSAGE)) << refused.body;
  EXPECT_EQ(traces(), before) << "nothing half-made stays, nothing is recorded";

  const Reply done = row.act(*this);
  EXPECT_EQ(done.status, row.status_with_room) << done.body;
  EXPECT_NE(traces(), before) << "with room the same action leaves its result";
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FullDisk,
    ::testing::Values(
        FullDiskCase{"UploadWithNoRoom", 0, upload_on_full_disk, 303},
        FullDiskCase{"UploadWithRoomForPartOfIt", 16 * kRoomKiB, upload_on_full_disk, 303},
        FullDiskCase{"RestoreUploadWithRoomForPartOfIt", 64 * kRoomKiB, restore_on_full_disk, 303},
        FullDiskCase{"BackupWithNoRoom", 0, backup_on_full_disk, 303},
        FullDiskCase{"BackupWithRoomForPartOfIt", 64 * kRoomKiB, backup_on_full_disk, 303},
        FullDiskCase{"StudentExportWithNoRoom", 0, student_list_on_full_disk, 303},
        FullDiskCase{"StudentExportWithRoomForPartOfIt", 2 * kRoomKiB, student_list_on_full_disk, 303},
        FullDiskCase{"FindingsExportWithNoRoom", 0, findings_list_on_full_disk, 200},
        FullDiskCase{"CardCreationWithNoRoomForTheJournal", 0, new_card_on_full_disk, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// A real full disk: a small tmpfs mounted over one folder of the application for the test's life and
// filled up to `left` bytes, so that writes there fail with ENOSPC. Mounting needs CAP_SYS_ADMIN (the
// CI runs as root); without it mounted() is false and the test skips.
class SmallDisk {
 public:
  // The filler lies in a folder of its own, which stays when room is made: the folder's listing then
  // shows only what the action did.
  SmallDisk(const fs::path& folder, std::uint64_t left)
      : folder_(folder), filler_(folder / ".small-disk" / "filler") {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) return;
    mounted_ = true;
    fs::create_directory(filler_.parent_path());
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(64 * 1024, 'x');
    off_t filled = 0;
    for (ssize_t n = 0; (n = ::write(fd, block.data(), block.size())) > 0;) filled += n;
    // tmpfs counts whole pages, so `left` is a multiple of 4 KiB.
    EXPECT_EQ(::ftruncate(fd, filled - static_cast<off_t>(left)), 0);
    ::close(fd);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  void make_room() { fs::remove(filler_); }

 private:
  fs::path folder_;
  fs::path filler_;
  bool mounted_ = false;
};

struct SmallDiskCase {
  const char* name;
  fs::path AppDirs::*folder;  // where the action writes, on the small disk
  std::uint64_t left;
  DiskAction act;
  int status_with_room;
};

void PrintTo(const SmallDiskCase& row, std::ostream* out) { *out << row.name; }

class OnASmallDisk : public DiskFullRoutesTest, public ::testing::WithParamInterface<SmallDiskCase> {};

TEST_P(OnASmallDisk, AnActionThatFindsNoRoomLeavesNothingAndWorksOnceRoomIsMade) {
  const SmallDiskCase& row = GetParam();
  // A database larger than any room below, so that its backup cannot fit either.
  app.set_setting("test_padding", std::string(1024 * 1024, 'x'));
  SmallDisk disk(app_dirs().*row.folder, row.left);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const std::string before = traces();

  const Reply refused = row.act(*this);
  EXPECT_EQ(refused.status, 507) << refused.body;
  EXPECT_TRUE(refused.contains(DISK_FULL_MESSAGE)) << refused.body;
  EXPECT_EQ(traces(), before) << "nothing half-made stays, nothing is recorded";

  disk.make_room();
  const Reply done = row.act(*this);
  EXPECT_EQ(done.status, row.status_with_room) << done.body;
  EXPECT_NE(traces(), before) << "with room the same action leaves its result";
}

INSTANTIATE_TEST_SUITE_P(
    Actions, OnASmallDisk,
    ::testing::Values(
        SmallDiskCase{"UploadWithNothingLeft", &AppDirs::incoming_dir, 0, upload_on_full_disk, 303},
        SmallDiskCase{"UploadWith16KiBLeft", &AppDirs::incoming_dir, 16 * kRoomKiB, upload_on_full_disk, 303},
        // The upload arrives, but its stored copy finds no room.
        SmallDiskCase{"UploadStoredWithNothingLeft", &AppDirs::uploads_dir, 0, upload_on_full_disk, 303},
        SmallDiskCase{"BackupWithNothingLeft", &AppDirs::backups_dir, 0, backup_on_full_disk, 303},
        // The copy is made, but its log line finds no room: a backup that is not recorded is not kept.
        SmallDiskCase{"BackupLoggedWithNothingLeft", &AppDirs::logs_dir, 0, backup_on_full_disk, 303},
        SmallDiskCase{"BackupWith64KiBLeft", &AppDirs::backups_dir, 64 * kRoomKiB, backup_on_full_disk, 303},
        SmallDiskCase{"BackupWith512KiBLeft", &AppDirs::backups_dir, 512 * kRoomKiB, backup_on_full_disk,
                      303},
        SmallDiskCase{"StudentExportWithNothingLeft", &AppDirs::exports_dir, 0, student_list_on_full_disk,
                      303},
        SmallDiskCase{"FindingsExportWith4KiBLeft", &AppDirs::exports_dir, 4 * kRoomKiB,
                      findings_list_on_full_disk, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskFullRoutesTest, TheFilesOfTheCasesAboveAreLargerThanTheirRoom) {
  // Otherwise those cases would prove nothing.
  EXPECT_GT(upload_bytes.size(), 2 * 16 * kRoomKiB);
  EXPECT_GT(fs::file_size(db_path()), 2 * 64 * kRoomKiB);
}

TEST_F(DiskFullRoutesTest, AFailedBackupIsNotListedNotLoggedAndPurgesNothing) {
  app.set_setting(BACKUP_RETENTION_SETTING, "2");
  const fs::path folder = app_dirs().backups_dir;
  const auto old_backup = [&](const std::string& name, int days_ago) {
    std::ofstream(folder / name) << "régi mentés";
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * days_ago));
  };
  old_backup("dorvas_backup_20200101_100000.db", 2);
  old_backup("dorvas_backup_20200102_100000.db", 1);

  {
    const FileSizeLimit full(0);
    EXPECT_EQ(browser.post_form("/data/backup").status, 507);
  }
  EXPECT_EQ(names_of_folder(folder), (std::vector<std::string>{"dorvas_backup_20200101_100000.db",
                                                               "dorvas_backup_20200102_100000.db"}))
      << "no backup file, not even an empty one, and no older backup purged for it";
  EXPECT_TRUE(backup_log_entries(10).empty());
  const Reply settings = browser.get("/settings");
  EXPECT_EQ(testing::occurrences(settings.body, "<code>dorvas_backup_"), 2u) << settings.body;

  ASSERT_EQ(browser.post_form("/data/backup").status, 303);
  const std::vector<fs::path> kept = list_backup_files();
  ASSERT_EQ(kept.size(), 2u) << "the retention counts the backup made, not the failed one";
  EXPECT_EQ(kept[0].string(), backup_log_entries(1).at(0).path);
  EXPECT_EQ(kept[1].filename(), "dorvas_backup_20200102_100000.db");

  // An empty file (what a failed backup of an earlier version left) is no backup to show.
  std::ofstream(folder / "dorvas_backup_20200103_100000.db").flush();
  EXPECT_FALSE(browser.get("/settings").contains("dorvas_backup_20200103_100000.db"));
}

// Every connection the program opens may not grow the database file, as on a disk without room.
void cap_the_database_file(sqlite3* db) {
  // The limit cannot go below the file's size: the file stays as large as it is now.
  sqlite3_exec(db, "PRAGMA max_page_count = 1; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
}

TEST_F(DiskFullRoutesTest, CardCreationInADatabaseThatCannotGrowAnswersTheDiskFullMessage) {
  recreate_engine(EngineOptions{5, cap_the_database_file});
  // Fill the cards' pages with cards like the one the page creates, until the file would have to grow.
  const TableDef& cards = require_table("timetable_lesson_cards");
  int added = 0;
  for (;; ++added) {
    ASSERT_LT(added, 200000) << "the database never became full";
    Session s = app.db();
    try {
      s.insert(cards, {{"workspace_id", project},
                       {"schedule_target_id", std::int64_t{1}},
                       {"subject_name", std::string("Matematika")},
                       {"teacher_name", std::string()},
                       {"is_placed", false}});
      s.commit();
    } catch (const DatabaseError& error) {
      ASSERT_EQ(error.code(), SQLITE_FULL) << error.what();
      break;
    }
  }
  const std::int64_t before = count("timetable_lesson_cards");

  const Reply refused = new_card_on_full_disk(*this);
  EXPECT_EQ(refused.status, 507) << refused.body;
  EXPECT_EQ(refused.json()["message"], DISK_FULL_MESSAGE);
  EXPECT_EQ(refused.json()["code"], "DISK_FULL");
  EXPECT_EQ(count("timetable_lesson_cards"), before) << "no card, not part of one";

  recreate_engine();
  EXPECT_EQ(new_card_on_full_disk(*this).status, 200) << "room again";
}

}  // namespace
}  // namespace dorvas
