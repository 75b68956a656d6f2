// The data actions of the settings page through the HTTP routes: backups by hand with their retention,
// clearing folders, restoring an uploaded backup (and refusing a bad one with the database unchanged),
// restarting the setup and opening folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app/redirect.h"
#include "app/core/app_dirs.h"
#include "app/db/connection.h"
#include "app/db/settings.h"
#include "app/services/backups/backups.h"
#include "app/services/backups/database_replacement.h"
#include "tests/support/http_harness.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::summary;

// Binary mode keeps the bytes exact for uploads and comparisons. A file that cannot be opened
// gives an empty string, not an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces earlier content. The stream closes on return, so the
// next reader sees the whole file.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lists files and subfolders of one level, and a missing folder counts as empty. Sorting is needed
// because directory_iterator promises no order and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class DataRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    app_.add_school_year("2026/2027", true);
    browser_.log_in_as(SessionKind::authenticated);
  }

  // Opens a session for each read, so the value comes from the database as it is after the last
  // request. The fallback text tells an absent key from one stored as an empty string.
  std::string setting(std::string_view key) {
    Session session = app_.db();
    return get_setting(session, key, "<missing>");
  }

  // The log hands out its newest entry first; inserting each one at the front turns that round.
  // The result runs from oldest to newest, so back() is the reason of the latest backup.
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (const BackupLogEntry& entry : backup_log_entries(1000)) out.insert(out.begin(), entry.reason);
    return out;
  }

  // Backup files made before the test's own, each older than the last.
  void add_old_backups(int count) {
    fs::create_directories(app_dirs().backups_dir);
    for (int i = 0; i < count; ++i) {
      // For i = 0 the name is dorvas_backup_20200100_000010.db, for i = 11 it is
      // dorvas_backup_20200101_000021.db. The day digit repeats after ten files, but the ending 10
      // + i keeps the names distinct.
      const fs::path path = app_dirs().backups_dir / ("dorvas_backup_2020010" + std::to_string(i % 10) +
                                                      "_0000" + std::to_string(10 + i) + ".db");
      write_bytes(path, "old");
      // Without this the files would all carry the moment they were written. With it, i = 0 is one
      // day old and i = 11 twelve days old, so the backup made by the test is the newest by file
      // time.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
    }
  }

  // The file name is the same in each upload, so the tests differ only in the content they send.
  testing::Reply restore(const std::string& content) {
    return browser_.post_multipart("/data/restore", {}, {{"file", "mentes.db", content}});
  }

  // Declared before browser_, whose initializer calls app_.client().
  testing::TestApp app_;
  testing::TestClient browser_ = app_.client();
};

TEST_F(DataRoutesTest, TheManualBackupIsLoggedWithItsReasonAndRecordedInTheSettings) {
  EXPECT_EQ(summary(browser_.get("/data")), "303 /settings");
  const testing::Reply reply = browser_.post_form("/data/backup");
  const std::vector<BackupLogEntry> log = backup_log_entries(5);
  // Stops the test here if the entry is missing, because log[0] is used from the next check on.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(summary(reply),
            "303 " + with_toast("/settings#mentesek",
                                "A biztonsági mentés elkészült: " + fs::path(log[0].path).filename().string(),
                                "success"))
      << "the settings page says the backup was made and names its file";
  EXPECT_EQ(log[0].reason, "Kézi biztonsági mentés");
  EXPECT_EQ(log[0].result, "Sikeres");
  EXPECT_EQ(log[0].size, static_cast<std::int64_t>(fs::file_size(log[0].path)));
  EXPECT_EQ(setting("backup_last_path"), log[0].path);
  EXPECT_EQ(setting("backup_last_result"), "Sikeres");
  // The test never stores a retention, so this is the default, the same 10 that the unusable
  // values in the retention table fall back to.
  EXPECT_EQ(setting("backup_retention"), "10");
}

