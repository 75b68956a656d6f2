/*
 * Runs restoring and deleting of the local database against real SQLite files and compares bytes,
 * timestamps and folder contents before and after. A restore checks the upload first, then makes
 * an automatic backup, swaps the file in and puts the old one back if the new one cannot be
 * loaded. A deletion also makes a backup first, then either recreates the database at once or
 * leaves a flag file that apply_pending_database_reset acts on later. The helpers at the top turn
 * a refused restore into a comparable value and damage a database on purpose.
 */
#include "app/services/backups/database_replacement.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/migrations/migration_engine.h"
#include "app/services/backups/backups.h"
#include "tests/services/backups/backup_fixture.h"
#include "tests/support/writable_schema.h"

namespace dorvas {
namespace {

using testing::BackupEnvironment;
using ::testing::ElementsAre;
using testing::file_time_at;
using ::testing::HasSubstr;
using testing::read_bytes;
using testing::renaming_trigger_row;
using ::testing::SizeIs;
using testing::student_view_row;
using testing::write_bytes;
using testing::write_schema_database;
using testing::write_schema_rows;
namespace fs = std::filesystem;

// Holds what a refused restore reports, so that one EXPECT_EQ compares code and message together.
struct RestoreRefusal {
  std::string code;
  std::string message;
  bool operator==(const RestoreRefusal&) const = default;
};

// GoogleTest finds this through the type's namespace and prints readable text instead of raw bytes
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const RestoreRefusal& refusal) {
  return out << refusal.code << " \"" << refusal.message << "\"";
}

RestoreRefusal restore_refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const BackupRestoreError& error) {
    EXPECT_EQ(error.title(), "A visszaállítás nem sikerült");
    return {error.code(), error.message()};
  }
  return {"<none>", ""};
}

