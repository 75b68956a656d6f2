#pragma once
// Timetable projects ("órarend") of the selected school year: their creation modes and statuses, the
// active project and the session slot that binds a request to one, creation and renaming with their name
// rules, and the project list. A project's settings are in project_settings.h, the sources it waits for
// in project_sources.h, the rows of the project list in project_summary.h; starting, copying and deleting
// a project are in ../project_upkeep.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::size_t MAX_WORKSPACE_NAME_LENGTH = 120;  // code points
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

// `normalize_workspace_name`: trimmed, every run of white space one blank (Unicode white space).
std::string normalize_workspace_name(std::string_view name);

// The session slot: `current_workspace_id` reads it (a whole number, else std::nullopt);
// `set_workspace_context` sets it to the project or clears it.
std::optional<std::int64_t> current_workspace_id(const Session& session);
void set_workspace_context(Session& session, const TimetableWorkspace* project);

// The project `id` when the session can see it (pinned sessions: only the pinned year's).
std::optional<TimetableWorkspace> find_workspace(Session& session, std::int64_t id);
// The project `id` as it is stored now, for a caller that has just written it; a logic error when the
// session cannot see it.
TimetableWorkspace reloaded_workspace(Session& session, std::int64_t id);

// `list_workspaces`: the selected school year's projects, most recently opened first, then most recently
// updated, then highest id.
std::vector<TimetableWorkspace> list_workspaces(Session& session);

// `get_active_workspace`: the project stored under the active-project key when it is visible; otherwise
// the most recently opened one, whose id is then stored under the key (committed). Binds the session slot
// to the answer (clears it for none).
std::optional<TimetableWorkspace> get_active_workspace(Session& session);

// The project get_active_workspace would answer, for a reader that must not write: nothing is stored
// and the session slot is left as it is.
std::optional<TimetableWorkspace> peek_active_workspace(Session& session);

// Whether the project stored under the active-project key is "ready" (usable in the editor). Read only: no
// fallback to another project.
bool active_workspace_ready(Session& session);

// `activate_workspace`: stamps the project's last_opened_at (committed), stores it under the active-project
// key and binds it. std::nullopt, changing nothing, when it is not visible.
std::optional<TimetableWorkspace> activate_workspace(Session& session, std::int64_t project_id);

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

}  // namespace dorvas
