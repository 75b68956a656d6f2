#include "app/services/timetable/editing/edit_service.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/db/workspace_access_error.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/slot_index.h"
#include "app/services/timetable/editing/edit_engine.h"
#include "app/services/timetable/editing/edit_simulation.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

constexpr std::string_view STALE_PREVIEW = "stale_preview";
constexpr std::string_view TOKEN_INVALID = "Az előnézet lejárt vagy nem ellenőrizhető. Próbáld újra.";
constexpr std::string_view OTHER_COMMAND = "Az előnézet nem ehhez a módosításhoz tartozik.";
constexpr std::string_view STATE_CHANGED = "Az órarend az előnézet óta megváltozott. Próbáld újra.";
constexpr std::string_view OUTCOME_CHANGED = "A módosítás feltételei az előnézet óta megváltoztak.";

std::shared_ptr<spdlog::logger> logger() { return module_logger("timetable_edit_commands"); }

// The log lines show values as the rest of the office's tooling reads them: None, True/False and a list
// of quoted codes.
std::string shown(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("None");
}
std::string shown(bool value) { return value ? "True" : "False"; }
std::string shown(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + codes[i] + "'";
  }
  return out + "]";
}

std::vector<std::string> warning_codes(const TimetableEditResult& result) {
  std::vector<std::string> codes;
  for (const CommandMessage& warning : result.warnings) codes.push_back(warning.code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

void _log_result(std::string_view phase, const TimetableEditResult& result, bool rollback) {
  std::vector<std::string> codes;
  for (const CommandMessage& warning : result.warnings) codes.push_back(warning.code);
  for (const CommandMessage& block : result.blocks) codes.push_back(block.code);
  logger()->info(
      "Timetable edit {} intent={} workspace={} card={} placement={} status={} codes={} rollback={}", phase,
      intent_name(result.command), shown(result.project_id), shown(result.card_id),
      shown(result.placement_id), status_name(result.status), shown(codes), shown(rollback));
}

void log_failure(std::string_view what, const TimetableEditCommand& command, const std::exception& error) {
  logger()->error("{} intent={} workspace={} card={} placement={}\n{}", what, intent_name(command.intent),
                  shown(command.project_id), shown(command.card_id), shown(command.placement_id),
                  error.what());
}

PreviewTokenPayload token_payload(const TimetableEditCommand& command, const std::string& state_hash,
                                  const TimetableEditResult& result, std::int64_t now) {
  PreviewTokenPayload payload;
  payload.issued_at = now;
  payload.expires_at = now + PREVIEW_TOKEN_TTL_SECONDS;
  payload.project_id = command.project_id;
  payload.command_hash = command_hash(command);
  payload.state_hash = state_hash;
  payload.status = std::string(status_name(result.status));
  payload.warning_codes = warning_codes(result);
  return payload;
}

// The regeneration's writer under the findings-preservation scope of timetable findings, as a
// regeneration of the project writes them; `stored` what the previous commit wrote, when known. The
// scope only matters to findings added: with the stored findings found again as they were, none is, and
// the scope's read of every timetable finding is spared. `diff`, when given, is how the rows and findings
// differ from those `stored` left. Returns where the writer left the rows.
KeptConflicts write_regenerated_conflicts(Session& session, std::int64_t project_id,
                                          const std::vector<ConflictRow>& conflicts,
                                          const std::vector<TimetableConflictFinding>& findings,
                                          const KeptConflicts& stored, const ConflictMemoChange* diff) {
  const bool findings_stored =
      stored.stored_ids &&
      (diff != nullptr ? diff->findings_same : stored.memo && stored.memo->findings == findings);
  if (findings_stored)
    return write_timetable_conflicts(session, project_id, conflicts, findings, stored, diff);
  KeptConflicts written;
  const auto write = preserve_finding_regeneration(
      [&](Session& s) {
        written = write_timetable_conflicts(s, project_id, conflicts, findings, stored, diff);
      },
      std::string(timetable_finding_keys::ENTITY_TYPE));
  write(session);
  return written;
}

}  // namespace

TimetableEditResult _blocked(const TimetableEditCommand& command, const CommandMessage& block) {
  TimetableEditResult result;
  result.status = EditStatus::blocked;
  result.command = command.intent;
  result.blocks.push_back(block);
  result.project_id = command.project_id;
  result.card_id = command.card_id;
  result.placement_id = command.placement_id;
  return result;
}

// A preview made under the held lock: its command, state and simulation, which a commit of the same
// command in the same state would compute again over the same rows.
struct TimetableEditService::HeldPreview {
  TimetableEditCommand command;
  std::string state;
  DateTime now;
  SimulationOutcome simulation;
};

TimetableEditService::TimetableEditService(Session& db, const PreviewTokenSigner& signer,
                                           SnapshotKeeper& snapshots, UnixClock clock)
    : db_(db), signer_(signer), snapshots_(snapshots), clock_(std::move(clock)) {}

TimetableEditService::~TimetableEditService() {
  keep_shared_snapshot();
  keep_committed_snapshot();
}

void TimetableEditService::keep_shared_snapshot() noexcept {
  if (snapshot_) snapshots_.keep(snapshot_stamp_, std::move(*snapshot_), std::move(previews_));
  drop_snapshot();
}

void TimetableEditService::keep_committed_snapshot() noexcept {
  // An undo or the next drop follows a commit: they take over its state instead of loading it again.
  if (committed_) snapshots_.keep(committed_stamp_, std::move(*committed_));
  committed_.reset();
  committed_stamp_.reset();
}

void TimetableEditService::drop_snapshot() noexcept {
  snapshot_.reset();
  snapshot_stamp_.reset();
  previews_.clear();
}

void TimetableEditService::remember_preview(const TimetableEditCommand& command, const std::string& state,
                                            const TimetableEditResult& result) {
  // A drop previews the move and a dozen swap offers: enough of the last ones for the commit that follows.
  constexpr std::size_t KEPT_PREVIEWS = 16;
  std::erase_if(previews_, [&](const auto& kept) { return kept->command == command; });
  if (previews_.size() >= KEPT_PREVIEWS) previews_.erase(previews_.begin());
  previews_.push_back(std::make_shared<const KeptPreview>(KeptPreview{command, state, result}));
}

void TimetableEditService::take_snapshot(std::int64_t project_id) {
  drop_snapshot();
  // Read before the snapshot, so a commit while it loads makes it stale rather than wrongly current.
  std::optional<SnapshotStamp> stamp = snapshot_stamp(db_);
  snapshot_ = snapshots_.take_or_load(db_, project_id, stamp, &previews_);
  index_slots(*snapshot_);  // once per load: the kept snapshot carries it on
  snapshot_stamp_ = std::move(stamp);
}

const TimetableConflictSnapshot* TimetableEditService::hold_write_lock() {
  release_write_lock();
  keep_committed_snapshot();
  try {
    const std::optional<TimetableWorkspace> project = get_active_workspace(db_);
    // A savepoint begins the transaction (BEGIN IMMEDIATE); the commit's own savepoint nests inside it,
    // and the commit ends the whole transaction either way.
    db_.begin_nested().release();
    held_ = true;
    if (project) take_snapshot(project->id);
  } catch (...) {
    release_write_lock();
    throw;
  }
  return snapshot_ ? &*snapshot_ : nullptr;
}

void TimetableEditService::release_write_lock() noexcept {
  if (held_) db_.close();
  held_ = false;
  held_preview_.reset();
  // Nothing was written under the lock: the snapshot is still the state it was loaded at.
  keep_shared_snapshot();
}

TimetableConflictSnapshot& TimetableEditService::preview_snapshot() {
  const std::optional<TimetableWorkspace> project = get_active_workspace(db_);
  std::optional<std::int64_t> id;
  if (project) id = project->id;
  if (!snapshot_ || snapshot_->project_id != id) {
    keep_shared_snapshot();
    if (id) {
      take_snapshot(*id);
    } else {
      snapshot_.emplace();
    }
  }
  return *snapshot_;
}

TimetableEditResult TimetableEditService::preview(const TimetableEditCommand& command) {
  TimetableEditResult result;
  keep_committed_snapshot();
  try {
    held_preview_.reset();
    TimetableConflictSnapshot& snapshot = preview_snapshot();
    const PreparedCommand prepared = _prepare(db_, snapshot, command);
    _refuse_unchanged_move(prepared);
    std::string state = _state_fingerprint(snapshot, prepared);
    const DateTime now = now_utc();
    // A preview shows warnings only; a commit of it computes the project's rows after the change.
    SimulationOutcome simulation =
        simulate_command(db_, snapshot, prepared, now, SimulationScope::warnings_only);
    result = simulation.result;
    remember_preview(command, state, result);
    result.preview_token = signer_.issue(token_payload(command, state, result, clock_()));
    if (held_) {
      held_preview_ =
          std::make_shared<HeldPreview>(HeldPreview{command, std::move(state), now, std::move(simulation)});
    }
  } catch (const CommandBlocked& blocked) {
    result = _blocked(command, blocked.as_message());
  } catch (const WorkspaceAccessError& error) {
    result = _blocked(command, CommandMessage{error.code(), error.message()});
  } catch (const std::exception& error) {
    drop_snapshot();  // a failure may have left it half changed
    held_preview_.reset();
    log_failure("Timetable edit preview failed", command, error);
    result = _blocked(command, CommandMessage{"preview_failed",
                                              "A módosítás előnézete nem készíthető el. Az órarend "
                                              "változatlan maradt."});
  }
  _log_result("preview", result, false);
  return result;
}

TimetableEditResult TimetableEditService::commit(const TimetableEditCommand& command,
                                                 const std::optional<std::string>& preview_token,
                                                 bool accept_warnings) {
  // The previews' snapshot serves the next request; this commit takes the kept one under its lock.
  if (!held_) keep_shared_snapshot();
  keep_committed_snapshot();
  TimetableEditResult result;
  bool rollback = false;
  try {
    result = commit_checked(command, preview_token.value_or(""), accept_warnings);
  } catch (const CommandBlocked& blocked) {
    db_.close();
    rollback = true;
    result = _blocked(command, blocked.as_message());
  } catch (const WorkspaceAccessError& error) {
    db_.close();
    rollback = true;
    result = _blocked(command, CommandMessage{error.code(), error.message()});
  } catch (const std::exception& error) {
    db_.close();
    rollback = true;
    log_failure("Timetable edit command rolled back", command, error);
    result = _blocked(command, CommandMessage{"command_rollback",
                                              "A módosítás nem menthető. Az órarend változatlan maradt."});
  }
  // Committed or rolled back: the transaction, and with it a held lock, has ended.
  held_ = false;
  held_preview_.reset();
  drop_snapshot();
  _log_result("commit", result, rollback);
  return result;
}

TimetableEditResult TimetableEditService::commit_checked(const TimetableEditCommand& command,
                                                         std::string_view preview_token,
                                                         bool accept_warnings) {
  const std::optional<PreviewTokenPayload> token = signer_.check(preview_token, clock_());
  if (!token) throw CommandBlocked(STALE_PREVIEW, TOKEN_INVALID);
  if (token->command_hash != command_hash(command)) throw CommandBlocked(STALE_PREVIEW, OTHER_COMMAND);

  // Resolving the active project may commit that setting; the write lock comes after it, before every
  // check, so the checks and the writes below see one state. Under a held lock (hold_write_lock) it is
  // already taken, and the snapshot loaded then is still the database's state.
  const std::optional<TimetableWorkspace> active = get_active_workspace(db_);
  Savepoint lock = db_.begin_nested();
  const bool reuse = held_ && snapshot_ && active && snapshot_->project_id == active->id;
  // The commit changes its snapshot; with its change set applied it is the state the commit leaves, kept
  // under the commit's revision when nothing else changed the file meanwhile.
  std::optional<SnapshotStamp> stamp = reuse ? snapshot_stamp_ : active ? snapshot_stamp(db_) : std::nullopt;
  // The previews made over the very state taken: none when it was loaded now.
  KeptPreviews previews;
  if (reuse) previews = std::move(previews_);
  TimetableConflictSnapshot snapshot = reuse    ? std::move(*snapshot_)
                                       : active ? snapshots_.take_or_load(db_, active->id, stamp, &previews)
                                                : TimetableConflictSnapshot{};
  drop_snapshot();
  index_slots(snapshot);

  const PreparedCommand prepared = _prepare(db_, snapshot, command);
  _refuse_unchanged_move(prepared);
  // Under the held lock the snapshot is the one the preview of this command read, unchanged: its state
  // is the preview's.
  const bool held_same = reuse && held_preview_ && held_preview_->command == command;
  // Else a preview of this command over this state (nothing committed since it was made, or the snapshot
  // would not have been taken) worked out the fingerprint and the outcome a commit computes again.
  const KeptPreview* previewed = nullptr;
  if (!held_same) {
    for (const std::shared_ptr<const KeptPreview>& kept : previews) {
      if (kept->command == command) previewed = kept.get();
    }
  }
  const std::string state = held_same   ? held_preview_->state
                            : previewed ? previewed->state
                                        : _state_fingerprint(snapshot, prepared);
  if (token->state_hash != state) {
    throw CommandBlocked(STALE_PREVIEW, STATE_CHANGED);
  }
  // The preview of this very command over this very state computed what a simulation now would; its
  // time stamps the change set, as if both had run at that moment.
  DateTime now;
  SimulationOutcome simulation;
  if (held_same) {
    now = held_preview_->now;
    simulation = std::move(held_preview_->simulation);
  } else if (previewed != nullptr) {
    // Only the outcome is taken: the change set below is stamped now.
    now = now_utc();
    simulation.result = previewed->result;
  } else {
    now = now_utc();
    // The warnings alone: the project's rows are worked out below, from what the change touches.
    simulation = simulate_command(db_, snapshot, prepared, now, SimulationScope::warnings_only);
  }
  held_preview_.reset();
  std::vector<std::string> expected = token->warning_codes;
  std::sort(expected.begin(), expected.end());
  if (edit_status_named(token->status) != simulation.result.status ||
      warning_codes(simulation.result) != expected) {
    throw CommandBlocked(STALE_PREVIEW, OUTCOME_CHANGED);
  }

  if (simulation.result.status == EditStatus::warning && !accept_warnings) {
    const PreparedCommand again = _prepare(db_, snapshot, command);
    TimetableEditResult result = std::move(simulation.result);
    result.preview_token =
        signer_.issue(token_payload(command, _state_fingerprint(snapshot, again), result, clock_()));
    lock.rollback();
    db_.rollback();  // nothing was written; the write lock goes
    return result;
  }

  // The same rows, the same time and the same new ids as the simulation: its conflict rows are the
  // regeneration of exactly this change.
  const PreparedCommand final_command = _prepare(db_, snapshot, command);
  const AppliedCommand applied = _apply(db_, snapshot, final_command, now);
  write_changes(db_, applied.changes);
  // The conflicts of the state before, when the snapshot carries them, leave only the units the change
  // touches to work out. The memo is taken out of the snapshot, so the update takes over its rows
  // instead of copying them; where the rows it leaves stand is kept apart for the writer.
  KeptConflicts before = std::move(snapshot.kept_conflicts);
  snapshot.kept_conflicts = {};
  const bool memo_fits = before.memo && before.memo->cards == snapshot.cards.size() &&
                         before.memo->placements == snapshot.placements.size();
  const ConflictChange change = memo_fits ? conflict_change(snapshot, applied.changes) : ConflictChange{};
  apply_changes(snapshot, applied.changes);
  std::vector<AffectedPlacement> affected =
      _affected_placement_rows(snapshot, final_command, applied.placement_id);
  // A memo holds the result's rows and findings: they are written from the memo kept with them, and
  // only the rows its update did not keep are compared with what is stored.
  KeptConflictResult conflicts;
  ConflictMemoChange diff;
  bool diffed = false;
  if (memo_fits) {
    conflicts.memo = update_conflict_memo(std::move(before.memo), snapshot, change, &diff);
    diffed = conflicts.memo != nullptr;
  }
  if (!conflicts.memo) conflicts = compute_kept_timetable_conflicts(snapshot);
  const bool from_memo = conflicts.memo != nullptr;
  snapshot.kept_conflicts = write_regenerated_conflicts(
      db_, final_command.project.id, from_memo ? conflicts.memo->rows : conflicts.result.conflicts,
      from_memo ? conflicts.memo->findings : conflicts.result.findings, before, diffed ? &diff : nullptr);
  snapshot.kept_conflicts.memo = std::move(conflicts.memo);
  db_.update_row(table_of<TimetableWorkspace>(), final_command.project.id, {{"updated_at", now}});
  lock.release();
  db_.commit();
  committed_ = std::move(snapshot);
  if (const std::optional<std::uint64_t> revision = db_.revision_of_commit(); stamp && revision) {
    stamp->revision = *revision;
    committed_stamp_ = std::move(stamp);
  }

  TimetableEditResult result = std::move(simulation.result);
  result.committed = true;
  result.preview_token.reset();
  result.project_id = final_command.project.id;
  result.card_id = final_command.card.id;
  result.placement_id = applied.placement_id ? applied.placement_id
                                             : (command.placement_id ? command.placement_id : std::nullopt);
  result.affected_placements = std::move(affected);
  return result;
}

TimetableEditResult TimetableEditService::execute_compatibility(const TimetableEditCommand& command,
                                                                bool accept_warnings) {
  if (!db_.in_transaction()) {
    try {
      hold_write_lock();
    } catch (const std::exception& error) {
      // Not held: the preview and the commit load the project themselves and report the failure.
      logger()->warn("Timetable edit lock not taken ahead: {}", error.what());
    }
  }
  TimetableEditResult shown_preview = preview(command);
  if (shown_preview.status == EditStatus::blocked || !shown_preview.preview_token) {
    release_write_lock();
    return shown_preview;
  }
  return commit(command, shown_preview.preview_token, accept_warnings);
}

}  // namespace dorvas
