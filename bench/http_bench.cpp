// A guarded page through the real HTTP stack on loopback: the dashboard requested by a logged-in browser,
// so every request passes the loopback check, both guards (each with its short database session), the
// request's own session and the full page context, and the layout rendering. Measured with 1 and with 8
// concurrent clients on keep-alive connections, and the page rendering alone in process.
//
// Run: build/bench/http_bench --benchmark_min_time=2   (a Release build gives the figures worth quoting)

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app/database_guard_facts.h"
#include "app/app/database_page_context.h"
#include "app/app/page_context.h"
#include "app/app/templates.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/settings.h"
#include "bench/support/bench_app.h"

namespace dorvas {
namespace {

// The application set up as a finished installation with a password and one school year, served from a
// background thread for the whole run.
bench::ServedApp& http_app() {
  static bench::ServedApp app("dorvas-http-bench");
  [[maybe_unused]] static const bool seeded = [] {
    Session session = SessionLocal();
    set_setting(session, "institution_name", "Kossuth Lajos Gimnázium");
    bench::make_finished_installation(session, "Kossuth Lajos Gimnázium");
    app.log_in();
    return true;
  }();
  return app;
}

void BM_GuardedDashboardOverHttp(benchmark::State& state) {
  bench::ServedApp& app = http_app();
  const std::string request = app.request("/dashboard");
  bench::HttpConnection connection(app.port());
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (connection.get(request).status != 200) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] =
      benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GuardedDashboardOverHttp)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The dashboard page in process: the page context through a request session and the layout rendering.
void BM_RenderDashboardPage(benchmark::State& state) {
  http_app();
  const Templates templates(templates_dir());
  const PageRequest request{"/dashboard", {}};
  for (auto _ : state) {
    Session session = get_db();
    DatabasePageContextSources sources(session);
    const nlohmann::json context = _context(request, sources, "dashboard", "Kezdőlap", nullptr);
    benchmark::DoNotOptimize(templates.render_page("dashboard.html", context));
  }
}
BENCHMARK(BM_RenderDashboardPage)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The layout rendering alone, over a context built once.
void BM_RenderLayoutOnly(benchmark::State& state) {
  http_app();
  const Templates templates(templates_dir());
  Session session = get_db();
  DatabasePageContextSources sources(session);
  const nlohmann::json context =
      _context(PageRequest{"/dashboard", {}}, sources, "dashboard", "Kezdőlap", nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(templates.render_page("dashboard.html", context));
}
BENCHMARK(BM_RenderLayoutOnly)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// What the two guards read for a logged-in page request: two short sessions.
void BM_GuardFactsOfAPageRequest(benchmark::State& state) {
  http_app();
  for (auto _ : state) {
    DatabaseGuardFacts facts([] { return SessionLocal(); });
    benchmark::DoNotOptimize(facts.school_year());
    benchmark::DoNotOptimize(facts.login());
  }
}
BENCHMARK(BM_GuardFactsOfAPageRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorvas
