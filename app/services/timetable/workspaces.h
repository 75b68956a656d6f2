#pragma once
// Timetable projects ("órarend") of the selected school year: the start modes and the import sources a
// project waits for, the active project and the session slot that binds a request to one, per-project
// settings, creation, renaming, initialisation from stored sources, the project list, and the start mode
// of the new-timetable chooser. Copying and deleting are in workspace_copy.h and workspace_deletion.h.
//
// Every operation takes the request's session first and works through it, so the school-year scope
// confines what it sees (only projects of the pinned year) and every timetable write needs a year whose
// setup is completed (WorkspaceAccessError WORKSPACE_SETUP_INCOMPLETE, passed through unchanged).
// Refusals of the services' own are TimetableError with the Hungarian texts below, thrown before anything
// of the refused step is kept. Unless said otherwise an operation commits its own work, and with it
// whatever else is pending in the session.
//
// Threads: like the session, one thread at a time; no locks are taken. Two requests that race for one
// name are ordered by the write transaction that creation and renaming open before their name test.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::size_t MAX_WORKSPACE_NAME_LENGTH = 120;  // code points
inline constexpr std::string_view ACTIVE_WORKSPACE_KEY = "active_timetable_workspace_id";
inline constexpr std::string_view WORKSPACE_SETTING_PREFIX = "timetable_workspace";
inline constexpr std::string_view TIMETABLE_START_MODE_KEY = "timetable_start_mode";
inline constexpr std::string_view DEFAULT_RETURN_ROUTE = "/timetable/editor";

namespace creation_modes {
inline constexpr std::string_view MANUAL_EMPTY = "manual_empty";
inline constexpr std::string_view KRETA_IMPORTS = "kreta_imports";
inline constexpr std::string_view EXISTING_EXPORT = "existing_export";
inline constexpr std::string_view LEGACY = "legacy";
inline constexpr std::string_view COPY = "copy";
}  // namespace creation_modes
inline constexpr std::array<std::string_view, 5> CREATION_MODES = {
    creation_modes::MANUAL_EMPTY, creation_modes::KRETA_IMPORTS, creation_modes::EXISTING_EXPORT,
    creation_modes::LEGACY, creation_modes::COPY};
inline constexpr std::array<std::string_view, 3> TIMETABLE_START_MODES = {
    creation_modes::MANUAL_EMPTY, creation_modes::KRETA_IMPORTS, creation_modes::EXISTING_EXPORT};

namespace workspace_statuses {
inline constexpr std::string_view READY = "ready";
inline constexpr std::string_view AWAITING_IMPORTS = "awaiting_imports";
inline constexpr std::string_view AWAITING_EXISTING_EXPORT = "awaiting_existing_export";
inline constexpr std::string_view INITIALIZING = "initializing";
inline constexpr std::string_view ERROR = "error";
}  // namespace workspace_statuses
inline constexpr std::array<std::string_view, 5> WORKSPACE_STATUSES = {
    workspace_statuses::READY, workspace_statuses::AWAITING_IMPORTS,
    workspace_statuses::AWAITING_EXISTING_EXPORT, workspace_statuses::INITIALIZING,
    workspace_statuses::ERROR};

// Refusal texts, in the order the operations test them.
namespace workspace_messages {
inline constexpr std::string_view NAME_REQUIRED = "Az órarend neve kötelező.";
inline constexpr std::string_view NAME_TOO_LONG = "Az órarend neve legfeljebb 120 karakter lehet.";
inline constexpr std::string_view INVALID_MODE = "Érvénytelen létrehozási mód.";
inline constexpr std::string_view DUPLICATE_NAME = "Már létezik ilyen nevű órarend.";
inline constexpr std::string_view NOT_FOUND = "Az órarend nem található.";
inline constexpr std::string_view SOURCE_NOT_FOUND = "Az adatforrás nem található ebben az órarendben.";
inline constexpr std::string_view SOURCE_USED_BY_MANUAL_CARDS =
    "Az adatforrás nem törölhető, mert kézi órakártyák hivatkoznak az importált órarendi célokra.";
inline constexpr std::string_view SOURCE_USED_BY_CARDS =
    "Az adatforrás nem törölhető, mert órakártyák hivatkoznak rá. Előbb rendezze az érintett kártyákat.";
inline constexpr std::string_view UNSUPPORTED_START_MODE = "Unsupported timetable start mode: ";
}  // namespace workspace_messages

