// The grid read models on the made-up school (tests/support/timetable_fixture.h), at 300 and 1,500
// cards: the daily overview in class and teacher mode, the weekly overview of the whole week, and the
// availability map of one placed lesson dragged over 800 cells of the room overview (also at 750 and
// 3,000 cards, and with the size of its encoded answer, the compact one the page asks for). The "statements"
// counter is the session's statement count of one call: it must be the same at both sizes (no query per
// row, cell or candidate). The map also reports its own phase timings (ms) of the last call.
//
// Run: build/bench/timetable_grid_bench (RelWithDebInfo). Targets at 1,500 cards: each overview <= 20 ms,
// the map <= 15 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app/timetable/availability_answer.h"
#include "app/app/timetable/availability_request.h"
#include "app/core/unicode_text.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/cards/placed_lessons.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/views/availability_map.h"
#include "app/services/timetable/views/daily_overview.h"
#include "app/services/timetable/views/weekly_overview.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

struct GridSchool {
  explicit GridSchool(const testing::TimetableFixtureSize& size) : folder("dorvas-grid-bench") {
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, 1, "Órarend", size).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
    get_active_workspace(session);  // stores the active project

    // A weekly lesson dragged over the room overview: every room row, every day, every period.
    for (const PlacedLesson& lesson : placed_lessons(session, "class", "", "", Value(), project)) {
      if (!lesson.card.is_locked && lesson.card.frequency == "weekly" && lesson.placement.validity_start) {
        map_request = {{"workspace_id", project},
                       {"card_id", lesson.card.id},
                       {"placement_id", lesson.placement.id},
                       {"mode", "room"},
                       {"source_row_key", "room:" + canonical(lesson.placement.room_name.value_or(""))}};
        break;
      }
    }
    nlohmann::json targets = nlohmann::json::array();
    for (const std::string& room : master_names(session, "room", project)) {
      for (const std::string_view day : TIMETABLE_DAYS) {
        for (int period = 1; period <= 8 && targets.size() < AVAILABILITY_MAX_TARGETS; ++period) {
          const std::string row = "room:" + canonical(room);
          targets.push_back({{"key", row + "|" + std::string(day) + "|" + std::to_string(period)},
                             {"row_key", row},
                             {"room_name", room},
                             {"day", day},
                             {"period", period}});
        }
      }
    }
    cells = targets.size();
    map_request["targets"] = std::move(targets);

    // The same lesson in the editor: 800 cells, each of the week's 40 slots twenty times (the editor's
    // whole surface whatever the school's size).
    editor_request = map_request;
    editor_request.erase("mode");
    editor_request.erase("source_row_key");
    nlohmann::json slots = nlohmann::json::array();
    for (int copy = 0; copy < 20; ++copy) {
      for (const std::string_view day : TIMETABLE_DAYS) {
        for (int period = 1; period <= 8; ++period) {
          slots.push_back({{"key", std::to_string(slots.size())}, {"day", day}, {"period", period}});
        }
      }
    }
    editor_request["targets"] = std::move(slots);
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  std::int64_t project = 0;
  nlohmann::json map_request;
  nlohmann::json editor_request;
  SnapshotKeeper snapshots;
  std::size_t cells = 0;
};

GridSchool& grid_school(int cards) {
  static std::map<int, std::unique_ptr<GridSchool>> schools;
  auto& found = schools[cards];
  if (!found) {
    // Half the full school, so that half and double read the growth of four times the cards in one run.
    constexpr testing::TimetableFixtureSize kHalfSchool{20, 50, 40, 3, 50, 15, 750};
    found = std::make_unique<GridSchool>(cards == 300    ? testing::MEDIUM_SCHOOL
                                         : cards == 750  ? kHalfSchool
                                         : cards == 3000 ? testing::DOUBLE_SCHOOL
                                                         : testing::FULL_SCHOOL);
  }
  return *found;
}

void daily(benchmark::State& state, const char* mode) {
  GridSchool& s = grid_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  std::uint64_t statements = 0;
  std::int64_t lessons = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const DailyOverview overview = timetable_daily_overview(session, mode, "Szerda", "Minden héten",
                                                            Value("2026.10.01"), DEFAULT_PERIODS, s.project);
    statements = session.statement_count() - before;
    lessons = overview.visible_lesson_count;
    benchmark::DoNotOptimize(overview.rows.size());
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["lessons"] = static_cast<double>(lessons);
}

void BM_DailyOverviewClass(benchmark::State& state) { daily(state, "class"); }
void BM_DailyOverviewTeacher(benchmark::State& state) { daily(state, "teacher"); }
BENCHMARK(BM_DailyOverviewClass)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DailyOverviewTeacher)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeeklyOverviewClass(benchmark::State& state) {
  GridSchool& s = grid_school(static_cast<int>(state.range(0)));
  Session session = bench::year_session(s.engine);
  const std::vector<std::string> days(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end());
  std::uint64_t statements = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    const std::uint64_t before = session.statement_count();
    const WeeklyOverview overview = timetable_weekly_overview(
        session, "class", days, "Minden héten", Value("2026.10.01"), DEFAULT_PERIODS, s.project);
    statements = session.statement_count() - before;
    items = overview.visible_lesson_count;
    benchmark::DoNotOptimize(overview.rows.size());
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_WeeklyOverviewClass)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void availability_map(benchmark::State& state, bool editor) {
  GridSchool& s = grid_school(static_cast<int>(state.range(0)));
  const nlohmann::json& request = editor ? s.editor_request : s.map_request;
  Session session = bench::year_session(s.engine);
  std::uint64_t statements = 0;
  std::vector<std::pair<std::string, double>> timings;
  std::size_t bytes = 0;
  for (auto _ : state) {
    TimetableAvailabilityService service(session, s.snapshots);
    const std::uint64_t before = session.statement_count();
    const AvailabilityReply reply =
        availability_reply(service, availability_request_from_json(request), AvailabilityForm::compact);
    statements = session.statement_count() - before;
    if (reply.body.find("\"ok\":true") == std::string::npos) state.SkipWithError(reply.body.c_str());
    timings = reply.timings_ms;
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply.body.size());
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["cells"] = static_cast<double>(editor ? s.editor_request["targets"].size() : s.cells);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  for (const auto& [phase, ms] : timings) state.counters[phase] = ms;
}
void BM_AvailabilityMap(benchmark::State& state) { availability_map(state, false); }
void BM_AvailabilityMapEditor(benchmark::State& state) { availability_map(state, true); }
BENCHMARK(BM_AvailabilityMap)
    ->Arg(300)
    ->Arg(750)
    ->Arg(1500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AvailabilityMapEditor)->Arg(750)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dorvas
