/*
 * Builds the matrix of rows, days and periods for one overview mode and places each matching
 * lesson in it. The lessons are loaded and filtered first, because labels, conflict titles and
 * rows are all derived from them. Then a full grid of empty cells is laid out, and one pass over
 * the lessons drops a copy into the cell of each row the lesson belongs to, found through index
 * maps. Sorting, cell flags and counts come last, when no cell can gain another item.
 */
#include "app/services/timetable/views/weekly_overview.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/core/hungarian.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/week_filter.h"
#include "app/services/timetable/vocabulary/display_labels.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

constexpr std::string_view kSeparator = " · ";

// The query narrows by project, day and period; week type and validity are decided per row in the
// callback, since they need the card and the placement together. Without a date no validity check
// is made, so placements of any range are kept and sorted; with one, the valid placements go
// through the segment collapse.
std::vector<PlacedLesson> week_lessons(Session& session, std::optional<std::int64_t> project,
                                       const std::vector<std::string>& days,
                                       const std::vector<std::int64_t>& periods, std::string_view week_type,
                                       const std::optional<Date>& date) {
  Query query(table_of<TimetablePlacement>());
  _workspace_where(query, project)
      .where_in("day", std::vector<Value>(days.begin(), days.end()))
      .where_in("period", std::vector<Value>(periods.begin(), periods.end()));
  // A week's thousand lessons carry a handful of week types and validity ranges, and each answer costs a
  // spelling normalisation or two date parses: each distinct one is answered once.
  std::unordered_map<std::string, bool> week_matches;
  // An ordered map, because a pair has no standard hash. The key is the stored text of both ends,
  // so a missing end and an empty one are separate entries.
  std::map<std::pair<std::optional<std::string>, std::optional<std::string>>, bool> valid_on_date;
  std::vector<PlacedLesson> kept = _load_lessons(
      session, query, project, [&](const TimetablePlacement& placement, const TimetableLessonCard& card) {
        std::string effective = _effective_card_week_type(card, &placement);
        auto week = week_matches.find(effective);
        if (week == week_matches.end()) {
          // The answer must be worked out before the emplace, which moves the text into the map
          // and leaves `effective` unusable.
          const bool matches = _matches_week_filter(effective, week_type);
          week = week_matches.emplace(std::move(effective), matches).first;
        }
        if (!week->second) return false;
        if (!date) return true;
        auto range = valid_on_date.find({placement.validity_start, placement.validity_end});
        if (range == valid_on_date.end())
          range = valid_on_date
                      .emplace(std::pair(placement.validity_start, placement.validity_end),
                               _placement_valid_on(placement, date))
                      .first;
        return range->second;
      });
  if (date) return _collapse_validity_segments(std::move(kept));
  _sort_lessons(kept, [](const PlacedLesson& a, const PlacedLesson& b) {
    // The placement id comes last so that two lessons with the same slot, teacher and subject
    // still have a fixed order.
    return std::tie(a.placement.day, a.placement.period, a.card.teacher_name, a.card.subject_name,
                    a.placement.id) < std::tie(b.placement.day, b.placement.period, b.card.teacher_name,
                                               b.card.subject_name, b.placement.id);
  });
  return kept;
}

// The cleaned room name, with a missing one and one that cleans to nothing both given as "". The
// room rows rely on this to see that a lesson has no room.
std::string lesson_room(const PlacedLesson& lesson) {
  return clean_text(lesson.placement.room_name.value_or("")).value_or("");
}

}  // namespace

