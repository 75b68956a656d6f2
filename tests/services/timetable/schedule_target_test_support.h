/*
 * Seeds and reads back the rows that schedule-target tests work on, through the session the caller
 * passes in. The add methods insert a project, a master row or a target and return the new id,
 * which later calls take as project or parent. A master row added without a batch gets its
 * project's batch, inserted on first need. The reading methods turn stored rows into model
 * objects, so a test compares what the tables hold. Nothing here calls commit; that is left to the
 * test.
 */
#pragma once
// Rows for the schedule-target tests: projects, master rows with their spreadsheet columns, targets and
// the links of a project as comparable tuples.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/spaced_json.h"
#include "app/models/row_mapping.h"
#include "app/models/timetable_rows.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas::testing {

class ScheduleTargetTest : public TimetableProjectTest {
 protected:
  std::int64_t add_project(Session& s, std::string name) const {
    return s.insert(require_table("timetable_workspaces"),
                    {{"name", std::move(name)}, {"school_year", "2026/2027"}});
  }

  // A KRÉTA master row (imported through `batch` when given) whose spreadsheet row is `columns`.
  std::int64_t add_master(Session& s, std::optional<std::int64_t> project, std::string item_type,
                          std::string name, nlohmann::ordered_json columns = nlohmann::ordered_json::object(),
                          bool active = true, std::optional<std::string> category = std::nullopt,
                          std::optional<std::int64_t> batch = std::nullopt) const {
    KretaMasterData row;
    row.workspace_id = project;
    // A batch given by the caller wins; otherwise batch_for finds or inserts one, so a row added
    // here always has a batch.
    row.import_batch_id = batch ? batch : std::optional<std::int64_t>(batch_for(s, project));
    row.item_type = std::move(item_type);
    row.name = std::move(name);
    row.category = std::move(category);
    row.active = active;
    row.raw_data_json = spaced_json(columns);
    return s.insert(require_table("kreta_master_data"), to_insert_values(row));
  }

  std::int64_t add_target(Session& s, std::optional<std::int64_t> project, std::string type,
                          std::string kreta_name, std::optional<std::int64_t> parent = std::nullopt,
                          bool active = true) const {
    ScheduleTarget target;
    target.workspace_id = project;
    target.target_type = std::move(type);
    // The name goes into both columns, and this copy has to come before the move on the next line,
    // which leaves the parameter's content unspecified.
    target.name = kreta_name;
    target.kreta_name = std::move(kreta_name);
    target.parent_class_id = parent;
    target.is_active = active;
    return s.insert(require_table("schedule_targets"), to_insert_values(target));
  }

  ScheduleTarget target(Session& s, std::int64_t id) const {
    // An id with no row makes value() throw, so a wrong id ends the test instead of yielding a
    // default target.
    return from_row<ScheduleTarget>(s.get(require_table("schedule_targets"), id).value().values());
  }
  KretaMasterData master(Session& s, std::int64_t id) const {
    return from_row<KretaMasterData>(s.get(require_table("kreta_master_data"), id).value().values());
  }

  std::vector<ScheduleTarget> targets_of(Session& s, std::optional<std::int64_t> project) const {
    Query query(require_table("schedule_targets"));
    if (project) {
      query.where_eq("workspace_id", *project);
    } else {
      // SQL equality never matches null, so rows without a project need their own condition.
      query.where_null("workspace_id");
    }
    std::vector<ScheduleTarget> out;
    // Ordering by id gives a fixed order, so results can be compared as vectors.
    for (const Row& row : s.select(query.order_by("id")))
      out.push_back(from_row<ScheduleTarget>(row.values()));
    return out;
  }

  std::vector<ScheduleTargetClassLink> links_of(Session& s, std::int64_t project) const {
    Query query(require_table("schedule_target_class_links"));
    std::vector<ScheduleTargetClassLink> out;
    for (const Row& row : s.select(query.where_eq("workspace_id", project).order_by("id")))
      out.push_back(from_row<ScheduleTargetClassLink>(row.values()));
    return out;
  }

 private:
  // One class-and-group batch per project, so master rows count as imported.
  std::int64_t batch_for(Session& s, std::optional<std::int64_t> project) const {
    Query query(require_table("import_batches"));
    if (project) {
      query.where_eq("workspace_id", *project);
    } else {
      query.where_null("workspace_id");
    }
    // Looking before inserting lets later master rows of a project reuse the batch of the first;
    // rows without a project share one with a null project.
    if (const auto row = s.select_first(query.where_eq("export_type", std::string("kreta_groups"))))
      return std::get<std::int64_t>((*row)["id"]);
    ImportBatch batch;
    batch.workspace_id = project;
    batch.export_type = "kreta_groups";
    batch.filename = "csoportok.xlsx";
    batch.stored_path = "/stored/csoportok.xlsx";
    batch.status = "Importálva";
    return s.insert(require_table("import_batches"), to_insert_values(batch));
  }
};

}  // namespace dorvas::testing
