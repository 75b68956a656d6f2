#pragma once
// What the timetable pages and the editor's JSON interface read of the active project: the state of its
// import sources and the preparation checklist built on it, the display settings of the weekly grid, the
// names of the editor's view selector, the editor grid with its stable row and cell identities, the
// choices of the lesson card editor, and the body of the start-mode choice.
//
// Read-only: the one write any of them can cause is the active-project resolution (get_active_workspace)
// storing the most recently opened project when none was stored yet. Nothing here throws of its own but
// parse_start_mode_request; what the session throws passes through. Threads: like the session.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/placed_lessons.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/targets/master_data.h"

namespace dorvas {

// One import source of the active project's creation mode.
struct SourceStatusRow {
  std::string key;
  std::string label;                 // the mode's configuration label
  std::string name;                  // the import kind's label (TIMETABLE_IMPORT_TYPES), else the key
  std::optional<ImportBatch> batch;  // the newest successful batch
  bool available = false;            // batch present
  bool required = false;
  std::string status;               // the newest batch's status whatever its outcome, "Hiányzik" without one
  std::int64_t imported_count = 0;  // of `batch`
  std::int64_t source_order = 0;    // position in the configuration
};
inline constexpr std::string_view SOURCE_MISSING_STATUS = "Hiányzik";

// The import sources' section of the preparation page, where a redirect about them lands.
inline constexpr std::string_view PREPARATION_SOURCES_ANCHOR = "#timetable-project-sources";

// `_timetable_source_status`: one row per source of the active project's configuration ("manual_empty"'s
// without a project), missing required sources first, then loaded required ones, then optional ones; the
// configuration's first source leads its group; configuration order within.
std::vector<SourceStatusRow> _timetable_source_status(Session& session);

struct ChecklistItem {
  std::string title;
  std::string status;
  bool ok = false;
  std::string description;
  std::vector<std::string> facts;
  std::string action_href;
  std::string action_label;
};

// `_timetable_checklist`: three items (master data or, for "existing_export", the timetable import; lesson
// cards; export), four for "kreta_imports" (the subject distribution after master data).
std::vector<ChecklistItem> _timetable_checklist(Session& session, IssueGroupKeys& keys);

// Display settings of the weekly grid, read per project (the project's value, else the global one).
struct TimetableSettings {
  int first_period = 1;      // 0..12
  int last_period = 8;       // first_period..12
  std::vector<int> periods;  // first..last
  std::vector<std::string> days;
  std::string default_week_type;
  std::string default_validity_start;
  std::string default_validity_end;
  std::string density;  // "normal", "compact" or "detailed"
};
inline constexpr std::string_view DEFAULT_WEEK_TYPE_SETTING = "timetable_default_week_type";
inline constexpr std::string_view DENSITY_SETTING = "timetable_density";
inline constexpr int MAX_SHOWN_PERIOD = 12;

// `_timetable_settings`: the period settings read as integers (blanks around allowed; an unreadable one
// gives its default 1 or 8), first clamped to 0..12, last to first..12; an unknown week type gives
// "Minden héten", an unknown density (letter case counts) "normal".
TimetableSettings _timetable_settings(Session& session);

// `_timetable_view_names`: "teacher" the teacher names of the timetable forms, "room" the room master
// names and the rooms lessons are placed in, anything else the KRÉTA names of the active non-technical
// schedule targets.
std::vector<std::string> _timetable_view_names(Session& session, std::string_view view);

// The editor grid's identities: "editor:" + view + ":" + name_key(name) (vocabulary/name_spellings.h), and
// row id + "|" + canonical(day) + "|" + period ("editor:class:9 a", "editor:class:9 a|hetfo|1").
std::string editor_row_id(std::string_view view, std::string_view name);
std::string editor_cell_id(std::string_view row_id, std::string_view day, std::int64_t period);

struct GridCell {
  std::string day;
  std::int64_t period = 0;
  std::string row_id;
  std::string cell_id;
  std::vector<PlacedLesson> items;  // in placed_lessons order
};
struct GridRow {
  std::int64_t period = 0;
  std::vector<GridCell> cells;  // one per shown day, in the order given
};

// `_timetable_grid`: one row per period of `periods` (DEFAULT_FIRST_PERIOD..DEFAULT_LAST_PERIOD when
// empty), one cell per day of `days` (TIMETABLE_DAYS when empty), each holding the placed lessons of the
// view in its slot. Lessons on a day or period not shown are in no cell.
std::vector<GridRow> _timetable_grid(Session& session, std::string_view view, std::string_view name,
                                     std::string_view week_type, const Value& view_date = Value{},
                                     const std::vector<std::string>& days = {},
                                     const std::vector<int>& periods = {});

// The choices of the lesson card editor.
struct CardEditorChoices {
  std::vector<std::string> teachers;
  std::vector<std::string> groups;
  std::vector<std::string> classes;
  std::vector<std::string> subjects;
  std::vector<std::string> rooms;
  std::vector<std::string> week_types;           // all four, "Szünet" included
  std::vector<ScheduleTarget> schedule_targets;  // active, not technical
};
CardEditorChoices _card_editor_template_context(Session& session);

// The body of the start-mode choice: a JSON object with a text member `mode` (its value is checked by the
// route). Anything else throws ParameterError (422 {"detail": ...} before the route's work).
struct StartModeRequest {
  std::string mode;
};
StartModeRequest parse_start_mode_request(std::string_view body);

// The page-context forms of the above: the keys and values as listed, a batch as its id, file name,
// status, row and imported counts and creation time, a target as id, name, kreta_name and target_type.
nlohmann::json source_status_view(const std::vector<SourceStatusRow>& rows);
nlohmann::json checklist_view(const std::vector<ChecklistItem>& items);
nlohmann::json settings_view(const TimetableSettings& settings);
// A timetable summary (master_data.h) as targets, assignments, cards, placements, unplaced, critical and
// warnings.
nlohmann::json timetable_summary_view(const TimetableSummary& summary);
// Merged into a page context as its keys (teachers, groups, ..., schedule_targets).
void add_card_editor_choices(nlohmann::json& context, const CardEditorChoices& choices);

}  // namespace dorvas
