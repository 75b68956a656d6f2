// The replay of the history: an undo takes the newest undo entry and runs its inverse command, a redo
// takes the newest redo entry and runs its forward command, each through the engine's preview and commit
// after checking that the project is still in the state the entry expects.

#include <algorithm>
#include <exception>
#include <set>

#include "app/core/logging.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/history_store.h"

namespace dorvas {

namespace {

constexpr std::string_view REPLAY_NOT_POSSIBLE = "A művelet nem hajtható végre.";

std::string first_block_message(const TimetableEditResult& result) {
  return result.blocks.empty() ? std::string(REPLAY_NOT_POSSIBLE) : result.blocks.front().message;
}

// The undo of an unplace placed the card anew: its redo unplaces that new placement.
void keep_undone_placement(TimetableHistoryEntry& entry, const TimetableEditResult& done) {
  if (entry.command_type == EditIntent::unplace) entry.forward_command.placement_id = done.placement_id;
}

// The redo of a place made new placements: its undo takes those off again, a parallel block's all of them.
void keep_redone_placements(TimetableHistoryEntry& entry, const TimetableEditResult& done) {
  if (entry.command_type != EditIntent::place) return;
  entry.inverse_command.placement_id = done.placement_id;
  if (entry.inverse_command.intent != EditIntent::parallel_unplace) return;
  std::set<std::int64_t> placements;
  for (const AffectedPlacement& pair : done.affected_placements) {
    if (pair.placement_id) placements.insert(*pair.placement_id);
  }
  entry.inverse_command.related_placement_ids.assign(placements.begin(), placements.end());
}

}  // namespace

// What differs between an undo and a redo; the replay itself is the same.
struct TimetableHistoryStore::ReplayDirection {
  HistoryDirection name;
  std::vector<TimetableHistoryEntry> HistoryStack::*from;  // the stack the entry is taken from
  std::vector<TimetableHistoryEntry> HistoryStack::*onto;  // the stack it goes onto once replayed
  bool onto_is_bounded;                                    // `onto` is the undo stack, kept to the limit
  TimetableEditCommand TimetableHistoryEntry::*command;    // the command replayed
  std::string TimetableHistoryEntry::*expects;             // the state the replay requires
  std::string TimetableHistoryEntry::*leaves;              // the state the step back will require
  void (*keep_new_placements)(TimetableHistoryEntry&, const TimetableEditResult&);
  std::string_view empty_code;
  std::string_view empty_message;
  std::string_view stale_code;
  std::string_view stale_message;
  std::string_view blocked_code;
  std::string_view warning_code;
  std::string_view warning_message;
  std::string_view done_code;
  std::string_view done_message;
};

const TimetableHistoryStore::ReplayDirection TimetableHistoryStore::UNDO{
    HistoryDirection::undo,
    &HistoryStack::undo,
    &HistoryStack::redo,
    false,
    &TimetableHistoryEntry::inverse_command,
    &TimetableHistoryEntry::expected_undo_fingerprint,
    &TimetableHistoryEntry::expected_redo_fingerprint,
    keep_undone_placement,
    "nothing_to_undo",
    "Nincs visszavonható művelet.",
    "stale_undo",
    "A művelet már nem vonható vissza, mert az érintett óra állapota időközben megváltozott.",
    "undo_blocked",
    "undo_warning",
    "A visszavonás ütközést okozhat.",
    "undo_committed",
    "A módosítás visszavonva."};

const TimetableHistoryStore::ReplayDirection TimetableHistoryStore::REDO{
    HistoryDirection::redo,
    &HistoryStack::redo,
    &HistoryStack::undo,
    true,
    &TimetableHistoryEntry::forward_command,
    &TimetableHistoryEntry::expected_redo_fingerprint,
    &TimetableHistoryEntry::expected_undo_fingerprint,
    keep_redone_placements,
    "nothing_to_redo",
    "Nincs újra végrehajtható művelet.",
    "stale_redo",
    "A művelet már nem hajtható végre újra, mert az érintett óra állapota időközben megváltozott.",
    "redo_blocked",
    "redo_warning",
    "Az újra végrehajtás ütközést okozhat.",
    "redo_committed",
    "A módosítás újra végrehajtva."};

HistoryActionResult TimetableHistoryStore::undo(std::string_view session_id, Session& db,
                                                const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                                                bool accept_warnings) {
  return replay(session_id, db, signer, snapshots, accept_warnings, UNDO);
}

HistoryActionResult TimetableHistoryStore::redo(std::string_view session_id, Session& db,
                                                const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                                                bool accept_warnings) {
  return replay(session_id, db, signer, snapshots, accept_warnings, REDO);
}

HistoryActionResult TimetableHistoryStore::replay(std::string_view session_id, Session& db,
                                                  const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                                                  bool accept_warnings, const ReplayDirection& direction) {
  std::lock_guard lock(mutex_);
  HistoryActionResult out;
  out.direction = direction.name;
  const auto finish = [&](HistoryStatus status, std::string_view code, std::string message) {
    out.status = status;
    out.code = std::string(code);
    out.message = std::move(message);
    out.history = state(session_id, db);
    return out;
  };
  try {
    const std::optional<HistoryScope> scope = active_scope(db);
    if (!scope) return finish(HistoryStatus::blocked, "wrong_timetable", "Nincs aktív órarend.");
    if (const std::optional<std::string> reason = read_only_reason(db)) {
      return finish(HistoryStatus::blocked, "read_only", *reason);
    }
    HistoryStack& stack = stacks_[Key(std::string(session_id), *scope)];
    std::vector<TimetableHistoryEntry>& from = stack.*direction.from;
    if (from.empty())
      return finish(HistoryStatus::empty, direction.empty_code, std::string(direction.empty_message));
    const TimetableHistoryEntry& newest = from.back();
    out.description = newest.description;
    const std::string& expected = newest.*direction.expects;
    // One snapshot, loaded under the write lock taken before the check, serves the check, the preview
    // and the commit: nothing can change between them.
    TimetableEditService edits(db, signer, snapshots);
    const TimetableConflictSnapshot* snapshot = expected.empty() ? nullptr : edits.hold_write_lock();
    if (expected.empty() || expected != fingerprint_now(db, *scope, snapshot)) {
      edits.release_write_lock();
      return finish(HistoryStatus::stale, direction.stale_code, std::string(direction.stale_message));
    }

    const TimetableEditCommand command = newest.*direction.command;
    TimetableEditResult shown = edits.preview(command);
    if (shown.status == EditStatus::blocked || !shown.preview_token) {
      edits.release_write_lock();
      out.command_result = shown;
      return finish(HistoryStatus::blocked, direction.blocked_code, first_block_message(shown));
    }
    if (shown.status == EditStatus::warning && !accept_warnings) {
      edits.release_write_lock();
      out.command_result = shown;
      return finish(HistoryStatus::warning, direction.warning_code, std::string(direction.warning_message));
    }
    TimetableEditResult done = edits.commit(command, shown.preview_token, accept_warnings);
    out.command_result = done;
    if (!done.committed) {
      const bool stale = std::any_of(done.blocks.begin(), done.blocks.end(), [](const CommandMessage& block) {
        return block.code.starts_with("stale_");
      });
      return finish(stale ? HistoryStatus::stale : HistoryStatus::blocked,
                    stale ? direction.stale_code : direction.blocked_code, first_block_message(done));
    }
    move_replayed_entry(stack, direction, done, fingerprint_after(db, *scope, edits));
    return finish(HistoryStatus::success, direction.done_code, std::string(direction.done_message));
  } catch (const std::exception& error) {
    db.close();
    module_logger("timetable_edit_commands")
        ->error("history {} failed: {}", direction_name(direction.name), error.what());
    return finish(HistoryStatus::blocked, direction.blocked_code, std::string(REPLAY_NOT_POSSIBLE));
  }
}

void TimetableHistoryStore::move_replayed_entry(HistoryStack& stack, const ReplayDirection& direction,
                                                const TimetableEditResult& done, const std::string& now) {
  std::vector<TimetableHistoryEntry>& from = stack.*direction.from;
  std::vector<TimetableHistoryEntry>& onto = stack.*direction.onto;
  TimetableHistoryEntry entry = std::move(from.back());
  from.pop_back();
  entry.*direction.leaves = now;
  direction.keep_new_placements(entry, done);
  // The entry that becomes the newest of the stack just taken from expects the state as it is now, so
  // the next step in the same direction is not refused as stale (a change outside the history still
  // makes it stale).
  if (!from.empty()) from.back().*direction.expects = now;
  onto.push_back(std::move(entry));
  if (direction.onto_is_bounded) {
    const auto excess = static_cast<std::ptrdiff_t>(onto.size()) - limit_;
    if (excess > 0) onto.erase(onto.begin(), onto.begin() + excess);
  }
}

}  // namespace dorvas
