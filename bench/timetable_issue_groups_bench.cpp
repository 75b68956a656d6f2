// The cards page's lesson card table with its issue payloads, and the conflicts page's issue state and
// the detail rows of one page of 25 groups, on the made-up schools of tests/support/timetable_fixture.h
// (1,500 and 300 cards), conflicts regenerated once.
//
// Run: build/bench/timetable_issue_groups_bench (RelWithDebInfo). Target: the table <= 20 ms on the full
// school, with the same number of statements for both schools (counter `statements`).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/app/timetable/issue_details.h"
#include "app/app/timetable/lesson_card_table.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/cards/project_card_rows.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

struct GroupsSchool {
  explicit GroupsSchool(const testing::TimetableFixtureSize& size) : folder("dorvas-issue-groups-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, 1, "Órarend", size).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
  }

  Session bound_session() {
    Session session = bench::year_session(engine);
    const auto found = find_workspace(session, project);
    set_workspace_context(session, &*found);
    return session;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
};

GroupsSchool& groups_school(bool full) {
  static GroupsSchool full_school(testing::FULL_SCHOOL);
  static GroupsSchool medium_school(testing::MEDIUM_SCHOOL);
  return full ? full_school : medium_school;
}

void BM_LessonCardTableRows(benchmark::State& state) {
  GroupsSchool& s = groups_school(state.range(0) == 1500);
  Session session = s.bound_session();
  std::size_t rows = 0;
  std::uint64_t statements = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const std::vector<LessonCardTableRow> table = _lesson_card_table_rows(session);
    statements = session.statement_count() - before;
    rows = table.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["cards"] = static_cast<double>(rows);
  state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_LessonCardTableRows)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The share of the table that is reading: the project's rows, loaded once per table.
void BM_ProjectRowsLoad(benchmark::State& state) {
  GroupsSchool& s = groups_school(true);
  Session session = s.bound_session();
  for (auto _ : state) {
    const ProjectRows rows = load_project_rows(session, s.project);
    benchmark::DoNotOptimize(rows.cards.data());
  }
}
BENCHMARK(BM_ProjectRowsLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimetableIssueState(benchmark::State& state) {
  GroupsSchool& s = groups_school(true);
  Session session = s.bound_session();
  std::size_t groups = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const TimetableIssueState issues = _timetable_issue_state(session, s.project);
    groups = issues.groups.size();
    for (const TimetableIssueGroup& group : issues.groups) rows += group.members.size();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_TimetableIssueState)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the conflicts page does for one page: the state, then the detail rows of the page's 25 primaries
// with every project row as related rows.
void BM_IssuePageOf25Groups(benchmark::State& state) {
  GroupsSchool& s = groups_school(true);
  Session session = s.bound_session();
  for (auto _ : state) {
    const std::vector<TimetableConflict> conflicts = project_conflict_rows(session, s.project);
    const TimetableIssueState issues = _timetable_issue_state(session, s.project, conflicts);
    std::vector<TimetableConflict> page;
    for (std::size_t i = 0; i < issues.active.size() && page.size() < 25; ++i)
      page.push_back(issues.active[i].primary());
    const std::vector<ConflictDetailRow> rows =
        _timetable_conflict_detail_rows(session, page, conflicts, s.project);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_IssuePageOf25Groups)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
