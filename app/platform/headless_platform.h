#pragma once
// The platform without a window: browser mode, the read-only tools and the HTTP tests' default.
// Error boxes go to standard error, dialogs take the proposed path as chosen, and files and addresses
// are opened with xdg-open when a desktop session exists. The window platform extends it.

#include "app/platform/platform.h"

namespace dorvas {

class HeadlessPlatform : public Platform {
 public:
  void show_error(const std::string& title, const std::string& message) override;
  bool open_path(const std::filesystem::path& path) override;
  bool open_url(const std::string& url) override;
  std::optional<std::filesystem::path> choose_save_file(const SaveFileRequest& request) override;
  std::optional<std::filesystem::path> choose_folder(const FolderRequest& request) override;
  bool is_process_alive(long pid) override;
  std::filesystem::path system_fonts_dir() override;
  bool apply_dark_title_bar() override;
};

// Writes "title\n\nmessage\n" to standard error; the fallback of every error box.
void write_error_to_stderr(const std::string& title, const std::string& message);

}  // namespace dorvas
