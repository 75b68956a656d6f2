// The KIR-STAT preparation pages at 5,000 students and 400 employees: GET /kirstat?page=adatlapok (the
// official-forms workspace with the shipped registry) and GET /kirstat?page=osa4tanu through the real
// HTTP stack on loopback with the deferred-module rule lifted, and the pages with the overview built in
// process.
//
// Run: build/bench/kirstat_pages_bench --benchmark_min_time=2   (note the load average; the machine is
// shared, so the CPU time per iteration is quoted beside the wall time)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "app/app/application.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/platform/headless_platform.h"
#include "app/statistics/kirstat_overview.h"
#include "app/statistics/kirstat_pages.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"

namespace dorvas {
namespace {

using bench::count_cpu;
using bench::process_cpu_ms;

constexpr int kKirstatStudents = 5000;
constexpr int kKirstatEmployees = 400;

// Picked by i % 5, so the repeats act as weights: of 5,000 students 3,000 get the first status and
// 1,000 each of the other two.
constexpr const char* kKirstatStatuses[] = {"Jogviszonyban áll", "Jogviszonyban áll", "Jogviszonyban áll",
                                            "Szünetel", "Megszűnt"};
// Also picked by i % 5: 160 of the 400 employees get the first category and 80 each of the rest,
// including 80 with an empty one.
constexpr const char* kKirstatJobCategories[] = {"Pedagógus", "Pedagógus",
                                                 "Nevelő-oktató munkát közvetlenül segítő", "Egyéb", ""};

// Every value is derived from the row number, so each run measures the same data. `year` must be
// the id of an existing school year, since every row carries it.
void seed_kirstat_year(std::int64_t year) {
  Session session = get_db();
  std::vector<Assignments> students;
  for (int i = 0; i < kKirstatStudents; ++i) {
    Student s;
    s.school_year_workspace_id = year;
    // Identifiers are 11 digits and distinct; employees start at 79000000000, so the two ranges
    // cannot meet.
    s.education_id = std::to_string(72000000000LL + i);
    s.full_name = "Tanuló " + std::to_string(i);
    // The day stays within 1 to 28, so it is valid in every month: i = 4999 gives 2017-08-16.
    s.birth_date = Date{2008 + i % 10, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(1 + i % 28)};
    s.age = 6 + i % 12;
    s.gender = i % 2 ? "Fiú" : "Lány";
    // The divisors of the four flags are different primes, so the flags also combine: 218 students
    // have this one, 295 the next, and the 13 multiples of 391 have both.
    s.is_sni = i % 23 == 0;
    s.is_btmn = i % 17 == 0;
    s.individual_work_schedule = i % 101 == 0;
    s.guest_student = i % 211 == 0;
    s.relationship_status = kKirstatStatuses[i % std::size(kKirstatStatuses)];
    s.service_type = i % 3 ? "Általános iskola" : "Gimnázium";
    // Many distinct sites: a long grouped list.
    s.administrative_site_id = "0" + std::to_string(1 + i % 60);
    if (i % 31 == 0) s.hh_hhh_start_date = Date{2024, 9, 1};
    students.push_back(to_insert_values(s));
  }
  session.insert_many(require_table("students"), students);

  std::vector<Assignments> employees;
  for (int i = 0; i < kKirstatEmployees; ++i) {
    Employee e;
    e.school_year_workspace_id = year;
    e.education_id = std::to_string(79000000000LL + i);
    e.full_name = "Alkalmazott " + std::to_string(i);
    e.gender = i % 3 ? "Nő" : "Férfi";
    e.age = 25 + i % 40;
    e.employment_status = i % 9 ? "Aktív" : "Tartósan távol";
    e.job_category = kKirstatJobCategories[i % std::size(kKirstatJobCategories)];
    e.qualification_level = i % 2 ? "Mesterképzés" : "Alapképzés";
    e.work_time_type = i % 4 ? "Teljes munkaidő" : "Részmunkaidő";
    // Uses the same i % 4 test as the work time type, so part-time rows get 20 to 28 hours: i = 12
    // gives 22.
    e.weekly_hours = i % 4 ? 40.0 : 20.0 + i % 10;
    e.is_leader = i == 0;
    e.is_deputy_leader = i > 0 && i < 4;
    employees.push_back(to_insert_values(e));
  }
  session.insert_many(require_table("employees"), employees);
  // One commit covers both tables; the pages read them through other sessions.
  session.commit();
}

// The application with the deferral lifted, served from a background thread; the shipped registry.
struct KirstatServer {
  // Declared first and so destroyed last, after the destructor body has stopped the application
  // and disposed of the engine. The platform likewise outlives the application created with it.
  bench::ScratchFolder folder{"dorvas-kirstat-pages-bench"};
  HeadlessPlatform platform;
  std::unique_ptr<Application> app;
  int port = 0;
  std::thread thread;
  std::string token;

  // The folder is set before anything opens the database, and the port is known before the thread
  // starts. Seeding may follow the start of listening because no request is sent until the
  // constructor has returned.
  KirstatServer() {
    bench::use_application_folder(folder.path());
    AppOptions options;
    options.deferred_prefixes.clear();
    app = create_app(platform, {}, options);
    port = app->bind(0);
    thread = std::thread([this] { app->listen(); });
    Session session = SessionLocal();
    const std::int64_t year = bench::make_finished_installation(session, "Kossuth Lajos Általános Iskola");
    select_school_year_workspace(session, year, MakeCurrent::yes);
    seed_kirstat_year(year);
    token = app->sessions().create(SessionKind::authenticated);
  }
  // The thread is joined before the application it runs in is destroyed; destroying a joinable
  // std::thread would terminate the process.
  ~KirstatServer() {
    app->stop();
    thread.join();
    app.reset();
    dispose_engine();
  }
  std::string request(std::string_view target) const {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: text/html\r\nCookie: dorvas_session=" + token + "\r\nConnection: keep-alive\r\n\r\n";
  }
};

// Built on first use and shared by all the benchmarks, so repeated calls of a benchmark function
// do not seed again.
KirstatServer& server() {
  static KirstatServer s;
  return s;
}

void page_over_http(benchmark::State& state, std::string_view target) {
  KirstatServer& s = server();
  const std::string request = s.request(target);
  bench::HttpConnection connection(s.port);
  std::int64_t failures = 0;
  std::size_t bytes = 0;
  // Read after the server exists, which keeps the seeding out of the figure. The server thread
  // belongs to this process, so its work is counted.
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    const auto [status, size] = connection.get(request);
    if (status != 200) ++failures;
    bytes = size;
  }
  count_cpu(state, cpu_before);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["body_kB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_KirstatFormsWorkspaceOverHttp(benchmark::State& state) {
  page_over_http(state, "/kirstat?page=adatlapok");
}
// Wall time is used because the page is built on the server's thread while the benchmark's own
// thread waits.
BENCHMARK(BM_KirstatFormsWorkspaceOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KirstatStudentPageOverHttp(benchmark::State& state) {
  page_over_http(state, "/kirstat?page=osa4tanu");
}
BENCHMARK(BM_KirstatStudentPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The pages and the overview without HTTP and template.
void BM_KirstatPagesAndOverviewInProcess(benchmark::State& state) {
  // Called only so that the seeded database exists before the loop.
  server();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    Session session = get_db();
    const std::vector<KirstatPage> pages = kirstat_pages(session);
    benchmark::DoNotOptimize(kirstat_overview(session, pages));
  }
  count_cpu(state, cpu_before);
}
BENCHMARK(BM_KirstatPagesAndOverviewInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
