#pragma once
// The window platform: GTK error boxes, native file dialogs and the dark title-bar preference; what needs
// no window (opening files and addresses, process queries, the fonts folder) is the launcher's headless
// platform's. Exists only after gtk_init_check succeeded, inside the window module (window_module.h).
//
// Threads: GTK is used on the main thread only. A call from another thread (an HTTP worker) is handed to
// the main loop and waits there; while the main loop does not run (before the window opens, after it
// closed) such a call falls back to the headless answer for an error box and to "cancelled" for a dialog.

#include <atomic>
#include <functional>
#include <thread>

#include <gtk/gtk.h>

#include "app/platform/platform.h"

namespace dorvas {

class GtkPlatform final : public Platform {
 public:
  // `headless` must outlive the platform.
  explicit GtkPlatform(Platform& headless);

  void show_error(const std::string& title, const std::string& message) override;
  bool open_path(const std::filesystem::path& path) override { return headless_.open_path(path); }
  bool open_url(const std::string& url) override { return headless_.open_url(url); }
  std::optional<std::filesystem::path> choose_save_file(const SaveFileRequest& request) override;
  std::optional<std::filesystem::path> choose_folder(const FolderRequest& request) override;
  bool is_process_alive(long pid) override { return headless_.is_process_alive(pid); }
  std::filesystem::path system_fonts_dir() override { return headless_.system_fonts_dir(); }
  bool apply_dark_title_bar() override;

  // The window that owns the dialogs; null when there is none. Main thread only.
  void set_parent_window(GtkWindow* window) { parent_ = window; }
  // Set by the window host around its main loop.
  void set_main_loop_running(bool running) { main_loop_running_ = running; }

 private:
  // Runs `task` on the main thread and waits for it; false when it could not run there.
  bool run_on_main_thread(const std::function<void()>& task);

  Platform& headless_;
  std::thread::id main_thread_;
  std::atomic<bool> main_loop_running_{false};
  GtkWindow* parent_ = nullptr;  // main thread only
};

}  // namespace dorvas
