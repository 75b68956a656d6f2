#pragma once
// Backups of the database file: making them, their retention, the backup log and the backup status shown
// on every full page.
//
// A backup is a byte-for-byte copy of DB_PATH in BACKUPS_DIR named "dorvas_backup_YYYYMMDD_HHMMSS.db" (the
// local time of the backup), keeping the database file's modification time; with no database file it is
// an empty file of that name. A backup never replaces another: when the name is taken (a second backup
// within the same second) it becomes "dorvas_backup_YYYYMMDD_HHMMSS_2.db", "_3", ... and its log line
// names that file. The copies the
// start-up makes before a pending deletion ("dorvas_backup_pending_reset_..." , app_dirs.h) match the same
// pattern and count as backups here; the pre-migration backups ("app.pre-migration-...") do not.
//
// The backup log, logs/backup_log.jsonl, is UTF-8 text with one JSON object per backup and line, each line
// ended by a line feed, only ever appended to. Members, in this order, with a blank after every comma and
// colon and non-ASCII characters written as they are:
//   {"created_at": "2026-01-31T14:25:01", "filename": "dorvas_backup_20260131_142501.db",
//    "path": "/.../backups/dorvas_backup_20260131_142501.db", "reason": "Kézi mentés",
//    "result": "Sikeres", "size": 12288}
// created_at is the local time of the backup (the same instant as the file name's stamp), size the backup
// file's size in bytes.
//
// Threads: the calls may run on any thread; two backups at once are not serialised (the application has
// one user), and a copy taken while another connection commits may be torn — restore validates it.
//
// Errors: file-system failures throw std::filesystem::filesystem_error (its code tells a full disk), database
// failures DatabaseError. A backup that fails at any step leaves nothing behind: no backup file (the copy
// is written under a temporary name, partial_file.h), no log line, no setting, and no older backup purged;
// so the retention counts only backups that were made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/db/session.h"

