/*
 * Gathers the asked cells that lie on the grid and the cells holding a changed card into one map
 * keyed by canonical day and period, which removes duplicates and sets the output order. The row's
 * lessons are then grouped under the same keys and moved into the matching cells. Keys sort as
 * text, so period 10 comes before period 2 on the same day.
 */
#include "app/services/timetable/editing/editor_cells.h"

#include <algorithm>
#include <map>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

// A cell's identity inside one row: canonical day "|" period, ordered as text.
std::string cell_key(std::string_view day, std::int64_t period) {
  return canonical(day) + "|" + std::to_string(period);
}

template <class Item>
bool listed(const std::vector<Item>& items, const Item& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

EditorCells editor_cells(Session& session, const EditorCellsAsk& ask) {
  EditorCells out;
  out.view = ask.view == "room" || ask.view == "class" || ask.view == "teacher" ? ask.view : "class";
  out.name = clean_text(ask.name).value_or("");

  // Key -> the period, for a cell that may hold nothing.
  std::map<std::string, std::int64_t> wanted;
  for (const auto& [day, period] : ask.cells) {
    // The range check must come before the narrowing cast: with a 32-bit int, period 4294967297
    // would otherwise turn into 1 and pass for the grid's first period.
    if (!listed(ask.days, day) || period < INT32_MIN || period > INT32_MAX ||
        !listed(ask.periods, static_cast<int>(period)))
      continue;
    wanted.try_emplace(cell_key(day, period), period);
  }

  std::vector<PlacedLesson> lessons =
      placed_lessons(session, out.view, out.name, ask.week_type, ask.view_date, ask.project_id);
  std::map<std::string, std::vector<PlacedLesson>> held;
  for (PlacedLesson& lesson : lessons) {
    std::string key = cell_key(lesson.placement.day, lesson.placement.period);
    // An asked cell keeps its period, as try_emplace leaves an existing key alone. A key added
    // here gets 0, which is never shown because the same key is filled in held.
    if (ask.card_ids.contains(lesson.card.id)) wanted.try_emplace(key);
    held[std::move(key)].push_back(std::move(lesson));
  }

  for (auto& [key, asked] : wanted) {
    EditorCell cell;
    if (const auto found = held.find(key); found != held.end()) {
      cell.day = found->second.front().placement.day;
      cell.period = found->second.front().placement.period;
      cell.lessons = std::move(found->second);
    } else {
      // The grid's first day of that canonical form: an asked one, so there is one.
      const std::string day = key.substr(0, key.rfind('|'));
      for (const std::string& shown : ask.days) {
        if (canonical(shown) == day) {
          cell.day = shown;
          break;
        }
      }
      cell.period = asked;
    }
    out.cells.push_back(std::move(cell));
  }
  return out;
}

}  // namespace dorvas
