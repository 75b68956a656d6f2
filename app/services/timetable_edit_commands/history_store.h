#pragma once
// The process-wide undo/redo history of timetable edit commands, kept in memory only: per login session
// (the dorvas_session cookie's token) and per timetable project a stack of committed entries that can be
// undone and a stack of undone ones that can be redone. A restart starts every session with empty stacks.
//
// One instance per application. Every operation holds the store's re-entrant lock, so it may be called
// from any request thread; the lock is re-entrant because the history actions of the edit engine read the
// history state while they hold it.
//
// This holds the bookkeeping of the stacks. The edit commands an entry carries (forward and inverse) and
// the operations that run them through the edit engine (state, commit_new, undo, redo) join it with the
// timetable edit engine.

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvas {

// Default number of undo entries kept per stack.
inline constexpr int HISTORY_LIMIT = 50;

// Where an entry was recorded. Two scopes are equal when all three members are.
struct HistoryScope {
  std::int64_t workspace_id = 0;  // school year of the active timetable project, 0 when it has none
  std::int64_t project_id = 0;    // the active timetable project
  std::int64_t timetable_id = 0;  // the same project id
  auto operator<=>(const HistoryScope&) const = default;
};

struct TimetableHistoryEntry {
  std::string history_id;  // new_history_id()
  HistoryScope scope;
  std::string command_type;  // the intent of the recorded command
  std::string description;   // Hungarian description of the change
  std::string expected_undo_fingerprint;
  std::string expected_redo_fingerprint;  // empty until the entry has been undone
};

// 18 random bytes from a cryptographically secure source as URL-safe Base64 without padding
// (24 characters). Throws std::runtime_error when the random source fails.
std::string new_history_id();

struct HistoryStackSizes {
  std::size_t undo_count = 0;
  std::size_t redo_count = 0;
  bool operator==(const HistoryStackSizes&) const = default;
};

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

  const int limit_;
  mutable std::recursive_mutex mutex_;
  // (session id, scope) -> stacks, ordered so that one session's keys are adjacent. Guarded by mutex_.
  std::map<Key, HistoryStack, std::less<>> stacks_;
};

}  // namespace dorvas
