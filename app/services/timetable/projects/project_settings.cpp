/*
 * Stores timetable settings as text rows, per project with a global fallback, and keeps the
 * one-time last message, the editing settings and the start mode on top of them. A project's value
 * lives under a key built by workspace_setting_key, and reader and writer must both use it to
 * meet. The last message is three rows, text, tone and owning project, written together and read
 * back only where the owner matches. Setters taking the session's year into account ask for write
 * access when one is selected.
 */
#include "app/services/timetable/projects/project_settings.h"

#include <algorithm>

#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

// The project a last message is written for and read in, as its settings text ("" for none).
std::string message_project(Session& session) {
  // Looked up with peek_active_workspace because write_timetable_last_message runs inside the
  // caller's transaction, and get_active_workspace may commit.
  std::optional<std::int64_t> id = current_workspace_id(session);
  if (!id) {
    if (const std::optional<TimetableWorkspace> active = peek_active_workspace(session)) id = active->id;
  }
  return id ? std::to_string(*id) : std::string();
}

}  // namespace

std::string timetable_last_message(Session& session) {
  std::string message = get_setting(session, TIMETABLE_LAST_MESSAGE_KEY, "");
  if (message.empty()) return message;
  // A control character can never be a stored project id: it marks the missing row.
  constexpr std::string_view kMissing = "\x01";
  const std::string owner = get_setting(session, TIMETABLE_LAST_MESSAGE_PROJECT_KEY, kMissing);
  // Without an owner row the message is shown everywhere. Otherwise the texts must match: one
  // written in project 7 reads as empty in project 9, yet stays stored and appears again in 7. An
  // empty owner matches when no project is active.
  if (owner == kMissing || owner == message_project(session)) return message;
  return {};
}

void set_timetable_last_message(Session& session, std::string_view text, MessageTone tone) {
  write_timetable_last_message(session, text, tone);
  session.commit();
}

void write_timetable_last_message(Session& session, std::string_view text, MessageTone tone) {
  // The owner is fixed at the time of writing, so a later switch of project does not carry the
  // message along. No commit here: the three rows stand or fall with the caller's work.
  write_setting(session, TIMETABLE_LAST_MESSAGE_PROJECT_KEY, message_project(session));
  write_setting(session, TIMETABLE_LAST_MESSAGE_TONE_KEY, message_tone_name(tone));
  write_setting(session, TIMETABLE_LAST_MESSAGE_KEY, text);
}

TimetableMessage take_timetable_last_message(Session& session) {
  TimetableMessage message{timetable_last_message(session), ""};
  // Leaves before any write, so a message owned by another project is not erased by a reader who
  // cannot see it.
  if (message.text.empty()) return message;
  message.tone = get_setting(session, TIMETABLE_LAST_MESSAGE_TONE_KEY, "");
  if (message.tone.empty()) message.tone = "info";
  // Emptying the text is enough to retire the message, so the owner row can stay; the next write
  // replaces it.
  write_setting(session, TIMETABLE_LAST_MESSAGE_KEY, "");
  write_setting(session, TIMETABLE_LAST_MESSAGE_TONE_KEY, "");
  session.commit();
  return message;
}

std::string workspace_setting_key(std::int64_t project_id, std::string_view key) {
  // For project 7 the result is the prefix, then ":7:", then the key, which keeps equal keys of
  // different projects apart.
  return std::string(WORKSPACE_SETTING_PREFIX) + ":" + std::to_string(project_id) + ":" + std::string(key);
}

std::string active_workspace_key(Session& session) {
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  // Each school year remembers its own active project: year 3 adds ":3", and with no year selected
  // the bare key is used.
  return std::string(ACTIVE_WORKSPACE_KEY) + (year ? ":" + std::to_string(*year) : "");
}

std::string get_workspace_setting(Session& session, std::optional<std::int64_t> project_id,
                                  std::string_view key, std::string_view default_value) {
  if (project_id && *project_id != 0) {
    std::string value = get_setting(session, workspace_setting_key(*project_id, key), "");
    // An empty project value means not set, so storing "" for a project brings the global value
    // back.
    if (!value.empty()) return value;
  }
  return get_setting(session, key, default_value);
}

void set_workspace_setting(Session& session, std::optional<std::int64_t> project_id, std::string_view key,
                           std::string_view value) {
  if (selected_workspace_id(session)) {
    // Comes before the write, so a refused call leaves the setting as it was.
    require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  }
  const bool per_project = project_id && *project_id != 0;
  set_setting(session, per_project ? workspace_setting_key(*project_id, key) : std::string(key), value);
}

EditingSettings save_editing_settings(Session& session, const EditingSettings& sent) {
  EditingSettings saved;
  saved.first_period = std::clamp<std::int64_t>(sent.first_period, 0, 12);
  // The lower bound is the first period already clamped, which keeps the range in order and the
  // bounds valid for std::clamp. Sent 5 and 3 become 5 and 5; sent 14 and 3 become 12 and 12.
  saved.last_period = std::clamp<std::int64_t>(sent.last_period, saved.first_period, 12);
  saved.validity_start = trim_space(sent.validity_start);
  saved.validity_end = trim_space(sent.validity_end);

  // Resolved once, so the defaults below and the four settings belong to the same project; with
  // none active they are the global settings.
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  const std::optional<std::int64_t> project_id = project ? std::optional(project->id) : std::nullopt;
  if (saved.validity_start.empty() || saved.validity_end.empty()) {
    const SchoolYearValidity defaults = validity_defaults(session, project_id);
    if (saved.validity_start.empty()) saved.validity_start = defaults.start;
    if (saved.validity_end.empty()) saved.validity_end = defaults.end;
  }
  set_workspace_setting(session, project_id, timetable_settings::FIRST_PERIOD,
                        std::to_string(saved.first_period));
  set_workspace_setting(session, project_id, timetable_settings::LAST_PERIOD,
                        std::to_string(saved.last_period));
  set_workspace_setting(session, project_id, timetable_settings::VALIDITY_START, saved.validity_start);
  set_workspace_setting(session, project_id, timetable_settings::VALIDITY_END, saved.validity_end);
  return saved;
}

std::string set_timetable_start_mode(Session& session, std::string_view mode) {
  // An unknown mode throws before anything is stored, so the previous mode stays.
  if (std::find(TIMETABLE_START_MODES.begin(), TIMETABLE_START_MODES.end(), mode) ==
      TIMETABLE_START_MODES.end()) {
    throw TimetableError(std::string(workspace_messages::UNSUPPORTED_START_MODE) + std::string(mode));
  }
  // The mode belongs to the selected school year; the global setting takes it only when no year is
  // selected.
  if (selected_workspace_id(session)) {
    set_school_year_setting(session, TIMETABLE_START_MODE_KEY, mode, Commit::yes, SetupRequired::yes);
  } else {
    set_setting(session, TIMETABLE_START_MODE_KEY, mode);
  }
  return std::string(mode);
}

void reset_timetable_start_mode(Session& session) {
  // Chooses between year and global as set_timetable_start_mode does, so it clears the value that
  // one stored. The empty text is written directly, as it need not be among the accepted modes.
  if (selected_workspace_id(session)) {
    set_school_year_setting(session, TIMETABLE_START_MODE_KEY, "", Commit::yes, SetupRequired::yes);
  } else {
    set_setting(session, TIMETABLE_START_MODE_KEY, "");
  }
}

}  // namespace dorvas
