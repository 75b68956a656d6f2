// The history's actions over the edit engine: the state the editor shows, recording a commit, and the
// replay of an undo or redo.

#include <algorithm>
#include <exception>
#include <set>

#include "app/core/logging.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/projects/workspaces.h"

namespace dorvas {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view NOT_READY = "Az órarend adatforrásainak előkészítése még nem fejeződött be.";
// Also the fallback text for a refusal that carries no block, and for a replay that ends in an
// exception.
constexpr std::string_view NOT_POSSIBLE = "A művelet nem hajtható végre.";

// A project without a school-year workspace gets 0 in that half of the scope, so it still has a
// usable stack key. No active project gives no scope, and then nothing is recorded or replayed.
std::optional<HistoryScope> _active_scope(Session& db) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!project) return std::nullopt;
  return HistoryScope{project->school_year_workspace_id.value_or(0), project->id};
}

// Why the timetable cannot be changed now, or nothing when it can: the school-year guard's own message
// when it refuses, else the not-ready text for a project that is missing or not ready.
std::optional<std::string> read_only_reason(Session& db) {
  // Only the guard's refusal becomes a reason; other exceptions pass through to state and replay,
  // which each catch them in their own way.
  try {
    require_workspace_access(db, AccessIntent::write, SetupRequired::yes);
  } catch (const WorkspaceAccessError& error) {
    return error.message();
  }
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!project || project->status != "ready") return std::string(NOT_READY);
  return std::nullopt;
}

std::string first_block_message(const TimetableEditResult& result) {
  return result.blocks.empty() ? std::string(NOT_POSSIBLE) : result.blocks.front().message;
}

// The title follows the description, not the availability: on a read-only timetable with a
// recorded step the direction is unavailable, yet its title still names that step.
ojson direction_payload(bool available, const std::optional<std::string>& description,
                        std::string_view prefix, std::string_view none) {
  ojson out;
  out["available"] = available;
  out["description"] = description.value_or("");
  out["title"] = description ? std::string(prefix) + *description : std::string(none);
  return out;
}

}  // namespace

// Keeps one computed fingerprint and returns it while both the scope and the database stamp are
// unchanged; otherwise it computes a new one, from the given snapshot or, when that is null,
// through the session. The kept value is shared by all sessions of the store, and commit_new and
// replay reach it with mutex_ held.
std::string TimetableHistoryStore::fingerprint_now(Session& db, const HistoryScope& scope,
                                                   const TimetableConflictSnapshot* snapshot) {
  // Taken before anything is read: a value read later still belongs to this state, since any commit
  // in between would have moved the revision past it.
  const std::optional<SnapshotStamp> stamp = snapshot_stamp(db);
  if (stamp && known_fingerprint_ && known_fingerprint_->scope == scope &&
      known_fingerprint_->stamp.same(*stamp))
    return known_fingerprint_->value;
  std::string value = snapshot ? authoritative_timetable_fingerprint(db, scope, *snapshot)
                               : authoritative_timetable_fingerprint(db, scope);
  if (stamp) {
    known_fingerprint_ = KnownFingerprint{*stamp, scope, value};
  } else {
    // Without a stamp there is nothing to compare a later state with, so an older kept value must
    // not survive either.
    known_fingerprint_.reset();
  }
  return value;
}

// The fingerprint of the state a commit of `edits` just left: from the snapshot the commit wrote, which
// spares reading every card and placement again, when it is still the file's state.
std::string TimetableHistoryStore::fingerprint_after(Session& db, const HistoryScope& scope,
                                                     const TimetableEditService& edits) {
  const TimetableConflictSnapshot* after = edits.committed_snapshot();
  const std::optional<std::uint64_t> revision = edits.committed_revision();
  // Not known to be the file's state (another write may have followed): the rows as they are, which is
  // what the next undo or redo compares with.
  const bool current = after && revision && db.data_revision() == revision;
  return fingerprint_now(db, scope, current ? after : nullptr);
}

