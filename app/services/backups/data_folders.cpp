/*
 * Turns folder keys into paths taken from AppDirs and empties a given folder; clear_folder accepts
 * a bare path, so the limit on which keys may be cleared lies in clearable_folder alone.
 */
#include "app/services/backups/data_folders.h"

#include <system_error>

namespace dorvas {
namespace fs = std::filesystem;

std::optional<fs::path> data_folder_path(std::string_view key, const AppDirs& dirs) {
  if (key == "database") return dirs.db_path.parent_path();
  if (key == "uploads") return dirs.uploads_dir;
  if (key == "exports") return dirs.exports_dir;
  if (key == "logs") return dirs.logs_dir;
  if (key == "backups") return dirs.backups_dir;
  return std::nullopt;
}

std::vector<FolderItem> folder_items(const AppDirs& dirs) {
  std::vector<FolderItem> items;
  items.reserve(DATA_FOLDERS.size());
  for (const DataFolder& folder : DATA_FOLDERS) {
    // The dereference is unchecked: a key added to DATA_FOLDERS needs its branch in
    // data_folder_path too.
    items.push_back({folder.key, folder.label, *data_folder_path(folder.key, dirs)});
  }
  return items;
}

std::optional<fs::path> clearable_folder(std::string_view key, const AppDirs& dirs) {
  if (key == "uploads" || key == "exports" || key == "logs") return data_folder_path(key, dirs);
  return std::nullopt;
}

std::size_t clear_folder(const fs::path& folder) {
  fs::create_directories(folder);
  // Paths are gathered before deleting, since removing entries during iteration leaves unspecified
  // what the iterator still sees.
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code error;
    // Follows links, so a dangling one stays; an entry whose status cannot be read is skipped.
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  }
  std::size_t deleted = 0;
  for (const fs::path& file : files) {
    std::error_code error;
    if (fs::remove(file, error)) {
      ++deleted;
    } else if (error && error != std::errc::no_such_file_or_directory) {
      // Files deleted before this one stay deleted.
      throw fs::filesystem_error("cannot delete the file", file, error);
    }
  }
  return deleted;
}

}  // namespace dorvas
