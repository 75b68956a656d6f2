#pragma once
// The school-wide matrix of several days (three days or the whole week): the rows, identities, filters
// and segment collapse of the daily overview, with small cells that carry short subject and teacher
// labels.
//
// One projection pass over a fixed number of queries (lessons, targets, class links, conflicts, teacher
// names, teacher ids, aliases, room names), none per row, day or cell. Reads only. Threads: like the
// session.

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

struct WeeklyOverviewItem : OverviewItemFacts {
  std::string teacher_short;  // the label of the card's teacher, "–" without a teacher name
  std::string subject_short;  // subject_short_label of the card's subject
  std::string day;
  std::int64_t period = 0;
  // class: subject label | teacher label · room; teacher: target | subject label · room; room: target |
  // subject label · teacher label; subject: target | teacher label · room ("Nincs terem" for no room).
  std::string compact_primary;
  std::string compact_secondary;

  bool operator==(const WeeklyOverviewItem&) const = default;
};

struct WeeklyOverviewCell : OverviewCell<WeeklyOverviewItem> {
  std::int64_t period = 0;  // the same as period_id

  bool operator==(const WeeklyOverviewCell&) const = default;
};

struct WeeklyDayCells {
  std::string day;
  std::vector<WeeklyOverviewCell> cells;  // in period order

  bool operator==(const WeeklyDayCells&) const = default;
};

// A row has no editor target when it is a subject row or the no-room row.
struct WeeklyOverviewRow : OverviewRow {
  std::vector<WeeklyDayCells> day_cells;  // one per day, in the order asked

  bool operator==(const WeeklyOverviewRow&) const = default;
};

struct WeeklyOverview {
  std::string mode;
  std::vector<std::string> days;  // repeats removed, in the given order
  std::vector<std::int64_t> periods;
  std::vector<WeeklyOverviewRow> rows;
  std::int64_t entity_count = 0;
  std::int64_t visible_lesson_count = 0;  // lesson items placed in rows: a lesson in two rows counts twice
  std::string week_type;                  // _canonical_week_type of the selection
  std::string valid_on;
  std::map<std::string, std::string> teacher_labels;  // every teacher name of the overview
  std::map<std::string, std::string> subject_labels;  // every subject of the shown lessons
  int projection_passes = 1;

  bool operator==(const WeeklyOverview&) const = default;
};

// `timetable_weekly_overview`: the lessons placed on any of `days` in one of `periods` (filters and
// collapse as in the daily overview), in the daily overview's rows except that room rows come from the
// room master names and the rooms of the shown lessons only. Teacher labels cover the names of the
// timetable forms and of the lessons, with the imported aliases. Cell items are sorted by Hungarian order
// of `compact_primary`, then placement id.
WeeklyOverview timetable_weekly_overview(Session& session, std::string_view mode,
                                         const std::vector<std::string>& days, std::string_view week_type,
                                         const Value& view_date, const std::vector<std::int64_t>& periods,
                                         std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
