// The conflicts after an edit are worked out from those before it, for the units the change touches
// only. They must be exactly what the whole computation gives, row for row and finding for finding, in
// the same order: checked after every step of a series of edits on the made-up school, once in memory
// (every intent, with and without student memberships, so both the student collisions and the class-view
// overlaps are merged) and once through the history as the editor commits, undoes and redoes, against a
// fresh regeneration of the stored rows.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/core/time.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_engine.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/editing/random_edit_command.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

// The rows as text, so a difference reads as the rows that differ.
std::vector<std::string> shown(const std::vector<ConflictRow>& rows) {
  std::vector<std::string> out;
  for (const ConflictRow& row : rows) {
    out.push_back(row.severity + " " + row.conflict_type + " card " +
                  (row.lesson_card_id ? std::to_string(*row.lesson_card_id) : "-") + " placement " +
                  (row.placement_id ? std::to_string(*row.placement_id) : "-") + " " +
                  row.related_key.value_or("") + " " + row.title + ": " + row.description);
  }
  return out;
}

std::vector<std::string> shown(const std::vector<TimetableConflictFinding>& findings) {
  std::vector<std::string> out;
  for (const TimetableConflictFinding& finding : findings)
    out.push_back(finding.check_key + " " + finding.raw_value);
  return out;
}

std::string first_difference(const std::vector<ConflictRow>& got, const std::vector<ConflictRow>& want) {
  const std::vector<std::string> a = shown(got), b = shown(want);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
      std::string out =
          "row " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size());
      for (std::size_t k = i; k < i + 8; ++k)
        out += "\n  got  " + (k < a.size() ? a[k] : "-") + "\n  want " + (k < b.size() ? b[k] : "-");
      return out;
    }
  }
  return "";
}

class IncrementalConflictsTest : public testing::TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project = testing::build_timetable_fixture(s, year_, "Órarend", testing::SMALL_SCHOOL).project_id;
    s.commit();
    regenerate_timetable_conflicts(s, project);
    get_active_workspace(s);
  }

  // A command of `intent` on the project as it is, its rows drawn at random.
  TimetableEditCommand random_command(const TimetableConflictSnapshot& now, std::string_view intent,
                                      std::mt19937& random) const {
    return testing::random_edit_command(now, project, intent, random, testing::DrawnSlots::half_taken);
  }

  // Every intent in turn on one snapshot kept in memory; after each applied command the updated result
  // against the whole computation of the changed snapshot. Returns the number of commands applied.
  int apply_series(Session& s, int steps) {
    TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
    KeptConflictResult kept = compute_kept_timetable_conflicts(snapshot);
    EXPECT_TRUE(kept.memo);
    std::mt19937 random(61);
    int applied_count = 0;
    for (int step = 0; step < steps && kept.memo; ++step) {
      const std::string_view intent =
          intent_name(SUPPORTED_INTENTS[static_cast<std::size_t>(step) % SUPPORTED_INTENTS.size()]);
      const TimetableEditCommand command = random_command(snapshot, intent, random);
      SCOPED_TRACE("step " + std::to_string(step) + " " + std::string(intent_name(command.intent)));
      PreparedCommand prepared;
      try {
        prepared = _prepare(s, snapshot, command);
      } catch (const CommandBlocked&) {
        continue;
      }
      const AppliedCommand applied = _apply(s, snapshot, prepared, now_utc());
      write_changes(s, applied.changes);  // the next place takes its new id after these
      const ConflictChange change = conflict_change(snapshot, applied.changes);
      apply_changes(snapshot, applied.changes);
      kept = update_timetable_conflicts(*kept.memo, snapshot, change);
      const TimetableConflictResult whole = compute_timetable_conflicts(snapshot);
      EXPECT_EQ(shown(kept.result.conflicts), shown(whole.conflicts))
          << first_difference(kept.result.conflicts, whole.conflicts);
      EXPECT_EQ(shown(kept.result.findings), shown(whole.findings));
      if (::testing::Test::HasFailure()) return applied_count;
      ++applied_count;
    }
    return applied_count;
  }

  std::vector<std::vector<Value>> stored_rows(Session& s) const {
    std::vector<std::vector<Value>> out;
    for (const Row& row : s.query_unscoped_sql(
             "SELECT severity, conflict_type, title, description, lesson_card_id, placement_id, "
             "related_key FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id",
             {Value(project)})) {
      out.push_back(row.values());
    }
    return out;
  }

  std::vector<std::vector<Value>> stored_findings(Session& s) const {
    std::vector<std::vector<Value>> out;
    for (const Row& row : s.query_unscoped_sql(
             "SELECT check_key, raw_value, normalized_value FROM data_quality_issues WHERE entity_type = "
             "'timetable' ORDER BY check_key, raw_value")) {
      out.push_back(row.values());
    }
    return out;
  }

  std::int64_t project = 0;
};

