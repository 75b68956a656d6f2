#pragma once
// Edit commands drawn at random from a project as it is, for the tests that run long series of commands
// and compare the engine's answers with a slower reading of the same project.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/editing/edit_command.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas::testing {

// Where a drawn place or move lands: any slot of the week, or half of the time on a slot a lesson already
// holds, so that clashes come and go.
enum class DrawnSlots { anywhere, half_taken };

// A command of `intent` on `now`, the project's rows as they are: the rows it names, its slot, week and
// room drawn with `random`.
inline TimetableEditCommand random_edit_command(const TimetableConflictSnapshot& now, std::int64_t project,
                                                std::string_view intent, std::mt19937& random,
                                                DrawnSlots slots) {
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::vector<std::int64_t> unplaced;
  for (const TimetableLessonCard& card : now.cards) {
    if (!card.is_placed) unplaced.push_back(card.id);
  }
  const auto placement = [&] { return now.placements[pick(now.placements.size())]; };
  const auto unplaced_card = [&] {
    return unplaced.empty() ? now.cards[pick(now.cards.size())].id : unplaced[pick(unplaced.size())];
  };
  const auto slot = [&](TimetableEditCommand& command) {
    if (slots == DrawnSlots::half_taken && pick(2) == 0) {
      const TimetablePlacement taken = placement();
      command.day = taken.day;
      command.period = taken.period;
    } else {
      command.day = std::string(TIMETABLE_DAYS[pick(TIMETABLE_DAYS.size())]);
      command.period = static_cast<std::int64_t>(pick(8)) + 1;
    }
  };
  TimetableEditCommand command;
  command.project_id = project;
  command.intent = intent_named(intent);
  if (intent == "place") {
    command.card_id = unplaced_card();
    slot(command);
    command.week_type = pick(2) ? "Hét A" : "Hét B";
  } else if (intent == "move" || intent == "change_day" || intent == "change_time") {
    command.placement_id = placement().id;
    slot(command);
    if (intent == "change_time") command.day.reset();
    if (intent == "change_day") command.period.reset();
    if (intent == "move" && pick(3) == 0 && !now.project_rooms.empty())
      command.room_name = now.project_rooms[pick(now.project_rooms.size())].name;
  } else if (intent == "unplace") {
    command.placement_id = placement().id;
  } else if (intent == "parallel_unplace") {
    const TimetablePlacement first = placement();
    command.placement_id = first.id;
    for (const TimetablePlacement& other : now.placements) {
      if (other.id != first.id && other.day == first.day && other.period == first.period) {
        command.related_placement_ids.push_back(other.id);
        break;
      }
    }
  } else if (intent == "change_room") {
    command.placement_id = placement().id;
    command.room_name = pick(4) == 0 || now.project_rooms.empty()
                            ? ""
                            : now.project_rooms[pick(now.project_rooms.size())].name;
    command.apply_to_matching_cards = pick(2) == 0;
  } else if (intent == "change_teacher") {
    command.card_id = now.cards[pick(now.cards.size())].id;
    if (!now.project_teachers.empty())
      command.teacher_id = now.project_teachers[pick(now.project_teachers.size())].id;
  } else if (intent == "change_target") {
    command.card_id = now.cards[pick(now.cards.size())].id;
    command.target_id = now.targets[pick(now.targets.size())].id;
  } else if (intent == "swap") {
    command.placement_id = placement().id;
    command.swap_placement_id = placement().id;
  } else {
    command.card_id = unplaced_card();
    command.swap_placement_id = placement().id;
  }
  return command;
}

}  // namespace dorvas::testing
