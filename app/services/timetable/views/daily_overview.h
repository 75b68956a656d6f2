#pragma once
// The school-wide matrix of one day: one row per class, teacher, room or subject, one cell per period,
// each lesson with its display lines, status parts and the identities the page scripts find it by.
//
// Built from a fixed number of queries (lessons, targets, class links, conflicts, teacher names and ids,
// room names), none per row or cell: the page builds it on every request and the reconciliation route
// after every drop. Reads only. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/services/timetable/views/overview_rows.h"

namespace dorvas {

// 1 to 8.
inline const std::vector<std::int64_t> DEFAULT_PERIODS = {1, 2, 3, 4, 5, 6, 7, 8};

struct DailyOverviewItem : OverviewItemFacts {
  // class and teacher modes: subject, target name, room or "Terem nélkül"; room mode: subject, target
  // name, teacher or "Nincs tanár"; subject mode: target name, teacher or "Nincs tanár", room or "Terem
  // nélkül". A missing line is empty text.
  std::string primary;
  std::string secondary;
  std::string tertiary;
  std::string editor_view;
  std::string editor_name;

  bool operator==(const DailyOverviewItem&) const = default;
};
using DailyOverviewCell = OverviewCell<DailyOverviewItem>;

struct DailyOverviewRow : OverviewRow {
  std::map<std::int64_t, DailyOverviewCell> cells;  // period -> cell, one for every period shown

  bool operator==(const DailyOverviewRow&) const = default;
};

struct DailyOverview {
  std::string mode;
  std::string day;        // as given
  std::string week_type;  // as given
  std::string valid_on;   // YYYY.MM.DD when the view date reads as a date, else as given, else ""
  std::vector<std::int64_t> periods;
  std::vector<DailyOverviewRow> rows;
  std::int64_t entity_count = 0;
  // Lessons of the day after the week, date and segment filters: once each, also when shown in several
  // rows or in none.
  std::int64_t visible_lesson_count = 0;

  bool operator==(const DailyOverview&) const = default;
};

// `timetable_daily_overview`: the lessons of the project placed on exactly `day` in one of `periods`,
// passing the week filter `week_type` on their effective week type and valid on the view date (segments
// collapsed when there is one), in rows by mode:
//   class: the active, non-technical classes in target display order (a class whose canonical name is
//     empty or taken by an earlier class gets no row); a lesson goes to its target's row and to the rows
//     of the classes its target is linked to;
//   teacher: the names of the timetable forms, then the lessons' teacher names;
//   room: the room master names, then every room used by any placement of the project, then the row
//     "Nincs terem" when a lesson of the day has no room;
//   subject: the lessons' subject names;
// named rows one per canonical name (first spelling), in Hungarian order. Cell items are sorted by
// Hungarian order of `primary`, then `secondary`, then placement id.
DailyOverview timetable_daily_overview(Session& session, std::string_view mode, std::string_view day,
                                       std::string_view week_type, const Value& view_date = Value{},
                                       const std::vector<std::int64_t>& periods = DEFAULT_PERIODS,
                                       std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
