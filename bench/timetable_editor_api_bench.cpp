// The editor's JSON interface through the real HTTP stack on loopback, on the made-up school of the tests
// with 1,500 lesson cards (tests/support/timetable_fixture.h): every request passes the loopback check,
// both guards, the request's own session and the route, as the editor's page script sends it on one
// keep-alive connection. Each kind of request reports p50 and p95 of its wall-clock time and of the
// process CPU it costs (client and in-process server together).
//   - BM_EditPreviewOverHttp: previews of random moves; apart, those answered without swap candidates
//     (one engine preview) and the warned ones that preview their swap candidates too.
//   - BM_CommitAndUndoOverHttp: a previewed move committed through the history, then undone (the preview
//     is not counted); p50 and p95 of each.
//   - BM_CommandPayload: the card payload of a swap's answer alone (what commit, undo and redo add to
//     their answers), read in one session.
//   - BM_AvailabilityOverHttp: one dragged card over 800 cells; per request, and the route's own
//     Server-Timing total.
//   - BM_ReconcileOverHttp: the two cells of a class view after a move (the card's old and new slot).
//   - BM_HistoryStateOverHttp: the undo/redo state of the session.
//
// Run: build/bench/timetable_editor_api_bench (RelWithDebInfo); DORVAS_EDITOR_API_CARDS=3000 runs it on
// twice the school (2,970 cards), =750 on half of it (746 cards): four times the cards apart. Goals: preview
// p95 <= 11 ms, commit <= 30 ms and undo <= 31 ms (at 2,970 cards within the same 30 ms), availability <= 15
// ms Server-Timing total and <= 16 ms per request, reconcile <= 21 ms, history state <= 1.5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/page_request.h"
#include "app/app/timetable/lesson_card_payloads.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "bench/support/bench_app.h"
#include "bench/support/measure.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

using Clock = std::chrono::steady_clock;
using bench::percentile;
using bench::process_cpu_ms;

struct Lesson {
  std::int64_t placement_id = 0;
  std::int64_t card_id = 0;
  std::string day;
  std::int64_t period = 0;
  std::string class_name;  // the KRÉTA name of the card's target
};

// The full school, or with DORVAS_EDITOR_API_CARDS=3000 twice it (2,970 cards), with 750 half of it (746
// cards): the served app is the process's one, so one size per run.
testing::TimetableFixtureSize school_size() {
  const char* cards = std::getenv("DORVAS_EDITOR_API_CARDS");
  const std::string_view asked = cards != nullptr ? cards : "";
  if (asked == "3000") return testing::DOUBLE_SCHOOL;
  if (asked == "750") return testing::TimetableFixtureSize{20, 50, 40, 3, 50, 15, 750};
  return testing::FULL_SCHOOL;
}

struct EditorApi {
  bench::ServedApp app{"dorvas-editor-api-bench"};
  std::int64_t project = 0;
  std::vector<Lesson> movable;

  EditorApi() {
    Session setup = SessionLocal();
    const std::int64_t year = bench::make_finished_installation(setup, "Kossuth Lajos Gimnázium");
    select_school_year_workspace(setup, year, MakeCurrent::yes);
    Session session = get_db();
    project = testing::build_timetable_fixture(session, year, "Órarend", school_size()).project_id;
    session.commit();
    regenerate_timetable_conflicts(session, project);
    activate_workspace(session, project);
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, project);
    std::map<std::int64_t, std::string> target_names;
    for (const ScheduleTarget& target : snapshot.targets) target_names[target.id] = target.kreta_name;
    std::map<std::int64_t, const TimetableLessonCard*> cards;
    for (const TimetableLessonCard& card : snapshot.cards) cards[card.id] = &card;
    for (const TimetablePlacement& placement : snapshot.placements) {
      const TimetableLessonCard& card = *cards.at(placement.lesson_card_id);
      if (card.is_locked || card.frequency != "weekly" || card.parallel_block_id ||
          !placement.validity_start || !card.schedule_target_id) {
        continue;
      }
      movable.push_back(Lesson{placement.id, card.id, placement.day, placement.period,
                               target_names[*card.schedule_target_id]});
    }
    app.log_in();
  }

  std::string move_form(const Lesson& lesson, std::string_view day, std::int64_t period) const {
    return encode_query({{"intent", "move"},
                         {"workspace_id", std::to_string(project)},
                         {"card_id", std::to_string(lesson.card_id)},
                         {"placement_id", std::to_string(lesson.placement_id)},
                         {"day", std::string(day)},
                         {"period", std::to_string(period)}});
  }
};

