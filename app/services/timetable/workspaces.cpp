/*
 * Manages timetable projects: their names, settings, active choice, and progress from awaited
 * sources to ready. A creation mode selects a source configuration; its required sources are
 * compared with the project's successful import batches, and what is missing decides the stored
 * status. The active project is held both in a setting keyed by the selected school year and in
 * the session's info, and store_active and get_active_workspace update the two together. Functions
 * that change a project row reload it afterwards, so the caller gets the stored values.
 */
#include "app/services/timetable/workspaces.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "app/core/canonical_json.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/importers/source_queries.h"
#include "app/services/timetable/table_access.h"
#include "app/services/timetable/timetable_error.h"
#include "app/services/timetable/timetable_import.h"

namespace dorvas {
namespace {

using timetable_tables::rows;
using timetable_tables::table;
using timetable_tables::table_of;

const TableDef& workspaces_table() { return table_of<TimetableWorkspace>(); }

// Decodes one UTF-8 sequence at `i`; an invalid byte is taken alone as U+FFFD, which is no space.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // The leading bits of the first byte give the sequence length; 0 marks a continuation byte or
  // another byte that cannot start a sequence.
  std::size_t length = byte < 0x80           ? 1
                       : (byte >> 5) == 0x6  ? 2
                       : (byte >> 4) == 0xE  ? 3
                       : (byte >> 3) == 0x1E ? 4
                                             : 0;
  // A sequence cut off by the end of the text is handled like a bad lead byte, so the loop below
  // never reads past the end.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return U'\uFFFD';
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next >> 6) != 0x2) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh on
      // the next call.
      ++i;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += length;
  return cp;
}

// Counts the bytes that are not UTF-8 continuation bytes, so "Hét" is 3 although it takes 4 bytes.
std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) >> 6) != 0x2; }));
}

std::string ascii_trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1));
}

bool begins_with_import(std::string_view status) {
  if (status.size() < 6) return false;
  std::string head(status.substr(0, 6));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of accented letters can be as plain char.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "import";
}

// Writes a form such as "2026-09-01T08:05:00", without a zone mark.
std::string iso_second(const DateTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", time.date.year, time.date.month,
                time.date.day, time.hour, time.minute, time.second);
  return text;
}

// Two names are the same when they differ only in letter case or spacing; the key is for
// comparing, and the stored name keeps its own case.
std::string name_key(std::string_view name) { return case_fold(normalize_workspace_name(name)); }

// For rows the caller has just written or found. It goes through find_workspace, so a project
// outside the selected school year also counts as vanished.
TimetableWorkspace reload(Session& session, std::int64_t id) {
  std::optional<TimetableWorkspace> project = find_workspace(session, id);
  if (!project) throw std::logic_error("timetable project " + std::to_string(id) + " vanished");
  return *project;
}

std::string_view waiting_status(std::string_view creation_mode) {
  return creation_mode == creation_modes::EXISTING_EXPORT ? workspace_statuses::AWAITING_EXISTING_EXPORT
                                                          : workspace_statuses::AWAITING_IMPORTS;
}

// Both records of the active project must change together, or current_workspace_id would disagree
// with the stored choice.
void store_active(Session& session, const TimetableWorkspace& project) {
  set_setting(session, active_workspace_key(session), std::to_string(project.id));
  set_workspace_context(session, &project);
}

}  // namespace

// An unlisted status is returned as it is, so the page still has something to show.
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

