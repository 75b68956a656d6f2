/*
 * Vets the folders a start depends on, sweeps away temporary files and rewords one kind of start
 * failure. The checks throw errors that carry the path at fault, while the sweeps and the backup
 * search work with error codes, so that an unreadable folder or a file that cannot be removed does
 * not stop them with an exception. The sweeps share one loop and differ in the name test they hand
 * it. The newest backup is looked up only after a failed start whose database proves damaged.
 */
#include "desktop_launcher/start_checks.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/db/migrations/migration_error.h"

namespace dorvas {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<fs::path>& paths) {
  std::string text;
  for (const fs::path& path : paths) text += (text.empty() ? "" : ", ") + path.string();
  return text;
}

// The spool files of the HTTP server (app/app/http_adapter.cpp): mkstemp's "upload-XXXXXX".
bool is_request_body_name(std::string_view name) {
  // Seven characters of prefix and six more: "upload-a1B2c3" (13) matches, "upload-a1B2c3.pdf"
  // does not.
  constexpr std::string_view prefix = "upload-";
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// The temporary files of app/core/partial_file.h and of the backup and restore copies: hidden, and
// ending in ".partial".
bool is_partial_name(std::string_view name) {
  // The length must exceed 9, so at least one character stands between the leading dot and the
  // ending: ".partial" alone fails although it passes both other tests, ".a.partial" matches.
  return name.size() > 1 + std::string_view(".partial").size() && name.starts_with('.') &&
         name.ends_with(".partial");
}

// The strict form of the program's own temporary names, for a folder the user chose and shares with other
// programs: "." + name + "." + process id + "." + counter + ".partial" (app/core/partial_file.h).
bool is_own_partial_name(std::string_view name) {
  if (!is_partial_name(name)) return false;
  // Cuts the leading dot and the ending, then takes two all-digit parts off the right.
  // ".report.pdf.4711.2.partial" gives "report.pdf.4711.2", then "report.pdf.4711", then
  // "report.pdf", and matches; ".notes.partial" gives "notes", which has no dot, and is refused.
  std::string_view rest = name.substr(1, name.size() - 1 - std::string_view(".partial").size());
  for (int number = 0; number < 2; ++number) {
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size()) return false;
    for (char c : rest.substr(dot + 1)) {
      if (c < '0' || c > '9') return false;
    }
    rest = rest.substr(0, dot);
  }
  // Something must be left as the name: "..1.2.partial" is used up by its two numbers and is
  // refused.
  return !rest.empty();
}

// Looks at the folder's own entries only, not at subfolders. A folder that is missing or cannot be
// read yields 0, and an error while stepping on ends the sweep with what was removed so far.
std::size_t remove_matching(const fs::path& folder, bool (*matches)(std::string_view)) {
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (!matches(it->path().filename().string()) || !it->is_regular_file(status_error)) continue;
    std::error_code remove_error;
    // False without an error means that the file was already gone: it is neither counted nor
    // logged.
    if (fs::remove(it->path(), remove_error)) {
      ++removed;
    } else if (remove_error) {
      module_logger("desktop_launcher")
          ->warn("cannot remove the leftover {}: {}", it->path().string(), remove_error.message());
    }
  }
  return removed;
}

bool non_empty_file(const fs::path& path) {
  std::error_code error;
  // On failure file_size returns the largest integer, which would pass the "> 0" test, so the
  // error has to be looked at after it.
  return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0 && !error;
}

}  // namespace

// The base class is initialised first, so joined() reads the list before it is moved into
// folders_; the other two errors build their text before the move in the same way.
ProgramFilesMissingError::ProgramFilesMissingError(std::vector<fs::path> folders)
    : std::runtime_error("the program's own files are missing or unreadable: " + joined(folders)),
      folders_(std::move(folders)) {}

DataFolderShapeError::DataFolderShapeError(fs::path path, Found found)
    : std::runtime_error((found == Found::file_instead_of_folder ? "a file stands where a folder belongs: "
                                                                 : "a folder stands where the database "
                                                                   "file belongs: ") +
                         path.string()),
      path_(std::move(path)),
      found_(found) {}

// The text leaves out the backup folder and the newest backup; they are reached through the
// accessors only.
DamagedDatabaseError::DamagedDatabaseError(fs::path database, fs::path backups_dir,
                                           std::optional<std::string> newest_backup, const std::string& cause)
    : std::runtime_error("the database file is damaged and was left untouched: " + database.string() +
                         (cause.empty() ? std::string() : " (" + cause + ")")),
      database_(std::move(database)),
      backups_dir_(std::move(backups_dir)),
      newest_backup_(std::move(newest_backup)) {}