WeeklyOverview timetable_weekly_overview(Session& session, std::string_view mode_text,
                                         const std::vector<std::string>& asked_days,
                                         std::string_view week_type, const Value& view_date,
                                         const std::vector<std::int64_t>& periods,
                                         std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::string mode = overview_mode(mode_text);
  const std::optional<Date> date = overview_view_date(view_date);

  WeeklyOverview out;
  out.mode = mode;
  // Asking for Hétfő, Kedd, Hétfő gives two columns. A repeated day would otherwise get a second
  // column that stays empty, since the day index below holds one position per day.
  for (const std::string& day : asked_days) {
    if (std::find(out.days.begin(), out.days.end(), day) == out.days.end()) out.days.push_back(day);
  }
  out.periods = periods;
  out.week_type = _canonical_week_type(week_type);
  out.valid_on = overview_valid_on_text(view_date);

  const std::vector<PlacedLesson> lessons =
      week_lessons(session, project, out.days, periods, week_type, date);
  OverviewTargets targets;
  _load_overview_targets(session, project, targets);
  const auto conflicts = _overview_conflict_titles(session, project, lessons, week_type, out.days, periods);

  // Teacher and subject labels, for every mode.
  std::vector<std::string> teacher_names = timetable_available_teacher_names(session, project);
  // A teacher known only from a placed card still needs a label and, in teacher mode, a row, so
  // the card names join the project's names before repeats are removed.
  for (const PlacedLesson& lesson : lessons) teacher_names.push_back(lesson.card.teacher_name);
  teacher_names = _distinct_overview_names(teacher_names);
  out.teacher_labels = teacher_short_labels(teacher_names, _teacher_imported_aliases(session, project));
  std::unordered_map<std::string, std::string> teacher_label_by_key;
  // Looked up by name key, so a card that spells the name a little differently still finds its
  // label. If two spellings share a key, `emplace` keeps the label of the first one in map order.
  for (const auto& [name, label] : out.teacher_labels) teacher_label_by_key.emplace(name_key(name), label);
  std::vector<std::string> subject_names;
  for (const PlacedLesson& lesson : lessons) subject_names.push_back(lesson.card.subject_name);
  subject_names = _distinct_overview_names(subject_names);
  for (const std::string& subject : subject_names)
    out.subject_labels.emplace(subject, subject_short_label(subject));

  // Rows.
  ClassRows class_rows;
  std::vector<OverviewRow> heads;
  if (mode == "class") {
    class_rows = _class_overview_rows(targets);
    heads = class_rows.rows;
  } else if (mode == "teacher") {
    const auto ids = timetable_teacher_ids_by_name(session, project);
    // Teachers without a lesson in the shown slots get a row too. The id is set only where the
    // name key is found, so a name taken from a card alone can stay without one.
    for (const std::string& name : teacher_names) {
      OverviewRow row = _named_overview_row("teacher:", name, "teacher");
      if (const auto id = ids.find(name_key(name)); id != ids.end()) row.teacher_id = id->second;
      heads.push_back(std::move(row));
    }
  } else if (mode == "room") {
    std::vector<std::string> names = master_names(session, master_item_types::ROOM, project);
    // Set as soon as one shown lesson lacks a room; only then is the no-room row added, after all
    // the named rooms.
    bool roomless = false;
    for (const PlacedLesson& lesson : lessons) {
      std::string room = lesson_room(lesson);
      roomless = roomless || room.empty();
      names.push_back(std::move(room));
    }
    for (const std::string& name : _distinct_overview_names(names)) {
      OverviewRow row = _named_overview_row("room:", name, "room");
      row.room_name = name;
      heads.push_back(std::move(row));
    }
    if (roomless) {
      OverviewRow row;
      row.key = std::string(OVERVIEW_MISSING_ROOM_KEY);
      row.name = std::string(OVERVIEW_MISSING_ROOM_NAME);
      row.subtitle = std::string(OVERVIEW_MISSING_ROOM_SUBTITLE);
      row.room_name = "";
      row.is_missing_entity = true;
      row.search_key = name_key(row.name);
      heads.push_back(std::move(row));
    }
  } else {
    // Subject rows come from the shown lessons alone, so a subject with nothing in these days and
    // periods has no row.
    for (const std::string& name : subject_names) heads.push_back(_named_overview_row("subject:", name, ""));
  }

  std::unordered_map<std::string, std::size_t> row_index;
  std::unordered_map<std::string, std::size_t> day_index;
  std::unordered_map<std::int64_t, std::size_t> period_index;
  for (std::size_t d = 0; d < out.days.size(); ++d) day_index.emplace(out.days[d], d);
  for (std::size_t p = 0; p < periods.size(); ++p) period_index.emplace(periods[p], p);
  out.rows.reserve(heads.size());
  // Each row gets a cell for every day and period, used or not: five days and eight periods make
  // 40 cells. The placing pass depends on this, since it addresses cells by position without a
  // bounds check.
  for (OverviewRow& head : heads) {
    WeeklyOverviewRow row;
    // Moves the shared row fields into the base part only; `day_cells` belongs to the derived row
    // and is filled next.
    static_cast<OverviewRow&>(row) = std::move(head);
    for (const std::string& day : out.days) {
      WeeklyDayCells& column = row.day_cells.emplace_back();
      column.day = day;
      for (const std::int64_t period : periods) {
        WeeklyOverviewCell& cell = column.cells.emplace_back();
        cell.cell_id = overview_cell_identity(mode, row.key, day, period);
        cell.row_id = row.key;
        cell.day_key = day;
        cell.period_id = period;
        cell.period = period;
      }
    }
    // Must stand before the push: the current size is the position the row is about to take, and
    // the key is gone from `row` once it has been moved.
    row_index.emplace(row.key, out.rows.size());
    out.rows.push_back(std::move(row));
  }

  // Items, in one pass over the lessons.
  std::unordered_map<std::string, std::string> subject_short_by_name;
  // Serves the placements that have no entry in `conflicts`.
  static const std::vector<std::string> kNoTitles;
  for (const PlacedLesson& lesson : lessons) {
    const auto day = day_index.find(lesson.placement.day);
    const auto period = period_index.find(lesson.placement.period);
    // The positions found here index straight into the grid, so a lesson whose day or period is
    // not in it has to be passed over.
    if (day == day_index.end() || period == period_index.end()) continue;
    const auto titles = conflicts.find(lesson.placement.id);
    WeeklyOverviewItem item;
    static_cast<OverviewItemFacts&>(item) = _overview_item_facts(
        lesson, targets, titles == conflicts.end() ? kNoTitles : titles->second, OVERVIEW_MISSING_ROOM_NAME);
    const std::string teacher = clean_text(lesson.card.teacher_name).value_or("");
    // The dash stays when the card has no teacher name or when no label is found for it.
    item.teacher_short = "–";
    if (!teacher.empty()) {
      if (const auto label = teacher_label_by_key.find(name_key(teacher));
          label != teacher_label_by_key.end())
        item.teacher_short = label->second;
    }
    auto subject_label = subject_short_by_name.find(item.subject_name);
    if (subject_label == subject_short_by_name.end())
      subject_label =
          subject_short_by_name.emplace(item.subject_name, subject_short_label(item.subject_name)).first;
    item.subject_short = subject_label->second;
    item.day = lesson.placement.day;
    item.period = lesson.placement.period;
    item.projection_type = mode;
    // `compact_primary` is also the sort key of the cell, so a change to it here changes the order
    // of the items as well as their text.
    if (mode == "class") {
      item.compact_primary = item.subject_short;
      item.compact_secondary = _join_nonempty({item.teacher_short, item.room_status}, kSeparator);
    } else if (mode == "teacher") {
      item.compact_primary = item.target_name;
      item.compact_secondary = _join_nonempty({item.subject_short, item.room_status}, kSeparator);
    } else if (mode == "room") {
      item.compact_primary = item.target_name;
      item.compact_secondary = _join_nonempty({item.subject_short, item.teacher_short}, kSeparator);
    } else {
      item.compact_primary = item.target_name;
      item.compact_secondary = _join_nonempty({item.teacher_short, item.room_status}, kSeparator);
    }
    // The spoken-out form of the item. The slot part of a lesson on Hétfő in period 3 reads "Hétfő
    // 3. óra"; week type, half lesson and conflicts are added only where they apply, so an
    // every-week lesson names no week.
    std::vector<std::string> label_parts = {
        item.subject_name, item.target_name,
        item.teacher_name.empty() ? std::string(OVERVIEW_NO_TEACHER) : item.teacher_name, item.room_status,
        item.day + " " + std::to_string(item.period) + ". óra"};
    if (item.week_type == "Hét A" || item.week_type == "Hét B") label_parts.push_back(item.week_type);
    if (item.is_half) label_parts.push_back("fél óra");
    if (item.is_conflict) label_parts.push_back("ütközés: " + _join_nonempty(item.conflict_titles, ", "));
    item.full_label = _join_nonempty(label_parts, ", ");

    // One lesson may belong to several rows, and each gets its own copy. A key without a row is
    // skipped.
    const std::vector<std::string> keys = _lesson_row_keys(mode, lesson, class_rows);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::string& key = keys[k];
      const auto index = row_index.find(key);
      if (index == row_index.end()) continue;
      WeeklyOverviewRow& row = out.rows[index->second];
      WeeklyOverviewCell& cell = row.day_cells[day->second].cells[period->second];
      // Keeps a placement from standing twice in one cell, which would inflate the lesson count
      // and set `has_multiple` wrongly.
      const bool present = std::any_of(
          cell.items.begin(), cell.items.end(),
          [&](const WeeklyOverviewItem& other) { return other.placement_id == lesson.placement.id; });
      if (present) continue;
      // The last row takes the item itself; most lessons have one row.
      WeeklyOverviewItem placed = k + 1 == keys.size() ? std::move(item) : item;
      // The row key is part of the identity, so copies of one placement in two rows do not share
      // an id.
      placed.projection_id = overview_projection_identity(mode, key, lesson.placement.day,
                                                          lesson.placement.period, lesson.placement.id);
      placed.projection_key = key;
      placed.row_id = key;
      cell.items.push_back(std::move(placed));
    }
  }

  // The same few hundred labels head the items of every cell: one sort key per distinct label.
  HungarianKeys label_keys;
  // Returns an address that is kept while further labels are added, so it relies on `of` giving
  // references that stay valid as the key store grows.
  const auto key_of = [&](const std::string& label) { return &label_keys.of(label); };
  for (WeeklyOverviewRow& row : out.rows) {
    for (WeeklyDayCells& column : row.day_cells) {
      for (WeeklyOverviewCell& cell : column.cells) {
        // The key pointer and placement id are taken before the item's contents move into the
        // pair, so sorting never has to read `compact_primary` again.
        std::vector<std::pair<std::pair<const HungarianSortKey*, std::int64_t>, WeeklyOverviewItem>> keyed;
        for (WeeklyOverviewItem& item : cell.items)
          keyed.emplace_back(std::pair(key_of(item.compact_primary), item.placement_id), std::move(item));
        // Compares the keys themselves, not their addresses. A placement occurs once in a cell, so
        // the id settles every tie and the order does not depend on the order of the lessons.
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
          return std::tie(*a.first.first, a.first.second) < std::tie(*b.first.first, b.first.second);
        });
        cell.items.clear();
        for (auto& entry : keyed) cell.items.push_back(std::move(entry.second));
        cell.has_conflict = std::any_of(cell.items.begin(), cell.items.end(),
                                        [](const WeeklyOverviewItem& item) { return item.is_conflict; });
        cell.has_multiple = cell.items.size() > 1;
        // Counts items, not distinct lessons: a lesson shown in two rows adds one to each row and
        // two to `visible_lesson_count`.
        row.lesson_count += static_cast<std::int64_t>(cell.items.size());
      }
    }
    out.visible_lesson_count += row.lesson_count;
  }
  // Counts rows, including those without lessons and the no-room row.
  out.entity_count = static_cast<std::int64_t>(out.rows.size());
  return out;
}

}  // namespace dorvas
