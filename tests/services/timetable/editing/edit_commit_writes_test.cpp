// What a commit writes besides its change: the conflict rows a regeneration would leave, in their id order,
// the state the history's fingerprint is taken from, and preview + commit under one lock for the callers
// that decide at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/core/time.h"
#include "app/db/typed_rows.h"

#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

constexpr std::string_view ALL_CONFLICT_COLUMNS =
    "SELECT school_year_workspace_id, workspace_id, severity, conflict_type, title, description, "
    "lesson_card_id, placement_id, related_key FROM timetable_conflicts ORDER BY id";

class EditCommitWritesTest : public EditServiceTest {
 protected:
  std::vector<std::vector<Value>> stored_rows() const {
    std::vector<std::vector<Value>> out;
    for (const Row& row : db_.committed(std::string(ALL_CONFLICT_COLUMNS))) out.push_back(row.values());
    return out;
  }

  // What replacing every conflict row of the project by a regeneration's leaves (rolled back after).
  std::vector<std::vector<Value>> regenerated_rows() const {
    Session s = session();
    s.execute_unscoped_sql("DELETE FROM timetable_conflicts WHERE workspace_id = ?", {Value(project)});
    write_timetable_conflicts(s, project,
                              compute_timetable_conflicts(load_timetable_conflict_snapshot(s, project)));
    std::vector<std::vector<Value>> out;
    for (const Row& row : s.query_unscoped_sql(ALL_CONFLICT_COLUMNS)) out.push_back(row.values());
    s.rollback();
    return out;
  }

  // The project's rows in id order as stored, time stamps included.
  std::vector<TimetableConflict> project_rows() const {
    Session s = session();
    Query query(table_of<TimetableConflict>());
    query.where_eq("workspace_id", project).order_by("id");
    return rows_as<TimetableConflict>(s, query);
  }

  HistoryScope scope() const { return HistoryScope{year_, project}; }

  // Previews `cmd` through `edits` and commits it with the preview's token, warnings accepted.
  static void preview_and_commit(TimetableEditService& edits, const TimetableEditCommand& cmd) {
    const TimetableEditResult shown = edits.preview(cmd);
    ASSERT_TRUE(shown.preview_token) << block_message(shown);
    ASSERT_TRUE(edits.commit(cmd, shown.preview_token, true).committed);
  }

  // One command per kind of change, each from the state the one before left: into and out of clashes,
  // onto and off the grid, a room and a swap.
  std::vector<std::pair<std::string, TimetableEditCommand>> commands() const {
    TimetableEditCommand place = command("place");
    place.card_id = c, place.day = "Hétfő", place.period = 1;
    TimetableEditCommand unplace = command("unplace");
    unplace.placement_id = pe;
    TimetableEditCommand room = command("change_room");
    room.placement_id = pm1, room.room_name = "102";
    TimetableEditCommand swap = command("swap");
    swap.placement_id = pa, swap.swap_placement_id = pe;
    return {
        {"free move", move(pm1, "Péntek", 5)},
        {"move into a taken slot", move(pm2, "Hétfő", 1)},
        {"move out of it again", move(pm2, "Szerda", 3)},
        {"place a card where two lessons are", place},
        {"swap", swap},
        {"unplace", unplace},
        {"room change", room},
        {"move into the same room at the same time", move(ph, "Péntek", 5)},
    };
  }
};

