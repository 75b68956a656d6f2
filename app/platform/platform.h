#pragma once
// The operating-system services the program needs beyond files and sockets: error boxes, opening files
// and addresses with the desktop's default program, native file dialogs, process queries and the fonts
// folder. One implementation is chosen once at start-up and handed to the application:
//   - the window platform (desktop_launcher/, GTK), when the desktop window runs;
//   - the headless platform (headless_platform.h), in browser mode and wherever no window exists;
//   - a test fake (tests/support/fake_platform.h).
// Callers never ask which one they hold.
//
// Threads: every member may be called from any thread (HTTP worker threads included) unless it says
// otherwise. A dialog call blocks the calling thread until the user closes the dialog.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorvas {

// One entry of a save dialog's file-type list, for example {"Excel munkafüzet", "*.xlsx"}.
struct FileType {
  std::string label;
  std::string pattern;
};

// What a save-file dialog shows. The caller resolves the start folder (the exports folder when it has
// no other); an empty start folder means no file can be proposed.
struct SaveFileRequest {
  std::string title = "Export mentési helyének kiválasztása";
  std::filesystem::path start_folder;
  std::string proposed_name;
  std::string default_extension = ".xlsx";
  std::vector<FileType> file_types = {{"Excel munkafüzet", "*.xlsx"}, {"Minden fájl", "*.*"}};
};

// What a folder dialog shows. The dialog lets the user name a folder that does not exist yet.
struct FolderRequest {
  std::string title = "Alapértelmezett export mappa kiválasztása";
  std::filesystem::path start_folder;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Shows a modal error message with an OK button. Never fails: when no box can be shown, the title,
  // an empty line and the message go to standard error instead.
  virtual void show_error(const std::string& title, const std::string& message) = 0;

  // Opens a file or folder with the desktop's default program (a folder in the file manager). True when
  // the opener was started; false without a desktop session or when it cannot be started. Does not wait
  // for the program and does not check that the path exists (the caller decides that).
  virtual bool open_path(const std::filesystem::path& path) = 0;

  // Opens an http address in the desktop's browser; true and false as for open_path.
  virtual bool open_url(const std::string& url) = 0;

  // The path the user chose to save to, or none when the dialog was cancelled or nothing can be offered.
  // Without a window the proposed path (start folder / proposed name) is taken as chosen.
  virtual std::optional<std::filesystem::path> choose_save_file(const SaveFileRequest& request) = 0;

  // The folder the user chose, or none when cancelled. Without a window the start folder is taken as
  // chosen (none when it is empty). The folder need not exist.
  virtual std::optional<std::filesystem::path> choose_folder(const FolderRequest& request) = 0;

  // True when a process with this id exists. Ids of 0 or less are never alive.
  virtual bool is_process_alive(long pid) = 0;

  // The folder of the system's TrueType fonts that reports embed (it holds DejaVuSans.ttf on Debian).
  virtual std::filesystem::path system_fonts_dir() = 0;

  // Asks for the dark variant of the window title bar. True when the preference was applied; false
  // where the platform has no title bar to colour. Call from the thread that owns the window.
  virtual bool apply_dark_title_bar() = 0;
};

}  // namespace dorvas
