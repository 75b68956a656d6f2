// The edit engine's part of an edit preview on the made-up school (tests/support/timetable_fixture.h):
// the project snapshot load, and `_prepare` plus `_apply` of a move on a loaded snapshot, at 300 and
// 1,500 cards, and what taking the snapshot kept from an earlier request costs instead of the load. The
// "statements" counter is the session's statement count of one round: it must be the same at both sizes
// (no query per row).
//
// Run: build/bench/timetable_edit_bench (RelWithDebInfo). Targets at 1,500 cards: load <= 4 ms,
// prepare and apply <= 0.5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "app/core/time.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_engine.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

struct EditSchool {
  explicit EditSchool(const testing::TimetableFixtureSize& size) : folder("dorvas-edit-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, 1, "Órarend", size).project_id;
    session.commit();
    // As a project is between edits: regenerated, its targets settled.
    regenerate_timetable_conflicts(session, project);
    get_active_workspace(session);  // stores the active project
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, project);
    for (const TimetablePlacement& placement : snapshot.placements) {
      const auto card = std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                     [&](const auto& c) { return c.id == placement.lesson_card_id; });
      if (!card->is_locked && card->frequency == "weekly" && placement.validity_start) {
        move.placement_id = placement.id;
        break;
      }
    }
    move.intent = EditIntent::move;
    move.project_id = project;
    move.day = "Péntek";
    move.period = 1;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
  TimetableEditCommand move;
  SnapshotKeeper snapshots;
};

EditSchool& edit_school(int cards) {
  static std::map<int, std::unique_ptr<EditSchool>> schools;
  auto& found = schools[cards];
  if (!found)
    found = std::make_unique<EditSchool>(cards == 300    ? testing::MEDIUM_SCHOOL
                                         : cards == 3000 ? testing::DOUBLE_SCHOOL
                                                         : testing::FULL_SCHOOL);
  return *found;
}

void BM_LoadEditSnapshot(benchmark::State& state) {
  EditSchool& s = edit_school(static_cast<int>(state.range(0)));
  std::uint64_t statements = 0;
  Session session = bench::year_session(s.engine);
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    benchmark::DoNotOptimize(load_timetable_conflict_snapshot(session, s.project).cards.size());
    statements = session.statement_count() - before;
  }
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_LoadEditSnapshot)->Arg(300)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a preview pays for the snapshot when the one kept from the previous request is still current: the
// session's stamp (a data_version check) and taking it out and back; no statement.
void BM_TakeKeptSnapshot(benchmark::State& state) {
  EditSchool& s = edit_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  s.snapshots.keep(snapshot_stamp(session), load_timetable_conflict_snapshot(session, s.project));
  std::uint64_t statements = 0;
  std::int64_t loads = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const std::optional<SnapshotStamp> stamp = snapshot_stamp(session);
    TimetableConflictSnapshot snapshot = s.snapshots.take_or_load(session, s.project, stamp);
    statements = session.statement_count() - before;
    if (statements > 0) ++loads;
    s.snapshots.keep(stamp, std::move(snapshot));
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["loads"] = static_cast<double>(loads);
}
BENCHMARK(BM_TakeKeptSnapshot)->Arg(300)->Arg(1500)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PrepareAndApplyMove(benchmark::State& state) {
  EditSchool& s = edit_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, s.project);
  std::uint64_t statements = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const PreparedCommand prepared = _prepare(session, snapshot, s.move);
    const AppliedCommand applied = _apply(session, snapshot, prepared, now_utc());
    benchmark::DoNotOptimize(applied.changes.placement_updates.size());
    statements = session.statement_count() - before;
  }
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_PrepareAndApplyMove)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