TEST_F(EditCommitWritesTest, CommitsLeaveTheConflictRowsARegenerationLeaves) {
  // Another project's rows below the project's, as in a school year with two projects.
  {
    Session s = session();
    const std::int64_t other =
        s.insert(require_table("timetable_workspaces"),
                 {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
    s.execute_unscoped_sql("DELETE FROM timetable_conflicts");
    write_timetable_conflicts(s, other,
                              TimetableConflictResult{{ConflictRow{"Kritikus", "missing_room", "T", "D",
                                                                   std::nullopt, std::nullopt, std::nullopt}},
                                                      {}});
    s.commit();
    regenerate_timetable_conflicts(s, project);
  }
  for (const auto& [name, cmd] : commands()) {
    SCOPED_TRACE(name);
    Session s = session();
    TimetableEditService edits = service(s);
    const std::vector<TimetableConflict> before = project_rows();
    const DateTime started = now_utc();
    ASSERT_NO_FATAL_FAILURE(preview_and_commit(edits, cmd));
    EXPECT_EQ(stored_rows(), regenerated_rows());
    // The project's newest stamp is the commit's time, which readers show for each of its rows; a row
    // carries it, or is the row it was before (id, content and stamp).
    const std::vector<TimetableConflict> after = project_rows();
    ASSERT_FALSE(after.empty());
    const DateTime regenerated = newest_conflict_stamps(after).at(project);
    EXPECT_GE(regenerated, started);
    for (const TimetableConflict& row : after) {
      SCOPED_TRACE(row.id);
      if (row.created_at == regenerated) continue;
      const auto was = std::find_if(before.begin(), before.end(),
                                    [&](const TimetableConflict& b) { return b.id == row.id; });
      ASSERT_NE(was, before.end());
      EXPECT_EQ(row, *was);
    }
    const bool kept_one = std::any_of(after.begin(), after.end(), [&](const TimetableConflict& row) {
      return std::any_of(before.begin(), before.end(),
                         [&](const TimetableConflict& b) { return b.id == row.id; });
    });
    EXPECT_TRUE(kept_one);
  }
}

TEST_F(EditCommitWritesTest, TheCommittedSnapshotGivesTheFingerprintOfTheStoredRows) {
  for (const auto& [name, cmd] : commands()) {
    SCOPED_TRACE(name);
    Session s = session();
    TimetableEditService edits = service(s);
    const TimetableEditResult shown = edits.preview(cmd);
    ASSERT_TRUE(shown.preview_token) << block_message(shown);
    EXPECT_EQ(edits.committed_snapshot(), nullptr);
    ASSERT_TRUE(edits.commit(cmd, shown.preview_token, true).committed);
    const TimetableConflictSnapshot* after = edits.committed_snapshot();
    ASSERT_NE(after, nullptr);
    Session fresh = session();
    EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), *after),
              authoritative_timetable_fingerprint(fresh, scope()));
    // The header's counts from it, rows and issues, are those of the stored rows.
    EXPECT_EQ(timetable_issue_summary(fresh, *after, group_keys_),
              timetable_issue_summary(fresh, project, group_keys_));
    // The next call of the service forgets it.
    edits.preview(cmd);
    EXPECT_EQ(edits.committed_snapshot(), nullptr);
  }
}

// A placement whose card went to another project stays the project's row but not the snapshot's: the
// header's counts and the fingerprint from the committed snapshot still count it, as the rows do.
TEST_F(EditCommitWritesTest, ASnapshotThatLeftOutAPlacementCountsAndDigestsTheStoredRows) {
  {
    Session s = session();
    const std::int64_t other =
        s.insert(require_table("timetable_workspaces"),
                 {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
    s.update_row(require_table("timetable_lesson_cards"), e, {{"workspace_id", other}});
    s.commit();
  }
  const auto all = commands();
  const auto& [name, cmd] = all.front();
  SCOPED_TRACE(name);
  Session s = session();
  TimetableEditService edits = service(s);
  ASSERT_NO_FATAL_FAILURE(preview_and_commit(edits, cmd));
  const TimetableConflictSnapshot* after = edits.committed_snapshot();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->placements_left_out, 1);
  Session fresh = session();
  EXPECT_EQ(timetable_issue_summary(fresh, *after, group_keys_),
            timetable_issue_summary(fresh, project, group_keys_));
  EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), *after),
            authoritative_timetable_fingerprint(fresh, scope()));
}

// The history keeps the texts of the rows it fingerprinted and writes again only the rows a command
// changed: after every command of the series, and once more after rows changed outside the editor,
// the value is the one the whole document gives.
TEST_F(EditCommitWritesTest, TheFingerprintFromKnownRowTextsEqualsTheWholeOneAfterEveryCommand) {
  FingerprintRowTexts known;
  std::size_t step = 0;
  for (const auto& [name, cmd] : commands()) {
    SCOPED_TRACE(name);
    Session s = session();
    TimetableEditService edits = service(s);
    ASSERT_NO_FATAL_FAILURE(preview_and_commit(edits, cmd));
    const TimetableConflictSnapshot* after = edits.committed_snapshot();
    ASSERT_NE(after, nullptr);
    Session fresh = session();
    const std::string whole = authoritative_timetable_fingerprint(fresh, scope());
    EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), *after, known), whole);
    // Asked again with nothing changed, every text is taken over.
    EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), *after, known), whole);
    EXPECT_EQ(known.cards.size(), after->cards.size());
    EXPECT_EQ(known.placements.size(), after->placements.size());
    ++step;
  }
  ASSERT_GT(step, 1u);
  // A card renamed behind the editor's back: the loaded rows differ from the known ones in that card.
  {
    Session s = session();
    s.execute_unscoped_sql("UPDATE timetable_lesson_cards SET teacher_name = 'Új Név' WHERE id = ?",
                           {Value(c)});
    s.commit();
  }
  Session fresh = session();
  const TimetableConflictSnapshot loaded = load_timetable_conflict_snapshot(fresh, project);
  EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), loaded, known),
            authoritative_timetable_fingerprint(fresh, scope()));
}

