#pragma once
// What the timetable page builders read of one project, loaded once per request in a fixed number of
// queries and looked up by id, so that building a row never runs a query of its own: the project's cards,
// placements, assignments, targets, class links, parallel blocks and block items, and the targets of other
// projects that its cards still name. Reads only. Threads: like the session.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// Its maps point into its own lists: it moves, but never copies.
struct ProjectRows {
  ProjectRows() = default;
  ProjectRows(const ProjectRows&) = delete;
  ProjectRows& operator=(const ProjectRows&) = delete;
  ProjectRows(ProjectRows&&) = default;
  ProjectRows& operator=(ProjectRows&&) = default;

  std::optional<std::int64_t> project_id;
  std::vector<TimetableLessonCard> cards;                // ascending id
  std::vector<TimetablePlacement> placements;            // ascending id
  std::vector<TimetableTeachingAssignment> assignments;  // ascending id
  std::vector<ScheduleTarget> targets;                   // every target of the project, ascending id
  std::vector<ScheduleTargetClassLink> links;            // ascending id
  std::vector<ParallelBlock> blocks;
  std::vector<ParallelBlockItem> block_items;  // ascending id
  // Targets that a card names but that belong to another project: a card's label still shows their name.
  std::unordered_map<std::int64_t, ScheduleTarget> foreign_targets;

  std::unordered_map<std::int64_t, const TimetableLessonCard*> card_by_id;
  std::unordered_map<std::int64_t, const TimetablePlacement*> placement_by_id;
  std::unordered_map<std::int64_t, const TimetableTeachingAssignment*> assignment_by_id;
  std::unordered_map<std::int64_t, const ScheduleTarget*> target_by_id;
  std::unordered_map<std::int64_t, std::vector<const TimetablePlacement*>> placements_by_card;
  std::unordered_map<std::int64_t, std::vector<const TimetableLessonCard*>> cards_by_assignment;
  // Target id -> the class target ids its links name, ascending and distinct.
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> linked_class_ids;

  const TimetableLessonCard* card(std::optional<std::int64_t> id) const;
  const TimetablePlacement* placement(std::optional<std::int64_t> id) const;
  const ScheduleTarget* target(std::optional<std::int64_t> id) const;  // the project's targets only
  // The target a card's label reads: the project's, else another project's of that id.
  const ScheduleTarget* any_target(std::optional<std::int64_t> id) const;
  // The placement's own target, else its card's.
  std::optional<std::int64_t> placement_target_id(const TimetablePlacement& placement) const;
  // The card's class target for links: its target when that is a class of the project; else the first
  // class its target's links name; else none.
  std::optional<std::int64_t> class_target_of(const TimetableLessonCard* card) const;
};

// Loads the project's rows (none: the rows of no project) in seven queries, plus one per chunk of ids for
// targets of other projects that cards name.
ProjectRows load_project_rows(Session& session, std::optional<std::int64_t> project_id);

}  // namespace dorvas
