#include "app/app/database_page_context.h"

#include <nlohmann/json.hpp>

#include "app/db/settings.h"

namespace dorvas {

void DatabasePageContextSources::add_settings(nlohmann::json& context) {
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& [key, value] : get_settings(session_)) settings[key] = value;
  context["settings"] = std::move(settings);
  context["workspace_migration_state"] = get_setting(session_, "school_year_workspace_migration_state", "");
}

void DatabasePageContextSources::add_school_year(nlohmann::json&) {}
void DatabasePageContextSources::add_import_state(nlohmann::json&) {}
void DatabasePageContextSources::add_backup_status(nlohmann::json&) {}
void DatabasePageContextSources::add_timetable_projects(nlohmann::json&, const PageRequest&) {}
void DatabasePageContextSources::add_person_sources(nlohmann::json&, std::string_view,
                                                    const nlohmann::json&) {}

}  // namespace dorvas
