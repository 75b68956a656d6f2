/*
 * Finds the folder for exports in two steps: configured_export_folder turns the setting into a
 * path, and export_dir makes sure a folder is there. A configured folder that fails is only
 * logged, while a failing fallback throws.
 */
#include "app/services/exports/export_folder.h"

#include <system_error>

#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/core/unicode_text.h"
#include "app/db/settings.h"

namespace dorvas {
namespace {

// True when `folder` exists as a folder afterwards.
bool create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error && std::filesystem::is_directory(folder, error);
}

}  // namespace

std::filesystem::path configured_export_folder(Session& session) {
  const std::string stored = get_setting(session, DEFAULT_EXPORT_FOLDER_SETTING);
  // A view into stored, so stored must stay alive while it is used; the returned path is built
  // from a copy.
  const std::string_view folder = trim_ascii_space(stored);
  if (folder.empty()) return exports_dir();
  return std::filesystem::path(std::string(folder));
}

std::filesystem::path export_dir(Session& session) {
  const std::filesystem::path configured = configured_export_folder(session);
  const std::filesystem::path fallback = exports_dir();
  // Equal paths leave nothing to fall back to, so only the throwing creation below runs.
  if (configured != fallback) {
    if (create_folder(configured)) return configured;
    module_logger("exports")->warn("Export folder {} cannot be created; using {}", configured.string(),
                                   fallback.string());
  }
  std::filesystem::create_directories(fallback);
  return fallback;
}

}  // namespace dorvas
