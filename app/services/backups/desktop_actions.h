#pragma once
// Opening folders and files with the desktop's programs, and the native dialogs for choosing a folder or a
// file to save, over the platform chosen at start-up (app/platform/platform.h). Used by the settings
// page's folder buttons and by the export pages.
//
// Threads: any thread, as the platform allows; a dialog blocks the calling (request) thread until the user
// closes it. Errors: a failure to create a folder throws std::filesystem::filesystem_error; whatever the
// platform throws passes on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/platform/platform.h"

namespace dorvas {

// Creates `folder` with its parents when it is missing, then opens it in the file manager. True when the
// platform started the opener; false where it cannot (no desktop session).
bool open_folder(Platform& platform, const std::filesystem::path& folder);

// Opens `file` with the program associated with its type. False without opening when the file does not
// exist or the platform cannot open it.
bool open_file(Platform& platform, const std::filesystem::path& file);

// The folder dialog "Alapértelmezett export mappa kiválasztása", starting in `initial_folder` (the exports
// folder when none). The chosen folder (it need not exist yet), or nullopt when cancelled or no dialog can
// be shown.
std::optional<std::filesystem::path> choose_folder(Platform& platform,
                                                   std::optional<std::filesystem::path> initial_folder = {},
                                                   const AppDirs& dirs = app_dirs());

// What the export pages ask of the save dialog; the defaults are those of the registry exports.
struct SaveFileChoice {
  std::optional<std::filesystem::path> initial_folder;  // the exports folder when none
  std::string default_filename = "dorvas_export.xlsx";
  std::string title = "Export mentési helyének kiválasztása";
  std::string default_extension = ".xlsx";
  // None: ("Excel munkafüzet", "*.xlsx") and ("Minden fájl", "*.*").
  std::optional<std::vector<FileType>> file_types;
};

// The save dialog as described by `choice`: the chosen file path, or nullopt when cancelled or no dialog can
// be shown.
std::optional<std::filesystem::path> choose_save_file(Platform& platform, const SaveFileChoice& choice = {},
                                                      const AppDirs& dirs = app_dirs());

}  // namespace dorvas
