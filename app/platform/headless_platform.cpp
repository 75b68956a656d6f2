/*
 * Serves platform requests without a window and keeps no state between calls. Opening goes through
 * start_desktop_opener, and dialogs answer at once from the request instead of waiting for a user.
 */
#include "app/platform/headless_platform.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>

#include "app/platform/desktop_opener.h"

namespace dorvas {

void write_error_to_stderr(const std::string& title, const std::string& message) {
  std::fprintf(stderr, "%s\n\n%s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
}

void HeadlessPlatform::show_error(const std::string& title, const std::string& message) {
  write_error_to_stderr(title, message);
}

bool HeadlessPlatform::open_path(const std::filesystem::path& path) {
  return start_desktop_opener(path.string());
}

bool HeadlessPlatform::open_url(const std::string& url) { return start_desktop_opener(url); }

std::optional<std::filesystem::path> HeadlessPlatform::choose_save_file(const SaveFileRequest& request) {
  // Both parts are needed: "exports" and "plan.xlsx" give "exports/plan.xlsx". default_extension
  // is not appended, so the proposed name must already carry it.
  if (request.start_folder.empty() || request.proposed_name.empty()) return std::nullopt;
  return request.start_folder / request.proposed_name;
}

std::optional<std::filesystem::path> HeadlessPlatform::choose_folder(const FolderRequest& request) {
  if (request.start_folder.empty()) return std::nullopt;
  return request.start_folder;
}

bool HeadlessPlatform::is_process_alive(long pid) {
  // kill treats 0 and negative ids as process groups, so they must be turned away first.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks that the process can be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM: the process exists but belongs to another user; it still holds whatever it locked.
  return errno == EPERM;
}

std::filesystem::path HeadlessPlatform::system_fonts_dir() {
  // fonts-dejavu-core installs its TrueType files here on every Debian system.
  return "/usr/share/fonts/truetype/dejavu";
}

bool HeadlessPlatform::apply_dark_title_bar() { return false; }

}  // namespace dorvas