// The stored value is text, so a row can also hold something that is not a number. The kept count
// includes the backup made during the test.
struct Retention {
  const char* name;
  std::string stored;
  int old_backups;
  std::size_t kept;
};

class BackupRetention : public DataRoutesTest, public ::testing::WithParamInterface<Retention> {};

// The old files are put in place before the request, since the new backup is what triggers the
// trimming. With "2" and 5 old files, the sixth is added and 2 remain.
TEST_P(BackupRetention, KeepsAsManyBackupsAsTheRetentionInEffect) {
  const Retention& row = GetParam();
  app_.set_setting("backup_retention", row.stored);
  add_old_backups(row.old_backups);
  ASSERT_EQ(browser_.post_form("/data/backup").status, 303);
  const std::vector<fs::path> files = list_backup_files();
  EXPECT_EQ(files.size(), row.kept);
  // Guards front(), which is undefined on an empty vector.
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front().string(), backup_log_entries(1).at(0).path) << "the new backup is always kept";
}

// Zero and negative values still leave 1 file, the new backup. "abc" and the empty text fall back
// to 10: 12 old files and the new one make 13, of which 10 stay.
INSTANTIATE_TEST_SUITE_P(Values, BackupRetention,
                         ::testing::Values(Retention{"Zero", "0", 3, 1}, Retention{"Negative", "-4", 3, 1},
                                           Retention{"NotANumber", "abc", 12, 10},
                                           Retention{"Empty", "", 12, 10}, Retention{"Two", "2", 5, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the names expected in the uploads and logs folders after the request. The expected exports
// are worked out from the key in the test itself.
struct Clearing {
  const char* name;
  std::string key;
  std::vector<std::string> uploads_after;
  std::vector<std::string> logs_after;
};

class ClearFolder : public DataRoutesTest, public ::testing::WithParamInterface<Clearing> {};

TEST_P(ClearFolder, BacksUpThenClearsOnlyThePlainFilesOfItsFolder) {
  const Clearing& row = GetParam();
  const AppDirs& dirs = app_dirs();
  write_bytes(dirs.uploads_dir / "a.xlsx", "a");
  // A file in a subfolder shows that clearing does not go down into folders: "regi" is still
  // listed after the uploads are cleared, and "archiv" after the logs.
  write_bytes(dirs.uploads_dir / "regi" / "b.xlsx", "b");
  write_bytes(dirs.exports_dir / "lista.xlsx", "e");
  write_bytes(dirs.logs_dir / "archiv" / "old.log", "l");
  write_bytes(dirs.logs_dir / "desktop_launcher_error.log", "l");
  const std::size_t backups_before = list_backup_files().size();

  EXPECT_EQ(summary(browser_.post_form("/data/clear/" + row.key)), "303 /settings");
  EXPECT_EQ(list_backup_files().size(), backups_before + 1) << "a backup first, whatever the key";
  EXPECT_EQ(names_in(dirs.uploads_dir), row.uploads_after);
  EXPECT_EQ(names_in(dirs.logs_dir), row.logs_after);
  EXPECT_EQ(names_in(dirs.exports_dir),
            (row.key == "exports" ? std::vector<std::string>{} : std::vector<std::string>{"lista.xlsx"}));
  // The backup log is itself a plain file in the logs folder. Clearing the logs removes the entry
  // just written, so the reason can be checked for the other keys only.
  if (row.key != "logs") {
    EXPECT_THAT(reasons(), ElementsAre("Karbantartási művelet előtti automatikus mentés: " + row.key));
  }
}

// backup_log.jsonl is not among the files the test writes; the backup made before clearing creates
// it. That is why it appears in the expected logs even for a key that clears nothing, and why it
// is gone for "logs".
INSTANTIATE_TEST_SUITE_P(
    Keys, ClearFolder,
    ::testing::Values(Clearing{"Uploads",
                               "uploads",
                               {"regi"},
                               {"archiv", "backup_log.jsonl", "desktop_launcher_error.log"}},
                      Clearing{"Exports",
                               "exports",
                               {"a.xlsx", "regi"},
                               {"archiv", "backup_log.jsonl", "desktop_launcher_error.log"}},
                      Clearing{"LogsWithTheBackupLog", "logs", {"a.xlsx", "regi"}, {"archiv"}},
                      Clearing{"DatabaseClearsNothing",
                               "database",
                               {"a.xlsx", "regi"},
                               {"archiv", "backup_log.jsonl", "desktop_launcher_error.log"}},
                      Clearing{"UnknownKey",
                               "nincs_ilyen",
                               {"a.xlsx", "regi"},
                               {"archiv", "backup_log.jsonl", "desktop_launcher_error.log"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataRoutesTest, RestoringAGoodBackupBringsItsDataBack) {
  app_.set_setting("marker", "before");
  ASSERT_EQ(browser_.post_form("/data/backup").status, 303);
  // Taken while the marker is still "before". The bytes are held in memory and later sent as the
  // upload, so the restore does not depend on the file staying in the backups folder.
  const std::string backup = read_bytes(backup_log_entries(1).at(0).path);
  app_.set_setting("marker", "after");

  EXPECT_EQ(
      summary(restore(backup)),
      "303 " + with_toast("/settings#mentesek", "A biztonsági mentés visszaállítása sikerült.", "success"));
  EXPECT_EQ(setting("marker"), "before");
  // The log now has two entries, the backup made by hand and the one made by the restore, so the
  // last one is checked.
  EXPECT_EQ(reasons().back(), "Visszaállítás előtti automatikus mentés");
  EXPECT_EQ(browser_.get("/dashboard").status, 200) << "the login survives the restore";
  EXPECT_THAT(names_in(fs::temp_directory_path()),
              ::testing::Not(::testing::Contains(::testing::StartsWith("dorvas_restore_"))))
      << "the temporary copy is removed";
}

// The restored file brings its own password: every session but the restoring one ends with the database
// it replaced. A refused file replaces nothing and ends nothing.
TEST_F(DataRoutesTest, ARestoreEndsEveryLoginSessionButTheRestoringOne) {
  ASSERT_EQ(browser_.post_form("/data/backup").status, 303);
  const std::string backup = read_bytes(backup_log_entries(1).at(0).path);
  // A second client with its own login, made after the backup was taken.
  testing::TestClient other = app_.client();
  other.log_in_as(SessionKind::authenticated);

  // The refused upload has to come before the good one. It shows that the other session was still
  // alive, so its redirect to /login at the end can be put down to the successful restore.
  ASSERT_EQ(restore("nem adatbázis").status, 303);
  EXPECT_EQ(other.get("/dashboard").status, 200) << "a refused restore ends no session";

  EXPECT_EQ(
      summary(restore(backup)),
      "303 " + with_toast("/settings#mentesek", "A biztonsági mentés visszaállítása sikerült.", "success"));
  EXPECT_EQ(browser_.get("/dashboard").status, 200) << "the restoring session stays";
  EXPECT_EQ(summary(other.get("/dashboard")), "303 /login");
}

// The content is a function, not a string, because the rows are built before any fixture exists.
// The truncated case needs the database of the running test, so it must be called from the test
// body.
struct BadRestore {
  const char* name;
  std::function<std::string()> content;
  std::string_view message;
};

// Makes a valid SQLite file that has none of the application's tables. The inner block closes the
// connection before the file is read, so the bytes are complete, and they are returned by value
// because the folder is temporary.
std::string foreign_database() {
  testing::TempDir folder;
  const fs::path path = folder.path() / "other.db";
  {
    Connection connection = sqlite_connection(path);
    connection.execute("CREATE TABLE recipes (id INTEGER PRIMARY KEY, name TEXT)");
    connection.execute("INSERT INTO recipes (name) VALUES ('pogácsa')");
  }
  return read_bytes(path);
}

class RestoreRefusals : public DataRoutesTest, public ::testing::WithParamInterface<BadRestore> {};

TEST_P(RestoreRefusals, LeaveTheDatabaseUnchangedAndSayWhy) {
  const BadRestore& row = GetParam();
  app_.set_setting("marker", "current");
  // Read after the marker is stored, so the later comparison covers that write too. Comparing the
  // whole file catches changes that looking at one setting would miss.
  const std::string database_before = read_bytes(app_dirs().db_path);

  EXPECT_EQ(summary(restore(row.content())), "303 " + with_toast("/settings#mentesek", row.message, "error"));
  EXPECT_EQ(setting("marker"), "current");
  EXPECT_THAT(reasons(), IsEmpty()) << "a refused file makes no backup";
  EXPECT_EQ(read_bytes(app_dirs().db_path), database_before);
  EXPECT_EQ(browser_.get("/dashboard").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Files, RestoreRefusals,
                         ::testing::Values(BadRestore{"NotADatabase", [] { return std::string(4096, 'z'); },
                                                      restore_error::NOT_DATABASE},
                                           BadRestore{"ForeignDatabase", foreign_database,
                                                      restore_error::UNKNOWN_SCHEMA},
                                           BadRestore{"TruncatedBackup",
                                                      [] {
                                                        const std::string whole =
                                                            read_bytes(app_dirs().db_path);
                                                        // The first third keeps the SQLite header at the
                                                        // start of the file but loses later pages. The file
                                                        // is therefore recognised as a database and refused
                                                        // as damaged, unlike the 4096 letters, which have no
                                                        // such header.
                                                        return whole.substr(0, whole.size() / 3);
                                                      },
                                                      restore_error::DAMAGED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataRoutesTest, RestartingTheSetupBacksUpAndReopensTheWizard) {
  // Gives the message a value first, so the empty text below shows that the restart cleared it.
  app_.set_setting("setup_last_message", "régi üzenet");
  EXPECT_EQ(summary(browser_.post_form("/data/restart-setup")), "303 /setup");
  EXPECT_EQ(setting("setup_completed"), "false");
  EXPECT_EQ(setting("setup_rerun"), "true");
  EXPECT_EQ(setting("setup_last_message"), "");
  EXPECT_THAT(reasons(), ElementsAre("Beállító varázsló újraindítása előtti automatikus mentés"));
}

TEST_F(DataRoutesTest, OpeningAFolderGoesThroughThePlatformAndIgnoresUnknownKeys) {
  EXPECT_EQ(summary(browser_.post_form("/data/open/backups")), "303 /settings");
  EXPECT_EQ(summary(browser_.post_form("/data/open/nincs_ilyen")), "303 /settings");
  // Both requests get the same redirect, so the answer cannot tell them apart. The platform of the
  // test app records what it was asked to open, and one entry means the unknown key never got that
  // far.
  EXPECT_THAT(app_.platform().opened(), ElementsAre(app_dirs().backups_dir.string()));
}

TEST_F(DataRoutesTest, DeletingTheDatabaseLeadsToTheWizardWithANewDatabase) {
  app_.set_setting("marker", "old");
  EXPECT_EQ(summary(browser_.post_form("/data/delete-database")), "303 /setup?reset=database-deleted");
  // The fallback text shows that the row is gone altogether, not just emptied.
  EXPECT_EQ(setting("marker"), "<missing>");
  EXPECT_EQ(setting("setup_completed"), "false") << "the defaults of a new database";
  // The reason is still readable after the database is gone because the backup log is a file in
  // the logs folder.
  EXPECT_THAT(reasons(), ElementsAre("Helyi adatbázis törlése előtti automatikus mentés"));
  const testing::Reply next = browser_.get("/dashboard");
  EXPECT_EQ(next.status, 303);
  // Checks only the start of the address, so a query after /setup is accepted.
  EXPECT_TRUE(next.location().starts_with("/setup")) << next.location();
}

}  // namespace
}  // namespace dorvas
