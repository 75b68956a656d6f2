#include "app/services/timetable/editing/kept_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/session_info.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

class KeptSnapshotTest : public EditServiceTest {
 protected:
  void SetUp() override {
    EditServiceTest::SetUp();
    snapshots.forget();
    Session s = session();
    const std::uint64_t before = s.statement_count();
    load_timetable_conflict_snapshot(s, project);
    load_statements = s.statement_count() - before;
  }
  void TearDown() override {
    snapshots.forget();
    EditServiceTest::TearDown();
  }

  // The room the preview of moving `pa` shows as the lesson's present room, and the statements the
  // preview ran.
  struct Shown {
    std::string room;
    std::uint64_t statements = 0;
  };
  Shown preview_pa(Session& s) {
    const std::uint64_t before = s.statement_count();
    TimetableEditService edits = service(s);
    const TimetableEditResult result = edits.preview(move(pa, "Péntek", 5));
    EXPECT_NE(result.status, EditStatus::blocked) << block_code(result);
    return {result.source.room_name.value_or("-"), s.statement_count() - before};
  }
  Shown preview_pa() {
    Session s = session();
    return preview_pa(s);
  }

  void set_room_of_pa(Session& s, const std::string& room) {
    s.update_row(require_table("timetable_placements"), pa, {{"room_name", room}});
  }

  // Previews and commits the room change of `pa` through `edits`.
  void commit_room_of_pa(TimetableEditService& edits, const std::string& room_name) {
    TimetableEditCommand room = command("change_room");
    room.placement_id = pa;
    room.room_name = room_name;
    const TimetableEditResult shown = edits.preview(room);
    ASSERT_TRUE(shown.preview_token) << block_code(shown);
    ASSERT_TRUE(edits.commit(room, shown.preview_token, true).committed);
  }

  std::uint64_t load_statements = 0;
};