// Overwrites the second page (a table's b-tree) with bytes that are no b-tree page.
void damage(const fs::path& database) {
  std::string bytes = read_bytes(database);
  // The file must be larger than 12288 bytes, so that the overwritten range lies well inside it. A
  // failed ASSERT leaves only this function, not the test that called it.
  ASSERT_GT(bytes.size(), 3 * 4096u);
  // Bytes 4096 to 8191 change. The first page with the SQLite header stays whole, so the file
  // still passes as a database and the fault is left for the integrity check to find.
  for (std::size_t i = 4096; i < 2 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  write_bytes(database, bytes);
}

// Shared by the cases whose file SQLite can open but whose schema is not accepted. The empty file
// belongs here too, because SQLite treats a file of zero bytes as a database without tables.
const RestoreRefusal kUnknownSchema{
    "restore_unknown_schema",
    "A kiválasztott fájl nem a DORVAS biztonsági mentése, vagy a DORVAS ezen verziója nem tudja betölteni. A "
    "visszaállítás nem történt meg, a jelenlegi adatok változatlanok."};

TEST(RestoreBackup, GoodBackupReplacesTheDatabaseAfterAnAutomaticBackup) {
  BackupEnvironment env;
  const std::string previous = read_bytes(env.dirs().db_path);
  const fs::path upload = env.foreign_backup("restored");
  // An old, fixed time on the upload lets the test see that the restored file takes over the time
  // along with the bytes.
  fs::last_write_time(upload, file_time_at(1'650'000'000));

  {
    Session session = env.session();
    EXPECT_EQ(get_setting(session, "marker"), "current");  // holds a pooled connection
    restore_backup(upload, session, env.dirs());
    EXPECT_FALSE(session.in_transaction());
  }

  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
  EXPECT_TRUE(read_bytes(env.dirs().db_path) == read_bytes(upload));
  EXPECT_EQ(fs::last_write_time(env.dirs().db_path), file_time_at(1'650'000'000));
  EXPECT_THAT(BackupEnvironment::names_in(env.dirs().data_dir), ElementsAre("app.db"));

  const std::vector<fs::path> backups = list_backup_files(env.dirs());
  ASSERT_THAT(backups, SizeIs(1));
  // The backup holds the database exactly as it was before the restore began.
  EXPECT_TRUE(read_bytes(backups[0]) == previous);
  const auto entries = backup_log_entries(12, env.dirs());
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(entries[0].reason, "Visszaállítás előtti automatikus mentés");

  // Later sessions on the same engine read the restored file.
  EXPECT_EQ(env.setting("marker"), "restored");
}

TEST(RestoreBackup, BadFilesAreRefusedBeforeAnythingChanges) {
  // The make function writes the upload to the path it is given, and may place helper files beside
  // it.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    RestoreRefusal expected;
  };
  const std::vector<Case> cases = {
      {"damaged database",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         damage(p);
       },
       {"restore_damaged",
        "A kiválasztott biztonsági mentés sérült: az adatbázis épségellenőrzése hibát talált. A "
        "visszaállítás nem "
        "történt meg, a jelenlegi adatok változatlanok."}},
      {"not a database",
       [](const fs::path& p) { write_bytes(p, std::string(2000, 'x') + "Tanuló;Osztály\n"); },
       {"restore_not_database",
        "A kiválasztott fájl nem adatbázisfájl. A visszaállítás nem történt meg, a jelenlegi adatok "
        "változatlanok."}},
      {"database of another schema",
       [](const fs::path& p) {
         sqlite_connection(p).execute_script("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);");
       },
       kUnknownSchema},
      {"database missing one table",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         // Leaves the file without any recorded schema version as well as one table short.
         sqlite_connection(p).execute_script(
             "DELETE FROM schema_migrations; DROP TABLE timetable_teaching_assignments;");
       },
       kUnknownSchema},
      {"real backup with a trigger",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         // The tables are all in order here, but the trigger would rename every student at the
         // next update of a setting.
         sqlite_connection(p).execute_script(
             "CREATE TRIGGER rename_students AFTER UPDATE ON app_settings "
             "BEGIN UPDATE students SET full_name = 'X'; END;");
       },
       kUnknownSchema},
      {"real backup with a trigger named as SQLite's own",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         // SQLite reserves names that begin with sqlite_ and refuses them in CREATE statements, so
         // the row goes into the schema table directly. A check that skips such names as internal
         // would miss this trigger.
         write_schema_rows(p, renaming_trigger_row("sqlite_rename_students"));
       },
       kUnknownSchema},
      {"real backup with a view",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         sqlite_connection(p).execute_script("CREATE VIEW everyone AS SELECT * FROM students;");
       },
       kUnknownSchema},
      {"real backup with a view named as SQLite's own",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         write_schema_rows(p, student_view_row("sqlite_everyone"));
       },
       kUnknownSchema},
      {"real backup with an index of its own",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         // The indexed column exists and no data changes; an index name foreign to the schema is
         // enough for a refusal.
         sqlite_connection(p).execute_script("CREATE INDEX ix_students_nickname ON students (full_name);");
       },
       kUnknownSchema},
      {"older backup with a trigger named as SQLite's own",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         // Without the version 5 record and its table the file looks like an older backup, so the
         // trigger has to be noticed on that path as well.
         sqlite_connection(p).execute_script(
             "DROP TABLE institution_sites; DELETE FROM schema_migrations WHERE schema_version = 5;");
         write_schema_rows(p, renaming_trigger_row("sqlite_rename_students"));
       },
       kUnknownSchema},
      {"real backup with a table of its own",
       [](const fs::path& p) {
         write_schema_database(p, "restored", p.parent_path() / "engine_backups");
         sqlite_connection(p).execute_script("CREATE TABLE local_notes (id INTEGER PRIMARY KEY, body TEXT);");
       },
       kUnknownSchema},
      {"write-ahead log of a database instead of the database",
       [](const fs::path& p) {
         const fs::path source = p.parent_path() / "source.db";
         write_schema_database(source, "restored", p.parent_path() / "engine_backups");
         // This connection must stay open until the copy is made, because closing the last
         // connection normally checkpoints the log and deletes it.
         Connection connection = sqlite_connection(source);
         // With automatic checkpoints off, the update stays in the -wal file. That file has a
         // header of its own, which is not the header of a database.
         connection.execute_script(
             "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
             "UPDATE app_settings SET value = 'logged' WHERE key = 'marker';");
         fs::copy_file(fs::path(source.string() + "-wal"), p);
       },
       {"restore_not_database",
        "A kiválasztott fájl nem adatbázisfájl. A visszaállítás nem történt meg, a jelenlegi adatok "
        "változatlanok."}},
      {"empty file", [](const fs::path& p) { write_bytes(p, ""); }, kUnknownSchema},
      {"missing file",
       [](const fs::path&) {},
       {"restore_file_unreadable",
        "A visszaállításhoz kiválasztott fájl nem olvasható. A visszaállítás nem történt meg, a jelenlegi "
        "adatok változatlanok."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupEnvironment env;
    // A fixed time reveals a rewrite of app.db even when the bytes come out the same.
    fs::last_write_time(env.dirs().db_path, file_time_at(1'700'000'000));
    const std::string before = read_bytes(env.dirs().db_path);
    // The upload gets its own folder, so helper files such as source.db do not show up in the
    // listing of data_dir.
    const fs::path upload = env.root() / "upload" / "backup.db";
    fs::create_directories(upload.parent_path());
    c.make(upload);
    Session session = env.session();

    EXPECT_EQ(restore_refusal([&] { restore_backup(upload, session, env.dirs()); }), c.expected);

    EXPECT_TRUE(read_bytes(env.dirs().db_path) == before) << "app.db changed";
    EXPECT_EQ(fs::last_write_time(env.dirs().db_path), file_time_at(1'700'000'000));
    EXPECT_THAT(BackupEnvironment::names_in(env.dirs().data_dir), ElementsAre("app.db"));
    // A refusal comes before the automatic backup, so there is neither a backup file nor a log.
    EXPECT_TRUE(list_backup_files(env.dirs()).empty());
    EXPECT_FALSE(fs::exists(env.log_path()));
    EXPECT_EQ(get_setting(session, "marker"), "current");  // the session is still usable
  }
}

// Unlike the cases above, this file is refused only after the swap, so the automatic backup exists
// and the old database has to be put back.
TEST(RestoreBackup, BackupTheDataStoreCannotBringUpIsUndone) {
  BackupEnvironment env;
  const fs::path upload = env.foreign_backup("restored");
  // The current version's record, but an index of the schema is missing: validation refuses it.
  sqlite_connection(upload).execute_script("DROP INDEX ix_institution_sites_workspace_active;");
  Session session = env.session();

  EXPECT_EQ(
      restore_refusal([&] { restore_backup(upload, session, env.dirs()); }),
      (RestoreRefusal{
          "restore_not_loadable",
          "A kiválasztott biztonsági mentés nem tölthető be ebbe a DORVAS-verzióba. A korábbi adatbázis "
          "visszakerült, az adatok változatlanok."}));

  EXPECT_THAT(BackupEnvironment::names_in(env.dirs().data_dir), ElementsAre("app.db"));
  // The previous database is back, with the record of the automatic backup made before the swap.
  EXPECT_EQ(env.setting("marker"), "current");
  const auto backups = list_backup_files(env.dirs());
  ASSERT_THAT(backups, SizeIs(1));
  // The backup file itself cannot contain this row, since its path is recorded after it is made.
  // Finding it shows that the replaced database came back, not a copy of the backup.
  EXPECT_EQ(env.setting("backup_last_path"), backups[0].string());
}

TEST(RestoreBackup, WalModeBackupIsRestoredWithoutWalFilesBesideTheDatabase) {
  BackupEnvironment env;
  const fs::path upload = env.foreign_backup("restored");
  // The journal mode is stored in the file header, so it outlasts this short-lived connection.
  sqlite_connection(upload).execute_script("PRAGMA journal_mode=WAL;");
  {
    Session session = env.session();
    restore_backup(upload, session, env.dirs());
  }
  {
    // A write is needed here: in WAL mode it would create -wal and -shm files beside app.db.
    Session session = env.session();
    set_setting(session, "marker", "written after the restore");
    session.commit();
  }
  EXPECT_EQ(env.setting("marker"), "written after the restore");
  EXPECT_THAT(BackupEnvironment::names_in(env.dirs().data_dir), ElementsAre("app.db"));
  // Bytes 18 and 19 of the header name the journal mode: 1 is the rollback journal, 2 WAL.
  const std::string header = read_bytes(env.dirs().db_path).substr(0, 20);
  EXPECT_EQ(header[18], 1);
  EXPECT_EQ(header[19], 1);
}

// ---- Deletion ----

TEST(DeleteLocalDatabase, RemovesTheFileAndItsSidecarsAfterABackupAndCreatesANewOne) {
  BackupEnvironment env;
  const std::string before = read_bytes(env.dirs().db_path);
  // Empty sidecars carry no data but must disappear with the database, which the folder listing
  // below shows.
  for (const fs::path& sidecar : env.dirs().database_sidecar_paths()) write_bytes(sidecar, "");
  Session session = env.session();
  EXPECT_EQ(get_setting(session, "marker"), "current");

  // The folder is listed before any new session opens, so this call itself must have created the
  // new app.db.
  delete_local_database(session, env.dirs());

  // A new database of the current schema, without the old data.
  EXPECT_THAT(BackupEnvironment::names_in(env.dirs().data_dir), ElementsAre("app.db"));
  EXPECT_EQ(env.setting("marker"), "<missing>");
  EXPECT_EQ(inspect_database(env.dirs().db_path).version, CURRENT_SCHEMA_VERSION);
  // No flag means that the deletion was carried out at once and not put off.
  EXPECT_FALSE(fs::exists(env.dirs().pending_database_reset_flag));
  const auto backups = list_backup_files(env.dirs());
  ASSERT_THAT(backups, SizeIs(1));
  EXPECT_TRUE(read_bytes(backups[0]) == before);
  EXPECT_EQ(backup_log_entries(12, env.dirs()).at(0).reason,
            "Helyi adatbázis törlése előtti automatikus mentés");
}

// Another program that keeps `file` open (as its standard input) until it is stopped.
class ProgramHoldingFile {
 public:
  // The child opens the file itself as descriptor 0, so this process holds no handle to it. If the
  // spawn fails, pid_ is -1 and the test stops at its ASSERT.
  explicit ProgramHoldingFile(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    char program[] = "/bin/sleep";
    // The file is held for at most 60 seconds, and the child ends by itself if the test process
    // dies early.
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    // Returns once the child has run its file actions and started the program.
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramHoldingFile() {
    // Without this guard a failed spawn would call kill with -1, which signals every process the
    // user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The expected message names the process that holds the file, so the test needs its id.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(DeleteLocalDatabase, DatabaseHeldOpenByAnotherProgramIsDeletedAtTheNextStart) {
  BackupEnvironment env;
  std::string reason;
  {
    // Declared before the session, so it is destroyed after it. The end of the block stops the
    // child and frees the file for the second attempt.
    ProgramHoldingFile other(env.dirs().db_path);
    ASSERT_GT(other.pid(), 0);
    Session session = env.session();
    try {
      delete_local_database(session, env.dirs());
      ADD_FAILURE() << "the deletion did not wait for the next start";
    } catch (const DatabaseDeletePending& pending) {
      reason = pending.message();
    }
    EXPECT_EQ(reason, "A folyamat nem fér hozzá a fájlhoz, mert azt egy másik folyamat használja: '" +
                          env.dirs().db_path.string() + "' (PID " + std::to_string(other.pid()) + ")");
  }
  EXPECT_EQ(env.setting("marker"), "current");  // nothing was deleted
  // The flag file stores the same text that the exception carried.
  EXPECT_EQ(read_bytes(env.dirs().pending_database_reset_flag), reason);
  EXPECT_EQ(backup_log_entries(12, env.dirs()).at(0).reason,
            "Helyi adatbázis törlése előtti automatikus mentés");

  // The next start copies the database aside and removes it.
  const std::string before = read_bytes(env.dirs().db_path);
  EXPECT_TRUE(apply_pending_database_reset(env.dirs()));
  EXPECT_FALSE(fs::exists(env.dirs().db_path));
  bool copied = false;
  // The folder also holds the automatic backup from the first attempt, so the copy made by the
  // reset is picked out by its name prefix.
  for (const fs::path& backup : list_backup_files(env.dirs())) {
    if (backup.filename().string().starts_with("dorvas_backup_pending_reset_")) {
      copied = read_bytes(backup) == before;
    }
  }
  EXPECT_TRUE(copied);
}

TEST(DeleteLocalDatabase, ConnectionLeftOpenInThisProcessDoesNotHoldUpTheDeletion) {
  BackupEnvironment env;
  // Here the open handle belongs to this process, so it must not be taken for another program as
  // in the test above.
  Connection leftover = sqlite_connection(env.dirs().db_path, ReadOnly::yes);
  // Running a query makes SQLite really open and read the file, which it otherwise puts off until
  // first use.
  leftover.query("SELECT count(*) FROM app_settings");
  Session session = env.session();
  delete_local_database(session, env.dirs());
  EXPECT_FALSE(fs::exists(env.dirs().pending_database_reset_flag));
  EXPECT_EQ(env.setting("marker"), "<missing>");
}

}  // namespace
}  // namespace dorvas
