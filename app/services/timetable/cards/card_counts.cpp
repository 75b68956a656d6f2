/*
 * Counts cards and placed cards per project with two queries, the first of which also notes the
 * project of each card so that the second can be credited to it.
 */
#include "app/services/timetable/cards/card_counts.h"

#include "app/db/query.h"
#include "app/models/schema.h"

namespace dorvas {

std::map<std::int64_t, ProjectCardCount> card_counts_of(Session& session,
                                                        const std::vector<std::int64_t>& project_ids) {
  std::map<std::int64_t, ProjectCardCount> out;
  // Without projects there is nothing to ask, so neither table is read.
  if (project_ids.empty()) return out;
  const std::vector<Value> ids(project_ids.begin(), project_ids.end());
  std::map<std::int64_t, std::int64_t> card_project;
  for (const Row& row : session.select(Query(require_table("timetable_lesson_cards"))
                                           .select_columns({"id", "workspace_id"})
                                           .where_in("workspace_id", ids))) {
    const std::int64_t project = std::get<std::int64_t>(row.at(1));
    ++out[project].cards;
    card_project[std::get<std::int64_t>(row.at(0))] = project;
  }
  std::map<std::int64_t, bool> seen;
  for (const Row& row : session.select(Query(require_table("timetable_placements"))
                                           .select_columns({"lesson_card_id"})
                                           .where_in("workspace_id", ids))) {
    const std::int64_t card = std::get<std::int64_t>(row.at(0));
    const auto found = card_project.find(card);
    // A card counts as placed once, however many placements it has: three placements of card 5 add
    // 1. Testing for the card first keeps placements of cards outside the projects from entering
    // `seen`. The count goes to the card's project, not to the placement's.
    if (found == card_project.end() || seen[card]) continue;
    seen[card] = true;
    ++out[found->second].placed;
  }
  return out;
}

}  // namespace dorvas
