/*
 * Gathers what the timetable pages show of the active project and turns it into plain structs and
 * JSON. Apart from the grid builder, the functions that take a session resolve the active project
 * first and pass its id, empty when there is none, to the queries that follow. The source status
 * feeds the checklist, which combines it with the master data counts and the issue summary to
 * decide what is ready. The period and day lists of the settings have the types the grid builder
 * takes, and the view functions at the end copy finished structs into JSON without touching the
 * session.
 */
#include "app/app/timetable/page_helpers.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unordered_map>

#include "app/app/parameter_error.h"
#include "app/core/bounded_json.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/models/schema.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

// An integer as Python's int() reads a setting: blanks around, an optional sign, digits. Values beyond
// the range saturate; they are clamped to the shown periods anyway.
std::optional<long long> setting_integer(std::string_view text) {
  // Only the outer blanks go. A blank after the sign, as in "- 5", meets the digit check below and
  // makes the text unreadable.
  text = trim_ascii_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Tested after the sign is removed, so "", blanks alone and a lone "-" all count as unreadable
  // and not as 0.
  if (text.empty()) return std::nullopt;
  long long value = 0;
  // Below this limit, ten times the value plus a digit still fits in a long long. The negation at
  // the end cannot overflow either, since the value is never negative before it.
  constexpr long long kLimit = std::numeric_limits<long long>::max() / 10 - 10;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past the limit further digits are checked but no longer added: twenty nines stop at
    // eighteen, which is still far above any period. A letter after them still rejects the whole
    // text.
    if (value < kLimit) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Clamps in long long and narrows afterwards, so a huge setting becomes `high` and is not cut to
// some arbitrary int. `low` must not exceed `high`, as std::clamp requires.
int clamped(long long value, int low, int high) {
  return static_cast<int>(std::clamp<long long>(value, low, high));
}

// For callers that need just the id. The source status and the checklist look the project up
// themselves because they also use the project row.
std::optional<std::int64_t> active_project_id(Session& session) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  return project ? std::optional<std::int64_t>(project->id) : std::nullopt;
}

std::string count_fact(std::string_view label, std::int64_t count) {
  return std::string(label) + ": " + std::to_string(count);
}

// A kind without an entry counts as 0, which keeps the master data item of the checklist open. The
// map is const, so operator[] is not available here.
std::int64_t count_of(const std::map<std::string, std::int64_t>& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// The status words of the checklist items up to the lesson cards; the export item has its own word
// for the state that is not ready.
constexpr std::string_view kOk = "Rendben";
constexpr std::string_view kTodo = "Teendő";
// The fragment has the same text as PREPARATION_SOURCES_ANCHOR in the header; change the two
// together, or one of them no longer leads to the section.
constexpr std::string_view kSourcesHref = "/timetable/preparation#timetable-project-sources";

}  // namespace

// Builds the rows in configuration order, remembering each position in `source_order`, and sorts
// them at the end. The position has to be taken before the sort, since it is both a sort key and
// part of the row.
std::vector<SourceStatusRow> _timetable_source_status(Session& session) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  const std::optional<std::int64_t> project_id =
      project ? std::optional<std::int64_t>(project->id) : std::nullopt;
  // Without a project the configuration is asked for with a null pointer, so there are still rows
  // to show.
  const ProjectSourceConfig& config = project_source_config(project ? &*project : nullptr);

  std::vector<SourceStatusRow> rows;
  rows.reserve(config.sources.size());
  for (std::size_t i = 0; i < config.sources.size(); ++i) {
    const ProjectSource& source = config.sources[i];
    SourceStatusRow row;
    row.key = std::string(source.key);
    row.label = std::string(source.label);
    // The lookup by key may find no label; the key itself then serves as the name, so it is not
    // left out.
    row.name = std::string(timetable_import_label(source.key).value_or(source.key));
    row.required = source.required;
    row.source_order = static_cast<std::int64_t>(i);
    // Two separate lookups: this one gives the status, the one for `row.batch` gives availability
    // and the imported count. A row can therefore show the status of a failed newer import and
    // still be available through an older successful one.
    const std::optional<ImportBatch> latest = _latest_project_batch(session, source.key, project_id);
    row.status = latest ? latest->status : std::string(SOURCE_MISSING_STATUS);
    row.batch = _latest_successful_project_batch(session, source.key, project_id);
    row.available = row.batch.has_value();
    row.imported_count = row.batch ? row.batch->imported_count : 0;
    rows.push_back(std::move(row));
  }
  const auto sort_key = [](const SourceStatusRow& row) {
    // Missing required sources get 0, loaded required ones 2, optional ones 4 whether loaded or
    // not. With source 0 required and loaded, 1 and 3 required and missing, and 2 optional, the
    // groups are 2, 0, 4, 0 and the rows come out as 1, 3, 0, 2.
    const int group = !row.required ? 4 : (row.available ? 2 : 0);
    const int leader = row.source_order == 0 ? 0 : 1;
    return std::make_tuple(group, leader, row.source_order);
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const SourceStatusRow& a, const SourceStatusRow& b) {
    return sort_key(a) < sort_key(b);
  });
  return rows;
}

