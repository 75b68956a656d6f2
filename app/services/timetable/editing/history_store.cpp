// The history store: the stacks of each (session, project), what the editor is shown of them, and the
// recording of a committed command. The replay of an entry is in history_replay.cpp, the fingerprints
// an entry expects in history_fingerprint.cpp, and the entry a command leaves in history_entries.cpp.

#include "app/services/timetable/editing/history_store.h"

#include <algorithm>
#include <exception>

#include "app/core/crypto.h"
#include "app/core/logging.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/projects/projects.h"

namespace dorvas {

namespace {

constexpr std::string_view NOT_READY = "Az órarend adatforrásainak előkészítése még nem fejeződött be.";

constexpr std::string_view NO_UNDO = "Nincs visszavonható művelet";
constexpr std::string_view NO_REDO = "Nincs újra végrehajtható művelet";

// The title follows the description, not `available`: in a read-only project the newest entry
// still names its change while the button is off. Without a description the title is the `none`
// text.
HistoryDirectionState direction_state(bool available, const std::optional<std::string>& description,
                                      std::string_view prefix, std::string_view none) {
  return {available, description.value_or(""),
          description ? std::string(prefix) + *description : std::string(none)};
}

// A value missing from the table gives an empty name rather than an error.
template <class Enum, std::size_t N>
std::string_view name_in(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [each, name] : names) {
    if (each == value) return name;
  }
  return "";
}

}  // namespace

std::string_view status_name(HistoryStatus status) { return name_in(HISTORY_STATUS_NAMES, status); }
std::string_view direction_name(HistoryDirection direction) {
  return name_in(HISTORY_DIRECTION_NAMES, direction);
}

HistoryState empty_history_state() {
  return HistoryState{false, 0, 0, direction_state(false, std::nullopt, "", NO_UNDO),
                      direction_state(false, std::nullopt, "", NO_REDO)};
}

std::string new_history_id() {
  return base64url_encode(random_bytes(18), Base64Padding::without);  // 18 bytes: 24 characters
}

// With a limit of 0 record_committed would erase each entry as soon as it was pushed; at 1 the
// newest one always survives.
TimetableHistoryStore::TimetableHistoryStore(int limit) : limit_(std::max(limit, 1)) {}

// commit_new calls this with mutex_ already held, which works because the mutex is recursive.
void TimetableHistoryStore::record_committed(std::string_view session_id, const HistoryScope& scope,
                                             TimetableHistoryEntry entry) {
  std::lock_guard lock(mutex_);
  // operator[] creates the stacks on a key's first recorded command. The readers use find instead,
  // so merely asking for a state adds no key.
  HistoryStack& stack = stacks_[Key(std::string(session_id), scope)];
  stack.undo.push_back(std::move(entry));
  // Signed on purpose: 3 entries under a limit of 50 give -47, where unsigned arithmetic would
  // wrap to a huge count. With 51 entries the excess is 1 and the oldest, at the front, goes.
  const auto excess = static_cast<std::ptrdiff_t>(stack.undo.size()) - limit_;
  if (excess > 0) stack.undo.erase(stack.undo.begin(), stack.undo.begin() + excess);
  // The undone commands were to be replayed on the state that this new commit has just replaced.
  stack.redo.clear();
}

HistoryStackSizes TimetableHistoryStore::sizes(std::string_view session_id, const HistoryScope& scope) const {
  std::lock_guard lock(mutex_);
  const auto found = stacks_.find(Key(std::string(session_id), scope));
  if (found == stacks_.end()) return {};
  return {found->second.undo.size(), found->second.redo.size()};
}

std::optional<TimetableHistoryEntry> TimetableHistoryStore::newest_undo(std::string_view session_id,
                                                                        const HistoryScope& scope) const {
  std::lock_guard lock(mutex_);
  const auto found = stacks_.find(Key(std::string(session_id), scope));
  if (found == stacks_.end() || found->second.undo.empty()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released and the stack has changed.
  return found->second.undo.back();
}

void TimetableHistoryStore::discard_session(std::optional<std::string_view> session_id) {
  if (!session_id || session_id->empty()) return;
  std::lock_guard lock(mutex_);
  // Keys sort by session id first, so the session's keys form one run starting at (id, smallest scope).
  const std::string id(*session_id);
  // Scopes compare by school year and then by project, so the two minima sort before any real
  // scope of this id. With keys (a, 1/4), (b, 0/2), (b, 1/7), (c, 1/4), discarding b starts at the
  // second key and stops at the fourth. For an unknown id both iterators are equal and nothing is
  // erased.
  auto first = stacks_.lower_bound(Key(id, HistoryScope{INT64_MIN, INT64_MIN}));
  auto last = first;
  while (last != stacks_.end() && last->first.first == id) ++last;
  stacks_.erase(first, last);
}

void TimetableHistoryStore::clear() noexcept {
  std::lock_guard lock(mutex_);
  stacks_.clear();
}

std::optional<HistoryScope> TimetableHistoryStore::active_scope(Session& db) {
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!project) return std::nullopt;
  // The school year is part of the key, so a project that moves to another year no longer finds
  // the stacks recorded under the old one.
  return HistoryScope{project->school_year_workspace_id.value_or(0), project->id};
}

