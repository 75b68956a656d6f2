/*
 * Manages school-year workspaces: finding, selecting, creating and summarising them, and moving
 * data without a year into one. The choice of year lives in two settings, selected and current,
 * and is cached as a pin in the session's information, which the scope policy reads. Functions
 * that need a usable year go through require_workspace_access, which turns a missing or unfinished
 * one into a WorkspaceAccessError. Selection, creation and migration write settings and rows in
 * one transaction and commit at the end, so a failure partway leaves no half-made choice.
 */
#include "app/db/school_year_workspaces.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/core/on_failure.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/rollback_on_failure.h"
#include "app/db/school_year_scope.h"
#include "app/db/settings.h"

namespace dorvas {

namespace {

constexpr std::string_view kSettingPrefix = "school_year_workspace:";

const TableDef& workspaces_table() {
  // The lookup by name happens once, on the first call.
  static const TableDef& table = require_table("school_year_workspaces");
  return table;
}

// The values are passed on without their column names, so the row must come from a query that
// reads the whole table; a select_columns list would misplace them.
SchoolYearWorkspace to_workspace(const Row& row) { return from_row<SchoolYearWorkspace>(row.values()); }

// Reads a row back after an insert or update, so the caller gets what the database holds,
// including columns it did not assign.
SchoolYearWorkspace reload(Session& session, std::int64_t id) {
  auto workspace = find_school_year_workspace(session, id);
  if (!workspace) throw WorkspaceAccessError::unknown_workspace();
  return *workspace;
}

// Labels such as "2024/2025" have a fixed width, so descending text order is also newest first.
// Equal labels are ordered by the higher id. The migration relies on this when it takes the first
// entry as its fallback.
std::vector<SchoolYearWorkspace> workspaces_newest_label_first(Session& session) {
  std::vector<SchoolYearWorkspace> workspaces;
  for (const Row& row : session.select(Query(workspaces_table())
                                           .order_by("school_year", Direction::desc)
                                           .order_by("id", Direction::desc))) {
    workspaces.push_back(to_workspace(row));
  }
  return workspaces;
}

// Steps 2-4 of the selection, without the commit.
SchoolYearWorkspace select_without_commit(Session& session, const SchoolYearWorkspace& workspace,
                                          MakeCurrent make_current) {
  const std::string id = std::to_string(workspace.id);
  write_setting(session, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID, id);
  // Without MakeCurrent::yes the year is opened for viewing while the current year stays as it
  // was.
  if (make_current == MakeCurrent::yes) {
    write_setting(session, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID, id);
  }
  write_setting(session, setting_keys::SCHOOL_YEAR, workspace.school_year);
  SchoolYearWorkspace selected = workspace;
  // The copy and the row receive the same time, so the returned workspace needs no second read.
  selected.last_opened_at = now_utc();
  session.update_row(workspaces_table(), workspace.id, {{"last_opened_at", selected.last_opened_at}});
  // From here on, scoped statements of this session work on this year.
  set_session_workspace(session, workspace.id);
  return selected;
}

bool setting_is_blank(Session& session, std::string_view key) {
  return trim_ascii_space(get_setting(session, key)).empty();
}

// True when `table` has a row; with `unassigned_only`, a row without a school year.
bool has_rows(Session& session, const TableDef& table, bool unassigned_only) {
  // The primary key alone is read, and across years, since a pinned session would otherwise see
  // just its own rows.
  Query query = Query(table).select_columns({table.primary_key.front()}).include_all_workspaces();
  if (unassigned_only) query.where_null(std::string(SCHOOL_YEAR_COLUMN));
  return session.select_first(query).has_value();
}

// Stops at the first table that has such a row.
bool any_unassigned_row(Session& session) {
  return std::any_of(workspace_scoped_tables().begin(), workspace_scoped_tables().end(),
                     [&](const TableDef* table) { return has_rows(session, *table, true); });
}

// One UPDATE per school-year table, in the fixed order, giving every unassigned row `workspace_id`.
void attach_unassigned_rows(Session& session, std::int64_t workspace_id) {
  for (const TableDef* table : workspace_scoped_tables()) {
    // The NULL condition leaves rows that already have a year untouched. Scoping must stay off: a
    // year condition ANDed to it, as in "IS NULL AND = 7", would match nothing.
    session.update_where(Query(*table).where_null(std::string(SCHOOL_YEAR_COLUMN)).include_all_workspaces(),
                         {{std::string(SCHOOL_YEAR_COLUMN), workspace_id}});
  }
}

// A KIR import of `export_type` counts as done when a batch of it succeeded ("Import..." status, ASCII
// case ignored by LIKE) or the person table it fills has rows.
bool import_done(Session& session, std::string_view export_type, std::string_view person_table) {
  // One successful batch is enough, whichever year it belongs to.
  const auto batch = session.select_first(Query(require_table("import_batches"))
                                              .where_eq("export_type", std::string(export_type))
                                              .where("status", Op::like, std::string("Import%"))
                                              .select_columns({"id"})
                                              .include_all_workspaces());
  return batch.has_value() || has_rows(session, require_table(person_table), false);
}

// Handles a database that already has workspaces; the list must not be empty, because front() is
// the fallback. With exactly one workspace, rows without a year can only belong to it. With
// several, such rows have no clear owner, so nothing is attached.
std::optional<SchoolYearWorkspace> migrate_with_workspaces(
    Session& session, const std::vector<SchoolYearWorkspace>& workspaces) {
  if (workspaces.size() != 1 && any_unassigned_row(session)) {
    // The state is committed so that later access checks report a required migration instead of a
    // missing selection.
    write_setting(session, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE, MIGRATION_STATE_AMBIGUOUS);
    session.commit();
    return std::nullopt;
  }
  const auto current_id = setting_id(get_setting(session, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID));
  const auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](const SchoolYearWorkspace& w) {
    return current_id && w.id == *current_id;
  });
  // The current year wins if it still exists; otherwise the newest label is used.
  const SchoolYearWorkspace workspace = it != workspaces.end() ? *it : workspaces.front();
  // With several workspaces no unassigned row is left at this point, since that case returned
  // above.
  if (workspaces.size() == 1) attach_unassigned_rows(session, workspace.id);
  const std::string id = std::to_string(workspace.id);
  for (const std::string_view key :
       {setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID}) {
    // Only blank settings are filled. If current is 3 and selected is 5, both stay; if selected is
    // blank, it becomes 3.
    if (setting_is_blank(session, key)) write_setting(session, key, id);
  }
  // An empty state means no migration is pending.
  write_setting(session, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE, "");
  session.commit();
  // Pinned after the commit, so a failed commit does not leave the session on this year.
  set_session_workspace(session, workspace.id);
  return workspace;
}

