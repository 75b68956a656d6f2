/*
 * Drives swap_offers with an edit command and its preview, and checks which swaps come back, in
 * what order and with which fields. The first two tests let the edit service preview a real move,
 * so the warnings come from lessons added to the fixture's timetable; the others mostly hand-build
 * the warnings, which lets them name placements no real preview would. Lessons are added and
 * committed in sessions of their own, separate from the one the search is given. Expected offers
 * are compared as whole vectors, so a wrong order fails as much as a missing or extra one.
 */
#include "app/services/timetable/editing/swap_offers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/services/timetable/cards/lesson_cards.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;
using testing::END;
using testing::START;

class SwapOffersTest : public EditServiceTest {
 protected:
  // A preview of `status` with one warning of each code, naming its placements.
  static TimetableEditResult warned(
      const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& named,
      std::string_view status = "warning") {
    TimetableEditResult preview;
    // An unknown status name has no value here, so a misspelt one ends the test with an exception
    // instead of building a preview with some other status.
    preview.status = edit_status_named(status).value();
    for (const auto& [code, related] : named)
      preview.warnings.push_back(CommandMessage{.code = code, .related_placement_ids = related});
    return preview;
  }

  // A card of its own with one placement.
  std::int64_t lesson(std::int64_t target_id, const std::string& teacher, const std::string& day,
                      std::int64_t period, std::optional<std::string> room) {
    // The lesson is committed before the id is returned, so a session opened later reads it. What
    // comes back is the placement's id, not the card's.
    Session s = session();
    const std::int64_t id = card(s, {.schedule_target_id = target_id, .teacher_name = teacher});
    const std::int64_t placement = place(s, id, day, period, std::move(room));
    s.commit();
    return placement;
  }

  TimetableEditCommand move_e(std::string day, std::int64_t period) const {
    TimetableEditCommand out = move(pe, std::move(day), period);
    // The card is named beside its placement because the offers are expected to carry both over
    // from the command.
    out.card_id = e;
    return out;
  }

  static std::vector<std::int64_t> offered_ids(const std::vector<SwapOffer>& offers) {
    std::vector<std::int64_t> ids;
    for (const SwapOffer& offer : offers) ids.push_back(offer.swap_placement_id);
    return ids;
  }
};

TEST_F(SwapOffersTest, AWarnedMoveOffersASwapWithEachCollidingPlacement) {
  // One lesson shares only the class with e and the other only the teacher, each in a different
  // room, so each offer can be traced to one kind of collision.
  const std::int64_t same_class = lesson(t2, "Teszt Tanár", "Péntek", 3, "101");
  const std::int64_t same_teacher = lesson(t1, "Példa Ede", "Péntek", 3, "102");
  // Taken after both lessons are in, so the comparison further down can differ only by what the
  // preview and the search write.
  const auto before = snapshot();
  Session s = session();
  TimetableEditService edits = service(s);
  TimetableEditCommand into_friday = move_e("Péntek", 3);
  into_friday.valid_on = "2026.10.01";
  const TimetableEditResult preview = edits.preview(into_friday);
  ASSERT_EQ(preview.status, EditStatus::warning);

  const std::vector<SwapOffer> offers = swap_offers(s, edits, into_friday, preview);
  ASSERT_EQ(offered_ids(offers), (std::vector<std::int64_t>{same_class, same_teacher}));
  for (const SwapOffer& offer : offers) {
    EXPECT_EQ(offer.command.intent, EditIntent::swap);
    EXPECT_EQ(offer.command.project_id, project);
    EXPECT_EQ(offer.command.card_id, e);
    EXPECT_EQ(offer.command.placement_id, pe);
    EXPECT_EQ(offer.command.swap_placement_id, offer.swap_placement_id);
    EXPECT_EQ(offer.command.valid_on, "2026.10.01");
    EXPECT_FALSE(offer.command.day);  // a swap takes the other lesson's slot
    EXPECT_FALSE(offer.command.room_name);
    EXPECT_FALSE(offer.room_swap);
    EXPECT_NE(offer.preview.status, EditStatus::blocked);
    EXPECT_TRUE(offer.preview.preview_token);
    // The preview holds a class and a teacher warning, but an offer carries just the one that
    // names its own placement.
    ASSERT_EQ(offer.trigger_warnings.size(), 1U);
    const auto& related = offer.trigger_warnings[0].related_placement_ids;
    EXPECT_NE(std::find(related.begin(), related.end(), offer.swap_placement_id), related.end());
  }
  EXPECT_EQ(offers[0].trigger_warnings[0].code, "class_conflict");
  EXPECT_EQ(offers[1].trigger_warnings[0].code, "teacher_collision");
  EXPECT_EQ(snapshot(), before);  // the search writes nothing

  // An offer commits as it is.
  const TimetableEditResult done = edits.commit(offers[0].command, offers[0].preview.preview_token, true);
  EXPECT_TRUE(done.committed) << block_code(done);
}

