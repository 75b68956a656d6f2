#pragma once
// A platform for tests: records what the program asked of it and answers dialogs as the test decides.
// Thread-safe: the application calls it from HTTP worker threads.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/platform/platform.h"

namespace dorvas::testing {

class FakePlatform final : public Platform {
 public:
  // How the next dialogs answer: take the proposed path (as without a window), cancel, or a fixed path.
  enum class DialogMode { take_proposed, cancel, answer };

  struct ShownError {
    std::string title;
    std::string message;
  };

  void cancel_dialogs();
  void answer_dialogs_with(std::filesystem::path path);
  void take_proposed_paths();
  void set_alive_processes(std::set<long> pids);
  void set_open_result(bool result);

  std::vector<ShownError> shown_errors() const;
  std::vector<std::string> opened() const;  // paths and addresses, in call order
  std::vector<SaveFileRequest> save_requests() const;
  std::vector<FolderRequest> folder_requests() const;

  void show_error(const std::string& title, const std::string& message) override;
  bool open_path(const std::filesystem::path& path) override;
  bool open_url(const std::string& url) override;
  std::optional<std::filesystem::path> choose_save_file(const SaveFileRequest& request) override;
  std::optional<std::filesystem::path> choose_folder(const FolderRequest& request) override;
  bool is_process_alive(long pid) override;
  std::filesystem::path system_fonts_dir() override;
  bool apply_dark_title_bar() override;

 private:
  mutable std::mutex mutex_;  // guards every member below
  DialogMode mode_ = DialogMode::take_proposed;
  std::filesystem::path answer_;
  bool open_result_ = true;
  std::set<long> alive_;
  std::vector<ShownError> errors_;
  std::vector<std::string> opened_;
  std::vector<SaveFileRequest> save_requests_;
  std::vector<FolderRequest> folder_requests_;
};

}  // namespace dorvas::testing
