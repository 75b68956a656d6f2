/*
 * Deletes a timetable project, or what one import source brought into it, and clears or deletes
 * the rows elsewhere that name the deleted ones. Both public deletions describe the doomed rows as
 * queries and hand them to delete_rows, which releases the references first and deletes second.
 * The work runs in a savepoint that is released at its end and committed after that, so a refusal
 * thrown halfway also undoes the steps before it. Rows are looked up before the rows they are
 * found through disappear, so the order of the steps matters.
 */
#include "app/services/timetable/project_upkeep/project_deletion.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/core/bounded_json.h"
#include "app/db/settings.h"
#include "app/models/timetable_rows.h"
#include "app/services/import_registry/source_import.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

Query project_query(std::string_view table_name, std::int64_t project_id) {
  Query query(require_table(table_name));
  query.where_eq("workspace_id", project_id);
  return query;
}

// Reads the ids into memory, so the list stays usable after the rows its query filters on are
// changed or deleted. The table needs a non-null integer `id`, since std::get throws on any other
// alternative.
std::vector<std::int64_t> ids_of(Session& session, Query query) {
  std::vector<std::int64_t> ids;
  for (const Row& row : session.select(query.select_columns({"id"})))
    ids.push_back(std::get<std::int64_t>(row.at(0)));
  return ids;
}

// Makes the rows selected by `doomed` (a query over `referenced`) safe to delete: every row of another
// table that names one of them loses the reference when its column may be null, and is deleted when it
// may not (such rows only exist for their referenced row: placements, memberships, links, block items).
void release_references(Session& session, const TableDef& referenced, const Query& doomed) {
  for (const TableDef& referrer : schema_tables()) {
    // References from the table to itself are left alone.
    if (&referrer == &referenced) continue;
    for (const ForeignKeyDef& key : referrer.foreign_keys) {
      // Keys of more than one column are passed over, because the condition below compares a
      // single column with the doomed rows' `id`.
      if (key.ref_table != referenced.name || key.columns.size() != 1) continue;
      const std::string& column = key.columns.front();
      Query rows(referrer);
      rows.where(Condition::in_query(column, doomed, "id"));
      if (session.count(rows) == 0) continue;
      // The schema decides between clearing and deleting, so making a reference column nullable
      // turns a deletion of its rows into a clearing of that column.
      if (referrer.column(column)->nullable) {
        session.update_where(rows, {{column, Value()}});
      } else {
        session.delete_where(rows);
      }
    }
  }
}

// The references must go first: they are found through `doomed` as a subquery, which would select
// nothing once its rows were deleted.
void delete_rows(Session& session, const Query& doomed) {
  release_references(session, doomed.table(), doomed);
  session.delete_where(doomed);
}

// Deletes by a list of values in chunks. The project filter is built into every chunk, so an id
// belonging to another project matches nothing.
void delete_rows_in(Session& session, std::string_view table_name, std::int64_t project_id,
                    const std::string& column, const std::vector<std::int64_t>& ids) {
  for_each_id_chunk(ids, [&](std::vector<Value> chunk) {
    Query doomed = project_query(table_name, project_id);
    delete_rows(session, doomed.where_in(column, std::move(chunk)));
  });
}

// The project's cards of `source_type` with their placements.
void delete_cards_of_source(Session& session, std::int64_t project_id, std::string_view source_type) {
  // Placements need no step of their own: they name their card by `lesson_card_id`, and
  // release_references deals with them before the cards are deleted.
  Query cards = project_query("timetable_lesson_cards", project_id);
  delete_rows(session, cards.where_eq("source_type", std::string(source_type)));
}