// Handles a database without any workspace: builds the first one from the global settings and
// gives it the rows that have no year. The label setting decides whether that is possible.
std::optional<SchoolYearWorkspace> migrate_without_workspaces(Session& session) {
  static constexpr std::array<std::string_view, 6> kLegacyTables = {"students",
                                                                    "employees",
                                                                    "import_batches",
                                                                    "data_quality_issues",
                                                                    "timetable_workspaces",
                                                                    "timetable_lesson_cards"};
  // A row in one of these tables shows that the database was in use before it had workspaces.
  const bool legacy_data =
      std::any_of(kLegacyTables.begin(), kLegacyTables.end(),
                  [&](std::string_view name) { return has_rows(session, require_table(name), false); });
  const std::string label(trim_ascii_space(get_setting(session, setting_keys::SCHOOL_YEAR)));
  const std::string name(trim_ascii_space(get_setting(session, "institution_name")));
  if (!is_school_year_label(label)) {
    // Without a valid label there is no year to attach rows to. Existing data makes this a
    // recorded migration problem, while an empty database simply returns with nothing written.
    if (legacy_data) {
      write_setting(session, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE,
                    MIGRATION_STATE_SCHOOL_YEAR_MISSING);
      session.commit();
    }
    return std::nullopt;
  }
  const bool students_done = import_done(session, "student", "students");
  const bool employees_done = import_done(session, "employee", "employees");
  // The stored flag alone is not enough: setup counts as completed only if both imports are done
  // too.
  const bool setup_done =
      get_setting(session, "setup_completed") == "true" && students_done && employees_done;
  const std::int64_t id = session.insert(workspaces_table(), {{"institution_name", name},
                                                              {"school_year", label},
                                                              {"ktan_import_completed", students_done},
                                                              {"kped_import_completed", employees_done},
                                                              {"setup_completed", setup_done}});
  attach_unassigned_rows(session, id);
  // The new row is the only workspace, so it becomes both selected and current, and the session is
  // pinned to it.
  const SchoolYearWorkspace workspace = select_without_commit(session, reload(session, id), MakeCurrent::yes);
  write_setting(session, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE, "");
  session.commit();
  return workspace;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& workspace_state_labels() {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {std::string(WORKSPACE_STATE_ACTIVE), "Aktív"}};
  return labels;
}

