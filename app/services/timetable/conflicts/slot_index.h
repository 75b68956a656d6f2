#pragma once
// The placements of a project snapshot by slot and by card (SlotIndex, conflict_snapshot.h): an edit
// reads the lessons of a few slots and the placements of a few cards, and finding them by scanning every
// placement of the project made each preview grow with the school.
//
//   index_slots(snapshot);                                     // once; apply_changes keeps it current
//   for (const TimetablePlacement* p : placements_in_slot(snapshot, "Hétfő", 3)) ...
//
// Every lookup answers from the index while it agrees with the snapshot's count of placements, else by
// scanning, with the same answer either way. What readers work out of the rows rides with the index
// (SlotIndex: the slots' digests, the lessons' keys, the targets' members, the availability map's
// digest), and moving a placement or changing a card drops what it touched. Threads: like the snapshot.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/timetable/conflicts/conflict_snapshot.h"

namespace dorvas {

// Builds the index of `snapshot` from its placements when it has none that agrees with them.
void index_slots(TimetableConflictSnapshot& snapshot);

// A SlotIndex of `placements` as they are now: what index_slots builds.
SlotIndex fresh_slot_index(const std::vector<TimetablePlacement>& placements);

// The index when it is built and agrees with the count of placements, else none.
const SlotIndex* current_slot_index(const TimetableConflictSnapshot& snapshot);

// The placements whose day text and period are these, in the snapshot's order (which the index needs to
// be id order).
std::vector<const TimetablePlacement*> placements_in_slot(const TimetableConflictSnapshot& snapshot,
                                                          std::string_view day, std::int64_t period);

// The placements of `card_ids`, in the snapshot's order.
std::vector<const TimetablePlacement*> placements_of_cards(const TimetableConflictSnapshot& snapshot,
                                                           const std::vector<std::int64_t>& card_ids);

// Brings an index up to date with one placement's change: `before` the row as it stood (none for a new
// one), `after` as it is now (none when deleted), dropping what was kept of the rows it changes. The
// caller then sets the index's count.
void move_in_slot_index(SlotIndex& index, const TimetablePlacement* before, const TimetablePlacement* after);

// Drops the kept digests of the slots holding a placement of `card_id` (their rows carry its members),
// from the index's own placements of the card, and the availability map's (SlotIndex::shown_state).
void forget_card_in_slot_digests(SlotIndex& index, const std::vector<TimetablePlacement>& placements,
                                 std::int64_t card_id);

// The kept digest of a slot, none when it has not been worked out since the slot last changed.
const std::string* kept_slot_digest(const SlotIndex& index, std::string_view day, std::int64_t period);
void keep_slot_digest(const SlotIndex& index, std::string_view day, std::int64_t period, std::string digest);

}  // namespace dorvas
