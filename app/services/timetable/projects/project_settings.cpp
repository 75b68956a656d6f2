#include "app/services/timetable/projects/project_settings.h"

#include <algorithm>

#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/timetable/projects/workspaces.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {

std::string workspace_setting_key(std::int64_t project_id, std::string_view key) {
  return std::string(WORKSPACE_SETTING_PREFIX) + ":" + std::to_string(project_id) + ":" + std::string(key);
}

std::string active_workspace_key(Session& session) {
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  return std::string(ACTIVE_WORKSPACE_KEY) + (year ? ":" + std::to_string(*year) : "");
}

std::string get_workspace_setting(Session& session, std::optional<std::int64_t> project_id,
                                  std::string_view key, std::string_view default_value) {
  if (project_id && *project_id != 0) {
    std::string value = get_setting(session, workspace_setting_key(*project_id, key), "");
    if (!value.empty()) return value;
  }
  return get_setting(session, key, default_value);
}

void set_workspace_setting(Session& session, std::optional<std::int64_t> project_id, std::string_view key,
                           std::string_view value) {
  if (selected_workspace_id(session)) {
    require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  }
  const bool per_project = project_id && *project_id != 0;
  set_setting(session, per_project ? workspace_setting_key(*project_id, key) : std::string(key), value);
}

std::string set_timetable_start_mode(Session& session, std::string_view mode) {
  if (std::find(TIMETABLE_START_MODES.begin(), TIMETABLE_START_MODES.end(), mode) ==
      TIMETABLE_START_MODES.end()) {
    throw TimetableError(std::string(workspace_messages::UNSUPPORTED_START_MODE) + std::string(mode));
  }
  if (selected_workspace_id(session)) {
    set_school_year_setting(session, TIMETABLE_START_MODE_KEY, mode, Commit::yes, SetupRequired::yes);
  } else {
    set_setting(session, TIMETABLE_START_MODE_KEY, mode);
  }
  return std::string(mode);
}

void reset_timetable_start_mode(Session& session) {
  if (selected_workspace_id(session)) {
    set_school_year_setting(session, TIMETABLE_START_MODE_KEY, "", Commit::yes, SetupRequired::yes);
  } else {
    set_setting(session, TIMETABLE_START_MODE_KEY, "");
  }
}

}  // namespace dorvas
