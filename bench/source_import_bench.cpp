// The KRÉTA student export of 5,000 rows imported into a school year holding 5,000 KIR students: linking,
// field values, the link rebuild, cross-source findings and field conflicts included. Measured twice:
// replacing into a year without KRÉTA data, and merging the very same file again (every row unchanged).
//
//   source_import_bench              the timings (Google Benchmark flags apply)
//
// The export has the share of disagreements a real one has: one row in twenty names a student missing
// from KIR, one student in ten has another mother's name in KRÉTA, one in twenty-five another birth date.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/text_form.h"
#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/db/session_info.h"
#include "app/models/schema.h"
#include "app/services/import_registry/source_import.h"
#include "bench/support/bench_app.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

// Times import_generic_source on one generated KRÉTA file, once into a year without KRÉTA rows and
// once as a merge of the file already imported. The export and the seeded KIR database are each
// built a single time, on first use, from the same small helpers, so a row and a student with the
// same number agree unless the export changes them on purpose. The benchmarks import only into
// copies of the seed. A run whose row counts are not the expected ones throws, so it yields no
// timing.
constexpr int kSourceImportStudents = 5000;

constexpr const char* kSourceImportScratchPrefix = "dorvas-source-import-bench";

// The folder is a function-local static, so the export and the seed outlive each benchmark call
// and serve both benchmarks. The working copies go into folders local to the benchmark functions.
bench::ScratchFolder& scratch() {
  static bench::ScratchFolder folder(kSourceImportScratchPrefix);
  return folder;
}

// Adding to 1000000000 keeps the id at eleven digits without padding: n = 1 gives 71000000001.
std::string education_id(int n) { return "7" + std::to_string(1000000000 + n); }
std::string mother(int n) { return "Anya " + std::to_string(n); }
// Days stop at 28, so every month and year combination is a valid date: n = 7 gives 2017, month 8,
// day 8.
Date birth_date(int n) {
  return Date{2010 + n % 8, static_cast<unsigned>(1 + n % 12), static_cast<unsigned>(1 + n % 28)};
}

const fs::path& source_export_path() {
  static const fs::path path = [] {
    std::vector<std::vector<Value>> rows = {{std::string("Oktatási azonosító"), std::string("Neve"),
                                             std::string("Osztály"), std::string("Tankötelezett"),
                                             std::string("Anyja születési neve"),
                                             std::string("Születési hely"), std::string("Születési idő")}};
    for (int n = 1; n <= kSourceImportStudents; ++n) {
      // Row 20 gets the id of number 5020, beyond the 5,000 seeded students, so no KIR row can
      // match it by id. That makes 250 such rows, and their ids stay distinct.
      const int id = n % 20 == 0 ? kSourceImportStudents + n : n;  // missing from KIR
      const std::string mother_name = n % 10 == 3 ? "Más " + mother(n) : mother(n);
      Date born = birth_date(n);
      // The day moves on by one inside its month, 8 to 9 for n = 7, and 28 wraps to 1, so the date
      // always differs and stays valid. These numbers end in 2 or 7, so they never meet the
      // changed mother's names (ending in 3) or the unknown ids (multiples of 20).
      if (n % 25 == 7) born.day = born.day % 28 + 1;
      rows.push_back({education_id(id), "Tanuló " + std::to_string(n), std::to_string(1 + n % 8) + ".a",
                      std::string("Igen"), mother_name, std::string("Budapest"), born});
    }
    const fs::path out = scratch().path() / "Tanulok_tanugyi_adatai_export.xlsx";
    testing::write_xlsx(out, {{"Tanulók", rows}});
    return out;
  }();
  return path;
}

