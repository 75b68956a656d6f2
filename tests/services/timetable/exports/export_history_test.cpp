/*
 * Fills the export log with rows that differ in export type and in project, then checks which of
 * them the history query returns and in what order. Both the type and the project must match, and
 * a missing project is a filter of its own, not a wildcard. Only the rows' ids are compared at
 * first; one entry is then checked for its file name and path.
 */
#include "app/services/timetable/exports/export_history.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/db/tables.h"
#include "app/services/exports/export_log.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// Keeps the order of the logs, so comparing the ids also checks the sorting.
std::vector<std::int64_t> ids_of(const std::vector<ExportLog>& logs) {
  std::vector<std::int64_t> ids;
  for (const ExportLog& log : logs) ids.push_back(log.id);
  return ids;
}

TEST_F(TimetableProjectTest, ExportHistoryListsOneKindOfOneProjectNewestFirstUpToTheLimit) {
  Session s = session();
  const std::int64_t project = s.insert(table_of<TimetableWorkspace>(), {{"name", std::string("Ősz")}});
  const std::int64_t other = s.insert(table_of<TimetableWorkspace>(), {{"name", std::string("Tavasz")}});
  std::vector<std::int64_t> kreta;
  for (int i = 0; i < 3; ++i)
    kreta.push_back(add_export_log(s, KRETA_TIMETABLE_EXPORT_TYPE, "/ki/kreta.xlsx", project));
  const std::int64_t archive =
      add_export_log(s, DORVAS_TIMETABLE_EXPORT_TYPE, "/ki/a.dorvas-orarend", project);
  add_export_log(s, KRETA_TIMETABLE_EXPORT_TYPE, "/ki/masik.xlsx", other);
  // Logged without a project: it must stay out of the project's list and be the only row found for
  // std::nullopt.
  const std::int64_t loose = add_export_log(s, KRETA_TIMETABLE_EXPORT_TYPE, "/ki/regi.xlsx");
  s.commit();

  EXPECT_EQ(ids_of(timetable_export_history(s, KRETA_TIMETABLE_EXPORT_TYPE, project)),
            (std::vector<std::int64_t>{kreta[2], kreta[1], kreta[0]}));
  // The limit counts from the newest end: of three rows the last two added remain and the first
  // one drops out.
  EXPECT_EQ(ids_of(timetable_export_history(s, KRETA_TIMETABLE_EXPORT_TYPE, project, 2)),
            (std::vector<std::int64_t>{kreta[2], kreta[1]}));
  EXPECT_EQ(ids_of(timetable_export_history(s, DORVAS_TIMETABLE_EXPORT_TYPE, project)),
            std::vector<std::int64_t>{archive});
  EXPECT_EQ(ids_of(timetable_export_history(s, KRETA_TIMETABLE_EXPORT_TYPE, std::nullopt)),
            std::vector<std::int64_t>{loose});
  const std::vector<ExportLog> one = timetable_export_history(s, DORVAS_TIMETABLE_EXPORT_TYPE, project);
  ASSERT_EQ(one.size(), 1u);
  // Only the full path was passed when logging, so the file name is taken from its last part.
  EXPECT_EQ(one[0].filename, "a.dorvas-orarend");
  EXPECT_EQ(one[0].path, "/ki/a.dorvas-orarend");
}

}  // namespace
}  // namespace dorvas