// The targets made from `masters`, with their memberships, block items and class links, then the masters.
// Refuses with `message` while a card of the project uses one of the targets.
void delete_masters_with_targets(Session& session, std::int64_t project_id,
                                 const std::vector<std::int64_t>& masters, std::string_view message) {
  // The targets are collected and checked before anything is deleted here. Cards that the caller
  // has already removed no longer count as a use.
  std::vector<std::int64_t> targets;
  for_each_id_chunk(masters, [&](std::vector<Value> chunk) {
    for (std::int64_t id :
         ids_of(session, project_query("schedule_targets", project_id).where_in("source_id", chunk)))
      targets.push_back(id);
  });
  bool used = false;
  for_each_id_chunk(targets, [&](std::vector<Value> chunk) {
    // After the first chunk with a card in use, the short circuit spares the remaining counts.
    used = used ||
           session.count(
               project_query("timetable_lesson_cards", project_id).where_in("schedule_target_id", chunk)) > 0;
  });
  if (used) throw TimetableError(std::string(message));
  delete_rows_in(session, "schedule_targets", project_id, "id", targets);
  delete_rows_in(session, "kreta_master_data", project_id, "id", masters);
}

// Tells whether a master row came from an existing timetable by the mark in its raw JSON:
// {"source_type": "existing_timetable"} gives true. Text that does not yield an object, a missing
// mark or a mark that is not a string gives false, and the row is then kept.
bool made_by_existing_timetable(const std::string& raw_json) {
  const nlohmann::json raw = parse_bounded_json(raw_json, OnBadJson::discard);
  if (!raw.is_object()) return false;
  const auto it = raw.find("source_type");
  return it != raw.end() && it->is_string() && it->get<std::string>() == "existing_timetable";
}

// Maps a master-data source key to the item type of its rows, so "kreta_rooms" gives "room". Other
// keys give nullopt, and delete_project_source then skips the master rows.
std::optional<std::string_view> master_item_type(std::string_view key) {
  if (key == "kreta_classes") return "class";
  if (key == "kreta_groups") return "group";
  if (key == "kreta_subjects") return "subject";
  if (key == "kreta_rooms") return "room";
  return std::nullopt;
}

void delete_project_settings(Session& session, std::int64_t project_id) {
  const std::string prefix = workspace_setting_key(project_id, "");
  Query query(app_settings_table());
  query.where("key", Op::like, prefix + "%").select_columns({"key"});
  std::vector<Value> keys;
  for (const Row& row : session.select(query)) {
    const auto& key = std::get<std::string>(row.at(0));
    // LIKE treats an underscore in the prefix as a wildcard for one character, so the select may
    // return keys of other settings. The exact comparison keeps those out of the deletion.
    if (key.starts_with(prefix)) keys.emplace_back(key);
  }
  if (!keys.empty()) session.delete_where(Query(app_settings_table()).where_in("key", std::move(keys)));
}

}  // namespace

void _delete_project_import_sources(Session& session, std::int64_t project_id,
                                    std::optional<std::string_view> source_key) {
  Query sources = project_query("import_sources", project_id);
  if (source_key) sources.where_eq("source_key", std::string(*source_key));
  remove_sources(session, ids_of(session, sources));
}

std::optional<TimetableWorkspace> delete_workspace(Session& session, std::int64_t project_id) {
  const std::optional<TimetableWorkspace> project = find_workspace(session, project_id);
  if (!project) return std::nullopt;
  {
    // The inner block ends the savepoint before the commit below. An exception before release()
    // leaves the project whole.
    Savepoint scope = session.begin_nested();
    // Rows that name others come before the rows they name: placements name cards, cards name
    // targets, and targets name master data. A new project table belongs in this list ahead of the
    // tables it refers to.
    for (const std::string_view name :
         {"timetable_conflicts", "timetable_placements", "timetable_lesson_cards",
          "timetable_teaching_assignments", "target_memberships", "schedule_target_class_links",
          "parallel_block_items", "parallel_blocks", "schedule_targets", "kreta_master_data"}) {
      delete_rows(session, project_query(name, project_id));
    }
    // The project's timetable findings are known by their hidden context; findings of the year without
    // one are no project's to delete.
    session.delete_where(Query(require_table("data_quality_issues"))
                             .where_eq("entity_type", std::string(timetable_finding_keys::ENTITY_TYPE))
                             .where_eq("normalized_value", timetable_finding_context(project_id)));
    _delete_project_import_sources(session, project_id);
    // Batches follow the master data and the import sources, as master rows name their batch by
    // `import_batch_id`.
    delete_rows(session, project_query("import_batches", project_id));
    delete_rows(session, project_query("export_logs", project_id));
    delete_project_settings(session, project_id);
    Query self(table_of<TimetableWorkspace>());
    // The project row goes last. Going through delete_rows also releases references from tables
    // that have no step above.
    delete_rows(session, self.where_eq("id", project_id));
    scope.release();
  }
  session.commit();
  // From here on the deletion is committed, so a failure while choosing the next project does not
  // bring the old one back. The deleted project is unbound before the remaining ones are listed.
  if (current_workspace_id(session) == project_id) set_workspace_context(session, nullptr);

  const std::vector<TimetableWorkspace> remaining = list_workspaces(session);
  if (remaining.empty()) {
    set_setting(session, active_workspace_key(session), "");
    set_workspace_context(session, nullptr);
    return std::nullopt;
  }
  return activate_workspace(session, remaining.front().id);
}

bool delete_project_source(Session& session, std::int64_t project_id, std::string_view source_key) {
  std::optional<TimetableWorkspace> project = find_workspace(session, project_id);
  // The configuration is looked up even without a project, so the missing project is tested first
  // in the condition below and both cases end in the same refusal.
  const auto& sources = project_source_config(project ? &*project : nullptr).sources;
  if (!project || std::none_of(sources.begin(), sources.end(),
                               [&](const ProjectSource& source) { return source.key == source_key; })) {
    throw TimetableError(std::string(workspace_messages::SOURCE_NOT_FOUND));
  }
  // A batch keeps its source key in `export_type`. The query is used again at the end to delete
  // these batches.
  Query batches_query = project_query("import_batches", project_id);
  batches_query.where_eq("export_type", std::string(source_key));
  const std::vector<std::int64_t> batches = ids_of(session, batches_query);
  if (batches.empty()) return false;

  Savepoint scope = session.begin_nested();
  if (source_key == "ttf") {
    delete_cards_of_source(session, project_id, "ttf");
    delete_rows(session, project_query("timetable_teaching_assignments", project_id));
  } else if (source_key == "existing_timetable") {
    // The imported cards go before the masters are checked, so a card found there is one the
    // import did not make, which is what the refusal message speaks of.
    delete_cards_of_source(session, project_id, "orarend_import");
    std::vector<std::int64_t> masters;
    // The mark sits inside the JSON text, so the project's master rows are read and filtered here
    // instead of in the query.
    for (const KretaMasterData& master :
         timetable_tables::project_rows<KretaMasterData>(session, project_id)) {
      if (made_by_existing_timetable(master.raw_data_json)) masters.push_back(master.id);
    }
    delete_masters_with_targets(session, project_id, masters,
                                workspace_messages::SOURCE_USED_BY_MANUAL_CARDS);
  } else if (const auto item_type = master_item_type(source_key)) {
    // No cards are deleted for a master-data source, so any card using one of its targets refuses
    // the deletion. The masters are found through their batches, which therefore must still exist
    // at this point.
    std::vector<std::int64_t> masters;
    for_each_id_chunk(batches, [&](std::vector<Value> chunk) {
      Query query = project_query("kreta_master_data", project_id);
      query.where_eq("item_type", std::string(*item_type)).where_in("import_batch_id", std::move(chunk));
      for (std::int64_t id : ids_of(session, query)) masters.push_back(id);
    });
    delete_masters_with_targets(session, project_id, masters, workspace_messages::SOURCE_USED_BY_CARDS);
  }
  delete_rows(session, project_query("timetable_conflicts", project_id));
  _delete_project_import_sources(session, project_id, source_key);
  delete_rows(session, batches_query);
  // These two sources carry the timetable itself; removing a master-data source leaves the mark as
  // it is.
  if (source_key == "ttf" || source_key == "existing_timetable") {
    session.update_row(table_of<TimetableWorkspace>(), project_id, {{"legacy_reimport_required", false}});
  }
  // Runs after the batches are gone, so the state is worked out without them, and with Commit::no
  // so that it stays inside the savepoint.
  refresh_workspace_source_state(session, *project, Commit::no);
  scope.release();
  session.commit();
  return true;
}

}  // namespace dorvas