// A database with the whole schema, one school year (id 1) and its 5,000 KIR students of one KIR batch.
const fs::path& seeded_database() {
  static const fs::path path = [] {
    const fs::path db = scratch().path() / "seed.db";
    Connection connection = sqlite_connection(db);
    // One transaction spans the schema and all inserts; otherwise each of the 5,000 student
    // inserts would commit by itself.
    connection.execute_script("BEGIN");
    bench::create_schema_and_year(connection);
    // The students below carry import_batch_id 1, so this batch goes in first and with a fixed id.
    connection.execute(
        "INSERT INTO import_batches (id, school_year_workspace_id, export_type, filename, stored_path, "
        "file_size, "
        "sheet_names_json, columns_json, row_count, imported_count, skipped_count, warning_count, "
        "error_count, "
        "status, created_at) VALUES (1, 1, 'student', 'ktan.xlsx', '/tmp/ktan.xlsx', 0, '[]', '[]', ?, ?, 0, "
        "0, 0, "
        "'Importálva', '2025-09-01 08:00:00.000000')",
        {std::int64_t{kSourceImportStudents}, std::int64_t{kSourceImportStudents}});
    // Numbers start at 1 as in the export, and the same helpers give the id, name, mother and
    // birth date.
    for (int n = 1; n <= kSourceImportStudents; ++n) {
      connection.execute(
          "INSERT INTO students (school_year_workspace_id, import_batch_id, education_id, full_name, "
          "mother_name, "
          "birth_date, is_sni, is_btmn, individual_work_schedule, guest_student, temporary_relationship, "
          "raw_data_json, created_at, updated_at) VALUES (1, 1, ?, ?, ?, ?, 0, 0, 0, 0, 0, '{}', "
          "'2025-09-01 08:00:00.000000', '2025-09-01 08:00:00.000000')",
          {Value(education_id(n)), Value("Tanuló " + std::to_string(n)), Value(mother(n)),
           Value(date_text(birth_date(n)))});
    }
    connection.execute_script("COMMIT");
    return db;
  }();
  return path;
}

std::int64_t count(Session& session, const char* table) { return session.count(Query(require_table(table))); }

void BM_ReplaceImportIntoKirYear(benchmark::State& state) {
  const fs::path& file = source_export_path();
  bench::ScratchFolder folder(kSourceImportScratchPrefix);
  int round = 0;
  std::int64_t findings = 0, conflicts = 0, values = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = folder.path() / ("app" + std::to_string(++round) + ".db");
    // An import changes the database, so each round starts from a new copy of the seed; the
    // copying and opening are not timed.
    fs::copy_file(seeded_database(), db);
    auto engine = create_sqlite_engine(db);
    Session session = bench::year_session(engine);
    state.ResumeTiming();

    const SourceImportResult result = import_generic_source(session, file, "kreta_students");

    state.PauseTiming();
    // Rows unknown to KIR must be imported too, so the full 5,000 is expected.
    if (result.batch.imported_count != kSourceImportStudents)
      throw std::runtime_error("unexpected imported count");
    // Each round overwrites these, so the counters show the last round, not a sum.
    findings = count(session, "data_quality_issues");
    conflicts = count(session, "field_conflicts");
    values = count(session, "field_values");
    // The session and the engine let go of the database before its file is removed.
    session.close();
    engine->dispose();
    fs::remove(db);
    state.ResumeTiming();
  }
  state.counters["rows"] = kSourceImportStudents;
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["conflicts"] = static_cast<double>(conflicts);
  state.counters["field_values"] = static_cast<double>(values);
}

void BM_MergeSameFileAgain(benchmark::State& state) {
  const fs::path& file = source_export_path();
  bench::ScratchFolder folder(kSourceImportScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  fs::copy_file(seeded_database(), db);
  auto engine = create_sqlite_engine(db);
  {
    // The first import is setup: it stores the rows that the merges then find unchanged. Its
    // session ends with this block, before the loop.
    Session session = bench::year_session(engine);
    import_generic_source(session, file, "kreta_students");
  }
  for (auto _ : state) {
    // Opening the session is timed here, unlike in the replacing benchmark, so the two figures do
    // not cover quite the same work.
    Session session = bench::year_session(engine);
    const SourceImportResult result =
        import_generic_source(session, file, "kreta_students", Commit::yes, Merge::yes);
    state.PauseTiming();
    // All rows unchanged also means that one database can serve every iteration without being
    // reset.
    if (result.dorvas_import_summary.unchanged != kSourceImportStudents)
      throw std::runtime_error("unexpected counts");
    state.ResumeTiming();
  }
  state.counters["rows"] = kSourceImportStudents;
}

BENCHMARK(BM_ReplaceImportIntoKirYear)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_MergeSameFileAgain)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace dorvas
