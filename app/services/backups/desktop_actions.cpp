/*
 * Turns folder, file and dialog requests into calls on the caller's Platform. The two openers
 * prepare or check the path on disk before the platform sees it; the two dialog functions fill a
 * request whose start folder falls back to dirs.exports_dir.
 */
#include "app/services/backups/desktop_actions.h"

#include <system_error>

namespace dorvas {
namespace fs = std::filesystem;

bool open_folder(Platform& platform, const fs::path& folder) {
  fs::create_directories(folder);
  return platform.open_path(folder);
}

bool open_file(Platform& platform, const fs::path& file) {
  std::error_code error;
  // The error_code overload turns a failed lookup, such as one in a folder without access, into
  // false instead of an exception.
  if (!fs::exists(file, error)) return false;
  return platform.open_path(file);
}

std::optional<fs::path> choose_folder(Platform& platform, std::optional<fs::path> initial_folder,
                                      const AppDirs& dirs) {
  FolderRequest request;
  request.start_folder = initial_folder ? *initial_folder : dirs.exports_dir;
  return platform.choose_folder(request);
}

std::optional<fs::path> choose_save_file(Platform& platform, const SaveFileChoice& choice,
                                         const AppDirs& dirs) {
  SaveFileRequest request;
  request.title = choice.title;
  request.start_folder = choice.initial_folder ? *choice.initial_folder : dirs.exports_dir;
  request.proposed_name = choice.default_filename;
  request.default_extension = choice.default_extension;
  if (choice.file_types) request.file_types = *choice.file_types;
  return platform.choose_save_file(request);
}

}  // namespace dorvas
