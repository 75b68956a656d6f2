#pragma once
// Direct placement for the form routes: place or move one card, take a lesson off the grid, change a
// lesson's week and room. Each runs one edit command through TimetableEditService::execute_compatibility
// (preview, then commit at once with the fresh token, warnings accepted, with the signer and snapshot
// keeper handed in), so the engine's checks, the conflict regeneration and the commit are the engine's
// own; nothing is recorded for undo.
//
// Every call works in the project given, else the current one (_workspace_id); the card or placement is
// looked up inside it. A refusal is TimetableError with the engine's first block message, else the
// call's own fixed text; the engine has then rolled the session back. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/editing/edit_command.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/editing/preview_token.h"

namespace dorvas {

namespace direct_placement_messages {
inline constexpr std::string_view NOT_PLACEABLE = "Az órakártya nem helyezhető el.";
inline constexpr std::string_view PLACEMENT_NOT_SAVED = "Az elhelyezés mentése nem sikerült.";
inline constexpr std::string_view NOT_UNPLACEABLE = "Az óra nem vehető le a rácsról.";
inline constexpr std::string_view NOT_CHANGEABLE = "Az óra nem módosítható.";
}  // namespace direct_placement_messages

// Where a form asks one card to stand. The project is the given one, else the current one.
struct CardPlacementAsk {
  std::int64_t card_id = 0;
  std::string day;
  std::optional<std::int64_t> period;
  std::string room_name;
  std::string week_type;
  std::optional<std::string> validity_start;
  std::optional<std::string> validity_end;
  std::optional<std::int64_t> project_id;
};

// The command that puts the card there: a "move" of the card's first placement (lowest id) in the project
// when it has one, else a "place" (also without a project). At most one query; nothing is checked here:
// the engine judges the command.
TimetableEditCommand card_placement_command(Session& session, const CardPlacementAsk& ask);

// `place_card`: a "move" of the card's first placement (lowest id) when it has one, else a "place"; returns
// the committed placement (PLACEMENT_NOT_SAVED when the result names none in the project).
TimetablePlacement place_card(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                              std::int64_t card_id, std::string_view day, std::int64_t period,
                              std::string_view room_name, std::string_view week_type = "Minden héten",
                              std::optional<std::string> validity_start = std::nullopt,
                              std::optional<std::string> validity_end = std::nullopt,
                              std::optional<std::int64_t> project_id = std::nullopt);

// `unplace_card`: an "unplace" of the placement; a placement not in the project is left alone silently.
void unplace_card(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                  std::int64_t placement_id, std::optional<std::int64_t> project_id = std::nullopt);

// `update_placement`: a "change_room" of the placement with the week type and room; a placement not in
// the project is left alone silently.
void update_placement(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                      std::int64_t placement_id, std::string_view week_type, std::string_view room_name,
                      std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
