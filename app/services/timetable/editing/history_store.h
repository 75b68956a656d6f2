#pragma once
// The process-wide undo/redo history of timetable edit commands, kept in memory only: per login session
// (the dorvas_session cookie's token) and per timetable project a stack of committed entries that can be
// undone and a stack of undone ones that can be redone. A restart starts every session with empty stacks.
//
// One instance per application. Every operation holds the store's re-entrant lock, so it may be called
// from any request thread; the lock is re-entrant because the history actions of the edit engine read the
// history state while they hold it.
//
// `commit_new`, `undo` and `redo` run the edit engine (edit_service.h) on the caller's database session,
// with the signer and the snapshot keeper the caller hands in (the application's), and hold the lock for
// their whole run, the engine's preview and commit and the fingerprints included,
// so two history actions never interleave. `state` resolves the scope and the writability without the
// lock and takes it only to read the stacks. Direct engine calls outside the history are not serialised
// here; the fingerprint check of an undo or redo catches what they changed.
//
// Stacks are keyed by the login cookie's value, which is a credential: it is never logged.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/editing/edit_command.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/editing/preview_token.h"

namespace dorvas {

class TimetableEditService;

// Default number of undo entries kept per stack.
inline constexpr int HISTORY_LIMIT = 50;

// Where an entry was recorded. Two scopes are equal when both members are.
struct HistoryScope {
  std::int64_t school_year_id = 0;  // school year of the active timetable project, 0 when it has none
  std::int64_t project_id = 0;      // the active timetable project
  auto operator<=>(const HistoryScope&) const = default;
};

struct TimetableHistoryEntry {
  std::string history_id;  // new_history_id()
  HistoryScope scope;
  EditIntent command_type = EditIntent::unsupported;  // the intent of the recorded command
  std::string description;                            // Hungarian description of the change
  std::string expected_undo_fingerprint;
  std::string expected_redo_fingerprint;  // empty until the entry has been undone
  TimetableEditCommand forward_command;   // redoes it
  TimetableEditCommand inverse_command;   // undoes it
};

// 18 random bytes from a cryptographically secure source as URL-safe Base64 without padding
// (24 characters). Throws std::runtime_error when the random source fails.
std::string new_history_id();

struct HistoryStackSizes {
  std::size_t undo_count = 0;
  std::size_t redo_count = 0;
  bool operator==(const HistoryStackSizes&) const = default;
};

// How an undo or redo ended: done, waiting for its warnings to be confirmed, refused, nothing to replay,
// or refused because the project changed since the entry was recorded.
enum class HistoryStatus : std::uint8_t { success, warning, blocked, empty, stale };
enum class HistoryDirection : std::uint8_t { undo, redo };

inline constexpr std::array<std::pair<HistoryStatus, std::string_view>, 5> HISTORY_STATUS_NAMES = {{
    {HistoryStatus::success, "success"},
    {HistoryStatus::warning, "warning"},
    {HistoryStatus::blocked, "blocked"},
    {HistoryStatus::empty, "empty"},
    {HistoryStatus::stale, "stale"},
}};
inline constexpr std::array<std::pair<HistoryDirection, std::string_view>, 2> HISTORY_DIRECTION_NAMES = {{
    {HistoryDirection::undo, "undo"},
    {HistoryDirection::redo, "redo"},
}};

std::string_view status_name(HistoryStatus status);
std::string_view direction_name(HistoryDirection direction);

// What the editor is shown of one stack: whether its newest entry can be replayed now, its description
// and the button's title.
struct HistoryDirectionState {
  bool available = false;
  std::string description;
  std::string title;
  bool operator==(const HistoryDirectionState&) const = default;
};

// The history of a session for the active project, as the editor shows it.
struct HistoryState {
  bool writable = false;
  std::size_t undo_count = 0;
  std::size_t redo_count = 0;
  HistoryDirectionState undo;
  HistoryDirectionState redo;
  bool operator==(const HistoryState&) const = default;
};

// The state of a session without stacks and without a writable project (no session, no active project).
HistoryState empty_history_state();

// The outcome of an undo or redo.
struct HistoryActionResult {
  HistoryStatus status = HistoryStatus::blocked;
  std::string code;
  std::string message;
  HistoryDirection direction = HistoryDirection::undo;
  HistoryState history;  // the history state afterwards
  std::optional<TimetableEditResult> command_result;
  std::string description;
};

// `authoritative_timetable_fingerprint`: "missing" for a project that is gone, else the canonical JSON
// SHA-256 of the scope, the project's status, school year and update time, and every card (12 fields)
// and placement (10 fields) of the project by id, the rows in chunks by id, each chunk as the SHA-256
// of its rows' canonical JSON texts. Three queries, only the columns named.
std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope);
// The same digest with the cards and placements taken from `snapshot` instead of read again. Sound only
// for a snapshot of the scope's project loaded in the session's open write transaction and not changed
// since (nothing else can have written meanwhile). When it is another project's, or the loader left out
// placements whose card is not the project's, the rows are read as above. One query.
std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope,
                                                const TimetableConflictSnapshot& snapshot);

// The texts the document gave each card and placement the last time it was written from a snapshot,
// with the rows they were written from, and the digests of its chunks. A row equal to the one
// remembered has the same text, so the next document writes again only the rows a command changed, and
// digests again only the chunks they lie in; the value is the one above. Not thread-safe: its owner
// serialises the calls.
class FingerprintRowTexts {
 public:
  template <class RowType>
  struct Known {
    RowType row;
    std::string text;
  };
  struct Chunk {
    std::int64_t chunk = 0;  // the rows' id / the chunk size
    std::size_t rows = 0;
    std::string digest;
  };
  std::vector<Known<TimetableLessonCard>> cards;      // id order
  std::vector<Known<TimetablePlacement>> placements;  // id order
  std::vector<Chunk> card_chunks;                     // chunk order
  std::vector<Chunk> placement_chunks;                // chunk order
};

// authoritative_timetable_fingerprint(db, scope, snapshot), writing again only the rows that differ
// from those `known` remembers, and remembering this snapshot's rows in their place.
std::string authoritative_timetable_fingerprint(Session& db, const HistoryScope& scope,
                                                const TimetableConflictSnapshot& snapshot,
                                                FingerprintRowTexts& known);

// The entry a committed command leaves (expected fingerprints empty): the forward command, the inverse
// built from the result's source description and the Hungarian description. `db` reads the card's
// subject after the commit and, for a teacher change, the teacher's id by name. Not for
// parallel_unplace, which has no inverse.
TimetableHistoryEntry _reversible_entry(Session& db, const HistoryScope& scope,
                                        const TimetableEditCommand& command,
                                        const TimetableEditResult& result);

class TimetableHistoryStore {
 public:
  // `limit` is the number of undo entries kept per stack, raised to at least 1.
  explicit TimetableHistoryStore(int limit = HISTORY_LIMIT);
  TimetableHistoryStore(const TimetableHistoryStore&) = delete;
  TimetableHistoryStore& operator=(const TimetableHistoryStore&) = delete;

  int limit() const { return limit_; }

  // Records a committed command: pushes `entry` onto the undo stack of (session, scope), drops the
  // oldest undo entries beyond the limit and empties the redo stack of that key.
  void record_committed(std::string_view session_id, const HistoryScope& scope, TimetableHistoryEntry entry);

  // Lengths of the two stacks of (session, scope); 0 and 0 for a key without stacks.
  HistoryStackSizes sizes(std::string_view session_id, const HistoryScope& scope) const;

  // The newest undo entry of (session, scope), or none.
  std::optional<TimetableHistoryEntry> newest_undo(std::string_view session_id,
                                                   const HistoryScope& scope) const;

  // The history state of the session for the active project (writable, the counts, the undo and redo
  // titles); without an active project no stacks and not writable. A key without stacks reads as empty.
  HistoryState state(std::string_view session_id, Session& db) const;

  // Commits through the engine and records the command when it was committed, the active project did
  // not change meanwhile and the intent has an inverse. Returns the engine's result and the state.
  std::pair<TimetableEditResult, HistoryState> commit_new(std::string_view session_id, Session& db,
                                                          const PreviewTokenSigner& signer,
                                                          SnapshotKeeper& snapshots,
                                                          const TimetableEditCommand& command,
                                                          const std::optional<std::string>& token,
                                                          bool accept_warnings = false);

  // Replays the newest entry's inverse (undo) or forward command (redo) through the engine's preview
  // and commit, after checking the project has not changed since; never throws.
  HistoryActionResult undo(std::string_view session_id, Session& db, const PreviewTokenSigner& signer,
                           SnapshotKeeper& snapshots, bool accept_warnings = false);
  HistoryActionResult redo(std::string_view session_id, Session& db, const PreviewTokenSigner& signer,
                           SnapshotKeeper& snapshots, bool accept_warnings = false);

  // Forgets the stacks of every scope of that session. An absent or empty session id does nothing.
  // Never fails.
  void discard_session(std::optional<std::string_view> session_id);

  // Forgets every stack of every session. Never fails.
  void clear() noexcept;

 private:
  struct HistoryStack {
    std::vector<TimetableHistoryEntry> undo;  // newest last
    std::vector<TimetableHistoryEntry> redo;  // newest last
  };
  using Key = std::pair<std::string, HistoryScope>;  // (session id, scope)

  // What differs between an undo and a redo, and the two of them (history_replay.cpp).
  struct ReplayDirection;
  static const ReplayDirection UNDO;
  static const ReplayDirection REDO;

  // The active project's scope, or none without an active project.
  static std::optional<HistoryScope> active_scope(Session& db);
  // Why the timetable cannot be changed now, or nothing when it can: the school-year guard's own message
  // when it refuses, else the not-ready text for a project that is missing or not ready.
  static std::optional<std::string> read_only_reason(Session& db);

  HistoryActionResult replay(std::string_view session_id, Session& db, const PreviewTokenSigner& signer,
                             SnapshotKeeper& snapshots, bool accept_warnings,
                             const ReplayDirection& direction);
  // Moves the newest entry of the stack replayed from onto the other one, expecting the state `now` the
  // replay left. Under mutex_.
  void move_replayed_entry(HistoryStack& stack, const ReplayDirection& direction,
                           const TimetableEditResult& done, const std::string& now);

  // The fingerprint of `scope` as the file is now: the one known for this very state when there is one,
  // else computed (from `snapshot` when given: it must be the file's state as `db` reads it now) and
  // remembered with the state it was computed at. A commit fingerprints the state it leaves and the undo
  // that follows checks that same state: it is computed once. Under mutex_.
  std::string fingerprint_now(Session& db, const HistoryScope& scope,
                              const TimetableConflictSnapshot* snapshot);
  // The fingerprint of the state the commit of `edits` just left. Under mutex_.
  std::string fingerprint_after(Session& db, const HistoryScope& scope, const TimetableEditService& edits);

  const int limit_;
  mutable std::recursive_mutex mutex_;
  // (session id, scope) -> stacks, ordered so that one session's keys are adjacent. Guarded by mutex_.
  std::map<Key, HistoryStack, std::less<>> stacks_;
  struct KnownFingerprint {
    SnapshotStamp stamp;  // the state it was computed at
    HistoryScope scope;
    std::string value;
  };
  std::optional<KnownFingerprint> known_fingerprint_;  // guarded by mutex_
  FingerprintRowTexts row_texts_;                      // guarded by mutex_
};

}  // namespace dorvas
