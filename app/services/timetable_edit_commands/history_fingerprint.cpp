// The authoritative fingerprint of a project's timetable, which an undo or redo entry expects.

#include <nlohmann/json.hpp>

#include "app/core/canonical_json.h"
#include "app/core/time.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/table_access.h"
#include "app/services/timetable_edit_commands/history_store.h"

namespace dorvas {

namespace {

// Time stamps and dates as ISO 8601 text.
nlohmann::json json_of(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, DateTime>) {
          std::string text = stored_datetime_text(v);
          text[10] = 'T';
          return text;
        } else if constexpr (std::is_same_v<T, Date>) {
          return stored_date_text(v);
        } else {
          return v;
        }
      },
      value);
}

// The rows of `table` of the project by id, each the named columns under the names given.
nlohmann::json project_rows(Session& db, const TableDef& table, std::int64_t project_id,
                            const std::vector<std::pair<std::string, std::string>>& columns) {
  std::vector<std::string> names;
  for (const auto& [column, name] : columns) names.push_back(column);
  Query query(table);
  query.select_columns(names).where_eq("workspace_id", project_id).order_by("id");
  nlohmann::json out = nlohmann::json::array();
  for (const Row& row : db.select(query)) {
    nlohmann::json item = nlohmann::json::object();
    for (const auto& [column, name] : columns) item[name] = json_of(row[column]);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope) {
  Query project(timetable_tables::table_of<TimetableWorkspace>());
  project.select_columns({"id", "status", "school_year_workspace_id", "updated_at"})
      .where_eq("id", scope.timetable_id);
  const std::optional<Row> row = db.select_first(project);
  if (!row || std::get<std::int64_t>((*row)["id"]) != scope.timetable_id) return "missing";
  nlohmann::json document;
  document["scope"] = {{"workspace_id", scope.workspace_id},
                       {"project_id", scope.project_id},
                       {"timetable_id", scope.timetable_id}};
  document["workspace"] = {{"status", json_of((*row)["status"])},
                           {"school_year_workspace_id", json_of((*row)["school_year_workspace_id"])},
                           {"updated_at", json_of((*row)["updated_at"])}};
  document["cards"] = project_rows(db, timetable_tables::table_of<TimetableLessonCard>(), scope.timetable_id,
                                   {{"id", "id"},
                                    {"teacher_id", "teacher_id"},
                                    {"teacher_name", "teacher_name"},
                                    {"schedule_target_id", "target_id"},
                                    {"class_name", "class_name"},
                                    {"group_name", "group_name"},
                                    {"is_placed", "is_placed"},
                                    {"default_week_type", "default_week_type"},
                                    {"week_assignment", "week_assignment"},
                                    {"preferred_room_id", "preferred_room_id"},
                                    {"preferred_room_name", "preferred_room_name"},
                                    {"updated_at", "updated_at"}});
  document["placements"] =
      project_rows(db, timetable_tables::table_of<TimetablePlacement>(), scope.timetable_id,
                   {{"id", "id"},
                    {"lesson_card_id", "card_id"},
                    {"schedule_target_id", "target_id"},
                    {"day", "day"},
                    {"period", "period"},
                    {"room_name", "room_name"},
                    {"week_type", "week_type"},
                    {"validity_start", "validity_start"},
                    {"validity_end", "validity_end"},
                    {"updated_at", "updated_at"}});
  return canonical_json_sha256(document);
}

}  // namespace dorvas