// Swapping e ("Matematika – 9.B", Példa Ede, no room) with a lesson just like it changes nothing anyone
// reads, so it is not offered, also when the like lesson has a room (the rooms go with the slots); a
// lesson that differs in what the grid shows still is.
TEST_F(SwapOffersTest, ASwapOfTwoLikeLessonsIsNotOffered) {
  // Same target, same teacher and no room, with the subject left at the helper's default: nothing
  // sets this lesson apart from e.
  const std::int64_t twin = lesson(t2, "Példa Ede", "Péntek", 3, std::nullopt);
  const std::int64_t other_teacher = lesson(t2, "Teszt Tanár", "Péntek", 3, std::nullopt);
  lesson(t2, "Példa Ede", "Péntek", 4, "101");  // a twin in a room
  std::int64_t other_subject = 0;
  {
    Session s = session();
    const std::int64_t physics =
        card(s, {.schedule_target_id = t2, .teacher_name = "Példa Ede", .subject_name = "Fizika"});
    // Same slot and room as the roomed twin above, so at period 4 the subject is the only thing
    // that tells the two apart.
    other_subject = place(s, physics, "Péntek", 4, "101");
    s.commit();
    // As every edit's does: the regeneration writes each target's one spelling into the new cards.
    regenerate_timetable_conflicts(s, project);
  }
  Session s = session();
  TimetableEditService edits = service(s);
  // Each period holds one twin and one lesson that differs in a single respect: the teacher at 3,
  // the subject at 4. Only the differing one is expected.
  for (const auto& [period, expected] : std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>{
           {3, {other_teacher}}, {4, {other_subject}}}) {
    SCOPED_TRACE(period);
    const TimetableEditCommand into_friday = move_e("Péntek", period);
    const TimetableEditResult preview = edits.preview(into_friday);
    ASSERT_EQ(preview.status, EditStatus::warning);
    std::set<std::int64_t> warned;
    for (const CommandMessage& warning : preview.warnings)
      warned.insert(warning.related_placement_ids.begin(), warning.related_placement_ids.end());
    // Without this check the twin could be missing from the offers merely because no warning named
    // it, and the test would prove nothing about likeness.
    if (period == 3) {
      EXPECT_TRUE(warned.contains(twin)) << "the twin collides and is a candidate";
    }
    EXPECT_EQ(offered_ids(swap_offers(s, edits, into_friday, preview)), expected);
  }
}

TEST_F(SwapOffersTest, APlacementSwapsAtTheAskedSlotAndARoomChangeSwapsRoomsOfRoomCollisionsOnly) {
  Session s = session();
  TimetableEditService edits = service(s);
  TimetableEditCommand place = command("place");
  place.card_id = c;
  place.day = "Hétfő";
  place.period = 1;
  place.room_name = "Tornaterem";
  place.week_type = "Minden héten";
  place.validity_start = std::string(START);
  place.validity_end = std::string(END);
  const std::vector<SwapOffer> placed = swap_offers(s, edits, place, warned({{"class_conflict", {pa}}}));
  ASSERT_EQ(offered_ids(placed), (std::vector<std::int64_t>{pa}));
  const TimetableEditCommand& swap = placed[0].command;
  EXPECT_EQ(swap.intent, EditIntent::place_swap);
  // The card being placed has no placement to trade, so the swap keeps the asked day, period,
  // room, week type and validity, where a swap made from a move leaves day and room empty.
  EXPECT_FALSE(swap.placement_id);
  EXPECT_EQ(swap.day, "Hétfő");
  EXPECT_EQ(swap.period, 1);
  EXPECT_EQ(swap.room_name, "Tornaterem");
  EXPECT_EQ(swap.week_type, "Minden héten");
  EXPECT_EQ(swap.validity_start, std::string(START));
  EXPECT_EQ(swap.validity_end, std::string(END));

  // A lesson with a room of its own: a room swap trades the two lessons' rooms.
  const std::int64_t mover = lesson(t2, "Mozgó Tanár", "Csütörtök", 2, "102");
  // Holds room 101, which the change below asks for. The next lesson collides by teacher in room
  // 103, so trading rooms with it would not give the mover 101.
  const std::int64_t same_room = lesson(t1, "Room Tanár", "Csütörtök", 2, "101");
  const std::int64_t same_teacher = lesson(t1, "Mozgó Tanár", "Csütörtök", 2, "103");
  TimetableEditCommand room = command("change_room");
  // The helper gave the placement's id, so the card's id is read back from the stored row.
  room.card_id = project_placement(s, mover, project)->lesson_card_id;
  room.placement_id = mover;
  room.room_name = "101";
  TimetableEditService room_edits = service(s);
  const std::vector<SwapOffer> rooms = swap_offers(
      s, room_edits, room,
      warned({{"teacher_collision", {mover, same_teacher}}, {"room_collision", {mover, same_room}}}));
  ASSERT_EQ(offered_ids(rooms), (std::vector<std::int64_t>{same_room}));
  EXPECT_TRUE(rooms[0].room_swap);
  EXPECT_EQ(rooms[0].command.intent, EditIntent::swap);
  EXPECT_EQ(rooms[0].command.placement_id, mover);
  EXPECT_EQ(rooms[0].command.room_name, "101");
  EXPECT_FALSE(rooms[0].command.day);
}

