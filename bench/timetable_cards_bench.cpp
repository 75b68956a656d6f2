// The card panel of the editor on the made-up school (tests/support/timetable_fixture.h), which leaves
// every tenth card unplaced, with another tenth taken off the grid (about 300 unplaced of 1,500): the
// unplaced list, its bundle keys and the sections of one class view together, as the editor asks for them
// after every drop; and one hand-made card created with the conflict regeneration that follows it. The
// "statements" counter is the session's statement count of one round: the panel's must be the same at 300 and
// 1,500 cards.
//
// Run: build/bench/timetable_cards_bench (RelWithDebInfo). Target for the panel at 1,500 cards: <= 20 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/cards/card_bundles.h"
#include "app/services/timetable/cards/lesson_cards.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

struct CardsSchool {
  explicit CardsSchool(const testing::TimetableFixtureSize& size) : folder("dorvas-cards-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    const testing::TimetableFixture fixture = testing::build_timetable_fixture(session, 1, "Órarend", size);
    project = fixture.project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
    get_active_workspace(session);
    const Row first_class = session.get(table_of<ScheduleTarget>(), fixture.class_target_ids.front()).value();
    class_name = std::get<std::string>(first_class["kreta_name"]);
    target_id = fixture.group_target_ids.front();
    unplaced = unplaced_cards(session, {}, project).count;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
  std::string class_name;
  std::int64_t target_id = 0;
  std::int64_t unplaced = 0;
};

CardsSchool& cards_school(int cards) {
  static std::map<int, std::unique_ptr<CardsSchool>> schools;
  auto& found = schools[cards];
  if (!found)
    found = std::make_unique<CardsSchool>(cards == 300 ? testing::MEDIUM_SCHOOL : testing::FULL_SCHOOL);
  return *found;
}

void BM_CardPanel(benchmark::State& state) {
  CardsSchool& s = cards_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  std::uint64_t statements = 0;
  std::size_t keys = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const UnplacedResult unplaced = unplaced_cards(session, {}, s.project);
    keys = unplaced_card_bundle_keys(session, unplaced.rows, s.project).size();
    benchmark::DoNotOptimize(class_view_unplaced_sections(session, s.class_name, {}, s.project).size());
    statements = session.statement_count() - before;
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["unplaced"] = static_cast<double>(s.unplaced);
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_CardPanel)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three parts of the panel alone, to see where its time goes.
void BM_UnplacedList(benchmark::State& state) {
  CardsSchool& s = cards_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  for (auto _ : state) benchmark::DoNotOptimize(unplaced_cards(session, {}, s.project).count);
}
BENCHMARK(BM_UnplacedList)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BundleKeys(benchmark::State& state) {
  CardsSchool& s = cards_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  const UnplacedResult unplaced = unplaced_cards(session, {}, s.project);
  for (auto _ : state)
    benchmark::DoNotOptimize(unplaced_card_bundle_keys(session, unplaced.rows, s.project).size());
}
BENCHMARK(BM_BundleKeys)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassViewSections(benchmark::State& state) {
  CardsSchool& s = cards_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  for (auto _ : state)
    benchmark::DoNotOptimize(class_view_unplaced_sections(session, s.class_name, {}, s.project).size());
}
BENCHMARK(BM_ClassViewSections)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

// One card of 1 hour for a group: the insert, the commit and the project's regeneration. The card is
// deleted again outside the timing (which regenerates once more), so every round starts from one state.
void BM_CreateLessonCard(benchmark::State& state) {
  CardsSchool& s = cards_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  LessonCardInput input;
  input.subject_name = "Matematika";
  input.teacher_name = "Próba Tanár";
  input.target_id = s.target_id;
  input.weekly_hours = Value(std::int64_t{1});
  for (auto _ : state) {
    const CreatedLessonCards created = create_lesson_card(session, input, s.project);
    state.PauseTiming();
    delete_lesson_card(session, created.card.id, s.project);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateLessonCard)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
