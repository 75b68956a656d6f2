#pragma once
// What the launcher checks before it lets the data store start, so that a start that cannot work is
// refused at once with the folder or file at fault named, and cleans up what a killed run of the program
// left unfinished. Each refusal is an error of its own kind; failure_report.h turns it into the error box.

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"

namespace dorvas {

// The program's own files (templates, static files, resources) are not where the program looks for them.
class ProgramFilesMissingError : public std::runtime_error {
 public:
  explicit ProgramFilesMissingError(std::vector<std::filesystem::path> folders);
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
};

// Something of the wrong kind stands where the application folder expects one of its own: a file where
// one of its folders belongs, or a folder where the database file belongs.
class DataFolderShapeError : public std::runtime_error {
 public:
  enum class Found { file_instead_of_folder, folder_instead_of_database };
  DataFolderShapeError(std::filesystem::path path, Found found);
  const std::filesystem::path& path() const { return path_; }
  Found found() const { return found_; }

 private:
  std::filesystem::path path_;
  Found found_;
};

// The database file is damaged (not a database, or its integrity check fails) and no interrupted write
// is left to roll back: no restart can mend it, and the file was not changed.
class DamagedDatabaseError : public std::runtime_error {
 public:
  DamagedDatabaseError(std::filesystem::path database, std::filesystem::path backups_dir,
                       std::optional<std::string> newest_backup, const std::string& cause);
  const std::filesystem::path& database() const { return database_; }
  const std::filesystem::path& backups_dir() const { return backups_dir_; }
  // The local time of the newest backup ("2026.01.31. 14:25"), none when the folder holds no backup.
  const std::optional<std::string>& newest_backup() const { return newest_backup_; }

 private:
  std::filesystem::path database_;
  std::filesystem::path backups_dir_;
  std::optional<std::string> newest_backup_;
};

// Throws ProgramFilesMissingError naming every program folder missing under the resource root.
void check_program_files();

// Refuses a file where a folder of `dirs` belongs and a folder where its database belongs
// (DataFolderShapeError), then creates the folders (ensure_app_dirs).
void prepare_app_folder(const AppDirs& dirs);

// Removes what a killed run of this program left unfinished: request bodies in incoming/ ("upload-" and
// six characters) and the hidden temporary files of backups, exports and restores ("." ... ".partial") in
// the data, backups, exports and uploads folders. Only those names; a file that cannot be removed is
// logged and left. Call only while holding the instance lock: a running copy's files look the same.
// Returns how many files were removed.
std::size_t remove_unfinished_leftovers(const AppDirs& dirs);

// Removes the program's own unfinished exports (".<name>.<process id>.<counter>.partial", nothing else) from
// the export folder the user chose. Call while holding the instance lock. Returns how many were removed.
std::size_t remove_unfinished_exports(const std::filesystem::path& folder);

// The local modification time of the newest non-empty ".db" file in `backups_dir`, none without one.
std::optional<std::string> newest_backup_time(const std::filesystem::path& backups_dir);

// `failure` as the user should be told of it: a failed integrity check of the database before any
// migration, with no hot journal or write-ahead log beside it, becomes a DamagedDatabaseError; every
// other failure is returned as it is.
std::exception_ptr explain_start_failure(std::exception_ptr failure, const AppDirs& dirs);

}  // namespace dorvas