// Accepts exactly "YYYY/YYYY" with consecutive years: "2024/2025" passes, while "2024/2026" and
// "2024-2025" fail. The digits are checked before parsing, so from_chars consumes all four
// characters and the result fits an int.
bool is_school_year_label(std::string_view label) {
  if (label.size() != 9 || label[4] != '/') return false;
  const std::string_view first = label.substr(0, 4);
  const std::string_view second = label.substr(5, 4);
  if (!all_ascii_digits(first) || !all_ascii_digits(second)) return false;
  int first_year = 0;
  int second_year = 0;
  std::from_chars(first.data(), first.data() + first.size(), first_year);
  std::from_chars(second.data(), second.data() + second.size(), second_year);
  return second_year == first_year + 1;
}

// Keeps one setting per year inside the global settings table: workspace 7 and key "x" give
// "school_year_workspace:7:x".
std::string school_year_setting_key(std::int64_t workspace_id, std::string_view key) {
  std::string composed(kSettingPrefix);
  composed += std::to_string(workspace_id);
  composed += ':';
  composed += key;
  return composed;
}

std::optional<SchoolYearWorkspace> find_school_year_workspace(Session& session, std::int64_t id) {
  const auto row = session.get(workspaces_table(), id);
  if (!row) return std::nullopt;
  return to_workspace(*row);
}

// Looks at the session's pin first, then the selected setting, then the current one. An id taken
// from the settings is pinned, so even a read fixes the session's year, and later changes to the
// settings do not move it. The id is not checked against the table here.
std::optional<std::int64_t> selected_workspace_id(Session& session) {
  if (const auto pinned = session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID)) return pinned;
  auto id = setting_id(get_setting(session, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID));
  if (!id) id = setting_id(get_setting(session, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID));
  if (id) set_session_workspace(session, *id);
  return id;
}

void set_session_workspace(Session& session, std::optional<std::int64_t> workspace_id) {
  if (workspace_id) {
    session.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, *workspace_id);
  } else {
    // Erasing the key makes the session unpinned, so its reads are no longer confined to a year.
    session.info().erase(info_keys::SCHOOL_YEAR_WORKSPACE_ID);
  }
}

// Gives nullopt both when no year is chosen and when the chosen id has no row. Calling it may pin
// the session.
std::optional<SchoolYearWorkspace> selected_school_year_workspace(Session& session) {
  const auto id = selected_workspace_id(session);
  if (!id) return std::nullopt;
  return find_school_year_workspace(session, *id);
}

