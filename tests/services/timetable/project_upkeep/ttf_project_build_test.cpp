// Building a "kreta_imports" project from its stored sources: the master data and the subject
// distribution arriving in any order, a re-import into the finished project, and a stored copy gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/xlsx/workbook_reader.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/imports/ttf_import.h"
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/project_upkeep/waiting_projects.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// teacher, subject, class, group, card index, weight, frequency
using CardLine =
    std::tuple<std::string, std::string, std::string, std::string, std::int64_t, double, std::string>;

// Tests name their sources by import key, and the order of the keys passed to build() is the order
// in which the files arrive. All projects of a test read the same generated workbooks, so their
// cards can be compared with each other.
class TtfProjectBuildTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    for (auto& book : testing::write_master_data_workbooks(dir_.path() / "master", testing::SMALL_SCHOOL)) {
      paths_[book.kind] = book.path;
    }
    // Kept as a whole, not just its path: its counts of cards, resolved cells and unresolved cells
    // are what the tests expect to find after a build.
    ttf_ = testing::write_subject_distribution_workbook(dir_.path(), testing::SMALL_SCHOOL);
    paths_["ttf"] = ttf_.path;
  }

  // A key without a workbook throws from at(), so a mistyped key ends the test instead of
  // importing nothing.
  void import(Session& s, std::int64_t project, const std::string& key) {
    import_timetable_file(s, paths_.at(key), key, project, std::nullopt, "replace");
  }

  // Imports the sources in the given order, then builds once. The project is looked up again in
  // between because the copy returned by create_workspace was taken before the imports. The build
  // is checked with EXPECT, not ASSERT, as a function that returns a value cannot use the fatal
  // form; the name in the message tells which project failed.
  TimetableWorkspace build(const std::string& name, const std::vector<std::string>& order) {
    Session s = session();
    TimetableWorkspace project = create_workspace(s, name, "kreta_imports");
    for (const std::string& key : order) import(s, project.id, key);
    project = *find_workspace(s, project.id);
    EXPECT_TRUE(initialize_workspace_from_sources(s, project)) << name;
    return project;
  }

  // Rows carry names and no ids, so the cards of two projects can be compared. A missing class or
  // group becomes '' in the query, since std::get<std::string> would throw on a null. The query
  // has no ORDER BY; the sort is what makes equal sets of cards compare equal.
  std::vector<CardLine> cards(std::int64_t project) const {
    std::vector<CardLine> out;
    for (const Row& row :
         db_.committed("SELECT teacher_name, subject_name, COALESCE(class_name, ''), COALESCE(group_name, "
                       "''), card_index, "
                       "weekly_weight, frequency FROM timetable_lesson_cards WHERE workspace_id = ?",
                       {project})) {
      out.emplace_back(std::get<std::string>(row.at(0)), std::get<std::string>(row.at(1)),
                       std::get<std::string>(row.at(2)), std::get<std::string>(row.at(3)),
                       std::get<std::int64_t>(row.at(4)), std::get<double>(row.at(5)),
                       std::get<std::string>(row.at(6)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Counts over the whole database, not one project, so a test with two projects sees the sum of
  // both.
  std::int64_t unresolved_findings() const {
    return committed_int("SELECT COUNT(*) FROM data_quality_issues WHERE check_key = ?",
                         {std::string(UNRESOLVED_TARGET_CHECK)});
  }

  testing::TempDir dir_;
  std::map<std::string, std::filesystem::path> paths_;
  testing::SubjectDistributionWorkbook ttf_;
};

// With the subject distribution first, its cells are read before there is any class, group or
// subject to match them to; with it last, everything is already there. Both orders must end in the
// same cards and the same number of findings.
TEST_F(TtfProjectBuildTest, SourcesInAnyOrderBuildTheSameCards) {
  const TimetableWorkspace first =
      build("Előbb a TTF", {"ttf", "kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"});
  EXPECT_EQ(first.status, "ready");
  const std::vector<CardLine> built = cards(first.id);
  EXPECT_EQ(static_cast<int>(built.size()), ttf_.cards);
  const std::int64_t findings_of_one = unresolved_findings();
  EXPECT_EQ(findings_of_one, ttf_.unresolved_cells);  // the early read's findings were replaced

  const TimetableWorkspace second =
      build("Utoljára a TTF", {"kreta_rooms", "kreta_groups", "kreta_classes", "kreta_subjects", "ttf"});
  EXPECT_EQ(second.status, "ready");
  EXPECT_EQ(cards(second.id), built);
  // The first project's findings stay and the second adds as many of its own: the helper counts
  // both.
  EXPECT_EQ(unresolved_findings(), 2 * findings_of_one);
  const auto batch = db_.committed(
      "SELECT imported_count, status FROM import_batches WHERE workspace_id = ? AND export_type = 'ttf'",
      {second.id});
  ASSERT_EQ(batch.size(), 1u);  // read again into the same batch
  EXPECT_EQ(batch[0].at(0), Value(std::int64_t{ttf_.resolved_cells}));
}

// Placements point at cards by id. Cards deleted and made anew would look the same in cards(),
// which leaves ids out, so the placements are counted as well.
TEST_F(TtfProjectBuildTest, AMasterDataReimportIntoTheFinishedProjectKeepsEveryPlacement) {
  TimetableWorkspace project =
      build("Kész", {"kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms", "ttf"});
  const std::vector<CardLine> built = cards(project.id);
  {
    Session s = session();
    int period = 0;
    // Five cards go to periods 1 to 5 of the same day, one each, as ++period counts up before its
    // value is used.
    for (const Row& row :
         db_.committed("SELECT id FROM timetable_lesson_cards WHERE workspace_id = ? ORDER BY id LIMIT 5",
                       {project.id})) {
      s.insert(require_table("timetable_placements"), {{"workspace_id", project.id},
                                                       {"lesson_card_id", row.at(0)},
                                                       {"day", std::string("Hétfő")},
                                                       {"period", std::int64_t{++period}}});
    }
    s.commit();
  }
  // The join drops a placement whose card no longer exists, so the count falls below 5 if the
  // rebuild replaces a placed card, even when the placement row itself is left behind.
  const auto placements = [&] {
    return committed_int(
        "SELECT COUNT(*) FROM timetable_placements p JOIN timetable_lesson_cards c "
        "ON c.id = p.lesson_card_id WHERE p.workspace_id = ?",
        {project.id});
  };
  ASSERT_EQ(placements(), 5);
  Session s = session();
  import(s, project.id, "kreta_classes");
  project = *find_workspace(s, project.id);
  EXPECT_TRUE(initialize_workspace_from_sources(s, project));
  EXPECT_EQ(placements(), 5);
  EXPECT_EQ(cards(project.id), built);
}

TEST_F(TtfProjectBuildTest, TheClasslessGroupOfTheExportsGetsItsCardsAndNoClass) {
  const TimetableWorkspace project =
      build("Énekkarral", {"kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms", "ttf"});
  // A class could be recorded in two places, as the target's parent and as a link row, so the
  // query reads both, along with the number of cards.
  const auto groups = db_.committed(
      "SELECT t.id, t.parent_class_id, (SELECT COUNT(*) FROM schedule_target_class_links l WHERE "
      "l.schedule_target_id = t.id), (SELECT COUNT(*) FROM timetable_lesson_cards c WHERE "
      "c.schedule_target_id = t.id) FROM schedule_targets t WHERE t.workspace_id = ? AND t.name = ?",
      {project.id, std::string("Énekkar 1")});
  ASSERT_EQ(groups.size(), 1u) << "the group export's classless row is a target";
  EXPECT_EQ(groups[0].at(1), Value()) << "no class can be read from its name";
  EXPECT_EQ(groups[0].at(2), Value(std::int64_t{0}));
  EXPECT_GT(std::get<std::int64_t>(groups[0].at(3)), 0)
      << "its column of the subject distribution was resolved";
}

TEST_F(TtfProjectBuildTest, AStoredCopyThatIsGoneLeavesErrorAndTheLaterProjectsWaiting) {
  Session s = session();
  // The project made last comes first in list order, so it is the one built first.
  TimetableWorkspace later = create_workspace(s, "B", "kreta_imports");
  // "kreta_rooms" is held back from both projects, so neither has all its sources until the stored
  // copy has been removed.
  for (const char* key : {"ttf", "kreta_classes", "kreta_groups", "kreta_subjects"}) import(s, later.id, key);
  TimetableWorkspace broken = create_workspace(s, "A", "kreta_imports");
  // Project A gets a copy of its own; removing it leaves the workbook that B was imported from in
  // place.
  const std::filesystem::path copy = dir_.path() / "copy.xlsx";
  std::filesystem::copy_file(ttf_.path, copy);
  import_timetable_file(s, copy, "ttf", broken.id, std::nullopt, "replace");
  for (const char* key : {"kreta_classes", "kreta_groups", "kreta_subjects"}) import(s, broken.id, key);
  // Guards the premise of the last checks: were B first in the list, it could be built before A
  // fails and would no longer be waiting.
  ASSERT_EQ(list_workspaces(s).front().id, broken.id);
  std::filesystem::remove(copy);
  // The last source arrives for both; building the first fails on its gone copy.
  import(s, broken.id, "kreta_rooms");
  import(s, later.id, "kreta_rooms");
  // The error ends the whole run, so B stays waiting although all its sources have arrived.
  EXPECT_THROW(resume_waiting_workspaces(s), xlsx::WorkbookReadError);
  EXPECT_EQ(find_workspace(s, broken.id)->status, "error");
  EXPECT_EQ(find_workspace(s, later.id)->status, "awaiting_imports");
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ?", {broken.id}),
            0);
}

}  // namespace
}  // namespace dorvas
