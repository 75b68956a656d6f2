// Undo and redo through the timetable history on the made-up school (tests/support/timetable_fixture.h),
// on a database file: one recorded move, then undo and redo in turn, each including its fingerprints and
// the engine's preview and commit (SQLite's commit included). BM_AuthoritativeFingerprint is the
// fingerprint alone (three queries over every card and placement of the project).
//
// Run: build/bench/timetable_history_bench (RelWithDebInfo). Goal at 1,500 cards: undo and redo <= 30 ms,
// and at 3,000 (2,970 made) within the same 30 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SESSION_ID = "benchmark-session";

struct HistorySchool {
  explicit HistorySchool(const testing::TimetableFixtureSize& size) : folder("dorvas-history-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, 1, "Órarend", size).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
    const std::optional<TimetableWorkspace> active = get_active_workspace(session);
    scope = HistoryScope{active->school_year_workspace_id.value_or(0), project};
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, project);
    for (const TimetablePlacement& placement : snapshot.placements) {
      const auto card = std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                     [&](const auto& c) { return c.id == placement.lesson_card_id; });
      if (!card->is_locked && card->frequency == "weekly" && placement.validity_start)
        move_placement = placement.id;
    }
    // One recorded move to undo and redo.
    TimetableEditCommand move;
    move.intent = EditIntent::move;
    move.project_id = project;
    move.placement_id = move_placement;
    move.day = "Péntek";
    move.period = 8;
    TimetableEditService edits(session, signer, snapshots);
    const TimetableEditResult shown = edits.preview(move);
    const auto [done, state] =
        history.commit_new(SESSION_ID, session, signer, snapshots, move, shown.preview_token, true);
    recorded = done.committed;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
  std::int64_t move_placement = 0;
  HistoryScope scope;
  const PreviewTokenSigner signer = PreviewTokenSigner::with_random_key();
  SnapshotKeeper snapshots;
  TimetableHistoryStore history;
  bool recorded = false;
};

HistorySchool& history_school(int cards) {
  static std::map<int, std::unique_ptr<HistorySchool>> schools;
  auto& found = schools[cards];
  if (!found)
    found = std::make_unique<HistorySchool>(cards == 300    ? testing::MEDIUM_SCHOOL
                                            : cards == 3000 ? testing::DOUBLE_SCHOOL
                                                            : testing::FULL_SCHOOL);
  return *found;
}

// Each iteration is one undo or one redo, in turn (whichever the stacks allow: the framework runs the
// loop several times).
void BM_UndoRedoMove(benchmark::State& state) {
  HistorySchool& s = history_school(static_cast<int>(state.range(0)));
  if (!s.recorded) {
    state.SkipWithError("the move was not recorded");
    return;
  }
  for (auto _ : state) {
    const bool undo = s.history.sizes(SESSION_ID, s.scope).undo_count > 0;
    Session session = bench::year_session(s.engine);
    const HistoryActionResult result = undo
                                           ? s.history.undo(SESSION_ID, session, s.signer, s.snapshots, true)
                                           : s.history.redo(SESSION_ID, session, s.signer, s.snapshots, true);
    if (result.status != HistoryStatus::success) {
      state.SkipWithError(("not undone or redone: " + result.code).c_str());
      break;
    }
  }
}
BENCHMARK(BM_UndoRedoMove)->Arg(300)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuthoritativeFingerprint(benchmark::State& state) {
  HistorySchool& s = history_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  std::uint64_t statements = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    benchmark::DoNotOptimize(authoritative_timetable_fingerprint(session, s.scope));
    statements = session.statement_count() - before;
  }
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_AuthoritativeFingerprint)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
