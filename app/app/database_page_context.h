#pragma once
// The page-context groups of the running program, read through one request's database session.
//
// Complete: add_settings, add_school_year (the selected and the current school year, the school-year
// list), add_import_state (the newest batch of a supported key, the active batch of each key, the source
// help), add_backup_status and add_timetable_projects (the active project and the project list of
// workspace_summary_rows; finding the active project may store it, which commits). Rows are handed over
// column by column, dates and date-times in their stored text form.
//
// Groups whose owning unit is not built yet add nothing, so their keys are absent from the context
// (templates treat an absent key as empty) rather than filled with made-up values:
//   add_person_sources       source_context, guardian / employee contacts              - people pages
// Each of those units replaces its empty body here when it lands.

#include "app/app/page_context.h"
#include "app/db/session.h"

namespace dorvas {

struct BackupStatus;

// The backup status as the pages read it (the context key backup_status, the settings page's backup
// panel): its fields under their own names, log_entries as a list of objects.
nlohmann::json backup_status_view(const BackupStatus& status);

class DatabasePageContextSources : public PageContextSources {
 public:
  // `session` is the request's session; it must outlive this object.
  explicit DatabasePageContextSources(Session& session) : session_(session) {}

  void add_settings(nlohmann::json& context) override;
  void add_school_year(nlohmann::json& context) override;
  void add_import_state(nlohmann::json& context) override;
  void add_backup_status(nlohmann::json& context) override;
  void add_timetable_projects(nlohmann::json& context, const PageRequest& request) override;
  void add_person_sources(nlohmann::json& context, std::string_view entity_type,
                          const nlohmann::json& row_id) override;

 private:
  Session& session_;
};

}  // namespace dorvas