EditorApi& editor_api() {
  static EditorApi api;
  return api;
}

// Wall-clock and process CPU milliseconds of the exchanges of one kind.
struct Timings {
  std::vector<double> wall;
  std::vector<double> cpu;
};

template <class Exchange>
auto timed(Timings& timings, Exchange exchange) {
  const double cpu_start = process_cpu_ms();
  const auto start = Clock::now();
  auto answer = exchange();
  timings.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  timings.cpu.push_back(process_cpu_ms() - cpu_start);
  return answer;
}

void report(benchmark::State& state, std::string_view name, const Timings& timings) {
  state.counters[std::string(name) + "_p50_ms"] = percentile(timings.wall, 0.50);
  state.counters[std::string(name) + "_p95_ms"] = percentile(timings.wall, 0.95);
  state.counters[std::string(name) + "_cpu_p50_ms"] = percentile(timings.cpu, 0.50);
  state.counters[std::string(name) + "_cpu_p95_ms"] = percentile(timings.cpu, 0.95);
}

std::string random_day(std::mt19937& random) {
  return std::string(TIMETABLE_DAYS[random() % TIMETABLE_DAYS.size()]);
}

void BM_EditPreviewOverHttp(benchmark::State& state) {
  EditorApi& api = editor_api();
  bench::HttpConnection connection(api.app.port());
  std::mt19937 random(34);
  Timings all;
  Timings allowed;  // answers without swap candidates: the engine's one preview
  Timings swaps;    // warned moves, which preview their swap candidates too
  std::int64_t failures = 0;
  std::int64_t swap_previews = 0;
  for (auto _ : state) {
    const Lesson& lesson = api.movable[random() % api.movable.size()];
    const std::string request = api.app.form_post(
        "/api/timetable/edit/preview",
        api.move_form(lesson, random_day(random), static_cast<std::int64_t>(random() % 8) + 1));
    Timings one;
    const bench::AnswerText answer = timed(one, [&] { return connection.exchange(request); });
    if (answer.status != 200) ++failures;
    const bool swapped = answer.body.find("\"swap_candidates\"") != std::string::npos;
    Timings& kind = swapped ? swaps : allowed;
    for (Timings* into : {&all, &kind}) {
      into->wall.push_back(one.wall.front());
      into->cpu.push_back(one.cpu.front());
    }
    if (swapped) {
      const nlohmann::json shown = nlohmann::json::parse(answer.body, nullptr, false);
      if (shown.is_object()) swap_previews += static_cast<std::int64_t>(shown["swap_candidates"].size());
    }
  }
  report(state, "preview", all);
  report(state, "single", allowed);
  report(state, "with_swaps", swaps);
  state.counters["with_swaps"] = static_cast<double>(swaps.wall.size());
  state.counters["swaps_per_warned"] =
      swaps.wall.empty() ? 0.0 : static_cast<double>(swap_previews) / static_cast<double>(swaps.wall.size());
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_EditPreviewOverHttp)->Iterations(500)->Unit(benchmark::kMillisecond);

