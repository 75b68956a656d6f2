// The data layer under the load of one school's registry: 5,000 students written through the query
// builder in one transaction, and read back in Hungarian name order.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

constexpr int kStudents = 5000;

// Exactly 50 names, as in the given names below: student_name and student_row take indexes modulo
// 50, so a shorter list would be read past its end and a longer one never used in full.
const char* const kFamilyNames[] = {
    "Kovács",  "Szabó",   "Tóth",     "Nagy",   "Horváth", "Varga",   "Kiss",     "Molnár", "Németh",
    "Farkas",  "Balogh",  "Papp",     "Takács", "Juhász",  "Lakatos", "Mészáros", "Oláh",   "Simon",
    "Rácz",    "Fekete",  "Szilágyi", "Török",  "Fehér",   "Balázs",  "Gál",      "Kis",    "Szűcs",
    "Kocsis",  "Orsós",   "Pintér",   "Fodor",  "Szalai",  "Sipos",   "Magyar",   "Lukács", "Gulyás",
    "Biró",    "Király",  "Katona",   "László", "Jakab",   "Bogdán",  "Csonka",   "Sándor", "Boros",
    "Fazekas", "Kelemen", "Antal",    "Orosz",  "Somogyi"};
const char* const kGivenNames[] = {
    "Ádám",      "Anna",   "Bence",   "Csenge",  "Dániel",  "Dorina",  "Emese",   "Ervin",  "Flóra",
    "Gergő",     "Hanna",  "Ildikó",  "Jázmin",  "Kristóf", "Lilla",   "Máté",    "Nóra",   "Olivér",
    "Panna",     "Réka",   "Sára",    "Tamás",   "Ünige",   "Zsófia",  "Zsolt",   "Csaba",  "Cecília",
    "Dzsenifer", "Győző",  "Ödön",    "Örs",     "Áron",    "Éva",     "Gyula",   "Ibolya", "Lőrinc",
    "Mátyás",    "Nándor", "Orsolya", "Piroska", "Richárd", "Szilvia", "Teodóra", "Úrsula", "Vilma",
    "Zénó",      "Botond", "Kata",    "Levente", "Ágota"};

// The family name changes with each student and the given name after every 50, so the first 2,500
// pairs are all different: student 51 is "Szabó Anna". From 2,500 on the pairs repeat and a second
// given name is added: student 2,500 is "Kovács Ádám Ervin".
std::string student_name(int i) {
  std::string name = std::string(kFamilyNames[i % 50]) + " " + kGivenNames[(i / 50) % 50];
  if (i >= 2500) name += std::string(" ") + kGivenNames[(i / 7) % 50];
  return name;
}

// Everything follows from `i` alone, so each run writes the same data. The education id is
// 70000000000 + i and thus unique. Days stop at 28, which makes every date valid whatever its
// month.
Assignments student_row(int i) {
  return {
      {"education_id", std::to_string(70000000000 + i)},
      {"full_name", student_name(i)},
      {"mother_name", std::string(kFamilyNames[(i / 3) % 50]) + " " + kGivenNames[(i / 11) % 50]},
      {"birth_date",
       Date{2008 + i % 10, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(1 + i % 28)}},
      {"age", std::int64_t{8 + i % 10}},
      {"gender", std::string(i % 2 == 0 ? "Fiú" : "Lány")},
      {"is_sni", i % 17 == 0},
      {"is_btmn", i % 13 == 0},
      {"om_id", std::string("123456")},
      {"administrative_site_id", std::string("001")},
      {"relationship_status", std::string("Aktív")},
      {"relationship_type", std::string("Tanulói jogviszony")},
      {"relationship_start_date", Date{2020, 9, 1}},
      {"service_type", std::string("Nappali rendszerű iskolai oktatás")},
      {"raw_data_json", std::string(R"({"Oktatási azonosító":")") + std::to_string(70000000000 + i) + "\"}"},
  };
}

std::filesystem::path fresh_database() {
  const auto path = std::filesystem::temp_directory_path() / "dorvas-db-bench.db";
  // The path is the same on every call, so an earlier file has to go first, or the tables would
  // already exist.
  std::filesystem::remove(path);
  Connection connection = sqlite_connection(path);
  // One transaction around the whole schema, so that the statements are not committed one by one.
  connection.execute_script("BEGIN");
  for (const TableDef& table : schema_tables()) {
    for (const std::string& statement : table_ddl(table)) connection.execute_script(statement);
  }
  connection.execute_script("COMMIT");
  return path;
}

// The single commit at the end is what makes all 5,000 inserts one transaction.
void fill(Session& session, const TableDef& students) {
  for (int i = 0; i < kStudents; ++i) session.insert(students, student_row(i));
  session.commit();
}

void BM_InsertStudentsInOneTransaction(benchmark::State& state) {
  const TableDef& students = require_table("students");
  for (auto _ : state) {
    // Creating the file and the schema is kept out of the measurement, yet has to happen in each
    // iteration, since every fill needs empty tables.
    state.PauseTiming();
    const auto path = fresh_database();
    auto engine = create_sqlite_engine(path);
    Session session(engine);
    session.count(Query(students));  // the connection is open before timing starts
    state.ResumeTiming();
    fill(session, students);
  }
  // Gives the report a rate in students, not in whole fills.
  state.SetItemsProcessed(state.iterations() * kStudents);
}
BENCHMARK(BM_InsertStudentsInOneTransaction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadStudentsInHungarianNameOrder(benchmark::State& state) {
  const TableDef& students = require_table("students");
  const auto path = fresh_database();
  auto engine = create_sqlite_engine(path);
  {
    // Filled in a session of its own that ends with the block, so the reads measured below start
    // from a new one.
    Session session(engine);
    fill(session, students);
  }
  Session session(engine);
  // Built once outside the loop, so only running it and collecting its rows is timed.
  const Query query = Query(students).order_by("full_name", Direction::asc, Collation::hungarian);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = session.select(query);
    rows = result.size();
    // Keeps the compiler from discarding a result that nothing else uses.
    benchmark::DoNotOptimize(result);
  }
  // Checked after the loop, on the last result, so it costs no measured time; a wrong count marks
  // the benchmark as failed instead of reporting a misleading speed.
  if (rows != kStudents) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(state.iterations() * kStudents);
}
BENCHMARK(BM_ReadStudentsInHungarianNameOrder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace dorvas
