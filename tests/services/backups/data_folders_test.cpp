/*
 * Checks the list of application folders, the rule for which of them may be emptied, and what
 * emptying does on disk. The lookup tests only compare paths built by AppDirs, while the clearing
 * tests work on real files in a temporary directory or a backup environment. A key goes through
 * clearable_folder to become a path, and clear_folder empties that path and returns how many
 * entries it removed.
 */
#include "app/services/backups/data_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/backups/backups.h"
#include "tests/services/backups/backup_fixture.h"

namespace dorvas {
namespace {

using testing::BackupEnvironment;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(FolderItems, ListsTheFiveApplicationFoldersInOrder) {
  const AppDirs dirs = AppDirs::under("/home/tanar/.local/share/DORVAS");
  std::vector<std::string> listed;
  for (const FolderItem& item : folder_items(dirs)) {
    // Joining key, label and path lets one matcher check all three together with the order.
    listed.push_back(std::string(item.key) + "|" + std::string(item.label) + "|" + item.path.string());
  }
  EXPECT_THAT(listed, ElementsAre("database|Helyi adatbázis|/home/tanar/.local/share/DORVAS/data",
                                  "uploads|Feltöltött Excel fájlok|/home/tanar/.local/share/DORVAS/uploads",
                                  "exports|Exportok és riportok|/home/tanar/.local/share/DORVAS/exports",
                                  "logs|Naplófájlok|/home/tanar/.local/share/DORVAS/logs",
                                  "backups|Biztonsági mentések|/home/tanar/.local/share/DORVAS/backups"));
  // Keys match by exact case, so the capital B finds nothing although "backups" is listed.
  EXPECT_EQ(data_folder_path("Backups", dirs), std::nullopt);
}

TEST(ClearableFolder, OnlyUploadsExportsAndLogsAreCleared) {
  const AppDirs dirs = AppDirs::under("/x/DORVAS");
  EXPECT_EQ(clearable_folder("uploads", dirs), dirs.uploads_dir);
  EXPECT_EQ(clearable_folder("exports", dirs), dirs.exports_dir);
  EXPECT_EQ(clearable_folder("logs", dirs), dirs.logs_dir);
  // The first two are listed folders that must not be emptied; the other two are not keys at all.
  for (const std::string key : {"database", "backups", "", "../data"}) {
    EXPECT_EQ(clearable_folder(key, dirs), std::nullopt) << key;
  }
}

TEST(ClearFolder, DeletesThePlainFilesAndKeepsTheFolderAndItsSubfolders) {
  TempDir dir;
  const fs::path folder = dir.path() / "uploads";
  write_bytes(folder / "a.xlsx", "a");
  write_bytes(folder / ".hidden", "h");
  write_bytes(folder / "keep" / "inner.xlsx", "i");
  write_bytes(dir.path() / "outside.txt", "o");
  fs::create_symlink(dir.path() / "outside.txt", folder / "link.txt");

  // Three entries go: a.xlsx, .hidden and the link itself. The keep folder is neither counted nor
  // entered.
  EXPECT_EQ(clear_folder(folder), 3u);

  EXPECT_THAT(BackupEnvironment::names_in(folder), ElementsAre("keep"));
  EXPECT_TRUE(fs::exists(folder / "keep" / "inner.xlsx"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));  // the link went, not its target
}

TEST(ClearFolder, MissingFolderIsCreatedEmpty) {
  TempDir dir;
  // Neither exports nor deeper exists yet, so both levels have to be created.
  EXPECT_EQ(clear_folder(dir.path() / "exports" / "deeper"), 0u);
  EXPECT_TRUE(fs::is_directory(dir.path() / "exports" / "deeper"));
}

TEST(ClearFolder, ClearingTheLogsRemovesTheBackupLogAndKeepsSubfolders) {
  BackupEnvironment env;
  Session session = env.session();
  create_backup(std::string(backup_reason::BEFORE_MAINTENANCE) + "logs", &session, env.dirs());
  write_bytes(env.dirs().logs_dir / "desktop_launcher_error.log", "hiba");
  write_bytes(env.dirs().logs_dir / "archive" / "old.log", "régi");

  // The two files are the log written by create_backup and the launcher log; archive/old.log lies
  // one level down and stays.
  EXPECT_EQ(clear_folder(*clearable_folder("logs", env.dirs())), 2u);

  EXPECT_THAT(BackupEnvironment::names_in(env.dirs().logs_dir), ElementsAre("archive"));
  EXPECT_TRUE(backup_log_entries(12, env.dirs()).empty());
  // The next backup starts a new log.
  create_backup(backup_reason::DEFAULT, &session, env.dirs());
  EXPECT_EQ(backup_log_entries(12, env.dirs()).size(), 1u);
}

}  // namespace
}  // namespace dorvas