TEST_F(SwapOffersTest, NoOffersWhenNothingCanSwap) {
  struct Case {
    const char* what;
    std::string intent;
    std::string status;
    std::vector<std::int64_t> related;
    bool every_matching_card = false;
    std::optional<std::int64_t> asked_swap;
  };
  // The unknown-row case names one missing id in the warning and another as the asked swap, so
  // both ways a candidate can arrive are covered.
  const Case cases[] = {
      {"an allowed preview", "move", "allowed", {pa}},
      {"a blocked preview", "move", "blocked", {pa}},
      {"an intent that offers none", "change_day", "warning", {pa}},
      {"a room change of every matching card", "change_room", "warning", {pa}, true},
      {"only its own placement and 0", "move", "warning", {pe, 0}},
      {"placements of no project row", "move", "warning", {987654}, false, 987655},
  };
  Session s = session();
  TimetableEditService edits = service(s);
  for (const Case& c : cases) {
    TimetableEditCommand cmd = move_e("Hétfő", 1);
    cmd.intent = intent_named(c.intent);
    cmd.apply_to_matching_cards = c.every_matching_card;
    cmd.swap_placement_id = c.asked_swap;
    // A room change takes candidates from room collisions only. With class_conflict its case would
    // come out empty for that reason, and the every-matching-card flag would go untested.
    const std::string code = c.intent == "change_room" ? "room_collision" : "class_conflict";
    EXPECT_TRUE(swap_offers(s, edits, cmd, warned({{code, c.related}}, c.status)).empty()) << c.what;
  }
}

TEST_F(SwapOffersTest, AnAskedSwapPlacementIsTriedBesideTheWarnedOnesAndBlockedSwapsAreLeftOut) {
  const std::int64_t warned_one = lesson(t2, "Teszt Tanár", "Péntek", 3, "101");
  // Sits in period 4 while the move goes to period 3, so only swap_placement_id brings it in.
  const std::int64_t asked = lesson(t2, "Más Tanár", "Péntek", 4, std::nullopt);
  Session s = session();
  TimetableEditService edits = service(s);
  TimetableEditCommand cmd = move_e("Péntek", 3);
  cmd.swap_placement_id = asked;
  // pl is the locked card's lesson and pm1 one of two of its card's: both swaps are refused.
  const std::vector<SwapOffer> offers =
      swap_offers(s, edits, cmd, warned({{"class_conflict", {pl, pm1, warned_one}}}));
  // The refused pair stands first in the warning, so the search has to go on past a blocked swap.
  // The asked placement comes after the warned one.
  EXPECT_EQ(offered_ids(offers), (std::vector<std::int64_t>{warned_one, asked}));
}

TEST_F(SwapOffersTest, AtMostTheFirstTwelveCandidatesAreTried) {
  std::vector<std::int64_t> extra;
  {
    Session s = session();
    for (int i = 0; i < 14; ++i) {
      // A teacher and subject of its own for each card, so none is dropped as being like e or like
      // another.
      const std::int64_t id = card(s, {.schedule_target_id = t2,
                                       .teacher_name = "Tanár " + std::to_string(i),
                                       .subject_name = "Tárgy " + std::to_string(i)});
      // Five lessons on Friday, five on Thursday and four on Monday, in periods from 2 up, give
      // each its own slot and leave Monday 1, where the move goes, without one of them. For
      // example, i = 7 lands on Thursday in period 4.
      const char* day = i < 5 ? "Péntek" : i < 10 ? "Csütörtök" : "Hétfő";
      extra.push_back(place(s, id, day, 2 + i % 5, std::nullopt));
    }
    s.commit();
  }
  Session s = session();
  TimetableEditService edits = service(s);
  const std::vector<SwapOffer> offers =
      swap_offers(s, edits, move_e("Hétfő", 1), warned({{"class_conflict", extra}}));
  // Offers follow the order of the warning's list, so the two left out are the last two, i = 12
  // and 13.
  EXPECT_EQ(offered_ids(offers), std::vector<std::int64_t>(extra.begin(), extra.begin() + 12));
}

}  // namespace
}  // namespace dorvas