// The configurations are function statics, so the returned references stay valid for the rest of
// the program. A mode that matches none of the tests gets the manual configuration.
const ProjectSourceConfig& project_source_config(std::string_view creation_mode) {
  static const ProjectSource kClasses{"kreta_classes", false, "Osztályok"};
  static const ProjectSource kGroups{"kreta_groups", false, "Csoportok"};
  static const ProjectSource kSubjects{"kreta_subjects", false, "Tantárgyak"};
  static const ProjectSource kRooms{"kreta_rooms", false, "Termek"};
  static const ProjectSource kTtf{"ttf", false, "TTF fájl"};
  static const ProjectSource kExisting{"existing_timetable", false, "DORVAS / KRÉTA órarendfájl"};
  // Works on a copy, so the same source can be optional in one configuration and required in
  // another.
  const auto required = [](ProjectSource source) {
    source.required = true;
    return source;
  };
  static const ProjectSourceConfig kManual{"Adatforrások", {kClasses, kGroups, kSubjects, kRooms}};
  static const ProjectSourceConfig kKreta{
      "TTF import",
      {required(kTtf), required(kClasses), required(kGroups), required(kSubjects), required(kRooms)}};
  static const ProjectSourceConfig kExistingExport{"Órarend import", {required(kExisting)}};
  // Offers all six sources but requires none, so a project of this mode never waits for an import.
  static const ProjectSourceConfig kLegacy{"Adatforrások",
                                           {kTtf, kExisting, kClasses, kGroups, kSubjects, kRooms}};
  static const ProjectSourceConfig kCopy{"Adatforrások", {}};
  if (creation_mode == creation_modes::KRETA_IMPORTS) return kKreta;
  if (creation_mode == creation_modes::EXISTING_EXPORT) return kExistingExport;
  if (creation_mode == creation_modes::LEGACY) return kLegacy;
  if (creation_mode == creation_modes::COPY) return kCopy;
  return kManual;
}

// Without a project the manual configuration applies.
const ProjectSourceConfig& project_source_config(const TimetableWorkspace* project) {
  return project_source_config(project ? std::string_view(project->creation_mode)
                                       : creation_modes::MANUAL_EMPTY);
}

std::string project_import_tab_label(const TimetableWorkspace* project) {
  return std::string(project_source_config(project).tab_label);
}

// Keeps the order of the configuration, which is also the order in which missing sources are later
// stored and returned.
std::vector<std::string> import_requirements(std::string_view creation_mode) {
  std::vector<std::string> keys;
  for (const ProjectSource& source : project_source_config(creation_mode).sources) {
    if (source.required) keys.emplace_back(source.key);
  }
  return keys;
}

// Trims the name and turns each inner run of spaces or separators into one plain space. The space
// is held back until a visible character follows, so "  9.a   terv " becomes "9.a terv".
std::string normalize_workspace_name(std::string_view name) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t begin = i;
    const char32_t cp = next_code_point(name, i);
    if (is_space_or_separator(cp)) {
      // Stays false while nothing has been written, which drops leading spaces.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    // Copies the original bytes, not the decoded code point, so invalid UTF-8 passes through
    // unchanged.
    out.append(name.substr(begin, i - begin));
  }
  return out;
}

// The project id is part of the key, so the same setting can differ between projects.
std::string workspace_setting_key(std::int64_t project_id, std::string_view key) {
  return std::string(WORKSPACE_SETTING_PREFIX) + ":" + std::to_string(project_id) + ":" + std::string(key);
}

// With year 3 selected the key ends in ":3"; without a selected year it is the bare key. Each
// school year thus remembers its own active project.
std::string active_workspace_key(Session& session) {
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  return std::string(ACTIVE_WORKSPACE_KEY) + (year ? ":" + std::to_string(*year) : "");
}

// Looks for the project's own value first, then the shared setting of the same key, then the
// default. An empty project value counts as not set, and a project id of 0 counts as no project.
std::string get_workspace_setting(Session& session, std::optional<std::int64_t> project_id,
                                  std::string_view key, std::string_view default_value) {
  if (project_id && *project_id != 0) {
    std::string value = get_setting(session, workspace_setting_key(*project_id, key), "");
    if (!value.empty()) return value;
  }
  return get_setting(session, key, default_value);
}

