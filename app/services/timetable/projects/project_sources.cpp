/*
 * Decides what a project still has to import and whether it may be used. A fixed table gives the
 * sources of each creation mode; the required ones are compared with the project's import batches,
 * and those without a successful batch are the missing ones. The refresh function runs this chain
 * from mode to keys to batches, then writes the pending list and the status in one row update. The
 * order of the table runs through to the stored list, so reordering the sources of a mode changes
 * that text too.
 */
#include "app/services/timetable/projects/project_sources.h"

#include <algorithm>

#include "app/core/canonical_json.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

// The configurations are built on the first call and live until the program ends, so callers may
// keep the returned reference. Their texts are views of literals and need no owner.
const ProjectSourceConfig& project_source_config(std::string_view creation_mode) {
  static const ProjectSource kClasses{"kreta_classes", false, "Osztályok"};
  static const ProjectSource kGroups{"kreta_groups", false, "Csoportok"};
  static const ProjectSource kSubjects{"kreta_subjects", false, "Tantárgyak"};
  static const ProjectSource kRooms{"kreta_rooms", false, "Termek"};
  static const ProjectSource kTtf{"ttf", false, "TTF fájl"};
  static const ProjectSource kExisting{"existing_timetable", false, "DORVAS / KRÉTA órarendfájl"};
  // Works on a copy, so the same source can be required in one mode and optional in another:
  // kClasses stays optional in kManual although kKreta demands it.
  const auto required = [](ProjectSource source) {
    source.required = true;
    return source;
  };
  static const ProjectSourceConfig kManual{"Adatforrások", {kClasses, kGroups, kSubjects, kRooms}};
  static const ProjectSourceConfig kKreta{
      "TTF import",
      {required(kTtf), required(kClasses), required(kGroups), required(kSubjects), required(kRooms)}};
  static const ProjectSourceConfig kExistingExport{"Órarend import", {required(kExisting)}};
  // Offers all six sources but requires none, so a legacy project has nothing missing and a
  // refresh makes it ready.
  static const ProjectSourceConfig kLegacy{"Adatforrások",
                                           {kTtf, kExisting, kClasses, kGroups, kSubjects, kRooms}};
  static const ProjectSourceConfig kCopy{"Adatforrások", {}};
  if (creation_mode == creation_modes::KRETA_IMPORTS) return kKreta;
  if (creation_mode == creation_modes::EXISTING_EXPORT) return kExistingExport;
  if (creation_mode == creation_modes::LEGACY) return kLegacy;
  if (creation_mode == creation_modes::COPY) return kCopy;
  return kManual;
}

const ProjectSourceConfig& project_source_config(const TimetableWorkspace* project) {
  return project_source_config(project ? std::string_view(project->creation_mode)
                                       : creation_modes::MANUAL_EMPTY);
}

std::string project_import_tab_label(const TimetableWorkspace* project) {
  return std::string(project_source_config(project).tab_label);
}

// The keys are copied into strings of their own. For "kreta_imports" that gives ttf,
// kreta_classes, kreta_groups, kreta_subjects, kreta_rooms; for "manual_empty" nothing.
std::vector<std::string> import_requirements(std::string_view creation_mode) {
  std::vector<std::string> keys;
  for (const ProjectSource& source : project_source_config(creation_mode).sources) {
    if (source.required) keys.emplace_back(source.key);
  }
  return keys;
}

// Has an answer for modes that wait for nothing as well, so callers must first check that the list
// of missing sources is not empty.
std::string_view waiting_status(std::string_view creation_mode) {
  return creation_mode == creation_modes::EXISTING_EXPORT ? workspace_statuses::AWAITING_EXISTING_EXPORT
                                                          : workspace_statuses::AWAITING_IMPORTS;
}

