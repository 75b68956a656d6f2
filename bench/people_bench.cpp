// The people pages under a school of 5,000 students: the whole student list on one page
// (/students?page_size=Összes: every row read, filtered, sorted in Hungarian order and rendered) and the
// quick search of the page scripts (/api/search?q=ki), each through the real HTTP stack on loopback
// with a logged-in browser's cookie, plus the list read alone in process.
//
// Counters: p50_ms and p95_ms of the requests (of the reads in process), cpu_ms_per_request, body_kB.
// Run: build/bench/people_bench --benchmark_min_time=2   (a Release build gives the figures worth quoting)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/services/people/people_lists.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"

namespace dorvas {
namespace {

using bench::percentile;
using bench::process_cpu_ms;

// 5,000 students unless DORVAS_PEOPLE_BENCH_STUDENTS names another size (the 20,000 of a very large school).
int people_students() {
  const char* given = std::getenv("DORVAS_PEOPLE_BENCH_STUDENTS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 5000;
}

constexpr const char* kPeopleFamilyNames[] = {
    "Nagy",    "Kovács",   "Tóth",     "Szabó",   "Horváth", "Varga",   "Kiss",     "Molnár",  "Németh",
    "Farkas",  "Balogh",   "Papp",     "Takács",  "Juhász",  "Lakatos", "Mészáros", "Oláh",    "Simon",
    "Rácz",    "Fekete",   "Szilágyi", "Török",   "Fehér",   "Balázs",  "Gál",      "Kis",     "Szűcs",
    "Kocsis",  "Orsós",    "Pintér",   "Fodor",   "Szalai",  "Sipos",   "Magyar",   "Lukács",  "Gulyás",
    "Biró",    "Király",   "Katona",   "László",  "Jakab",   "Bogdán",  "Sándor",   "Boros",   "Fazekas",
    "Kelemen", "Antal",    "Orosz",    "Somogyi", "Fülöp",   "Veres",   "Budai",    "Vincze",  "Hegedűs",
    "Deák",    "Pap",      "Bálint",   "Illés",   "Pál",     "Vass",    "Szőke",    "Fábián",  "Vörös",
    "Lengyel", "Bodnár",   "Hajdu",    "Halász",  "Jónás",   "Máté",    "Székely",  "Gáspár",  "Kozma",
    "Pásztor", "Bakos",    "Dudás",    "Major",   "Virág",   "Orbán",   "Hegedüs",  "Barna",   "Novák",
    "Soós",    "Tamás",    "Nemes",    "Pataki",  "Balla",   "Faragó",  "Kerekes",  "Borbély", "Barta",
    "Péter",   "Szekeres", "Csonka",   "Mezei",   "Márton",  "Sárközi", "Berki",    "Márkus"};
constexpr const char* kPeopleGivenNames[] = {
    "Bence",  "Máté",  "Levente", "Dominik",  "Olivér", "Ádám",  "Noel",     "Marcell", "Dániel", "Zalán",
    "Hanna",  "Anna",  "Zoé",     "Léna",     "Luca",   "Emma",  "Boglárka", "Lili",    "Mira",   "Sára",
    "Csenge", "Kinga", "Kitti",   "Viktória", "Ákos",   "Gergő", "Kristóf",  "Botond"};

// The stored KIR row of a student: the 31 columns of the registry export, as the import keeps them.
std::string raw_row(const Student& student) {
  std::string row = "{\"Oktatási azonosító\":\"" + *student.education_id + "\",\"Viselt név\":\"" +
                    *student.full_name + "\",\"Anyja neve\":\"" + *student.mother_name +
                    "\",\"Születési dátum\":\"2014.05.06\",\"Nem\":\"" + *student.gender +
                    "\",\"Sajátos nevelési igényű\":\"" + (student.is_sni ? "Igen" : "Nem") +
                    "\",\"Beilleszkedéssel, tanulási, magatartási nehézséggel küzd\":\"Nem\","
                    "\"Intézmény OM azonosítója\":\"031234\",\"Ügyviteli hely azonosítója\":\"001\","
                    "\"Ügyviteli hely címe\":\"1111 Budapest, Fő utca 1.\",\"Jogviszony státusza\":\"" +
                    *student.relationship_status +
                    "\",\"Jogviszony jellege\":\"Tanuló\",\"Jogviszony kezdete\":\"2020.09.01\","
                    "\"Egyéni munkarend\":\"Nem\",\"Vendégtanuló\":\"Nem\","
                    "\"Igénybevett szolgáltatás\":\"Általános iskola\"}";
  return row;
}

// The students above in school year `year`, one in four with a finding; committed.
void seed_students(std::int64_t year) {
  Session session = get_db();
  const TableDef& students = require_table("students");
  const TableDef& findings = require_table("data_quality_issues");
  constexpr std::size_t families = std::size(kPeopleFamilyNames);
  constexpr std::size_t givens = std::size(kPeopleGivenNames);
  for (int i = 0, total = people_students(); i < total; ++i) {
    Student student;
    student.school_year_workspace_id = year;
    student.education_id = std::to_string(72000000000LL + i * 7919LL % 1000000000LL);
    student.full_name =
        std::string(kPeopleFamilyNames[(i * 37) % families]) + " " + kPeopleGivenNames[(i * 11) % givens];
    student.mother_name =
        std::string(kPeopleFamilyNames[(i * 53 + 7) % families]) + " " + kPeopleGivenNames[(i * 5) % givens];
    student.birth_date =
        Date{2008 + i % 10, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(1 + i % 28)};
    student.age = 6 + i % 12;
    student.gender = i % 2 ? "Fiú" : "Lány";
    student.is_sni = i % 23 == 0;
    student.is_btmn = i % 17 == 0;
    student.relationship_status = i % 40 == 0 ? "Szünetel" : "Jogviszonyban áll";
    student.relationship_type = "Tanuló";
    student.relationship_start_date = Date{2020, 9, 1};
    student.raw_data_json = raw_row(student);
    const std::int64_t id = session.insert(students, to_insert_values(student));
    if (i % 4 == 0) {
      DataQualityIssue finding;
      finding.entity_type = "student";
      finding.entity_id = id;
      finding.check_key = "missing_education_id";
      finding.severity = "Figyelmeztetés";
      finding.title = "Hiányzó adat";
      finding.description = "Hiányzó adat";
      session.insert(findings, to_insert_values(finding));
    }
  }
  session.commit();
}

// The application in a temporary folder: a finished installation with one selected school year holding
// the students above, served from a background thread for the whole run.
bench::ServedApp& people_app() {
  static bench::ServedApp app("dorvas-people-bench");
  [[maybe_unused]] static const bool seeded = [] {
    Session session = SessionLocal();
    const std::int64_t year = bench::make_finished_installation(session, "Kossuth Lajos Általános Iskola");
    select_school_year_workspace(session, year, MakeCurrent::yes);
    seed_students(year);
    app.log_in();
    return true;
  }();
  return app;
}

void get_people_page(benchmark::State& state, const std::string& target) {
  bench::ServedApp& app = people_app();
  const std::string request = app.request(target);
  bench::HttpConnection connection(app.port());
  std::int64_t failures = 0;
  std::size_t bytes = 0;
  std::vector<double> milliseconds;
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto [status, size] = connection.get(request);
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (status != 200) ++failures;
    bytes = size;
  }
  // Each request's own time: the goals are p95 figures, and a busy machine's stalls show in the tail.
  state.counters["p50_ms"] = percentile(milliseconds, 0.5);
  state.counters["p95_ms"] = percentile(milliseconds, 0.95);
  // The CPU time of the whole process (server thread and client) per request: on a busy machine the wall
  // time also holds the waits for a free core.
  state.counters["cpu_ms_per_request"] =
      (process_cpu_ms() - cpu_before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["body_kB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_WholeStudentListOverHttp(benchmark::State& state) {
  get_people_page(state, "/students?page_size=%C3%96sszes");
  // The page itself, for comparing two builds' pages byte for byte.
  if (const char* file = std::getenv("DORVAS_PEOPLE_BENCH_BODY"); file != nullptr && *file != '\0') {
    bench::HttpConnection connection(people_app().port());
    std::ofstream(file, std::ios::binary)
        << connection.exchange(people_app().request("/students?page_size=%C3%96sszes")).body;
  }
}
BENCHMARK(BM_WholeStudentListOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FirstStudentPageOverHttp(benchmark::State& state) { get_people_page(state, "/students"); }
BENCHMARK(BM_FirstStudentPageOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QuickSearchOverHttp(benchmark::State& state) { get_people_page(state, "/api/search?q=ki"); }
BENCHMARK(BM_QuickSearchOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

// The list read alone: query, Hungarian order and row mapping of all 5,000 students.
void BM_GetStudentsInProcess(benchmark::State& state) {
  people_app();
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Session session = get_db();
    benchmark::DoNotOptimize(get_students(session, {}));
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_ms"] = percentile(milliseconds, 0.5);
  state.counters["p95_ms"] = percentile(milliseconds, 0.95);
}
BENCHMARK(BM_GetStudentsInProcess)->Unit(benchmark::kMillisecond);

// The same without the stored registry rows, as the list page reads them.
void BM_GetStudentsWithoutStoredRowInProcess(benchmark::State& state) {
  people_app();
  for (auto _ : state) {
    Session session = get_db();
    benchmark::DoNotOptimize(get_students(session, {}, StoredRow::left_out));
  }
}
BENCHMARK(BM_GetStudentsWithoutStoredRowInProcess)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