void set_workspace_setting(Session& session, std::optional<std::int64_t> project_id, std::string_view key,
                           std::string_view value) {
  // With a school year selected, write access is checked before anything is stored.
  if (selected_workspace_id(session)) {
    require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  }
  // Must treat 0 as get_workspace_setting does, or a value would be written where it is not read
  // back.
  const bool per_project = project_id && *project_id != 0;
  set_setting(session, per_project ? workspace_setting_key(*project_id, key) : std::string(key), value);
}

// Answers from the session's info only, without a query; it is empty until set_workspace_context
// has stored a project.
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
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  // With a school year selected, a project of another year is answered like one that does not
  // exist. The functions here that look up a project by id rely on this to stay within the year.
  if (year && project.school_year_workspace_id != year) return std::nullopt;
  return project;
}

// The most recently opened project comes first, and the id settles equal times.
// get_active_workspace takes the first entry as its fallback, so this order is more than display.
std::vector<TimetableWorkspace> list_workspaces(Session& session) {
  Query query(workspaces_table());
  query.where(_global_school_year_scope(session, workspaces_table()))
      .order_by("last_opened_at", Direction::desc)
      .order_by("updated_at", Direction::desc)
      .order_by("id", Direction::desc);
  return rows<TimetableWorkspace>(session, query);
}

// Not a pure read: when the stored id is missing, malformed or names no visible project, the most
// recently opened project is chosen and stored as the new active one.
std::optional<TimetableWorkspace> get_active_workspace(Session& session) {
  const std::string key = active_workspace_key(session);
  const std::string stored = ascii_trim(get_setting(session, key, ""));
  std::optional<TimetableWorkspace> project;
  // Accepting only digits, and at most 18 of them, keeps std::stoll from throwing on a damaged
  // setting.
  if (!stored.empty() && stored.size() <= 18 &&
      std::all_of(stored.begin(), stored.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    project = find_workspace(session, std::stoll(stored));
  }
  if (!project) {
    const std::vector<TimetableWorkspace> projects = list_workspaces(session);
    if (!projects.empty()) {
      project = projects.front();
      set_setting(session, key, std::to_string(project->id));
    }
  }
  // Also runs when there is no project, so that a context left from earlier is cleared.
  set_workspace_context(session, project ? &*project : nullptr);
  return project;
}

std::optional<TimetableWorkspace> activate_workspace(Session& session, std::int64_t project_id) {
  if (!find_workspace(session, project_id)) return std::nullopt;
  const DateTime now = now_utc();
  // The new last_opened_at puts this project at the front of list_workspaces, so it is also the
  // fallback of get_active_workspace.
  session.update_row(workspaces_table(), project_id, {{"last_opened_at", now}, {"updated_at", now}});
  session.commit();
  TimetableWorkspace project = reload(session, project_id);
  store_active(session, project);
  return project;
}

// The newest batch of one source that read rows and has an import status. It decides whether a
// required source counts as present, and it supplies the file that initialisation reads.
std::optional<ImportBatch> latest_successful_project_batch(Session& session, std::int64_t project_id,
                                                           std::string_view source_key) {
  Query query(table_of<ImportBatch>());
  query.where_eq("workspace_id", project_id)
      .where_eq("export_type", std::string(source_key))
      .where("row_count", Op::gt, std::int64_t{0})
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc);
  // For "ttf" a batch counts even when it imported nothing, as long as it read rows.
  if (source_key != "ttf") query.where("imported_count", Op::gt, std::int64_t{0});
  // The status prefix is tested here without regard to letter case; since the rows come newest
  // first, the first match is the answer.
  for (const ImportBatch& batch : rows<ImportBatch>(session, query)) {
    if (begins_with_import(batch.status)) return batch;
  }
  return std::nullopt;
}

// Gives text such as ["ttf", "kreta_rooms"], with a space after each comma, and [] when nothing is
// missing.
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
    // Without a project id there are no batches to look at, so every required source is missing.
    if (!project_id || !latest_successful_project_batch(session, *project_id, key)) missing.push_back(key);
  }
  return missing;
}