void BM_CommitAndUndoOverHttp(benchmark::State& state) {
  EditorApi& api = editor_api();
  bench::HttpConnection connection(api.app.port());
  std::mt19937 random(30);
  Timings commit_ms;
  Timings undo_ms;
  std::int64_t failures = 0;
  const std::string undo = api.app.form_post("/api/timetable/history/undo", "accept_warnings=1");
  for (auto _ : state) {
    state.PauseTiming();
    const Lesson& lesson = api.movable[random() % api.movable.size()];
    const std::string form =
        api.move_form(lesson, random_day(random), static_cast<std::int64_t>(random() % 8) + 1);
    const bench::AnswerText preview =
        connection.exchange(api.app.form_post("/api/timetable/edit/preview", form));
    const nlohmann::json shown = nlohmann::json::parse(preview.body, nullptr, false);
    state.ResumeTiming();
    if (!shown.is_object() || !shown["preview_token"].is_string()) continue;  // a blocked move
    const std::string commit =
        api.app.form_post("/api/timetable/edit/commit",
                          form + "&" +
                              encode_query({{"preview_token", shown["preview_token"].get<std::string>()},
                                            {"accept_warnings", "1"}}));
    const bench::AnswerText committed = timed(commit_ms, [&] { return connection.exchange(commit); });
    if (committed.status != 200) {
      ++failures;
      continue;
    }
    const bench::AnswerText undone = timed(undo_ms, [&] { return connection.exchange(undo); });
    if (undone.status != 200 || undone.body.find("\"status\":\"success\"") == std::string::npos) ++failures;
  }
  report(state, "commit", commit_ms);
  report(state, "undo", undo_ms);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_CommitAndUndoOverHttp)->Iterations(200)->Unit(benchmark::kMillisecond);

// The card payload of a committed answer alone, without HTTP or the engine: a swap's answer (its card
// and both affected cards, one at its placement, one as the payload chooses), as commit, undo and redo
// send it.
void BM_CommandPayload(benchmark::State& state) {
  EditorApi& api = editor_api();
  Session session = get_db();
  std::mt19937 random(35);
  for (auto _ : state) {
    const Lesson& first = api.movable[random() % api.movable.size()];
    const Lesson& second = api.movable[random() % api.movable.size()];
    TimetableEditResult result;
    result.status = EditStatus::allowed;
    result.command = EditIntent::swap;
    result.committed = true;
    result.project_id = api.project;
    result.card_id = first.card_id;
    result.placement_id = first.placement_id;
    result.affected_placements = {{first.card_id, first.placement_id}, {second.card_id, std::nullopt}};
    benchmark::DoNotOptimize(_timetable_command_payload(session, result, true).size());
  }
  session.rollback();
}
BENCHMARK(BM_CommandPayload)->Iterations(300)->Unit(benchmark::kMillisecond);

// A project of about `cards` lesson cards beside the served school, in the same school year, and one
// placed weekly lesson of it to drag; made once per size. 0 names the served school itself.
struct DragProject {
  std::int64_t project = 0;
  std::int64_t card_id = 0;
  std::int64_t placement_id = 0;
};

DragProject drag_project(EditorApi& api, int cards) {
  static std::map<int, DragProject> made;
  if (cards == 0) return {api.project, api.movable.front().card_id, api.movable.front().placement_id};
  if (const auto found = made.find(cards); found != made.end()) return found->second;
  const testing::TimetableFixtureSize size = cards <= 750
                                                 ? testing::TimetableFixtureSize{20, 50, 40, 3, 50, 15, 750}
                                             : cards <= 1500 ? testing::FULL_SCHOOL
                                                             : testing::DOUBLE_SCHOOL;
  Session session = get_db();
  const std::optional<std::int64_t> year = selected_workspace_id(session);
  DragProject out;
  out.project =
      testing::build_timetable_fixture(session, *year, "Órarend " + std::to_string(cards), size).project_id;
  session.commit();
  regenerate_timetable_conflicts(session, out.project);
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(session, out.project);
  std::map<std::int64_t, const TimetableLessonCard*> by_id;
  for (const TimetableLessonCard& card : snapshot.cards) by_id[card.id] = &card;
  for (const TimetablePlacement& placement : snapshot.placements) {
    const TimetableLessonCard& card = *by_id.at(placement.lesson_card_id);
    if (card.is_locked || card.frequency != "weekly" || card.parallel_block_id || !placement.validity_start ||
        !card.schedule_target_id) {
      continue;
    }
    out.card_id = card.id;
    out.placement_id = placement.id;
    break;
  }
  made[cards] = out;
  return out;
}

