// The statistics page and the student list export under a school of 5,000 students, 400 employees and
// 20,000 findings: GET /statistics through the real HTTP stack on loopback with a logged-in browser's
// cookie, the page's one read of the year with its two builders in process, and the student list
// written as a workbook (the list read with the stored registry rows, then the sheet).
//
// Run: build/bench/statistics_bench --benchmark_min_time=2   (the optimised build gives the figures worth
// quoting; note the load average, the machine is shared)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/exports/list_workbook.h"
#include "app/services/exports/person_export.h"
#include "app/services/people/people_lists.h"
#include "app/statistics/statistics.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"

namespace dorvas {
namespace {

using bench::count_cpu;
using bench::process_cpu_ms;

// Seeds one school year with made-up students, employees, findings and import batches, then times
// the statistics page over HTTP, its data read and builders in process, and the student workbook
// export. Each benchmark first calls statistics_app(), which starts the served application and
// fills the year on the first call only, so the seeding stays outside the timed loops. Values are
// picked by row number modulo small cycles, which makes the data the same on every run.
constexpr int kStatisticsStudents = 5000;
constexpr int kEmployees = 400;
constexpr int kFindings = 20000;

// Repeated entries act as weights: taken by i % 6, half of the students get the first status.
constexpr const char* kStatuses[] = {"Jogviszonyban áll", "Jogviszonyban áll", "Jogviszonyban áll",
                                     "Szünetel",          "Megszűnt",          "Vendégtanuló"};
constexpr const char* kSeverities[] = {"Kritikus", "Figyelmeztetés", "Információ", "Gyanús adat"};
// As long as kSeverities and indexed by the same i, so the two go in fixed pairs: i % 4 == 2 is
// always "Információ" with "Nem hiba". Changing the length of one list breaks the pairing.
constexpr const char* kFindingStatuses[] = {"Hiba", "Hiba", "Nem hiba", "Elfogadva"};
constexpr const char* kJobCategories[] = {"Pedagógus", "Pedagógus", "Nevelő-oktató munkát közvetlenül segítő",
                                          "Egyéb", ""};

// Dereferences the id, name, gender and relationship status, so these must be set before the call.
// The values are joined in without JSON escaping, so they must hold no quotes or backslashes.
std::string raw_student_row(const Student& student) {
  return "{\"Oktatási azonosító\":\"" + *student.education_id + "\",\"Viselt név\":\"" + *student.full_name +
         "\",\"Nem\":\"" + *student.gender + "\",\"Sajátos nevelési igényű\":\"" +
         (student.is_sni ? "Igen" : "Nem") +
         "\",\"Beilleszkedéssel, tanulási, magatartási nehézséggel küzd\":\"Nem\",\"Jogviszony "
         "státusza\":\"" +
         *student.relationship_status + "\",\"Egyéni munkarend\":\"Nem\",\"Vendégtanuló\":\"Nem\"}";
}

// Every row names its year explicitly, and a single commit at the end stores everything together.
void seed_year(std::int64_t year) {
  Session session = get_db();
  std::vector<Assignments> students;
  for (int i = 0; i < kStatisticsStudents; ++i) {
    Student s;
    s.school_year_workspace_id = year;
    // The base needs a 64-bit literal. Students count up from 72000000000 and employees from
    // 79000000000, so their ids never overlap.
    s.education_id = std::to_string(72000000000LL + i);
    s.full_name = "Tanuló " + std::to_string(i);
    s.mother_name = "Anyja " + std::to_string(i % 97);
    s.birth_date = Date{2008 + i % 10, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(1 + i % 28)};
    // Age runs through its own cycle of 6 to 17 and is not computed from the birth date.
    s.age = 6 + i % 12;
    s.gender = i % 2 ? "Fiú" : "Lány";
    s.is_sni = i % 23 == 0;
    s.is_btmn = i % 17 == 0;
    s.individual_work_schedule = i % 101 == 0;
    s.relationship_status = kStatuses[i % std::size(kStatuses)];
    s.relationship_type = "Tanuló";
    s.service_type = i % 3 ? "Általános iskola" : "Gimnázium";
    s.administrative_site_id = i % 5 ? "001" : "002";
    s.service_site_id = "00" + std::to_string(1 + i % 4);
    // Only every 31st student, 162 in all, gets a date; the others leave the field unset.
    if (i % 31 == 0) s.hh_hhh_start_date = Date{2024, 9, 1};
    // Comes after the fields that raw_student_row reads.
    s.raw_data_json = raw_student_row(s);
    students.push_back(to_insert_values(s));
  }
  session.insert_many(require_table("students"), students);

  std::vector<Assignments> employees;
  for (int i = 0; i < kEmployees; ++i) {
    Employee e;
    e.school_year_workspace_id = year;
    e.education_id = std::to_string(79000000000LL + i);
    e.full_name = "Alkalmazott " + std::to_string(i);
    e.gender = i % 3 ? "Nő" : "Férfi";
    e.employment_status = i % 9 ? "Aktív" : "Tartósan távol";
    e.job_category = kJobCategories[i % std::size(kJobCategories)];
    e.job_title = "Munkakör " + std::to_string(i % 30);
    e.work_time_type = i % 4 ? "Teljes munkaidő" : "Részmunkaidő";
    // Part-time hours fall on the same rows as "Részmunkaidő". There i is a multiple of 4, so the
    // hours are even numbers from 20 to 28: i = 4 gives 24.
    e.weekly_hours = i % 4 ? 40.0 : 20.0 + i % 10;
    e.is_leader = i == 0;
    e.is_deputy_leader = i > 0 && i < 4;
    employees.push_back(to_insert_values(e));
  }
  session.insert_many(require_table("employees"), employees);

  std::vector<Assignments> findings;
  for (int i = 0; i < kFindings; ++i) {
    DataQualityIssue f;
    f.school_year_workspace_id = year;
    f.entity_type = "student";
    // Refers to students by ids 1 to 5,000, four findings each. As 5,000 is divisible by 4, all
    // four share one severity and status: student 1 gets i = 0, 5000, 10000 and 15000, all
    // "Kritikus" and "Hiba".
    f.entity_id = 1 + i % kStatisticsStudents;
    f.check_key = "missing_education_id";
    f.severity = kSeverities[i % std::size(kSeverities)];
    f.status = kFindingStatuses[i % std::size(kFindingStatuses)];
    f.title = "Hiányzó adat";
    f.description = "Hiányzó adat";
    findings.push_back(to_insert_values(f));
  }
  session.insert_many(require_table("data_quality_issues"), findings);

  for (int i = 0; i < 12; ++i) {
    ImportBatch b;
    b.school_year_workspace_id = year;
    b.export_type = i % 2 ? "student" : "employee";
    // Twelve batches share seven file names, so numbers 0 to 4 occur twice.
    b.filename = "kir_export_" + std::to_string(i % 7) + ".xlsx";
    b.stored_path = "/tmp/x.xlsx";
    b.status = "Importálva";
    b.imported_count = 100 * i;
    session.insert(require_table("import_batches"), to_insert_values(b));
  }
  session.commit();
}

bench::ServedApp& statistics_app() {
  static bench::ServedApp app("dorvas-statistics-bench");
  // The static initialiser runs once, however often the benchmarks call this function. The year is
  // created and made current before seed_year, because get_db() there and in the benchmarks is
  // given no year.
  [[maybe_unused]] static const bool seeded = [] {
    Session session = SessionLocal();
    const std::int64_t year = bench::make_finished_installation(session, "Kossuth Lajos Általános Iskola");
    select_school_year_workspace(session, year, MakeCurrent::yes);
    seed_year(year);
    app.log_in();
    return true;
  }();
  return app;
}

void BM_StatisticsPageOverHttp(benchmark::State& state) {
  bench::ServedApp& app = statistics_app();
  // Built after statistics_app() has logged in, since the request carries the login cookie.
  const std::string request = app.request("/statistics");
  // One connection serves all iterations, so connecting is not part of the figure.
  bench::HttpConnection connection(app.port());
  std::int64_t failures = 0;
  std::size_t bytes = 0;
  // Read after the setup, so the seeding does not count as CPU time of the benchmark.
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    const auto [status, size] = connection.get(request);
    // A failed request does not stop the run; the timing is meaningful only when the failures
    // counter is 0.
    if (status != 200) ++failures;
    bytes = size;
  }
  count_cpu(state, cpu_before);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["body_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_StatisticsPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The page's work without HTTP and template: the year read once, both builders.
void BM_StatisticsBuildersInProcess(benchmark::State& state) {
  // Called only for its seeding; the server is not used here.
  statistics_app();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    Session session = get_db();
    // Both builders work from this one read, so the database cost is counted once per iteration.
    const StatisticsData data = read_statistics_data(session);
    benchmark::DoNotOptimize(statistics_dashboard(data));
    benchmark::DoNotOptimize(statistics_views(data));
  }
  count_cpu(state, cpu_before);
}
BENCHMARK(BM_StatisticsBuildersInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// The student export of all 5,000: the list as the list page gives it, with the stored registry rows
// that the flag cells need, written to a workbook of its own each time and logged.
void BM_ExportStudentsInProcess(benchmark::State& state) {
  bench::ServedApp& app = statistics_app();
  const std::filesystem::path folder = app.folder() / "bench-exports";
  // The library may call this function several times while it settles the iteration count, and an
  // existing folder is no error here.
  std::filesystem::create_directories(folder);
  int round = 0;
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    Session session = get_db();
    const std::vector<Student> students = get_students(session, {}, StoredRow::read);
    // The round number gives each iteration its own file name, and the files are left in place
    // while the loop runs.
    benchmark::DoNotOptimize(
        export_student_rows(session, students, folder / ("tanulok_" + std::to_string(++round) + ".xlsx")));
  }
  count_cpu(state, cpu_before);
  state.counters["students"] = kStatisticsStudents;
}
BENCHMARK(BM_ExportStudentsInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