// Works out the readiness flags first, then appends the items in display order. The creation mode
// decides which items appear; without a project it is empty, which gives the master data item and
// no subject distribution.
std::vector<ChecklistItem> _timetable_checklist(Session& session, IssueGroupKeys& keys) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(session);
  const std::optional<std::int64_t> project_id =
      project ? std::optional<std::int64_t>(project->id) : std::nullopt;
  const std::string mode = project ? project->creation_mode : std::string();
  std::unordered_map<std::string, bool> loaded;
  for (const SourceStatusRow& row : _timetable_source_status(session)) loaded[row.key] = row.available;
  // A source that the mode's configuration does not list has no entry and counts as not loaded.
  const auto is_loaded = [&](std::string_view key) {
    const auto found = loaded.find(std::string(key));
    return found != loaded.end() && found->second;
  };
  const std::map<std::string, std::int64_t> masters = master_counts(session, project_id);
  const TimetableSummary summary = timetable_issue_summary(session, project_id, keys);

  // One missing kind is enough to keep this false: with teachers, classes, groups and subjects
  // present but 0 rooms, the item stays a task.
  const bool master_ready = count_of(masters, "teacher") > 0 && count_of(masters, "class") > 0 &&
                            count_of(masters, "group") > 0 && count_of(masters, "subject") > 0 &&
                            count_of(masters, "room") > 0;
  // A loaded file is not enough, it must also have produced assignments; the existing timetable
  // below is likewise judged by its placements.
  const bool distribution_ready = is_loaded(timetable_import_kinds::TTF) && summary.assignments > 0;
  const bool cards_ready = summary.cards > 0;
  // With no cards there is nothing unplaced or critical to count, so `cards_ready` is what keeps
  // an empty timetable from showing as ready. Warnings do not hold it back.
  const bool export_ready = cards_ready && summary.critical == 0 && summary.unplaced == 0;
  const bool existing_ready = is_loaded(timetable_import_kinds::EXISTING_TIMETABLE) && summary.placements > 0;

  std::vector<ChecklistItem> items;
  // An imported timetable takes the place of master data as the first step; the two items never
  // appear together.
  if (mode == creation_modes::EXISTING_EXPORT) {
    items.push_back(
        {"Órarend import",
         std::string(existing_ready ? kOk : kTodo),
         existing_ready,
         "DORVAS órarendfájl.",
         {count_fact("Órakártyák", summary.cards), count_fact("Elhelyezések", summary.placements)},
         std::string(kSourcesHref),
         existing_ready ? "Adatforrás megnyitása" : "Órarendfájl feltöltése"});
  } else {
    items.push_back({"Törzsadatok",
                     std::string(master_ready ? kOk : kTodo),
                     master_ready,
                     "A tanárlista a TTF-ből készül; az osztályok, csoportok, tantárgyak és termek a "
                     "KRÉTA-törzsadatokból érkeznek.",
                     {count_fact("Tanár", count_of(masters, "teacher")),
                      count_fact("Osztály", count_of(masters, "class")),
                      count_fact("Csoport", count_of(masters, "group")),
                      count_fact("Tantárgy", count_of(masters, "subject")),
                      count_fact("Terem", count_of(masters, "room"))},
                     std::string(kSourcesHref),
                     master_ready ? "Órarendi adatforrások" : "Hiányzó törzsadatok feltöltése"});
  }
  // Comes after the master data item, because this mode is not EXISTING_EXPORT and so went through
  // the else branch above.
  if (mode == creation_modes::KRETA_IMPORTS) {
    items.push_back({"Tantárgyfelosztás",
                     std::string(distribution_ready ? kOk : kTodo),
                     distribution_ready,
                     "A TTF-ből készülnek a tanítási hozzárendelések és az órakártyák.",
                     {count_fact("TTF sorok", summary.assignments), count_fact("Órakártyák", summary.cards)},
                     std::string(kSourcesHref),
                     distribution_ready ? "Forrás megnyitása" : "Tantárgyfelosztás feltöltése"});
  }
  items.push_back({"Órakártyák",
                   std::string(cards_ready ? kOk : kTodo),
                   cards_ready,
                   "Ezeket lehet a heti rácsra húzni, szerkeszteni vagy kézzel kiegészíteni.",
                   {count_fact("Összes kártya", summary.cards), count_fact("Elhelyezetlen", summary.unplaced),
                    count_fact("Elhelyezve", summary.placements)},
                   "/timetable/cards",
                   "Kártyák megnyitása"});
  // Chooses the link and its label apart from `export_ready`. With 0 critical and 3 unplaced the
  // status asks for a check, yet the link still leads to the export page; with 1 critical it leads
  // to the conflicts.
  const bool has_critical = summary.critical > 0;
  items.push_back(
      {"Exportkész állapot",
       export_ready ? "Rendben" : "Ellenőrizendő",
       export_ready,
       "Export előtt ne maradjon kritikus ütközés, és érdemes minden órát elhelyezni.",
       {count_fact("Kritikus tétel", summary.critical), count_fact("Figyelmeztetés", summary.warnings)},
       has_critical ? "/timetable/conflicts" : "/timetable/export",
       has_critical ? "Ütközések megnyitása" : "Export előkészítése"});
  return items;
}