// The history digests again only the chunks of rows that changed: over a project whose placements span
// several chunks, every change made behind the editor's back (a row removed, changed or added; a chunk
// emptied, a new one begun) gives the whole document's value, and a new value each time.
TEST_F(EditCommitWritesTest, TheFingerprintFromKnownChunksEqualsTheWholeOneAfterEveryChange) {
  std::vector<std::int64_t> extra;
  {
    Session s = session();
    for (int i = 0; i < 150; ++i) {
      extra.push_back(place(s, a, i % 2 == 0 ? "Hétfő" : "Kedd", 1 + i % 8, "R" + std::to_string(i)));
    }
    s.commit();
  }
  ASSERT_GE(extra.back() / 64 - extra.front() / 64, 2);
  const auto change = [&](const std::string& sql, std::vector<Value> values) {
    Session s = session();
    s.execute_unscoped_sql(sql, values);
    s.commit();
  };
  const std::int64_t middle = extra[75];
  const std::int64_t boundary = (extra.front() / 64 + 1) * 64 - 1;  // the last id of the first chunk
  const std::int64_t last_chunk = extra.back() / 64;
  struct Step {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}},
      {"a placement removed",
       [&] { change("DELETE FROM timetable_placements WHERE id = ?", {Value(middle)}); }},
      {"a room changed",
       [&] { change("UPDATE timetable_placements SET room_name = 'Új' WHERE id = ?", {Value(extra[1])}); }},
      {"the last row of a chunk removed",
       [&] { change("DELETE FROM timetable_placements WHERE id = ?", {Value(boundary)}); }},
      {"a placement added",
       [&] {
         Session s = session();
         place(s, b, "Szerda", 3, std::string("Új terem"));
         s.commit();
       }},
      {"a chunk emptied",
       [&] {
         change("DELETE FROM timetable_placements WHERE id / 64 = ? AND workspace_id = ?",
                {Value(last_chunk), Value(project)});
       }},
      {"a card changed",
       [&] {
         change("UPDATE timetable_lesson_cards SET teacher_name = 'Más Név' WHERE id = ?", {Value(c)});
       }},
  };
  FingerprintRowTexts known;
  std::string previous;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.make();
    Session fresh = session();
    const TimetableConflictSnapshot loaded = load_timetable_conflict_snapshot(fresh, project);
    const std::string whole = authoritative_timetable_fingerprint(fresh, scope());
    EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), loaded, known), whole);
    EXPECT_EQ(authoritative_timetable_fingerprint(fresh, scope(), loaded), whole);
    if (!previous.empty() && step.name != "nothing changed") {
      EXPECT_NE(whole, previous);
    }
    EXPECT_GE(known.placement_chunks.size(), 2u);
    previous = whole;
  }
}

// The next request (an undo, the next drop) takes over the state a commit left instead of loading it:
// it must be exactly what a load reads, new placement ids included.
TEST_F(EditCommitWritesTest, TheStateACommitLeavesServesTheNextRequestAsAFreshLoadWould) {
  snapshots.forget();
  for (const auto& [name, cmd] : commands()) {
    SCOPED_TRACE(name);
    {
      Session s = session();
      TimetableEditService edits = service(s);
      ASSERT_NO_FATAL_FAILURE(preview_and_commit(edits, cmd));
    }
    Session next = session();
    const std::optional<SnapshotStamp> stamp = snapshot_stamp(next);
    const std::uint64_t before = next.statement_count();
    const TimetableConflictSnapshot handed = snapshots.take_or_load(next, project, stamp);
    EXPECT_EQ(next.statement_count(), before);  // taken over, not loaded
    EXPECT_TRUE(handed == load_timetable_conflict_snapshot(next, project));
  }
  snapshots.forget();
}

// A commit inside a transaction that had changed rows before it leaves a state that is not only its own:
// nothing is handed on.
TEST_F(EditCommitWritesTest, ACommitAfterOtherWritesOfItsTransactionHandsNothingOn) {
  snapshots.forget();
  {
    Session s = session();
    s.update_row(require_table("timetable_placements"), pa, {{"room_name", std::string("Tornaterem")}});
    TimetableEditService edits = service(s);
    ASSERT_NO_FATAL_FAILURE(preview_and_commit(edits, move(pm1, "Péntek", 5)));
  }
  Session next = session();
  const std::optional<SnapshotStamp> stamp = snapshot_stamp(next);
  const std::uint64_t before = next.statement_count();
  const TimetableConflictSnapshot loaded = snapshots.take_or_load(next, project, stamp);
  EXPECT_GT(next.statement_count(), before);  // loaded
  EXPECT_TRUE(loaded == load_timetable_conflict_snapshot(next, project));
}

