/*
 * Collects every spelling of teacher, subject, class, group and room names in a project and can
 * rewrite the stored ones to a single form. One list of tables and columns drives both the reading
 * and the writing, so cells are found by position and the two must agree on the layout. Master
 * rows, schedule targets and counted stored spellings feed one NameSpellings per kind, which then
 * decides the rewrites. Unifying reads everything before its first update, so all decisions rest
 * on the same state; it makes no commit of its own.
 */
#include "app/services/timetable/targets/project_names.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/db/query.h"
#include "app/db/tables.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

// Which NameSpellings of ProjectNameSpellings a name belongs to.
enum NameKind : std::size_t {
  NAME_TEACHER,
  NAME_SUBJECT,
  NAME_CLASS,
  NAME_GROUP,
  NAME_ROOM,
  // Has to stay last, as it sizes the arrays indexed by kind. It is no kind itself and must not be
  // passed to `spellings_of_kind`.
  NAME_KIND_COUNT
};

NameSpellings& spellings_of_kind(ProjectNameSpellings& all, NameKind kind) {
  // The order has to match NameKind, since the kind is used directly as the index.
  NameSpellings* kinds[NAME_KIND_COUNT] = {&all.teachers, &all.subjects, &all.classes, &all.groups,
                                           &all.rooms};
  return *kinds[kind];
}
const NameSpellings& spellings_of_kind(const ProjectNameSpellings& all, NameKind kind) {
  // The cast only reuses the lookup above: nothing is written through it, and the result is const
  // again.
  return spellings_of_kind(const_cast<ProjectNameSpellings&>(all), kind);
}

struct NameColumn {
  const char* column;
  NameKind kind;
  const char* master_id_column = nullptr;  // the master row the name was taken from, where the table keeps it
};

// Holds the table definition by reference, so the definition has to outlive the list.
struct NameTable {
  const TableDef& table;
  std::vector<NameColumn> columns;
};

// The column order here fixes where each cell sits in StoredRows. Columns without a master id
// column can only be changed through the spelling rules, not through a linked row.
std::vector<NameTable> name_tables() {
  return {{table_of<TimetableLessonCard>(),
           {{"teacher_name", NAME_TEACHER, "teacher_id"},
            {"subject_name", NAME_SUBJECT, "subject_id"},
            {"class_name", NAME_CLASS},
            {"group_name", NAME_GROUP},
            {"preferred_room_name", NAME_ROOM, "preferred_room_id"}}},
          {table_of<TimetableTeachingAssignment>(),
           {{"teacher_name", NAME_TEACHER},
            {"subject_name", NAME_SUBJECT},
            {"class_name", NAME_CLASS},
            {"group_name", NAME_GROUP}}},
          {table_of<TimetablePlacement>(), {{"room_name", NAME_ROOM}}}};
}

// Item types outside these five give an empty result, and `names_of` skips their master rows.
std::optional<NameKind> kind_of_master(std::string_view item_type) {
  if (item_type == master_item_types::TEACHER) return NAME_TEACHER;
  if (item_type == master_item_types::SUBJECT) return NAME_SUBJECT;
  if (item_type == master_item_types::CLASS) return NAME_CLASS;
  if (item_type == master_item_types::GROUP) return NAME_GROUP;
  if (item_type == master_item_types::ROOM) return NAME_ROOM;
  return std::nullopt;
}

// The stored rows of every name table: the id first, then the name columns in their table's order, then
// the master id columns of those that have one, in the same order.
using StoredRows = std::vector<std::vector<Row>>;

// The result is indexed like `tables`. For lesson cards the id is cell 0, the five names are cells
// 1 to 5, and teacher_id, subject_id and preferred_room_id are cells 6 to 8.
StoredRows read_name_rows(Session& session, std::optional<std::int64_t> project,
                          const std::vector<NameTable>& tables) {
  StoredRows out;
  for (const NameTable& table : tables) {
    std::vector<std::string> columns = {"id"};
    for (const NameColumn& column : table.columns) columns.emplace_back(column.column);
    for (const NameColumn& column : table.columns) {
      if (column.master_id_column != nullptr) columns.emplace_back(column.master_id_column);
    }
    Query query(table.table);
    query.select_columns(std::move(columns));
    _workspace_where(query, project).order_by("id");
    out.push_back(session.select(query));
  }
  return out;
}

// Spellings in the order first seen, with how often, per kind: the tally feeds NameSpellings once per
// spelling rather than once per row.
class SeenTally {
 public:
  // The map holds each spelling's position in the vector, and the vector holds the counts. "A",
  // "B", "A" gives positions 0 and 1 and the counts A 2, B 1.
  void add(NameKind kind, const std::string& spelling) {
    auto& [order, counts] = kinds_[kind];
    const auto [found, inserted] = order.try_emplace(spelling, counts.size());
    if (inserted) counts.emplace_back(spelling, 0);
    ++counts[found->second].second;
  }
  void feed(ProjectNameSpellings& out) const {
    for (std::size_t kind = 0; kind < NAME_KIND_COUNT; ++kind) {
      // Walks the vector, not the map, because an unordered map would not keep the order first
      // seen.
      for (const auto& [spelling, times] : kinds_[kind].second)
        spellings_of_kind(out, static_cast<NameKind>(kind)).add_seen(spelling, times);
    }
  }

 private:
  std::pair<std::unordered_map<std::string, std::size_t>, std::vector<std::pair<std::string, std::int64_t>>>
      kinds_[NAME_KIND_COUNT];
};