// Reads the stored texts and replaces what the grid cannot use, so callers get values within range
// and a list of periods that is never empty.
TimetableSettings _timetable_settings(Session& session) {
  const std::optional<std::int64_t> project_id = active_project_id(session);
  const auto setting = [&](std::string_view key, std::string_view fallback) {
    return get_workspace_setting(session, project_id, key, fallback);
  };
  TimetableSettings settings;
  // Two fallbacks work here: the text "1" is handed over for a setting that is not stored, and
  // DEFAULT_FIRST_PERIOD below replaces a text that is not an integer.
  const std::optional<long long> first = setting_integer(setting(timetable_settings::FIRST_PERIOD, "1"));
  settings.first_period = clamped(first.value_or(DEFAULT_FIRST_PERIOD), 0, MAX_SHOWN_PERIOD);
  const std::optional<long long> last = setting_integer(setting(timetable_settings::LAST_PERIOD, "8"));
  // Must follow the clamp of `first_period`, which is its lower bound and at most
  // MAX_SHOWN_PERIOD, so the bounds never cross. A stored first of 15 and last of 8 give 12 and
  // 12, one period; -3 and 5 give 0 to 5, six periods.
  settings.last_period = clamped(last.value_or(DEFAULT_LAST_PERIOD), settings.first_period, MAX_SHOWN_PERIOD);
  for (int period = settings.first_period; period <= settings.last_period; ++period)
    settings.periods.push_back(period);
  settings.days.assign(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end());

  const std::string week_type = setting(DEFAULT_WEEK_TYPE_SETTING, week_types::EVERY_WEEK);
  // Compared exactly with the known week types, so a stored text in another spelling falls back to
  // the one for every week.
  settings.default_week_type = std::find(WEEK_TYPES.begin(), WEEK_TYPES.end(), week_type) != WEEK_TYPES.end()
                                   ? week_type
                                   : std::string(week_types::EVERY_WEEK);
  const std::string density = setting(DENSITY_SETTING, "normal");
  settings.density = density == "compact" || density == "detailed" ? density : std::string("normal");

  auto [start, end] = default_validity_dates(session, project_id);
  settings.default_validity_start = std::move(start);
  settings.default_validity_end = std::move(end);
  return settings;
}