// One dragged card over 800 cells of the editor (20 times each of the week's 40 slots), asking for the
// compact answer as the page does, with the answer's size; the argument is the size of the school (0: the
// served one). The other projects are made active for their run and the served one again after it.
void BM_AvailabilityOverHttp(benchmark::State& state) {
  EditorApi& api = editor_api();
  const DragProject drag = drag_project(api, static_cast<int>(state.range(0)));
  {
    Session session = get_db();
    activate_workspace(session, drag.project);
  }
  bench::HttpConnection connection(api.app.port());
  nlohmann::json body = {{"workspace_id", drag.project},
                         {"card_id", drag.card_id},
                         {"placement_id", drag.placement_id},
                         {"compact", true},
                         {"targets", nlohmann::json::array()}};
  for (int room = 0; room < 20; ++room) {
    for (std::string_view day : TIMETABLE_DAYS) {
      for (int period = 1; period <= 8; ++period) {
        body["targets"].push_back({{"key", std::to_string(body["targets"].size())},
                                   {"day", day},
                                   {"period", period},
                                   {"room_name", "Terem " + std::to_string(room + 1)}});
      }
    }
  }
  const std::string request = api.app.json_post("/api/timetable/edit/availability", body.dump());
  Timings ms;
  std::vector<double> total_ms;
  std::int64_t failures = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const bench::AnswerText answer = timed(ms, [&] { return connection.exchange(request); });
    if (answer.status != 200 || answer.body.find("\"ok\":true") == std::string::npos) ++failures;
    bytes = answer.body.size();
    const std::string timing = answer.header("Server-Timing");
    state.SetLabel(timing);  // the phases of the last request
    if (const std::size_t at = timing.find("total;dur="); at != std::string::npos) {
      total_ms.push_back(std::stod(timing.substr(at + 10)));
    }
  }
  {
    Session session = get_db();
    activate_workspace(session, api.project);
  }
  report(state, "request", ms);
  state.counters["server_total_p50_ms"] = percentile(total_ms, 0.50);
  state.counters["server_total_p95_ms"] = percentile(total_ms, 0.95);
  state.counters["targets"] = static_cast<double>(body["targets"].size());
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_AvailabilityOverHttp)
    ->Arg(0)
    ->Arg(750)
    ->Arg(3000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

void BM_ReconcileOverHttp(benchmark::State& state) {
  EditorApi& api = editor_api();
  bench::HttpConnection connection(api.app.port());
  std::mt19937 random(38);
  Timings ms;
  std::int64_t failures = 0;
  for (auto _ : state) {
    const Lesson& lesson = api.movable[random() % api.movable.size()];
    const nlohmann::json body = {
        {"card_id", lesson.card_id},
        {"view", "class"},
        {"name", lesson.class_name},
        {"cells",
         {{{"day", lesson.day}, {"period", lesson.period}},
          {{"day", random_day(random)}, {"period", static_cast<int>(random() % 8) + 1}}}}};
    const std::string request = api.app.json_post("/api/timetable/edit/reconcile-cells", body.dump());
    if (timed(ms, [&] { return connection.exchange(request); }).status != 200) ++failures;
  }
  report(state, "reconcile", ms);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_ReconcileOverHttp)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_HistoryStateOverHttp(benchmark::State& state) {
  EditorApi& api = editor_api();
  bench::HttpConnection connection(api.app.port());
  const std::string request = api.app.request("/api/timetable/history/state", "application/json");
  Timings ms;
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (timed(ms, [&] { return connection.exchange(request); }).status != 200) ++failures;
  }
  report(state, "state", ms);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_HistoryStateOverHttp)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorvas
