/*
 * Gives timetable and master data that belong to no workspace a home in a timetable project, then
 * hands over to the single-year data migration in a second session. The project is the existing
 * one with the lowest id, or a new legacy project when there is old data to hold. Its id flows
 * into the timetable tables, then the master data, then the schedule targets, and each stage reads
 * what the one before it wrote. Two settings steer the run: the active project, filled in only
 * when blank, and a marker that lets the reimport flags be decided once.
 */
#include "app/db/migrations/step_0003_legacy_workspace_backfills.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>

#include "app/core/bounded_json.h"
#include "app/core/spaced_json.h"
#include "app/core/time.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/session.h"

namespace dorvas {

namespace {

using migration_detail::int_value;
using migration_detail::text_value;
using ordered_json = nlohmann::ordered_json;

// One list serves two purposes: a row in one of these tables calls for a legacy project, and their
// rows without a workspace are then assigned to the chosen project.
constexpr std::array<std::string_view, 4> kBackfilledTimetableTables = {
    "timetable_teaching_assignments", "timetable_lesson_cards", "timetable_placements",
    "timetable_conflicts"};

std::optional<std::string> stored_setting(Session& session, std::string_view key) {
  const std::vector<Row> rows =
      session.query_unscoped_sql("SELECT value FROM app_settings WHERE key = ?", {Value(std::string(key))});
  if (rows.empty()) return std::nullopt;
  return text_value(rows.front().at(0));
}

// An upsert on the key, so it works whether or not the setting exists and refreshes updated_at
// either way.
void put_setting(Session& session, std::string_view key, const std::string& value) {
  session.execute_unscoped_sql(
      "INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {Value(std::string(key)), Value(value), Value(stored_datetime_text(now_utc()))});
}

bool any_row(Session& session, const std::string& sql) { return !session.query_unscoped_sql(sql).empty(); }

bool legacy_timetable_data_exist(Session& session) {
  for (std::string_view table : kBackfilledTimetableTables) {
    if (any_row(session, "SELECT 1 FROM \"" + std::string(table) + "\" LIMIT 1")) return true;
  }
  // The same condition selects the rows that backfill_master_data rewrites, so such rows alone are
  // enough to create a project.
  return any_row(session, "SELECT 1 FROM kreta_master_data WHERE import_batch_id IS NULL LIMIT 1");
}

// Inserts the project and returns its id. A missing or empty school_year setting is stored as
// NULL, not as empty text.
std::int64_t create_legacy_project(Session& session) {
  const std::optional<std::string> school_year = stored_setting(session, "school_year");
  const std::string now = stored_datetime_text(now_utc());
  session.execute_unscoped_sql(
      "INSERT INTO timetable_workspaces (name, school_year, creation_mode, status, "
      "pending_missing_sources_json, "
      "source_initialized_at, legacy_reimport_required, created_at, updated_at, last_opened_at) "
      "VALUES (?, ?, 'legacy', 'ready', '[]', ?, 0, ?, ?, ?)",
      {Value(std::string(LEGACY_TIMETABLE_PROJECT_NAME)),
       school_year && !school_year->empty() ? Value(*school_year) : Value(), Value(now), Value(now),
       Value(now), Value(now)});
  // Has to follow the insert directly on the same session, because another insert would change the
  // value.
  return int_value(session.query_unscoped_sql("SELECT last_insert_rowid()").front().at(0));
}

void backfill_master_data(Session& session, std::int64_t project_id) {
  const std::vector<Row> items = session.query_unscoped_sql(
      "SELECT id, raw_data_json FROM kreta_master_data WHERE import_batch_id IS NULL");
  for (const Row& item : items) {
    std::optional<std::int64_t> workspace_id;
    const std::string json = backfill_master_data_json(text_value(item.at(1)), project_id, workspace_id);
    if (workspace_id) {
      session.execute_unscoped_sql(
          "UPDATE kreta_master_data SET raw_data_json = ?, workspace_id = ? WHERE id = ?",
          {Value(json), Value(*workspace_id), item.at(0)});
    } else {
      // The JSON names a workspace id that is not an integer, so the workspace_id column keeps its
      // present value.
      session.execute_unscoped_sql("UPDATE kreta_master_data SET raw_data_json = ? WHERE id = ?",
                                   {Value(json), item.at(0)});
    }
  }
}

// Cards of weight 0.5 alternate weekly; the week of their (last read) placement fixes A or B.
void mark_alternating_cards(Session& session) {
  // A NULL or zero weight counts as 1.0 and so does not match. 0.5 is exact in binary floating
  // point, which makes the equality test reliable.
  const std::vector<Row> cards = session.query_unscoped_sql(
      "SELECT id FROM timetable_lesson_cards WHERE workspace_id IS NOT NULL AND "
      "(CASE WHEN weekly_weight IS NULL OR weekly_weight = 0 THEN 1.0 ELSE weekly_weight END) = 0.5");
  for (const Row& card : cards) {
    std::optional<std::string> week;
    for (const Row& placement : session.query_unscoped_sql(
             "SELECT week_type FROM timetable_placements WHERE lesson_card_id = ? ORDER BY id",
             {card.at(0)})) {
      // Each pass overwrites the last, so the placement with the highest id decides: "Hét B"
      // followed by "Hét A" gives week A.
      week = text_value(placement.at(0));
    }
    if (week == "Hét A" || week == "Hét B") {
      session.execute_unscoped_sql(
          "UPDATE timetable_lesson_cards SET frequency = 'alternating_week', week_assignment = ? WHERE id = "
          "?",
          {Value(std::string(*week == "Hét A" ? "A" : "B")), card.at(0)});
    } else {
      // Without a placement, or with another week text, the frequency is still set but
      // week_assignment stays as it was.
      session.execute_unscoped_sql(
          "UPDATE timetable_lesson_cards SET frequency = 'alternating_week' WHERE id = ?", {card.at(0)});
    }
  }
}

void backfill_timetable_projects(Session& session) {
  std::optional<std::int64_t> project_id;
  const std::vector<Row> first =
      session.query_unscoped_sql("SELECT id FROM timetable_workspaces ORDER BY id LIMIT 1");
  if (!first.empty()) project_id = int_value(first.front().at(0));
  // With projects 3 and 7 the data goes to 3 and nothing is created. With neither a project nor
  // old data, project_id stays empty and the assignments are skipped, but the flag handling below
  // still runs.
  if (!project_id && legacy_timetable_data_exist(session)) project_id = create_legacy_project(session);

  if (project_id) {
    for (std::string_view table : kBackfilledTimetableTables) {
      session.execute_unscoped_sql(
          "UPDATE \"" + std::string(table) + "\" SET workspace_id = ? WHERE workspace_id IS NULL",
          {Value(*project_id)});
    }
    backfill_master_data(session, *project_id);
    // Depends on backfill_master_data having set the workspace of the source rows. The EXISTS test
    // leaves out targets whose source is missing or still has no workspace.
    session.execute_unscoped_sql(
        "UPDATE schedule_targets SET workspace_id = (SELECT k.workspace_id FROM kreta_master_data AS k WHERE "
        "k.id = "
        "schedule_targets.source_id) WHERE workspace_id IS NULL AND EXISTS (SELECT 1 FROM kreta_master_data "
        "AS k "
        "WHERE k.id = schedule_targets.source_id AND k.workspace_id IS NOT NULL)");
    // Looks only at cards with a workspace, so it must come after the table updates above.
    mark_alternating_cards(session);
    const std::optional<std::string> active = stored_setting(session, ACTIVE_TIMETABLE_WORKSPACE_ID);
    // A value made only of whitespace counts as unset; any other stored choice is kept.
    const bool blank = !active || active->find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) put_setting(session, ACTIVE_TIMETABLE_WORKSPACE_ID, std::to_string(*project_id));
  }

  const bool unassigned_kreta_data =
      any_row(session,
              "SELECT 1 FROM import_batches WHERE workspace_id IS NULL AND export_type IN ('kreta_classes', "
              "'kreta_groups', 'kreta_subjects', 'kreta_rooms', 'ttf', 'existing_timetable') LIMIT 1") ||
      any_row(
          session,
          "SELECT 1 FROM kreta_master_data WHERE workspace_id IS NULL AND item_type IN ('class', 'group', "
          "'subject', 'room') AND import_batch_id IS NOT NULL LIMIT 1");
  // Only the presence of the marker counts, not its value. It must be read before it is written
  // below, or the flags would never be set. Once it exists, later runs leave the flags alone.
  const bool flags_decided = stored_setting(session, REIMPORT_FLAG_MIGRATED).has_value();
  if (unassigned_kreta_data && !flags_decided) {
    session.execute_unscoped_sql(
        "UPDATE timetable_workspaces SET legacy_reimport_required = 1 WHERE creation_mode = 'legacy'");
  }
  if (!flags_decided) put_setting(session, REIMPORT_FLAG_MIGRATED, "1");
  session.execute_unscoped_sql("DELETE FROM app_settings WHERE key = ?",
                               {Value(std::string(LEGACY_REIMPORT_REQUIRED))});
  // The flags and their marker go into the same commit, so that one is not kept without the other.
  session.commit();
}

}  // namespace

// Fills in missing keys and keeps existing ones. For project 3, {"name": "x"} gains source_type
// "manual" and timetable_workspace_id 3, and `workspace_id` becomes 3; an object that already
// names workspace 8 keeps it and yields 8. An id stored as text or null is kept in the JSON but
// leaves `workspace_id` empty.
std::string backfill_master_data_json(std::string_view raw, std::int64_t project_id,
                                      std::optional<std::int64_t>& workspace_id) {
  ordered_json object = parse_bounded_ordered_json(raw, OnBadJson::discard);
  // Input that is no JSON object, such as an array, is replaced, so the result holds just the two
  // keys added below.
  if (!object.is_object()) object = ordered_json::object();
  if (!object.contains("source_type")) object["source_type"] = "manual";
  if (!object.contains("timetable_workspace_id")) object["timetable_workspace_id"] = project_id;
  // Taken after the last insertion, since adding a key to an ordered_json can move its elements
  // and invalidate references.
  const ordered_json& id = object["timetable_workspace_id"];
  workspace_id.reset();
  if (id.is_number_integer()) workspace_id = id.get<std::int64_t>();
  std::string out;
  write_spaced_json(object, out);
  return out;
}

void run_legacy_workspace_backfills(const MigrationStepContext& context) {
  {
    // The inner block closes this session, with its work committed, before the second one opens on
    // the same engine.
    Session session(context.engine);
    backfill_timetable_projects(session);
  }
  Session session(context.engine);
  migrate_legacy_single_year_data(session);
}

}  // namespace dorvas