// A view other than "teacher" and "room", an unknown one included, gets the schedule target names
// and not an error.
std::vector<std::string> _timetable_view_names(Session& session, std::string_view view) {
  const std::optional<std::int64_t> project_id = active_project_id(session);
  if (view == "teacher") return timetable_available_teacher_names(session, project_id);
  if (view == "room") return timetable_available_room_names(session, project_id);
  return schedule_target_names(session, false, project_id);
}

std::string editor_row_id(std::string_view view, std::string_view name) {
  return "editor:" + std::string(view) + ":" + name_key(name);
}

// Takes the row id as it stands, so it should come from editor_row_id. The day is put in canonical
// form here, which makes the id independent of how the caller spells the day.
std::string editor_cell_id(std::string_view row_id, std::string_view day, std::int64_t period) {
  return std::string(row_id) + "|" + canonical(day) + "|" + std::to_string(period);
}

// Groups the placed lessons by day and period once, then walks the shown periods and days and
// looks up each slot. An empty slot still gets its cell with its ids.
std::vector<GridRow> _timetable_grid(Session& session, std::string_view view, std::string_view name,
                                     std::string_view week_type, const Value& view_date,
                                     const std::vector<std::string>& days, const std::vector<int>& periods) {
  std::vector<std::string> shown_days = days;
  if (shown_days.empty()) shown_days.assign(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end());
  std::vector<int> shown_periods = periods;
  if (shown_periods.empty()) {
    for (int period = DEFAULT_FIRST_PERIOD; period <= DEFAULT_LAST_PERIOD; ++period)
      shown_periods.push_back(period);
  }

  // Keyed by the day as the placement stores it and looked up below with the day as shown. The two
  // must be spelled alike; the canonical form is used for the cell id and plays no part in the
  // match.
  std::map<std::pair<std::string, std::int64_t>, std::vector<PlacedLesson>> by_slot;
  for (PlacedLesson& lesson : placed_lessons(session, view, name, week_type, view_date)) {
    // The key takes its own copy of the day before the lesson is moved into the map.
    auto slot = std::make_pair(lesson.placement.day, lesson.placement.period);
    by_slot[std::move(slot)].push_back(std::move(lesson));
  }

  // A grid shows one view and one name, so all its cells share this row id and differ in the day
  // and period parts of their cell id.
  const std::string row_id = editor_row_id(view, name);
  std::vector<GridRow> grid;
  grid.reserve(shown_periods.size());
  for (const int period : shown_periods) {
    GridRow row;
    row.period = period;
    row.cells.reserve(shown_days.size());
    for (const std::string& day : shown_days) {
      GridCell cell;
      cell.day = day;
      cell.period = period;
      cell.row_id = row_id;
      cell.cell_id = editor_cell_id(row_id, day, period);
      const auto found = by_slot.find({day, period});
      // Copied, not moved, so a day or period listed twice finds the same lessons again.
      if (found != by_slot.end()) cell.items = found->second;
      row.cells.push_back(std::move(cell));
    }
    grid.push_back(std::move(row));
  }
  return grid;
}

// The teachers come from the same function as the teacher view's names in `_timetable_view_names`;
// groups, classes, subjects and rooms are read from the master data. One project id serves all the
// queries.
CardEditorChoices _card_editor_template_context(Session& session) {
  const std::optional<std::int64_t> project_id = active_project_id(session);
  CardEditorChoices choices;
  choices.teachers = timetable_available_teacher_names(session, project_id);
  choices.groups = master_names(session, master_item_types::GROUP, project_id);
  choices.classes = master_names(session, master_item_types::CLASS, project_id);
  choices.subjects = master_names(session, master_item_types::SUBJECT, project_id);
  choices.rooms = master_names(session, master_item_types::ROOM, project_id);
  choices.week_types.assign(WEEK_TYPES.begin(), WEEK_TYPES.end());
  choices.schedule_targets = active_schedule_targets(session, false, project_id);
  return choices;
}

