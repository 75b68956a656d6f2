#pragma once
// The folder every export file goes to when the user names no other place.
//
// The folder is the global setting default_export_folder, trimmed of blanks; when that is empty, the
// exports folder of the application folders (exports_dir(), app_dirs.h). It is created with its parents
// when missing; when that fails (no permission, a file in the way, an impossible name), the exports
// folder is created and used instead.
//
// Database failures (DatabaseError) and a failure to create the exports folder itself
// (std::filesystem::filesystem_error) pass to the caller. Single-threaded, like the Session.

#include <filesystem>
#include <string_view>

#include "app/db/session.h"

namespace dorvas {

inline constexpr std::string_view DEFAULT_EXPORT_FOLDER_SETTING = "default_export_folder";

// The export folder as configured, not created: the trimmed setting, or the exports folder when it is
// empty. Where a save dialog starts.
std::filesystem::path configured_export_folder(Session& session);

// The export folder by the rule above, existing when this returns.
std::filesystem::path export_dir(Session& session);

}  // namespace dorvas
