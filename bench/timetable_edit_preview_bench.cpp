// Edit previews and commits through TimetableEditService on the made-up school
// (tests/support/timetable_fixture.h), on a database file:
//   - BM_PreviewRandomMove/<cards>/<shared>: 1,000 previews of random moves, p50 and p95 per preview.
//     shared 0: one service per preview, as one request previews one drop (the project snapshot is
//     loaded each time); shared 1: one service for all, so the snapshot is loaded once (the simulation,
//     fingerprint and token alone). "statements" is the session's statement count of one preview: the
//     same at 300 and 1,500 cards.
//   - BM_CommitMove/<cards>: commit of a previewed move, SQLite's commit included (the preview is not
//     timed); the lesson goes back and forth between two free slots. At 300, 1,500 and 3,000 cards
//     (2,970 made): a commit's work follows what the command changed, not the project's size.
//   - BM_WarnedMoveWithSwapPreviews/<cards>: one request: a warned move and 12 swap previews.
//   - BM_ReconcileTwoCells/<cards>: the two cells of a class view a page draws again after a move.
// The sizes 750 (746 made) and 3,000 (2,970) are four times the cards apart: what an edit touches is one
// lesson's teacher, class, room and slot, so its cost should hardly grow between them.
//
// Run: build/bench/timetable_edit_preview_bench (RelWithDebInfo). Goals at 1,500 cards: preview p95
// <= 10 ms, commit <= 30 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "app/app/timetable/lesson_card_payloads.h"
#include "app/app/timetable/page_helpers.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/editor_cells.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::percentile;

struct PreviewSchool {
  explicit PreviewSchool(const testing::TimetableFixtureSize& size) : folder("dorvas-edit-preview-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, 1, "Órarend", size).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
    get_active_workspace(session);
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, project);
    std::map<std::int64_t, int> per_card;
    for (const TimetablePlacement& placement : snapshot.placements) ++per_card[placement.lesson_card_id];
    for (const TimetablePlacement& placement : snapshot.placements) {
      const auto card = std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                     [&](const auto& c) { return c.id == placement.lesson_card_id; });
      if (card->is_locked || card->frequency != "weekly" || !placement.validity_start) continue;
      movable.push_back(placement.id);
      if (per_card[card->id] == 1 && card->weekly_weight == 1.0) swappable.push_back(placement.id);
    }
    std::map<std::int64_t, std::string> target_names;
    for (const ScheduleTarget& target : snapshot.targets) target_names[target.id] = target.kreta_name;
    for (const TimetablePlacement& placement : snapshot.placements) {
      const auto card = std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                     [&](const auto& c) { return c.id == placement.lesson_card_id; });
      if (card->schedule_target_id && placement.validity_start)
        shown.push_back({card->id, placement.day, placement.period, target_names[*card->schedule_target_id]});
    }
    // A lesson that collides somewhere: the first planted clash's slot is occupied by its teacher.
    warned_target = snapshot.placements.front();
  }

  TimetableEditCommand move(std::int64_t placement, std::string day, std::int64_t period) const {
    TimetableEditCommand out;
    out.intent = EditIntent::move;
    out.project_id = project;
    out.placement_id = placement;
    out.day = std::move(day);
    out.period = period;
    return out;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
  std::vector<std::int64_t> movable;
  std::vector<std::int64_t> swappable;
  struct ShownLesson {
    std::int64_t card_id = 0;
    std::string day;
    std::int64_t period = 0;
    std::string class_name;  // the KRÉTA name of the card's target
  };
  std::vector<ShownLesson> shown;  // placed lessons of a target, as a class view shows them
  TimetablePlacement warned_target;
  const PreviewTokenSigner signer = PreviewTokenSigner::with_random_key();
  SnapshotKeeper snapshots;
};

// Half the full school (746 cards made): with the double school (2,970) four times the cards in one run.
constexpr testing::TimetableFixtureSize HALF_SCHOOL{20, 50, 40, 3, 50, 15, 750};

PreviewSchool& preview_school(int cards) {
  static std::map<int, std::unique_ptr<PreviewSchool>> schools;
  auto& found = schools[cards];
  if (!found)
    found = std::make_unique<PreviewSchool>(cards == 300    ? testing::MEDIUM_SCHOOL
                                            : cards == 750  ? HALF_SCHOOL
                                            : cards == 3000 ? testing::DOUBLE_SCHOOL
                                                            : testing::FULL_SCHOOL);
  return *found;
}

