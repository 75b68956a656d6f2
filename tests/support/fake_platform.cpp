/*
 * Replaces the desktop with recorded calls and preset answers. Tests choose the answers through
 * the setters and read the calls back through the getters, while the program uses the Platform
 * methods, possibly from other threads. Access to this shared state holds the one mutex, and
 * getters return copies, so a list a test has fetched does not change under it.
 */
#include "tests/support/fake_platform.h"

namespace dorvas::testing {

void FakePlatform::cancel_dialogs() {
  std::lock_guard lock(mutex_);
  mode_ = DialogMode::cancel;
}

// The mode and path change under one lock, so no dialog sees the new mode with the old path. The
// answer serves every later dialog until the mode changes.
void FakePlatform::answer_dialogs_with(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  mode_ = DialogMode::answer;
  answer_ = std::move(path);
}

void FakePlatform::take_proposed_paths() {
  std::lock_guard lock(mutex_);
  mode_ = DialogMode::take_proposed;
}

// Replaces the whole set; process ids not in it count as ended, and at the start that is all of
// them.
void FakePlatform::set_alive_processes(std::set<long> pids) {
  std::lock_guard lock(mutex_);
  alive_ = std::move(pids);
}

void FakePlatform::set_open_result(bool result) {
  std::lock_guard lock(mutex_);
  open_result_ = result;
}

std::vector<FakePlatform::ShownError> FakePlatform::shown_errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::vector<std::string> FakePlatform::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<SaveFileRequest> FakePlatform::save_requests() const {
  std::lock_guard lock(mutex_);
  return save_requests_;
}

std::vector<FolderRequest> FakePlatform::folder_requests() const {
  std::lock_guard lock(mutex_);
  return folder_requests_;
}

void FakePlatform::show_error(const std::string& title, const std::string& message) {
  std::lock_guard lock(mutex_);
  errors_.push_back({title, message});
}

// Opens nothing. The call is recorded even when the preset result is false, and shares one list
// with open_url.
bool FakePlatform::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(path.string());
  return open_result_;
}

bool FakePlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return open_result_;
}

// The request is recorded before the mode is looked at, so cancelled dialogs show up in
// save_requests too.
std::optional<std::filesystem::path> FakePlatform::choose_save_file(const SaveFileRequest& request) {
  std::lock_guard lock(mutex_);
  save_requests_.push_back(request);
  switch (mode_) {
    case DialogMode::cancel:
      return std::nullopt;
    case DialogMode::answer:
      return answer_;
    case DialogMode::take_proposed:
      break;
  }
  // Both parts are needed to form a path: folder "/tmp/x" and name "a.pdf" give "/tmp/x/a.pdf";
  // with either one empty the dialog counts as cancelled.
  if (request.start_folder.empty() || request.proposed_name.empty()) return std::nullopt;
  return request.start_folder / request.proposed_name;
}

std::optional<std::filesystem::path> FakePlatform::choose_folder(const FolderRequest& request) {
  std::lock_guard lock(mutex_);
  folder_requests_.push_back(request);
  switch (mode_) {
    case DialogMode::cancel:
      return std::nullopt;
    case DialogMode::answer:
      return answer_;
    case DialogMode::take_proposed:
      break;
  }
  if (request.start_folder.empty()) return std::nullopt;
  return request.start_folder;
}

bool FakePlatform::is_process_alive(long pid) {
  std::lock_guard lock(mutex_);
  return alive_.contains(pid);
}

std::filesystem::path FakePlatform::system_fonts_dir() { return "/usr/share/fonts/truetype/dejavu"; }

bool FakePlatform::apply_dark_title_bar() { return false; }

}  // namespace dorvas::testing
