#pragma once
// `TimetableEditService`: every manual change of the week grid is previewed, then committed.
//
//   TimetableEditService edits(request_session, app_signer, app_snapshot_keeper);
//   TimetableEditResult shown = edits.preview(command);            // writes nothing, signs the outcome
//   TimetableEditResult done = edits.commit(command, shown.preview_token, /*accept_warnings=*/true);
//
// A preview validates the command, simulates it in memory (edit_simulation.h) and hands out a preview
// token over the command, the state of every slot and card it touches and the simulated outcome. It
// never takes the write lock and writes nothing (resolving the active project may store that setting).
// A commit checks the token, the command, the touched state and a fresh simulation's outcome, then
// writes the change set, the simulation's conflict rows and findings and the project's update time and
// commits, all under one write transaction opened before the checks, so the checks and the writes see
// one state: of two commits into one slot, the later finds the state changed.
//
// Never throws: every outcome is a TimetableEditResult (blocks carry a code and a Hungarian message), and
// every preview and commit outcome is one information line on the "timetable_edit_commands" logger.
// A refusal or failure of a commit rolls the whole session back.
//
// One service per request, on the request's session (not shared between threads). The previews of one
// service share one project snapshot, taken at the first preview; a commit takes its own under the lock
// — unless the lock was taken before the previews (hold_write_lock), for a caller that decides between
// preview and commit at once: then the snapshot taken under the lock serves the previews and the commit,
// and a commit of the command just previewed uses that preview's simulation. "Taken": the snapshot the
// keeper holds from an earlier request when nothing has been committed since (kept_snapshot.h), else
// loaded; the previews' snapshot, or the state the last commit left, goes back to the keeper when the
// service ends. The previews' outcomes go back with their snapshot: a commit that takes that snapshot
// (nothing committed since) over a command previewed on it takes that preview's state fingerprint and
// simulated outcome, which are what it would compute again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/editing/edit_command.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/editing/preview_token.h"

namespace dorvas {

class TimetableEditService {
 public:
  // `snapshots` is the application's keeper (kept_snapshot.h); it must outlive the service.
  TimetableEditService(Session& db, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
                       UnixClock clock = system_unix_seconds);
  // Hands the previews' snapshot, or the one the last commit left, to the keeper for the next request.
  ~TimetableEditService();
  TimetableEditService(const TimetableEditService&) = delete;
  TimetableEditService& operator=(const TimetableEditService&) = delete;

  // "allowed" or "warning" with a preview token, or "blocked" with one block.
  TimetableEditResult preview(const TimetableEditCommand& command);

  // Committed ("allowed" or "warning", `committed` true); or, for warnings not accepted, an uncommitted
  // "warning" with a fresh token; or "blocked".
  TimetableEditResult commit(const TimetableEditCommand& command,
                             const std::optional<std::string>& preview_token, bool accept_warnings = false);

  // preview, then (unless blocked or without token) commit with the preview's token. With no transaction
  // open on the session, both run under one held write lock (hold_write_lock): one load of the project,
  // and the commit takes over the preview's simulation. A blocked preview then ends the transaction it
  // began, which held nothing else.
  TimetableEditResult execute_compatibility(const TimetableEditCommand& command, bool accept_warnings = true);

  // After a commit that committed: the active project's snapshot as the commit left it (its change set
  // applied, so it holds what the database now holds for the project's cards and placements), to read
  // only, until the next call of this service; else none.
  const TimetableConflictSnapshot* committed_snapshot() const { return committed_ ? &*committed_ : nullptr; }
  // The data revision (Session::data_revision) at which the committed snapshot is the file's whole state:
  // the commit was the only change since its write lock. None when that is not known.
  std::optional<std::uint64_t> committed_revision() const {
    return committed_stamp_ ? std::optional<std::uint64_t>(committed_stamp_->revision) : std::nullopt;
  }

  // Takes the write lock now (after resolving the active project, which may store that setting) and
  // loads the active project's snapshot under it; the previews and the commit that follow work on that
  // one load, which nothing else can change meanwhile. The session's transaction belongs to the service
  // from here on: the lock ends with the commit (committed or rolled back) or with release_write_lock(),
  // and nothing else may write on the session in between. The snapshot (to read only, until the next
  // preview or commit), or none without an active project. Throws what the database throws (nothing
  // held then).
  const TimetableConflictSnapshot* hold_write_lock();
  // Rolls the session back, ending a held lock; nothing was written. Never throws.
  void release_write_lock() noexcept;

 private:
  struct HeldPreview;

  TimetableEditResult commit_checked(const TimetableEditCommand& command, std::string_view preview_token,
                                     bool accept_warnings);
  TimetableConflictSnapshot& preview_snapshot();
  // snapshot_ for `project_id`: the kept one when it is current, else loaded now.
  void take_snapshot(std::int64_t project_id);
  // Hands an unchanged snapshot_ on to the next request (when it has a stamp), then drops it.
  void keep_shared_snapshot() noexcept;
  // Hands committed_ on to the next request when it is the whole state at the commit's revision, then
  // drops it.
  void keep_committed_snapshot() noexcept;
  void drop_snapshot() noexcept;
  // Keeps a preview's outcome over snapshot_ for a commit of the same command.
  void remember_preview(const TimetableEditCommand& command, const std::string& state,
                        const TimetableEditResult& result);

  Session& db_;
  const PreviewTokenSigner& signer_;
  SnapshotKeeper& snapshots_;
  UnixClock clock_;
  std::optional<TimetableConflictSnapshot> snapshot_;   // the previews' shared snapshot
  std::optional<SnapshotStamp> snapshot_stamp_;         // taken before snapshot_ was read; none: not kept
  KeptPreviews previews_;                               // the last previews over snapshot_, oldest first
  bool held_ = false;                                   // the write lock is held since snapshot_'s load
  std::shared_ptr<HeldPreview> held_preview_;           // the last preview under the held lock
  std::optional<TimetableConflictSnapshot> committed_;  // the state the last commit left
  std::optional<SnapshotStamp> committed_stamp_;        // its stamp; none: not kept
};

// `_blocked`: status "blocked", the intent, one block, the command's own project, card and placement ids.
TimetableEditResult _blocked(const TimetableEditCommand& command, const CommandMessage& block);

}  // namespace dorvas
