// What a recorded command leaves on the undo stack: its forward command, its inverse built from the
// committed result's description of the lesson before, and the Hungarian text the editor shows.

#include <algorithm>
#include <set>

#include "app/core/normalize.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

// The slot, room, week and validity of a described lesson, onto `command`; no room is an empty room.
void take_lesson(TimetableEditCommand& command, const PlacementState& state) {
  command.day = state.day;
  command.period = state.period;
  command.room_name = state.room_name.value_or("");
  command.week_type = state.week_type;
  command.validity_start = state.validity_start;
  command.validity_end = state.validity_end;
}

// Gives nothing for a missing id, a card that is no longer there or a subject that isn't text, so
// the caller needs just one fallback word for all three.
std::optional<std::string> card_subject(Session& db, std::optional<std::int64_t> card_id) {
  if (!card_id) return std::nullopt;
  Query query(table_of<TimetableLessonCard>());
  query.select_columns({"subject_name"}).where_eq("id", *card_id);
  const std::optional<Row> row = db.select_first(query);
  if (!row) return std::nullopt;
  // A null column holds another alternative of the value, for which get_if yields a null pointer;
  // std::get would throw here and cost the whole history entry.
  const auto* text = std::get_if<std::string>(&(*row)["subject_name"]);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Matches the name exactly among the project's active teachers. Names need not be unique: ordering
// by id makes the lowest id win, so the same data gives the same teacher each time.
std::optional<std::int64_t> teacher_named(Session& db, std::int64_t project_id, const std::string& name) {
  Query query(table_of<KretaMasterData>());
  query.select_columns({"id"})
      .where_eq("workspace_id", project_id)
      .where_eq("item_type", std::string("teacher"))
      .where_eq("active", true)
      .where_eq("name", name)
      .order_by("id");
  const std::optional<Row> row = db.select_first(query);
  if (!row) return std::nullopt;
  return std::get<std::int64_t>((*row)["id"]);
}

// Day 'Hétfő' and period 3 give 'Hétfő 3.'; a missing or empty day and a missing period each
// become a dash.
std::string slot_text(const PlacementState& state) {
  return (state.day && !state.day->empty() ? *state.day : std::string("—")) + " " +
         (state.period ? std::to_string(*state.period) : std::string("—")) + ".";
}

std::string room_text(const PlacementState& state) {
  return state.room_name && !state.room_name->empty() ? *state.room_name : std::string("Nincs terem");
}

// Compares optionals, so two lessons that both lack a day and a period count as being in the same
// slot.
bool same_slot(const PlacementState& a, const PlacementState& b) {
  return a.day == b.day && a.period == b.period;
}

std::string subject_or(const PlacementState& state, const char* fallback) {
  return !state.subject_name.empty() ? state.subject_name : std::string(fallback);
}

// Reads the subject from the swap states for the two swap intents and from the card's row for the
// others, so the text is fixed when the entry is recorded and replay shows it unchanged.
std::string _description(Session& db, const TimetableEditCommand& command,
                         const TimetableEditResult& result) {
  const EditIntent intent = command.intent;
  const PlacementState& source = result.source;
  const PlacementState& target = result.target;
  if (intent == EditIntent::swap || intent == EditIntent::place_swap) {
    // Static, because the references below are bound to it when the result carries no swap.
    static const SwapStates none;
    const SwapStates& swap = result.swap ? *result.swap : none;
    const PlacementState& a = swap.source_a;
    const PlacementState& b = swap.source_b;
    if (intent == EditIntent::place_swap) {
      return subject_or(a, "Óra") + " elhelyezése és " + subject_or(b, "óra") +
             " visszahelyezése a kártyák közé";
    }
    // Two lessons in one slot can only have exchanged rooms, so the text speaks of the room there
    // and of the place otherwise.
    return subject_or(a, "Óra") + " és " + subject_or(b, "óra") +
           (same_slot(a, b) ? " termének cseréje" : " helyének cseréje");
  }
  // The card the result reports goes before the one the command named, which may be absent.
  const std::string subject =
      card_subject(db, result.card_id ? result.card_id : command.card_id).value_or("Óra");
  if (intent == EditIntent::move || intent == EditIntent::change_day || intent == EditIntent::change_time) {
    std::string out = subject + " áthelyezése: " + slot_text(source) + " → " + slot_text(target);
    if (source.room_name != target.room_name) {
      out += "; terem: " + room_text(source) + " → " + room_text(target);
    }
    return out;
  }
  if (intent == EditIntent::place) {
    const std::size_t count = target.parallel_cards.size();
    if (count > 1) return std::to_string(count) + " párhuzamos óra elhelyezése";
    return subject + " elhelyezése";
  }
  if (intent == EditIntent::unplace) return subject + " levétele";
  if (intent == EditIntent::change_room) return subject + " termének módosítása";
  if (intent == EditIntent::change_teacher) return subject + " tanárának módosítása";
  if (intent == EditIntent::change_target) return subject + " osztályának vagy csoportjának módosítása";
  // Intents not handled above, parallel_unplace among them, are described by the subject alone.
  return subject;
}

}  // namespace

