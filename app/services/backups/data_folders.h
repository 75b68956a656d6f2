#pragma once
// The application folders as the settings page lists them, and clearing the maintenance folders.
//
// Threads: any thread. Errors: file-system failures throw std::filesystem::filesystem_error.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/app_dirs.h"

namespace dorvas {

struct DataFolder {
  std::string_view key;
  std::string_view label;
};

// FOLDER_MAP with FOLDER_LABELS, in the order the settings page lists them.
inline constexpr std::array<DataFolder, 5> DATA_FOLDERS = {{
    {"database", "Helyi adatbázis"},
    {"uploads", "Feltöltött Excel fájlok"},
    {"exports", "Exportok és riportok"},
    {"logs", "Naplófájlok"},
    {"backups", "Biztonsági mentések"},
}};

struct FolderItem {
  std::string_view key;
  std::string_view label;
  std::filesystem::path path;
};

// The folder of `key`: "database" the folder of the database file, "uploads", "exports", "logs" and
// "backups" theirs; nullopt for any other key.
std::optional<std::filesystem::path> data_folder_path(std::string_view key, const AppDirs& dirs = app_dirs());

// One item per entry of DATA_FOLDERS, in that order.
std::vector<FolderItem> folder_items(const AppDirs& dirs = app_dirs());

// The folder the maintenance action of `key` clears: "uploads", "exports" (the exports folder, not a chosen
// default export folder) and "logs"; nullopt for any other key, which clears nothing.
std::optional<std::filesystem::path> clearable_folder(std::string_view key, const AppDirs& dirs = app_dirs());

// Creates `folder` (with its parents) when it is missing, then deletes every plain file directly inside it
// (a link to a file removes the link) and returns how many it deleted. Subfolders and their contents
// stay; a file that is gone meanwhile is not counted.
std::size_t clear_folder(const std::filesystem::path& folder);

}  // namespace dorvas