namespace dorvas {

inline constexpr std::string_view BACKUP_FILE_PREFIX = "dorvas_backup_";
inline constexpr std::string_view BACKUP_FILE_SUFFIX = ".db";
inline constexpr std::string_view BACKUP_LOG_FILE_NAME = "backup_log.jsonl";
inline constexpr std::int64_t DEFAULT_BACKUP_RETENTION = 10;
inline constexpr std::size_t BACKUP_STATUS_LOG_ENTRIES = 12;

// The reasons the callers pass (free text; it goes into the log only).
namespace backup_reason {
inline constexpr std::string_view DEFAULT = "Kézi mentés";
inline constexpr std::string_view MANUAL = "Kézi biztonsági mentés";
inline constexpr std::string_view BEFORE_RESTORE = "Visszaállítás előtti automatikus mentés";
inline constexpr std::string_view BEFORE_DATABASE_DELETE =
    "Helyi adatbázis törlése előtti automatikus mentés";
// Followed by the folder key.
inline constexpr std::string_view BEFORE_MAINTENANCE = "Karbantartási művelet előtti automatikus mentés: ";
inline constexpr std::string_view BEFORE_SETUP_RESTART =
    "Beállító varázsló újraindítása előtti automatikus mentés";
// Followed by the source's label.
inline constexpr std::string_view BEFORE_IMPORT = "Import előtti automatikus mentés: ";
inline constexpr std::string_view BEFORE_SOURCE_DELETE = "Adatforrás törlése előtti automatikus mentés: ";
}  // namespace backup_reason

namespace backup_result {
inline constexpr std::string_view COPIED = "Sikeres";
inline constexpr std::string_view EMPTY_DATABASE_FILE = "Üres adatbázisfájl létrehozva";
}  // namespace backup_result

// Global settings of the backups.
inline constexpr std::string_view BACKUP_RETENTION_SETTING = "backup_retention";
inline constexpr std::string_view BACKUP_ENABLED_SETTING = "backup_enabled";
inline constexpr std::string_view BACKUP_LAST_AT_SETTING = "backup_last_at";
inline constexpr std::string_view BACKUP_LAST_PATH_SETTING = "backup_last_path";
inline constexpr std::string_view BACKUP_LAST_RESULT_SETTING = "backup_last_result";

// Texts of the backup status.
inline constexpr std::string_view BACKUP_NEXT_PLANNED =
    "Következő import, visszaállítás vagy karbantartási művelet előtt";
inline constexpr std::string_view BACKUP_NONE_YET = "még nincs";
inline constexpr std::string_view BACKUP_NO_RESULT = "nincs adat";

// The retention a stored backup_retention value gives: a whole number (surrounding blanks and a sign
// allowed) raised to at least 1; DEFAULT_BACKUP_RETENTION for an empty value or one that is not a whole
// number ("abc", "2.5").
std::int64_t backup_retention_from_setting(std::string_view stored);

// The retention in effect for the session's database (a missing setting gives the default).
std::int64_t backup_retention(Session& session);

// Makes a backup and returns its path. Ensures the application folders; copies the database file (result
// "Sikeres"), or creates the backup file empty when there is none (result "Üres adatbázisfájl
// létrehozva"); appends the log line. With a session, the retention is read from it and backup_enabled
// (its stored value, "true" where missing or empty), backup_retention, backup_last_at, backup_last_path
// and backup_last_result are written and the session is committed, together with anything else pending
// in it; without one the retention is DEFAULT_BACKUP_RETENTION and nothing is written. Last, once all of
// that has succeeded, purges the backup files beyond the retention. When a step fails, the backup file
// and its log line are taken back before the error passes on.
//
// Purge: of the files "dorvas_backup_*.db" directly in the backups folder, the backup just made is kept,
// and of the others the newest by modification time (newer name first among equal times) until `retention`
// files remain; the rest are deleted (one already gone is ignored). Why the new one is always kept: it
// carries the database's modification time, which may be older than other backups'.
std::filesystem::path create_backup(std::string_view reason = backup_reason::DEFAULT,
                                    Session* session = nullptr, const AppDirs& dirs = app_dirs());

// The backup files in the backups folder, newest modification time first (newer name first among equal
// times). A missing folder gives none.
std::vector<std::filesystem::path> list_backup_files(const AppDirs& dirs = app_dirs());

// One object of the backup log. A member that is missing reads as the empty text (size 0); a text member
// holding another JSON value reads as that value's JSON text; a size that is not a whole number reads as 0.
struct BackupLogEntry {
  std::string created_at;
  std::string filename;
  std::string path;
  std::string reason;
  std::string result;
  std::int64_t size = 0;

  bool operator==(const BackupLogEntry&) const = default;
};

// The last `limit` objects of the backup log, newest (last line) first. A missing log gives none; a line
// that is not a JSON object (not JSON, not valid UTF-8, a list, a number, blank) is skipped.
std::vector<BackupLogEntry> backup_log_entries(std::size_t limit = BACKUP_STATUS_LOG_ENTRIES,
                                               const AppDirs& dirs = app_dirs());

struct BackupStatus {
  bool enabled = true;             // backup_enabled (default "true") is not "false"
  std::string last_at;             // backup_last_at; else the newest file's time; else "még nincs"
  std::string next_planned;        // BACKUP_NEXT_PLANNED
  std::int64_t count = 0;          // number of backup files
  std::string folder;              // the backups folder
  std::int64_t retention = 0;      // the retention in effect
  std::int64_t database_size = 0;  // bytes of the database file, 0 when it is missing
  std::string last_result;         // backup_last_result; else "Sikeres" when last_at came from a file; else
                                   // "nincs adat"
  std::string latest_file;         // name of the newest backup file, or empty
  std::vector<BackupLogEntry> log_entries;  // the newest BACKUP_STATUS_LOG_ENTRIES, newest first
};

// The status shown on every full page. Reads settings through the session (writes nothing), lists the
// backups folder and reads the backup log. A file's time is its local modification time as
// "YYYY-MM-DDTHH:MM:SS".
BackupStatus backup_status(Session& session, const AppDirs& dirs = app_dirs());

// Adds the missing default settings (ensure_default_settings).
void reinitialize_settings(Session& session);

}  // namespace dorvas
