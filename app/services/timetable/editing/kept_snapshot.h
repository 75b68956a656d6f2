#pragma once
// The project snapshot kept between requests: the editor previews in bursts (a drop, then its swap
// candidates, then the next drop), and loading the snapshot is most of a preview's database work. The
// availability map of a drag reads its cards, placements, targets, class links and memberships from it too.
//
//   SnapshotKeeper& keeper = context.snapshot_keeper();                   // the application's one
//   std::optional<SnapshotStamp> stamp = snapshot_stamp(session);         // before anything is read
//   TimetableConflictSnapshot snapshot = keeper.take_or_load(session, project_id, stamp);
//   ... read it; change it only in ways that are put back ...
//   keeper.keep(stamp, std::move(snapshot));                              // for the next request
//
// A keeper keeps one snapshot, for one engine, project and school-year scope of the session (the year it
// is pinned to, the guard bypass). It is handed out only to a session whose data revision (Session::
// data_revision) is still the one read before the kept snapshot was loaded, so nothing has been
// committed to the file since, by this process or another; and a session whose own open transaction
// has changed rows gets no revision, so it neither takes nor keeps one. Taking moves the snapshot out:
// two requests never share one, the second loads its own.
//
// What is kept is always the file's state under its stamp, in one of two ways: loaded after the stamp
// was read (and unchanged, or put back, since: a preview changes it and restores it), or, after an edit's
// commit, the snapshot the commit read under its write lock with the commit's own change set applied,
// stamped with the revision that commit made (Session::revision_of_commit: none, and nothing kept, when
// anything else may have been committed in between). So an edit, its undo or the next drop reads no
// table again. With it rides its cache (KeptConflicts, conflict_snapshot.h): the conflict memo of that
// state and where the commit stored those rows, so the next commit works out and writes only what its
// change touches; every change of the snapshot's rows drops the memo (apply_changes does), and only a
// commit sets it again, to what it has just written.
//
// With the previews' snapshot ride the outcomes of the previews made over it (KeptPreview): a pure
// function of the command and the state, worked out again by a commit of the same command over the same
// state, so a commit that takes the snapshot under the same stamp takes them too instead of computing them
// again. They go wherever the snapshot goes and are dropped with it; a committed snapshot carries none.
//
// The application owns one keeper and hands it to every request (RequestContext::snapshot_keeper); a
// test or a benchmark makes its own, so what one keeps never reaches another.
//
// Threads: any; each keeper guards its snapshot with its own mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/editing/edit_command.h"

namespace dorvas {

// Which rows a session's load reads and when: the file (engine), the scoping (policy, pinned school year,
// guard bypass) and the data revision read before the load.
struct SnapshotStamp {
  std::weak_ptr<Engine> engine;
  const ScopePolicy* policy = nullptr;
  std::optional<std::int64_t> pinned_year;
  bool bypass = false;
  std::uint64_t revision = 0;

  // The same file, scoping and revision, with the engine still alive.
  bool same(const SnapshotStamp& other) const;
};

// What a preview worked out over a snapshot: its command, the state fingerprint of what the command
// touches and the simulated outcome (no token). Over the same state a commit of the same command works out
// exactly these again.
struct KeptPreview {
  TimetableEditCommand command;
  std::string state;
  TimetableEditResult result;
};
using KeptPreviews = std::vector<std::shared_ptr<const KeptPreview>>;

// The session's stamp now, or none while its open transaction has changed rows (Session::data_revision).
// Throws DatabaseError.
std::optional<SnapshotStamp> snapshot_stamp(Session& session);

// Keeps one project snapshot from one request for the next (see above).
class SnapshotKeeper {
 public:
  SnapshotKeeper() = default;
  SnapshotKeeper(const SnapshotKeeper&) = delete;
  SnapshotKeeper& operator=(const SnapshotKeeper&) = delete;

  // The kept snapshot of `project_id` when it was kept with a stamp equal to `stamp` (taken out), else
  // one loaded now (load_timetable_conflict_snapshot). Without a stamp it always loads. `previews`, when
  // given, gets the previews kept with a snapshot taken out, else none.
  TimetableConflictSnapshot take_or_load(Session& session, std::int64_t project_id,
                                         const std::optional<SnapshotStamp>& stamp,
                                         KeptPreviews* previews = nullptr);

  // Keeps `snapshot`, which must be the database's state as read under `stamp` (loaded after the stamp
  // was taken, and unchanged or put back since), in place of the one kept before, with `previews` made
  // over that very state. Without a stamp or a project it keeps nothing. Never throws.
  void keep(const std::optional<SnapshotStamp>& stamp, TimetableConflictSnapshot&& snapshot,
            KeptPreviews previews = {}) noexcept;

  // Calls `read` with the kept snapshot of `project_id`, under the keeper's lock and without taking it
  // out, when it was kept with a stamp equal to `stamp`; false, without calling it, when there is none.
  bool read_kept(std::int64_t project_id, const SnapshotStamp& stamp,
                 const std::function<void(const TimetableConflictSnapshot&)>& read);

  // Drops the kept snapshot. Never throws.
  void forget() noexcept;

 private:
  struct Kept {
    SnapshotStamp stamp;
    TimetableConflictSnapshot snapshot;
    KeptPreviews previews;
  };

  std::mutex mutex_;
  std::unique_ptr<Kept> kept_;  // guarded by mutex_; none: nothing kept
};

}  // namespace dorvas