StartModeRequest parse_start_mode_request(std::string_view body) {
  // Checked on the raw text before a tree is built from it, and reported with an error of its own.
  if (!json_depth_within(body)) throw ParameterError::body_nested_too_deep();
  const nlohmann::json parsed = parse_bounded_json(body, OnBadJson::discard);
  // A body such as [1] or "x" gets the same error as an object without `mode`.
  if (!parsed.is_object()) throw ParameterError::missing("mode");
  const auto mode = parsed.find("mode");
  // The type test also keeps get<std::string>() from throwing the library's type error: {"mode":
  // 5} is reported as missing. An empty text passes and is left to the caller.
  if (mode == parsed.end() || !mode->is_string()) throw ParameterError::missing("mode");
  return StartModeRequest{mode->get<std::string>()};
}

nlohmann::json source_status_view(const std::vector<SourceStatusRow>& rows) {
  // Set to an array from the start: a default json value is null, and with no rows it would stay
  // null instead of [].
  nlohmann::json out = nlohmann::json::array();
  for (const SourceStatusRow& row : rows) {
    // Stays null for a source without a successful batch; the `batch` key is written all the same.
    nlohmann::json batch = nullptr;
    if (row.batch) {
      batch = {{"id", row.batch->id},
               {"filename", row.batch->filename},
               {"status", row.batch->status},
               {"row_count", row.batch->row_count},
               {"imported_count", row.batch->imported_count},
               {"created_at", stored_datetime_text(row.batch->created_at)}};
    }
    out.push_back({{"key", row.key},
                   {"label", row.label},
                   {"name", row.name},
                   {"batch", std::move(batch)},
                   {"available", row.available},
                   {"required", row.required},
                   {"status", row.status},
                   {"imported_count", row.imported_count},
                   {"source_order", row.source_order}});
  }
  return out;
}

// Keeps the order of the items and starts from an explicit array, so an empty checklist gives [].
// The facts become an array of texts.
nlohmann::json checklist_view(const std::vector<ChecklistItem>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const ChecklistItem& item : items) {
    out.push_back({{"title", item.title},
                   {"status", item.status},
                   {"ok", item.ok},
                   {"description", item.description},
                   {"facts", item.facts},
                   {"action_href", item.action_href},
                   {"action_label", item.action_label}});
  }
  return out;
}

nlohmann::json settings_view(const TimetableSettings& settings) {
  return {{"first_period", settings.first_period},
          {"last_period", settings.last_period},
          {"periods", settings.periods},
          {"days", settings.days},
          {"default_week_type", settings.default_week_type},
          {"default_validity_start", settings.default_validity_start},
          {"default_validity_end", settings.default_validity_end},
          {"density", settings.density}};
}

// The has_ members are derived here from the counts beside them, so they cannot disagree with
// them: 3 collisions give `has_collisions` true, 0 give false.
nlohmann::json timetable_summary_view(const TimetableSummary& summary) {
  return {{"targets", summary.targets},
          {"assignments", summary.assignments},
          {"cards", summary.cards},
          {"placements", summary.placements},
          {"unplaced", summary.unplaced},
          {"critical", summary.critical},
          {"warnings", summary.warnings},
          {"issues", summary.issues},
          {"collisions", summary.collisions},
          {"hours_mismatches", summary.hours_mismatches},
          {"rooms_missing", summary.rooms_missing},
          {"data_findings", summary.data_findings},
          {"has_collisions", summary.collisions > 0},
          {"has_data_findings", summary.data_findings > 0},
          {"has_hours_mismatches", summary.hours_mismatches > 0},
          {"has_rooms_missing", summary.rooms_missing > 0}};
}

// `context` must be an object or null; indexing by name turns null into an object and throws on
// other types. Members already there under these names are overwritten, others stay.
void add_card_editor_choices(nlohmann::json& context, const CardEditorChoices& choices) {
  context["teachers"] = choices.teachers;
  context["groups"] = choices.groups;
  context["classes"] = choices.classes;
  context["subjects"] = choices.subjects;
  context["rooms"] = choices.rooms;
  context["week_types"] = choices.week_types;
  // Targets are reduced to four members each, and an empty list is still written as [].
  nlohmann::json targets = nlohmann::json::array();
  for (const ScheduleTarget& target : choices.schedule_targets) {
    targets.push_back({{"id", target.id},
                       {"name", target.name},
                       {"kreta_name", target.kreta_name},
                       {"target_type", target.target_type}});
  }
  context["schedule_targets"] = std::move(targets);
}

}  // namespace dorvas
