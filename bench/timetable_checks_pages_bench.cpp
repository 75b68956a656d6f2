// The timetable checks, preparation and target pages on the made-up full school of
// tests/support/timetable_fixture.h (1,500 cards, conflicts regenerated once: a few hundred issue groups),
// each through the real HTTP stack on loopback (guards, page context, project tools, rendering), and each
// page's own view model in process (CPU time meaningful there; the HTTP figures are wall time of the
// client thread).
//
// Run: build/bench/timetable_checks_pages_bench --benchmark_min_time=2 (RelWithDebInfo). Target: every
// page <= 50 ms.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/app/timetable/conflicts_page.h"
#include "app/app/timetable/project_pages.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

std::int64_t g_groups = 0;

// A finished installation whose selected school year holds the full school, served for the whole run.
bench::ServedApp& checks_pages_app() {
  static bench::ServedApp app("dorvas-timetable-checks-bench");
  [[maybe_unused]] static const bool seeded = [] {
    Session setup = SessionLocal();
    const std::int64_t year = bench::make_finished_installation(setup, "Kossuth Lajos Gimnázium");
    select_school_year_workspace(setup, year, MakeCurrent::yes);
    Session session = get_db();
    const auto fixture = testing::build_timetable_fixture(session, year, "Órarend", testing::FULL_SCHOOL);
    session.commit();
    regenerate_timetable_conflicts(session, fixture.project_id);
    get_active_workspace(session);
    g_groups = static_cast<std::int64_t>(_timetable_issue_state(session, fixture.project_id).groups.size());
    app.log_in();
    return true;
  }();
  return app;
}

void over_http(benchmark::State& state, const std::string& target) {
  bench::ServedApp& app = checks_pages_app();
  const std::string request = app.request(target);
  bench::HttpConnection connection(app.port());
  std::int64_t failures = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const bench::Answer answer = connection.get(request);
    if (answer.status != 200) ++failures;
    bytes = answer.body_bytes;
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["kB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["issue_groups"] = static_cast<double>(g_groups);
}

void BM_ChecksPageOverHttp(benchmark::State& state) { over_http(state, "/timetable/conflicts"); }
BENCHMARK(BM_ChecksPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksPageLastPageOverHttp(benchmark::State& state) {
  over_http(state, "/timetable/conflicts?type=class_overlap&page=9999");
}
BENCHMARK(BM_ChecksPageLastPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PreparationPageOverHttp(benchmark::State& state) { over_http(state, "/timetable/preparation"); }
BENCHMARK(BM_PreparationPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TargetsPageOverHttp(benchmark::State& state) { over_http(state, "/timetable/targets"); }
BENCHMARK(BM_TargetsPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The view models alone, on one request session.
void BM_ChecksContext(benchmark::State& state) {
  checks_pages_app();
  Session session = get_db();
  const PageRequest request{"/timetable/conflicts", {}};
  IssueGroupKeys keys;  // kept from one page to the next, as the application keeps its one
  for (auto _ : state) benchmark::DoNotOptimize(timetable_conflicts_context(session, request, keys).size());
}
BENCHMARK(BM_ChecksContext)->Unit(benchmark::kMillisecond);

void BM_PreparationContext(benchmark::State& state) {
  checks_pages_app();
  Session session = get_db();
  IssueGroupKeys keys;
  for (auto _ : state) benchmark::DoNotOptimize(timetable_preparation_context(session, "", keys).size());
}
BENCHMARK(BM_PreparationContext)->Unit(benchmark::kMillisecond);

void BM_TargetsContext(benchmark::State& state) {
  checks_pages_app();
  Session session = get_db();
  IssueGroupKeys keys;
  for (auto _ : state) benchmark::DoNotOptimize(timetable_targets_context(session, keys).size());
}
BENCHMARK(BM_TargetsContext)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
