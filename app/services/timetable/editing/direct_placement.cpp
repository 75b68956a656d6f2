/*
 * Turns direct requests to place, remove or change a lesson card into commands for the edit
 * service, so none of these functions writes a placement row itself. Each one first resolves the
 * project through `_workspace_id`, then builds a TimetableEditCommand from the request and, where
 * a placement already exists, from its stored row. The shared helper `run` executes the command
 * and turns an uncommitted result into a TimetableError. Callers therefore learn of a refusal by
 * exception, while removing or changing a placement that is not found in the project returns
 * quietly.
 */
#include "app/services/timetable/editing/direct_placement.h"

#include "app/services/timetable/editing/edit_engine.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

// Looks up by primary key alone and compares the project afterwards, so a placement of another
// project gives nullopt just like an id that does not exist. Without a project the comparison is
// skipped and a row of any project is returned.
std::optional<TimetablePlacement> placement_in(Session& session, std::int64_t placement_id,
                                               std::optional<std::int64_t> project) {
  const std::optional<Row> row = session.get(table_of<TimetablePlacement>(), placement_id);
  if (!row) return std::nullopt;
  TimetablePlacement placement = from_row<TimetablePlacement>(row->values());
  if (project && placement.workspace_id != project) return std::nullopt;
  return placement;
}

// Runs the command; returns the committed result, or throws the first block's message (else `fallback`).
TimetableEditResult run(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                        const TimetableEditCommand& command, std::string_view fallback) {
  TimetableEditService edits(session, signer, snapshots);
  TimetableEditResult result = edits.execute_compatibility(command, true);
  if (!result.committed) {
    // An uncommitted result may carry no blocks, so the list is tested before `front()` is read;
    // the fallback text covers that case.
    throw TimetableError(result.blocks.empty() ? std::string(fallback) : result.blocks.front().message);
  }
  return result;
}

}  // namespace

// Chooses between placing and moving by what is stored: if card 7 has placements 12 and 15 in the
// project, the command is a move of placement 12; if it has none there, it is a place with
// `placement_id` left unset.
TimetableEditCommand card_placement_command(Session& session, const CardPlacementAsk& ask) {
  const std::optional<std::int64_t> project = _workspace_id(session, ask.project_id);
  std::optional<Row> existing;
  if (project) {  // without a project the engine refuses the command whatever it asks
    Query first(table_of<TimetablePlacement>());
    first.where_eq("lesson_card_id", ask.card_id).where_eq("workspace_id", *project);
    // Ordering by id makes the choice repeatable when a card has several placements: the lowest id
    // wins. Only `id` is selected, which is why it is read back as column 0 below.
    existing = session.select_first(first.order_by("id").select_columns({"id"}));
  }

  TimetableEditCommand command;
  command.intent = existing ? EditIntent::move : EditIntent::place;
  command.project_id = project;
  command.card_id = ask.card_id;
  if (existing) command.placement_id = std::get<std::int64_t>(existing->at(0));
  command.day = ask.day;
  command.period = ask.period;
  command.room_name = ask.room_name;
  command.week_type = ask.week_type;
  command.validity_start = ask.validity_start;
  command.validity_end = ask.validity_end;
  return command;
}

TimetablePlacement place_card(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                              std::int64_t card_id, std::string_view day, std::int64_t period,
                              std::string_view room_name, std::string_view week_type,
                              std::optional<std::string> validity_start,
                              std::optional<std::string> validity_end,
                              std::optional<std::int64_t> project_id) {
  const TimetableEditCommand command = card_placement_command(
      session,
      CardPlacementAsk{card_id, std::string(day), period, std::string(room_name), std::string(week_type),
                       std::move(validity_start), std::move(validity_end), project_id});
  const TimetableEditResult result =
      run(session, signer, snapshots, command, direct_placement_messages::NOT_PLACEABLE);
  std::optional<TimetablePlacement> placed = committed_placement(session, result);
  // A committed result is not taken as proof that the placement can be read back; the caller gets
  // either a real row or an exception.
  if (!placed) throw TimetableError(std::string(direct_placement_messages::PLACEMENT_NOT_SAVED));
  return std::move(*placed);
}

// The caller names only the placement, so the card id the command carries is taken from the stored
// row.
void unplace_card(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                  std::int64_t placement_id, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::optional<TimetablePlacement> placement = placement_in(session, placement_id, project);
  if (!placement) return;
  TimetableEditCommand command;
  command.intent = EditIntent::unplace;
  command.project_id = project;
  command.card_id = placement->lesson_card_id;
  command.placement_id = placement->id;
  run(session, signer, snapshots, command, direct_placement_messages::NOT_UNPLACEABLE);
}

void update_placement(Session& session, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                      std::int64_t placement_id, std::string_view week_type, std::string_view room_name,
                      std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::optional<TimetablePlacement> placement = placement_in(session, placement_id, project);
  if (!placement) return;
  TimetableEditCommand command;
  // This one intent carries both the week type and the room. Both are set on every call, even when
  // empty, while day and period stay unset.
  command.intent = EditIntent::change_room;
  command.project_id = project;
  command.card_id = placement->lesson_card_id;
  command.placement_id = placement->id;
  command.week_type = std::string(week_type);
  command.room_name = std::string(room_name);
  run(session, signer, snapshots, command, direct_placement_messages::NOT_CHANGEABLE);
}

}  // namespace dorvas
