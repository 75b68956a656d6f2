// Taking over an existing KRÉTA timetable: the made-up school (tests/support/timetable_fixture.h), sized so
// that its KRÉTA workbook holds about 1,500 lesson rows (the full school with more cards: not every card
// is placed), then reviewed and committed into an empty project. Each commit runs
// into the same empty project and is rolled back afterwards, so every iteration does the whole first import
// (reference data, targets, group settlement, cards, placements, projection check, regeneration).
//
// Run: build/bench/timetable_existing_import_bench (RelWithDebInfo). Targets: review <= 150 ms, commit
// <= 500 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/core/app_dirs.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/exports/kreta_export.h"
#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/imports/existing_timetable_review.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

constexpr testing::TimetableFixtureSize kSchool = [] {
  testing::TimetableFixtureSize size = testing::FULL_SCHOOL;
  size.cards = 2580;
  return size;
}();

struct ExistingImportSchool {
  ExistingImportSchool() : folder("dorvas-existing-import-bench") {
    ::setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    reset_app_dirs_for_tests();
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    const std::int64_t source =
        testing::build_timetable_fixture(session, 1, "Minta órarend", kSchool).project_id;
    session.commit();
    const KretaExportOutcome exported =
        export_kreta_timetable(session, {.project_id = source,
                                         .validity_start = "2026.09.01",
                                         .validity_end = "2027.06.18",
                                         .allow_critical_conflicts = true,
                                         .ask_destination = [&] { return folder.path() / "orarend.xlsx"; }});
    if (exported.status != KretaExportStatus::written) throw std::runtime_error(exported.failure);
    workbook = exported.path;
    project = create_workspace(session, "Átvett órarend", "manual_empty").id;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  fs::path workbook;
  std::int64_t project = 0;
};

ExistingImportSchool& existing_import_school() {
  static ExistingImportSchool s;
  return s;
}

void BM_ExistingTimetableReview(benchmark::State& state) {
  ExistingImportSchool& s = existing_import_school();
  Session session = bench::year_session(s.engine);
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = existing_timetable_import_review(session, s.workbook, s.project).row_count;
    session.rollback();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ExistingTimetableReview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExistingTimetableCommit(benchmark::State& state) {
  ExistingImportSchool& s = existing_import_school();
  Session session = bench::year_session(s.engine);
  std::int64_t imported = 0;
  for (auto _ : state) {
    imported = import_existing_timetable(session, s.workbook, s.project, std::nullopt, "replace", Commit::no)
                   .imported_count;
    session.rollback();
  }
  state.counters["imported"] = static_cast<double>(imported);
}
BENCHMARK(BM_ExistingTimetableCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
