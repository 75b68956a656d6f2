#pragma once
// The launcher's record of a failed start: the error log file and the texts of the error box.

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace dorvas {

inline constexpr const char* STARTUP_ERROR_TITLE = "DORVAS indítási hiba";
inline constexpr const char* LOG_HINT = "Részletek a DORVAS alkalmazás naplómappájában találhatók.";

// The desktop window could not be started or its event loop failed: the one failure whose error box
// points at the browser runtime.
class WindowStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A part of the installed program that the start needs cannot be loaded (a module missing, damaged or of
// another release): the error box names it and asks for the installer to be run again. `component` is the
// name the user finds among the installed files; `cause` is the technical reason, for the log.
class RuntimeComponentError : public std::runtime_error {
 public:
  RuntimeComponentError(std::string component, std::string cause)
      : std::runtime_error("the runtime component " + component + " cannot be loaded: " + cause),
        component_(std::move(component)),
        cause_(std::move(cause)) {}
  const std::string& component() const { return component_; }
  const std::string& cause() const { return cause_; }

 private:
  std::string component_;
  std::string cause_;
};

// desktop_launcher_error.log in the application's logs folder (app/core/app_dirs.h).
std::filesystem::path launcher_error_log_path();

// Creates the log folder with its parents and replaces the log's whole content with `message` (UTF-8).
// Never fails: a log that cannot be written is skipped.
void write_launcher_error(const std::string& message) noexcept;

// The technical report of a failure: its kind (the exception's type) and its message.
std::string failure_report(const std::exception_ptr& failure);

// The error box text for a failure: paragraphs separated by one empty line, LOG_HINT last. A data-store
// start-up error (DatabaseMigrationError, ForeignKeyEnforcementError) shows its user message. Every other
// failure gets what failed and what to do, by its kind:
//   - a database library error: the data file is read-only (SQLITE_READONLY), the disk is full
//     (SQLITE_FULL), or otherwise the data file could not be opened;
//   - a file-system error on a path inside the application folder: the same three, by its error code;
//   - LauncherError: the local server did not start (it stopped or did not answer in time);
//   - RuntimeComponentError: a component of the program is missing, with its name and the advice to run
//     the installer again;
//   - WindowStartError: the window did not open, with the advice to check the WebView2 runtime;
//   - anything else: the start failed, with the advice to start again.
std::string friendly_error_message(const std::exception_ptr& failure);

}  // namespace dorvas
