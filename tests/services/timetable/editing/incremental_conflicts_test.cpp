// The conflicts after an edit are worked out from those before it, for the units the change touches
// only. They must be exactly what the whole computation gives, row for row and finding for finding, in
// the same order: checked after every step of a series of edits on the made-up school, once in memory
// (every intent, with and without student memberships, so both the student collisions and the class-view
// overlaps are merged) and once through the history as the editor commits, undoes and redoes, against a
// fresh regeneration of the stored rows.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/time.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/slot_index.h"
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

  // The state the last commit left with `snapshots`: its memo holds the stored rows under their ids, the
  // newest stamp is the write's time, and the stored rows and findings are what a fresh regeneration
  // stores.
  void expect_stored_as_regenerated(SnapshotKeeper& snapshots) {
    {
      Session s = session();
      const std::optional<SnapshotStamp> stamp = snapshot_stamp(s);
      TimetableConflictSnapshot kept = snapshots.take_or_load(s, project, stamp);
      EXPECT_TRUE(kept == load_timetable_conflict_snapshot(s, project));
      const KeptConflicts& conflicts = kept.kept_conflicts;
      EXPECT_TRUE(conflicts.memo && conflicts.stored_ids && conflicts.stored_at);
      if (conflicts.memo && conflicts.stored_ids && conflicts.stored_at) {
        std::vector<std::int64_t> ids;
        for (const Row& row : s.query_unscoped_sql(
                 "SELECT id FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {Value(project)}))
          ids.push_back(std::get<std::int64_t>(row.at(0)));
        std::vector<std::vector<Value>> memo_rows;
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

  std::int64_t project = 0;
};

// The update a commit makes takes over the memo it is handed when nothing else holds it, and tells the
// writer which rows stayed. After every step of a series: the memo is the whole computation's; each row
// it says stayed is the row before at that place, every other row before is listed with its content, the
// rows before that lead both lists unchanged are among those that stayed, and a memo something else
// still holds is left as it was.
TEST_F(IncrementalConflictsTest, AnUpdateTakingOverItsMemoSaysWhichRowsStayed) {
  Session s = session();
  TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  index_slots(snapshot);  // as a commit's snapshot: the update finds the placements it needs by it
  std::shared_ptr<const ConflictMemo> memo = compute_kept_timetable_conflicts(snapshot).memo;
  ASSERT_TRUE(memo);
  std::mt19937 random(83);
  int applied_count = 0;
  for (int step = 0; step < 160 && memo; ++step) {
    const std::string_view intent =
        intent_name(SUPPORTED_INTENTS[static_cast<std::size_t>(step) % SUPPORTED_INTENTS.size()]);
    const TimetableEditCommand command = random_command(snapshot, intent, random);
    SCOPED_TRACE("step " + std::to_string(step) + " " + std::string(intent));
    PreparedCommand prepared;
    try {
      prepared = _prepare(s, snapshot, command);
    } catch (const CommandBlocked&) {
      continue;
    }
    const AppliedCommand applied = _apply(s, snapshot, prepared, now_utc());
    write_changes(s, applied.changes);
    const ConflictChange change = conflict_change(snapshot, applied.changes);
    apply_changes(snapshot, applied.changes);
    const std::vector<ConflictRow> rows_before = memo->rows;
    const std::vector<TimetableConflictFinding> findings_before = memo->findings;
    // Every third step the memo is held elsewhere too, as a reader of the kept state may hold it.
    const std::shared_ptr<const ConflictMemo> elsewhere = step % 3 == 0 ? memo : nullptr;
    ConflictMemoChange diff;
    memo = update_conflict_memo(std::move(memo), snapshot, change, &diff);
    ASSERT_TRUE(memo);
    const TimetableConflictResult whole = compute_timetable_conflicts(snapshot);
    ASSERT_EQ(shown(memo->rows), shown(whole.conflicts)) << first_difference(memo->rows, whole.conflicts);
    EXPECT_EQ(shown(memo->findings), shown(whole.findings));
    EXPECT_EQ(memo->group_keys.size(), memo->rows.size());
    if (elsewhere) {
      EXPECT_EQ(elsewhere->rows, rows_before);
      EXPECT_EQ(elsewhere->findings, findings_before);
    }

    EXPECT_EQ(diff.rows_before, rows_before.size());
    std::vector<bool> stayed(rows_before.size());
    for (std::size_t k = 0; k < diff.unchanged.size(); ++k) {
      const auto [before, after] = diff.unchanged[k];
      ASSERT_LT(before, rows_before.size());
      ASSERT_LT(after, memo->rows.size());
      EXPECT_EQ(rows_before[before], memo->rows[after]) << "row " << before << " said to stay as " << after;
      if (k > 0) {
        EXPECT_LT(diff.unchanged[k - 1].first, before);
        EXPECT_LT(diff.unchanged[k - 1].second, after);
      }
      stayed[before] = true;
    }
    std::vector<std::pair<std::size_t, ConflictRow>> replaced;
    for (std::size_t i = 0; i < rows_before.size(); ++i) {
      if (!stayed[i]) replaced.emplace_back(i, rows_before[i]);
    }
    EXPECT_EQ(diff.replaced, replaced);
    std::size_t head = 0;
    while (head < rows_before.size() && head < memo->rows.size() && rows_before[head] == memo->rows[head])
      ++head;
    for (std::size_t i = 0; i < head; ++i) EXPECT_TRUE(stayed[i]) << "leading row " << i;
    EXPECT_EQ(diff.findings_same, memo->findings == findings_before);
    if (::testing::Test::HasFailure()) break;
    ++applied_count;
  }
  EXPECT_GT(applied_count, 100);
  s.rollback();
}

// Random edits committed as the editor sends them, each previewed in a request of its own, so that each
// commit takes the state and the previews the one before left: its outcome is the preview's, and the
// stored rows are a fresh regeneration's, after every commit.
TEST_F(IncrementalConflictsTest, RandomCommittedEditsStoreWhatAFreshRegenerationStores) {
  const PreviewTokenSigner signer{std::string(32, 'r')};
  SnapshotKeeper snapshots;
  std::mt19937 random(29);
  int committed = 0;
  for (int step = 0; step < 36; ++step) {
    const std::string_view intent =
        intent_name(SUPPORTED_INTENTS[static_cast<std::size_t>(step) % SUPPORTED_INTENTS.size()]);
    TimetableEditCommand command;
    TimetableEditResult shown;
    {
      Session s = session();
      command = random_command(load_timetable_conflict_snapshot(s, project), intent, random);
      shown = TimetableEditService(s, signer, snapshots).preview(command);
    }
    if (!shown.preview_token) continue;
    SCOPED_TRACE("step " + std::to_string(step) + " " + std::string(intent));
    {
      Session s = session();
      const TimetableEditResult done =
          TimetableEditService(s, signer, snapshots).commit(command, shown.preview_token, true);
      ASSERT_TRUE(done.committed) << (done.blocks.empty() ? "" : done.blocks[0].message);
      EXPECT_EQ(done.status, shown.status);
      EXPECT_EQ(done.warnings, shown.warnings);
      EXPECT_EQ(done.source, shown.source);
      EXPECT_EQ(done.target, shown.target);
    }
    ASSERT_NO_FATAL_FAILURE(expect_stored_as_regenerated(snapshots));
    if (::testing::Test::HasFailure()) break;
    ++committed;
  }
  EXPECT_GT(committed, 15);
}

TEST_F(IncrementalConflictsTest, EveryIntentUpdatesTheConflictsAsTheWholeComputationGivesThem) {
  Session s = session();
  // The fixture's targets have student memberships: the student collisions are merged.
  ASSERT_FALSE(load_timetable_conflict_snapshot(s, project).memberships.empty());
  EXPECT_GT(apply_series(s, 240), 150);
  s.rollback();
}

// The student collisions of two lessons an edit leaves alone are kept, those with a changed lesson
// compared again: with students in many targets at once (a class and its groups, groups of other
// classes), lessons of one week or both, and lessons held in part of the year, a slot holds many
// colliding pairs, kept and redone ones side by side within one week's unit, and a changed lesson may
// now be the first of its slot, before the kept pairs.
TEST_F(IncrementalConflictsTest, StudentCollisionsKeptBesideRedoneOnesAreMergedAsTheyAreComputed) {
  Session s = session();
  s.execute_unscoped_sql(
      "UPDATE timetable_placements SET week_type = CASE id % 4 WHEN 0 THEN 'Hét A' WHEN 1 THEN 'Hét B' "
      "ELSE 'Minden héten' END");
  s.execute_unscoped_sql(
      "UPDATE timetable_placements SET validity_start = '2027.01.10', validity_end = '2027.03.01' "
      "WHERE id % 5 = 2");
  s.execute_unscoped_sql(
      "UPDATE timetable_placements SET validity_start = '2026.09.01', validity_end = '2027.01.10' "
      "WHERE id % 5 = 3");
  // One pupil of the first target also in every other: lessons of two targets sharing a slot collide.
  s.execute_unscoped_sql(
      "INSERT INTO target_memberships (school_year_workspace_id, workspace_id, schedule_target_id, "
      "student_id, education_id, source_type, source_record_id, created_at) SELECT "
      "m.school_year_workspace_id, m.workspace_id, t.id, m.student_id, m.education_id, m.source_type, "
      "m.source_record_id, m.created_at FROM (SELECT * FROM target_memberships ORDER BY id LIMIT 1) m "
      "JOIN schedule_targets t ON t.id <> m.schedule_target_id");
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  std::size_t students = 0;
  for (const ConflictRow& row : compute_timetable_conflicts(snapshot).conflicts)
    students += row.conflict_type == "student_collision" ? 1 : 0;
  ASSERT_GT(students, 200u) << "the slots hold too few student collisions to keep some and redo others";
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
    // takes the incremental path. The commit changed its snapshot in place instead of loading it again,
    // and what the next write trusts without reading back is what the database holds.
    expect_stored_as_regenerated(snapshots);
  }
}

}  // namespace
}  // namespace dorvas
