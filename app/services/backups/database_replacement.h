#pragma once
// Replacing the database file under the running application: restoring a backup and deleting the local
// database. Both make an automatic backup first, close the caller's session and release the engine's
// pooled connections, change the file at DB_PATH and then bring the data store up again (init_db on the
// session's engine and `dirs`, database.h).
//
// They rely on the application having one user: no other request may work on the database meanwhile.
// Sessions of other threads are not closed here; the engine closes their connections when they are given
// back. Call from the request's worker thread; the caller's session is closed (rolled back) on return
// whether the call succeeded or not, except where a refusal comes before anything changed (see below).

#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/app_dirs.h"
#include "app/core/errors.h"
#include "app/db/session.h"

namespace dorvas {

// A restore that was refused or undone. Nothing of the current database changed: message() says why, in
// Hungarian, for the settings page.
class BackupRestoreError : public DorvasError {
 public:
  static constexpr std::string_view TITLE = "A visszaállítás nem sikerült";

  BackupRestoreError(std::string message, std::string code)
      : DorvasError(std::move(message), std::move(code), std::string(TITLE)) {}
};

namespace restore_error {
inline constexpr std::string_view UNREADABLE_CODE = "restore_file_unreadable";
inline constexpr std::string_view UNREADABLE =
    "A visszaállításhoz kiválasztott fájl nem olvasható. A visszaállítás nem történt meg, a jelenlegi "
    "adatok változatlanok.";
inline constexpr std::string_view NOT_DATABASE_CODE = "restore_not_database";
inline constexpr std::string_view NOT_DATABASE =
    "A kiválasztott fájl nem adatbázisfájl. A visszaállítás nem történt meg, a jelenlegi adatok "
    "változatlanok.";
inline constexpr std::string_view DAMAGED_CODE = "restore_damaged";
inline constexpr std::string_view DAMAGED =
    "A kiválasztott biztonsági mentés sérült: az adatbázis épségellenőrzése hibát talált. A visszaállítás "
    "nem történt meg, a jelenlegi adatok változatlanok.";
inline constexpr std::string_view UNKNOWN_SCHEMA_CODE = "restore_unknown_schema";
inline constexpr std::string_view UNKNOWN_SCHEMA =
    "A kiválasztott fájl nem a DORVAS biztonsági mentése, vagy a DORVAS ezen verziója nem tudja betölteni. A "
    "visszaállítás nem történt meg, a jelenlegi adatok változatlanok.";
inline constexpr std::string_view NOT_LOADABLE_CODE = "restore_not_loadable";
inline constexpr std::string_view NOT_LOADABLE =
    "A kiválasztott biztonsági mentés nem tölthető be ebbe a DORVAS-verzióba. A korábbi adatbázis "
    "visszakerült, az adatok változatlanok.";
}  // namespace restore_error

// Replaces the database with the backup file `source`. In order:
//   1. copies `source` beside the database (keeping its modification time) and checks the copy through a
//      read-only connection: SQLite can read it (else restore_not_database; an unreadable source gives
//      restore_file_unreadable), its integrity check answers "ok" (restore_damaged), and the schema
//      engine's inspection finds a schema it can bring to the current version, with no trigger, view,
//      table or index this system never creates, whatever its name (restore_unknown_schema).
//      A refusal here changes nothing, makes no backup and leaves the session open;
//   2. create_backup with "Visszaállítás előtti automatikus mentés" and the session;
//   3. closes the session, disposes its engine, removes the database's sidecar files and moves the copy
//      onto DB_PATH in one atomic rename (the previous file is kept aside under a temporary name);
//   4. init_db. When it fails, the previous file is put back (or removed when there was none), init_db
//      runs again, and BackupRestoreError restore_not_loadable is raised: the data is as before, but for
//      the record of the automatic backup.
// Other failures (the backup, the file system) pass on; until step 3's rename the database is untouched.
void restore_backup(const std::filesystem::path& source, Session& session, const AppDirs& dirs = app_dirs());

// The database file could not be deleted because another process holds it open. message() is the reason,
// "A folyamat nem fér hozzá a fájlhoz, mert azt egy másik folyamat használja: '<path>' (PID <n>)"; the
// deletion has been requested for the next start when this is raised.
class DatabaseDeletePending : public DorvasError {
 public:
  explicit DatabaseDeletePending(std::string message)
      : DorvasError(std::move(message), "database_delete_pending") {}
};

// Deletes the local database and creates a new, empty one. In order: create_backup with "Helyi adatbázis
// törlése előtti automatikus mentés" and the session; closes the session and disposes its engine, then
// waits 0.1 s; when another process still has the database file open, writes the
// pending-deletion flag with the reason (request_database_reset_on_next_start) and throws
// DatabaseDeletePending; otherwise removes the database file and its "-wal", "-shm" and "-journal" files
// (missing ones skipped) and runs init_db, which creates the new database. A file-system failure of the
// removal passes on as std::filesystem::filesystem_error.
void delete_local_database(Session& session, const AppDirs& dirs = app_dirs());

}  // namespace dorvas
