// The subject-distribution import on the full made-up school (tests/support/timetable_fixture.h): its
// subject-distribution workbook (about 1,500 lesson cards) read into the fixture project, with "replace"
// and with "merge" over the placed project, conflict regeneration included.
//
// Run: build/bench/timetable_ttf_import_bench (RelWithDebInfo). Target: each <= 300 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/db/engine.h"
#include "app/db/query.h"
#include "app/db/session.h"
#include "app/models/schema.h"
#include "app/services/timetable/imports/ttf_import.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using bench::kYear;

struct School {
  bench::ScratchFolder folder{"dorvas-ttf-import-bench"};
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
  testing::SubjectDistributionWorkbook workbook;

  School() {
    const fs::path db = folder.path() / "app.db";
    bench::create_year_database(db);
    engine = create_sqlite_engine(db);
    Session session = bench::year_session(engine);
    project =
        testing::build_timetable_fixture(session, kYear, "Minta órarend", testing::FULL_SCHOOL).project_id;
    session.commit();
    workbook = testing::write_subject_distribution_workbook(folder.path(), testing::FULL_SCHOOL);
  }
  ~School() { engine->dispose(); }
};

// Every card of the project's subject distribution placed, on a slot of its own where it can.
void place_every_card(Session& session, std::int64_t project) {
  Query cards(require_table("timetable_lesson_cards"));
  cards.select_columns({"id"}).where_eq("workspace_id", project).order_by("id");
  static constexpr const char* kDays[] = {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"};
  std::int64_t index = 0;
  for (const Row& row : session.select(cards)) {
    session.insert(require_table("timetable_placements"), {{"workspace_id", project},
                                                           {"lesson_card_id", row.at(0)},
                                                           {"day", std::string(kDays[index % 5])},
                                                           {"period", index / 5 % 8 + 1}});
    ++index;
  }
  session.commit();
}

// "replace" deletes and writes the same rows each round. "merge" runs over the project the file built,
// with every card placed: each round updates the assignments and cards in place and keeps the placements.
void BM_ImportSubjectDistribution(benchmark::State& state, const char* strategy) {
  School school;
  Session session = bench::year_session(school.engine);
  const bool merge = std::string(strategy) == "merge";
  if (merge) {
    import_tantargyfelosztas(session, school.workbook.path, school.project, std::nullopt, "replace");
    place_every_card(session, school.project);
  }
  std::int64_t imported = 0;
  for (auto _ : state) {
    imported = import_tantargyfelosztas(session, school.workbook.path, school.project, std::nullopt, strategy)
                   .imported_count;
  }
  if (imported != school.workbook.resolved_cells) {
    throw std::runtime_error("cells missing: " + std::to_string(imported));
  }
  state.counters["cards"] = static_cast<double>(school.workbook.cards);
  session.close();
}

BENCHMARK_CAPTURE(BM_ImportSubjectDistribution, replace, "replace")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ImportSubjectDistribution, merge, "merge")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace dorvas
