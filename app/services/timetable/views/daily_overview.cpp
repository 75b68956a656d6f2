/*
 * Builds one day's timetable as a grid of classes, teachers, rooms or subjects against the
 * requested periods. The day's lessons are loaded first, because the conflict titles, some of the
 * row heads and the items all derive from that one list. The heads then become rows with empty
 * cells plus an index from row key to position, and each lesson is copied into the cells of the
 * rows its keys lead to. A closing pass sorts the cells and sets their flags and the row counts,
 * so it has to follow the last insertion.
 */
#include "app/services/timetable/views/daily_overview.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/validity.h"

namespace dorvas {

namespace {

constexpr std::string_view kNoRoomLine = "Terem nélkül";

// The separator depends on whether anything has been written yet, not on the position: {"", "A"}
// gives "A", while {"A", "B"} gives "A, B".
std::string join_titles(const std::vector<std::string>& titles) {
  std::string out;
  for (const std::string& title : titles) out += (out.empty() ? "" : ", ") + title;
  return out;
}

// The lessons of the day, in period, teacher, subject (character codes), placement id order.
std::vector<PlacedLesson> day_lessons(Session& session, std::optional<std::int64_t> project,
                                      std::string_view day, const std::vector<std::int64_t>& periods,
                                      std::string_view week_type, const std::optional<Date>& date) {
  // The query narrows by project, day and period; week and validity are decided per lesson in the
  // callback, because the effective week type needs the card and the placement together.
  Query query(table_of<TimetablePlacement>());
  _workspace_where(query, project)
      .where_eq("day", std::string(day))
      .where_in("period", std::vector<Value>(periods.begin(), periods.end()));
  std::vector<PlacedLesson> kept = _load_lessons(
      session, query, project, [&](const TimetablePlacement& placement, const TimetableLessonCard& card) {
        return _matches_week_filter(_effective_card_week_type(card, &placement), week_type) &&
               _placement_valid_on(placement, date);
      });
  // With a view date the list leaves here in the order the collapse returns; the sort below serves
  // only the undated view.
  if (date) return _collapse_validity_segments(std::move(kept));
  _sort_lessons(kept, [](const PlacedLesson& a, const PlacedLesson& b) {
    // The placement id comes last to break ties: two lessons of the same period, teacher and
    // subject with ids 7 and 9 come out as 7, 9 on each call.
    return std::tie(a.placement.period, a.card.teacher_name, a.card.subject_name, a.placement.id) <
           std::tie(b.placement.period, b.card.teacher_name, b.card.subject_name, b.placement.id);
  });
  return kept;
}

// Every non-empty room of the project's placements, on any day.
std::vector<std::string> used_room_names(Session& session, std::optional<std::int64_t> project) {
  Query query(table_of<TimetablePlacement>());
  _workspace_where(query, project).where_not_null("room_name").select_columns({"room_name"}).order_by("id");
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Row& row : session.select(query)) {
    // Duplicates are dropped by exact text, so "A1" and "a1" both stay; the caller passes the list
    // through _distinct_overview_names. Ordering by id keeps the first appearance.
    if (const auto* text = std::get_if<std::string>(&row.at(0)); text && seen.insert(*text).second)
      out.push_back(*text);
  }
  return out;
}

// Items find their row by key, so a roomless lesson lands here only when _lesson_row_keys yields
// this same OVERVIEW_MISSING_ROOM_KEY.
OverviewRow missing_room_row() {
  OverviewRow row;
  row.key = std::string(OVERVIEW_MISSING_ROOM_KEY);
  row.name = std::string(OVERVIEW_MISSING_ROOM_NAME);
  row.subtitle = std::string(OVERVIEW_MISSING_ROOM_SUBTITLE);
  row.room_name = "";
  row.is_missing_entity = true;
  row.search_key = name_key(row.name);
  return row;
}

// Where a lesson opens in the editor when its row does not say.
std::pair<std::string, std::string> lesson_editor_target(const PlacedLesson& lesson,
                                                         const OverviewTargets& targets,
                                                         const std::string& target_name) {
  // A known target wins over the teacher, and its first linked class wins over the target itself:
  // target 12 linked to classes 3 and 5 opens class 3. The at() lookup relies on that class being
  // in by_id too. Without a known target the teacher is used, and failing that the given target
  // name.
  if (const std::optional<std::int64_t> id = _lesson_target_id(lesson)) {
    if (const auto found = targets.by_id.find(*id); found != targets.by_id.end()) {
      const ScheduleTarget* target = found->second;
      if (const auto links = targets.linked_classes.find(*id);
          links != targets.linked_classes.end() && !links->second.empty())
        target = targets.by_id.at(links->second.front());
      return {"class", target->kreta_name};
    }
  }
  const std::string teacher = clean_text(lesson.card.teacher_name).value_or("");
  if (!teacher.empty()) return {"teacher", teacher};
  return {"class", target_name};
}

}  // namespace

