/*
 * Checks where the application keeps its folders, how it creates them and restricts their modes,
 * how a requested database reset is carried out on the next start, and where the program finds its
 * own resources. Path resolution is tested through a fake environment lookup where possible; the
 * process-wide folders need the real variable, which a guard puts back. The reset tests follow a
 * fixed path: a request writes a flag file, and applying it copies the database, deletes it and
 * its sidecars, and removes the flag last, so a failure leaves the flag for another try. File work
 * happens inside temporary folders.
 */
#include "app/core/app_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {
namespace fs = std::filesystem;
using testing::read_file;

// The lambda owns its copy of the map, so the lookup stays valid after the argument is gone. A
// missing name gives nullopt and an empty value gives an empty string, a difference the tests on
// empty variables depend on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

// `seconds` after the epoch in Europe/Budapest, the zone of every time a person reads (file-name stamps
// included), by the C library's own conversion and formatting whatever zone the computer is set to.
std::string budapest_text(std::time_t seconds, const char* format) {
  const char* previous = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  setenv("TZ", "Europe/Budapest", 1);
  // localtime_r is not required to read TZ itself, so the new zone has to be loaded explicitly.
  tzset();
  std::tm local{};
  localtime_r(&seconds, &local);
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // unset is removed rather than set to an empty text.
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Loads the old zone again; otherwise later conversions in this process could stay on Budapest
  // time.
  tzset();
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

// Gives 15 characters of fixed width with the largest unit first, such as 20250301_101500, so
// comparing two stamps as text compares their times.
std::string local_stamp_now() { return budapest_text(std::time(nullptr), "%Y%m%d_%H%M%S"); }

void write_file(const fs::path& path, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the next line of a test
  // already reads the full content. The parent folder must exist, as a failed open is not
  // reported.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ResolveAppDataDir, FollowsLocalAppDataThenXdgThenHome) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  // Each case leaves the later candidates set where it can, so a pass shows the order of
  // precedence and not just the only value on offer.
  const std::vector<Case> cases = {
      {"LOCALAPPDATA wins",
       {{"LOCALAPPDATA", "/l/appdata"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
       "/l/appdata/DORVAS"},
      {"empty LOCALAPPDATA counts as unset",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
       "/x/data/DORVAS"},
      {"unset LOCALAPPDATA, XDG_DATA_HOME set",
       {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
       "/x/data/DORVAS"},
      {"only HOME", {{"HOME", "/home/u"}}, "/home/u/.local/share/DORVAS"},
      {"empty LOCALAPPDATA and XDG_DATA_HOME",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.local/share/DORVAS"},
      {"relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/DORVAS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_app_data_dir(env_of(c.env)), c.expected) << c.what;
  }
}

TEST(ResolveAppDataDir, RelativeLocalAppDataIsMadeAbsolute) {
  // A relative LOCALAPPDATA is still used, joined to the current folder, while a relative
  // XDG_DATA_HOME is skipped in the cases above.
  EXPECT_EQ(resolve_app_data_dir(env_of({{"LOCALAPPDATA", "rel"}})), fs::current_path() / "rel" / "DORVAS");
}

TEST(AppDirs, LayoutUnderTheApplicationFolder) {
  const AppDirs dirs = AppDirs::under("/a/DORVAS");
  EXPECT_EQ(dirs.data_dir, "/a/DORVAS/data");
  EXPECT_EQ(dirs.uploads_dir, "/a/DORVAS/uploads");
  EXPECT_EQ(dirs.exports_dir, "/a/DORVAS/exports");
  EXPECT_EQ(dirs.logs_dir, "/a/DORVAS/logs");
  EXPECT_EQ(dirs.backups_dir, "/a/DORVAS/backups");
  EXPECT_EQ(dirs.db_path, "/a/DORVAS/data/app.db");
  EXPECT_EQ(dirs.pending_database_reset_flag, "/a/DORVAS/data/delete_database_on_next_start.flag");
  EXPECT_EQ(dirs.pending_database_reset_error_log, "/a/DORVAS/logs/pending_database_reset_error.log");
  // The order matters to the reset tests below, which pick the sidecars by index: 0 is the WAL, 1
  // the shared-memory file, 2 the journal.
  EXPECT_EQ(dirs.database_sidecar_paths(),
            (std::array<fs::path, 3>{"/a/DORVAS/data/app.db-wal", "/a/DORVAS/data/app.db-shm",
                                     "/a/DORVAS/data/app.db-journal"}));
}

// Restores LOCALAPPDATA and the process-wide folders after a test that points them elsewhere.
class ProcessEnvironmentGuard {
 public:
  // Keeps an optional, so the destructor can tell a variable that was unset from one that was
  // empty.
  ProcessEnvironmentGuard() : saved_(process_environment("LOCALAPPDATA")) {}
  ~ProcessEnvironmentGuard() {
    if (saved_) {
      setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
    // Runs after the variable is back, so the folders resolve from the restored value and not from
    // the test's.
    reset_app_dirs_for_tests();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(AppDirs, ProcessWideFoldersFollowTheEnvironmentWhenReset) {
  testing::TempDir tmp;
  // Declared after the temporary folder and so destroyed before it: the process stops pointing at
  // the folder before the folder object ends.
  ProcessEnvironmentGuard guard;
  // Taken before the variable changes, to show that a reset refreshes the same object instead of
  // leaving old references behind.
  const AppDirs& dirs = app_dirs();
  setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  reset_app_dirs_for_tests();
  EXPECT_EQ(get_app_data_dir(), tmp.path() / "DORVAS");
  EXPECT_EQ(dirs.app_data_dir, tmp.path() / "DORVAS");  // earlier references see the new values
  EXPECT_EQ(db_path(), tmp.path() / "DORVAS" / "data" / "app.db");
  EXPECT_EQ(backups_dir(), tmp.path() / "DORVAS" / "backups");
  EXPECT_EQ(pending_database_reset_flag(),
            tmp.path() / "DORVAS" / "data" / "delete_database_on_next_start.flag");
  EXPECT_FALSE(fs::exists(tmp.path() / "DORVAS")) << "resolving creates nothing";
}

TEST(EnsureAppDirs, CreatesTheFiveFoldersAndKeepsExistingContent) {
  testing::TempDir tmp;
  const AppDirs dirs = AppDirs::under(tmp.path() / "deep" / "er" / "DORVAS");
  ensure_app_dirs(dirs);
  for (const fs::path& dir :
       {dirs.data_dir, dirs.uploads_dir, dirs.exports_dir, dirs.logs_dir, dirs.backups_dir}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  write_file(dirs.backups_dir / "keep.db", "x");
  // The second call meets folders that already exist and hold a file; it must neither fail nor
  // empty them.
  ensure_app_dirs(dirs);
  EXPECT_EQ(read_file(dirs.backups_dir / "keep.db"), "x");
}

// Does not follow a symbolic link, so the link's own mode is reported. The mask is 07777, which
// means set-id and sticky bits would also make a comparison fail.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

TEST(MakeAppFolderPrivate, TightensAnEarlierInstallationWhateverItsModes) {
  testing::TempDir tmp;
  const AppDirs dirs = AppDirs::under(tmp.path() / "DORVAS");
  ensure_app_dirs(dirs);
  fs::create_directories(dirs.exports_dir / "2025");
  write_file(dirs.db_path, "db");
  write_file(dirs.exports_dir / "2025" / "lista.xlsx", "x");
  write_file(dirs.logs_dir / "backup_log.jsonl", "{}");
  // This file starts narrower than the target mode of 0600, to catch code that simply sets 0600
  // everywhere.
  fs::permissions(dirs.logs_dir / "backup_log.jsonl", fs::perms::owner_read, fs::perm_options::replace);
  // Opens up everything else to 0755 and 0644, whatever ensure_app_dirs and the umask gave. The
  // read-only log is skipped to keep its 0400.
  for (const auto& entry : fs::recursive_directory_iterator(dirs.app_data_dir)) {
    if (entry.path().filename() == "backup_log.jsonl") continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644),
                    fs::perm_options::replace);
  }
  // The recursive iterator visits only what is inside the folder, so the folder itself is loosened
  // separately.
  fs::permissions(dirs.app_data_dir, fs::perms(0755), fs::perm_options::replace);

  make_app_folder_private(dirs);

  EXPECT_EQ(mode_of(dirs.app_data_dir), fs::perms(0700));
  for (const fs::path& dir : {dirs.data_dir, dirs.uploads_dir, dirs.exports_dir, dirs.exports_dir / "2025",
                              dirs.logs_dir, dirs.backups_dir, dirs.incoming_dir}) {
    EXPECT_EQ(mode_of(dir), fs::perms(0700)) << dir;
  }
  EXPECT_EQ(mode_of(dirs.db_path), fs::perms(0600));
  EXPECT_EQ(mode_of(dirs.exports_dir / "2025" / "lista.xlsx"), fs::perms(0600));
  // A result of 0600 would mean that owner write had been added to a 0400 file.
  EXPECT_EQ(mode_of(dirs.logs_dir / "backup_log.jsonl"), fs::perms(0400)) << "never widened";
}

TEST(EnsureAppDirs, NewFoldersArePrivateWhateverTheMask) {
  testing::TempDir tmp;
  // With no mask, a folder made with the usual default would show up as 0777, so a private mode
  // can only come from the code under test. The mask belongs to the whole process and is put back
  // right after the call.
  const mode_t previous = ::umask(0);
  const AppDirs dirs = AppDirs::under(tmp.path() / "DORVAS");
  ensure_app_dirs(dirs);
  ::umask(previous);
  for (const fs::path& dir : {dirs.app_data_dir, dirs.data_dir, dirs.backups_dir, dirs.incoming_dir}) {
    EXPECT_EQ(mode_of(dir), fs::perms(0700)) << dir;
  }
}

TEST(EnsureAppDirs, ThrowsWhenAFolderCannotBeCreated) {
  testing::TempDir tmp;
  // A plain file in the way blocks the folder even for root, which missing permissions would not.
  write_file(tmp.path() / "DORVAS", "a file where the folder should be");
  EXPECT_THROW(ensure_app_dirs(AppDirs::under(tmp.path() / "DORVAS")), fs::filesystem_error);
}

TEST(RequestDatabaseReset, WritesTheReasonOrRequested) {
  testing::TempDir tmp;
  const AppDirs dirs = AppDirs::under(tmp.path() / "DORVAS");
  // The folders have not been created at this point, so the request has to make them before it can
  // write the flag. An empty reason is stored as a fixed word.
  request_database_reset_on_next_start("", dirs);
  EXPECT_EQ(read_file(dirs.pending_database_reset_flag), "requested");
  EXPECT_TRUE(fs::is_directory(dirs.backups_dir));
  // A second request replaces the earlier reason and does not append to it.
  request_database_reset_on_next_start("Az adatbázis zárolva: törlés újraindításkor", dirs);
  EXPECT_EQ(read_file(dirs.pending_database_reset_flag), "Az adatbázis zárolva: törlés újraindításkor");
}

class PendingDatabaseReset : public ::testing::Test {
 protected:
  // The tests write straight into the data and logs folders, which must exist by then.
  void SetUp() override { ensure_app_dirs(dirs_); }

  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dirs_.backups_dir)) found.push_back(entry.path());
    return found;
  }

  testing::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  AppDirs dirs_ = AppDirs::under(tmp_.path() / "DORVAS");
};

TEST_F(PendingDatabaseReset, WithoutTheFlagNothingHappens) {
  write_file(dirs_.db_path, "database");
  EXPECT_FALSE(apply_pending_database_reset(dirs_));
  EXPECT_EQ(read_file(dirs_.db_path), "database");
  EXPECT_TRUE(backups().empty());
}

TEST_F(PendingDatabaseReset, BacksUpAndDeletesTheDatabaseAndItsSidecars) {
  write_file(dirs_.db_path, "database bytes");
  for (const fs::path& sidecar : dirs_.database_sidecar_paths()) write_file(sidecar, "sidecar");
  // Set 40 days back, so a copy stamped with the current time cannot pass the modification-time
  // check below.
  const auto old_time = fs::last_write_time(dirs_.db_path) - std::chrono::hours(24 * 40);
  fs::last_write_time(dirs_.db_path, old_time);
  request_database_reset_on_next_start("", dirs_);

  // Stamps taken on both sides of the call enclose the one in the backup's name, which avoids
  // guessing the exact second.
  const std::string before = local_stamp_now();
  EXPECT_TRUE(apply_pending_database_reset(dirs_));
  const std::string after = local_stamp_now();

  EXPECT_FALSE(fs::exists(dirs_.db_path));
  for (const fs::path& sidecar : dirs_.database_sidecar_paths()) EXPECT_FALSE(fs::exists(sidecar)) << sidecar;
  EXPECT_FALSE(fs::exists(dirs_.pending_database_reset_flag));
  EXPECT_FALSE(fs::exists(dirs_.pending_database_reset_error_log));

  const auto copies = backups();
  ASSERT_EQ(copies.size(), 1u);
  const std::string name = copies[0].filename().string();
  std::smatch stamp;
  // Expects a name such as dorvas_backup_pending_reset_20250301_101500.db and captures the
  // 15-character stamp for the comparison.
  ASSERT_TRUE(std::regex_match(name, stamp, std::regex(R"(dorvas_backup_pending_reset_(\d{8}_\d{6})\.db)")))
      << name;
  EXPECT_LE(before, stamp[1].str()) << "local time";
  EXPECT_LE(stamp[1].str(), after) << "local time";
  EXPECT_EQ(read_file(copies[0]), "database bytes");
  EXPECT_EQ(fs::last_write_time(copies[0]), old_time) << "the copy keeps the modification time";
}

TEST_F(PendingDatabaseReset, WithoutADatabaseRemovesSidecarsAndFlagWithoutBackup) {
  const auto sidecars = dirs_.database_sidecar_paths();
  // The shared-memory file is left out on purpose: a sidecar that does not exist must not stop the
  // reset.
  write_file(sidecars[0], "wal");
  write_file(sidecars[2], "journal");
  request_database_reset_on_next_start("zárolt", dirs_);
  EXPECT_TRUE(apply_pending_database_reset(dirs_));
  for (const fs::path& sidecar : sidecars) EXPECT_FALSE(fs::exists(sidecar)) << sidecar;
  EXPECT_FALSE(fs::exists(dirs_.pending_database_reset_flag));
  EXPECT_TRUE(backups().empty());
}

TEST_F(PendingDatabaseReset, FailedCopyWritesTheErrorLogAndKeepsTheFlag) {
  // A folder where the database file should be cannot be copied (also when running as root).
  fs::create_directories(dirs_.db_path / "inner");
  write_file(dirs_.pending_database_reset_error_log, "an earlier failure");
  request_database_reset_on_next_start("", dirs_);

  EXPECT_FALSE(apply_pending_database_reset(dirs_));
  // The flag survives a failure, so the next start tries again.
  EXPECT_EQ(read_file(dirs_.pending_database_reset_flag), "requested");
  const std::string log = read_file(dirs_.pending_database_reset_error_log);
  EXPECT_NE(log.find(dirs_.db_path.string()), std::string::npos) << log;
  EXPECT_EQ(log.find("an earlier failure"), std::string::npos) << "the earlier log is replaced";
  EXPECT_TRUE(fs::exists(dirs_.db_path));
}

TEST_F(PendingDatabaseReset, FailureMidwayKeepsWhatWasDoneAndRetriesNextStart) {
  write_file(dirs_.db_path, "database bytes");
  const fs::path wal = dirs_.database_sidecar_paths()[0];
  // The copy and the deletion of the database succeed, and the reset then stops at the WAL, its
  // first sidecar.
  fs::create_directories(wal / "held");  // a non-empty folder cannot be removed
  const fs::path shm = dirs_.database_sidecar_paths()[1];
  write_file(shm, "shm");
  request_database_reset_on_next_start("", dirs_);

  EXPECT_FALSE(apply_pending_database_reset(dirs_));
  EXPECT_EQ(backups().size(), 1u) << "the copy stays";
  EXPECT_FALSE(fs::exists(dirs_.db_path)) << "the deleted database stays deleted";
  // The shared-memory file comes after the WAL in the order of deletion, so its survival shows
  // that the reset stopped at the first error.
  EXPECT_TRUE(fs::exists(shm)) << "later steps did not run";
  EXPECT_TRUE(fs::exists(dirs_.pending_database_reset_flag));
  EXPECT_NE(read_file(dirs_.pending_database_reset_error_log).find(wal.string()), std::string::npos);

  fs::remove_all(wal);  // whatever held the file let go
  // The same flag drives the second run, which finds the database already gone and finishes the
  // remaining steps.
  EXPECT_TRUE(apply_pending_database_reset(dirs_));
  EXPECT_FALSE(fs::exists(shm));
  EXPECT_FALSE(fs::exists(dirs_.pending_database_reset_flag));
  EXPECT_EQ(backups().size(), 1u) << "no database left to copy on the retry";
}

TEST(ResolveResourceRoot, EnvironmentThenBesideTheProgramThenInstalledShare) {
  testing::TempDir tmp;
  const fs::path prefix = tmp.path() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "dorvas" / "app" / "templates");
  const fs::path folder = tmp.path() / "program";
  fs::create_directories(folder / "app" / "templates");
  // The parent of the program folder is the temporary folder, so this creates share/dorvas/app
  // there. Both places now exist for this launcher, and the check below shows which one is
  // preferred.
  fs::create_directories(folder / ".." / "share" / "dorvas" / "app");
  const fs::path bare = tmp.path() / "bare";
  fs::create_directories(bare / "bin");

  EXPECT_EQ(resolve_resource_root(env_of({{"DORVAS_RESOURCE_ROOT", "/res"}}), folder / "launcher"), "/res");
  // The empty variable counts as unset, and nothing lies beside the launcher in bin, so the share
  // folder next to bin is chosen.
  EXPECT_EQ(resolve_resource_root(env_of({{"DORVAS_RESOURCE_ROOT", ""}}), prefix / "bin" / "launcher"),
            prefix / "share" / "dorvas");
  EXPECT_EQ(resolve_resource_root(env_of({}), folder / "launcher"), folder)
      << "the files beside the program come first";
  EXPECT_EQ(resolve_resource_root(env_of({}), bare / "bin" / "launcher"), bare / "bin")
      << "nothing anywhere: the program's own folder, which the start then names as missing";
}

TEST(ResourcePath, JoinsUnderTheFolderBesideTheTestProgram) {
  // The variable takes precedence over the program's folder, so the expectations below would not
  // hold with it set.
  if (process_environment("DORVAS_RESOURCE_ROOT")) GTEST_SKIP() << "DORVAS_RESOURCE_ROOT is set";
  // On Linux this link names the running executable, whatever the current folder is.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(resource_root(), beside);
  EXPECT_EQ(resource_path("app/resources/x.json"), beside / "app" / "resources" / "x.json");
  EXPECT_EQ(templates_dir(), beside / "app" / "templates");
  EXPECT_EQ(static_dir(), beside / "app" / "static");
  EXPECT_TRUE(fs::is_regular_file(templates_dir() / "auth.html")) << "the build put the templates beside it";
  EXPECT_TRUE(missing_program_folders(resource_root()).empty());
}

TEST(MissingProgramFolders, NamesEachFolderThatIsMissingAFileOrUnlistable) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  // The result lists the folders in a fixed order, which this comparison relies on.
  EXPECT_EQ(missing_program_folders(root),
            (std::vector<fs::path>{root / "app/templates", root / "app/static", root / "app/resources"}));
  fs::create_directories(root / "app" / "templates");
  fs::create_directories(root / "app" / "resources");
  // Something with the right name exists, but a plain file still counts as a missing folder.
  std::ofstream(root / "app" / "static") << "a file, not the folder";
  EXPECT_EQ(missing_program_folders(root), std::vector<fs::path>{root / "app/static"});
  fs::remove(root / "app" / "static");
  fs::create_directories(root / "app" / "static");
  EXPECT_TRUE(missing_program_folders(root).empty());
  // Root can list a folder whatever its mode, so this part would fail when run as root.
  if (::geteuid() != 0) {
    fs::permissions(root / "app" / "templates", fs::perms::none);
    EXPECT_EQ(missing_program_folders(root), std::vector<fs::path>{root / "app/templates"});
    // Gives access back so that the folder can be listed and removed again.
    fs::permissions(root / "app" / "templates", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace dorvas
