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
// Never fails: a log that cannot be written is skipped, and false is returned.
bool write_launcher_error(const std::string& message) noexcept;

// The technical report of a failure: its kind (the exception's type), its message and, for a data-store
// error that has one, the database library's cause.
std::string failure_report(const std::exception_ptr& failure);

// The error box text for a failure: paragraphs separated by one empty line. Where a folder or file is at
// fault, a paragraph names it. The last paragraph is LOG_HINT followed on the next line by the log file's
// path, or, when `log_written` is false, says that the log could not be written and where it was tried.
// A data-store start-up error (DatabaseMigrationError, ForeignKeyEnforcementError) shows its user message
// and the database file. The launcher's own refusals before the data store starts (start_checks.h,
// instance_lock.h) say what is wrong where and what to do. Every other failure gets what failed and what
// to do, by its kind:
//   - a database library error: the data file is read-only (SQLITE_READONLY), the disk is full
//     (SQLITE_FULL), or otherwise the data file could not be opened;
//   - a file-system error on a path inside the application folder: the same three, by its error code;
//   - LauncherError: the local server did not start (it stopped or did not answer in time);
//   - RuntimeComponentError: a component of the program is missing, with its name and the advice to run
//     the installer again;
//   - WindowStartError: the window did not open, with the advice to check the WebKitGTK web view;
//   - anything else: the start failed, with the advice to start again.
std::string friendly_error_message(const std::exception_ptr& failure, bool log_written = true);

}  // namespace dorvas
