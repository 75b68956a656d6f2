#pragma once
// The cells of the editor's week grid a page draws again after a change: the cells it asks for that are
// on the grid, and every cell that now holds one of the changed cards, each with the lessons it holds.
// Two cells are one when their days are one day by canonical form and their periods are equal. Nothing
// here writes. Threads: like the session.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/services/timetable/cards/placed_lessons.h"

namespace dorvas {

// What the page asks for, and the grid it shows.
struct EditorCellsAsk {
  std::string view;  // "room", "class" or "teacher"; anything else reads as "class"
  std::string name;  // the grid's row name, cleaned here
  std::vector<std::pair<std::string, std::int64_t>> cells;  // (day, period) the page asks for
  std::set<std::int64_t> card_ids;                          // the changed cards
  std::string week_type;
  Value view_date;
  std::optional<std::int64_t> project_id;
  std::vector<std::string> days;  // the grid's days, as shown
  std::vector<int> periods;       // the grid's periods
};

struct EditorCell {
  std::string day;  // the first lesson's day, else the grid's spelling of the day
  std::int64_t period = 0;
  std::vector<PlacedLesson> lessons;  // in placed_lessons order; none for an empty cell
};

struct EditorCells {
  std::string view;  // the view the grid was read in
  std::string name;  // the cleaned row name
  // A cell the page asks for counts only on one of the grid's days (exact text) and periods.
  std::vector<EditorCell> cells;  // by canonical day, then period, both as text
};

EditorCells editor_cells(Session& session, const EditorCellsAsk& ask);

}  // namespace dorvas
