/*
 * Follows an edit command from preparation to its change set and on to the rows it stands for.
 * Most tests go through run, which loads the project's snapshot, prepares and applies the command,
 * and replays the resulting changes on a copy in memory. The database gets those changes only
 * where a test calls write_changes, so a second run otherwise starts from the same rows as the
 * first. One test compares the replayed copy with written and reloaded rows for each intent, which
 * lets the others judge the copy alone. The last two cover reading a committed placement back and
 * merging repeated conflict warnings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/db/next_row_id.h"
#include "app/services/timetable/editing/edit_simulation.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/editing/edit_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditEngineTest;

// Adds the shared run helper and a sample command for each intent to the engine fixture, which
// supplies the project and the ids of its cards, placements, rooms and targets.
class EditApplyTest : public EditEngineTest {
 protected:
  // Keeps the prepared command next to the result, because _affected_placement_rows needs both
  // along with the changed snapshot.
  struct Outcome {
    PreparedCommand prepared;
    AppliedCommand applied;
    TimetableConflictSnapshot after;  // the change set applied in memory
  };

  Outcome run(Session& s, const TimetableEditCommand& cmd) {
    const TimetableConflictSnapshot before = load_timetable_conflict_snapshot(s, project);
    // The third member starts as a copy of the old snapshot. The original stays unchanged, since
    // _apply still reads it on the next line.
    Outcome out{_prepare(s, before, cmd), {}, before};
    // A fixed time keeps the result independent of the clock.
    out.applied = _apply(s, before, out.prepared, DateTime{{2026, 11, 3}, 10, 20, 30, 123456});
    // Brings the copy up to date in memory; run itself does not call write_changes.
    apply_changes(out.after, out.applied.changes);
    return out;
  }

  std::vector<TimetableEditCommand> one_per_intent() {
    // Starts from the fixture's command for the intent, then lets the callback set just the fields
    // that intent needs.
    const auto with = [&](std::string intent, auto&& change) {
      TimetableEditCommand out = command(std::move(intent));
      change(out);
      return out;
    };
    // Covers the eleven intents once each. A new intent needs an entry here, or the comparison of
    // memory with the database will not exercise it.
    return {
        with("place", [&](auto& x) { x.card_id = p1, x.day = "Péntek", x.period = 2; }),
        with("move",
             [&](auto& x) { x.placement_id = pa, x.day = "Péntek", x.period = 4, x.room_name = "102"; }),
        with("change_day", [&](auto& x) { x.placement_id = pa, x.day = "Kedd"; }),
        with("change_time", [&](auto& x) { x.placement_id = pa, x.period = 6; }),
        with("unplace", [&](auto& x) { x.placement_id = pm1; }),
        with("parallel_unplace", [&](auto& x) { x.placement_id = pa, x.related_placement_ids = {pb}; }),
        with("change_room",
             [&](auto& x) {
               // The lower-case room name makes the sample also pass through the room lookup that
               // ignores case.
               x.placement_id = pa, x.room_name = "tornaterem", x.apply_to_matching_cards = true;
             }),
        with("change_teacher", [&](auto& x) { x.card_id = a, x.teacher_id = teacher_anna_again; }),
        with("change_target", [&](auto& x) { x.placement_id = pa, x.target_id = g1; }),
        with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pe; }),
        with("place_swap", [&](auto& x) { x.card_id = c, x.swap_placement_id = pe; }),
    };
  }
};

TEST_F(EditApplyTest, ChangeSetInMemoryEqualsTheWrittenAndReloadedRows) {
  for (const TimetableEditCommand& cmd : one_per_intent()) {
    SCOPED_TRACE(std::string(intent_name(cmd.intent)));
    // A new session for each command, with a rollback at the end, lets all commands start from the
    // same fixture rows.
    Session s = session();
    const Outcome outcome = run(s, cmd);
    // Counted so that a write_changes that sends nothing to the database cannot go unnoticed.
    const std::uint64_t before_write = s.statement_count();
    write_changes(s, outcome.applied.changes);
    EXPECT_GT(s.statement_count(), before_write);
    // Loaded through the same session, which sees its own uncommitted writes.
    const TimetableConflictSnapshot reloaded = load_timetable_conflict_snapshot(s, project);
    EXPECT_EQ(outcome.after.cards, reloaded.cards);
    EXPECT_EQ(outcome.after.placements, reloaded.placements);
    for (const TimetableLessonCard& card : reloaded.cards) {
      // The is_placed flag is stored on the card, so it has to agree with the placements after
      // every intent: true exactly when at least one row refers to the card.
      const bool has = std::any_of(reloaded.placements.begin(), reloaded.placements.end(),
                                   [&](const TimetablePlacement& p) { return p.lesson_card_id == card.id; });
      EXPECT_EQ(card.is_placed, has) << "card " << card.id;
    }
    s.rollback();
  }
}

TEST_F(EditApplyTest, PlaceTakesTheNextRowIdAndItsCompanionsInTheirOwnRooms) {
  Session s = session();
  // Read before the run, because the change set must already carry the id that the new row will
  // get.
  const std::int64_t next = next_placement_id_unscoped(s);
  const Outcome outcome = run(s, [&] {
    TimetableEditCommand x = command("place");
    x.card_id = p1, x.day = "Péntek", x.period = 2, x.room_name = "101";
    return x;
  }());
  EXPECT_EQ(outcome.applied.placement_id, next);
  const auto& inserts = outcome.applied.changes.placement_inserts;
  // Stops the test here if the companion is absent, since the checks below index both inserts.
  ASSERT_EQ(inserts.size(), 2u);
  EXPECT_EQ(inserts[0].lesson_card_id, p1);
  EXPECT_EQ(inserts[0].room_name, "101");
  EXPECT_EQ(inserts[1].id, next + 1);
  EXPECT_EQ(inserts[1].lesson_card_id, p3);  // same card index as p1
  EXPECT_EQ(inserts[1].schedule_target_id, g2);
  // The requested "101" applies to p1 only; its companion p3 does not inherit it.
  EXPECT_EQ(inserts[1].room_name, std::nullopt);
  EXPECT_EQ(inserts[1].validity_start, std::string(testing::START));
  // Each pair is a card id and its placement id, with the requested card first and the companion
  // after it.
  EXPECT_EQ(_affected_placement_rows(outcome.after, outcome.prepared, outcome.applied.placement_id),
            (std::vector<AffectedPlacement>{{p1, next}, {p3, next + 1}}));
}

TEST_F(EditApplyTest, AlternatingPlaceSetsTheWeekOnCardAndPlacement) {
  Session s = session();
  TimetableEditCommand x = command("place");
  // The short lower-case "b" has to come out in two forms: "B" as the card's week assignment and
  // "Hét B" as the week type on card and placement.
  x.card_id = d, x.day = "Péntek", x.period = 2, x.week_type = "b";
  const Outcome outcome = run(s, x);
  const TimetableLessonCard& card = card_in(const_cast<TimetableConflictSnapshot&>(outcome.after), d);
  EXPECT_EQ(card.week_assignment, "B");
  EXPECT_EQ(card.default_week_type, "Hét B");
  EXPECT_TRUE(card.is_placed);
  EXPECT_EQ(outcome.applied.changes.placement_inserts.at(0).week_type, "Hét B");
}

TEST_F(EditApplyTest, UnplaceKeepsTheCardPlacedWhileAnotherPlacementRemains) {
  Session s = session();
  TimetableEditCommand first = command("unplace");
  first.placement_id = pm1;
  // m has two placements, so removing pm1 leaves pm2 and the card still counts as placed.
  Outcome outcome = run(s, first);
  EXPECT_TRUE(card_in(outcome.after, m).is_placed);
  EXPECT_EQ(outcome.applied.placement_id, std::nullopt);
  // The second run reloads from the session. Without this write it would find pm1 again, and m
  // would stay placed after pm2 is removed.
  write_changes(s, outcome.applied.changes);
  TimetableEditCommand last = command("unplace");
  last.placement_id = pm2;
  outcome = run(s, last);
  EXPECT_FALSE(card_in(outcome.after, m).is_placed);
  // A card with no placement left is still reported, with an empty placement id.
  EXPECT_EQ(_affected_placement_rows(outcome.after, outcome.prepared, std::nullopt),
            (std::vector<AffectedPlacement>{{m, std::nullopt}}));
}

TEST_F(EditApplyTest, RoomSwapChangesBothPreferredRoomsAndSlotSwapNone) {
  Session s = session();
  TimetableEditCommand rooms = command("swap");
  // A room name turns the swap into an exchange of rooms: pa goes from "101" to "102" and pb takes
  // "101". Both cards' preferred rooms follow.
  rooms.placement_id = pa, rooms.swap_placement_id = pb, rooms.room_name = "102";
  Outcome outcome = run(s, rooms);
  EXPECT_EQ(placement_in(outcome.after, pa).room_name, "102");
  EXPECT_EQ(placement_in(outcome.after, pb).room_name, "101");
  EXPECT_EQ(card_in(outcome.after, a).preferred_room_name, "102");
  EXPECT_EQ(card_in(outcome.after, a).preferred_room_id, room_102);
  EXPECT_EQ(card_in(outcome.after, b).preferred_room_id, room_101);

  // Without a room name the two placements trade day and room. Since the first outcome was never
  // written, pa is back in "101" on Hétfő when this run starts.
  TimetableEditCommand slots = command("swap");
  slots.placement_id = pa, slots.swap_placement_id = pe;
  outcome = run(s, slots);
  EXPECT_EQ(placement_in(outcome.after, pa).day, "Csütörtök");
  // pe had no room, and that emptiness is traded too: pa ends up without one while pe receives
  // "101".
  EXPECT_EQ(placement_in(outcome.after, pa).room_name, std::nullopt);
  EXPECT_EQ(placement_in(outcome.after, pe).day, "Hétfő");
  EXPECT_EQ(placement_in(outcome.after, pe).room_name, "101");
  // A slot swap touches placements only, so no card update may appear, not even one for the
  // preferred room.
  EXPECT_TRUE(outcome.applied.changes.card_updates.empty());
  EXPECT_EQ(_affected_placement_rows(outcome.after, outcome.prepared, outcome.applied.placement_id),
            (std::vector<AffectedPlacement>{{a, pa}, {e, pe}}));
}

TEST_F(EditApplyTest, PlaceSwapHandsThePlacementOverAndUnplacesTheOtherCard) {
  Session s = session();
  TimetableEditCommand x = command("place_swap");
  x.card_id = c, x.swap_placement_id = pe;
  Outcome outcome = run(s, x);
  // The row pe keeps its id and day and only changes hands, from card e to card c.
  const TimetablePlacement& taken = placement_in(outcome.after, pe);
  EXPECT_EQ(taken.lesson_card_id, c);
  EXPECT_EQ(taken.day, "Csütörtök");
  EXPECT_EQ(taken.room_name, "Tornaterem");  // the card's preferred room
  EXPECT_TRUE(card_in(outcome.after, c).is_placed);
  EXPECT_FALSE(card_in(outcome.after, e).is_placed);
  EXPECT_EQ(card_in(outcome.after, e).preferred_room_name, std::nullopt);
  // Both cards are listed: c with the placement it took over, e with none.
  EXPECT_EQ(_affected_placement_rows(outcome.after, outcome.prepared, outcome.applied.placement_id),
            (std::vector<AffectedPlacement>{{c, pe}, {e, std::nullopt}}));
}

TEST_F(EditApplyTest, RoomChangeOfMatchingCardsAndExactRestore) {
  Session s = session();
  TimetableEditCommand matching = command("change_room");
  // The odd capitals test two things: the room is found regardless of case, giving room_gym's id,
  // while the name is kept as typed.
  matching.placement_id = pa, matching.room_name = "TORNATEREM", matching.apply_to_matching_cards = true;
  Outcome outcome = run(s, matching);
  for (std::int64_t id : {a, m}) {
    EXPECT_EQ(card_in(outcome.after, id).preferred_room_name, "TORNATEREM");
    EXPECT_EQ(card_in(outcome.after, id).preferred_room_id, room_gym);
  }
  for (std::int64_t id : {pa, pm1, pm2}) EXPECT_EQ(placement_in(outcome.after, id).room_name, "TORNATEREM");
  // One pair per placement rather than per card, so m appears twice.
  EXPECT_EQ(_affected_placement_rows(outcome.after, outcome.prepared, outcome.applied.placement_id),
            (std::vector<AffectedPlacement>{{a, pa}, {m, pm1}, {m, pm2}}));

  TimetableEditCommand restore = command("change_room");
  restore.placement_id = pa;
  // Each entry holds a card, a placement, the card's preferred room and the placement's room. For
  // a that means "Labor" on the card and "102" on pa. The empty text for pm1 clears its room, and
  // the "x" in m's second entry is ignored because the first entry already set the card.
  restore.room_assignments = {{a, pa, "Labor", "102"}, {m, pm1, "101", ""}, {m, pm2, "x", "101"}};
  outcome = run(s, restore);
  EXPECT_EQ(card_in(outcome.after, a).preferred_room_name, "Labor");
  // "Labor" matches no room of the project, so the name is restored without an id.
  EXPECT_EQ(card_in(outcome.after, a).preferred_room_id, std::nullopt);
  EXPECT_EQ(card_in(outcome.after, m).preferred_room_name, "101");  // its first entry
  EXPECT_EQ(placement_in(outcome.after, pa).room_name, "102");
  EXPECT_EQ(placement_in(outcome.after, pm1).room_name, std::nullopt);
  EXPECT_EQ(placement_in(outcome.after, pm2).room_name, "101");
}

TEST_F(EditApplyTest, TargetChangeToAGroupMovesEveryPlacement) {
  Session s = session();
  TimetableEditCommand x = command("change_target");
  // Named by card instead of placement, so both of m's placements must follow and the result
  // points to no single one.
  x.card_id = m, x.target_id = g1;
  const Outcome outcome = run(s, x);
  TimetableConflictSnapshot after = outcome.after;
  EXPECT_EQ(card_in(after, m).schedule_target_id, g1);
  // Class and group exclude each other here: moving to g1 clears the class name and fills in the
  // group name.
  EXPECT_EQ(card_in(after, m).class_name, std::nullopt);
  EXPECT_EQ(card_in(after, m).group_name, "9.A csop1");
  EXPECT_EQ(placement_in(after, pm1).schedule_target_id, g1);
  EXPECT_EQ(placement_in(after, pm2).schedule_target_id, g1);
  EXPECT_EQ(outcome.applied.placement_id, std::nullopt);
}

TEST_F(EditApplyTest, ParallelUnplaceKeepsACompanionWithAnotherPlacementPlaced) {
  Session s = session();
  TimetableEditCommand x = command("parallel_unplace");
  // pa is a's only placement, while m loses pm1 and keeps pm2. Hence a becomes unplaced and m does
  // not.
  x.placement_id = pa, x.related_placement_ids = {pm1};
  const Outcome outcome = run(s, x);
  TimetableConflictSnapshot after = outcome.after;
  EXPECT_FALSE(card_in(after, a).is_placed);
  EXPECT_TRUE(card_in(after, m).is_placed);
  // The removed placement ids are reported here, whereas the plain unplace above gives an empty
  // one.
  EXPECT_EQ(_affected_placement_rows(after, outcome.prepared, std::nullopt),
            (std::vector<AffectedPlacement>{{a, pa}, {m, pm1}}));
}

TEST_F(EditApplyTest, WeeklyCardPlacementReadsEveryWeekAfterAnyCommandButSwap) {
  Session s = session();
  // Puts an alternating week on a weekly card's placement, a mismatch that the next command has to
  // straighten out.
  s.update_row(require_table("timetable_placements"), pa, {{"week_type", std::string("Hét A")}});
  TimetableEditCommand x = command("change_teacher");
  // Changing the teacher has nothing to do with weeks, yet pa must come back as every week. The
  // card is found through its placement.
  x.placement_id = pa, x.teacher_id = teacher_anna;
  Outcome outcome = run(s, x);
  EXPECT_EQ(placement_in(outcome.after, pa).week_type, week_types::EVERY_WEEK);
  EXPECT_EQ(card_in(outcome.after, a).teacher_name, "Kovács Anna");
}

TEST_F(EditApplyTest, CommittedPlacementReadsOnlyACommittedResultsOwnPlacement) {
  Session s = session();
  TimetableEditResult result;
  result.committed = true;
  result.project_id = project;
  result.placement_id = pa;
  // Has to hold before the next line dereferences the result.
  ASSERT_TRUE(committed_placement(s, result).has_value());
  EXPECT_EQ(committed_placement(s, result)->lesson_card_id, a);
  // Each variant below changes one field of the valid result, so each empty answer has a single
  // cause: not committed, another project, or a placement id without a row.
  TimetableEditResult uncommitted = result;
  uncommitted.committed = false;
  EXPECT_EQ(committed_placement(s, uncommitted), std::nullopt);
  TimetableEditResult other_project = result;
  other_project.project_id = project + 1;
  EXPECT_EQ(committed_placement(s, other_project), std::nullopt);
  TimetableEditResult gone = result;
  gone.placement_id = 99999;
  EXPECT_EQ(committed_placement(s, gone), std::nullopt);
}

// A clash of two classes stored under both of its types, or once per side, tells the user once (under
// the first row's code); two different clashes of the card stay two.
TEST(CandidateConflicts, EachWarningIsListedOnce) {
  // Severity, title, card and placement stay the same in each row; only type, description and key
  // vary, as these are what the merging has to cope with.
  const auto row = [](std::string type, std::string description, std::string key) {
    ConflictRow out;
    out.severity = "Figyelmeztetés";
    out.conflict_type = std::move(type);
    out.title = "Osztály átfedés";
    out.description = std::move(description);
    out.lesson_card_id = 1;
    out.placement_id = 10;
    out.related_key = std::move(key);
    return out;
  };
  // The first three rows describe one clash: the same text under two types, and once more with the
  // key reversed from "10|11" to "11|10". The fourth has another time, so two warnings must
  // remain.
  const std::vector<ConflictRow> rows = {
      row("class_view_possible_student_overlap", "9.A: Hétfő 1. óra", "10|11"),
      row("target_collision", "9.A: Hétfő 1. óra", "9.a|Hétfő|1"),
      row("class_view_possible_student_overlap", "9.A: Hétfő 1. óra", "11|10"),
      row("class_view_possible_student_overlap", "9.A: Kedd 2. óra", "10|12"),
  };
  // 1 and 10 are the card and placement ids that the rows carry.
  const std::vector<CommandMessage> warnings = _candidate_conflicts(rows, 1, 10, true, {});
  std::vector<std::string> messages;
  // Joining code and message lets one comparison check both, together with the order of the
  // warnings.
  for (const CommandMessage& warning : warnings) messages.push_back(warning.code + " " + warning.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"group_conflict Osztály átfedés: 9.A: Hétfő 1. óra",
                                                "group_conflict Osztály átfedés: 9.A: Kedd 2. óra"}));
}

}  // namespace
}  // namespace dorvas
