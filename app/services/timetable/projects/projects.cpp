/*
 * Keeps the timetable projects of a school year and tracks which one is active. The active project
 * lives in two places: a stored setting, which outlasts the request, and a slot in the session,
 * which binds the current request. Lookups go through one visibility check, so a stored id that no
 * longer leads to a visible project counts as absent and the most recently opened project takes
 * its place. Creating and renaming first check the name by itself, then open a savepoint, compare
 * it with the other names, write and commit. Creation and activation set the active project only
 * after their commit.
 */
#include "app/services/timetable/projects/projects.h"

#include <algorithm>

#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/importers/source_queries.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

using timetable_tables::rows;

const TableDef& workspaces_table() { return table_of<TimetableWorkspace>(); }

// Serves comparison only; the stored name keeps its capitals. "  Terv   A " and "terv a" give the
// same key.
std::string project_name_key(std::string_view name) { return case_fold(normalize_workspace_name(name)); }

// Sets the setting and the slot together, so later requests and the rest of this one agree on the
// project.
void store_active(Session& session, const TimetableWorkspace& project) {
  set_setting(session, active_workspace_key(session), std::to_string(project.id));
  set_workspace_context(session, &project);
}

// The project stored under the active-project key, when the session can see it.
std::optional<TimetableWorkspace> stored_active_workspace(Session& session) {
  const std::string stored(trim_ascii_space(get_setting(session, active_workspace_key(session), "")));
  // The setting is free text, so it is checked before conversion. Eighteen digits always fit a
  // 64-bit integer, so std::stoll cannot overflow; the digit test also rejects signs. Empty text
  // needs its own test because all_of accepts it.
  if (stored.empty() || stored.size() > 18 ||
      !std::all_of(stored.begin(), stored.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return find_workspace(session, std::stoll(stored));
}

}  // namespace

std::string status_label(std::string_view status) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {workspace_statuses::READY, "Kész"},
      {workspace_statuses::AWAITING_IMPORTS, "Importokra vár"},
      {workspace_statuses::AWAITING_EXISTING_EXPORT, "Órarendfájlra vár"},
      {workspace_statuses::INITIALIZING, "Előkészítés alatt"},
      {workspace_statuses::ERROR, "Előkészítési hiba"},
  };
  for (const auto& [key, label] : kLabels) {
    if (key == status) return std::string(label);
  }
  return std::string(status);
}

// A blank is written only when a visible character follows it, which trims both ends and shrinks
// runs in one pass: "  A \t B " becomes "A B". Leading space sets no pending blank because the
// output is still empty, and a trailing one is never written. Bytes that are not valid UTF-8 are
// copied unchanged.
std::string normalize_workspace_name(std::string_view name) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char character = decode_utf8_at(name, i);
    const std::size_t begin = i;
    i += character.length;
    if (character.valid && is_space_or_separator(character.value)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(name.substr(begin, i - begin));
  }
  return out;
}

std::optional<std::int64_t> current_workspace_id(const Session& session) {
  return session.info().integer(info_keys::TIMETABLE_WORKSPACE_ID);
}

void set_workspace_context(Session& session, const TimetableWorkspace* project) {
  if (project) {
    session.info().set(info_keys::TIMETABLE_WORKSPACE_ID, project->id);
  } else {
    session.info().erase(info_keys::TIMETABLE_WORKSPACE_ID);
  }
}

std::optional<TimetableWorkspace> find_workspace(Session& session, std::int64_t id) {
  const std::optional<Row> row = session.get(workspaces_table(), id);
  if (!row) return std::nullopt;
  TimetableWorkspace project = from_row<TimetableWorkspace>(row->values());
  // The row is fetched by id alone, so the year is compared here; a project of another year looks
  // the same to the caller as one that does not exist. Without a selected year the comparison is
  // skipped.
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  if (year && project.school_year_workspace_id != year) return std::nullopt;
  return project;
}

TimetableWorkspace reloaded_workspace(Session& session, std::int64_t id) {
  std::optional<TimetableWorkspace> project = find_workspace(session, id);
  // Callers pass the id of a row they have just found or written, so absence here is a programming
  // error and not a refusal to show the user.
  if (!project) throw std::logic_error("timetable project " + std::to_string(id) + " vanished");
  return *project;
}

std::vector<TimetableWorkspace> list_workspaces(Session& session) {
  Query query(workspaces_table());
  // The first row doubles as the fallback for the active project, so a change of this order also
  // changes which project opens when none is stored. The id settles equal times.
  query.where(_global_school_year_scope(session, workspaces_table()))
      .order_by("last_opened_at", Direction::desc)
      .order_by("updated_at", Direction::desc)
      .order_by("id", Direction::desc);
  return rows<TimetableWorkspace>(session, query);
}

// A read that may write. If the setting holds "12", project 12 is gone and project 9 was opened
// last, the answer is 9 and "9" replaces the setting.
std::optional<TimetableWorkspace> get_active_workspace(Session& session) {
  std::optional<TimetableWorkspace> project = stored_active_workspace(session);
  if (!project) {
    const std::vector<TimetableWorkspace> projects = list_workspaces(session);
    if (!projects.empty()) {
      project = projects.front();
      set_setting(session, active_workspace_key(session), std::to_string(project->id));
    }
  }
  // Done on every path, so a slot left from an earlier project is cleared when there is none now.
  set_workspace_context(session, project ? &*project : nullptr);
  return project;
}

