/*
 * Fills the JSON context that the page templates read, one group of keys per method, all through
 * the single session the object was given. Each method writes its own keys and reads none that
 * another wrote. Database rows become JSON objects, and a missing row becomes null. The timetable
 * group does more than read: taking the last action's message also clears it, so calling that
 * method twice for one page would lose the message.
 */
#include "app/app/database_page_context.h"

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/page_request.h"
#include "app/app/template_rows.h"
#include "app/app/timetable/timetable_messages.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/importers/source_help.h"
#include "app/importers/source_queries.h"
#include "app/models/import_catalogue.h"
#include "app/services/backups/backups.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/project_summary.h"
#include "app/services/timetable/projects/projects.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

const TableDef& import_batches_table() { return require_table("import_batches"); }

// The newest global batch of any supported key, whatever its status; newest by creation time, then id.
std::optional<ImportBatch> newest_supported_batch(Session& session) {
  std::vector<Value> keys;
  for (const std::string_view key : supported_import_keys()) keys.emplace_back(std::string(key));
  Query query(import_batches_table());
  // A null workspace_id marks a global batch, and the school-year scope narrows those further.
  // Creation times can tie, so the id decides: of batches 7 and 8 with the same stamp, 8 comes
  // first.
  query.where_null("workspace_id")
      .where_in("export_type", std::move(keys))
      .where(_global_school_year_scope(session, import_batches_table()))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc);
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<ImportBatch>(row->values());
}

// The tone also sets the ARIA role: "danger" becomes an alert, which screen readers announce at
// once, while any other tone becomes a status, which waits its turn.
json timetable_notice_view(std::string text, std::string_view tone) {
  return {{"text", std::move(text)}, {"tone", tone}, {"role", tone == "danger" ? "alert" : "status"}};
}

// What a project action's redirect flag tells on the page it lands on; false when the query has none. The
// notice names its flag, so the page can take it out of the address once shown: a reload of the page or
// the way back to it must not confirm the action a second time.
json project_flag_notice(const PageRequest& request, const std::optional<TimetableWorkspace>& active) {
  // A flag counts as set by having any text that is not blank, whatever the text says: a value of
  // 0 sets it just as 1 does, while an empty value or one of spaces does not.
  const auto flagged = [&](std::string_view key) {
    return !trim_space(query_value(request.query, key).value_or("")).empty();
  };
  const auto notice = [](std::string_view flag, std::string text) {
    json view = timetable_notice_view(std::move(text), "success");
    view["flag"] = flag;
    return view;
  };
  // Carries its own leading space, so the sentence for a new project reads correctly both with a
  // name in it and, when no project is active, without one.
  const std::string named = active ? " „" + active->name + "”" : std::string();
  // The first flag set in this order wins. A query with both workspace_created and
  // workspace_deleted reports only the creation.
  if (flagged("workspace_created"))
    return notice("workspace_created", "Az új órarend" + named + " létrejött.");
  if (flagged("workspace_switched"))
    return notice("workspace_switched", active ? "Átváltott a(z) „" + active->name + "” órarendre."
                                               : std::string("Az órarendváltás megtörtént."));
  if (flagged("workspace_renamed")) return notice("workspace_renamed", "Az órarend új neve mentve.");
  if (flagged("workspace_duplicated"))
    return notice("workspace_duplicated", "Az órarend másolata elkészült.");
  if (flagged("workspace_deleted")) return notice("workspace_deleted", "Az órarend törlése sikerült.");
  return false;
}

}  // namespace

json backup_status_view(const BackupStatus& status) {
  json entries = json::array();
  for (const BackupLogEntry& entry : status.log_entries) {
    // The stored stamp goes out beside its display form, so a template can show the local time and
    // still have the original value.
    entries.push_back({{"created_at", entry.created_at},
                       {"created_at_display", local_stamp_display(entry.created_at)},
                       {"filename", entry.filename},
                       {"path", entry.path},
                       {"reason", entry.reason},
                       {"result", entry.result},
                       {"size", entry.size}});
  }
  return {{"enabled", status.enabled},
          {"last_at", status.last_at},
          {"last_at_display", local_stamp_display(status.last_at)},
          {"next_planned", status.next_planned},
          {"count", status.count},
          {"folder", status.folder},
          {"retention", status.retention},
          {"database_size", status.database_size},
          {"last_result", status.last_result},
          {"latest_file", status.latest_file},
          {"log_entries", std::move(entries)}};
}

void DatabasePageContextSources::add_settings(nlohmann::json& context) {
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& [key, value] : get_settings(session_)) settings[key] = value;
  context["settings"] = std::move(settings);
  // Also handed over under a key of its own, where an unset state reads as an empty string; in the
  // settings object an unset key may simply be absent.
  context["workspace_migration_state"] = get_setting(session_, "school_year_workspace_migration_state", "");
}

