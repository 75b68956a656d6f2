/*
 * Passes one loaded project snapshot from request to request for as long as the database state
 * behind it stays the same. A caller reads a stamp first, gives it to take_or_load, and hands the
 * snapshot back to keep under that stamp. Taking empties the single slot, so a second request
 * meanwhile loads its own, while read_kept only looks and leaves the slot filled.
 */
#include "app/services/timetable/editing/kept_snapshot.h"

#include "app/db/session_info.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"

namespace dorvas {

bool SnapshotStamp::same(const SnapshotStamp& other) const {
  // Two expired engines both lock to null; requiring a live one keeps them from counting as the
  // same file.
  const std::shared_ptr<Engine> mine = engine.lock();
  return mine && mine == other.engine.lock() && policy == other.policy && pinned_year == other.pinned_year &&
         bypass == other.bypass && revision == other.revision;
}

std::optional<SnapshotStamp> snapshot_stamp(Session& session) {
  const std::optional<std::uint64_t> revision = session.data_revision();
  if (!revision) return std::nullopt;
  SnapshotStamp stamp;
  stamp.engine = session.engine();
  stamp.policy = session.scope_policy();
  stamp.pinned_year = session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID);
  stamp.bypass = session.info().flag(info_keys::WORKSPACE_GUARD_BYPASS);
  stamp.revision = *revision;
  return stamp;
}

TimetableConflictSnapshot SnapshotKeeper::take_or_load(Session& session, std::int64_t project_id,
                                                       const std::optional<SnapshotStamp>& stamp,
                                                       KeptPreviews* previews) {
  // Cleared first, so a caller that ends up with a fresh load is not left with previews of another
  // state.
  if (previews != nullptr) previews->clear();
  if (stamp) {
    std::unique_ptr<Kept> taken;
    {
      // The lock covers only the move out of the slot; a load runs without it and does not hold up
      // other requests.
      std::lock_guard lock(mutex_);
      if (kept_ && kept_->snapshot.project_id == project_id && kept_->stamp.same(*stamp))
        taken = std::move(kept_);
    }
    if (taken) {
      if (previews != nullptr) *previews = std::move(taken->previews);
      return std::move(taken->snapshot);
    }
  }
  return load_timetable_conflict_snapshot(session, project_id);
}

void SnapshotKeeper::keep(const std::optional<SnapshotStamp>& stamp, TimetableConflictSnapshot&& snapshot,
                          KeptPreviews previews) noexcept {
  if (!stamp || !snapshot.project_id) return;
  try {
    // Built before the slot is touched, so a failed allocation leaves the earlier snapshot kept.
    auto entry = std::make_unique<Kept>(Kept{*stamp, std::move(snapshot), std::move(previews)});
    std::unique_ptr<Kept> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(kept_);
      kept_ = std::move(entry);
    }
    // `old` is freed here, outside the lock.
  } catch (...) {
    // Not keeping it only costs the next request a load.
  }
}

bool SnapshotKeeper::read_kept(std::int64_t project_id, const SnapshotStamp& stamp,
                               const std::function<void(const TimetableConflictSnapshot&)>& read) {
  std::lock_guard lock(mutex_);
  if (!kept_ || kept_->snapshot.project_id != project_id || !kept_->stamp.same(stamp)) return false;
  // Runs under the non-recursive mutex_, so `read` must not call this keeper, nor hold on to the
  // reference afterwards.
  read(kept_->snapshot);
  return true;
}

void SnapshotKeeper::forget() noexcept {
  // Declared before the lock, so it is destroyed after the unlock and the snapshot is freed
  // outside it.
  std::unique_ptr<Kept> old;
  std::lock_guard lock(mutex_);
  old = std::move(kept_);
}

}  // namespace dorvas
