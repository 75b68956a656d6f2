#pragma once
// The application folders on the user's computer, the pending database deletion that runs at start, and
// the resource root that holds the page templates, static files and resource files.
//
// The application folder (APP_DATA_DIR) is resolved once per process, on first use, and then stays fixed:
//   $LOCALAPPDATA/DORVAS                        when LOCALAPPDATA is set and not empty (tests use this);
//   ${XDG_DATA_HOME:-$HOME/.local/share}/DORVAS otherwise (an empty or relative XDG_DATA_HOME is ignored,
//                                               an unset or empty HOME falls back to the password database).
// Under it:
//   data/      app.db, its sidecars app.db-wal, app.db-shm, app.db-journal, the pending-deletion flag
//              delete_database_on_next_start.flag, the migration journal, lock file and working copy
//   uploads/   time-stamped copies of uploaded import files
//   exports/   exports when no other export folder is set
//   logs/      launcher error log, backup log, pending_database_reset_error.log
//   backups/   manual and automatic backups, the copy made before a pending deletion, pre-migration backups
//   incoming/  request bodies on their way in (uploads, restores), removed once their request is answered
//
// The folders hold personal data: each is created private (0700) and every file in them is the user's
// alone (0600); make_app_folder_private tightens an installation made before that.
//
// Threads: the process-wide values are read-only after first use and safe to read from any thread.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

inline constexpr std::string_view APP_DIR_NAME = "DORVAS";
// Appended to the database path: the files SQLite keeps beside the database.
inline constexpr std::array<std::string_view, 3> DATABASE_SIDECAR_SUFFIXES = {"-wal", "-shm", "-journal"};
// The copy made before a pending deletion is "dorvas_backup_pending_reset_YYYYMMDD_HHMMSS.db" (local
// time); it begins like ordinary backup names so backup retention counts and purges it with them.
inline constexpr std::string_view PENDING_RESET_BACKUP_PREFIX = "dorvas_backup_pending_reset_";
inline constexpr std::string_view PENDING_RESET_ERROR_LOG_NAME = "pending_database_reset_error.log";

// Looks up an environment variable: its value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The real process environment (getenv).
std::optional<std::string> process_environment(const char* name);

// Every folder and file path of the application, derived from one application folder.
struct AppDirs {
  std::filesystem::path app_data_dir;                      // APP_DATA_DIR
  std::filesystem::path data_dir;                          // DATA_DIR
  std::filesystem::path uploads_dir;                       // UPLOADS_DIR
  std::filesystem::path exports_dir;                       // EXPORTS_DIR
  std::filesystem::path logs_dir;                          // LOGS_DIR
  std::filesystem::path backups_dir;                       // BACKUPS_DIR
  std::filesystem::path incoming_dir;                      // request bodies being received
  std::filesystem::path db_path;                           // DB_PATH, data/app.db
  std::filesystem::path pending_database_reset_flag;       // PENDING_DATABASE_RESET_FLAG
  std::filesystem::path pending_database_reset_error_log;  // logs/pending_database_reset_error.log

  // The layout above under `app_data_dir`.
  static AppDirs under(const std::filesystem::path& app_data_dir);

  // db_path with "-wal", "-shm" and "-journal" appended, in that order.
  std::array<std::filesystem::path, 3> database_sidecar_paths() const;
};

// The application folder for the environment `env` (rules above). A relative LOCALAPPDATA is made
// absolute against the current folder.
std::filesystem::path resolve_app_data_dir(const EnvLookup& env);

// The process-wide folders, resolved from the process environment on first use.
const AppDirs& app_dirs();

// Tests only: resolves the process-wide folders and the resource root again from the current process
// environment (set LOCALAPPDATA or DORVAS_RESOURCE_ROOT first). References obtained earlier from app_dirs()
// see the new values. REQUIRES: no other thread uses the folders or the resource root meanwhile.
void reset_app_dirs_for_tests();

// Shorthands for the process-wide values.
std::filesystem::path get_app_data_dir();
std::filesystem::path data_dir();
std::filesystem::path uploads_dir();
std::filesystem::path exports_dir();
std::filesystem::path logs_dir();
std::filesystem::path backups_dir();
std::filesystem::path db_path();
std::filesystem::path pending_database_reset_flag();
std::filesystem::path incoming_dir();

// Creates the application folder and its data, uploads, exports, logs, backups and incoming folders with
// any missing parents, each of the program's folders with mode 0700; existing folders and their contents
// are left as they are. Throws std::filesystem::filesystem_error when one cannot be created.
void ensure_app_dirs(const AppDirs& dirs = app_dirs());

// Makes every file the process creates from now on private to the user (file mode creation mask 077),
// whatever mask the program was started with. Process-wide; call at start, before other threads write.
void use_private_file_modes();

// Ensures the folders, then takes group and other permissions away from the application folder and
// everything in it: folders 0700, files 0600 (symbolic links are not followed). A file that cannot be
// changed is logged and left; the start goes on.
void make_app_folder_private(const AppDirs& dirs = app_dirs());

// Ensures the folders and writes the flag file (UTF-8), replacing earlier content, with `reason`, or
// "requested" when `reason` is empty. The next start's apply_pending_database_reset deletes the database.
// Throws std::filesystem::filesystem_error when the folders or the file cannot be written.
void request_database_reset_on_next_start(std::string_view reason = {}, const AppDirs& dirs = app_dirs());

// Carries out a requested deletion of the database. Runs once per process before the database engine
// exists. Ensures the folders (throws std::filesystem::filesystem_error if that fails); without the flag
// file returns false. Otherwise copies the database, when present, into the backups folder under
// PENDING_RESET_BACKUP_PREFIX + local "YYYYMMDD_HHMMSS" + ".db" with its modification time kept, deletes
// the database and then its sidecars where present, deletes the flag and returns true. When any of these
// file operations fails, writes the error's text to logs/pending_database_reset_error.log (replacing an
// earlier log), keeps the flag so the next start tries again, and returns false; what was already copied
// or deleted stays so.
bool apply_pending_database_reset(const AppDirs& dirs = app_dirs());

// The resource root, for the environment `env` and the running program `executable`: DORVAS_RESOURCE_ROOT
// when set and not empty; else <executable's folder>/../share/dorvas when the executable's folder holds no
// `app` and that folder does (an installed program, cmake --install); else the executable's own folder,
// where the build puts the program's files beside each program it builds. The program never reads the
// source checkout it was built from: a program whose files are gone says so (missing_program_folders).
std::filesystem::path resolve_resource_root(const EnvLookup& env, const std::filesystem::path& executable);

// The folders of the program's own files under a resource root, relative to it.
inline constexpr std::array<const char*, 3> PROGRAM_FOLDERS = {"app/templates", "app/static",
                                                               "app/resources"};

// Those of PROGRAM_FOLDERS under `root` that are missing, not folders, or cannot be listed, as full paths.
std::vector<std::filesystem::path> missing_program_folders(const std::filesystem::path& root);

// The process-wide resource root, resolved on first use from the process environment and /proc/self/exe.
const std::filesystem::path& resource_root();

// `relative_path` under the resource root.
std::filesystem::path resource_path(std::string_view relative_path);
std::filesystem::path templates_dir();  // TEMPLATES_DIR: app/templates
std::filesystem::path static_dir();     // STATIC_DIR: app/static

}  // namespace dorvas