// Recomputes the missing sources and stores status, list and times to match. The caller's project
// is overwritten with the stored row, so unsaved changes in it are lost. Without Commit::yes the
// caller has to commit.
std::vector<std::string> refresh_workspace_source_state(Session& session, TimetableWorkspace& project,
                                                        Commit commit) {
  std::vector<std::string> missing = missing_required_sources(session, project.creation_mode, project.id);
  Assignments values{{"pending_missing_sources_json", pending_sources_json(missing)}};
  if (!missing.empty()) {
    values.emplace_back("status", std::string(waiting_status(project.creation_mode)));
    // Clearing both fields makes a later completion count as new, with its own initialisation
    // time.
    values.emplace_back("source_initialized_at", Value());
    values.emplace_back("source_version", Value());
  } else {
    values.emplace_back("status", std::string(workspace_statuses::READY));
    // An existing time is kept, so repeated refreshes of a complete project do not move it.
    if (!project.source_initialized_at) values.emplace_back("source_initialized_at", now_utc());
  }
  values.emplace_back("updated_at", now_utc());
  session.update_row(workspaces_table(), project.id, values);
  if (commit == Commit::yes) session.commit();
  project = reload(session, project.id);
  return missing;
}

// The length is measured after normalising and in characters, so neither extra spaces nor accented
// letters use up the limit.
std::string checked_workspace_name(std::string_view name) {
  std::string normalized = normalize_workspace_name(name);
  if (normalized.empty()) throw TimetableError(std::string(workspace_messages::NAME_REQUIRED));
  if (code_point_count(normalized) > MAX_WORKSPACE_NAME_LENGTH)
    throw TimetableError(std::string(workspace_messages::NAME_TOO_LONG));
  return normalized;
}

// The list must not contain the project being named, or keeping its name or changing only the
// letter case would be refused. rename_workspace excludes it by id.
void refuse_duplicate_name(const std::vector<TimetableWorkspace>& others, std::string_view name) {
  const std::string key = name_key(name);
  for (const TimetableWorkspace& other : others) {
    if (name_key(other.name) == key) throw TimetableError(std::string(workspace_messages::DUPLICATE_NAME));
  }
}

TimetableWorkspace create_workspace(Session& session, std::string_view name, std::string_view creation_mode,
                                    std::string_view return_route) {
  // Name and mode are checked before the write scope opens, so a refused request writes nothing.
  const std::string normalized = checked_workspace_name(name);
  if (std::find(TIMETABLE_START_MODES.begin(), TIMETABLE_START_MODES.end(), creation_mode) ==
      TIMETABLE_START_MODES.end()) {
    throw TimetableError(std::string(workspace_messages::INVALID_MODE));
  }
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session);
  std::optional<std::string> label;
  if (year) {
    // The selected school year supplies the label; the shared setting is used only without one,
    // and if that is blank the project has no label.
    label = year->school_year;
  } else if (std::string global = ascii_trim(get_setting(session, setting_keys::SCHOOL_YEAR, ""));
             !global.empty()) {
    label = std::move(global);
  }

  // The write transaction opens before the name test, so a second request waits for this one's commit.
  Savepoint scope = session.begin_nested();
  refuse_duplicate_name(list_workspaces(session), normalized);
  const std::vector<std::string> pending = import_requirements(creation_mode);
  // A mode without required sources is ready at once; the others start by waiting for their
  // sources.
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
  scope.release();
  session.commit();
  // Reading the row back also picks up columns that were not set in the insert.
  TimetableWorkspace project = reload(session, id);
  // Comes after the commit, so the active setting is never pointed at a project that was not
  // saved.
  store_active(session, project);
  return project;
}

