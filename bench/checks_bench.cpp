// The checks pages through the real HTTP stack on loopback, over a school year of 5,000 students and
// 20,000 findings (four rules per student, one in five reviewed as "Nem hiba"): the overview, which reads
// every finding of the year; a drill-down page in the middle of a 5,000-record group; the record list
// JSON of a page script; and a search of that group with an accented, upper-case query (folded on both
// sides in process).
//
// Run: build/bench/checks_bench --benchmark_min_time=2   (a Release build gives the figures worth quoting)

#include <benchmark/benchmark.h>

#include <string>

#include "app/db/database.h"
#include "bench/support/bench_app.h"
#include "bench/support/registry_findings.h"

namespace dorvas {
namespace {

constexpr int kChecksStudents = 5000;
constexpr const char* kGroupPath = "/checks/detail/missing_gender";
constexpr const char* kGroupQuery = "entity_type=student&severity=Kritikus";

// The students and findings above, committed.
void seed() {
  Session session = get_db();
  bench::add_students_with_findings(session, kChecksStudents);
  session.commit();
}

// The application in a temporary folder: a finished installation with one school year holding the
// students and findings above, served from a background thread for the whole run.
bench::ServedApp& checks_app() {
  static bench::ServedApp app("dorvas-checks-bench");
  [[maybe_unused]] static const bool seeded = [] {
    Session session = SessionLocal();
    bench::make_finished_installation(session, "Kossuth Lajos Gimnázium");
    seed();
    app.log_in();
    return true;
  }();
  return app;
}

void run(benchmark::State& state, const std::string& target, const char* accept = "text/html") {
  bench::ServedApp& app = checks_app();
  const std::string request = app.request(target, accept);
  bench::HttpConnection connection(app.port());
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (connection.get(request).status != 200) ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_ChecksOverview(benchmark::State& state) { run(state, "/checks"); }
BENCHMARK(BM_ChecksOverview)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksOverviewFiltered(benchmark::State& state) { run(state, "/checks?scope=students&status=Hiba"); }
BENCHMARK(BM_ChecksOverviewFiltered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksDrillDownPage(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "?" + kGroupQuery + "&detail_page=50");
}
BENCHMARK(BM_ChecksDrillDownPage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksRecordListJson(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "/data?" + kGroupQuery + "&detail_page=80&record_status=Hiba",
      "application/json");
}
BENCHMARK(BM_ChecksRecordListJson)->UseRealTime()->Unit(benchmark::kMillisecond);

// "ÉVA": every record of the group is folded and compared, and the owners' names with them.
void BM_ChecksDrillDownSearch(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "/data?" + kGroupQuery + "&q=%C3%89VA", "application/json");
}
BENCHMARK(BM_ChecksDrillDownSearch)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksDrillDownSearchPage(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "?" + kGroupQuery + "&q=kiss&detail_page=3");
}
BENCHMARK(BM_ChecksDrillDownSearchPage)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
