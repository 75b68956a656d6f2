// The server-rendered timetable pages on the made-up school (tests/support/timetable_fixture.h, 40
// classes and about 1,500 cards) through the HTTP stack: the page context, the written grids and panels,
// the template and the transfer. The print page prints every class at once ("__all__").
//
// Run: build/bench/timetable_pages_bench (RelWithDebInfo). Target: each page <= 50 ms, as p95 of single
// requests (counters p50_ms and p95_ms).
// With DORVAS_PAGES_BENCH_SERVE=<seconds> the program first prints the address and the login cookie and
// keeps serving that long, so the pages can be looked at (screenshots) on the same school.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/app/timetable/lesson_card_table.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

using bench::process_cpu_ms;

bench::ServedApp& pages_app() {
  static bench::ServedApp app("dorvas-timetable-pages-bench");
  [[maybe_unused]] static const bool seeded = [] {
    Session session = SessionLocal();
    const std::int64_t year = bench::make_finished_installation(session, "Kossuth Lajos Általános Iskola");
    select_school_year_workspace(session, year, MakeCurrent::yes);
    Session pinned = get_db();
    const testing::TimetableFixture school =
        testing::build_timetable_fixture(pinned, year, "Minta órarend 2026/2027", testing::FULL_SCHOOL);
    pinned.commit();
    regenerate_timetable_conflicts(pinned, school.project_id);
    activate_workspace(pinned, school.project_id);
    app.log_in();
    if (const char* hold = std::getenv("DORVAS_PAGES_BENCH_SERVE")) {
      std::cerr << "serving http://127.0.0.1:" << app.port() << " cookie dorvas_session=" << app.token()
                << std::endl;
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }
    return true;
  }();
  return app;
}

void get_page(benchmark::State& state, const std::string& target) {
  bench::ServedApp& app = pages_app();
  const std::string request = app.request(target);
  bench::HttpConnection connection(app.port());
  std::int64_t failures = 0;
  std::size_t bytes = 0;
  std::vector<double> request_ms;
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto [status, size] = connection.get(request);
    request_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (status != 200) ++failures;
    bytes = size;
  }
  // The goals are checked as p95 of single requests, which the mean over the iterations hides.
  state.counters["p50_ms"] = bench::percentile(request_ms, 0.5);
  state.counters["p95_ms"] = bench::percentile(request_ms, 0.95);
  // The CPU time of the whole process per request: on a busy machine the wall time also holds the waits
  // for a free core.
  state.counters["cpu_ms_per_request"] =
      (process_cpu_ms() - cpu_before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["body_kB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_SubjectDistributionPage(benchmark::State& state) { get_page(state, "/timetable/ttf"); }
BENCHMARK(BM_SubjectDistributionPage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CardsPageAllRows(benchmark::State& state) { get_page(state, "/timetable/cards?page_size=all"); }
BENCHMARK(BM_CardsPageAllRows)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CardsPageFirst25(benchmark::State& state) { get_page(state, "/timetable/cards"); }
BENCHMARK(BM_CardsPageFirst25)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EditorClassView(benchmark::State& state) { get_page(state, "/timetable/editor"); }
BENCHMARK(BM_EditorClassView)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EditorTeacherView(benchmark::State& state) { get_page(state, "/timetable/editor?view=teacher"); }
BENCHMARK(BM_EditorTeacherView)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PrintEveryClass(benchmark::State& state) { get_page(state, "/timetable/print?name=__all__"); }
BENCHMARK(BM_PrintEveryClass)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MasterDataPage(benchmark::State& state) { get_page(state, "/timetable/master-data"); }
BENCHMARK(BM_MasterDataPage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DailyOverview(benchmark::State& state) { get_page(state, "/timetable/overview"); }
BENCHMARK(BM_DailyOverview)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ThreeDayOverview(benchmark::State& state) { get_page(state, "/timetable/overview?range=three"); }
BENCHMARK(BM_ThreeDayOverview)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WeeklyOverview(benchmark::State& state) { get_page(state, "/timetable/overview?range=week"); }
BENCHMARK(BM_WeeklyOverview)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas

namespace dorvas {
namespace {

// The cards page's parts in process: the table rows, then the five status counts over them.
void BM_CardTableRowsInProcess(benchmark::State& state) {
  pages_app();
  for (auto _ : state) {
    Session session = get_db();
    get_active_workspace(session);
    benchmark::DoNotOptimize(_lesson_card_table_rows(session).size());
  }
}
BENCHMARK(BM_CardTableRowsInProcess)->Unit(benchmark::kMillisecond);

void BM_CardStatusCountsInProcess(benchmark::State& state) {
  pages_app();
  Session session = get_db();
  get_active_workspace(session);
  const std::vector<LessonCardTableRow> rows = _lesson_card_table_rows(session);
  for (auto _ : state) {
    for (const char* status : {"placed", "unplaced", "unclassified", "conflict", "reviewed"})
      benchmark::DoNotOptimize(count_lesson_card_table_rows(rows, {{"status", status}}));
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_CardStatusCountsInProcess)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
