/*
 * Exports a project's placed lessons as a KRÉTA workbook with one main sheet and a set of lookup
 * sheets. A request passes through gates in order: valid dates, freshly rebuilt conflicts, no
 * critical ones unless allowed, and a destination if the caller wants to ask for one. Only then
 * are the lessons collected, sorted and written, and the file logged and remembered as the last
 * export. The final commit or rollback covers these records, and the outcome's status tells the
 * caller which gate stopped the export.
 */
#include "app/services/timetable/exports/kreta_export.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/core/xlsx/styled_writer.h"
#include "app/db/settings.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"
#include "app/services/timetable/cards/placed_lessons.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileNameType = "kreta_orarend_ervenyessegi_idovel";
constexpr std::size_t kUnknownDay = 99;

// One lesson of the main sheet, before it is sorted.
struct ExportLesson {
  std::string validity_start;
  std::string validity_end;
  std::string week_type;
  std::string day;
  std::int64_t period = 0;
  std::string class_name;
  std::string group_name;
  std::string subject;
  std::string teacher;
  std::string room;
};

// Gives the day's index in ALL_DAYS, so sorting follows the week and not the alphabet. Unknown
// days share the value 99 and land after the known ones.
std::size_t day_position(std::string_view day) {
  const auto found = std::find(ALL_DAYS.begin(), ALL_DAYS.end(), day);
  return found == ALL_DAYS.end() ? kUnknownDay : static_cast<std::size_t>(found - ALL_DAYS.begin());
}

// A typed day as "YYYY.MM.DD", the form the settings and the rows keep; none when it is not a date.
std::optional<std::string> export_day(const std::string& typed) {
  const std::optional<Date> day = normalize_date(Value(typed));
  if (!day) return std::nullopt;
  return _display_date(*day);
}

// A given destination gets the .xlsx ending and its folder is created if needed. Without one, the
// file goes to the exports folder under a name not yet in use there.
fs::path export_path(const std::optional<fs::path>& destination) {
  if (destination) {
    const fs::path path = kreta_export_destination(*destination);
    // A bare file name has no parent path, and create_directories must not be called with an empty
    // one.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    return path;
  }
  const fs::path folder = exports_dir();
  fs::create_directories(folder);
  return unused_export_path(folder, export_file_name(kFileNameType));
}

std::vector<std::vector<Value>> one_column(const std::vector<std::string>& values) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(values.size());
  for (const std::string& value : values) rows.push_back({Value(value)});
  // An empty lookup sheet still gets its one styled (empty) cell.
  if (rows.empty()) rows.push_back({Value()});
  return rows;
}