// The spellings, and the visible master rows' kinds and names by id.
struct ProjectNames {
  ProjectNameSpellings spellings;
  struct Master {
    NameKind kind;
    std::string name;
    std::string key;  // name_key(name)
  };
  std::unordered_map<std::int64_t, Master> masters;
};

// Master rows and targets enter through `add_master`, stored names through `add_seen` with their
// counts. `stored` must have been read with the same `tables`.
ProjectNames names_of(Session& session, std::optional<std::int64_t> project,
                      const std::vector<NameTable>& tables, const StoredRows& stored) {
  ProjectNames names;
  ProjectNameSpellings& out = names.spellings;
  const bool has_projects = _year_has_projects(session);
  Query masters(table_of<KretaMasterData>());
  masters.where_eq("active", true).order_by("id");
  for (const KretaMasterData& row : timetable_tables::rows<KretaMasterData>(session, masters)) {
    const std::optional<NameKind> kind = kind_of_master(row.item_type);
    // A row skipped here is missing from `masters` too, so a card linked to it is treated as
    // having no link.
    if (!kind || !_master_visible_in_workspace(row, project, has_projects)) continue;
    spellings_of_kind(out, *kind).add_master(row.name);
    names.masters.try_emplace(row.id, ProjectNames::Master{*kind, row.name, name_key(row.name)});
  }
  for (const ScheduleTarget& target : active_schedule_targets(session, /*include_technical=*/true, project))
    (target.target_type == "class" ? out.classes : out.groups).add_master(target.kreta_name);

  SeenTally tally;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const Row& row : stored[t]) {
      for (std::size_t c = 0; c < tables[t].columns.size(); ++c) {
        // The shift by one steps over the id in cell 0. Cells that hold no string, such as nulls,
        // are not counted.
        if (const auto* text = std::get_if<std::string>(&row.at(c + 1)))
          tally.add(tables[t].columns[c].kind, *text);
      }
    }
  }
  tally.feed(out);
  return names;
}

}  // namespace

ProjectNameSpellings project_name_spellings(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::vector<NameTable> tables = name_tables();
  return names_of(session, project, tables, read_name_rows(session, project, tables)).spellings;
}

// Returns the number of rows updated, not of cells: a card whose teacher and subject both change
// counts once.
std::int64_t unify_project_name_spellings(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::vector<NameTable> tables = name_tables();
  const StoredRows stored = read_name_rows(session, project, tables);
  const ProjectNames names = names_of(session, project, tables, stored);
  // stored spelling -> what it becomes, per kind: a few dozen spellings stand for thousands of rows
  std::unordered_map<std::string, std::optional<std::string>> rewrites[NAME_KIND_COUNT];
  const auto rewrite = [&](NameKind kind, const std::string& text) -> const std::optional<std::string>& {
    // The empty optional put in first is filled only for a new spelling; if it stays empty, the
    // spelling is left as it is. The returned reference stays valid as the map grows, since
    // unordered_map does not move its elements on a rehash.
    auto [found, inserted] = rewrites[kind].try_emplace(text);
    if (inserted) found->second = spellings_of_kind(names.spellings, kind).rewrite(text);
    return found->second;
  };
  std::unordered_map<std::string, std::string> keys;  // name_key() of stored spellings, worked out once
  // A name taken from a master row keeps that row's spelling, even where a second master row spells the
  // same identity another way: the row id and the name must not part.
  const auto linked_master = [&](NameKind kind, const Value& id,
                                 const std::string& text) -> const std::string* {
    // An id cell without an integer means there is no link, and the spelling rules decide instead.
    const auto* master_id = std::get_if<std::int64_t>(&id);
    if (master_id == nullptr) return nullptr;
    const auto found = names.masters.find(*master_id);
    if (found == names.masters.end() || found->second.kind != kind) return nullptr;
    auto [key, inserted] = keys.try_emplace(text);
    if (inserted) key->second = name_key(text);
    // The link counts only while the stored text still has the master name's key. A card whose
    // text names something else is not overwritten with the master's name.
    if (found->second.key != key->second) return nullptr;
    return &found->second.name;
  };
  std::int64_t changed = 0;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const std::vector<NameColumn>& columns = tables[t].columns;
    for (const Row& row : stored[t]) {
      Assignments values;
      // The first master id cell comes right after the names: with five name columns that is cell
      // 6.
      std::size_t id_at = columns.size() + 1;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // The position has to move on even when the name is null and skipped below. With
        // teacher_name null, `id_at` still goes from 6 to 7, so subject_name is paired with
        // subject_id.
        const Value* master_id = columns[c].master_id_column != nullptr ? &row.at(id_at++) : nullptr;
        const auto* text = std::get_if<std::string>(&row.at(c + 1));
        if (text == nullptr) continue;
        if (const std::string* linked =
                master_id ? linked_master(columns[c].kind, *master_id, *text) : nullptr) {
          // A linked name that already matches ends the matter: the branch below is not tried, so
          // the spelling rules cannot pull it away from its master row.
          if (*linked != *text) values.emplace_back(columns[c].column, *linked);
        } else if (const std::optional<std::string>& wanted = rewrite(columns[c].kind, *text)) {
          values.emplace_back(columns[c].column, *wanted);
        }
      }
      // Rows with nothing to change are not written at all; the others get one update with all
      // their changed columns.
      if (values.empty()) continue;
      session.update_row(tables[t].table, row.at(0), values);
      ++changed;
    }
  }
  return changed;
}

}  // namespace dorvas
