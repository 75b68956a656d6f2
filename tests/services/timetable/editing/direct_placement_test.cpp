/*
 * Runs the calls that place, unplace and update one card directly, against the same fixture rows
 * as the edit service. card_placement_command only turns the arguments into a command, so its
 * fields are compared one by one; place_card, unplace_card and update_placement carry an edit out,
 * so their tests look at the rows left behind. Results are read both through the session and
 * through committed_int, and stored conflicts are compared with freshly regenerated ones. Expected
 * refusals come from the engine's own preview where it can supply them.
 */
#include "app/services/timetable/editing/direct_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;
using testing::START;

class DirectPlacementTest : public EditServiceTest {
 protected:
  // Reads through the given session, so it also sees what that session has not committed yet. An
  // id without a row gives nullopt, which callers must rule out before they dereference.
  std::optional<TimetablePlacement> placement_row(Session& s, std::int64_t id) const {
    const std::optional<Row> row = s.get(require_table("timetable_placements"), id);
    if (!row) return std::nullopt;
    return from_row<TimetablePlacement>(row->values());
  }
  // Counts in every workspace, because the query filters by card alone.
  std::int64_t placements_of(Session& s, std::int64_t card) const {
    Query query(require_table("timetable_placements"));
    return s.count(query.where_eq("lesson_card_id", card));
  }
  // The refusal text of a call, "" when it went through.
  template <class Call>
  static std::string refusal_of(Call call) {
    // Only a TimetableError becomes text. Any other exception leaves the helper and fails the
    // test.
    try {
      call();
    } catch (const TimetableError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(DirectPlacementTest, AnAskedPlacementMovesTheCardsFirstPlacementElsePlacesTheCard) {
  Session s = session();
  // A second workspace in which card a has no placement. It stays uncommitted, so only this
  // session can read it.
  const std::int64_t elsewhere =
      s.insert(require_table("timetable_workspaces"),
               {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
  struct Case {
    const char* what;
    std::int64_t card;
    std::optional<std::int64_t> project;  // none: the current one
    EditIntent intent;
    std::optional<std::int64_t> placement;
  };
  // Intent and placement id go together: a move names the placement it moves, a place leaves it
  // empty. For m, which has two placements, first means the lower id, whatever order the fixture
  // inserted them in.
  const std::vector<Case> cases = {
      {"an unplaced card is placed", c, std::nullopt, EditIntent::place, std::nullopt},
      {"a placed card moves its placement", a, std::nullopt, EditIntent::move, pa},
      {"of two placements the first moves", m, project, EditIntent::move, std::min(pm1, pm2)},
      {"a project where the card stands nowhere places it", a, elsewhere, EditIntent::place, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const TimetableEditCommand command = card_placement_command(s, {.card_id = k.card,
                                                                    .day = "Péntek",
                                                                    .period = 3,
                                                                    .room_name = "102",
                                                                    .week_type = "Hét A",
                                                                    .validity_start = std::string(START),
                                                                    .project_id = k.project});
    EXPECT_EQ(command.intent, k.intent);
    // An unset project falls back to the fixture's current one.
    EXPECT_EQ(command.project_id, k.project.value_or(project));
    EXPECT_EQ(command.card_id, k.card);
    EXPECT_EQ(command.placement_id, k.placement);
    EXPECT_EQ(command.day, "Péntek");
    EXPECT_EQ(command.period, 3);
    EXPECT_EQ(command.room_name, "102");
    EXPECT_EQ(command.week_type, "Hét A");
    EXPECT_EQ(command.validity_start, std::string(START));
    // No end was passed, so none may be filled in from the start date.
    EXPECT_EQ(command.validity_end, std::nullopt);
  }
}

TEST_F(DirectPlacementTest, PlacingAnUnplacedCardCommitsANewPlacementAndRegenerates) {
  Session s = session();
  const TimetablePlacement placed = place_card(s, signer, snapshots, c, "Péntek", 4, "Tornaterem",
                                               "Minden héten", std::nullopt, std::nullopt, project);
  // place_card closes its own transaction; the caller has nothing left to commit.
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(placed.lesson_card_id, c);
  EXPECT_EQ(placed.day, "Péntek");
  EXPECT_EQ(placed.period, 4);
  EXPECT_EQ(placed.room_name, "Tornaterem");
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE lesson_card_id = ?", {c}), 1);
  // The stored conflict rows must match a fresh calculation, so the placement may not leave stale
  // ones behind.
  EXPECT_EQ(stored_conflicts(s), regenerated_conflicts(s));
}

TEST_F(DirectPlacementTest, PlacingAPlacedCardMovesItsFirstPlacement) {
  Session s = session();
  // Kept as a full copy so that the comparison at the end covers all fields of the untouched
  // placement.
  const TimetablePlacement second_before = *placement_row(s, pm2);
  const TimetablePlacement moved = place_card(s, signer, snapshots, m, "Péntek", 6, "101", "Minden héten",
                                              std::nullopt, std::nullopt, project);
  EXPECT_EQ(moved.id, pm1);
  EXPECT_EQ(moved.day, "Péntek");
  EXPECT_EQ(moved.period, 6);
  // Still two: the move reuses pm1's row and adds no third one.
  EXPECT_EQ(placements_of(s, m), 2);
  EXPECT_EQ(placement_row(s, pm2), second_before);
}

TEST_F(DirectPlacementTest, ARefusedPlacementFailsWithTheEnginesFirstBlock) {
  Session s = session();
  // The engine's own answer to the same move of a locked card.
  TimetableEditCommand blocked = move(pl, "Péntek", 2);
  // These fields must mirror the place_card arguments below, otherwise the two refusals could
  // differ for a reason of their own.
  blocked.card_id = locked;
  blocked.room_name = "101";
  blocked.week_type = "Minden héten";
  const std::string expected = block_message(service(s).preview(blocked));
  // refusal_of returns "" for a call that went through, so an empty expectation would let a
  // successful move pass as a refusal.
  ASSERT_FALSE(expected.empty());
  // Ends the transaction used by the preview before place_card starts its own work.
  s.rollback();

  EXPECT_EQ(refusal_of([&] {
              place_card(s, signer, snapshots, locked, "Péntek", 2, "101", "Minden héten", std::nullopt,
                         std::nullopt, project);
            }),
            expected);
  EXPECT_EQ(placement_row(s, pl)->day, "Kedd");
  // The same comparison for unplacing: the expected text is the first block of a preview of the
  // matching unplace command.
  EXPECT_EQ(refusal_of([&] { unplace_card(s, signer, snapshots, pl, project); }),
            block_message(service(s).preview([&] {
              TimetableEditCommand cmd = command("unplace");
              cmd.card_id = locked;
              cmd.placement_id = pl;
              return cmd;
            }())));
  EXPECT_TRUE(placement_row(s, pl));
}

TEST_F(DirectPlacementTest, UnplaceAndUpdateWorkInsideTheProjectOnly) {
  Session s = session();
  const std::int64_t other =
      s.insert(require_table("timetable_workspaces"),
               {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
  const std::int64_t foreign_card = s.insert(
      require_table("timetable_lesson_cards"),
      {{"workspace_id", other}, {"teacher_name", std::string("X")}, {"subject_name", std::string("Y")}});
  const std::int64_t foreign =
      s.insert(require_table("timetable_placements"), {{"workspace_id", other},
                                                       {"lesson_card_id", foreign_card},
                                                       {"day", std::string("Hétfő")},
                                                       {"period", std::int64_t{1}}});
  // Committed before the snapshot, so the foreign card and placement belong to the baseline.
  s.commit();
  const auto rows_before = snapshot();
  // Neither a placement of another project nor an unknown id raises an error; both calls simply
  // change nothing.
  unplace_card(s, signer, snapshots, foreign, project);
  update_placement(s, signer, snapshots, foreign, "Hét A", "102", project);
  unplace_card(s, signer, snapshots, 99999, project);
  update_placement(s, signer, snapshots, 99999, "Hét A", "102", project);
  // Commits whatever the four calls might have left pending, so that the comparison would show it.
  s.commit();
  EXPECT_EQ(snapshot(), rows_before);

  // A room change through the engine: the placement's room (the engine's change_room keeps the week).
  update_placement(s, signer, snapshots, pe, "Hét A", "102", project);
  EXPECT_EQ(placement_row(s, pe)->room_name, "102");
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ? AND room_name = '102'", {pe}), 1);
  // An unknown room, unlike an unknown placement, is refused with a message.
  EXPECT_EQ(refusal_of([&] {
              update_placement(s, signer, snapshots, pe, "Minden héten", "Nincs ilyen terem", project);
            }),
            "A kiválasztott terem nem található ebben az órarendben.");

  // Unplacing deletes the row itself, so it is gone from the session and from the committed data.
  unplace_card(s, signer, snapshots, pa, project);
  EXPECT_EQ(placement_row(s, pa), std::nullopt);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ?", {pa}), 0);
  EXPECT_EQ(stored_conflicts(s), regenerated_conflicts(s));
}

}  // namespace
}  // namespace dorvas
