#pragma once
// The project snapshot kept between requests: the editor previews in bursts (a drop, then its swap
// candidates, then the next drop), and loading the snapshot is most of a preview's database work. The
// availability map of a drag reads its cards and placements from it too.
//
//   std::optional<SnapshotStamp> stamp = snapshot_stamp(session);         // before anything is read
//   TimetableConflictSnapshot snapshot = take_or_load_snapshot(session, project_id, stamp);
//   ... read it; change it only in ways that are put back ...
//   keep_snapshot(stamp, std::move(snapshot));                            // for the next request
//
// One snapshot is kept, for one engine, project and school-year scope of the session (the year it is
// pinned to, the guard bypass). It is handed out only to a session whose data revision (Session::
// data_revision) is still the one read before the kept snapshot was loaded, so nothing has been
// committed to the file since, by this process or another; and a session whose own open transaction
// has changed rows gets no revision, so it neither takes nor keeps one. Taking moves the snapshot out:
// two requests never share one, the second loads its own.
//
// Threads: any; the kept snapshot is guarded by a mutex.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/db/session.h"
#include "app/services/timetable/conflict_snapshot.h"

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

// The session's stamp now, or none while its open transaction has changed rows (Session::data_revision).
// Throws DatabaseError.
std::optional<SnapshotStamp> snapshot_stamp(Session& session);

// The kept snapshot of `project_id` when it was kept with a stamp equal to `stamp` (taken out), else one
// loaded now (load_timetable_conflict_snapshot). Without a stamp it always loads.
TimetableConflictSnapshot take_or_load_snapshot(Session& session, std::int64_t project_id,
                                                const std::optional<SnapshotStamp>& stamp);

// Keeps `snapshot`, which must be the database's state as read under `stamp` (loaded after the stamp was
// taken, and unchanged or put back since), in place of the one kept before. Without a stamp or a project
// it keeps nothing. Never throws.
void keep_snapshot(const std::optional<SnapshotStamp>& stamp, TimetableConflictSnapshot&& snapshot) noexcept;

// Drops the kept snapshot. Never throws.
void forget_kept_snapshot() noexcept;

}  // namespace dorvas
