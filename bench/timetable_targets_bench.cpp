// Schedule targets on the full made-up school (tests/support/timetable_fixture.h): the target migration
// that every load of the target page runs, with nothing left to change (both synchronisations, the link
// rebuild, 1,500 cards checked), and the header resolution of an import (the four lookup maps built, then
// 10,000 class and group header pairs resolved), with the number of builder statements each runs.
//
// Run: build/bench/timetable_targets_bench (RelWithDebInfo). Targets: migration <= 30 ms; lookups and
// 10,000 resolutions <= 10 ms.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/session.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTargetsScratchPrefix = "dorvas-targets-bench";
using bench::kYear;

class CountingPolicy final : public ScopePolicy {
 public:
  void before_statement(Session& session, TableStatement& statement) const override {
    ++statements;
    if (statement.is_write()) ++writes;
    school_year_scope_policy()->before_statement(session, statement);
  }
  mutable std::atomic<long> statements{0};
  mutable std::atomic<long> writes{0};
};

Session counted_session(const std::shared_ptr<Engine>& engine, std::shared_ptr<const CountingPolicy> policy) {
  Session session(engine, std::move(policy));
  session.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, kYear);
  return session;
}

// The full school, migrated once so that what follows has nothing to change; returns the project's id.
std::int64_t create_targets_database(const fs::path& path) {
  bench::create_year_database(path);
  auto engine = create_sqlite_engine(path);
  std::int64_t project = 0;
  {
    Session session = bench::year_session(engine);
    project = testing::build_timetable_fixture(session, kYear, "Órarend", testing::FULL_SCHOOL).project_id;
    session.commit();
    migrate_legacy_timetable_targets(session, Commit::yes, project);
  }
  engine->dispose();
  return project;
}

void BM_MigrateWithNothingToChange(benchmark::State& state) {
  bench::ScratchFolder folder(kTargetsScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  const std::int64_t project = create_targets_database(db);
  auto engine = create_sqlite_engine(db);
  auto policy = std::make_shared<CountingPolicy>();
  long statements = 0;
  long writes = 0;
  for (auto _ : state) {
    Session session = counted_session(engine, policy);
    const long before = policy->statements.load();
    const long writes_before = policy->writes.load();
    migrate_legacy_timetable_targets(session, Commit::yes, project);
    statements = policy->statements.load() - before;
    writes = policy->writes.load() - writes_before;
  }
  if (writes != 0) throw std::runtime_error("a migration with nothing to change wrote rows");
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["writes"] = static_cast<double>(writes);
  engine->dispose();
}

// The headers an import meets: every card's class and group name as stored, and variants of them
// written otherwise (capitals, extra blanks, a full stop for a blank), headers naming no group, and names
// no target has. Cycled to `count` pairs.
std::vector<std::pair<std::string, std::string>> header_pairs(Session& session, std::int64_t project,
                                                              std::size_t count) {
  Query query(require_table("timetable_lesson_cards"));
  query.where_eq("workspace_id", project).select_columns({"class_name", "group_name"}).order_by("id");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const Row& row : session.select(query)) {
    const auto text = [&](std::size_t i) {
      const auto* value = std::get_if<std::string>(&row.at(i));
      return value ? *value : std::string();
    };
    seen.emplace_back(text(0), text(1));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(count);
  for (std::size_t i = 0; pairs.size() < count; ++i) {
    auto [class_header, group_header] = seen[i % seen.size()];
    switch (i % 6) {
      case 1:
        group_header = lower_case(group_header);
        break;
      case 2:
        class_header = "  " + class_header + " ";
        break;
      case 3:
        group_header = group_header.empty() ? "Csoport" : "Összesen";
        break;
      case 4:
        class_header = "Ismeretlen " + std::to_string(i % 97);
        group_header.clear();
        break;
      default:
        break;
    }
    pairs.emplace_back(std::move(class_header), std::move(group_header));
  }
  return pairs;
}

void BM_LookupsAndResolveHeaders(benchmark::State& state) {
  bench::ScratchFolder folder(kTargetsScratchPrefix);
  const fs::path db = folder.path() / "app.db";
  const std::int64_t project = create_targets_database(db);
  auto engine = create_sqlite_engine(db);
  auto policy = std::make_shared<CountingPolicy>();
  Session session = counted_session(engine, policy);
  const auto pairs = header_pairs(session, project, static_cast<std::size_t>(state.range(0)));
  long statements = 0;
  std::size_t resolved = 0;
  for (auto _ : state) {
    const long before = policy->statements.load();
    const ScheduleTargetLookups maps = _schedule_target_lookups(session, project);
    resolved = 0;
    for (const auto& [class_header, group_header] : pairs) {
      if (_resolve_schedule_target_cached(class_header, group_header, maps) != nullptr) ++resolved;
    }
    statements = policy->statements.load() - before;
    benchmark::DoNotOptimize(resolved);
  }
  state.counters["resolved"] = static_cast<double>(resolved);
  state.counters["statements"] = static_cast<double>(statements);
  session.close();
  engine->dispose();
}

BENCHMARK(BM_MigrateWithNothingToChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LookupsAndResolveHeaders)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace dorvas
