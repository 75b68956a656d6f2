#pragma once
// WorkspaceAccessError: the refusal of school-year scoping and of the school-year operations. Every
// instance carries a Hungarian message, a machine code and a Hungarian title.
//
// Thrown by the scope policy (school_year_scope.h) before a statement runs, so nothing of the refused
// statement was written, and by the operations of school_year_workspaces.h. The HTTP layer's school-year
// error handler catches it and answers 409 JSON or a redirect to the settings page; start-up only logs a
// refused selection of the current year. The session is left for the caller to roll back.

#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

namespace workspace_errors {
// Machine codes. institution_data_invalid is lower snake case on purpose (a refused creation).
inline constexpr std::string_view WORKSPACE_NOT_FOUND = "WORKSPACE_NOT_FOUND";
inline constexpr std::string_view WORKSPACE_MIGRATION_REQUIRED = "WORKSPACE_MIGRATION_REQUIRED";
inline constexpr std::string_view WORKSPACE_SETUP_INCOMPLETE = "WORKSPACE_SETUP_INCOMPLETE";
inline constexpr std::string_view INSTITUTION_DATA_INVALID = "institution_data_invalid";

inline constexpr std::string_view DEFAULT_TITLE = "A tanévi munkatér nem használható";
inline constexpr std::string_view SETUP_INCOMPLETE_TITLE = "A tanév beállítása még nem fejeződött be";

// No school year is selected (or the selected id names no row), and no migration state is recorded.
inline constexpr std::string_view NO_SELECTED_WORKSPACE = "Nem található kiválasztott tanévi munkatér.";
// Selection of an id that names no school year.
inline constexpr std::string_view UNKNOWN_WORKSPACE = "A kiválasztott tanévi munkatér nem található.";
// An object write into another school year, or into a row without one.
inline constexpr std::string_view OTHER_WORKSPACE = "A művelet nem célozhat másik tanévi munkateret.";
inline constexpr std::string_view MIGRATION_REQUIRED =
    "A korábbi tanévi adatok hozzárendelése még nem történt meg.";
inline constexpr std::string_view SETUP_INCOMPLETE =
    "A folytatáshoz fejezze be a tanulói és alkalmazotti importot.";
inline constexpr std::string_view INSTITUTION_DATA_REQUIRED =
    "Töltse ki a kötelező intézményi adatokat a folytatáshoz.";
}  // namespace workspace_errors

class WorkspaceAccessError : public DorvasError {
 public:
  WorkspaceAccessError(std::string_view message, std::string_view code,
                       std::string_view title = workspace_errors::DEFAULT_TITLE)
      : DorvasError(std::string(message), std::string(code), std::string(title)) {}

  // The refusals as the scoping rules name them.
  static WorkspaceAccessError no_selected_workspace() {
    return {workspace_errors::NO_SELECTED_WORKSPACE, workspace_errors::WORKSPACE_NOT_FOUND};
  }
  static WorkspaceAccessError unknown_workspace() {
    return {workspace_errors::UNKNOWN_WORKSPACE, workspace_errors::WORKSPACE_NOT_FOUND};
  }
  static WorkspaceAccessError other_workspace() {
    return {workspace_errors::OTHER_WORKSPACE, workspace_errors::WORKSPACE_NOT_FOUND};
  }
  static WorkspaceAccessError migration_required() {
    return {workspace_errors::MIGRATION_REQUIRED, workspace_errors::WORKSPACE_MIGRATION_REQUIRED};
  }
  static WorkspaceAccessError setup_incomplete() {
    return {workspace_errors::SETUP_INCOMPLETE, workspace_errors::WORKSPACE_SETUP_INCOMPLETE,
            workspace_errors::SETUP_INCOMPLETE_TITLE};
  }
  static WorkspaceAccessError institution_data_invalid() {
    return {workspace_errors::INSTITUTION_DATA_REQUIRED, workspace_errors::INSTITUTION_DATA_INVALID};
  }
};

}  // namespace dorvas