// Unlike create_workspace, which compares with every listed project, this compares only with
// projects that carry the same school year label.
TimetableWorkspace rename_workspace(Session& session, std::int64_t project_id, std::string_view name) {
  const std::optional<TimetableWorkspace> project = find_workspace(session, project_id);
  if (!project) throw TimetableError(std::string(workspace_messages::NOT_FOUND));
  const std::string normalized = checked_workspace_name(name);
  Savepoint scope = session.begin_nested();
  Query query(workspaces_table());
  query.where(_global_school_year_scope(session, workspaces_table()))
      .where_eq("school_year", project->school_year ? Value(*project->school_year) : Value())
      .where("id", Op::ne, project_id);
  refuse_duplicate_name(rows<TimetableWorkspace>(session, query), normalized);
  session.update_row(workspaces_table(), project_id, {{"name", normalized}, {"updated_at", now_utc()}});
  scope.release();
  session.commit();
  return reload(session, project_id);
}

namespace {

// True when at least one placement uses a card of this project that came from "ttf". The cards
// form a subquery, and the limit of one row is enough to answer yes or no.
bool has_placed_subject_distribution_cards(Session& session, std::int64_t project_id) {
  Query cards(table("timetable_lesson_cards"));
  cards.select_columns({"id"})
      .where_eq("workspace_id", project_id)
      .where_eq("source_type", std::string("ttf"));
  Query placed(table("timetable_placements"));
  placed.where_eq("workspace_id", project_id)
      .where(Condition::in_query("lesson_card_id", std::move(cards), "id"));
  return session.count(placed.limit(1)) > 0;
}

}  // namespace

// Takes its arguments in the order in which initialize_workspace_from_sources calls its importer,
// so it can serve as that importer.
void import_stored_source(Session& session, const std::string& path, std::string_view key,
                          std::int64_t project_id, std::int64_t source_batch_id) {
  // A finished project is rebuilt from its subject distribution after every master-data import; reading
  // it again with "replace" would delete every lesson the user has placed, so a project with placed
  // subject-distribution cards is read again with "merge".
  const std::string_view strategy =
      key == "ttf" && has_placed_subject_distribution_cards(session, project_id) ? "merge" : "replace";
  import_timetable_file(session, path, key, project_id, source_batch_id, strategy, Commit::yes);
}

// Reads the project's stored source file and makes the project ready. Returns false when a
// required source is missing or there is no stored file to read, and true once the import has
// succeeded. If the importer throws, the error status is saved and the same exception goes on to
// the caller.
bool initialize_workspace_from_sources(Session& session, TimetableWorkspace& project,
                                       const StoredSourceImporter& importer) {
  const std::vector<std::string> missing =
      missing_required_sources(session, project.creation_mode, project.id);
  if (!missing.empty()) {
    // Only the KRETA_IMPORTS and EXISTING_EXPORT modes have required sources, so this choice
    // covers each mode that can reach it.
    const std::string_view status = project.creation_mode == creation_modes::KRETA_IMPORTS
                                        ? workspace_statuses::AWAITING_IMPORTS
                                        : workspace_statuses::AWAITING_EXISTING_EXPORT;
    session.update_row(
        workspaces_table(), project.id,
        {{"pending_missing_sources_json", pending_sources_json(missing)}, {"status", std::string(status)}});
    session.commit();
    project = reload(session, project.id);
    return false;
  }
  const std::string_view source_key =
      project.creation_mode == creation_modes::KRETA_IMPORTS ? "ttf" : "existing_timetable";
  // A mode without required sources gets here with nothing missing, yet may have no batch; it then
  // leaves the project row as it was.
  const std::optional<ImportBatch> batch = latest_successful_project_batch(session, project.id, source_key);
  if (!batch || batch->stored_path.empty()) return false;

  session.update_row(workspaces_table(), project.id,
                     {{"pending_missing_sources_json", pending_sources_json(missing)},
                      {"status", std::string(workspace_statuses::INITIALIZING)}});
  // Committed before the import starts, so the rollback after a failure does not take this status
  // back with it.
  session.commit();
  try {
    importer(session, batch->stored_path, source_key, project.id, batch->id);
  } catch (...) {
    // The rollback has to come first, or the commit below would also save what the failed import
    // had left uncommitted.
    session.rollback();
    session.update_row(workspaces_table(), project.id, {{"status", std::string(workspace_statuses::ERROR)}});
    session.commit();
    project = reload(session, project.id);
    throw;
  }
  session.update_row(workspaces_table(), project.id,
                     {{"status", std::string(workspace_statuses::READY)},
                      {"source_initialized_at", now_utc()},
                      {"source_version", iso_second(batch->created_at)},
                      {"pending_missing_sources_json", pending_sources_json({})}});
  session.commit();
  project = reload(session, project.id);
  return true;
}

