// The in-memory preview against a reference that does what the protocol describes with the database:
// a savepoint, the change written, a real regeneration, the candidates read back, the savepoint rolled
// back. Over a fixed list of commands of every intent on the made-up school, each previewed, compared
// with the reference and committed with warnings accepted; after each commit the stored conflict rows
// must be the preview's and a fresh regeneration's.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/core/time.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_service.h"
#include "app/services/timetable/editing/edit_simulation.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/editing/random_edit_command.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

// What the reference found for one command. After a block only status and block are set, and the
// lists stay empty. The ids in new_placements were given to inserts that are rolled back again,
// and the real commit is expected to hand out the same ones.
struct ExpectedPreview {
  EditStatus status = EditStatus::allowed;
  std::vector<CommandMessage> warnings;
  std::vector<AffectedPlacement> affected;
  std::vector<std::int64_t> new_placements;
  std::string block;
};

class EditPreviewOracleTest : public testing::TimetableProjectTest {
 protected:
  // The conflict rows are generated once before the first command, because the reference reads the
  // conflicts already present from the stored rows rather than computing them.
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project = testing::build_timetable_fixture(s, year_, "Órarend", testing::SMALL_SCHOOL).project_id;
    s.commit();
    regenerate_timetable_conflicts(s, project);
    get_active_workspace(s);
  }

  // The id sets the order but is not copied into the row. Two generations of the same conflicts
  // therefore compare equal although their ids differ, while a change in the order of writing
  // still shows as a difference.
  std::vector<ConflictRow> stored_rows(Session& s) {
    Query query(table_of<TimetableConflict>());
    query.where_eq("workspace_id", project).order_by("id");
    std::vector<ConflictRow> out;
    for (const TimetableConflict& row : timetable_tables::rows<TimetableConflict>(s, query)) {
      out.push_back(ConflictRow{row.severity, row.conflict_type, row.title, row.description,
                                row.lesson_card_id, row.placement_id, row.related_key});
    }
    return out;
  }

  static std::string target_name(const TimetableLessonCard& card) {
    if (card.class_name && !card.class_name->empty()) return *card.class_name;
    return card.group_name.value_or("");
  }

  // A card without a schedule target finds no partner in the inner join, so the empty result
  // counts as "not a class" instead of failing.
  bool class_target(Session& s, std::int64_t card_id) {
    const auto rows = s.query_unscoped_sql(
        "SELECT t.target_type FROM timetable_lesson_cards c JOIN schedule_targets t ON t.id = "
        "c.schedule_target_id WHERE c.id = ?",
        {card_id});
    return !rows.empty() && std::get<std::string>(rows[0].values()[0]) == "class";
  }

  // The protocol with the database: savepoint, write, regenerate, read, roll back.
  ExpectedPreview reference(Session& s, const TimetableEditCommand& command) {
    ExpectedPreview out;
    TimetableConflictSnapshot before = load_timetable_conflict_snapshot(s, project);
    PreparedCommand prepared;
    try {
      // Both calls sit in the try and ahead of the savepoint, so a blocked command returns with
      // nothing written and nothing to roll back.
      prepared = _prepare(s, before, command);
      _refuse_unchanged_move(prepared);
    } catch (const CommandBlocked& blocked) {
      out.status = EditStatus::blocked;
      out.block = blocked.code();
      return out;
    }
    const std::string_view intent = intent_name(command.intent);
    const bool swap = intent == "swap" || intent == "place_swap";
    const bool unplace = intent == "unplace" || intent == "parallel_unplace";
    std::vector<TimetableLessonCard> involved;
    // The order matters for a swap: the command's card is at index 0 and its partner at index 1,
    // and the warning loop below tells them apart by that index.
    if (swap) {
      involved = {prepared.card, *prepared.swap_card};
    } else if (intent == "change_room" && prepared.room_cards.size() > 1) {
      involved = prepared.room_cards;
    } else {
      involved.push_back(prepared.card);
      for (const auto& card : prepared.parallel_cards) involved.push_back(card);
    }
    // Present keys, as the stored rows stand before the change.
    const std::vector<ConflictRow> stored = stored_rows(s);
    // Entry i belongs to involved[i]. The keys have to be collected before the change, since the
    // regeneration inside the savepoint rewrites the stored rows they come from.
    std::vector<std::set<std::string>> present;
    for (const TimetableLessonCard& card : involved) {
      // Stays empty for a card that has no placement yet, such as one about to be placed; the rows
      // are then looked up by the card alone.
      std::optional<std::int64_t> at;
      if (card.id == prepared.card.id && prepared.placement) at = prepared.placement->id;
      if (swap && card.id != prepared.card.id) at = prepared.swap_placement->id;
      for (const auto& placement : prepared.parallel_placements) {
        if (placement.lesson_card_id == card.id) at = placement.id;
      }
      std::set<std::string> keys;
      for (const ConflictRow* row : candidate_rows(stored, card.id, at)) keys.insert(candidate_key(*row));
      present.push_back(std::move(keys));
    }

    Savepoint savepoint = s.begin_nested();
    const AppliedCommand applied = _apply(s, before, prepared, now_utc());
    write_changes(s, applied.changes);
    for (const auto& row : applied.changes.placement_inserts) out.new_placements.push_back(row.id);
    // Loaded again from the database instead of reusing the earlier snapshot, so the affected
    // placements are judged by what was really written.
    const TimetableConflictSnapshot after = load_timetable_conflict_snapshot(s, project);
    out.affected = _affected_placement_rows(after, prepared, applied.placement_id);
    // Taking a lesson off the timetable collects no warnings, so these intents always end as
    // allowed here, whatever conflicts remain.
    if (!unplace) {
      // Commit::no keeps the regenerated rows inside the savepoint, where the rollback below can
      // still remove them.
      regenerate_timetable_conflicts(s, project, Commit::no, false);
      const std::vector<ConflictRow> rows = stored_rows(s);
      // A later pair overwrites an earlier one of the same card. If a card is listed with
      // placements 7 and 9, the map holds 9 even when the command moved 7, which is why the
      // command's own card gets applied.placement_id below.
      std::map<std::int64_t, std::optional<std::int64_t>> last;
      for (const auto& pair : out.affected) last[pair.card_id] = pair.placement_id;
      for (std::size_t i = 0; i < involved.size(); ++i) {
        const TimetableLessonCard& card = involved[i];
        // A place_swap judges only the command's card and leaves the partner out; a plain swap
        // goes on to judge the partner too.
        if (swap && i == 1 && intent == "place_swap") break;
        std::optional<std::int64_t> at = last[card.id];
        // The command's own card is judged where the command put it; among matching cards it need not
        // come first.
        if (card.id == prepared.card.id && applied.placement_id) at = applied.placement_id;
        // The partner is looked up under the placement id it had before the swap.
        if (swap && i == 1) at = prepared.swap_placement->id;
        const TimetableLessonCard* now_card = nullptr;
        for (const auto& row : after.cards) {
          if (row.id == card.id) now_card = &row;
        }
        // Messages get a prefix once more than one card is concerned, so the reader knows whose
        // conflict it is. A swap gives "Biology: ...", while matching cards, which may share a
        // subject, give "Biology · 5.A: ...". A single card keeps the plain message.
        for (CommandMessage warning :
             _candidate_conflicts(rows, card.id, at, class_target(s, card.id), present[i])) {
          if (swap) {
            warning.message = card.subject_name + ": " + warning.message;
          } else if (involved.size() > 1) {
            warning.message =
                now_card->subject_name + " · " + target_name(*now_card) + ": " + warning.message;
          }
          out.warnings.push_back(std::move(warning));
        }
      }
    }
    // The savepoint goes first and the surrounding transaction after it, so the preview that
    // follows on the same session starts from the untouched project.
    savepoint.rollback();
    s.rollback();
    out.status = out.warnings.empty() ? EditStatus::allowed : EditStatus::warning;
    return out;
  }

  // The command of step `step`: the intents in turn, their rows drawn from the project as it is now.
  TimetableEditCommand next_command(Session& s, int step, std::mt19937& random) {
    // Loaded anew at each step, because the commits of earlier steps have changed which cards and
    // placements can be drawn.
    const TimetableConflictSnapshot now = load_timetable_conflict_snapshot(s, project);
    const std::string_view intent =
        intent_name(SUPPORTED_INTENTS[static_cast<std::size_t>(step) % SUPPORTED_INTENTS.size()]);
    return testing::random_edit_command(now, project, intent, random, testing::DrawnSlots::anywhere);
  }

  std::int64_t project = 0;
};