// Reads the setting directly, so it neither follows nor changes the session's pin.
std::optional<SchoolYearWorkspace> current_school_year_workspace(Session& session) {
  const auto id = setting_id(get_setting(session, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID));
  if (!id) return std::nullopt;
  return find_school_year_workspace(session, *id);
}

SchoolYearWorkspace select_school_year_workspace(Session& session, std::int64_t workspace_id,
                                                 MakeCurrent make_current) {
  // Looked up before anything is written, so an unknown id leaves the settings and the pin as they
  // were.
  const auto workspace = find_school_year_workspace(session, workspace_id);
  if (!workspace) throw WorkspaceAccessError::unknown_workspace();
  SchoolYearWorkspace selected = select_without_commit(session, *workspace, make_current);
  // Commits the session's whole open transaction, including earlier writes of the caller.
  session.commit();
  return selected;
}

// Refuses in a fixed order: a missing workspace is reported as a required migration when a state
// is recorded, otherwise as no selection; unfinished setup matters only when the caller asks for
// completed setup.
WorkspaceAccess require_workspace_access(Session& session, AccessIntent /*intent*/,
                                         SetupRequired setup_required) {
  auto workspace = selected_school_year_workspace(session);
  if (!workspace) {
    if (!get_setting(session, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE).empty()) {
      throw WorkspaceAccessError::migration_required();
    }
    throw WorkspaceAccessError::no_selected_workspace();
  }
  if (setup_required == SetupRequired::yes && !workspace->setup_completed) {
    throw WorkspaceAccessError::setup_incomplete();
  }
  return WorkspaceAccess{std::move(*workspace)};
}

std::string get_school_year_setting(Session& session, std::string_view key, std::string_view default_value) {
  const auto id = selected_workspace_id(session);
  if (!id) return std::string(default_value);
  std::string value = get_setting(session, school_year_setting_key(*id, key));
  // An empty stored value cannot be told from an unset one, so both give the default.
  return value.empty() ? std::string(default_value) : value;
}

void set_school_year_setting(Session& session, std::string_view key, std::string_view value, Commit commit,
                             SetupRequired setup_required) {
  // This call also pins the session, so the access check below judges the same year whose key is
  // written.
  const auto id = selected_workspace_id(session);
  if (!id) throw WorkspaceAccessError::no_selected_workspace();
  require_workspace_access(session, AccessIntent::write, setup_required);
  write_setting(session, school_year_setting_key(*id, key), value);
  // With Commit::no the write stays in the caller's transaction.
  if (commit == Commit::yes) session.commit();
}

SchoolYearWorkspace mark_import_completed(Session& session, std::string_view export_type) {
  SchoolYearWorkspace workspace = require_workspace_access(session, AccessIntent::write).workspace;
  // The returned copy is updated along with the row. Another export type changes neither, but the
  // commit below still runs.
  if (export_type == "student") {
    session.update_row(workspaces_table(), workspace.id, {{"ktan_import_completed", true}});
    workspace.ktan_import_completed = true;
  } else if (export_type == "employee") {
    session.update_row(workspaces_table(), workspace.id, {{"kped_import_completed", true}});
    workspace.kped_import_completed = true;
  }
  session.commit();
  return workspace;
}

SchoolYearWorkspace mark_setup_completed(Session& session) {
  SchoolYearWorkspace workspace = require_workspace_access(session, AccessIntent::write).workspace;
  // Completion requires both imports, since this flag is what opens the timetable tables for
  // writing.
  if (!workspace.ktan_import_completed || !workspace.kped_import_completed) {
    throw WorkspaceAccessError::setup_incomplete();
  }
  session.update_row(workspaces_table(), workspace.id, {{"setup_completed", true}});
  workspace.setup_completed = true;
  session.commit();
  return workspace;
}

