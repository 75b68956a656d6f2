/*
 * Checks the lookup of the newest import batch and of the newest successful one, by source key and
 * by project or by the lack of one. A single set of batches is written, with ages, statuses and
 * owners chosen so that a wrong filter or order would pick another batch. The same table then goes
 * through both lookups and the variant that needs a project id.
 */
#include "app/services/timetable/projects/project_sources.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/db/tables.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// The batches share one date, so the hour alone decides which is newer.
DateTime at_hour(unsigned hour) { return DateTime{{2026, 9, 1}, hour, 0, 0, 0}; }

// The newest batch of a source, and the newest successful one, in a project and among the batches of no
// project.
TEST_F(TimetableProjectTest, NewestBatchAndNewestSuccessfulBatchOfAProjectOrOfNone) {
  Session s = session();
  const std::int64_t project = s.insert(table_of<TimetableWorkspace>(), {{"name", std::string("Ősz")}});
  const std::int64_t other = s.insert(table_of<TimetableWorkspace>(), {{"name", std::string("Tavasz")}});
  const std::int64_t good = add_batch(s, project, "kreta_rooms", "importálva", 5, 5, at_hour(8));
  // This batch and the next share an hour, which sets up the tie checked at the end.
  add_batch(s, project, "kreta_rooms", "Hibás", 5, 0, at_hour(9));
  const std::int64_t tie_high = add_batch(s, project, "kreta_rooms", "Hibás", 5, 0, at_hour(9));
  add_batch(s, project, "kreta_rooms", "Importálva", 5, 5, at_hour(7));  // older success
  // The newest batch of the project, but its status is not one of success, even with 5 of 5 rows
  // imported. The successful lookup must go back to the batch of hour 8.
  const std::int64_t newest = add_batch(s, project, "kreta_rooms", "Kész import", 5, 5, at_hour(10));
  add_batch(s, other, "kreta_rooms", "Importálva", 5, 5, at_hour(11));
  const std::int64_t ttf = add_batch(s, project, "ttf", "Importálva", 40, 0, at_hour(8));
  const std::int64_t loose = add_batch(s, project, "kreta_rooms", "Importálva", 3, 3, at_hour(12));
  // Takes the batch of hour 12 out of the project. It is newer than the project's own ones, so a
  // lookup that ignored the owner would return it.
  s.update_row(table_of<ImportBatch>(), loose, {{"workspace_id", Value()}});
  s.commit();

  struct Case {
    std::string_view key;
    std::optional<std::int64_t> project;
    std::optional<std::int64_t> latest;
    std::optional<std::int64_t> successful;
  };
  const Case cases[] = {
      {"kreta_rooms", project, newest, good},
      {"kreta_rooms", std::nullopt, loose, loose},
      {"ttf", project, ttf, ttf},  // read rows count even when nothing was imported
      {"kreta_groups", project, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.project ? " of the project" : " of none"));
    const std::optional<ImportBatch> latest = _latest_project_batch(s, c.key, c.project);
    const std::optional<ImportBatch> successful = _latest_successful_project_batch(s, c.key, c.project);
    EXPECT_EQ(latest ? std::optional(latest->id) : std::nullopt, c.latest);
    EXPECT_EQ(successful ? std::optional(successful->id) : std::nullopt, c.successful);
    if (c.project) {
      const std::optional<ImportBatch> same = latest_successful_project_batch(s, *c.project, c.key);
      EXPECT_EQ(same ? std::optional(same->id) : std::nullopt, c.successful);
    }
  }

  // Same creation time: the higher id is the newer.
  s.update_row(table_of<ImportBatch>(), newest, {{"created_at", at_hour(6)}});
  s.commit();
  // With the former newest moved back to hour 6, the two failed batches of hour 9 lead.
  EXPECT_EQ(_latest_project_batch(s, "kreta_rooms", project)->id, tie_high);
}

}  // namespace
}  // namespace dorvas