template <std::size_t N>
std::vector<std::string> texts_of(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

// A lookup sheet lists the values allowed in its column of the main sheet, so every name the main sheet
// writes is in it, beside the master names: one row per identity, in the spelling the main sheet uses.
std::vector<std::string> name_lookup(Session& session, std::optional<std::int64_t> project_id,
                                     std::string_view item_type, const std::vector<ExportLesson>& lessons,
                                     std::string ExportLesson::*column) {
  NameSpellings names;
  for (const std::string& name : master_names(session, item_type, project_id)) names.add_master(name);
  for (const ExportLesson& lesson : lessons) names.add_seen(lesson.*column);
  return names.shown_names();
}

// The class and group columns of a lesson: its card's target, else its placement's, among the project's
// active targets (technical ones included); without one, the card's stored names.
std::pair<std::string, std::string> class_and_group(
    const TimetableLessonCard& card, const TimetablePlacement& placement,
    const std::unordered_map<std::int64_t, const ScheduleTarget*>& targets) {
  // An empty id and an id that is not among the active targets both give nullptr. A card whose
  // target is no longer active therefore falls through to the placement's target, and then to the
  // card's own names.
  const auto target_of = [&](const std::optional<std::int64_t>& id) -> const ScheduleTarget* {
    if (!id) return nullptr;
    const auto found = targets.find(*id);
    return found == targets.end() ? nullptr : found->second;
  };
  const ScheduleTarget* target = target_of(card.schedule_target_id);
  if (target == nullptr) target = target_of(placement.schedule_target_id);
  if (target == nullptr) return {card.class_name.value_or(""), card.group_name.value_or("")};
  // Exactly one of the two columns is filled from a target; every type other than "class" goes to
  // the group column.
  if (target->target_type == "class") return {target->kreta_name, ""};
  return {"", target->kreta_name};
}

// The validity given replaces every placement's own in every row.
std::vector<ExportLesson> export_lessons(Session& session, std::optional<std::int64_t> project_id,
                                         const std::string& validity_start, const std::string& validity_end) {
  const ActiveTargets active = active_targets(session, project_id);
  std::unordered_map<std::int64_t, const ScheduleTarget*> targets;
  // The map stores addresses, not copies, so `active` has to stay in scope until the last lookup
  // in the loop below.
  for (const ScheduleTarget& target : active.targets()) targets.emplace(target.id, &target);
  std::vector<ExportLesson> out;
  // Every placement of the project: all targets, no week filter, no view date, so breaks and every
  // validity segment are written.
  for (const PlacedLesson& lesson : placed_lessons(session, "class", "", "", Value{}, project_id)) {
    const TimetableLessonCard& card = lesson.card;
    const TimetablePlacement& placement = lesson.placement;
    ExportLesson row;
    row.validity_start = validity_start;
    row.validity_end = validity_end;
    row.week_type = placement.week_type;
    row.day = placement.day;
    row.period = placement.period;
    std::tie(row.class_name, row.group_name) = class_and_group(card, placement, targets);
    row.subject = card.subject_name;
    row.teacher = card.teacher_name;
    row.room = placement.room_name.value_or("");
    out.push_back(std::move(row));
  }
  return out;
}

// The workbook of the project's lessons, written, logged and kept as the last export; the caller commits.
fs::path write_export(Session& session, std::optional<std::int64_t> project,
                      const std::optional<fs::path>& destination, const std::string& validity_start,
                      const std::string& validity_end) {
  std::vector<ExportLesson> lessons = export_lessons(session, project, validity_start, validity_end);
  // Sorts by day, then period, then teacher in Hungarian order. Period 2 comes before period 3 on
  // the same day whoever teaches. The stable sort keeps lessons equal in all three in the order
  // placed_lessons returned them, so the rows do not shuffle between exports.
  std::stable_sort(lessons.begin(), lessons.end(), [](const ExportLesson& a, const ExportLesson& b) {
    const std::size_t day_a = day_position(a.day);
    const std::size_t day_b = day_position(b.day);
    if (day_a != day_b) return day_a < day_b;
    if (a.period != b.period) return a.period < b.period;
    return hungarian_compare(a.teacher, b.teacher) < 0;
  });

  std::vector<xlsx::StyledSheet> sheets;
  xlsx::StyledSheet main{std::string(TIMETABLE_EXPORT_SHEET), {}};
  main.rows.reserve(lessons.size() + 1);
  std::vector<Value> headers;
  for (const std::string_view header : TIMETABLE_EXPORT_HEADERS) headers.emplace_back(std::string(header));
  main.rows.push_back(std::move(headers));
  for (const ExportLesson& lesson : lessons) {
    // The cells follow the order of TIMETABLE_EXPORT_HEADERS; a column moved or added there has to
    // change here too.
    main.rows.push_back({Value(lesson.validity_start), Value(lesson.validity_end), Value(lesson.week_type),
                         Value(lesson.day), Value(lesson.period), Value(lesson.class_name),
                         Value(lesson.group_name), Value(lesson.subject), Value(lesson.teacher),
                         Value(lesson.room)});
  }
  sheets.push_back(std::move(main));
  // Matched by position with TIMETABLE_EXPORT_LOOKUP_SHEETS: list 0 fills the sheet named first,
  // and so on. The loop below counts the sheet names, so each name needs its list at the same
  // index here.
  const std::vector<std::string> lookups[] = {
      texts_of(WEEK_TYPES),
      texts_of(ALL_DAYS),
      master_names(session, master_item_types::CLASS, project),
      master_names(session, master_item_types::GROUP, project),
      master_names(session, master_item_types::SUBJECT, project),
      name_lookup(session, project, master_item_types::TEACHER, lessons, &ExportLesson::teacher),
      name_lookup(session, project, master_item_types::ROOM, lessons, &ExportLesson::room),
  };
  for (std::size_t i = 0; i < TIMETABLE_EXPORT_LOOKUP_SHEETS.size(); ++i) {
    sheets.push_back({std::string(TIMETABLE_EXPORT_LOOKUP_SHEETS[i]), one_column(lookups[i])});
  }

  // The path is settled only after the rows are built, so a failed query leaves no new folder
  // behind.
  const fs::path path = export_path(destination);
  xlsx::write_styled_workbook(path, sheets);
  // Logged after the write, so a workbook that could not be written gets no log row and does not
  // become the last export.
  add_export_log(session, KRETA_TIMETABLE_EXPORT_TYPE, path, project);
  write_setting(session, LAST_KRETA_EXPORT_PATH_KEY, path.string());
  return path;
}

}  // namespace