// `STATUS_LABELS`: the shown text of a status; the raw status when it has none.
std::string status_label(std::string_view status);

// One import source of a mode's configuration.
struct ProjectSource {
  std::string_view key;
  bool required = false;
  std::string_view label;
};
struct ProjectSourceConfig {
  std::string_view tab_label;
  std::vector<ProjectSource> sources;
};

// `project_source_config` of a creation mode, or of a project: "manual_empty"'s for no project and for an
// unknown mode.
const ProjectSourceConfig& project_source_config(std::string_view creation_mode);
const ProjectSourceConfig& project_source_config(const TimetableWorkspace* project);
// `project_import_tab_label`.
std::string project_import_tab_label(const TimetableWorkspace* project);
// `IMPORT_REQUIREMENTS`: the required source keys of a mode, in configuration order.
std::vector<std::string> import_requirements(std::string_view creation_mode);

// `normalize_workspace_name`: trimmed, every run of white space one blank (Unicode white space).
std::string normalize_workspace_name(std::string_view name);

// `workspace_setting_key`: "timetable_workspace:<id>:<key>".
std::string workspace_setting_key(std::int64_t project_id, std::string_view key);
// The active-project key of the selected school year ("active_timetable_workspace_id:<year id>", the bare
// key without a selected year).
std::string active_workspace_key(Session& session);

// `get_workspace_setting`: the project's value when it is not empty; else the global value as stored (an
// empty stored value stays empty); `default_value` only when the global row is missing or null.
std::string get_workspace_setting(Session& session, std::optional<std::int64_t> project_id,
                                  std::string_view key, std::string_view default_value = "");
// `set_workspace_setting`: with a selected school year, the access check for writing with completed setup
// first; writes the project's key, or the global key when the id is missing or 0; commits.
void set_workspace_setting(Session& session, std::optional<std::int64_t> project_id, std::string_view key,
                           std::string_view value);

// The session slot: `current_workspace_id` reads it (a whole number, else std::nullopt);
// `set_workspace_context` sets it to the project or clears it.
std::optional<std::int64_t> current_workspace_id(const Session& session);
void set_workspace_context(Session& session, const TimetableWorkspace* project);

// The project `id` when the session can see it (pinned sessions: only the pinned year's).
std::optional<TimetableWorkspace> find_workspace(Session& session, std::int64_t id);

// `list_workspaces`: the selected school year's projects, most recently opened first, then most recently
// updated, then highest id.
std::vector<TimetableWorkspace> list_workspaces(Session& session);

// `get_active_workspace`: the project stored under the active-project key when it is visible; otherwise
// the most recently opened one, whose id is then stored under the key (committed). Binds the session slot
// to the answer (clears it for none).
std::optional<TimetableWorkspace> get_active_workspace(Session& session);

// `activate_workspace`: stamps the project's last_opened_at (committed), stores it under the active-project
// key and binds it. std::nullopt, changing nothing, when it is not visible.
std::optional<TimetableWorkspace> activate_workspace(Session& session, std::int64_t project_id);

// The newest successful import batch of `source_key` in the project: status beginning with "Import" in
// any letter case, row_count above 0 and, except for "ttf", imported_count above 0; newest by created_at,
// then id.
std::optional<ImportBatch> latest_successful_project_batch(Session& session, std::int64_t project_id,
                                                           std::string_view source_key);

