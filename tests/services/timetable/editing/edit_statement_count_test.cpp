/*
 * Pins how many SQL statements the edit engine issues, read from the counter each Session keeps. A
 * helper builds a school of a given size in a database of its own and takes the counter's
 * difference around the snapshot load and again around `_prepare` plus `_apply`. Running it for
 * two sizes exposes a query made per card or per placement. The second test checks what the
 * counter counts, on which the first one rests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/time.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_engine.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/support/db_fixture.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

using namespace dorvas::testing;

struct Counts {
  std::uint64_t load = 0;
  std::uint64_t prepare_and_apply = 0;
  // Compares both fields, so one EXPECT_EQ covers the load and the edit together.
  bool operator==(const Counts&) const = default;
};

// The statements of a snapshot load and of a move's validation and change set, in a school of `size`.
Counts move_statements(const TimetableFixtureSize& size) {
  SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t year = add_school_year(seed, "2026/2027");
  seed.commit();
  Session s = db.session(year);
  const std::int64_t project = build_timetable_fixture(s, year, "Órarend", size).project_id;
  s.commit();
  // Runs before the counter is first read, so the cost of resolving the active project is not
  // charged to the load.
  get_active_workspace(s);
  Counts counts;
  std::uint64_t start = s.statement_count();
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  counts.load = s.statement_count() - start;
  // Picks the first placement whose card is unlocked and weekly and which has a start date, so the
  // move below is not refused over those.
  const auto placement =
      std::find_if(snapshot.placements.begin(), snapshot.placements.end(), [&](const auto& p) {
        const auto card = std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                       [&](const auto& c) { return c.id == p.lesson_card_id; });
        return !card->is_locked && card->frequency == "weekly" && p.validity_start;
      });
  EXPECT_NE(placement, snapshot.placements.end());
  TimetableEditCommand move{.intent = EditIntent::move, .project_id = project, .placement_id = placement->id};
  move.day = "Péntek", move.period = 1;
  start = s.statement_count();
  const PreparedCommand prepared = _prepare(s, snapshot, move);
  const AppliedCommand applied = _apply(s, snapshot, prepared, now_utc());
  counts.prepare_and_apply = s.statement_count() - start;
  EXPECT_EQ(applied.changes.placement_updates.size(), 1u);
  return counts;
}

TEST(EditStatementCountTest, SnapshotAndMoveReadAFixedNumberOfStatements) {
  const Counts small = move_statements(SMALL_SCHOOL);
  EXPECT_GT(small.load, 0u);
  // The check above keeps two zero loads from passing as equal.
  EXPECT_EQ(small, move_statements(MEDIUM_SCHOOL));
}

TEST(EditStatementCountTest, SessionCountsEveryStatementOnce) {
  SchemaDatabase db;
  Session s = db.unscoped_session();
  const std::uint64_t start = s.statement_count();
  const std::int64_t year = add_school_year(s, "2026/2027");                      // one insert
  s.query_unscoped_sql("SELECT 1");                                               // one raw read
  s.select(Query(require_table("school_year_workspaces")).where_eq("id", year));  // one select
  // Two rows in one statement: with the insert, the raw read and the select the sum is 4, not 5.
  s.insert_many(require_table("app_settings"), {{{"key", std::string("a")}, {"value", std::string("1")}},
                                                {{"key", std::string("b")}, {"value", std::string("2")}}});
  s.commit();  // transaction control is not counted
  EXPECT_EQ(s.statement_count() - start, 4u);
}

}  // namespace
}  // namespace dorvas