std::optional<std::string> TimetableHistoryStore::read_only_reason(Session& db) {
  try {
    // Only the guard's refusal becomes a text; any other exception, such as a failed database
    // read, goes on to the caller.
    require_workspace_access(db, AccessIntent::write, SetupRequired::yes);
  } catch (const WorkspaceAccessError& error) {
    return error.message();
  }
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (!project || project->status != "ready") return std::string(NOT_READY);
  return std::nullopt;
}

// A database failure is logged and shown as an empty, read-only history, so the editor still gets
// an answer.
HistoryState TimetableHistoryStore::state(std::string_view session_id, Session& db) const {
  std::optional<HistoryScope> scope;
  bool writable = false;
  try {
    scope = active_scope(db);
    writable = scope && !read_only_reason(db);
  } catch (const std::exception& error) {
    module_logger("timetable_edit_commands")->error("history state unavailable: {}", error.what());
    // The scope may already be set when the writability check throws. Dropping it keeps the counts
    // at 0, and `writable` is still false because its assignment never completed.
    scope.reset();
  }
  std::size_t undo_count = 0;
  std::size_t redo_count = 0;
  std::optional<std::string> undo_description;
  std::optional<std::string> redo_description;
  if (scope) {
    // Counts and descriptions are copied out under the lock, because another request may change
    // the stacks once it is released.
    std::lock_guard lock(mutex_);
    const auto found = stacks_.find(Key(std::string(session_id), *scope));
    if (found != stacks_.end()) {
      const HistoryStack& stack = found->second;
      undo_count = stack.undo.size();
      redo_count = stack.redo.size();
      if (!stack.undo.empty()) undo_description = stack.undo.back().description;
      if (!stack.redo.empty()) redo_description = stack.redo.back().description;
    }
  }
  // The counts do not depend on writability: three undo entries in a read-only project report
  // undo_count 3 with undo.available false.
  return HistoryState{writable, undo_count, redo_count,
                      direction_state(writable && undo_count > 0, undo_description, "Visszavonás: ", NO_UNDO),
                      direction_state(writable && redo_count > 0, redo_description, "Újra: ", NO_REDO)};
}

std::pair<TimetableEditResult, HistoryState> TimetableHistoryStore::commit_new(
    std::string_view session_id, Session& db, const PreviewTokenSigner& signer, SnapshotKeeper& snapshots,
    const TimetableEditCommand& command, const std::optional<std::string>& token, bool accept_warnings) {
  std::lock_guard lock(mutex_);
  std::optional<HistoryScope> before;
  try {
    // Read before the commit, to be compared with the scope after it. If this fails, the edit
    // still runs but is not recorded.
    before = active_scope(db);
  } catch (const std::exception&) {
    db.close();  // the engine answers for a database it cannot read
  }
  TimetableEditService edits(db, signer, snapshots);
  // An exception from the engine leaves here with nothing recorded.
  TimetableEditResult result = edits.commit(command, token, accept_warnings);
  if (result.committed && before && command.intent != EditIntent::parallel_unplace) {
    try {
      // If the active project changed during the commit, the entry would be filed under a project
      // it may not belong to, so none is recorded.
      if (active_scope(db) == before) {
        TimetableHistoryEntry entry = _reversible_entry(db, *before, command, result);
        // Taken after the commit, since an undo must find the state this command left. It is set
        // before the entry is pushed, so a failure here leaves the stacks as they were.
        entry.expected_undo_fingerprint = fingerprint_after(db, *before, edits);
        record_committed(session_id, *before, std::move(entry));
      }
    } catch (const std::exception& error) {
      // The change itself is committed; only its undo entry is missing.
      module_logger("timetable_edit_commands")
          ->error("committed edit not recorded for undo intent={}: {}", intent_name(command.intent),
                  error.what());
    }
  }
  // Read after the recording, so the counts include the new entry. state takes mutex_ again while
  // this function still holds it.
  return {std::move(result), state(session_id, db)};
}

}  // namespace dorvas