std::vector<SchoolYearWorkspaceSummary> school_year_workspace_summary_rows(Session& session) {
  // Selected and current are resolved once, before the loop; either may be missing, and then no
  // row is marked for it.
  const auto selected = selected_school_year_workspace(session);
  const auto current = current_school_year_workspace(session);
  std::vector<SchoolYearWorkspaceSummary> rows;
  for (SchoolYearWorkspace& workspace : workspaces_newest_label_first(session)) {
    SchoolYearWorkspaceSummary row;
    row.state_label = workspace.setup_completed ? "Aktív" : "Beállítás alatt";
    row.is_selected = selected && selected->id == workspace.id;
    row.is_current = current && current->id == workspace.id;
    // The workspace is moved last, because the lines above still read its id and flags.
    row.workspace = std::move(workspace);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The label identifies the year. If it already exists, its institution name is updated and
// `created` stays false; otherwise a new workspace is inserted. In both cases the year becomes
// selected and current.
CreatedSchoolYearWorkspace create_school_year_workspace(Session& session, std::string_view institution_name,
                                                        std::string_view school_year,
                                                        const SchoolYearSiteCopy& copy_sites, Commit commit) {
  const std::string name(trim_ascii_space(institution_name));
  const std::string label(trim_ascii_space(school_year));
  if (name.empty() || !is_school_year_label(label)) throw WorkspaceAccessError::institution_data_invalid();

  // A refused site copy or a failed write leaves nothing of this call in the session.
  Savepoint scope = session.begin_nested();
  CreatedSchoolYearWorkspace result;
  const auto existing = session.select_first(Query(workspaces_table()).where_eq("school_year", label));
  std::int64_t id = 0;
  if (existing) {
    id = std::get<std::int64_t>((*existing)["id"]);
    session.update_row(workspaces_table(), id, {{"institution_name", name}});
  } else {
    std::optional<std::int64_t> source;
    // The source must be found before the new year is selected below, which overwrites both
    // settings. The current year is preferred, then the selected one; with neither, no sites are
    // copied.
    if (const auto current = current_school_year_workspace(session)) {
      source = current->id;
    } else if (const auto selected = selected_school_year_workspace(session)) {
      source = selected->id;
    }
    id = session.insert(workspaces_table(), {{"institution_name", name},
                                             {"school_year", label},
                                             {"ktan_import_completed", false},
                                             {"kped_import_completed", false},
                                             {"setup_completed", false}});
    if (source && copy_sites) {
      // Copying reads one year and writes another, which the scope policy would refuse in a
      // session pinned to a different year. The earlier flag state returns at the end of this
      // block, before the selection.
      ScopedSessionFlag bypass(session, info_keys::WORKSPACE_GUARD_BYPASS);
      copy_sites(session, *source, id);
    }
    result.created = true;
  }
  result.workspace = select_without_commit(session, reload(session, id), MakeCurrent::yes);
  // Keeps the nested work as part of the enclosing transaction; with Commit::no it still awaits
  // the caller's commit.
  scope.release();
  if (commit == Commit::yes) session.commit();
  return result;
}

std::optional<SchoolYearWorkspace> migrate_legacy_single_year_data(Session& session) {
  // The migration spans years and writes before any year is usable, so the policy must stand
  // aside.
  session.info().set(info_keys::WORKSPACE_GUARD_BYPASS, true);
  RollbackOnFailure undo(session);
  // Declared after `undo`, so on an exception it runs first: the bypass ends, then the session is
  // closed. The normal path erases the flag itself below.
  OnFailure end_bypass([&] { session.info().erase(info_keys::WORKSPACE_GUARD_BYPASS); });
  const std::vector<SchoolYearWorkspace> workspaces = workspaces_newest_label_first(session);
  auto result =
      workspaces.empty() ? migrate_without_workspaces(session) : migrate_with_workspaces(session, workspaces);
  session.info().erase(info_keys::WORKSPACE_GUARD_BYPASS);
  return result;
}

}  // namespace dorvas
