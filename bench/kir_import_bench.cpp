// The KIR student import of a 5,000-row export: into an empty school year (persons, quality rules and
// findings included), and the same file again (every row unchanged, findings regenerated with their
// decisions).
//
//   kir_import_bench                 the timings (Google Benchmark flags apply)
//
// The export is written once by the tests' fixture builder into the temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/logging.h"
#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/db/session_info.h"
#include "app/models/schema.h"
#include "app/services/imports/kir_import.h"
#include "bench/support/bench_app.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

constexpr int kKirImportStudents = 5000;

constexpr const char* kKirImportScratchPrefix = "dorvas-kir-import-bench";

// Student n of the export: the sample values, with the share of data problems a real export has: one
// student in ten still active with an end date, one in twenty without a service type, one in fifty with
// "44" in a date column.
std::vector<Value> student(int n) {
  std::vector<Value> row;
  for (const KirColumn& column : STUDENT_COLUMN_MAP) {
    Value value = testing::kir_sample_value(KirKind::student, column.field, n);
    if (column.field == "relationship_end_date" && n % 10 != 0) value = Value();
    if (column.field == "service_type" && n % 20 == 0) value = Value();
    if (column.field == "kir_reported_at" && n % 50 == 0) value = std::string("44");
    row.push_back(std::move(value));
  }
  return row;
}

const fs::path& kir_export_path() {
  static const bench::ScratchFolder folder(kKirImportScratchPrefix);
  static const fs::path path = [] {
    std::vector<std::vector<Value>> rows = {testing::kir_header_row(KirKind::student)};
    for (int n = 1; n <= kKirImportStudents; ++n) rows.push_back(student(n));
    const fs::path out = folder.path() / "ktan_031234_001_20250901_120000_tanulo_aktualis_teljes.xlsx";
    testing::write_xlsx(out, {{"Oldal1", rows}});
    return out;
  }();
  return path;
}

// A new database with the whole schema and one school year (id 1) whose setup is done.
void create_kir_database(const fs::path& path) { bench::create_year_database(path); }

void check(const KirImportResult& result, std::int64_t expected_new, std::int64_t expected_unchanged) {
  if (result.dorvas_import_summary.new_count != expected_new ||
      result.dorvas_import_summary.unchanged != expected_unchanged) {
    throw std::runtime_error("unexpected import counts");
  }
}

void BM_ImportIntoEmptyYear(benchmark::State& state) {
  const fs::path& file = kir_export_path();
  bench::ScratchFolder folder(kKirImportScratchPrefix);
  const fs::path empty = folder.path() / "empty.db";
  create_kir_database(empty);
  std::int64_t findings = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = folder.path() / ("app" + std::to_string(++round) + ".db");
    fs::copy_file(empty, db);
    auto engine = create_sqlite_engine(db);
    Session session = bench::year_session(engine);
    state.ResumeTiming();

    const KirImportResult result = import_kir_export(session, file, KirKind::student);

    state.PauseTiming();
    check(result, kKirImportStudents, 0);
    findings = result.batch.warning_count + result.batch.error_count;
    session.close();
    engine->dispose();
    fs::remove(db);
    state.ResumeTiming();
  }
  state.counters["rows"] = kKirImportStudents;
  state.counters["findings"] = static_cast<double>(findings);
}

void BM_ImportSameFileAgain(benchmark::State& state) {
  const fs::path& file = kir_export_path();
  bench::ScratchFolder folder(kKirImportScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  create_kir_database(db);
  auto engine = create_sqlite_engine(db);
  {
    Session session = bench::year_session(engine);
    check(import_kir_export(session, file, KirKind::student), kKirImportStudents, 0);
  }
  for (auto _ : state) {
    Session session = bench::year_session(engine);
    const KirImportResult result = import_kir_export(session, file, KirKind::student);
    state.PauseTiming();
    check(result, 0, kKirImportStudents);
    state.ResumeTiming();
  }
  state.counters["rows"] = kKirImportStudents;
}

BENCHMARK(BM_ImportIntoEmptyYear)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ImportSameFileAgain)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace dorvas