// The keys from warnings to placement_id appear only when an engine result is attached, so an
// empty or unwritable history gives the shorter object. Ids that are not set are written as null.
ojson HistoryActionResult::as_dict() const {
  ojson out;
  out["ok"] = status == "success";
  out["status"] = status;
  out["code"] = code;
  out["message"] = message;
  out["direction"] = direction;
  out["description"] = description;
  out["history"] = history;
  if (command_result) {
    ojson warnings = ojson::array();
    for (const CommandMessage& warning : command_result->warnings) warnings.push_back(warning.as_dict());
    ojson blocks = ojson::array();
    for (const CommandMessage& block : command_result->blocks) blocks.push_back(block.as_dict());
    out["warnings"] = std::move(warnings);
    out["blocks"] = std::move(blocks);
    out["committed"] = command_result->committed;
    out["card_id"] = command_result->card_id ? ojson(*command_result->card_id) : ojson();
    out["placement_id"] = command_result->placement_id ? ojson(*command_result->placement_id) : ojson();
  }
  out["requires_confirmation"] = status == "warning";
  return out;
}

// Works out what the editor may offer: the stack sizes, and for each direction the description of
// its newest entry. If the project cannot be read, the error is logged and both directions come
// back unavailable with zero counts instead of throwing. commit_new and replay call this while
// already holding mutex_, so that mutex has to allow locking again by the same thread.
ojson TimetableHistoryStore::state(std::string_view session_id, Session& db) const {
  std::optional<HistoryScope> scope;
  bool writable = false;
  try {
    scope = _active_scope(db);
    writable = scope && !read_only_reason(db);
  } catch (const std::exception& error) {
    module_logger("timetable_edit_commands")->error("history state unavailable: {}", error.what());
    scope.reset();
  }
  std::size_t undo_count = 0;
  std::size_t redo_count = 0;
  std::optional<std::string> undo_description;
  std::optional<std::string> redo_description;
  if (scope) {
    std::lock_guard lock(mutex_);
    // Looked up with find so that merely showing the state never creates a stack for a session.
    const auto found = stacks_.find(Key(std::string(session_id), *scope));
    if (found != stacks_.end()) {
      const HistoryStack& stack = found->second;
      undo_count = stack.undo.size();
      redo_count = stack.redo.size();
      if (!stack.undo.empty()) undo_description = stack.undo.back().description;
      if (!stack.redo.empty()) redo_description = stack.redo.back().description;
    }
  }
  ojson out;
  out["writable"] = writable;
  out["undo_count"] = undo_count;
  out["redo_count"] = redo_count;
  out["undo"] = direction_payload(writable && undo_count > 0, undo_description,
                                  "Visszavonás: ", "Nincs visszavonható művelet");
  out["redo"] = direction_payload(writable && redo_count > 0, redo_description,
                                  "Újra: ", "Nincs újra végrehajtható művelet");
  return out;
}

// Commits through the engine and, when that succeeds, adds an undo entry. The entry is built from
// the command and the result, then given the fingerprint of the state the commit left; replay
// treats an empty fingerprint as stale, so an entry recorded without one could not be undone.
std::pair<TimetableEditResult, ojson> TimetableHistoryStore::commit_new(
    std::string_view session_id, Session& db, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
    const TimetableEditCommand& command, const std::optional<std::string>& token, bool accept_warnings) {
  // Held from before the commit until the entry is recorded, so entries enter the stacks in the
  // order their commits happened.
  std::lock_guard lock(mutex_);
  std::optional<HistoryScope> before;
  try {
    before = _active_scope(db);
  } catch (const std::exception&) {
    db.close();  // the engine answers for a database it cannot read
  }
  TimetableEditService edits(db, signer, snapshots);
  TimetableEditResult result = edits.commit(command, token, accept_warnings);
  // With no scope known beforehand the edit is still committed but not recorded. A parallel
  // unplace gets no entry of its own here; it occurs in the history as the inverse command of a
  // placement.
  if (result.committed && before && command.intent != edit_intents::PARALLEL_UNPLACE) {
    try {
      // The scope is read again because an entry belongs only to the project that was active both
      // before and after the commit.
      if (_active_scope(db) == before) {
        TimetableHistoryEntry entry = _reversible_entry(db, *before, command, result);
        entry.expected_undo_fingerprint = fingerprint_after(db, *before, edits);
        record_committed(session_id, *before, std::move(entry));
      }
    } catch (const std::exception& error) {
      // The change itself is committed; only its undo entry is missing.
      module_logger("timetable_edit_commands")
          ->error("committed edit not recorded for undo intent={}: {}", command.intent, error.what());
    }
  }
  return {std::move(result), state(session_id, db)};
}

