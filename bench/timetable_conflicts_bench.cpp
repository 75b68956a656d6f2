// Conflict regeneration and the parallel-block read models on the full made-up school
// (tests/support/timetable_fixture.h) in a school year that also holds 5,000 students with 20,000
// registry findings: the full regeneration (load, compute, write, findings), the pure computation on a
// loaded snapshot, the target overview with its migration, and the block editor's rows.
//
// Run: build/bench/timetable_conflicts_bench (RelWithDebInfo). Targets: regeneration <= 50 ms,
// computation <= 5 ms, target overview <= 50 ms, block editor <= 20 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/target_overview.h"
#include "bench/support/bench_app.h"
#include "bench/support/registry_findings.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
constexpr int kConflictsStudents = 5000;

// The database of the whole run, regenerated once so every measured regeneration finds its findings
// again, as the one after an edit does.
struct ConflictsSchool {
  ConflictsSchool() : folder("dorvas-conflicts-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    bench::add_students_with_findings(session, kConflictsStudents);
    project = testing::build_timetable_fixture(session, 1, "Órarend", testing::FULL_SCHOOL).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
  }

  Session bound_session() {
    Session session = bench::year_session(engine);
    const auto found = find_workspace(session, project);
    set_workspace_context(session, &*found);
    return session;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
};

ConflictsSchool& conflicts_school() {
  static ConflictsSchool instance;
  return instance;
}

void BM_RegenerateTimetableConflicts(benchmark::State& state) {
  ConflictsSchool& s = conflicts_school();
  for (auto _ : state) {
    Session session = bench::year_session(s.engine);
    regenerate_timetable_conflicts(session, s.project);
  }
}
BENCHMARK(BM_RegenerateTimetableConflicts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComputeTimetableConflicts(benchmark::State& state) {
  ConflictsSchool& s = conflicts_school();
  Session session = bench::year_session(s.engine);
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, s.project);
  session.rollback();
  std::size_t rows = 0;
  for (auto _ : state) {
    const TimetableConflictResult result = compute_timetable_conflicts(snapshot);
    rows = result.conflicts.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["placements"] = static_cast<double>(snapshot.placements.size());
}
BENCHMARK(BM_ComputeTimetableConflicts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadConflictSnapshot(benchmark::State& state) {
  ConflictsSchool& s = conflicts_school();
  for (auto _ : state) {
    Session session = bench::year_session(s.engine);
    benchmark::DoNotOptimize(load_timetable_conflict_snapshot(session, s.project).cards.size());
  }
}
BENCHMARK(BM_LoadConflictSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScheduleTargetOverview(benchmark::State& state) {
  ConflictsSchool& s = conflicts_school();
  for (auto _ : state) {
    Session session = s.bound_session();
    benchmark::DoNotOptimize(schedule_target_overview(session).all_targets.size());
  }
}
BENCHMARK(BM_ScheduleTargetOverview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParallelBlockManagementOverview(benchmark::State& state) {
  ConflictsSchool& s = conflicts_school();
  for (auto _ : state) {
    Session session = s.bound_session();
    benchmark::DoNotOptimize(parallel_block_management_overview(session).targets.size());
  }
}
BENCHMARK(BM_ParallelBlockManagementOverview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
