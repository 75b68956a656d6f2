// The KIR student import of a 5,000-row and a 20,000-row export: into an empty school year (persons,
// quality rules and findings included), the same file again (every row unchanged, findings regenerated
// with their decisions), a replacement of the students the same file brought (every person removed and
// created again), the students' findings recomputed alone, and the import centre's pre-flight followed by the
// import, as its route runs them.
//
//   kir_import_bench                 the timings (Google Benchmark flags apply); /5000 and /20000 are the
//                                    rows of the export
//
// Each export is written once by the tests' fixture builder into the temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/checks/person_quality_rules.h"
#include "app/core/logging.h"
#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/db/session_info.h"
#include "app/findings/finding_lifecycle.h"
#include "app/importers/kir_export_reader.h"
#include "app/models/schema.h"
#include "app/services/import_registry/kir_import.h"
#include "bench/support/bench_app.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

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

// The export of `students` rows, written on first use.
const fs::path& kir_export_path(int students) {
  static const bench::ScratchFolder folder(kKirImportScratchPrefix);
  static std::map<int, fs::path> paths;
  auto [it, added] = paths.try_emplace(students);
  if (added) {
    std::vector<std::vector<Value>> rows = {testing::kir_header_row(KirKind::student)};
    for (int n = 1; n <= students; ++n) rows.push_back(student(n));
    const fs::path dir = folder.path() / std::to_string(students);
    fs::create_directories(dir);
    it->second = dir / "ktan_031234_001_20250901_120000_tanulo_aktualis_teljes.xlsx";
    testing::write_xlsx(it->second, {{"Oldal1", rows}});
  }
  return it->second;
}

// A new database with the whole schema and one school year (id 1) whose setup is done.
void create_kir_database(const fs::path& path) { bench::create_year_database(path); }

void check(const KirImportResult& result, std::int64_t expected_new, std::int64_t expected_unchanged) {
  if (result.dorvas_import_summary.new_count != expected_new ||
      result.dorvas_import_summary.unchanged != expected_unchanged) {
    throw std::runtime_error("unexpected import counts");
  }
}

// A new database at `path` whose school year already holds the `students` of `file`, imported once.
std::shared_ptr<Engine> year_holding(const fs::path& path, const fs::path& file, int students) {
  create_kir_database(path);
  std::shared_ptr<Engine> engine = create_sqlite_engine(path);
  Session session = bench::year_session(engine);
  check(import_kir_export(session, file, KirKind::student), students, 0);
  return engine;
}

void BM_ImportIntoEmptyYear(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  const fs::path& file = kir_export_path(students);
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
    check(result, students, 0);
    findings = result.batch.warning_count + result.batch.error_count;
    session.close();
    engine->dispose();
    fs::remove(db);
    state.ResumeTiming();
  }
  state.counters["rows"] = students;
  state.counters["findings"] = static_cast<double>(findings);
}

void BM_ImportSameFileAgain(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  const fs::path& file = kir_export_path(students);
  bench::ScratchFolder folder(kKirImportScratchPrefix);
  const std::shared_ptr<Engine> engine = year_holding(folder.path() / "app.db", file, students);
  for (auto _ : state) {
    Session session = bench::year_session(engine);
    const KirImportResult result = import_kir_export(session, file, KirKind::student);
    state.PauseTiming();
    check(result, 0, students);
    state.ResumeTiming();
  }
  state.counters["rows"] = students;
}

// A replacement, as the import centre's "replace" runs it: every round removes the students the previous
// round imported (with their findings) and imports the same file anew, so each round deletes and creates
// every person.
void BM_ReplaceImport(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  const fs::path& file = kir_export_path(students);
  bench::ScratchFolder folder(kKirImportScratchPrefix);
  const std::shared_ptr<Engine> engine = year_holding(folder.path() / "app.db", file, students);
  for (auto _ : state) {
    Session session = bench::year_session(engine);
    const KirImportResult result =
        import_kir_export(session, file, KirKind::student, Commit::yes, Replace::yes);
    state.PauseTiming();
    check(result, students, 0);
    state.ResumeTiming();
  }
  state.counters["rows"] = students;
}

// The students' quality findings recomputed as an import recomputes them (every finding of the kind
// removed and found again, inside the decision-preserving scope), in a year holding the file's
// students; rolled back after each round.
void BM_RegenerateStudentFindings(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  const fs::path& file = kir_export_path(students);
  bench::ScratchFolder folder(kKirImportScratchPrefix);
  const std::shared_ptr<Engine> engine = year_holding(folder.path() / "app.db", file, students);
  for (auto _ : state) {
    Session session = bench::year_session(engine);
    {
      FindingDecisionScope scope = preserve_finding_decisions(session);
      generate_student_issues(session, Commit::no);
    }
    state.PauseTiming();
    session.rollback();
    state.ResumeTiming();
  }
  state.counters["rows"] = students;
}

// The import centre's KIR road inside the process, without its backup: the re-check and pre-flight of the
// file, then the import of what the pre-flight read, into a school year that already holds its students.
void BM_PreflightAndImport(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  const fs::path& file = kir_export_path(students);
  bench::ScratchFolder folder(kKirImportScratchPrefix);
  const std::shared_ptr<Engine> engine = year_holding(folder.path() / "app.db", file, students);
  for (auto _ : state) {
    Session session = bench::year_session(engine);
    KirExportReading reading(file, KirKind::student);
    validate_recognition(reading.recognition(), KirKind::student);
    const KirPreparedImport prepared = prepare_kir_import(std::move(reading), KirKind::student);
    const KirImportResult result = import_kir_export(session, prepared);
    state.PauseTiming();
    check(result, 0, students);
    state.ResumeTiming();
  }
  state.counters["rows"] = students;
}

BENCHMARK(BM_ImportIntoEmptyYear)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ImportSameFileAgain)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReplaceImport)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RegenerateStudentFindings)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PreflightAndImport)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace dorvas
