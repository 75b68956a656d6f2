// Timetable projects on the full made-up school (tests/support/timetable_fixture.h): copying a project,
// deleting one, and the project list over ten projects, with the number of builder statements it runs.
//
// Run: build/bench/timetable_projects_bench (RelWithDebInfo). Targets: copy <= 150 ms, delete <= 100 ms,
// summary of ten projects <= 5 ms in a number of statements that does not grow with the projects.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/services/timetable/project_upkeep/project_copy.h"
#include "app/services/timetable/project_upkeep/project_deletion.h"
#include "app/services/timetable/projects/project_summary.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
constexpr const char* kProjectsScratchPrefix = "dorvas-timetable-bench";
using bench::kYear;

// A database with the schema, school year 1 and `projects` full projects; returns the first project's id.
std::int64_t create_projects_database(const fs::path& path, int projects) {
  bench::create_year_database(path);
  auto engine = create_sqlite_engine(path);
  std::int64_t first = 0;
  {
    Session session = bench::year_session(engine);
    for (int p = 0; p < projects; ++p) {
      const auto school = testing::build_timetable_fixture(session, kYear, "Órarend " + std::to_string(p + 1),
                                                           testing::FULL_SCHOOL);
      if (p == 0) first = school.project_id;
    }
    session.commit();
  }
  engine->dispose();
  return first;
}

void BM_DuplicateWorkspace(benchmark::State& state) {
  bench::ScratchFolder folder(kProjectsScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  const std::int64_t source = create_projects_database(db, 1);
  auto engine = create_sqlite_engine(db);
  int round = 0;
  for (auto _ : state) {
    Session session = bench::year_session(engine);
    const TimetableWorkspace copy =
        duplicate_workspace(session, source, "Másolat " + std::to_string(++round));
    state.PauseTiming();
    delete_workspace(session, copy.id);
    state.ResumeTiming();
  }
  engine->dispose();
}

void BM_DeleteWorkspace(benchmark::State& state) {
  bench::ScratchFolder folder(kProjectsScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  const std::int64_t source = create_projects_database(db, 1);
  auto engine = create_sqlite_engine(db);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session session = bench::year_session(engine);
    const TimetableWorkspace copy =
        duplicate_workspace(session, source, "Másolat " + std::to_string(++round));
    state.ResumeTiming();
    if (!delete_workspace(session, copy.id)) throw std::runtime_error("the source should be activated");
  }
  engine->dispose();
}

void BM_WorkspaceSummaryRows(benchmark::State& state) {
  const int projects = static_cast<int>(state.range(0));
  bench::ScratchFolder folder(kProjectsScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  create_projects_database(db, projects);
  auto engine = create_sqlite_engine(db);
  Session session = bench::year_session(engine);
  workspace_summary_rows(session);  // stores the active project once, as the first page view does
  std::uint64_t statements = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    rows = workspace_summary_rows(session).size();
    statements = session.statement_count() - before;
  }
  state.counters["projects"] = static_cast<double>(rows);
  state.counters["statements"] = static_cast<double>(statements);
  session.close();
  engine->dispose();
}

BENCHMARK(BM_DuplicateWorkspace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeleteWorkspace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WorkspaceSummaryRows)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace dorvas
