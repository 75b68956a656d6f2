#include "app/app/database_page_context.h"

#include <nlohmann/json.hpp>

#include "app/core/time.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"

namespace dorvas {
namespace {

nlohmann::json workspace_view(const SchoolYearWorkspace& workspace) {
  return {{"id", workspace.id},
          {"institution_name", workspace.institution_name},
          {"school_year", workspace.school_year},
          {"ktan_import_completed", workspace.ktan_import_completed},
          {"kped_import_completed", workspace.kped_import_completed},
          {"setup_completed", workspace.setup_completed},
          {"created_at", stored_datetime_text(workspace.created_at)},
          {"last_opened_at", stored_datetime_text(workspace.last_opened_at)}};
}

nlohmann::json workspace_or_null(const std::optional<SchoolYearWorkspace>& workspace) {
  return workspace ? workspace_view(*workspace) : nlohmann::json(nullptr);
}

}  // namespace

void DatabasePageContextSources::add_settings(nlohmann::json& context) {
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& [key, value] : get_settings(session_)) settings[key] = value;
  context["settings"] = std::move(settings);
  context["workspace_migration_state"] = get_setting(session_, "school_year_workspace_migration_state", "");
}

void DatabasePageContextSources::add_school_year(nlohmann::json& context) {
  const std::optional<SchoolYearWorkspace> selected = selected_school_year_workspace(session_);
  nlohmann::json rows = nlohmann::json::array();
  for (const SchoolYearWorkspaceSummary& row : school_year_workspace_summary_rows(session_)) {
    rows.push_back({{"workspace", workspace_view(row.workspace)},
                    {"state", row.state},
                    {"state_label", row.state_label},
                    {"is_selected", row.is_selected},
                    {"is_current", row.is_current}});
  }
  context["school_year_workspace"] = workspace_or_null(selected);
  context["school_year_workspace_rows"] = std::move(rows);
  context["current_school_year_workspace"] = workspace_or_null(current_school_year_workspace(session_));
  context["school_year_workspace_state"] = selected ? nlohmann::json("active") : nlohmann::json(nullptr);
}
void DatabasePageContextSources::add_import_state(nlohmann::json&) {}
void DatabasePageContextSources::add_backup_status(nlohmann::json&) {}
void DatabasePageContextSources::add_timetable_projects(nlohmann::json&, const PageRequest&) {}
void DatabasePageContextSources::add_person_sources(nlohmann::json&, std::string_view,
                                                    const nlohmann::json&) {}

}  // namespace dorvas