HistoryActionResult TimetableHistoryStore::undo(std::string_view session_id, Session& db,
                                                const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                                                bool accept_warnings) {
  return replay(session_id, db, signer, snapshots, accept_warnings, true);
}

HistoryActionResult TimetableHistoryStore::redo(std::string_view session_id, Session& db,
                                                const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                                                bool accept_warnings) {
  return replay(session_id, db, signer, snapshots, accept_warnings, false);
}

// Runs the newest entry of one stack and moves it to the other. The stored fingerprint must match
// the present state, then the command is previewed and committed like an ordinary edit. A refusal,
// a stale state or an unconfirmed warning leaves both stacks as they were, so the same step can be
// tried again.
HistoryActionResult TimetableHistoryStore::replay(std::string_view session_id, Session& db,
                                                  const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                                                  bool accept_warnings, bool undo) {
  std::lock_guard lock(mutex_);
  HistoryActionResult out;
  out.direction = undo ? "undo" : "redo";
  // The history is read at the moment of this call, so a successful replay must finish its stack
  // changes first or the page would get the old counts.
  const auto finish = [&](std::string status, std::string code, std::string message) {
    out.status = std::move(status);
    out.code = std::move(code);
    out.message = std::move(message);
    out.history = state(session_id, db);
    return out;
  };
  try {
    const std::optional<HistoryScope> scope = _active_scope(db);
    if (!scope) return finish("blocked", "wrong_timetable", "Nincs aktív órarend.");
    if (const std::optional<std::string> reason = read_only_reason(db)) {
      return finish("blocked", "read_only", *reason);
    }
    HistoryStack& stack = stacks_[Key(std::string(session_id), *scope)];
    std::vector<TimetableHistoryEntry>& from = undo ? stack.undo : stack.redo;
    std::vector<TimetableHistoryEntry>& to = undo ? stack.redo : stack.undo;
    if (from.empty()) {
      return undo ? finish("empty", "nothing_to_undo", "Nincs visszavonható művelet.")
                  : finish("empty", "nothing_to_redo", "Nincs újra végrehajtható művelet.");
    }
    const TimetableHistoryEntry& newest = from.back();
    out.description = newest.description;
    // An undo expects the state that followed the entry's last execution, a redo the state that
    // followed its undo.
    const std::string& expected = undo ? newest.expected_undo_fingerprint : newest.expected_redo_fingerprint;
    // One snapshot, loaded under the write lock taken before the check, serves the check, the preview
    // and the commit: nothing can change between them.
    TimetableEditService edits(db, signer, snapshots);
    // An empty fingerprint matches no state, so the step is refused as stale without loading a
    // snapshot.
    const TimetableConflictSnapshot* snapshot = expected.empty() ? nullptr : edits.hold_write_lock();
    if (expected.empty() || expected != fingerprint_now(db, *scope, snapshot)) {
      edits.release_write_lock();
      return undo ? finish("stale", "stale_undo",
                           "A művelet már nem vonható vissza, mert az érintett óra állapota időközben "
                           "megváltozott.")
                  : finish("stale", "stale_redo",
                           "A művelet már nem hajtható végre újra, mert az érintett óra állapota "
                           "időközben megváltozott.");
    }

    const TimetableEditCommand command = undo ? newest.inverse_command : newest.forward_command;
    // Needed even when warnings are already accepted, because the commit below takes the token
    // this preview issues.
    TimetableEditResult shown = edits.preview(command);
    if (shown.status == edit_statuses::BLOCKED || !shown.preview_token) {
      edits.release_write_lock();
      out.command_result = shown;
      return finish("blocked", undo ? "undo_blocked" : "redo_blocked", first_block_message(shown));
    }
    // The caller shows the warnings and repeats the request with accept_warnings set; that second
    // call checks the fingerprint and previews again from the start.
    if (shown.status == edit_statuses::WARNING && !accept_warnings) {
      edits.release_write_lock();
      out.command_result = shown;
      return undo ? finish("warning", "undo_warning", "A visszavonás ütközést okozhat.")
                  : finish("warning", "redo_warning", "Az újra végrehajtás ütközést okozhat.");
    }
    TimetableEditResult done = edits.commit(command, shown.preview_token, accept_warnings);
    out.command_result = done;
    if (!done.committed) {
      // The commit can still find the state changed. One block whose code starts with stale_ is
      // enough to report the whole replay as stale rather than blocked.
      const bool stale = std::any_of(done.blocks.begin(), done.blocks.end(), [](const CommandMessage& block) {
        return block.code.starts_with("stale_");
      });
      if (stale) return finish("stale", undo ? "stale_undo" : "stale_redo", first_block_message(done));
      return finish("blocked", undo ? "undo_blocked" : "redo_blocked", first_block_message(done));
    }

    const std::string now = fingerprint_after(db, *scope, edits);
    // newest and expected refer to this element, so neither may be used once it is moved out and
    // popped.
    TimetableHistoryEntry entry = std::move(from.back());
    from.pop_back();
    if (undo) {
      entry.expected_redo_fingerprint = now;
      // Undoing an unplace puts the card back under the placement id the commit reports. If
      // placement 41 was removed and the undo reports 57, the redo must name 57, as 41 may no
      // longer exist.
      if (entry.command_type == edit_intents::UNPLACE) entry.forward_command.placement_id = done.placement_id;
    } else {
      entry.expected_undo_fingerprint = now;
      // The mirror case: a redone placement may have a new id, so the next undo has to remove that
      // one.
      if (entry.command_type == edit_intents::PLACE) {
        entry.inverse_command.placement_id = done.placement_id;
        if (entry.inverse_command.intent == edit_intents::PARALLEL_UNPLACE) {
          // A parallel placement's inverse must name the placements this commit reports. The set
          // drops repeats and sorts them: pairs with ids 58, 57, 58 give 57, 58, and a pair
          // without an id is skipped.
          std::set<std::int64_t> placements;
          for (const AffectedPlacement& pair : done.affected_placements) {
            if (pair.placement_id) placements.insert(*pair.placement_id);
          }
          entry.inverse_command.related_placement_ids.assign(placements.begin(), placements.end());
        }
      }
    }
    // The entry that becomes the newest of the stack just taken from expects the state as it is now, so
    // the next step in the same direction is not refused as stale (a change outside the history still
    // makes it stale).
    if (!from.empty()) {
      (undo ? from.back().expected_undo_fingerprint : from.back().expected_redo_fingerprint) = now;
    }
    // After this push the newest entries of both stacks expect the same fingerprint, that of the
    // present state. With A and B recorded, undoing B leaves A ready to be undone and B ready to
    // be redone.
    to.push_back(std::move(entry));
    // A redo makes the undo stack grow, so the limit is applied here too, dropping the oldest
    // entries from the front: with a limit of 3 and 4 entries, excess is 1 and the first one goes.
    if (!undo) {
      const auto excess = static_cast<std::ptrdiff_t>(to.size()) - limit_;
      if (excess > 0) to.erase(to.begin(), to.begin() + excess);
    }
    return finish("success", undo ? "undo_committed" : "redo_committed",
                  undo ? "A módosítás visszavonva." : "A módosítás újra végrehajtva.");
  } catch (const std::exception& error) {
    // Closed before finish, which reads the history state through the same session again. The
    // description and any engine result set before the exception stay in the answer.
    db.close();
    module_logger("timetable_edit_commands")->error("history {} failed: {}", out.direction, error.what());
    return finish("blocked", undo ? "undo_blocked" : "redo_blocked", std::string(NOT_POSSIBLE));
  }
}

}  // namespace dorvas