// Runs after the commit, since the inverse needs both the ids the commit reported and the lesson
// as it was before. The branches fill only what their intent needs on top of the project, card and
// date set first.
TimetableHistoryEntry _reversible_entry(Session& db, const HistoryScope& scope,
                                        const TimetableEditCommand& command,
                                        const TimetableEditResult& result) {
  const EditIntent intent = command.intent;
  const PlacementState& source = result.source;
  static const SwapStates no_swap;
  const SwapStates& swap = result.swap ? *result.swap : no_swap;
  TimetableHistoryEntry entry;
  entry.history_id = new_history_id();
  entry.scope = scope;
  entry.command_type = command.intent;
  entry.forward_command = command;
  entry.description = _description(db, command, result);

  TimetableEditCommand inverse;
  inverse.project_id = scope.project_id;
  inverse.card_id = result.card_id ? result.card_id : command.card_id;
  inverse.valid_on = command.valid_on;
  const std::optional<std::int64_t> placement =
      result.placement_id ? result.placement_id : command.placement_id;

  if (intent == EditIntent::place) {
    // Sets drop ids that occur in several pairs and give the lists below in ascending order.
    std::set<std::int64_t> cards;
    std::set<std::int64_t> placements;
    for (const AffectedPlacement& pair : result.affected_placements) {
      // A pair without a placement put nothing on the timetable, so neither its card nor an id may
      // enter the lists.
      if (!pair.placement_id) continue;
      cards.insert(pair.card_id);
      placements.insert(*pair.placement_id);
    }
    inverse.placement_id = result.placement_id;
    // Pairs of card 7 with placement 31 and card 8 with placement 32 give an inverse that unplaces
    // 31 and 32 together, and a forward command that names cards 7 and 8 for the redo. With one
    // placement the plain unplace is enough.
    if (placements.size() > 1) {
      inverse.intent = EditIntent::parallel_unplace;
      inverse.related_placement_ids.assign(placements.begin(), placements.end());
      entry.forward_command.related_card_ids.assign(cards.begin(), cards.end());
    } else {
      inverse.intent = EditIntent::unplace;
    }
  } else if (intent == EditIntent::unplace) {
    // The placement is gone, so there is no id to restore: the card is placed anew where it was,
    // and replay then writes the new placement's id into the forward command.
    inverse.intent = EditIntent::place;
    take_lesson(inverse, source);
    // Only the card itself: the block's other unplaced cards stay where they are.
    if (inverse.card_id) inverse.related_card_ids = {*inverse.card_id};
  } else if (intent == EditIntent::move || intent == EditIntent::change_day ||
             intent == EditIntent::change_time) {
    // The same kind of command run towards the old slot, on the same placement.
    inverse.intent = command.intent;
    inverse.placement_id = placement;
    take_lesson(inverse, source);
  } else if (intent == EditIntent::change_room) {
    inverse.intent = command.intent;
    inverse.placement_id = placement;
    inverse.room_name = source.room_name.value_or("");
    inverse.week_type = source.week_type;
    // A lesson described without room assignments gets an empty list.
    inverse.room_assignments = source.room_assignments.value_or(std::vector<RoomAssignment>{});
  } else if (intent == EditIntent::change_teacher) {
    inverse.intent = command.intent;
    inverse.teacher_id = source.teacher_id;
    const std::optional<std::string>& name = source.teacher_name;
    if (!inverse.teacher_id && name && !name->empty()) {
      // Reached when the earlier lesson has a teacher's name but no id; if no active teacher bears
      // that name, the id stays empty.
      inverse.teacher_id = teacher_named(db, scope.project_id, *name);
    }
  } else if (intent == EditIntent::change_target) {
    inverse.intent = command.intent;
    inverse.target_id = source.target_id;
  } else if (intent == EditIntent::swap) {
    // Repeating a swap puts both lessons back, so the whole command is copied, replacing the
    // fields set above.
    inverse = command;
    // When the swap was within one slot and named a room, repeating that name would not lead back.
    // If source_a was in room 12 and the command named 14, the inverse names 12.
    if (same_slot(swap.source_a, swap.source_b) && clean_text(command.room_name.value_or(""))) {
      inverse.room_name = swap.source_a.room_name;
    }
  } else if (intent == EditIntent::place_swap) {
    const PlacementState& b = swap.source_b;
    // Starts from an empty command, so the project and date set above must be filled in again
    // below.
    inverse = TimetableEditCommand{};
    inverse.intent = EditIntent::place_swap;
    inverse.project_id = scope.project_id;
    if (result.swap) inverse.card_id = b.card_id;
    // The lesson just placed is the one the inverse swaps out, while b's card returns to the slot,
    // room and week it had.
    inverse.swap_placement_id = result.placement_id;
    take_lesson(inverse, b);
    inverse.valid_on = command.valid_on;
    inverse.context_teacher_id = command.context_teacher_id;
  }
  // The expected fingerprints are not set here. Replay refuses an entry whose expected fingerprint
  // is empty as stale, so the undo one has to be filled in before this entry can be undone.
  entry.inverse_command = std::move(inverse);
  return entry;
}

}  // namespace dorvas
