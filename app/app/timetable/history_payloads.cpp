/*
 * Turns undo and redo results into ordered JSON: members come out in the order they are assigned
 * here, so moving an assignment changes the output. The action document embeds the whole state
 * document, which writes both directions through one helper, and messages of either kind go
 * through command_message_json.
 */
#include "app/app/timetable/history_payloads.h"

#include "app/app/timetable/lesson_card_payloads.h"

#include <nlohmann/json.hpp>

namespace dorvas {

namespace {

using ojson = nlohmann::ordered_json;

ojson direction_json(const HistoryDirectionState& direction) {
  ojson out;
  out["available"] = direction.available;
  out["description"] = direction.description;
  out["title"] = direction.title;
  return out;
}

ojson messages_json(const std::vector<CommandMessage>& messages) {
  ojson out = ojson::array();
  for (const CommandMessage& message : messages) out.push_back(command_message_json(message));
  return out;
}

}  // namespace

ojson history_state_json(const HistoryState& state) {
  ojson out;
  out["writable"] = state.writable;
  out["undo_count"] = state.undo_count;
  out["redo_count"] = state.redo_count;
  out["undo"] = direction_json(state.undo);
  out["redo"] = direction_json(state.redo);
  return out;
}

ojson history_action_json(const HistoryActionResult& action) {
  ojson out;
  out["ok"] = action.status == HistoryStatus::success;
  out["status"] = status_name(action.status);
  out["code"] = action.code;
  out["message"] = action.message;
  out["direction"] = direction_name(action.direction);
  out["description"] = action.description;
  out["history"] = history_state_json(action.history);
  // Without a command result these five members are left out altogether rather than written as
  // null, so a reader has to test for their presence.
  if (const std::optional<TimetableEditResult>& result = action.command_result) {
    out["warnings"] = messages_json(result->warnings);
    out["blocks"] = messages_json(result->blocks);
    out["committed"] = result->committed;
    // An absent id becomes JSON null, since a default ojson is null; the member itself stays.
    out["card_id"] = result->card_id ? ojson(*result->card_id) : ojson();
    out["placement_id"] = result->placement_id ? ojson(*result->placement_id) : ojson();
  }
  out["requires_confirmation"] = action.status == HistoryStatus::warning;
  return out;
}

}  // namespace dorvas