TEST_F(EditCommitWritesTest, ARefusedCommitLeavesNoCommittedSnapshot) {
  Session s = session();
  TimetableEditService edits = service(s);
  const TimetableEditCommand into_clash = move(pm2, "Hétfő", 1);
  const TimetableEditResult shown = edits.preview(into_clash);
  ASSERT_EQ(shown.status, EditStatus::warning);
  EXPECT_FALSE(edits.commit(into_clash, shown.preview_token, /*accept_warnings=*/false).committed);
  EXPECT_EQ(edits.committed_snapshot(), nullptr);
  EXPECT_FALSE(edits.commit(into_clash, std::string("not a token"), true).committed);
  EXPECT_EQ(edits.committed_snapshot(), nullptr);
}

TEST_F(EditCommitWritesTest, PreviewAndCommitAtOnceCommitUnderOneLock) {
  Session s = session();
  const TimetableEditResult done = service(s).execute_compatibility(move(pm1, "Péntek", 5));
  ASSERT_TRUE(done.committed) << block_message(done);
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(committed_int("SELECT period FROM timetable_placements WHERE id = ? AND day = 'Péntek'", {pm1}),
            5);
  Session fresh = session();
  EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
  // A warned move committed at once answers its warnings like a preview would.
  Session again = session();
  const TimetableEditCommand into_clash = move(pm2, "Hétfő", 1);
  const TimetableEditResult shown = service(again).preview(into_clash);
  again.rollback();
  const TimetableEditResult warned = service(again).execute_compatibility(into_clash);
  ASSERT_TRUE(warned.committed) << block_message(warned);
  EXPECT_EQ(warned.status, EditStatus::warning);
  EXPECT_EQ(warned.warnings, shown.warnings);
  EXPECT_EQ(stored_conflicts(fresh), regenerated_conflicts(fresh));
}

TEST_F(EditCommitWritesTest, ABlockedPreviewAtOnceEndsTheLockAndWritesNothing) {
  const auto before = snapshot();
  TimetableEditCommand locked_move = move(pl, "Péntek", 5);  // a locked card does not move
  Session s = session();
  const TimetableEditResult refused = service(s).execute_compatibility(locked_move);
  EXPECT_EQ(refused.status, EditStatus::blocked);
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(snapshot(), before);
  // Another session can write at once: nothing is held.
  Session other = session();
  other.update_row(require_table("timetable_lesson_cards"), a, {{"note", std::string("szabad")}});
  other.commit();
}

TEST_F(EditCommitWritesTest, ACallersOpenTransactionIsNotTakenOver) {
  // A caller that already wrote in its session keeps that work when the preview is refused.
  Session s = session();
  s.update_row(require_table("timetable_lesson_cards"), a, {{"note", std::string("előtte")}});
  const TimetableEditResult refused = service(s).execute_compatibility(move(pl, "Péntek", 5));
  EXPECT_EQ(refused.status, EditStatus::blocked);
  ASSERT_TRUE(s.in_transaction());
  s.commit();
  const std::vector<Row> note = db_.committed("SELECT note FROM timetable_lesson_cards WHERE id = ?", {a});
  EXPECT_EQ(note.at(0).at(0), Value(std::string("előtte")));
}

TEST_F(EditCommitWritesTest, EveryWriteOfTheHistoryAndOfACommitAtOnceIsSeenByTheNextPreview) {
  // Each request previews with a new service, which may take the snapshot an earlier one kept; after
  // every kind of write the next preview must show the lesson where that write left it.
  TimetableHistoryStore history;
  const auto preview_source = [&](const TimetableEditCommand& cmd) {
    Session s = session();
    return service(s).preview(cmd).source;
  };
  const TimetableEditCommand to_friday = move(pm1, "Péntek", 5);
  EXPECT_EQ(preview_source(to_friday).day, "Szerda");
  {
    Session s = session();
    // The history's engine signs with the real clock.
    TimetableEditService edits(s, signer, snapshots);
    const TimetableEditResult shown = edits.preview(to_friday);
    ASSERT_TRUE(history.commit_new("login", s, signer, snapshots, to_friday, shown.preview_token, true)
                    .first.committed);
  }
  EXPECT_EQ(preview_source(move(pm1, "Kedd", 6)).day, "Péntek");
  {
    Session s = session();
    ASSERT_EQ(history.undo("login", s, signer, snapshots, true).status, HistoryStatus::success);
  }
  EXPECT_EQ(preview_source(move(pm1, "Kedd", 6)).day, "Szerda");
  {
    Session s = session();
    ASSERT_EQ(history.redo("login", s, signer, snapshots, true).status, HistoryStatus::success);
  }
  EXPECT_EQ(preview_source(move(pm1, "Kedd", 6)).period, 5);
  {
    Session s = session();
    ASSERT_TRUE(service(s).execute_compatibility(move(pm1, "Kedd", 6)).committed);
  }
  const PlacementState source = preview_source(move(pm1, "Hétfő", 7));
  EXPECT_EQ(source.day, "Kedd");
  EXPECT_EQ(source.period, 6);
}

}  // namespace
}  // namespace dorvas