// The ending is compared without regard to case: "plan.XLSX" stays as typed, while "plan.xls" and
// "plan" both become "plan.xlsx".
fs::path kreta_export_destination(const fs::path& destination) {
  if (ascii_lower(destination.extension().string()) == ".xlsx") return destination;
  fs::path path = destination;
  path.replace_extension(".xlsx");
  return path;
}

// The validity, conflict and destination checks return their own status before any file is made.
// Exceptions thrown in those steps reach the caller; only failures while writing or committing
// turn into not_written.
KretaExportOutcome export_kreta_timetable(Session& session, const KretaExportRequest& request) {
  const std::optional<std::string> start = export_day(request.validity_start);
  const std::optional<std::string> end = export_day(request.validity_end);
  // Text comparison is enough because export_day puts year, month and day first to last with fixed
  // widths: "2025.09.01" sorts before "2025.10.01". A start equal to the end is accepted as a
  // one-day validity.
  if (!start || !end || *end < *start) return {KretaExportStatus::invalid_validity, {}, {}};

  const std::optional<std::int64_t> project = _workspace_id(session, request.project_id);
  // The settings belong to a project, so without one the dates serve this export only. They are
  // stored in the normalised form, not as typed.
  if (project) {
    set_workspace_setting(session, *project, timetable_settings::EXPORT_VALIDITY_START_SETTING, *start);
    set_workspace_setting(session, *project, timetable_settings::EXPORT_VALIDITY_END_SETTING, *end);
  }
  // Rebuilt before the summary is read, so the decision below rests on the current placements and
  // not on conflicts found earlier. Commit::yes asks for the commit at this point, apart from the
  // export's own commit further down.
  regenerate_timetable_conflicts(session, project, Commit::yes);
  // When critical conflicts are allowed, the summary is not computed at all.
  if (!request.allow_critical_conflicts && _timetable_export_summary(session, project).critical > 0)
    return {KretaExportStatus::critical_conflicts_remain, {}, {}};

  std::optional<fs::path> destination;
  // Asked only after the checks, so nobody picks a file for an export that is then refused. A
  // callback that returns nothing ends the export as no_destination, whereas a request without a
  // callback goes on and lets export_path choose.
  if (request.ask_destination) {
    destination = request.ask_destination();
    if (!destination) return {KretaExportStatus::no_destination, {}, {}};
  }
  // The log row and the last path are written inside this block and committed together; a failure
  // in between rolls both back and hands the exception's text to the caller.
  try {
    const fs::path path = write_export(session, project, destination, *start, *end);
    session.commit();
    return {KretaExportStatus::written, path, {}};
  } catch (const std::exception& failure) {
    session.rollback();
    return {KretaExportStatus::not_written, {}, failure.what()};
  }
}

std::string last_kreta_export_path(Session& session) {
  return get_setting(session, LAST_KRETA_EXPORT_PATH_KEY, "");
}

}  // namespace dorvas
