/*
 * Checks that saving or deleting a parallel block rebuilds the project's stored conflicts only
 * when the block really changed. Each case first plants a conflict row that no lesson accounts
 * for, then makes the call and looks whether the row is still there: gone means the conflicts were
 * regenerated, present means they were left alone. The cases in a table run in order on one
 * database, so a later case builds on what the earlier ones left.
 */
#include "app/services/timetable/conflicts/parallel_block_changes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/db/tables.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

class ParallelBlockChangesTest : public TimetableProjectTest {
 protected:
  // The two groups are committed because each test works through sessions of its own. Two is also
  // the smallest number of targets the save below accepts.
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Blokkok", "manual_empty").id;
    angol_ = group(s, "9.A angol");
    nemet_ = group(s, "9.A német");
    s.commit();
  }

  // Leaves the commit to the caller, so SetUp can write both groups in one transaction.
  std::int64_t group(Session& s, const std::string& name) const {
    return s.insert(require_table("schedule_targets"), {{"workspace_id", project_},
                                                        {"target_type", std::string("split_group")},
                                                        {"name", name},
                                                        {"kreta_name", name},
                                                        {"is_active", true}});
  }

  // A conflict row no lesson gives any more: a regeneration of the project drops it.
  void leave_stale_conflict() const {
    Session s = session();
    // A refused case keeps the row, so the next case finds it already planted. A second row with
    // the same id would either be rejected or make stale_left() count 2 and answer false.
    if (stale_left()) return;
    s.insert(require_table("timetable_conflicts"), {{"id", kStale},
                                                    {"workspace_id", project_},
                                                    {"severity", std::string("Kritikus")},
                                                    {"conflict_type", std::string("teacher_collision")},
                                                    {"title", std::string("Régi")},
                                                    {"description", std::string("Régi ütközés.")}});
    s.commit();
  }
  bool stale_left() const {
    return committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE id = ?", {kStale}) == 1;
  }
  std::int64_t blocks() const { return committed_int("SELECT COUNT(*) FROM parallel_blocks"); }

  // Must differ from the ids a regeneration gives its own rows, or stale_left() would take a new
  // row for the planted one.
  static constexpr std::int64_t kStale = 9000;
  std::int64_t project_ = 0, angol_ = 0, nemet_ = 0;
};

TEST_F(ParallelBlockChangesTest, ASavedBlockRegeneratesTheConflictsAndARefusalKeepsThem) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> targets;
    ParallelBlockSaveStatus status;
    std::string message;
    std::int64_t blocks_after;
  };
  const Case cases[] = {
      {"",
       {angol_, nemet_},
       ParallelBlockSaveStatus::refused,
       std::string(parallel_block_messages::NAME_REQUIRED),
       0},
      {"9.A nyelvek",
       {angol_},
       ParallelBlockSaveStatus::refused,
       std::string(parallel_block_messages::TOO_FEW_TARGETS),
       0},
      {"9.A nyelvek",
       {angol_, nemet_},
       ParallelBlockSaveStatus::saved,
       "Párhuzamos csoport mentve: 9.A nyelvek.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    leave_stale_conflict();
    Session s = session();
    const ParallelBlockSave saved = save_parallel_block_with_conflicts(s, c.name, c.targets, std::nullopt);
    EXPECT_EQ(saved.status, c.status);
    EXPECT_EQ(saved.message, c.message);
    // The test never commits here, so the call itself has to end its transaction, on a refusal as
    // well as on a save.
    EXPECT_FALSE(s.in_transaction());
    EXPECT_EQ(blocks(), c.blocks_after);
    const bool ok = c.status == ParallelBlockSaveStatus::saved;
    EXPECT_EQ(stale_left(), !ok);
    // Fatal on a mismatch, because the block is dereferenced below.
    ASSERT_EQ(saved.block.has_value(), ok);
    if (ok) {
      EXPECT_EQ(saved.block->name, "9.A nyelvek");
      EXPECT_EQ(saved.block->block_type, "manual");
    }
  }
}

TEST_F(ParallelBlockChangesTest, OnlyADeletedBlockRegeneratesTheConflicts) {
  std::int64_t block = 0;
  {
    Session s = session();
    block = save_parallel_block(s, "9.A nyelvek", {angol_, nemet_}).id;
  }
  struct Case {
    std::int64_t block_id;
    ParallelBlockDeletion deletion;
  };
  // An id that was never given, the real block, then the same block again. The second case drops
  // the planted row, so the third plants a new one and shows that repeating a deletion leaves it
  // in place.
  const Case cases[] = {{block + 100, ParallelBlockDeletion::not_found},
                        {block, ParallelBlockDeletion::deleted},
                        {block, ParallelBlockDeletion::not_found}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_id);
    leave_stale_conflict();
    Session s = session();
    EXPECT_EQ(delete_parallel_block_with_conflicts(s, c.block_id), c.deletion);
    EXPECT_EQ(stale_left(), c.deletion == ParallelBlockDeletion::not_found);
  }
  EXPECT_EQ(blocks(), 0);
}

}  // namespace
}  // namespace dorvas