// Must choose as get_active_workspace does; a change to the fallback there belongs here too.
std::optional<TimetableWorkspace> peek_active_workspace(Session& session) {
  if (std::optional<TimetableWorkspace> project = stored_active_workspace(session)) return project;
  std::vector<TimetableWorkspace> projects = list_workspaces(session);
  if (projects.empty()) return std::nullopt;
  return std::move(projects.front());
}

bool active_workspace_ready(Session& session) {
  // Without a valid stored id the answer is false, even when the list holds a ready project that
  // get_active_workspace would pick.
  const std::optional<TimetableWorkspace> project = stored_active_workspace(session);
  return project && project->status == workspace_statuses::READY;
}

std::optional<TimetableWorkspace> activate_workspace(Session& session, std::int64_t project_id) {
  const std::optional<TimetableWorkspace> found = find_workspace(session, project_id);
  if (!found) return std::nullopt;
  // Opening a project changes nothing of it, so its update time stays: that time is part of what the
  // edit history checks before an undo or redo, and a switch back to the project keeps both.
  session.update_row(workspaces_table(), project_id,
                     {{"last_opened_at", now_utc()}, {"updated_at", found->updated_at}});
  session.commit();
  // Read again so that the returned project carries the new opening time, which the copy found
  // above lacks.
  TimetableWorkspace project = reloaded_workspace(session, project_id);
  store_active(session, project);
  return project;
}

std::string checked_workspace_name(std::string_view name) {
  std::string normalized = normalize_workspace_name(name);
  if (normalized.empty()) throw TimetableError(std::string(workspace_messages::NAME_REQUIRED));
  // Measured after normalisation and in code points: 120 letters "ő" pass although they take 240
  // bytes, and surplus blanks do not count.
  if (utf8_character_count(normalized) > MAX_WORKSPACE_NAME_LENGTH)
    throw TimetableError(std::string(workspace_messages::NAME_TOO_LONG));
  return normalized;
}

// The caller chooses the scope through the list and must leave out the project being renamed,
// otherwise its own name would count as a duplicate.
void refuse_duplicate_name(const std::vector<TimetableWorkspace>& others, std::string_view name) {
  const std::string key = project_name_key(name);
  for (const TimetableWorkspace& other : others) {
    if (project_name_key(other.name) == key)
      throw TimetableError(std::string(workspace_messages::DUPLICATE_NAME));
  }
}

TimetableWorkspace create_workspace(Session& session, std::string_view name, std::string_view creation_mode,
                                    std::string_view return_route) {
  const std::string normalized = checked_workspace_name(name);
  // Tests the start modes, not all creation modes, so "legacy" and "copy" are refused here.
  if (std::find(TIMETABLE_START_MODES.begin(), TIMETABLE_START_MODES.end(), creation_mode) ==
      TIMETABLE_START_MODES.end()) {
    throw TimetableError(std::string(workspace_messages::INVALID_MODE));
  }
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session);
  std::optional<std::string> label;
  // The label comes from the selected year, else from the global setting; a blank setting leaves
  // it null.
  if (year) {
    label = year->school_year;
  } else if (std::string global(trim_ascii_space(get_setting(session, setting_keys::SCHOOL_YEAR, "")));
             !global.empty()) {
    label = std::move(global);
  }

  // The write transaction opens before the name test, so a second request waits for this one's commit.
  Savepoint scope = session.begin_nested();
  refuse_duplicate_name(list_workspaces(session), normalized);
  const std::vector<std::string> pending = import_requirements(creation_mode);
  // A new project has no batches yet, so all required sources are pending: "manual_empty" starts
  // ready with [], "existing_export" starts as awaiting_existing_export with
  // ["existing_timetable"].
  const std::string_view status = pending.empty() ? workspace_statuses::READY : waiting_status(creation_mode);
  Assignments values;
  if (year) values.emplace_back("school_year_workspace_id", year->id);
  values.emplace_back("name", normalized);
  values.emplace_back("school_year", label ? Value(*label) : Value());
  values.emplace_back("creation_mode", std::string(creation_mode));
  values.emplace_back("status", std::string(status));
  values.emplace_back("pending_return_route", std::string(return_route));
  values.emplace_back("last_opened_at", now_utc());
  values.emplace_back("pending_missing_sources_json", pending_sources_json(pending));
  const std::int64_t id = session.insert(workspaces_table(), values);
  // The savepoint ends before the commit that makes the row permanent; only then is the project
  // read back and made active.
  scope.release();
  session.commit();
  TimetableWorkspace project = reloaded_workspace(session, id);
  store_active(session, project);
  return project;
}

TimetableWorkspace rename_workspace(Session& session, std::int64_t project_id, std::string_view name) {
  const std::optional<TimetableWorkspace> project = find_workspace(session, project_id);
  if (!project) throw TimetableError(std::string(workspace_messages::NOT_FOUND));
  const std::string normalized = checked_workspace_name(name);
  Savepoint scope = session.begin_nested();
  // Narrower than the test at creation: only projects with the same school-year label are
  // compared. Leaving out the own id is what allows a change of capitals alone.
  Query query(workspaces_table());
  query.where(_global_school_year_scope(session, workspaces_table()))
      .where_eq("school_year", project->school_year ? Value(*project->school_year) : Value())
      .where("id", Op::ne, project_id);
  refuse_duplicate_name(rows<TimetableWorkspace>(session, query), normalized);
  session.update_row(workspaces_table(), project_id, {{"name", normalized}, {"updated_at", now_utc()}});
  scope.release();
  session.commit();
  return reloaded_workspace(session, project_id);
}

}  // namespace dorvas