TEST_F(IncrementalConflictsTest, EveryIntentUpdatesTheConflictsAsTheWholeComputationGivesThem) {
  Session s = session();
  // The fixture's targets have student memberships: the student collisions are merged.
  ASSERT_FALSE(load_timetable_conflict_snapshot(s, project).memberships.empty());
  EXPECT_GT(apply_series(s, 240), 150);
  s.rollback();
}

TEST_F(IncrementalConflictsTest, WithoutMembershipsTheClassViewOverlapsAreMergedAsTheyAreComputed) {
  Session s = session();
  s.execute_unscoped_sql("DELETE FROM target_memberships");
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  ASSERT_TRUE(snapshot.memberships.empty());
  bool overlaps = false;
  for (const ConflictRow& row : compute_timetable_conflicts(snapshot).conflicts)
    overlaps = overlaps || row.conflict_type == "class_view_possible_student_overlap";
  ASSERT_TRUE(overlaps) << "the fixture shows no class-view overlap to merge";
  EXPECT_GT(apply_series(s, 240), 150);
  s.rollback();
}

TEST_F(IncrementalConflictsTest, CommitsUndosAndRedosStoreWhatAFreshRegenerationStores) {
  const PreviewTokenSigner signer{std::string(32, 'i')};
  SnapshotKeeper snapshots;
  TimetableHistoryStore history;
  constexpr std::string_view SESSION_ID = "incremental";

  Session setup = session();
  const TimetableConflictSnapshot start = load_timetable_conflict_snapshot(setup, project);
  setup.rollback();
  std::vector<std::int64_t> movable;
  std::int64_t unplaced = 0;
  for (const TimetableLessonCard& card : start.cards) {
    if (!card.is_placed && !card.is_locked && !card.parallel_block_id && unplaced == 0) unplaced = card.id;
  }
  for (const TimetablePlacement& placement : start.placements) {
    for (const TimetableLessonCard& card : start.cards) {
      if (card.id == placement.lesson_card_id && !card.is_locked && !card.parallel_block_id &&
          card.frequency == "weekly")
        movable.push_back(placement.id);
    }
  }
  ASSERT_GE(movable.size(), 4u);
  ASSERT_NE(unplaced, 0);
  const auto slot_of = [&](std::int64_t placement) {
    for (const TimetablePlacement& row : start.placements) {
      if (row.id == placement) return row;
    }
    return TimetablePlacement{};
  };
  const auto command = [&](std::string intent) {
    TimetableEditCommand out;
    out.intent = intent_named(intent);
    out.project_id = project;
    return out;
  };
  const auto commit = [&](TimetableEditCommand cmd) {
    return [&, cmd](Session& s) {
      // The preview is a request of its own, as the editor sends it.
      const TimetableEditResult shown = TimetableEditService(s, signer, snapshots).preview(cmd);
      ASSERT_TRUE(shown.preview_token) << (shown.blocks.empty() ? "" : shown.blocks[0].message);
      const auto [done, state] =
          history.commit_new(SESSION_ID, s, signer, snapshots, cmd, shown.preview_token, true);
      ASSERT_TRUE(done.committed) << (done.blocks.empty() ? "" : done.blocks[0].message);
    };
  };
  const auto undo = [&](Session& s) {
    EXPECT_EQ(history.undo(SESSION_ID, s, signer, snapshots, true).status, HistoryStatus::success);
  };
  const auto redo = [&](Session& s) {
    EXPECT_EQ(history.redo(SESSION_ID, s, signer, snapshots, true).status, HistoryStatus::success);
  };

  const TimetablePlacement second = slot_of(movable[1]);
  TimetableEditCommand onto_lesson = command("move");
  onto_lesson.placement_id = movable[0], onto_lesson.day = second.day, onto_lesson.period = second.period;
  TimetableEditCommand away = command("move");
  away.placement_id = movable[0], away.day = "Péntek", away.period = 8;
  TimetableEditCommand place = command("place");
  place.card_id = unplaced, place.day = second.day, place.period = second.period;
  TimetableEditCommand swap = command("swap");
  swap.placement_id = movable[1], swap.swap_placement_id = movable[2];
  TimetableEditCommand remove = command("unplace");
  remove.placement_id = movable[3];

  const std::vector<std::pair<std::string, std::function<void(Session&)>>> steps = {
      {"move onto another lesson", commit(onto_lesson)},
      {"move to a free slot", commit(away)},
      {"place onto a taken slot", commit(place)},
      {"swap", commit(swap)},
      {"remove", commit(remove)},
      {"undo the remove", undo},
      {"undo the swap", undo},
      {"redo the swap", redo},
      {"redo the remove", redo},
      {"undo the remove again", undo},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    {
      Session s = session();
      ASSERT_NO_FATAL_FAILURE(step(s));
    }
    // The commit left its state for the next request, with the conflicts it worked out: the next step
    // takes the incremental path.
    {
      Session s = session();
      const std::optional<SnapshotStamp> stamp = snapshot_stamp(s);
      TimetableConflictSnapshot kept = snapshots.take_or_load(s, project, stamp);
      EXPECT_TRUE(kept.kept_conflicts.memo);
      // The commit changed its snapshot in place instead of loading it again: exactly a fresh load.
      EXPECT_TRUE(kept == load_timetable_conflict_snapshot(s, project));
      // What the next write trusts without reading back: the stored rows are the memo's, under its ids,
      // and the newest of their stamps is the write's time.
      const KeptConflicts& conflicts = kept.kept_conflicts;
      EXPECT_TRUE(conflicts.stored_ids && conflicts.stored_at);
      if (conflicts.memo && conflicts.stored_ids && conflicts.stored_at) {
        std::vector<std::int64_t> ids;
        std::vector<std::vector<Value>> memo_rows;
        for (const Row& row : s.query_unscoped_sql(
                 "SELECT id FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {Value(project)}))
          ids.push_back(std::get<std::int64_t>(row.at(0)));
        for (const ConflictRow& row : conflicts.memo->rows) {
          memo_rows.push_back({Value(row.severity), Value(row.conflict_type), Value(row.title),
                               Value(row.description),
                               row.lesson_card_id ? Value(*row.lesson_card_id) : Value(),
                               row.placement_id ? Value(*row.placement_id) : Value(),
                               row.related_key ? Value(*row.related_key) : Value()});
        }
        EXPECT_EQ(ids, *conflicts.stored_ids);
        EXPECT_EQ(memo_rows, stored_rows(s));
        Query query(table_of<TimetableConflict>());
        query.where_eq("workspace_id", project);
        const auto newest = newest_conflict_stamps(rows_as<TimetableConflict>(s, query));
        ASSERT_TRUE(newest.contains(project));
        EXPECT_EQ(newest.at(project), *conflicts.stored_at);
      }
      snapshots.keep(stamp, std::move(kept));
      s.rollback();
    }
    Session check = session();
    const std::vector<std::vector<Value>> rows = stored_rows(check);
    const std::vector<std::vector<Value>> findings = stored_findings(check);
    Savepoint savepoint = check.begin_nested();
    check.execute_unscoped_sql("DELETE FROM timetable_conflicts WHERE workspace_id = ?", {Value(project)});
    regenerate_timetable_conflicts(check, project, Commit::no, false);
    EXPECT_EQ(stored_rows(check), rows);
    EXPECT_EQ(stored_findings(check), findings);
    savepoint.rollback();
    check.rollback();
  }
}

}  // namespace
}  // namespace dorvas