// Puts the warnings into lines of text, so a failed comparison prints something readable.
std::string shown(const std::vector<CommandMessage>& warnings) {
  std::string out;
  for (const CommandMessage& warning : warnings) out += warning.code + " " + warning.message + "\n";
  return out;
}

// Within a step the order is fixed: reference, preview, simulation, commit, checks. The first
// three must leave the project as it was, and only the commit moves it on, so each step starts
// from the timetable the earlier ones built up.
TEST_F(EditPreviewOracleTest, PreviewsEqualTheReferenceAndCommitsStoreThePreviewedConflicts) {
  const PreviewTokenSigner signer{std::string(32, 'o')};
  SnapshotKeeper snapshots;
  // The generator yields the same number sequence for the same seed, so a failing step can be
  // reached again by running the test once more.
  std::mt19937 random(29);
  std::map<std::string, int> committed_by_intent;
  for (int step = 0; step < 300; ++step) {
    Session s = session();
    const TimetableEditCommand command = next_command(s, step, random);
    SCOPED_TRACE("step " + std::to_string(step) + " " + std::string(intent_name(command.intent)));
    const ExpectedPreview expected = reference(s, command);

    TimetableEditService edits(s, signer, snapshots);
    const TimetableEditResult shown_preview = edits.preview(command);
    // An assertion rather than an expectation: the branches below rely on the expected status, and
    // with a differing one the rest of the step would compare unrelated results.
    ASSERT_EQ(shown_preview.status, expected.status)
        << (shown_preview.blocks.empty() ? "" : shown_preview.blocks[0].code);
    if (expected.status == EditStatus::blocked) {
      EXPECT_EQ(shown_preview.blocks.at(0).code, expected.block);
      // A blocked command leaves the project unchanged and is not counted as committed for its
      // intent.
      continue;
    }
    // The text comparison comes first for its readable output; the next one covers the fields of a
    // warning that the text leaves out.
    EXPECT_EQ(shown(shown_preview.warnings), shown(expected.warnings));
    EXPECT_EQ(shown_preview.warnings, expected.warnings);
    EXPECT_EQ(shown_preview.affected_placements, expected.affected);

    // The preview's own rows, for the comparison after the commit.
    TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
    const PreparedCommand prepared = _prepare(s, snapshot, command);
    // Has to run before the commit, while the project is still in the state the preview saw.
    const SimulationOutcome simulated = simulate_command(s, snapshot, prepared, now_utc());

    const TimetableEditResult done = edits.commit(command, shown_preview.preview_token, true);
    ASSERT_TRUE(done.committed) << (done.blocks.empty() ? "" : done.blocks[0].message);
    ++committed_by_intent[std::string(intent_name(command.intent))];
    EXPECT_EQ(done.status, shown_preview.status);
    EXPECT_EQ(done.warnings, shown_preview.warnings);
    // Picks the expected new ids out of the commit's affected placements, in their order. With 41
    // and 42 expected and 40, 41, 42 affected, the result is 41, 42; had the commit stored 43 in
    // place of 42, only 41 would be left and the comparison would fail.
    std::vector<std::int64_t> new_ids;
    for (const auto& pair : done.affected_placements) {
      if (pair.placement_id && std::find(expected.new_placements.begin(), expected.new_placements.end(),
                                         *pair.placement_id) != expected.new_placements.end()) {
        new_ids.push_back(*pair.placement_id);
      }
    }
    EXPECT_EQ(new_ids, expected.new_placements);

    // A second session, so the rows are read from the database and not from anything the
    // committing session still holds.
    Session check = session();
    const std::vector<ConflictRow> stored = stored_rows(check);
    // The simulation may come without conflicts; the stored rows are then checked only against the
    // regeneration below.
    if (simulated.conflicts) {
      EXPECT_EQ(stored, simulated.conflicts->conflicts);
    }
    {
      // This regeneration is undone again, so the next step finds the rows the commit stored and
      // not the ones written for this check.
      Savepoint savepoint = check.begin_nested();
      regenerate_timetable_conflicts(check, project, Commit::no, false);
      EXPECT_EQ(stored_rows(check), stored);
      savepoint.rollback();
      check.rollback();
    }
  }
  // Every intent was committed at least once, so every path was compared.
  for (const EditIntent each : SUPPORTED_INTENTS) {
    const std::string_view intent = intent_name(each);
    // An intent that was never committed is missing from the map; the index operator adds it with
    // 0, so the check fails with the intent's name.
    EXPECT_GT(committed_by_intent[std::string(intent)], 0) << intent;
  }
}

}  // namespace
}  // namespace dorvas
