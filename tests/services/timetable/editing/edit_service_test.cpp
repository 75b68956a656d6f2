/*
 * Runs single edits through the edit service and checks both the returned result and what the
 * database holds afterwards. The usual path is a preview, which writes nothing and hands out a
 * token, then a commit with that token; execute_compatibility does both in one call. Warnings stop
 * a commit until they are accepted, while a block stops it in either case and yields no token.
 * Tests that expect no write compare snapshots from before and after, and several tests that do
 * commit also compare the stored conflicts with a fresh regeneration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app/timetable/lesson_card_payloads.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

// SQLite's running count of rows inserted, updated or deleted on this connection. Rolling back
// does not lower it, so it also reveals a write that was undone and that a comparison of snapshots
// would miss.
std::int64_t total_changes(Session& s) {
  return std::get<std::int64_t>(s.query_unscoped_sql("SELECT total_changes()").at(0).values().at(0));
}

TEST_F(EditServiceTest, PreviewOfAFreeMoveIsAllowedSignedAndWritesNothing) {
  const auto before = snapshot();
  Session s = session();
  TimetableEditService edits = service(s);
  // Taken on the session the service uses, since the counter belongs to the connection.
  const std::int64_t changes_before = total_changes(s);
  const TimetableEditResult result = edits.preview(move(pm1, "Péntek", 5));
  EXPECT_EQ(result.status, EditStatus::allowed);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_TRUE(result.blocks.empty());
  ASSERT_TRUE(result.preview_token);
  EXPECT_FALSE(result.committed);
  EXPECT_EQ(result.project_id, project);
  EXPECT_EQ(edit_result_json(result).at("timetable_id"), project);
  EXPECT_EQ(result.card_id, m);
  EXPECT_EQ(result.placement_id, pm1);
  // Both placements of the card are listed although only pm1 moves.
  EXPECT_EQ(result.affected_placements, (std::vector<AffectedPlacement>{{m, pm1}, {m, pm2}}));
  EXPECT_EQ(result.source.day, "Szerda");
  EXPECT_EQ(result.target.day, "Péntek");
  EXPECT_EQ(result.target.period, 5);
  // Each entry is the field, its old value and its new one. The move goes from Szerda 1 to Péntek
  // 5, so day and period appear, and the room, which stays, does not.
  const std::vector<FieldChange> expected_changes = {
      {StateField::day, std::string("Szerda"), std::string("Péntek")},
      {StateField::period, std::int64_t{1}, std::int64_t{5}}};
  EXPECT_EQ(result.changes, expected_changes);
  // The preview must not leave a transaction open on the caller's session.
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(total_changes(s), changes_before);
  EXPECT_EQ(snapshot(), before);
}

// A move that leaves the lesson where it is changes nothing and is refused, previewed or sent at once;
// the same slot with another room, or any other slot, is a change.
TEST_F(EditServiceTest, AMoveOntoItsOwnSlotIsRefusedAndWritesNothing) {
  // One command and whether it has to be refused as a move that changes nothing.
  struct Case {
    std::string label;
    TimetableEditCommand command;
    bool refused;
  };
  TimetableEditCommand same = move(pm1, "Szerda", 1);
  TimetableEditCommand same_room = same;
  // Naming the room the lesson already has does not turn the command into a change.
  same_room.room_name = "101";
  TimetableEditCommand no_slot = command("move");  // day and period come from the placement
  no_slot.placement_id = pm1;
  // A day change gives no period, so the lesson's own is kept and Szerda leads back to the same
  // slot.
  TimetableEditCommand same_day = command("change_day");
  same_day.placement_id = pm1;
  same_day.day = "Szerda";
  TimetableEditCommand other_room = same;
  other_room.room_name = "Tornaterem";
  const std::vector<Case> cases = {
      {"the same slot", same, true},
      {"the same slot and room named", same_room, true},
      {"no slot given", no_slot, true},
      {"a day change to its own day", same_day, true},
      {"the same slot in another room", other_room, false},
      {"another period", move(pm1, "Szerda", 2), false},
  };
  const auto before = snapshot();
  Session s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TimetableEditService edits = service(s);
    const TimetableEditResult shown = edits.preview(c.command);
    // These cases only have to get past the refusal. Another room or period may still bring
    // warnings, so any status but blocked will do, and nothing is sent.
    if (!c.refused) {
      EXPECT_NE(shown.status, EditStatus::blocked) << block_code(shown);
      continue;
    }
    EXPECT_EQ(shown.status, EditStatus::blocked);
    EXPECT_EQ(block_code(shown), "move_unchanged");
    ASSERT_EQ(shown.blocks.size(), 1U);
    EXPECT_EQ(shown.blocks[0].message,
              "Az óra már ebben az időpontban van, az áthelyezés nem változtatna semmit.");
    EXPECT_FALSE(shown.preview_token);
    // Sent with warnings accepted, to show that accepting them does not lift a block.
    const TimetableEditResult sent = edits.execute_compatibility(c.command, true);
    EXPECT_FALSE(sent.committed);
    EXPECT_EQ(block_code(sent), "move_unchanged");
  }
  // One comparison after the loop covers all the cases, as none of them may write.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(EditServiceTest, AWarnedMoveNeedsAcceptingThenCommitsWithItsConflictRegenerated) {
  Session s = session();
  TimetableEditService edits = service(s);
  const TimetableEditCommand into_monday = move(pm1, "Hétfő", 1);  // b's teacher, a's room, both t1
  const TimetableEditResult shown = edits.preview(into_monday);
  ASSERT_EQ(shown.status, EditStatus::warning);
  // Class_conflict comes twice because two lessons of the class already stand in Hétfő 1, and the
  // moved one clashes with each of them.
  EXPECT_EQ(codes(shown.warnings), (std::vector<std::string>{"class_conflict", "class_conflict",
                                                             "room_collision", "teacher_collision"}));
  for (const CommandMessage& warning : shown.warnings) {
    EXPECT_TRUE(warning.ignorable);
    EXPECT_EQ(warning.message, warning.title + ": " + warning.details);
    // A warning names a pair: the moved placement and the one it collides with.
    EXPECT_EQ(warning.related_placement_ids.size(), 2U);
    EXPECT_TRUE(std::find(warning.related_placement_ids.begin(), warning.related_placement_ids.end(), pm1) !=
                warning.related_placement_ids.end());
  }
  ASSERT_TRUE(shown.preview_token);

  const auto unchanged = snapshot();
  // Without the accepting argument a valid token is not enough. The commit answers like a preview,
  // with the same warnings and a new token, and writes nothing.
  const TimetableEditResult asked = edits.commit(into_monday, shown.preview_token);
  EXPECT_EQ(asked.status, EditStatus::warning);
  EXPECT_FALSE(asked.committed);
  ASSERT_TRUE(asked.preview_token);
  EXPECT_EQ(asked.warnings, shown.warnings);
  EXPECT_EQ(snapshot(), unchanged);
  EXPECT_FALSE(s.in_transaction());

  // Uses the token from the refused commit, not the first one, as a caller would after asking the
  // user.
  const TimetableEditResult done = edits.commit(into_monday, asked.preview_token, true);
  // The status still says warning after a successful commit; only the committed flag tells that
  // the change was stored.
  EXPECT_EQ(done.status, EditStatus::warning);
  EXPECT_TRUE(done.committed);
  EXPECT_FALSE(done.preview_token);
  EXPECT_EQ(done.placement_id, pm1);
  EXPECT_EQ(done.warnings, shown.warnings);
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pm1}), 1);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE workspace_id = ? AND "
                          "conflict_type = 'teacher_collision' AND placement_id = ?",
                          {project, pm1}),
            1);
  // Compared in a new session, so both sides start from the committed rows.
  Session fresh = session();
  EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
  // The commit must also touch the workspace row: its updated_at has to lie after its created_at.
  EXPECT_NE(committed_int("SELECT COUNT(*) FROM timetable_workspaces WHERE id = ? AND updated_at > "
                          "created_at",
                          {project}),
            0);
}

TEST_F(EditServiceTest, ExecuteCompatibilityAcceptsWarningsUnlessTold) {
  {
    // The inner block ends this session before the database is checked and the second attempt
    // begins.
    Session s = session();
    const TimetableEditResult refused = service(s).execute_compatibility(move(pm1, "Hétfő", 1), false);
    EXPECT_EQ(refused.status, EditStatus::warning);
    EXPECT_FALSE(refused.committed);
    EXPECT_TRUE(refused.preview_token);
  }
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pm1}), 1);
  // The move goes from Szerda 1 to Hétfő 1, so the period is 1 either way and the day shows that
  // nothing was stored.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ? AND day = 'Szerda'", {pm1}),
            1);
  Session s = session();
  // Leaving out the second argument accepts the warnings, so the same move now goes through.
  const TimetableEditResult done = service(s).execute_compatibility(move(pm1, "Hétfő", 1));
  EXPECT_TRUE(done.committed);
  EXPECT_EQ(done.status, EditStatus::warning);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ? AND day = 'Hétfő'", {pm1}),
            1);

  Session again = session();
  TimetableEditCommand locked_move = move(pl, "Péntek", 1);
  // Accepting warnings by default does not help against a locked card: the command is blocked
  // before anything is written.
  const TimetableEditResult blocked = service(again).execute_compatibility(locked_move);
  EXPECT_EQ(blocked.status, EditStatus::blocked);
  EXPECT_EQ(block_code(blocked), "locked_card");
  EXPECT_EQ(blocked.project_id, project);
  EXPECT_EQ(blocked.card_id, std::nullopt);  // the command's own ids only
  EXPECT_EQ(blocked.placement_id, pl);
  EXPECT_FALSE(blocked.preview_token);
}

TEST_F(EditServiceTest, PlaceCommitsTheNewPlacementAndItsCompanion) {
  Session s = session();
  // Only p2 is named. Its companion p1 has to follow into the same slot, which the count for p1
  // below confirms.
  TimetableEditCommand place = command("place");
  place.card_id = p2;
  place.day = "Péntek";
  place.period = 3;
  const TimetableEditResult done = service(s).execute_compatibility(place);
  ASSERT_TRUE(done.committed) << block_code(done);
  const std::int64_t placed =
      committed_int("SELECT id FROM timetable_placements WHERE lesson_card_id = ?", {p2});
  EXPECT_EQ(done.placement_id, placed);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE lesson_card_id = ? AND day = "
                          "'Péntek' AND period = 3",
                          {p1}),
            1);
  // Both cards are reported, one affected placement for each, and the target state lists the two
  // as parallel.
  ASSERT_EQ(done.affected_placements.size(), 2U);
  EXPECT_EQ(done.target.parallel_cards.size(), 2U);
  Session fresh = session();
  EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
}

TEST_F(EditServiceTest, ACommitKeepsTheTimetableFindingsItFindsAgainUnderTheirIds) {
  // The card without a target has its finding; a move elsewhere finds it again and keeps its row (a row
  // written anew could take the same id, not the same creation time).
  const auto finding_ids = [&] {
    // Pairs each finding's id with its creation time, in id order, so that a row deleted and
    // written again is noticed even if it gets its old id back.
    std::vector<std::vector<Value>> ids;
    for (const Row& row : db_.committed("SELECT id, created_at FROM data_quality_issues WHERE check_key LIKE "
                                        "'timetable_conflict_%' ORDER BY id"))
      ids.push_back(row.values());
    return ids;
  };
  const std::vector<std::vector<Value>> before = finding_ids();
  // Without any finding the comparison at the end would hold for two empty lists and prove
  // nothing.
  ASSERT_FALSE(before.empty());
  Session s = session();
  // The target slot is free, so the findings are expected to be the same after the commit as
  // before it.
  ASSERT_TRUE(service(s).execute_compatibility(move(pm1, "Péntek", 5)).committed);
  EXPECT_EQ(finding_ids(), before);
}

TEST_F(EditServiceTest, UnplaceIsAllowedWhateverItsConflictsAndNamesTheRemovedPlacement) {
  // a and b already collide as lessons of one class in Hétfő 1.
  TimetableEditCommand unplace = command("unplace");
  unplace.placement_id = pa;
  Session s = session();
  TimetableEditService edits = service(s);
  const TimetableEditResult shown = edits.preview(unplace);
  EXPECT_EQ(shown.status, EditStatus::allowed);
  EXPECT_TRUE(shown.warnings.empty());
  // Only the shape is given, so the other members keep their defaults: a cleared target carries no
  // day, period or room.
  EXPECT_EQ(shown.target, PlacementState{.shape = PlacementShape::cleared});
  // No accepting argument is needed, since an unplace comes without warnings.
  const TimetableEditResult done = edits.commit(unplace, shown.preview_token);
  ASSERT_TRUE(done.committed) << block_message(done);
  // The result still names the placement, although its row is gone by now.
  EXPECT_EQ(done.placement_id, pa);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ?", {pa}), 0);
  // The flag on the card has to be reset together with the removal of its placement row.
  EXPECT_EQ(committed_int("SELECT is_placed FROM timetable_lesson_cards WHERE id = ?", {a}), 0);
  Session fresh = session();
  EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
  // Removing a breaks up the colliding pair, so no target_collision row may be left. The count
  // covers the whole table and not just this workspace.
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE conflict_type = 'target_collision'"), 0);
}

}  // namespace
}  // namespace dorvas
