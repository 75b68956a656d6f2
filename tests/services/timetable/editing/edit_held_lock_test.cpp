// A preview and its commit under a write lock taken first, over one snapshot load: what they answer and
// write must be what the unheld pair gives, and nothing of the shared state may outlive a write.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

class HeldLockTest : public EditServiceTest {
 protected:
  std::optional<std::string> committed_text(const std::string& sql, const std::vector<Value>& params) {
    const std::vector<Row> rows = db_.committed(sql, params);
    if (rows.empty() || is_null(rows[0].at(0))) return std::nullopt;
    return std::get<std::string>(rows[0].at(0));
  }
};

TEST_F(HeldLockTest, PreviewAndCommitUnderOneLoadAnswerAndWriteAsARegeneration) {
  struct Case {
    std::string name;
    TimetableEditCommand command;
    EditStatus status;
  };
  TimetableEditCommand unplace = command("unplace");
  unplace.placement_id = pe;
  // One after the other on the same project: each starts from what the one before committed.
  const std::vector<Case> cases = {
      {"free move", move(pm1, "Péntek", 5), EditStatus::allowed},
      {"move into a taken slot", move(pm2, "Hétfő", 1), EditStatus::warning},
      {"unplace", unplace, EditStatus::allowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session();
    TimetableEditService edits = service(s);
    const TimetableConflictSnapshot* held = edits.hold_write_lock();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(s.in_transaction());
    const TimetableEditResult shown = edits.preview(c.command);
    ASSERT_EQ(shown.status, c.status) << block_message(shown);
    const TimetableEditResult done = edits.commit(c.command, shown.preview_token, true);
    ASSERT_TRUE(done.committed) << block_message(done);
    EXPECT_FALSE(s.in_transaction());
    EXPECT_EQ(done.status, shown.status);
    EXPECT_EQ(done.warnings, shown.warnings);
    EXPECT_EQ(done.changes, shown.changes);
    EXPECT_EQ(done.affected_placements, shown.affected_placements);
    Session fresh = session();
    if (c.command.intent != EditIntent::unplace) {
      EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
    }
  }
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ? AND day = 'Péntek'", {pm1}),
            5);
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ? AND day = 'Hétfő'", {pm2}),
            1);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ?", {pe}), 0);
}

TEST_F(HeldLockTest, AfterTheCommitTheServiceReadsTheStateAgain) {
  Session s = session();
  TimetableEditService edits = service(s);
  edits.hold_write_lock();
  const TimetableEditCommand first = move(pm1, "Péntek", 5);
  ASSERT_TRUE(edits.commit(first, edits.preview(first).preview_token, true).committed);
  // The snapshot of the lock showed pm1 on Wednesday; the next preview must see it on Friday.
  const TimetableEditCommand second = move(pm1, "Péntek", 6);
  const TimetableEditResult shown = edits.preview(second);
  EXPECT_EQ(shown.source.day, "Péntek");
  EXPECT_EQ(shown.source.period, 5);
  const TimetableEditResult done = edits.commit(second, shown.preview_token, true);
  ASSERT_TRUE(done.committed) << block_message(done);
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pm1}), 6);
}

TEST_F(HeldLockTest, ACommitUsesOnlyThePreviewOfItsOwnCommand) {
  // A null room keeps the room, "" clears it; the two hash alike, so the token of one admits the other,
  // but the simulation of one is not the other's.
  TimetableEditCommand keep = move(pm1, "Péntek", 5);
  TimetableEditCommand clear = keep;
  clear.room_name = "";
  {
    Session s = session();
    TimetableEditService edits = service(s);
    edits.hold_write_lock();
    const TimetableEditResult shown = edits.preview(keep);
    ASSERT_TRUE(shown.preview_token);
    const TimetableEditResult done = edits.commit(clear, shown.preview_token, true);
    ASSERT_TRUE(done.committed) << block_message(done);
  }
  EXPECT_EQ(committed_text("SELECT room_name FROM timetable_placements WHERE id = ?", {pm1}).value_or(""),
            "");
  {
    // Into a's slot, keeping room 101 collides with a, clearing it does not: the outcome the token
    // signed is not the clearing command's.
    TimetableEditCommand keep_101 = move(pm2, "Hétfő", 1);
    TimetableEditCommand clear_101 = keep_101;
    clear_101.room_name = "";
    Session s = session();
    TimetableEditService edits = service(s);
    edits.hold_write_lock();
    const TimetableEditResult shown = edits.preview(keep_101);
    ASSERT_EQ(shown.status, EditStatus::warning);
    const TimetableEditResult refused = edits.commit(clear_101, shown.preview_token, true);
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(block_code(refused), "stale_preview");
    EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pm2}), 2);
  }
  // An earlier preview of another command, then the commit's own: the commit moves as its own.
  Session s = session();
  TimetableEditService edits = service(s);
  edits.hold_write_lock();
  const TimetableEditCommand to_six = move(pm1, "Péntek", 6);
  const TimetableEditResult shown_six = edits.preview(to_six);
  edits.preview(move(pm1, "Péntek", 7));
  ASSERT_TRUE(edits.commit(to_six, shown_six.preview_token, true).committed);
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pm1}), 6);
  Session fresh = session();
  EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
}

TEST_F(HeldLockTest, ReleasingTheLockWritesNothingAndEndsTheTransaction) {
  const auto before = snapshot();
  Session s = session();
  TimetableEditService edits = service(s);
  edits.hold_write_lock();
  EXPECT_EQ(edits.preview(move(pl, "Péntek", 1)).status, EditStatus::blocked);  // a locked card
  EXPECT_EQ(edits.preview(move(pm1, "Hétfő", 1)).status, EditStatus::warning);
  edits.release_write_lock();
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(snapshot(), before);
  // Another session can write again at once.
  Session other = session();
  other.update_row(require_table("timetable_placements"), pm1, {{"period", std::int64_t{4}}});
  other.commit();
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pm1}), 4);
}

}  // namespace
}  // namespace dorvas