void DatabasePageContextSources::add_school_year(nlohmann::json& context) {
  const std::optional<SchoolYearWorkspace> selected = selected_school_year_workspace(session_);
  nlohmann::json rows = nlohmann::json::array();
  for (const SchoolYearWorkspaceSummary& row : school_year_workspace_summary_rows(session_)) {
    rows.push_back({{"workspace", row_view(row.workspace)},
                    {"state", row.state},
                    {"state_label", row.state_label},
                    {"is_selected", row.is_selected},
                    {"is_current", row.is_current}});
  }
  // The selected year and the current year are looked up separately and may differ, so each has
  // its own key, and either can be null.
  context["school_year_workspace"] = row_or_null(selected);
  context["school_year_workspace_rows"] = std::move(rows);
  context["current_school_year_workspace"] = row_or_null(current_school_year_workspace(session_));
  // Says only whether a year is selected: "active" even while that year's setup is unfinished,
  // null without a selection.
  context["school_year_workspace_state"] = selected ? nlohmann::json("active") : nlohmann::json(nullptr);
}

void DatabasePageContextSources::add_import_state(nlohmann::json& context) {
  // This batch may have failed, while active_sources below takes only successful ones. After a
  // good import followed by a failed one of the same key, last_import shows the failure and
  // active_sources still holds the good batch.
  context["last_import"] = row_or_null(newest_supported_batch(session_));
  json active = json::object();
  for (const std::string_view key : supported_import_keys()) {
    // A key without a successful batch gets no entry at all, not a null one.
    if (const auto batch = _latest_successful_batch(session_, key))
      active[std::string(key)] = row_view(*batch);
  }
  context["active_sources"] = std::move(active);
  json help = json::object();
  for (const auto& [key, entry] : source_help_mapping()) {
    help[key] = {{"title", entry.title},
                 {"description", entry.description},
                 {"path", entry.path},
                 {"note", entry.note ? json(*entry.note) : json(nullptr)}};
  }
  context["source_help_content"] = std::move(help);
}

void DatabasePageContextSources::add_backup_status(nlohmann::json& context) {
  context["backup_status"] = backup_status_view(backup_status(session_));
}

void DatabasePageContextSources::add_timetable_projects(nlohmann::json& context, const PageRequest& request) {
  json rows = json::array();
  std::optional<TimetableWorkspace> active;
  for (const WorkspaceSummaryRow& row : workspace_summary_rows(session_)) {
    // The active project is picked out of the summary rows, and the tab label, the chooser and the
    // flag notice below all depend on it, so this loop has to run first.
    if (row.is_active) active = row.workspace;
    rows.push_back({{"workspace", row_view(row.workspace)},
                    {"card_count", row.card_count},
                    {"placement_count", row.placement_count},
                    {"status_label", row.status_label},
                    {"is_active", row.is_active}});
  }
  // The summary resolved (and bound) the active project already; without projects there is none.
  context["active_timetable_workspace"] = row_or_null(active);
  context["timetable_workspace_rows"] = std::move(rows);
  context["timetable_import_tab_label"] = project_import_tab_label(active ? &*active : nullptr);
  // Offered only while no project is active, and only the exact value 1 dismisses it; "true" would
  // leave it showing.
  context["show_timetable_workspace_chooser"] =
      !active && query_value(request.query, "dismiss_new_timetable").value_or("") != "1";

  // The outcome of the last timetable action is shown once, on the page the action's redirect reached:
  // reading it clears it. A toast that already says the same text stands for it.
  const TimetableMessage last = take_timetable_last_message(session_);
  // Both texts are trimmed and must then match in full; a toast that merely contains the message
  // does not count. The message has been taken by now, so one held back for its toast is not shown
  // on a later page either.
  const bool toasted = trim_space(query_value(request.query, "toast").value_or("")) == trim_space(last.text);
  if (!last.text.empty() && !toasted) {
    context["timetable_notice"] = timetable_notice_view(last.text, last.tone);
  } else if (query_value(request.query, "repair_error") == "1") {
    // Reached only when no stored message is shown, so a message from the last action takes
    // precedence over the repair_error flag.
    context["timetable_notice"] =
        timetable_notice_view(std::string(timetable_messages::REPAIR_FAILED), "danger");
  } else {
    // Set to false rather than left out, so the key exists on each path and a template can test it
    // directly.
    context["timetable_notice"] = false;
  }
  // Has its own key apart from timetable_notice, so one page can carry both a stored message and
  // the confirmation of a project action.
  context["timetable_flag_notice"] = project_flag_notice(request, active);
}
void DatabasePageContextSources::add_person_sources(nlohmann::json&, std::string_view,
                                                    const nlohmann::json&) {}

}  // namespace dorvas