// One row per project of the list, in its order, with the number of cards, the number of placed
// cards and a mark on the active one.
std::vector<WorkspaceSummaryRow> workspace_summary_rows(Session& session) {
  const std::vector<TimetableWorkspace> projects = list_workspaces(session);
  // Called before the empty check, so the session's project context is brought up to date even
  // when there are no projects.
  const std::optional<TimetableWorkspace> active = get_active_workspace(session);
  std::vector<WorkspaceSummaryRow> out;
  if (projects.empty()) return out;

  // One grouped count per table, so the statements do not grow with the project list. A placement
  // carries its card's project; a card placed more than once counts once.
  // The rows are confined by the ids of the listed projects, which are the selected year's, instead of
  // the school-year filter: a project's rows are stamped with its year, so the counts are the same, but
  // the project index alone answers the cards' count, where the year filter fetched every card row.
  std::vector<Value> project_ids;
  project_ids.reserve(projects.size());
  for (const TimetableWorkspace& project : projects) project_ids.emplace_back(project.id);
  const auto of_listed_projects = [&](const char* table_name) {
    return Query(table(table_name)).where_in("workspace_id", project_ids).include_all_workspaces();
  };
  std::unordered_map<std::int64_t, std::int64_t> cards_per_project;
  for (const GroupCount& group :
       session.count_by(of_listed_projects("timetable_lesson_cards"), "workspace_id")) {
    cards_per_project[std::get<std::int64_t>(group.key)] = group.count;
  }
  std::unordered_map<std::int64_t, std::int64_t> placed_per_project;
  // The third argument makes this a count of different cards, where the query above counts rows.
  for (const GroupCount& group :
       session.count_by(of_listed_projects("timetable_placements"), "workspace_id", "lesson_card_id")) {
    placed_per_project[std::get<std::int64_t>(group.key)] = group.count;
  }
  for (const TimetableWorkspace& project : projects) {
    // A project without cards or placements has no group in the result; operator[] then supplies
    // 0.
    out.push_back({project, cards_per_project[project.id], placed_per_project[project.id],
                   status_label(project.status), active && active->id == project.id});
  }
  return out;
}

// Stores the mode for the selected school year, or as a shared setting when none is selected. An
// unknown mode is refused before any write, and the message ends with the rejected text.
std::string set_timetable_start_mode(Session& session, std::string_view mode) {
  if (std::find(TIMETABLE_START_MODES.begin(), TIMETABLE_START_MODES.end(), mode) ==
      TIMETABLE_START_MODES.end()) {
    throw TimetableError(std::string(workspace_messages::UNSUPPORTED_START_MODE) + std::string(mode));
  }
  if (selected_workspace_id(session)) {
    set_school_year_setting(session, TIMETABLE_START_MODE_KEY, mode, Commit::yes, SetupRequired::yes);
  } else {
    set_setting(session, TIMETABLE_START_MODE_KEY, mode);
  }
  return std::string(mode);
}

void reset_timetable_start_mode(Session& session) {
  // The same test as in set_timetable_start_mode, so the reset reaches the place where that
  // function stored the mode.
  if (selected_workspace_id(session)) {
    set_school_year_setting(session, TIMETABLE_START_MODE_KEY, "", Commit::yes, SetupRequired::yes);
  } else {
    set_setting(session, TIMETABLE_START_MODE_KEY, "");
  }
}

}  // namespace dorvas
