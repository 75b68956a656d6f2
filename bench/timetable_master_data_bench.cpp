// Timetable master data on the full made-up school (tests/support/timetable_fixture.h): its five KRÉTA
// master-data workbooks imported one after another into an empty project, and the master-data page's
// read model on the fixture project with the number of builder statements it runs.
//
// Run: build/bench/timetable_master_data_bench (RelWithDebInfo). Targets: the five imports <= 300 ms in
// all; the overview <= 20 ms in a number of statements that does not grow with the project.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/imports/kreta_master_import.h"
#include "app/services/timetable/project_upkeep/manual_master_data.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
constexpr const char* kMasterDataScratchPrefix = "dorvas-master-data-bench";
using bench::kYear;

void create_master_data_database(const fs::path& path) { bench::create_year_database(path); }

std::int64_t add_empty_project(Session& session, const std::string& name) {
  TimetableWorkspace project;
  project.school_year_workspace_id = kYear;
  project.name = name;
  project.school_year = "2026/2027";
  project.creation_mode = "kreta_imports";
  const std::int64_t id = session.insert(require_table("timetable_workspaces"), to_insert_values(project));
  session.commit();
  return id;
}

// Each round imports into a new database, so the employee export's shared teachers are new every time.
void BM_ImportFiveMasterDataWorkbooks(benchmark::State& state) {
  bench::ScratchFolder folder(kMasterDataScratchPrefix);
  const auto books = testing::write_master_data_workbooks(folder.path() / "kreta", testing::FULL_SCHOOL);
  int round = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = folder.path() / ("app" + std::to_string(++round) + ".db");
    create_master_data_database(db);
    auto engine = create_sqlite_engine(db);
    Session session = bench::year_session(engine);
    const std::int64_t project = add_empty_project(session, "Üres");
    state.ResumeTiming();
    rows = 0;
    for (const auto& book : books) {
      const TimetableImportResult result = import_kreta_master_data(session, book.path, book.kind, project);
      rows += result.batch.imported_count;
    }
    state.PauseTiming();
    if (rows != 80 - 6 + 40 + 100 + 50 + 30)
      throw std::runtime_error("rows missing: " + std::to_string(rows));
    session.close();
    engine->dispose();
    fs::remove(db);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ManualMasterOverview(benchmark::State& state) {
  bench::ScratchFolder folder(kMasterDataScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  create_master_data_database(db);
  auto engine = create_sqlite_engine(db);
  std::int64_t project = 0;
  {
    Session session = bench::year_session(engine);
    project =
        testing::build_timetable_fixture(session, kYear, "Minta órarend", testing::FULL_SCHOOL).project_id;
    session.commit();
  }
  Session session = bench::year_session(engine);
  std::uint64_t statements = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const auto sections = manual_master_overview(session, project);
    statements = session.statement_count() - before;
    rows = 0;
    for (const auto& section : sections) rows += section.rows.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["statements"] = static_cast<double>(statements);
  session.close();
  engine->dispose();
}

BENCHMARK(BM_ImportFiveMasterDataWorkbooks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ManualMasterOverview)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace dorvas
