#pragma once
// How many lesson cards some projects hold and how many of them are placed, for a reader that shows a few
// projects at once (the dashboard's timetable card). Reads each table once.

#include <cstdint>
#include <map>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

struct ProjectCardCount {
  std::int64_t cards = 0;
  std::int64_t placed = 0;  // cards with at least one placement
};

// The counts of each of `project_ids` that holds a card; a project without cards is absent.
std::map<std::int64_t, ProjectCardCount> card_counts_of(Session& session,
                                                        const std::vector<std::int64_t>& project_ids);

}  // namespace dorvas