namespace {

// The batches of `source_key` in the project (none: of no project), newest created_at first, then id.
Query project_batches(std::string_view source_key, std::optional<std::int64_t> project_id) {
  Query query(table_of<ImportBatch>());
  query.where_eq("export_type", std::string(source_key));
  // Batches of no project hold null in this column, which an SQL equality test does not match,
  // hence the separate null condition.
  if (project_id) {
    query.where_eq("workspace_id", *project_id);
  } else {
    query.where_null("workspace_id");
  }
  query.order_by("created_at", Direction::desc).order_by("id", Direction::desc);
  return query;
}

}  // namespace

std::optional<ImportBatch> latest_successful_project_batch(Session& session, std::int64_t project_id,
                                                           std::string_view source_key) {
  return _latest_successful_project_batch(session, source_key, project_id);
}

std::optional<ImportBatch> _latest_project_batch(Session& session, std::string_view source_key,
                                                 std::optional<std::int64_t> project_id) {
  Query query = project_batches(source_key, project_id);
  query.limit(1);
  std::vector<ImportBatch> found = timetable_tables::rows<ImportBatch>(session, query);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<ImportBatch> _latest_successful_project_batch(Session& session, std::string_view source_key,
                                                            std::optional<std::int64_t> project_id) {
  Query query = project_batches(source_key, project_id);
  query.where("row_count", Op::gt, std::int64_t{0});
  // Example: a batch with row_count 40 and imported_count 0 still satisfies "ttf", but not
  // "kreta_rooms".
  if (source_key != "ttf") query.where("imported_count", Op::gt, std::int64_t{0});
  // The status is tested here and not in the query, so the query must not be limited to one row:
  // the newest batch may have failed while an older one succeeded. The rows come newest first, so
  // the first match is the answer.
  for (ImportBatch& batch : timetable_tables::rows<ImportBatch>(session, query)) {
    // A status shorter than six characters simply fails the comparison. "Imported" and "IMPORT"
    // pass, "Failed import" does not.
    if (equals_ignoring_ascii_case(std::string_view(batch.status).substr(0, 6), "import"))
      return std::move(batch);
  }
  return std::nullopt;
}

std::string pending_sources_json(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_string(out, keys[i]);
  }
  return out + "]";
}

std::vector<std::string> missing_required_sources(Session& session, std::string_view creation_mode,
                                                  std::optional<std::int64_t> project_id) {
  std::vector<std::string> missing;
  for (const std::string& key : import_requirements(creation_mode)) {
    // The test for a project comes first because the id is dereferenced after it. With a project,
    // each required key costs one query.
    if (!project_id || !latest_successful_project_batch(session, *project_id, key)) missing.push_back(key);
  }
  return missing;
}

std::vector<std::string> refresh_workspace_source_state(Session& session, TimetableWorkspace& project,
                                                        Commit commit) {
  std::vector<std::string> missing = missing_required_sources(session, project.creation_mode, project.id);
  Assignments values{{"pending_missing_sources_json", pending_sources_json(missing)}};
  if (!missing.empty()) {
    values.emplace_back("status", std::string(waiting_status(project.creation_mode)));
    // Both marks become null, so a project that loses a required batch and later regains it gets a
    // new initialisation time.
    values.emplace_back("source_initialized_at", Value());
    values.emplace_back("source_version", Value());
  } else {
    values.emplace_back("status", std::string(workspace_statuses::READY));
    // Tested on the caller's copy of the project: a time already set there is kept, so repeated
    // refreshes of a ready project do not move it.
    if (!project.source_initialized_at) values.emplace_back("source_initialized_at", now_utc());
  }
  values.emplace_back("updated_at", now_utc());
  session.update_row(table_of<TimetableWorkspace>(), project.id, values);
  if (commit == Commit::yes) session.commit();
  // The caller's object is replaced by the stored row, so its status and marks match what was just
  // written, also when the commit is left to the caller.
  project = reloaded_workspace(session, project.id);
  return missing;
}

}  // namespace dorvas
