// The KRÉTA timetable export of the made-up school (tests/support/timetable_fixture.h) at 1,500 cards:
// the whole export as the user allows its critical conflicts (the validity settings, conflict regeneration,
// rows, lookup sheets, workbook, log row, commit) and the regeneration alone, to show its share.
//
// Run: build/bench/timetable_kreta_export_bench (RelWithDebInfo). Target: the export <= 200 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/core/app_dirs.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/exports/kreta_export.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

struct KretaExportSchool {
  KretaExportSchool() : folder("dorvas-kreta-export-bench") {
    ::setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    reset_app_dirs_for_tests();
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, 1, "Órarend", testing::FULL_SCHOOL).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
};

KretaExportSchool& kreta_export_school() {
  static KretaExportSchool s;
  return s;
}

void BM_KretaExport(benchmark::State& state) {
  KretaExportSchool& s = kreta_export_school();
  Session session = bench::year_session(s.engine);
  const fs::path destination = s.folder.path() / "orarend.xlsx";
  KretaExportRequest request;
  request.project_id = s.project;
  request.validity_start = "2026.09.01";
  request.validity_end = "2027.06.18";
  request.allow_critical_conflicts = true;
  request.ask_destination = [&] { return destination; };
  for (auto _ : state) {
    const KretaExportOutcome outcome = export_kreta_timetable(session, request);
    if (outcome.status != KretaExportStatus::written) {
      state.SkipWithError(outcome.failure.c_str());
      break;
    }
  }
}
BENCHMARK(BM_KretaExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KretaExportRegenerationAlone(benchmark::State& state) {
  KretaExportSchool& s = kreta_export_school();
  Session session = bench::year_session(s.engine);
  for (auto _ : state) regenerate_timetable_conflicts(session, s.project);
}
BENCHMARK(BM_KretaExportRegenerationAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
