#pragma once
// The swaps the editor offers for a warned move, placement or room change: when the previewed command
// collides with other lessons, each colliding placement of the project may be swapped with the lesson
// instead (for a room change: their rooms swapped), and every such swap that the engine does not block
// is offered with its own preview.
//
// The swaps are previewed by the service that previewed the command, so they share its snapshot: the
// search adds one query (which of the candidates are the project's) and one preview per candidate tried,
// at most MAX_SWAP_CANDIDATES. Writes nothing. Threads: like the session.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/db/session.h"
#include "app/services/timetable/editing/edit_command.h"
#include "app/services/timetable/editing/edit_service.h"

namespace dorvas {

// The most swap candidates previewed for one command; further ones are not tried.
inline constexpr std::size_t MAX_SWAP_CANDIDATES = 12;

struct SwapOffer {
  TimetableEditCommand command;  // the swap to send back for a commit
  TimetableEditResult preview;   // its preview: allowed or warning, with a token
  std::int64_t swap_placement_id = 0;
  bool room_swap = false;  // the rooms are swapped (a room change), not the lessons' slots
  // The warnings of the command's preview that name this placement.
  std::vector<CommandMessage> trigger_warnings;
};

// The swaps offered instead of `command`, whose preview by `edits` is `preview`; none unless the intent
// is "move", "place" or a "change_room" of one lesson (not of every matching card), and the preview
// warns. The candidates are the placements the warnings name (for a room change only room collisions),
// neither 0 nor the command's own placement, and the command's swap_placement_id when it has one; those of
// the command's project are tried in ascending id order, the first MAX_SWAP_CANDIDATES of them. A "place"
// becomes "place_swap" at the command's slot, week and validity; the others "swap" of the command's
// placement. Candidates whose swap is blocked, or gets no token, are left out.
std::vector<SwapOffer> swap_offers(Session& session, TimetableEditService& edits,
                                   const TimetableEditCommand& command, const TimetableEditResult& preview);

}  // namespace dorvas