void check_program_files() {
  std::vector<fs::path> missing = missing_program_folders(resource_root());
  if (!missing.empty()) throw ProgramFilesMissingError(std::move(missing));
}

// Every path is tested before ensure_app_dirs creates anything, so a refusal leaves no new folders
// behind. A folder that does not exist yet passes, as on a first start.
void prepare_app_folder(const AppDirs& dirs) {
  for (const fs::path* folder : {&dirs.app_data_dir, &dirs.data_dir, &dirs.uploads_dir, &dirs.exports_dir,
                                 &dirs.logs_dir, &dirs.backups_dir, &dirs.incoming_dir}) {
    std::error_code error;
    const fs::file_status status = fs::status(*folder, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
      throw DataFolderShapeError(*folder, DataFolderShapeError::Found::file_instead_of_folder);
    }
  }
  std::error_code error;
  if (fs::is_directory(dirs.db_path, error)) {
    throw DataFolderShapeError(dirs.db_path, DataFolderShapeError::Found::folder_instead_of_database);
  }
  ensure_app_dirs(dirs);
}

// The incoming folder is swept by the spool name, the others by the looser ".partial" test, which
// is enough in folders the program does not share.
std::size_t remove_unfinished_leftovers(const AppDirs& dirs) {
  std::size_t removed = remove_matching(dirs.incoming_dir, is_request_body_name);
  for (const fs::path* folder : {&dirs.backups_dir, &dirs.exports_dir, &dirs.uploads_dir}) {
    removed += remove_matching(*folder, is_partial_name);
  }
  // Beside the database lie a killed restore's staged copy and the second name it kept for the database it
  // replaced; both are only removed while the database itself is there.
  if (non_empty_file(dirs.db_path)) removed += remove_matching(dirs.data_dir, is_partial_name);
  if (removed > 0) {
    module_logger("desktop_launcher")->info("removed {} files an earlier run left unfinished", removed);
  }
  return removed;
}

std::size_t remove_unfinished_exports(const fs::path& folder) {
  const std::size_t removed = remove_matching(folder, is_own_partial_name);
  if (removed > 0) {
    module_logger("desktop_launcher")
        ->info("removed {} unfinished exports from {}", removed, folder.string());
  }
  return removed;
}

std::optional<std::string> newest_backup_time(const fs::path& backups_dir) {
  std::optional<fs::file_time_type> newest;
  std::error_code error;
  for (fs::directory_iterator it(backups_dir, error), end; !error && it != end; it.increment(error)) {
    // extension() sees only the last part, so "a.db.partial" and "a.db-wal" are passed over, as is
    // an empty ".db" file.
    if (it->path().extension() != ".db" || !non_empty_file(it->path())) continue;
    std::error_code time_error;
    const fs::file_time_type time = fs::last_write_time(it->path(), time_error);
    // A file whose time cannot be read is skipped, and of two equal times the first one met stays.
    if (!time_error && (!newest || time > *newest)) newest = time;
  }
  if (!newest) return std::nullopt;
  // File times count on a clock of their own, whose epoch may differ from the system clock's,
  // hence the conversion before local_time.
  const DateTime local = local_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(*newest)));
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02u.%02u. %02u:%02u", local.date.year, local.date.month,
                local.date.day, local.hour, local.minute);
  return std::string(text);
}

// The failure is rethrown only to learn its type; returning the same pointer keeps the original
// error whole for the caller.
std::exception_ptr explain_start_failure(std::exception_ptr failure, const AppDirs& dirs) {
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseMigrationError& error) {
    if (error.category() != "source_integrity_failed") return failure;
    // An interrupted write still beside the file may yet be rolled back: that is not told as damage.
    const std::array<fs::path, 3> sidecars = dirs.database_sidecar_paths();
    // Only a sidecar with content counts: an empty one holds nothing to roll back, so the damage
    // is still reported.
    if (non_empty_file(sidecars[0]) || non_empty_file(sidecars[2])) return failure;
    return std::make_exception_ptr(DamagedDatabaseError(dirs.db_path, dirs.backups_dir,
                                                        newest_backup_time(dirs.backups_dir), error.cause()));
  } catch (...) {
    return failure;
  }
}

}  // namespace dorvas