// Every way the file can change makes the kept snapshot stale; until then the next preview takes it and
// skips the load. An editor commit that was the only change hands on the state it left instead.
TEST_F(KeptSnapshotTest, TheKeptSnapshotServesUntilAnyCommitReachesTheFile) {
  struct Case {
    std::string name;
    std::function<void()> write;
    bool handed_on = false;  // the commit's own state serves the next preview
  };
  const std::vector<Case> cases = {
      {"another session of the program commits",
       [&] {
         Session w = session();
         set_room_of_pa(w, "Tornaterem");
         w.commit();
       }},
      {"a connection outside the engine commits",
       [&] {
         Connection outside = sqlite_connection(db_.path());
         outside.execute("UPDATE timetable_placements SET room_name = ? WHERE id = ?",
                         {std::string("Tornaterem"), pa});
       }},
      {"the editor commits a change",
       [&] {
         Session w = session();
         TimetableEditService edits = service(w);
         commit_room_of_pa(edits, "Tornaterem");
       },
       true},
      {"a commit under a held write lock",
       [&] {
         Session w = session();
         TimetableEditService edits = service(w);
         ASSERT_NE(edits.hold_write_lock(), nullptr);
         commit_room_of_pa(edits, "Tornaterem");
       },
       true},
      {"an editor commit with another session's commit after it",
       [&] {
         Session w = session();
         TimetableEditService edits = service(w);
         commit_room_of_pa(edits, "102");
         Session other = session();
         set_room_of_pa(other, "Tornaterem");
         other.commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snapshots.forget();
    {
      Session s = session();
      set_room_of_pa(s, "101");
      s.commit();
    }
    const Shown first = preview_pa();
    EXPECT_EQ(first.room, "101");
    const Shown again = preview_pa();
    EXPECT_EQ(again.room, "101");
    EXPECT_EQ(first.statements - again.statements, load_statements);  // taken, not loaded
    c.write();
    const Shown after = preview_pa();
    EXPECT_EQ(after.room, "Tornaterem");
    // Loaded again, or the commit's state taken over.
    EXPECT_EQ(after.statements, c.handed_on ? first.statements - load_statements : first.statements);
  }
}

// A session's own uncommitted change is its own state: it neither takes nor keeps a snapshot then, and a
// rolled-back change leaves the kept one current.
TEST_F(KeptSnapshotTest, AnOwnUncommittedChangeIsSeenAndARolledBackOneLeavesTheKeptSnapshotCurrent) {
  EXPECT_EQ(preview_pa().room, "101");
  {
    Session s = session();
    set_room_of_pa(s, "Tornaterem");
    EXPECT_EQ(preview_pa(s).room, "Tornaterem");
    EXPECT_EQ(preview_pa(s).room, "Tornaterem");  // not the kept one, nor its own
    s.rollback();
  }
  const Shown after = preview_pa();
  EXPECT_EQ(after.room, "101");
  const Shown first = preview_pa();
  EXPECT_EQ(first.room, "101");
  EXPECT_EQ(after.statements, first.statements);  // both took the kept snapshot
}

// Only a session that reads the same rows gets it: another pinned year, the guard bypass or another
// scope policy load their own; so does everyone after a new connection was opened (it has not watched
// the file) or the engine was disposed (the file may be another one).
TEST_F(KeptSnapshotTest, OnlyASessionReadingTheSameRowsTakesIt) {
  const Shown first = preview_pa();
  const Shown taken = preview_pa();
  EXPECT_EQ(first.statements - taken.statements, load_statements);
  const std::vector<std::pair<std::string, std::function<void(Session&)>>> readers = {
      {"another pinned year", [](Session& s) { s.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, 999); }},
      {"guard bypass", [](Session& s) { s.info().set(info_keys::WORKSPACE_GUARD_BYPASS, true); }},
  };
  for (const auto& [name, tweak] : readers) {
    SCOPED_TRACE(name);
    Session s = session();
    tweak(s);
    const std::optional<SnapshotStamp> stamp = snapshot_stamp(s);
    ASSERT_TRUE(stamp);
    Session plain = session();
    const std::optional<SnapshotStamp> plain_stamp = snapshot_stamp(plain);
    ASSERT_TRUE(plain_stamp);
    EXPECT_FALSE(stamp->same(*plain_stamp));
    EXPECT_TRUE(plain_stamp->same(*plain_stamp));
  }
  {
    Session unscoped = db_.unscoped_session();
    Session plain = session();
    EXPECT_FALSE(snapshot_stamp(unscoped)->same(*snapshot_stamp(plain)));
  }
  // A connection opened meanwhile (above, for sessions held at once) has not watched the file before.
  EXPECT_EQ(preview_pa().statements, first.statements);
  EXPECT_EQ(first.statements - preview_pa().statements, load_statements);
  db_.engine()->dispose();
  const Shown loaded = preview_pa();
  EXPECT_EQ(loaded.statements, first.statements);
  EXPECT_EQ(loaded.room, "101");
}

// Previews change the shared snapshot while they simulate and put it back: what is kept after warned,
// blocked, swap and unplace previews is exactly a fresh load.
TEST_F(KeptSnapshotTest, WhatIsKeptAfterPreviewsOfEveryKindEqualsAFreshLoad) {
  Session s = session();
  {
    TimetableEditService edits = service(s);
    std::vector<TimetableEditCommand> commands = {move(pa, "Szerda", 1), move(pa, "Péntek", 7),
                                                  move(pl, "Péntek", 2), move(pn, "Péntek", 2)};
    TimetableEditCommand swap = command("swap");
    swap.placement_id = pa;
    swap.swap_placement_id = pm1;
    commands.push_back(swap);
    TimetableEditCommand unplace = command("unplace");
    unplace.placement_id = pm2;
    commands.push_back(unplace);
    TimetableEditCommand place = command("place");
    place.card_id = c;
    place.day = "Csütörtök";
    place.period = 1;
    commands.push_back(place);
    std::set<std::string> statuses;
    for (const TimetableEditCommand& cmd : commands)
      statuses.insert(std::string(status_name(edits.preview(cmd).status)));
    EXPECT_EQ(statuses, (std::set<std::string>{"allowed", "warning", "blocked"}));
  }
  const std::optional<SnapshotStamp> stamp = snapshot_stamp(s);
  const std::uint64_t before = s.statement_count();
  const TimetableConflictSnapshot kept = snapshots.take_or_load(s, project, stamp);
  EXPECT_EQ(s.statement_count(), before);  // it was the kept one
  EXPECT_TRUE(kept == load_timetable_conflict_snapshot(s, project));
}

// What a keeper holds is its own: a service handed another keeper loads for itself and leaves the first
// one's snapshot where it is.
TEST_F(KeptSnapshotTest, AKeptSnapshotIsTakenOnlyFromTheKeeperThatKeptIt) {
  const Shown first = preview_pa();  // kept in the fixture's keeper
  Session s = session();
  SnapshotKeeper other;
  {
    const std::uint64_t before = s.statement_count();
    TimetableEditService edits(s, signer, other, [this] { return clock_now; });
    ASSERT_NE(edits.preview(move(pa, "Péntek", 5)).status, EditStatus::blocked);
    EXPECT_EQ(s.statement_count() - before, first.statements);  // loaded
  }
  EXPECT_EQ(first.statements - preview_pa(s).statements, load_statements);  // the first keeper's, taken
}

}  // namespace
}  // namespace dorvas
