#pragma once
// School-year workspaces: which school year a session works in (selected and current year, pinning),
// the access check, per-year settings, the completion marks, the school-year list, the creation of a
// year, and the one-time attachment of data that predate school years.
//
// Global settings kept here (in the settings store):
//   selected_school_year_workspace_id      the selected year's id in decimal digits
//   current_school_year_workspace_id       the current (default) year's id; every start selects it again
//   school_year_workspace_migration_state  empty, or "ambiguous_unassigned_data" / "school_year_missing"
//   school_year                            the label of the year last selected (mirrored on selection)
// Per-year settings live under "school_year_workspace:{id}:{key}" and never fall back to a global key.
//
// Every operation takes the session first and works through it; the session's scope policy (see
// school_year_scope.h) confines what they read and write. Refusals are WorkspaceAccessError
// (workspace_access_error.h), after which nothing of the refused operation is written; database errors
// pass through. An operation that commits commits everything pending in the session.
//
// Threads: like the session, one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/db/workspace_access_error.h"
#include "app/models/registry_rows.h"

namespace dorvas {

enum class MakeCurrent { no, yes };
enum class SetupRequired { no, yes };
enum class AccessIntent { read, write };

namespace setting_keys {
inline constexpr std::string_view SELECTED_SCHOOL_YEAR_WORKSPACE_ID = "selected_school_year_workspace_id";
inline constexpr std::string_view CURRENT_SCHOOL_YEAR_WORKSPACE_ID = "current_school_year_workspace_id";
inline constexpr std::string_view SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE =
    "school_year_workspace_migration_state";
inline constexpr std::string_view SCHOOL_YEAR = "school_year";
}  // namespace setting_keys

// Recorded migration states.
inline constexpr std::string_view MIGRATION_STATE_AMBIGUOUS = "ambiguous_unassigned_data";
inline constexpr std::string_view MIGRATION_STATE_SCHOOL_YEAR_MISSING = "school_year_missing";

// Every workspace is in this state; WORKSPACE_STATE_LABELS gives its Hungarian label.
inline constexpr std::string_view WORKSPACE_STATE_ACTIVE = "active";
const std::map<std::string, std::string, std::less<>>& workspace_state_labels();

// The result of the access check.
struct WorkspaceAccess {
  SchoolYearWorkspace workspace;
  std::string state{WORKSPACE_STATE_ACTIVE};
};

// One row of the school-year list.
struct SchoolYearWorkspaceSummary {
  SchoolYearWorkspace workspace;
  std::string state{WORKSPACE_STATE_ACTIVE};
  std::string state_label;  // "Beállítás alatt" while setup is not completed, else "Aktív"
  bool is_selected = false;
  bool is_current = false;
};

struct CreatedSchoolYearWorkspace {
  SchoolYearWorkspace workspace;
  bool created = false;  // false when a workspace with the label existed and was reused
};

// True for a label of two four-digit years joined by "/", the second the first plus one ("2026/2027").
bool is_school_year_label(std::string_view label);

// "school_year_workspace:{id}:{key}".
std::string school_year_setting_key(std::int64_t workspace_id, std::string_view key);

// The school_year_workspaces row `id`, or nullopt.
std::optional<SchoolYearWorkspace> find_school_year_workspace(Session& session, std::int64_t id);

// The id of the session's school year, or nullopt: the pinned id when the session information holds one;
// otherwise the setting selected_school_year_workspace_id when it is (after trimming blanks) all decimal
// digits, else current_school_year_workspace_id the same way. A found id pins the session.
std::optional<std::int64_t> selected_workspace_id(Session& session);

// Pins the session to `workspace_id`; nullopt unpins it.
void set_session_workspace(Session& session, std::optional<std::int64_t> workspace_id);

// The workspace of selected_workspace_id, or nullopt when there is no id or no such row.
std::optional<SchoolYearWorkspace> selected_school_year_workspace(Session& session);

// The workspace named by current_school_year_workspace_id (trimmed, decimal digits only), or nullopt.
// The session's pin is not consulted.
std::optional<SchoolYearWorkspace> current_school_year_workspace(Session& session);

// Selects the year: writes selected_school_year_workspace_id (and with MakeCurrent::yes
// current_school_year_workspace_id), the global school_year label and the workspace's last_opened_at,
// pins the session and commits. Throws WorkspaceAccessError WORKSPACE_NOT_FOUND "A kiválasztott tanévi
// munkatér nem található." for an unknown id (nothing written).
SchoolYearWorkspace select_school_year_workspace(Session& session, std::int64_t workspace_id,
                                                 MakeCurrent make_current = MakeCurrent::no);

// The access check. Returns the selected workspace, or throws WorkspaceAccessError:
//   no selected workspace: WORKSPACE_MIGRATION_REQUIRED while the migration state setting is not empty,
//   else WORKSPACE_NOT_FOUND "Nem található kiválasztott tanévi munkatér.";
//   SetupRequired::yes on a year whose setup is not completed: WORKSPACE_SETUP_INCOMPLETE.
// `intent` only states the caller's purpose: reads and writes are checked alike.
WorkspaceAccess require_workspace_access(Session& session, AccessIntent intent = AccessIntent::read,
                                         SetupRequired setup_required = SetupRequired::no);

// The selected year's value of `key`; `default_value` when it is missing, null or empty, or when no year
// is selected. The global key of the same name is never consulted.
std::string get_school_year_setting(Session& session, std::string_view key,
                                    std::string_view default_value = "");

// Writes the selected year's value of `key` after the access check (write intent, `setup_required`);
// commits unless Commit::no. Without a selected year: WORKSPACE_NOT_FOUND "Nem található kiválasztott
// tanévi munkatér.".
void set_school_year_setting(Session& session, std::string_view key, std::string_view value,
                             Commit commit = Commit::yes, SetupRequired setup_required = SetupRequired::no);

// After the access check (write intent): "student" sets ktan_import_completed, "employee"
// kped_import_completed, any other export type changes nothing. Commits; returns the workspace.
SchoolYearWorkspace mark_import_completed(Session& session, std::string_view export_type);

// After the access check (write intent): sets setup_completed and commits; returns the workspace.
// Refuses with WORKSPACE_SETUP_INCOMPLETE unless both import flags are set.
SchoolYearWorkspace mark_setup_completed(Session& session);

// One row per school year, label descending, then id descending.
std::vector<SchoolYearWorkspaceSummary> school_year_workspace_summary_rows(Session& session);

// How a new school year receives the active institution sites of the year it follows: called with
// workspace_guard_bypass set, inside create_school_year_workspace's transaction. The institution-sites
// unit supplies it (its create_school_year_workspace without this argument, app/services/sites/sites.h).
using SchoolYearSiteCopy =
    std::function<void(Session& session, std::int64_t source_workspace_id, std::int64_t new_workspace_id)>;

// The one operation that creates a school year. Both texts are trimmed; a blank name or a label that is
// not is_school_year_label is refused with WorkspaceAccessError institution_data_invalid "Töltse ki a
// kötelező intézményi adatokat a folytatáshoz." and nothing is written. An existing label is reused (its
// institution_name becomes `institution_name`; no sites are copied; created false). Otherwise the year
// is added, and when a source year exists (the current year, else the selected one, as they stood before
// the call) `copy_sites` copies its active sites into it with the scoping bypass set. Either way the year
// becomes selected and current and the session is pinned to it. Commits unless Commit::no. On failure
// nothing of this call stays in the session (its work is undone to where it began); the errors of the
// site copy pass through.
CreatedSchoolYearWorkspace create_school_year_workspace(Session& session, std::string_view institution_name,
                                                        std::string_view school_year,
                                                        const SchoolYearSiteCopy& copy_sites,
                                                        Commit commit = Commit::yes);

// The one-time attachment of school data that predate school years (run by the schema migration that
// introduced them, in a session of its own). Runs with workspace_guard_bypass set (removed at the end
// whatever happened) and every statement spanning all years:
//   - with workspaces: unassigned rows and more than one workspace record "ambiguous_unassigned_data" and
//     return nullopt; otherwise the workspace named by current_school_year_workspace_id (else the newest
//     label) is taken, unassigned rows are attached to it when it is the only one, the selected and current
//     settings are filled where empty, the state is cleared;
//   - without workspaces: a valid stored school_year label makes a workspace from the stored name and label
//     (import flags from successful "student"/"employee" batches or existing persons, setup from the
//     stored setup_completed "true" and both imports), every unassigned row is attached and it is selected
//     and made current; an invalid label records "school_year_missing" when legacy data exist (else writes
//     nothing) and returns nullopt.
// Commits what it decided; the session is pinned to the returned workspace. On failure the session is
// rolled back and the error passed on.
std::optional<SchoolYearWorkspace> migrate_legacy_single_year_data(Session& session);

}  // namespace dorvas
