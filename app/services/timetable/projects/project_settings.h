#pragma once
// The settings of timetable projects: a project's own value of a key over the global one, the key that
// remembers the active project of each school year, and the start mode of the new-timetable chooser.
//
// Writes need a selected school year whose setup is completed (WorkspaceAccessError
// WORKSPACE_SETUP_INCOMPLETE, passed through unchanged) and commit. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/services/timetable/vocabulary/message_tone.h"

namespace dorvas {

inline constexpr std::string_view ACTIVE_WORKSPACE_KEY = "active_timetable_workspace_id";
inline constexpr std::string_view WORKSPACE_SETTING_PREFIX = "timetable_workspace";
inline constexpr std::string_view TIMETABLE_START_MODE_KEY = "timetable_start_mode";
// The global setting with the outcome of the last timetable action, shown by the timetable pages until
// the next action replaces it; beside it the id of the project it belongs to ("" for none), so that the
// pages of another project do not show it.
inline constexpr std::string_view TIMETABLE_LAST_MESSAGE_KEY = "timetable_last_message";
inline constexpr std::string_view TIMETABLE_LAST_MESSAGE_PROJECT_KEY = "timetable_last_message_workspace_id";
// Whether the last message tells a success, a warning or a failure ("success", "warning", "danger"), so
// the page shows it in the alert of its tone; a message stored without one reads as plain information.
inline constexpr std::string_view TIMETABLE_LAST_MESSAGE_TONE_KEY = "timetable_last_message_tone";

// The last message with its tone name ("info" when none was stored).
struct TimetableMessage {
  std::string text;
  std::string tone;
};

// The stored outcome of the last timetable action when it belongs to the current project (the one bound
// to the session slot, else the active one, looked up without storing it; none without a project); empty
// otherwise. A message stored without its project row at all is shown as it is.
std::string timetable_last_message(Session& session);
// Stores `text` as the last message of the current project (as above), as the web layer worded it.
// `set_` commits; `write_` leaves both settings pending in the caller's transaction.
void set_timetable_last_message(Session& session, std::string_view text,
                                MessageTone tone = MessageTone::success);
void write_timetable_last_message(Session& session, std::string_view text,
                                  MessageTone tone = MessageTone::success);
inline void set_timetable_last_message(Session& session, const TimetableNotice& notice) {
  set_timetable_last_message(session, notice.text, notice.tone);
}
inline void write_timetable_last_message(Session& session, const TimetableNotice& notice) {
  write_timetable_last_message(session, notice.text, notice.tone);
}
// The last message of the current project and its tone, cleared (and committed) once read, so the page
// that shows it is the only one to; empty when there is none for this project (nothing is written then).
TimetableMessage take_timetable_last_message(Session& session);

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

// The editing settings of the master-data page as sent, and as saved: the periods a day shows and the
// validity new lessons get.
struct EditingSettings {
  std::int64_t first_period = 1;
  std::int64_t last_period = 8;
  std::string validity_start;
  std::string validity_end;
};

// `save_editing_settings`: the first period held to 0..12 and the last to first..12, the dates trimmed of
// white space (empty: the defaults of the project's school year, validity_defaults), stored as the active
// project's settings (set_workspace_setting; the global ones without an active project). Returns what it
// stored.
EditingSettings save_editing_settings(Session& session, const EditingSettings& sent);

// `set_timetable_start_mode`: refuses a mode outside TIMETABLE_START_MODES (workspaces.h) with
// TimetableError UNSUPPORTED_START_MODE + mode; saves it as the selected school year's setting (completed
// setup required) or, without one, globally; commits. `reset_timetable_start_mode` saves the empty text.
std::string set_timetable_start_mode(Session& session, std::string_view mode);
void reset_timetable_start_mode(Session& session);

}  // namespace dorvas
