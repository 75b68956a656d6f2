/*
 * Drives the undo and redo history against a real database: a command is previewed, committed
 * through the store, and then reversed and repeated while the tests compare the whole grid before
 * and after. The history belongs to a session id, while the timetable rows are shared by all
 * sessions, so the tests also cover entries that went stale, read-only projects, clashes on the
 * way back and two threads at once. The last two tests pin the fingerprint of the stored
 * timetable, byte for byte and by statement count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/app/timetable/history_payloads.h"
#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/services/timetable/editing/history_store.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using Grid = std::multiset<std::vector<Value>>;  // placements without ids and times, and placed flags

class HistoryActionsTest : public testing::EditServiceTest {
 protected:
  // The store's engine runs on the system clock; the tokens of `record` must be fresh for it.
  // A room swap makes each card prefer its new room, and an undo restores a teacher by id: b prefers the
  // room it is in, e has a teacher of the project, so undoing them gives back exactly what was there.
  void SetUp() override {
    EditServiceTest::SetUp();
    // Must follow the base SetUp and precede any preview: `service` reads `clock_now` when it
    // needs the time, so tokens signed from here on carry the system time and not CLOCK_START.
    clock_now = system_unix_seconds();
    Session s = session();
    const TableDef& cards = require_table("timetable_lesson_cards");
    // Card b already sits in 102, so after a room swap and its undo the preferred room is again
    // what it was.
    s.update_row(cards, b, {{"preferred_room_name", std::string("102")}});
    s.update_row(cards, e,
                 {{"teacher_id", teacher_anna_again}, {"teacher_name", std::string("kovács anna")}});
    s.commit();
    // The base SetUp regenerated the conflicts before the two cards changed, so it is done again
    // to match the new rows.
    regenerate_timetable_conflicts(s, project);
  }

  // What the grid shows: every placement's card, slot, room, week and validity, and each card's flags.
  Grid grid() const {
    // Placement ids are left out because an undo may have to insert a lesson anew; cards are never
    // recreated here, so theirs are kept. A multiset ignores row order but still counts equal
    // rows, so a doubled placement would show. Reading through `committed` means that a change
    // left uncommitted is not seen.
    Grid out;
    for (const Row& row : db_.committed(
             "SELECT lesson_card_id, day, period, room_name, week_type, validity_start, validity_end, "
             "schedule_target_id FROM timetable_placements"))
      out.insert(row.values());
    for (const Row& row : db_.committed(
             "SELECT id, is_placed, preferred_room_name, teacher_id, teacher_name, schedule_target_id, "
             "week_assignment, default_week_type FROM timetable_lesson_cards"))
      out.insert(row.values());
    return out;
  }

  // Previews and records `cmd` for `sid`; the engine's result.
  TimetableEditResult record(const std::string& sid, const TimetableEditCommand& cmd) {
    Session s = session();
    // The commit needs the token of a preview of the same command, so both steps share the session
    // and `cmd`. The store returns the engine's result together with the history state, and only
    // the first is passed on.
    const TimetableEditResult shown = service(s).preview(cmd);
    return store.commit_new(sid, s, signer, snapshots, cmd, shown.preview_token, true).first;
  }
  // Opens its own session per call, as separate requests would, which also lets two threads call
  // it at once. With `accept` left false a clash comes back as a warning instead of being
  // committed.
  HistoryActionResult undo(const std::string& sid, bool accept = false) {
    Session s = session();
    return store.undo(sid, s, signer, snapshots, accept);
  }
  HistoryActionResult redo(const std::string& sid, bool accept = false) {
    Session s = session();
    return store.redo(sid, s, signer, snapshots, accept);
  }
  // Goes through the JSON form, so the tests also pin the field names that a caller of the history
  // sees.
  nlohmann::ordered_json state(const std::string& sid) {
    Session s = session();
    return history_state_json(store.state(sid, s));
  }
  HistoryScope scope() const { return HistoryScope{year_, project}; }

  // A fixture object is built for each test, so each one starts with an empty history.
  TimetableHistoryStore store;
  const std::string sid = "munkamenet-1";
};

TEST_F(HistoryActionsTest, FiftyMovesUndoAndRedoToTheirFullDepth) {
  // Free slots for pm1, one after the other.
  std::vector<std::pair<std::string, std::int64_t>> slots;
  // Five days of seven periods give 35 slots, less the three skipped below: 32. Starting at period
  // 2 keeps clear of the seeded lessons in period 1.
  for (const char* day : {"Péntek", "Csütörtök", "Kedd", "Szerda", "Hétfő"}) {
    for (std::int64_t period = 2; period <= 8; ++period) {
      // Kedd 2 and 3 hold ph and pn, lessons of the same class as pm1.
      if (std::string(day) == "Kedd" && period <= 3) continue;
      // Szerda 2 holds pm2, the other lesson of the same card.
      if (std::string(day) == "Szerda" && period <= 2) continue;
      slots.emplace_back(day, period);
    }
  }
  // pm1 and pe take turns, each into the slot after the other's, so they never meet.
  const Grid start = grid();
  for (std::size_t i = 0; i < 50; ++i) {
    // Wraps round after 32 moves: step 32 sends pm1 to Péntek 2 again, which both lessons have
    // long left. The last step, 49, takes slot 17 and puts pe in Kedd 7, with pm1 one slot before
    // it.
    const auto& [day, period] = slots[i % slots.size()];
    const TimetableEditResult done = record(sid, move(i % 2 ? pe : pm1, day, period));
    ASSERT_TRUE(done.committed) << i << " " << block_message(done);
  }
  const Grid end = grid();
  // No entry was dropped on the way, so the history reaches at least 50 deep.
  EXPECT_EQ(state(sid)["undo_count"], 50);
  for (int i = 0; i < 50; ++i) {
    // Runs without `accept`: each step goes back to a slot that is free again, so a warning here
    // would be a failure.
    const HistoryActionResult result = undo(sid);
    ASSERT_EQ(result.status, HistoryStatus::success) << i << " " << result.code << " " << result.message;
    EXPECT_EQ(result.code, "undo_committed");
    EXPECT_EQ(result.message, "A módosítás visszavonva.");
  }
  EXPECT_EQ(grid(), start);
  // One step past the bottom answers with a code and does not throw.
  EXPECT_EQ(undo(sid).code, "nothing_to_undo");
  for (int i = 0; i < 50; ++i) {
    const HistoryActionResult result = redo(sid);
    ASSERT_EQ(result.status, HistoryStatus::success) << i << " " << result.code << " " << result.message;
    EXPECT_EQ(result.code, "redo_committed");
  }
  EXPECT_EQ(grid(), end);
  EXPECT_EQ(redo(sid).code, "nothing_to_redo");

  ASSERT_EQ(undo(sid).status, HistoryStatus::success);
  ASSERT_EQ(undo(sid).status, HistoryStatus::success);
  EXPECT_EQ(state(sid)["redo_count"], 2);
  // Two undos left 48 entries to undo and 2 to redo. A new command adds one to the first and
  // clears the second, hence 49 and 0 below: the undone moves no longer follow from the present
  // grid.
  ASSERT_TRUE(record(sid, move(pe, "Hétfő", 8)).committed);
  const nlohmann::ordered_json after_new = state(sid);
  EXPECT_EQ(after_new["redo_count"], 0);
  EXPECT_EQ(after_new["undo_count"], 49);
}

TEST_F(HistoryActionsTest, EveryReversibleIntentUndoesAndRedoes) {
  // The command is a function, so it is built when its case runs, inside the loop below.
  struct Case {
    std::string name;
    std::function<TimetableEditCommand()> command;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"place",
       [&] {
         TimetableEditCommand x = command("place");
         x.card_id = c, x.day = "Péntek", x.period = 2;
         return x;
       },
       "Kémia elhelyezése"},
      {"unplace",
       [&] {
         TimetableEditCommand x = command("unplace");
         x.placement_id = pe;
         return x;
       },
       "Matematika levétele"},
      {"parallel place",
       [&] {
         // Names one card of the block, yet the expected description counts two lessons: a partner
         // is placed with it, and a single undo has to remove both.
         TimetableEditCommand x = command("place");
         x.card_id = p2, x.day = "Péntek", x.period = 3;
         return x;
       },
       "2 párhuzamos óra elhelyezése"},
      {"room swap",
       [&] {
         // Both lessons stand in Hétfő 1, so only the rooms change hands: pa goes from 101 to 102
         // and pb the other way.
         TimetableEditCommand x = command("swap");
         x.placement_id = pa, x.swap_placement_id = pb, x.room_name = "102";
         return x;
       },
       "Matematika és Fizika termének cseréje"},
      {"slot swap",
       [&] {
         // No room is named and the slots differ, Hétfő 1 against Csütörtök 1, so this is the swap
         // of places.
         TimetableEditCommand x = command("swap");
         x.placement_id = pa, x.swap_placement_id = pe;
         return x;
       },
       "Matematika és Matematika helyének cseréje"},
      {"place-swap",
       [&] {
         // Card c has no placement; it takes the slot of pe, whose card returns to the unplaced
         // ones. The undo has to reverse both halves.
         TimetableEditCommand x = command("place_swap");
         x.card_id = c, x.swap_placement_id = pe;
         return x;
       },
       "Kémia elhelyezése és Matematika visszahelyezése a kártyák közé"},
      {"move losing its room",
       [&] {
         // Slot and room change in one command, so the description gains a room part that the
         // plain moves in the other tests do not have.
         TimetableEditCommand x = move(pm1, "Péntek", 4);
         x.room_name = "";
         return x;
       },
       "Matematika áthelyezése: Szerda 1. → Péntek 4.; terem: 101 → Nincs terem"},
      {"room change of the matching cards",
       [&] {
         // Card m matches a by class and subject, so the change can reach placements the command
         // does not name, and the undo must put each room back.
         TimetableEditCommand x = command("change_room");
         x.placement_id = pa, x.room_name = "Tornaterem", x.apply_to_matching_cards = true;
         return x;
       },
       "Matematika termének módosítása"},
      {"teacher change",
       [&] {
         // Old and new teacher differ in id and in letter case alone, so restoring by name without
         // regard to case could pick the wrong one. `grid` compares both id and name.
         TimetableEditCommand x = command("change_teacher");
         x.card_id = e, x.teacher_id = teacher_anna;
         return x;
       },
       "Matematika tanárának módosítása"},
      {"target change",
       [&] {
         // Moves a lesson of 9.B to 9.A; `grid` reads the target from the placement and from the
         // card, so both must return.
         TimetableEditCommand x = command("change_target");
         x.placement_id = pe, x.target_id = t1;
         return x;
       },
       "Matematika osztályának vagy csoportjának módosítása"},
  };
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.name);
    // A store per case keeps the counts and titles to this one entry. The database is shared, but
    // each case ends by restoring the grid it began with.
    TimetableHistoryStore fresh;
    const std::string id = "munkamenet-" + kase.name;
    const Grid before = grid();
    Session s = session();
    const TimetableEditCommand cmd = kase.command();
    const TimetableEditResult shown = service(s).preview(cmd);
    const TimetableEditResult done =
        store.commit_new(id, s, signer, snapshots, cmd, shown.preview_token, true).first;
    ASSERT_TRUE(done.committed) << block_message(done);
    const Grid after = grid();
    // Without a real change, the comparisons after undo and redo would hold trivially.
    ASSERT_NE(after, before);
    const nlohmann::ordered_json recorded = state(id);
    EXPECT_EQ(recorded["undo"]["description"], kase.description);
    EXPECT_EQ(recorded["undo"]["title"], "Visszavonás: " + kase.description);
    EXPECT_EQ(recorded["undo"]["available"], true);

    // Accepts warnings, since going back can recreate a clash the project had from the start, such
    // as a and b both in Hétfő 1.
    const HistoryActionResult undone = undo(id, true);
    ASSERT_EQ(undone.status, HistoryStatus::success) << undone.code << " " << undone.message;
    EXPECT_EQ(undone.description, kase.description);
    EXPECT_EQ(grid(), before);
    EXPECT_EQ(state(id)["redo"]["title"], "Újra: " + kase.description);
    // The redo is compared with the grid after the first commit, so it must repeat the whole
    // command and not only its main row.
    const HistoryActionResult redone = redo(id, true);
    ASSERT_EQ(redone.status, HistoryStatus::success) << redone.code << " " << redone.message;
    EXPECT_EQ(grid(), after);
    // The inverse names what the redo made: a second undo restores the start again.
    const HistoryActionResult again = undo(id, true);
    ASSERT_EQ(again.status, HistoryStatus::success) << again.code << " " << again.message;
    EXPECT_EQ(grid(), before);
  }
}

TEST_F(HistoryActionsTest, ChangesOutsideTheHistoryMakeTheEntryStaleAndKeepIt) {
  struct Case {
    std::string name;
    std::function<void(Session&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"a card edited",
       [&](Session& s) {
         // Card c has no part in the recorded move, yet the entry goes stale: the check is not
         // limited to the rows the move wrote, although the message speaks of the lesson
         // concerned.
         s.update_row(require_table("timetable_lesson_cards"), c, {{"note", std::string("új megjegyzés")}});
         s.commit();
       }},
  };
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.name);
    const std::string id = "munkamenet-" + kase.name;
    ASSERT_TRUE(record(id, move(pm1, "Péntek", 6)).committed);
    Session other = session();
    kase.meanwhile(other);
    const HistoryActionResult result = undo(id);
    EXPECT_EQ(result.status, HistoryStatus::stale);
    EXPECT_EQ(result.code, "stale_undo");
    EXPECT_EQ(result.message,
              "A művelet már nem vonható vissza, mert az érintett óra állapota időközben megváltozott.");
    EXPECT_EQ(result.description, "Matematika áthelyezése: Szerda 1. → Péntek 6.");
    // The entry stays in the history after the refusal instead of being used up.
    EXPECT_EQ(history_state_json(result.history)["undo_count"], 1);
    EXPECT_FALSE(history_action_json(result)["ok"]);
    Session back = session();
    // The refused undo left pm1 in Péntek 6, so it is put back by hand; another case added to the
    // list would then start from the same slot.
    back.update_row(require_table("timetable_placements"), pm1,
                    {{"day", std::string("Szerda")}, {"period", std::int64_t{1}}});
    back.commit();
  }
}

TEST_F(HistoryActionsTest, SwitchingToTheProjectAgainKeepsItsUndoAndRedo) {
  ASSERT_TRUE(record(sid, move(pm1, "Péntek", 6)).committed);
  // Activates the project that is already active. If doing so disturbed anything the stale check
  // looks at, the next undo or redo would answer with a stale code instead of success.
  const auto switch_back = [&] {
    Session other = session();
    ASSERT_TRUE(activate_workspace(other, project));
  };
  switch_back();
  const HistoryActionResult undone = undo(sid, true);
  ASSERT_EQ(undone.status, HistoryStatus::success) << undone.code << " " << undone.message;
  switch_back();
  const HistoryActionResult redone = redo(sid, true);
  ASSERT_EQ(redone.status, HistoryStatus::success) << redone.code << " " << redone.message;
}

TEST_F(HistoryActionsTest, AProjectNotReadyOrAnUnfinishedSetupIsReadOnly) {
  ASSERT_TRUE(record(sid, move(pm1, "Péntek", 6)).committed);
  // Each case changes one flag by raw SQL and names the message it must lead to, one for the
  // project and one for the school year.
  struct Case {
    std::string name;
    std::string sql;
    std::vector<Value> params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"project not ready",
       "UPDATE timetable_workspaces SET status = 'draft' WHERE id = ?",
       {project},
       "Az órarend adatforrásainak előkészítése még nem fejeződött be."},
      {"setup unfinished",
       "UPDATE school_year_workspaces SET setup_completed = 0 WHERE id = ?",
       {year_},
       "A folytatáshoz fejezze be a tanulói és alkalmazotti importot."},
  };
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.name);
    Session change = session();
    change.execute_unscoped_sql(kase.sql, kase.params);
    change.commit();
    const HistoryActionResult result = undo(sid);
    EXPECT_EQ(result.status, HistoryStatus::blocked);
    EXPECT_EQ(result.code, "read_only");
    EXPECT_EQ(result.message, kase.message);
    EXPECT_EQ(history_state_json(result.history)["writable"], false);
    // The entry is still counted but no longer offered, so a caller can tell a locked history from
    // an empty one.
    EXPECT_EQ(history_state_json(result.history)["undo"]["available"], false);
    EXPECT_EQ(history_state_json(result.history)["undo_count"], 1);
    Session restore = session();
    // Resets both flags whichever case ran. The project's status is also part of the timetable's
    // fingerprint, so it has to read as before for the final undo to go through.
    restore.execute_unscoped_sql("UPDATE timetable_workspaces SET status = 'ready' WHERE id = ?", {project});
    restore.execute_unscoped_sql("UPDATE school_year_workspaces SET setup_completed = 1 WHERE id = ?",
                                 {year_});
    restore.commit();
  }
  // The blocked attempts neither consumed nor spoiled the entry: it can be undone once both flags
  // are back.
  EXPECT_EQ(undo(sid).status, HistoryStatus::success);
}

TEST_F(HistoryActionsTest, AConflictingUndoAsksForConfirmationThenCommits) {
  // a leaves its class's other lesson behind in Hétfő 1; going back there clashes with it again.
  ASSERT_TRUE(record(sid, move(pa, "Péntek", 5)).committed);
  // Called without `accept`, so the clash with b, which never left Hétfő 1, is reported and
  // nothing is written.
  const HistoryActionResult asked = undo(sid);
  EXPECT_EQ(asked.status, HistoryStatus::warning);
  EXPECT_EQ(asked.code, "undo_warning");
  EXPECT_EQ(asked.message, "A visszavonás ütközést okozhat.");
  const nlohmann::ordered_json shown = history_action_json(asked);
  EXPECT_EQ(shown["requires_confirmation"], true);
  EXPECT_EQ(shown["committed"], false);
  EXPECT_EQ(shown["warnings"][0]["code"], "class_conflict");
  // Still one entry: asking does not use it up, and the same undo can be sent again with consent.
  EXPECT_EQ(history_state_json(asked.history)["undo_count"], 1);
  const HistoryActionResult done = undo(sid, true);
  EXPECT_EQ(done.status, HistoryStatus::success);
  EXPECT_EQ(history_action_json(done)["ok"], true);
  EXPECT_EQ(history_action_json(done)["committed"], true);
  // The move had set period 5, so a 1 here proves that the confirmed undo reached the stored row.
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ?", {pa}), 1);
}

TEST_F(HistoryActionsTest, ARefusedCommitRecordsNothingAndSessionsKeepApart) {
  Session s = session();
  // The text is not a token the signer issued, so the commit is refused. The same command goes
  // through below with a token from a preview, which shows the token was the reason.
  const auto [refused, refused_state] =
      store.commit_new(sid, s, signer, snapshots, move(pm1, "Péntek", 6), std::string("hamis"), true);
  EXPECT_FALSE(refused.committed);
  EXPECT_EQ(refused_state.undo_count, 0u);
  ASSERT_TRUE(record(sid, move(pm1, "Péntek", 6)).committed);
  // Both sessions edit the same project, yet each one's count stays at one and its description
  // names its own move.
  ASSERT_TRUE(record("munkamenet-2", move(pe, "Péntek", 7)).committed);
  EXPECT_EQ(state(sid)["undo_count"], 1);
  EXPECT_EQ(state("munkamenet-2")["undo_count"], 1);
  EXPECT_EQ(state(sid)["undo"]["description"], "Matematika áthelyezése: Szerda 1. → Péntek 6.");
  EXPECT_EQ(state("munkamenet-2")["undo"]["description"], "Matematika áthelyezése: Csütörtök 1. → Péntek 7.");
  // A parallel unplace has no inverse: committed, not recorded.
  TimetableEditCommand both = command("parallel_unplace");
  // Both lessons stand in Hétfő 1 and leave together. The count below stays at 1, the entry of the
  // earlier move.
  both.placement_id = pa, both.related_placement_ids = {pb};
  EXPECT_TRUE(record(sid, both).committed);
  EXPECT_EQ(state(sid)["undo_count"], 1);
  // A session id the store has not met reads as an empty history, with the titles for nothing to
  // undo or redo.
  EXPECT_EQ(state("munkamenet-3")["undo_count"], 0);
  EXPECT_EQ(state("munkamenet-3")["undo"]["title"], "Nincs visszavonható művelet");
  EXPECT_EQ(state("munkamenet-3")["redo"]["title"], "Nincs újra végrehajtható művelet");
}

TEST_F(HistoryActionsTest, UndoingTheUnplaceOfABlockCardPlacesItAlone) {
  // p1 placed alone, p2 and p3 of the block left unplaced and compatible with it.
  TimetableEditCommand alone = command("place");
  // Listing only p1 as related keeps its block partners out, unlike the parallel place in the test
  // of all intents, where naming one card placed two.
  alone.card_id = p1, alone.day = "Péntek", alone.period = 2, alone.related_card_ids = {p1};
  Session s = session();
  // Goes through the service and not the store, so this first placement is no history entry and
  // the undo below can only mean the unplace.
  ASSERT_TRUE(service(s).execute_compatibility(alone).committed);
  // The engine created the placement, so its id is looked up for the next command.
  const std::int64_t placed =
      committed_int("SELECT id FROM timetable_placements WHERE lesson_card_id = ?", {p1});
  TimetableEditCommand unplace = command("unplace");
  unplace.placement_id = placed;
  ASSERT_TRUE(record(sid, unplace).committed);
  ASSERT_EQ(undo(sid).status, HistoryStatus::success);
  // Counts the card's lessons in the original slot, so one that was missing, doubled or put
  // elsewhere would fail.
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM timetable_placements WHERE lesson_card_id = ? AND day = 'Péntek' "
                    "AND period = 2",
                    {p1}),
      1);
  // The block partners stay unplaced. An undo that ran as an ordinary place could have taken one
  // of them along.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE lesson_card_id IN (?, ?)",
                          {Value(p2), Value(p3)}),
            0);
  // Redo removes the placement the undo made.
  ASSERT_EQ(redo(sid).status, HistoryStatus::success);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE lesson_card_id = ?", {p1}), 0);
}

TEST_F(HistoryActionsTest, TwoUndosOfOneSessionAtOnceAreSerialised) {
  const Grid start = grid();
  // Two entries, one for each thread. Whichever comes first reverses the move of pe, and the other
  // then finds the move of pm1 on top.
  ASSERT_TRUE(record(sid, move(pm1, "Péntek", 6)).committed);
  ASSERT_TRUE(record(sid, move(pe, "Péntek", 7)).committed);
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // lock here.
  HistoryActionResult first, second;
  std::thread one([&] { first = undo(sid); });
  std::thread two([&] { second = undo(sid); });
  one.join();
  two.join();
  EXPECT_EQ(first.status, HistoryStatus::success) << first.code;
  EXPECT_EQ(second.status, HistoryStatus::success) << second.code;
  // Had both calls taken the same entry, one of the two moves would still be in the grid.
  EXPECT_EQ(grid(), start);
}

TEST_F(HistoryActionsTest, TheFingerprintFollowsEveryWrittenRowAndKnowsAGoneProject) {
  Session s = session();
  const std::string first = authoritative_timetable_fingerprint(s, scope());
  EXPECT_EQ(authoritative_timetable_fingerprint(s, scope()), first);
  const std::uint64_t before = s.statement_count();
  authoritative_timetable_fingerprint(s, scope());
  // One statement each for the project row, the cards and the placements, the same three reads
  // that the document below is built from.
  EXPECT_EQ(s.statement_count() - before, 3U);
  // The same bytes as the canonical JSON of the document built as a tree, each array of rows written as
  // the digests of its chunks: the rows of ids sharing id / 64, their canonical JSON joined by commas.
  const auto chunked = [](const nlohmann::json& rows) {
    // Ids 1 to 63 form the first chunk and 64 to 127 the next, because the integer division by 64
    // changes there. The rows must therefore arrive in id order, a range without rows leaves no
    // digest, and no rows at all give an empty array.
    nlohmann::json out = nlohmann::json::array();
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!text.empty()) text += ',';
      text += canonical_json(rows[i]);
      // Closes the chunk at the final row or when the next id falls into another group; without
      // the first half the last chunk would be lost.
      const bool last = i + 1 == rows.size() ||
                        rows[i + 1]["id"].get<std::int64_t>() / 64 != rows[i]["id"].get<std::int64_t>() / 64;
      if (last) {
        out.push_back(sha256_hex(text));
        text.clear();
      }
    }
    return out;
  };
  // Turns each row into an object keyed by column name or alias, so the aliases in the SQL decide
  // the names in the document. Every query passed in takes the project id as its one parameter.
  const auto rows = [&](const std::string& sql) {
    nlohmann::json out = nlohmann::json::array();
    for (const Row& row : s.query_unscoped_sql(sql, {project})) {
      nlohmann::json item = nlohmann::json::object();
      for (std::size_t i = 0; i < row.columns().size(); ++i) {
        const Value& value = row.values()[i];
        const std::string& name = row.columns()[i];
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
          item[name] = *number;
        } else if (const auto* text = std::get_if<std::string>(&value)) {
          // A stored time has a space between date and time; the document wants a T there, at
          // index 10, so 2026-09-01 08:00:00 becomes 2026-09-01T08:00:00.
          item[name] = name == "updated_at" ? std::string(*text).replace(10, 1, "T") : *text;
        } else {
          item[name] = nullptr;
        }
      }
      out.push_back(std::move(item));
    }
    return out;
  };
  nlohmann::json cards = rows(
      "SELECT id, teacher_id, teacher_name, schedule_target_id AS target_id, class_name, group_name, "
      "is_placed, "
      "default_week_type, week_assignment, preferred_room_id, preferred_room_name, updated_at FROM "
      "timetable_lesson_cards WHERE workspace_id = ? ORDER BY id");
  // The column is read as an integer, but the document holds a boolean; true and 1 are different
  // bytes and would give another hash.
  for (nlohmann::json& card : cards) card["is_placed"] = card["is_placed"] == 1;
  const nlohmann::json document = {
      {"scope", {{"workspace_id", year_}, {"project_id", project}, {"timetable_id", project}}},
      {"workspace",
       rows("SELECT status, school_year_workspace_id, updated_at FROM timetable_workspaces WHERE id "
            "= ?")[0]},
      {"cards", chunked(cards)},
      {"placements",
       chunked(rows("SELECT id, lesson_card_id AS card_id, schedule_target_id AS target_id, day, period, "
                    "room_name, week_type, validity_start, validity_end, updated_at FROM "
                    "timetable_placements WHERE workspace_id = ? ORDER BY id"))}};
  EXPECT_EQ(first, canonical_json_sha256(document));

  // Changes one room without committing. The same session sees its own write, so the fingerprint
  // has to differ, and the rollback then takes the change back.
  s.update_row(require_table("timetable_placements"), pn, {{"room_name", std::string("102")}});
  EXPECT_NE(authoritative_timetable_fingerprint(s, scope()), first);
  s.rollback();
  HistoryScope other = scope();
  // No project has this id, so the answer is a fixed word in place of a hash.
  other.project_id = project + 100;
  EXPECT_EQ(authoritative_timetable_fingerprint(s, other), "missing");
}

TEST_F(HistoryActionsTest, TheFingerprintOverALoadedSnapshotIsTheOneReadFromTheRows) {
  struct Case {
    std::string name;
    std::function<void(Session&)> change;
  };
  const TableDef& cards = require_table("timetable_lesson_cards");
  const TableDef& placements = require_table("timetable_placements");
  // The changes are committed and not reverted, so the third case runs on top of the second.
  const std::vector<Case> cases = {
      {"as set up", [](Session&) {}},
      {"rows changed, texts emptied and a validity dropped",
       [&](Session& s) {
         // Nulls have to come out of the loaded snapshot just as they come out of the rows, for a
         // placement's room and its validity alike.
         s.update_row(placements, pm1, {{"day", std::string("Péntek")}, {"room_name", Value()}});
         s.update_row(placements, pa, {{"validity_end", Value()}});
         s.update_row(cards, c, {{"teacher_name", std::string("")}, {"preferred_room_name", Value()}});
       }},
      // The loader leaves out a placement whose card belongs elsewhere; the document still has it.
      {"a placement of another project's card",
       [&](Session& s) {
         const std::int64_t other =
             s.insert(require_table("timetable_workspaces"),
                      {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
         // The card e changes project while its placement pe stays, so the snapshot lacks a row
         // that the fingerprint has to include.
         s.update_row(cards, e, {{"workspace_id", other}});
       }},
  };
  // Within this loop `c` is the case and hides the card of that name; the lambdas above were
  // written outside it and still mean the card.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session();
    c.change(s);
    s.commit();
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
    const std::uint64_t before = s.statement_count();
    const std::string from_snapshot = authoritative_timetable_fingerprint(s, scope(), snapshot);
    // With a complete snapshot one statement is enough, against three without it. The other cases
    // check the hash alone and leave the number of reads open.
    if (c.name == "as set up") {
      EXPECT_EQ(s.statement_count() - before, 1U);
    }
    EXPECT_EQ(from_snapshot, authoritative_timetable_fingerprint(s, scope()));
  }
  Session s = session();
  TimetableConflictSnapshot elsewhere = load_timetable_conflict_snapshot(s, project);
  // Marks the snapshot as another project's and empties its cards, so using it in spite of the
  // mismatch would give a different hash. The equal result shows it was set aside and the rows
  // were read.
  elsewhere.project_id = project + 100;
  elsewhere.cards.clear();
  EXPECT_EQ(authoritative_timetable_fingerprint(s, scope(), elsewhere),
            authoritative_timetable_fingerprint(s, scope()));
  // Here the scope and the snapshot agree on the project, but no such project is stored. The
  // answer is still "missing", so a snapshot alone does not prove that its project exists.
  HistoryScope gone = scope();
  gone.project_id = project + 100;
  EXPECT_EQ(authoritative_timetable_fingerprint(s, gone, elsewhere), "missing");
}

}  // namespace
}  // namespace dorvas