void BM_PreviewRandomMove(benchmark::State& state) {
  PreviewSchool& s = preview_school(static_cast<int>(state.range(0)));
  const bool shared = state.range(1) != 0;
  Session session = bench::year_session(s.engine);
  TimetableEditService shared_service(session, s.signer, s.snapshots);
  std::mt19937 random(28);
  std::vector<double> milliseconds;
  std::uint64_t statements = 0;
  for (auto _ : state) {
    const std::int64_t placement = s.movable[random() % s.movable.size()];
    const TimetableEditCommand command =
        s.move(placement, std::string(TIMETABLE_DAYS[random() % TIMETABLE_DAYS.size()]),
               static_cast<std::int64_t>(random() % 8) + 1);
    const std::uint64_t before = session.statement_count();
    const auto start = Clock::now();
    if (shared) {
      benchmark::DoNotOptimize(shared_service.preview(command).status);
    } else {
      TimetableEditService service(session, s.signer, s.snapshots);
      benchmark::DoNotOptimize(service.preview(command).status);
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    statements = session.statement_count() - before;
  }
  state.counters["p50_ms"] = percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = percentile(milliseconds, 0.95);
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_PreviewRandomMove)
    ->Args({300, 0})
    ->Args({750, 0})
    ->Args({1500, 0})
    ->Args({3000, 0})
    ->Args({300, 1})
    ->Args({750, 1})
    ->Args({1500, 1})
    ->Args({3000, 1})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

void BM_CommitMove(benchmark::State& state) {
  PreviewSchool& s = preview_school(static_cast<int>(state.range(0)));
  const std::int64_t placement = s.movable.back();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session session = bench::year_session(s.engine);
    TimetableEditService service(session, s.signer, s.snapshots);
    // Two slots outside the fixture's periods of most lessons: back and forth.
    TimetableEditCommand command = s.move(placement, "Péntek", (round++ % 2) ? 7 : 8);
    TimetableEditResult shown = service.preview(command);
    if (!shown.preview_token) {
      // The lesson already stands there (a run starts where the one before left it): a move onto its own
      // slot changes nothing and is refused, so the other slot.
      command = s.move(placement, "Péntek", (round++ % 2) ? 7 : 8);
      shown = service.preview(command);
    }
    state.ResumeTiming();
    const TimetableEditResult done = service.commit(command, shown.preview_token, true);
    if (!done.committed) state.SkipWithError("the move was not committed");
  }
}
BENCHMARK(BM_CommitMove)
    ->Arg(300)
    ->Arg(750)
    ->Arg(1500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WarnedMoveWithSwapPreviews(benchmark::State& state) {
  PreviewSchool& s = preview_school(static_cast<int>(state.range(0)));
  const std::int64_t placement = s.swappable.back();
  for (auto _ : state) {
    Session session = bench::year_session(s.engine);
    TimetableEditService service(session, s.signer, s.snapshots);
    benchmark::DoNotOptimize(
        service.preview(s.move(placement, s.warned_target.day, s.warned_target.period)).status);
    for (int i = 0; i < 12; ++i) {
      TimetableEditCommand swap;
      swap.intent = EditIntent::swap;
      swap.project_id = s.project;
      swap.placement_id = placement;
      swap.swap_placement_id = s.swappable[static_cast<std::size_t>(i) % (s.swappable.size() - 1)];
      benchmark::DoNotOptimize(service.preview(swap).status);
    }
  }
}
BENCHMARK(BM_WarnedMoveWithSwapPreviews)
    ->Arg(300)
    ->Arg(750)
    ->Arg(1500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reconcile of two cells of a class view after a move (the card's old slot and a new one), in
// process: the cells the editor draws again and the payloads of their lessons, as the route reads them.
void BM_ReconcileTwoCells(benchmark::State& state) {
  PreviewSchool& s = preview_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  const TimetableSettings settings = _timetable_settings(session);
  std::mt19937 random(38);
  std::vector<double> milliseconds;
  std::size_t lessons = 0;
  for (auto _ : state) {
    const PreviewSchool::ShownLesson& lesson = s.shown[random() % s.shown.size()];
    const auto start = Clock::now();
    EditorCellsAsk ask{"class",
                       lesson.class_name,
                       {{lesson.day, lesson.period},
                        {std::string(TIMETABLE_DAYS[random() % TIMETABLE_DAYS.size()]),
                         static_cast<std::int64_t>(random() % 8) + 1}},
                       {lesson.card_id},
                       "Minden héten",
                       Value{},
                       s.project,
                       settings.days,
                       settings.periods};
    const EditorCells grid = editor_cells(session, ask);
    std::vector<DescribedCard> described;
    for (const EditorCell& cell : grid.cells) {
      for (const PlacedLesson& shown : cell.lessons) described.push_back({&shown.card, &shown.placement});
    }
    benchmark::DoNotOptimize(lesson_card_payloads(session, described).size());
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    lessons += described.size();
  }
  session.rollback();
  state.counters["p50_ms"] = percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = percentile(milliseconds, 0.95);
  state.counters["lessons_per_reconcile"] =
      static_cast<double>(lessons) / static_cast<double>(std::max<std::size_t>(milliseconds.size(), 1));
}
BENCHMARK(BM_ReconcileTwoCells)->Arg(750)->Arg(3000)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
