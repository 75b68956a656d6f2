#pragma once
// The JSON documents of the editor's undo and redo: the history state the toolbar shows and the outcome
// of one undo or redo. The member names and their order are the page script's contract.

#include <nlohmann/json_fwd.hpp>

#include "app/services/timetable/editing/history_store.h"

namespace dorvas {

// writable, undo_count, redo_count, then undo and redo as {available, description, title}.
nlohmann::ordered_json history_state_json(const HistoryState& state);

// ok (status "success"), status, code, message, direction, description, history; with a command result
// its warnings, blocks, committed, card_id and placement_id; requires_confirmation (status "warning").
nlohmann::ordered_json history_action_json(const HistoryActionResult& action);

}  // namespace dorvas
