// The authoritative fingerprint of a project's timetable, which an undo or redo entry expects.
//
// The canonical JSON document is written straight from the rows, members in their sorted order, rather
// than built as a JSON tree first: the fingerprint runs twice per undo or redo over every card and
// placement of the project, and the tree cost several times the query. The bytes are those
// canonical_json would give for the same document.

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/time.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/table_access.h"
#include "app/services/timetable_edit_commands/history_store.h"

namespace dorvas {

namespace {

// One member of the document: the stored column and the name it goes under.
struct Member {
  std::string_view column;
  // The key written to the document. It differs from the column in places, so schedule_target_id
  // is read from the row but written as target_id.
  std::string_view name;
};

// Sorted by `name`.
constexpr std::array<Member, 12> CARD_MEMBERS = {{{"class_name", "class_name"},
                                                  {"default_week_type", "default_week_type"},
                                                  {"group_name", "group_name"},
                                                  {"id", "id"},
                                                  {"is_placed", "is_placed"},
                                                  {"preferred_room_id", "preferred_room_id"},
                                                  {"preferred_room_name", "preferred_room_name"},
                                                  {"schedule_target_id", "target_id"},
                                                  {"teacher_id", "teacher_id"},
                                                  {"teacher_name", "teacher_name"},
                                                  {"updated_at", "updated_at"},
                                                  {"week_assignment", "week_assignment"}}};
// The order follows the written names, not the columns: lesson_card_id comes first because it goes
// out as card_id, which sorts before day. append_rows writes members in array order without
// sorting, so a new entry must be put in its sorted place or the bytes stop being canonical.
constexpr std::array<Member, 10> PLACEMENT_MEMBERS = {{{"lesson_card_id", "card_id"},
                                                       {"day", "day"},
                                                       {"id", "id"},
                                                       {"period", "period"},
                                                       {"room_name", "room_name"},
                                                       {"schedule_target_id", "target_id"},
                                                       {"updated_at", "updated_at"},
                                                       {"validity_end", "validity_end"},
                                                       {"validity_start", "validity_start"},
                                                       {"week_type", "week_type"}}};

// Time stamps and dates as ISO 8601 text.
void append_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A null column is written as null and stays distinct from an empty text, which becomes
        // "".
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // Floating-point numbers have more than one possible spelling, so canonical_json chooses
          // it.
          out += canonical_json(nlohmann::json(v));
        } else if constexpr (std::is_same_v<T, DateTime>) {
          std::string text = stored_datetime_text(v);
          // Index 10 is the character right after the ten of YYYY-MM-DD, so 2026-09-01 followed by
          // 08:15:00 becomes 2026-09-01T08:15:00.
          text[10] = 'T';
          append_json_string(out, text);
        } else if constexpr (std::is_same_v<T, Date>) {
          append_json_string(out, stored_date_text(v));
        } else {
          // Whatever the branches above did not take is written as a quoted JSON string; a new
          // alternative in Value needs its own branch unless it is text.
          append_json_string(out, v);
        }
      },
      value);
}

// Appends one table's rows of the project as a JSON array of objects; N is deduced from the member
// array, so the query and the output follow the same list.
template <std::size_t N>
void append_rows(std::string& out, Session& db, const TableDef& table, std::int64_t project_id,
                 const std::array<Member, N>& members) {
  std::vector<std::string> columns;
  for (const Member& member : members) columns.emplace_back(member.column);
  Query query(table);
  // The fixed order by id is part of the fingerprint: the same rows read in another order would
  // give other bytes and so another hash.
  query.select_columns(columns).where_eq("workspace_id", project_id).order_by("id");
  out += '[';
  bool first_row = true;
  // A project without rows skips the loop and leaves [], so an empty table still yields valid
  // JSON.
  for (const Row& row : db.select(query)) {
    if (!first_row) out += ',';
    first_row = false;
    out += '{';
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) out += ',';
      append_json_string(out, members[i].name);
      out += ':';
      // Values are fetched by column name, so the order of the selected columns does not matter
      // here.
      append_value(out, row[members[i].column]);
    }
    out += '}';
  }
  out += ']';
}

}  // namespace

// Hashes the project's row, its cards, its placements and the scope as one document. Only
// timetable_id selects rows; the other two scope ids are just written into the text, so the same
// timetable under another scope has another fingerprint.
std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope) {
  Query project(timetable_tables::table_of<TimetableWorkspace>());
  project.select_columns({"id", "status", "school_year_workspace_id", "updated_at"})
      .where_eq("id", scope.timetable_id);
  const std::optional<Row> row = db.select_first(project);
  // The word "missing" can't collide with a real result, which is a hexadecimal SHA-256 digest.
  if (!row || std::get<std::int64_t>((*row)["id"]) != scope.timetable_id) return "missing";
  // {"cards":[...],"placements":[...],"scope":{...},"workspace":{...}}
  std::string out = "{\"cards\":";
  append_rows(out, db, timetable_tables::table_of<TimetableLessonCard>(), scope.timetable_id, CARD_MEMBERS);
  out += ",\"placements\":";
  append_rows(out, db, timetable_tables::table_of<TimetablePlacement>(), scope.timetable_id,
              PLACEMENT_MEMBERS);
  // The keys are in sorted order, not that of the struct: workspace_id 3 with project and
  // timetable 12 gives {"project_id":12,"timetable_id":12,"workspace_id":3}.
  out += ",\"scope\":{\"project_id\":" + std::to_string(scope.project_id) +
         ",\"timetable_id\":" + std::to_string(scope.timetable_id) +
         ",\"workspace_id\":" + std::to_string(scope.workspace_id) + "}";
  // The row's id is selected for the test above but not repeated here, since the scope already
  // carries it as timetable_id.
  out += ",\"workspace\":{\"school_year_workspace_id\":";
  append_value(out, (*row)["school_year_workspace_id"]);
  out += ",\"status\":";
  append_value(out, (*row)["status"]);
  out += ",\"updated_at\":";
  // Because the project's own time stamp is hashed, a changed updated_at alters the fingerprint
  // even when every card and placement is the same.
  append_value(out, (*row)["updated_at"]);
  out += "}}";
  return sha256_hex(out);
}

}  // namespace dorvas