// The stored form of a pending list: a JSON array of the keys in order (["ttf", "kreta_classes"], "[]").
std::string pending_sources_json(const std::vector<std::string>& keys);

// `missing_required_sources`: the mode's required keys without a successful batch in the project (all of
// them without a project).
std::vector<std::string> missing_required_sources(Session& session, std::string_view creation_mode,
                                                  std::optional<std::int64_t> project_id);

// `refresh_workspace_source_state`: stores the missing list as the pending list; some missing: status
// "awaiting_existing_export" (existing_export) or "awaiting_imports", initialisation marks cleared; none
// missing: "ready", source_initialized_at set unless set. Commits or leaves it pending; updates `project`.
std::vector<std::string> refresh_workspace_source_state(Session& session, TimetableWorkspace& project,
                                                        Commit commit = Commit::yes);

// `create_workspace`: refuses NAME_REQUIRED, NAME_TOO_LONG, INVALID_MODE, DUPLICATE_NAME (case folded,
// against every project of the selected school year) in this order; inserts the project with the mode's
// pending list and status, commits, makes it the active project and binds it.
TimetableWorkspace create_workspace(Session& session, std::string_view name, std::string_view creation_mode,
                                    std::string_view return_route = DEFAULT_RETURN_ROUTE);

// `rename_workspace`: NOT_FOUND, then the name rules against the other projects of the same school-year
// label; sets the name and commits. Renaming to the own name in other capitals is allowed.
TimetableWorkspace rename_workspace(Session& session, std::int64_t project_id, std::string_view name);

// The name test of creation, renaming and copying: the normalised name, refused NAME_REQUIRED or
// NAME_TOO_LONG.
std::string checked_workspace_name(std::string_view name);
// Refuses DUPLICATE_NAME when a name of `others` equals `name` after normalisation and case folding.
void refuse_duplicate_name(const std::vector<TimetableWorkspace>& others, std::string_view name);

// What initialisation imports a stored source file with: (path, source key, project id, source batch id).
// The default is the dispatcher import_timetable_file (timetable_import.h) with the strategy "replace"
// and committing.
using StoredSourceImporter = std::function<void(Session&, const std::string& path, std::string_view key,
                                                std::int64_t project_id, std::int64_t source_batch_id)>;
void import_stored_source(Session& session, const std::string& path, std::string_view key,
                          std::int64_t project_id, std::int64_t source_batch_id);

// `initialize_workspace_from_sources`: false when required sources are missing (pending list and waiting
// status committed) or the building source ("ttf" for kreta_imports, else "existing_timetable") has no
// successful batch with a stored path (nothing changed). Otherwise commits "initializing", imports, and on
// success commits "ready" with source_version the batch's creation time ("2026-09-01T08:15:00") and true.
// A failure of the import is committed as "error" in a fresh transaction and rethrown.
bool initialize_workspace_from_sources(Session& session, TimetableWorkspace& project,
                                       const StoredSourceImporter& importer = import_stored_source);

// One row of the project list.
struct WorkspaceSummaryRow {
  TimetableWorkspace workspace;
  std::int64_t card_count = 0;       // lesson cards of the project
  std::int64_t placement_count = 0;  // its cards with at least one placement
  std::string status_label;
  bool is_active = false;
};

// `workspace_summary_rows`, in list order. Resolves the active project like get_active_workspace (which
// may store it). Reads each table once, whatever the number of projects.
std::vector<WorkspaceSummaryRow> workspace_summary_rows(Session& session);

// `set_timetable_start_mode`: refuses a mode outside TIMETABLE_START_MODES with TimetableError
// UNSUPPORTED_START_MODE + mode; saves it as the selected school year's setting (completed setup
// required) or, without one, globally; commits. `reset_timetable_start_mode` saves the empty text.
std::string set_timetable_start_mode(Session& session, std::string_view mode);
void reset_timetable_start_mode(Session& session);

}  // namespace dorvas