DailyOverview timetable_daily_overview(Session& session, std::string_view mode_text, std::string_view day,
                                       std::string_view week_type, const Value& view_date,
                                       const std::vector<std::int64_t>& periods,
                                       std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::string mode = overview_mode(mode_text);
  const std::optional<Date> date = overview_view_date(view_date);

  DailyOverview out;
  out.mode = mode;
  out.day = std::string(day);
  out.week_type = std::string(week_type);
  out.valid_on = overview_valid_on_text(view_date);
  out.periods = periods;

  const std::vector<PlacedLesson> lessons = day_lessons(session, project, day, periods, week_type, date);
  // Counted before the lessons are spread over rows, so a lesson shown in two rows counts once
  // here but once in each row's lesson_count.
  out.visible_lesson_count = static_cast<std::int64_t>(lessons.size());
  OverviewTargets targets;
  _load_overview_targets(session, project, targets);
  const auto conflicts =
      _overview_conflict_titles(session, project, lessons, week_type, {std::string(day)}, periods);

  // Rows.
  ClassRows class_rows;
  // In class mode this is a copy, since the loop below moves the heads away while class_rows is
  // still needed whole by _lesson_row_keys. In the other modes class_rows stays empty.
  std::vector<OverviewRow> heads;
  if (mode == "class") {
    class_rows = _class_overview_rows(targets);
    heads = class_rows.rows;
  } else if (mode == "teacher") {
    std::vector<std::string> names = timetable_available_teacher_names(session, project);
    // Teachers of the day's lessons join the available ones, so a lesson whose teacher is missing
    // from that list can still get a row. Such a row may have no teacher_id.
    for (const PlacedLesson& lesson : lessons) names.push_back(lesson.card.teacher_name);
    const auto ids = timetable_teacher_ids_by_name(session, project);
    for (const std::string& name : _distinct_overview_names(names)) {
      OverviewRow row = _named_overview_row("teacher:", name, "teacher");
      if (const auto id = ids.find(name_key(name)); id != ids.end()) row.teacher_id = id->second;
      heads.push_back(std::move(row));
    }
  } else if (mode == "room") {
    std::vector<std::string> names = master_names(session, master_item_types::ROOM, project);
    // These rooms come from placements on any day, so a room used only on other days is listed
    // too.
    for (std::string& name : used_room_names(session, project)) names.push_back(std::move(name));
    for (const std::string& name : _distinct_overview_names(names)) {
      OverviewRow row = _named_overview_row("room:", name, "room");
      row.room_name = name;
      heads.push_back(std::move(row));
    }
    // A null room and one that cleans to nothing both count as roomless; the extra row appears
    // only on days that have such a lesson.
    const bool roomless = std::any_of(lessons.begin(), lessons.end(), [](const PlacedLesson& lesson) {
      return clean_text(lesson.placement.room_name.value_or("")).value_or("").empty();
    });
    if (roomless) heads.push_back(missing_room_row());
  } else {
    // Subjects come solely from the day's lessons, so one not taught that day has no row.
    std::vector<std::string> names;
    for (const PlacedLesson& lesson : lessons) names.push_back(lesson.card.subject_name);
    for (const std::string& name : _distinct_overview_names(names))
      heads.push_back(_named_overview_row("subject:", name, ""));
  }

  // Holds positions rather than pointers, so entries do not depend on where the rows are stored.
  std::unordered_map<std::string, std::size_t> row_index;
  out.rows.reserve(heads.size());
  for (OverviewRow& head : heads) {
    DailyOverviewRow row;
    static_cast<OverviewRow&>(row) = std::move(head);
    for (const std::int64_t period : periods) {
      // Creating the cell here fixes which periods a row has; items are later placed only in
      // existing cells. A period listed twice, as in {1, 2, 2}, still gives one cell.
      DailyOverviewCell& cell = row.cells[period];
      cell.cell_id = overview_cell_identity(mode, row.key, day, period);
      cell.row_id = row.key;
      cell.day_key = std::string(day);
      cell.period_id = period;
    }
    // Must precede the push_back: the size is still the new row's position, and the move would
    // empty row.key.
    row_index.emplace(row.key, out.rows.size());
    out.rows.push_back(std::move(row));
  }

  // Items.
  static const std::vector<std::string> kNoTitles;
  for (const PlacedLesson& lesson : lessons) {
    const auto titles = conflicts.find(lesson.placement.id);
    OverviewItemFacts facts = _overview_item_facts(
        lesson, targets, titles == conflicts.end() ? kNoTitles : titles->second, kNoRoomLine);
    const std::string teacher_line =
        facts.teacher_name.empty() ? std::string(OVERVIEW_NO_TEACHER) : facts.teacher_name;
    // The lines leave out what the row already says: a room row shows the teacher instead of the
    // room, a subject row drops the subject.
    std::string lines[3];
    if (mode == "room") {
      lines[0] = facts.subject_name, lines[1] = facts.target_name, lines[2] = teacher_line;
    } else if (mode == "subject") {
      lines[0] = facts.target_name, lines[1] = teacher_line, lines[2] = facts.room_status;
    } else {
      lines[0] = facts.subject_name, lines[1] = facts.target_name, lines[2] = facts.room_status;
    }
    // The marks follow the three lines in fixed order: a half lesson in week A with lines Fizika,
    // 9.A and 12 reads "Fizika; 9.A; 12; fél óra; Hét A".
    std::vector<std::string> label_parts = {lines[0], lines[1], lines[2]};
    if (facts.is_half) label_parts.push_back("fél óra");
    if (facts.week_type == "Hét A" || facts.week_type == "Hét B") label_parts.push_back(facts.week_type);
    if (facts.ab_warning) label_parts.push_back("A/B hét nincs kiválasztva");
    if (facts.missing_room) label_parts.push_back("hiányzó terem");
    if (facts.is_conflict) label_parts.push_back("ütközés: " + join_titles(facts.conflict_titles));
    if (!facts.validity_label.empty()) label_parts.push_back("érvényesség: " + facts.validity_label);
    facts.full_label = _join_nonempty(label_parts, "; ");
    facts.projection_type = mode;

    // One lesson may belong to several rows; a key without a row, or a period without a cell, is
    // skipped.
    for (const std::string& key : _lesson_row_keys(mode, lesson, class_rows)) {
      const auto index = row_index.find(key);
      if (index == row_index.end()) continue;
      DailyOverviewRow& row = out.rows[index->second];
      const auto cell = row.cells.find(lesson.placement.period);
      if (cell == row.cells.end()) continue;
      // Keeps a placement to one item per cell even if the same key comes up twice.
      const bool present = std::any_of(
          cell->second.items.begin(), cell->second.items.end(),
          [&](const DailyOverviewItem& item) { return item.placement_id == lesson.placement.id; });
      if (present) continue;
      DailyOverviewItem item;
      static_cast<OverviewItemFacts&>(item) = facts;
      // The row key is part of the identity because the same placement can appear in several rows.
      item.projection_id = overview_projection_identity(mode, key, lesson.placement.day,
                                                        lesson.placement.period, lesson.placement.id);
      item.projection_key = key;
      item.row_id = key;
      item.primary = lines[0];
      item.secondary = lines[1];
      item.tertiary = lines[2];
      if (!row.editor_view.empty() && !row.editor_name.empty()) {
        item.editor_view = row.editor_view;
        item.editor_name = row.editor_name;
      } else {
        std::tie(item.editor_view, item.editor_name) =
            lesson_editor_target(lesson, targets, facts.target_name);
        if (mode == "subject" && row.editor_view.empty() && row.editor_name.empty()) {
          row.editor_view = item.editor_view;
          row.editor_name = item.editor_name;
        }
      }
      cell->second.items.push_back(std::move(item));
    }
  }

  for (DailyOverviewRow& row : out.rows) {
    for (auto& [period, cell] : row.cells) {
      std::vector<std::pair<std::tuple<HungarianSortKey, HungarianSortKey, std::int64_t>, DailyOverviewItem>>
          keyed;
      // Sort keys are computed once per item instead of at each comparison. std::move is only a
      // cast, so the tuple still reads an intact item before the pair takes it over.
      for (DailyOverviewItem& item : cell.items)
        keyed.emplace_back(std::tuple(hungarian_sort_key(item.primary), hungarian_sort_key(item.secondary),
                                      item.placement_id),
                           std::move(item));
      // Compares the keys alone; the placement id, unique within a cell, settles equal texts.
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      cell.items.clear();
      for (auto& entry : keyed) cell.items.push_back(std::move(entry.second));
      cell.has_conflict = std::any_of(cell.items.begin(), cell.items.end(),
                                      [](const DailyOverviewItem& item) { return item.is_conflict; });
      cell.has_multiple = cell.items.size() > 1;
      // Adds up over the periods: two items in period 1 and one in period 3 make 3.
      row.lesson_count += static_cast<std::int64_t>(cell.items.size());
    }
  }
  out.entity_count = static_cast<std::int64_t>(out.rows.size());
  return out;
}

}  // namespace dorvas
