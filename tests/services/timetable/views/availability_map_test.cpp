/*
 * Sends the availability map the JSON bodies a page would send and checks the JSON it answers: a
 * status, reason codes and texts for the asked cells, or a refusal. The fixture prepares an active
 * project with two classes, and a test adds cards and placements around the dragged card through
 * the same session the service reads, so those rows need no commit to count. A commit is needed
 * where committed rows are compared or another session must see them. The snapshot keeper of the
 * fixture is shared by the services of one test, which the tests of reuse between requests and of
 * the state hash depend on.
 */
#include "app/services/timetable/views/availability_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/app/timetable/availability_answer.h"
#include "app/app/timetable/availability_request.h"
#include "app/core/canonical_json.h"
#include "app/core/time.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/grid_test_support.h"

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::CardFields;
using ::testing::ElementsAre;
using testing::GridTest;
using testing::PlacementFields;

// The answer to a request as the page sends it.
ordered_json map(TimetableAvailabilityService& service, const json& body) {
  // Runs the request parser, the service and the answer writer in one go, so a failing test may
  // have its cause in any of the three. The service stays with the caller, which can read its
  // timings afterwards.
  return availability_answer_json(service.map(availability_request_from_json(body)));
}

// The period is JSON and not a number, so a test can send what a page might: 1, "3", 4.7 or an
// empty text.
json cell(std::string key, std::string day, json period, json extra = json::object()) {
  json out = {{"key", std::move(key)}, {"day", std::move(day)}, {"period", std::move(period)}};
  // Written after the base fields, so an extra of the same name replaces the base one; a new name
  // such as kind, room_name or context_teacher_id is added.
  for (auto& [name, value] : extra.items()) out[name] = value;
  return out;
}

// Keeps the order of the answer, so an ElementsAre on the result checks the order of the reasons
// too, not just which ones are there.
std::vector<std::string> reason_codes(const ordered_json& status) {
  std::vector<std::string> out;
  for (const auto& reason : status["all_reasons"]) out.push_back(reason["code"].get<std::string>());
  return out;
}

class AvailabilityMapTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    Session s = session();
    project_ = add_ready_project(s);
    class_a_ = add_target(s, project_, "class", "9.A");
    class_b_ = add_target(s, project_, "class", "9.B");
    s.commit();
    // The service refuses a request for a project that is not the active one, so without this step
    // the maps would answer an error instead of targets. ASSERT stops the set-up here, where the
    // cause is still visible.
    ASSERT_TRUE(activate_workspace(s, project_));
  }

  // Fills in the project, which a request must name. Extra fields belong to the whole request
  // (placement_id, mode, week_type, validity), while those of a single cell go through cell; an
  // extra of the same name replaces a field set here.
  json request(std::int64_t card, json targets, json extra = json::object()) const {
    json out = {{"workspace_id", project_}, {"card_id", card}, {"targets", std::move(targets)}};
    for (auto& [name, value] : extra.items()) out[name] = value;
    return out;
  }

  // Lives as long as the test and outlasts the services built on it, so what one service keeps
  // here can serve the next. googletest builds a new fixture object for each test, so nothing is
  // carried from one test to another.
  SnapshotKeeper snapshots_;
  std::int64_t project_ = 0;
  std::int64_t class_a_ = 0;
  std::int64_t class_b_ = 0;
};

// Each occupied slot shares exactly one thing with the dragged card, or nothing, so a cell shows
// the status of one kind of clash by itself.
TEST_F(AvailabilityMapTest, CollisionsGiveTheStatusesOfTheirReasons) {
  Session s = session();
  // The occupied slots of Monday: period 1 the same teacher, period 2 the same room, period 3 the same
  // class, period 4 another class in another room with another teacher.
  const std::int64_t other = add_card(s, project_, {.target = class_b_, .teacher = "Minta Tanár"});
  place(s, project_, other, {.period = 1, .room = "201"});
  const std::int64_t roomy = add_card(s, project_, {.target = class_b_, .teacher = "Más Tanár"});
  place(s, project_, roomy, {.period = 2, .room = "101"});
  const std::int64_t same_class = add_card(s, project_, {.target = class_a_, .teacher = "Harmadik Tanár"});
  place(s, project_, same_class, {.period = 3, .room = "301"});
  const std::int64_t free = add_card(s, project_, {.target = class_b_, .teacher = "Negyedik Tanár"});
  place(s, project_, free, {.period = 4, .room = "401"});
  // Names no teacher and so gets the default of the card helper, the Minta Tanár of period 1. Its
  // preferred room 101 is what meets the lesson of period 2, as the card has no placement to take
  // a room from.
  const std::int64_t card = add_card(s, project_, {.target = class_a_, .room = "101"});

  TimetableAvailabilityService service(s, snapshots_);
  // The periods come in three forms on purpose: numbers, the text "3", which must still find the
  // lesson of period 3, and the fraction 4.7, which must be accepted as a period.
  const ordered_json answer = map(service, request(card, {cell("t", "Hétfő", 1), cell("r", "Hétfő", 2),
                                                          cell("c", "Hétfő", "3"), cell("f", "Hétfő", 4.7)}));
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(answer["version"], 1);
  const ordered_json& targets = answer["targets"];

  // A hard clash is still not a block: the status is conflict, but override_allowed is true, so
  // the user may confirm the drop.
  EXPECT_EQ(targets["t"]["status"], "conflict");
  EXPECT_EQ(targets["t"]["reason"], "Ütközés: a tanárnak ebben az időpontban már van órája.");
  EXPECT_TRUE(targets["t"]["override_allowed"].get<bool>());

  EXPECT_EQ(targets["r"]["status"], "warning");  // a room alone is no hard clash
  EXPECT_THAT(reason_codes(targets["r"]), ElementsAre("room_collision"));
  EXPECT_EQ(targets["r"]["primary_reason"], "Ütközés: a terem ebben az időpontban foglalt.");
  EXPECT_TRUE(targets["r"]["override_allowed"].get<bool>());

  // The lesson of period 3 has another teacher and another room, so the class is the sole reason
  // here and is enough for a conflict.
  EXPECT_EQ(targets["c"]["status"], "conflict");
  EXPECT_THAT(reason_codes(targets["c"]), ElementsAre("class_conflict"));

  EXPECT_EQ(targets["f"]["status"], "allowed");
  EXPECT_EQ(targets["f"]["reason"], "Szabadon elhelyezhető");
  EXPECT_TRUE(targets["f"]["all_reasons"].empty());
  EXPECT_FALSE(targets["f"]["override_allowed"].get<bool>());
  EXPECT_EQ(targets["f"]["day_key"], "Hétfő");
  EXPECT_EQ(targets["f"]["period_id"], 4.7);  // echoed as sent

  // The card is unplaced, so the source block describes the card itself: its preferred room, no
  // placement id, and the project's default validity range in place of dates of its own.
  EXPECT_EQ(answer["source"]["room_name"], "101");
  EXPECT_EQ(answer["source"]["placement_id"], nullptr);
  EXPECT_EQ(answer["source"]["week_type"], "Minden héten");
  EXPECT_EQ(answer["source"]["validity_start"], "2026.09.01");
  EXPECT_EQ(answer["source"]["validity_end"], "2027.06.18");
  EXPECT_EQ(answer["source"]["target_id"], class_a_);
}

// The teacher is busy on Kedd 2 in week B alone. The dragged card may go to either week, so the
// map works out both: Hét A is allowed, Hét B is a conflict, and the cell as a whole shows the
// conflict.
TEST_F(AvailabilityMapTest, AHalfWeekCardIsEvaluatedForEachWeekAndAnswersTheWorse) {
  Session s = session();
  const std::int64_t busy = add_card(
      s, project_,
      {.target = class_b_, .frequency = "alternating_week", .week_assignment = "B", .default_week = "Hét B"});
  place(s, project_, busy, {.day = "Kedd", .period = 2, .room = "201", .week = "Hét B"});
  // No week_assignment is given, which is what leaves both weeks open; the teacher is the default
  // one, the same as on the busy card.
  const std::int64_t half =
      add_card(s, project_, {.target = class_a_, .weight = 0.5, .frequency = "alternating_week"});
  // Has another teacher and another class than the busy lesson, so nothing but the week handling
  // is under test for it.
  const std::int64_t weekly = add_card(s, project_, {.target = class_a_, .teacher = "Más Tanár"});

  TimetableAvailabilityService service(s, snapshots_);
  ordered_json answer = map(service, request(half, {cell("x", "Kedd", 2)}));
  // A reference into answer: it must not be read once answer is assigned again further down.
  const ordered_json& status = answer["targets"]["x"];
  EXPECT_EQ(status["status"], "conflict");
  EXPECT_EQ(status["half_week_options"]["Hét A"]["status"], "allowed");
  EXPECT_EQ(status["half_week_options"]["Hét B"]["status"], "conflict");
  EXPECT_THAT(reason_codes(status), ElementsAre("teacher_collision"));

  // A weekly card asked for week A is still evaluated for every week.
  answer = map(service, request(weekly, {cell("y", "Kedd", 2)}, {{"week_type", "Hét A"}}));
  // The source shows the week that was evaluated, not the one the request asked for. Without a
  // choice of weeks there is also no half_week_options to offer.
  EXPECT_EQ(answer["source"]["week_type"], "Minden héten");
  EXPECT_FALSE(answer["targets"]["y"].contains("half_week_options"));
}

// Maps the same drop twice, before and after the matching conflict row exists. The first answer
// shows that rows which come close, by another week or another card, do not soften a clash; the
// second shows what the right row changes.
TEST_F(AvailabilityMapTest, AnAcceptedCollisionWarnsWithoutOverride) {
  Session s = session();
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  // Rooms 101 and 202 and the two classes differ, so the default teacher is the one thing the
  // lessons share and the reason lists stay at one entry.
  const std::int64_t placement = place(s, project_, card, {.day = "Szerda", .period = 5, .room = "101"});
  const std::int64_t other = add_card(s, project_, {.target = class_b_});
  const std::int64_t occupied = place(s, project_, other, {.day = "Szerda", .period = 6, .room = "202"});
  // The stored row of the collision the user accepted: the key of the pair as the regeneration writes it.
  const std::string key = "A|Szerda|6|minta tanar|" + std::to_string(std::min(placement, occupied)) + "|" +
                          std::to_string(std::max(placement, occupied));
  // A row of the week B key only: the occupied lesson is examined under week A, its first week key, so the
  // clash is not the accepted one.
  add_conflict(s, project_, "teacher_collision", "Tanári ütközés", card, placement, "B" + key.substr(1));
  // Another card's accepted row does not count for this card.
  add_conflict(s, project_, "teacher_collision", "Tanári ütközés", other, occupied, key);

  TimetableAvailabilityService service(s, snapshots_);
  // The placement id goes out as text here and as a number in the second request; both forms must
  // be read as the same placement.
  const ordered_json answer =
      map(service, request(card, {cell("x", "Szerda", 6)}, {{"placement_id", std::to_string(placement)}}));
  const ordered_json& status = answer["targets"]["x"];
  EXPECT_THAT(reason_codes(status), ElementsAre("teacher_collision"));
  EXPECT_EQ(status["status"], "conflict");

  // Now the row has both the dragged card and the week A key, so the clash counts as accepted. The
  // key holds the two placement ids with the smaller first, so building it does not depend on
  // which lesson was placed first.
  add_conflict(s, project_, "teacher_collision", "Tanári ütközés", card, placement, key);
  const ordered_json again =
      map(service, request(card, {cell("x", "Szerda", 6)}, {{"placement_id", placement}}));
  const ordered_json& accepted = again["targets"]["x"];
  EXPECT_EQ(accepted["status"], "warning");
  EXPECT_THAT(reason_codes(accepted), ElementsAre("accepted_conflict"));
  EXPECT_EQ(accepted["reason"],
            "Elhelyezhető figyelmeztetéssel: egy korábban elfogadott ütközés továbbra is fennáll.");
  // The warning only informs: the clash was accepted earlier, so there is nothing new for the user
  // to confirm.
  EXPECT_FALSE(accepted["override_allowed"].get<bool>());
}

TEST_F(AvailabilityMapTest, APlacedLessonOnItsOwnCellIsTheSourceUnlessRoomModeOffersAnotherRoom) {
  Session s = session();
  // Room mode checks a named room against the rooms of the project. 101 and 102 are registered
  // here and 999 is not, which is why the cell "nowhere" ends as invalid_room.
  add_master(s, project_, "room", "101");
  add_master(s, project_, "room", "102");
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  const std::int64_t placement = place(s, project_, card, {.day = "Hétfő", .period = 2, .room = "101"});
  // Another class and another teacher, so room 102 is the one thing that can clash when the card
  // is dropped there.
  const std::int64_t neighbour = add_card(s, project_, {.target = class_b_, .teacher = "Más Tanár"});
  place(s, project_, neighbour, {.day = "Hétfő", .period = 2, .room = "102"});

  TimetableAvailabilityService service(s, snapshots_);
  ordered_json answer =
      map(service, request(card, {cell("own", "Hétfő", 2), cell("back", "", 0, {{"kind", "unplace"}})},
                           {{"placement_id", placement}}));
  // Dropping the lesson where it already is would change nothing, so the cell is marked as the
  // source and not as a clash with the lesson's own placement.
  EXPECT_EQ(answer["targets"]["own"]["status"], "source");
  EXPECT_THAT(reason_codes(answer["targets"]["own"]), ElementsAre("source_noop"));
  // An unplace target has no day and period 0. It must be recognised by its kind before the day is
  // checked, or it would end as invalid_day.
  EXPECT_EQ(answer["targets"]["back"]["status"], "allowed");
  EXPECT_THAT(reason_codes(answer["targets"]["back"]), ElementsAre("unplace_allowed"));
  EXPECT_EQ(answer["source"]["day"], "Hétfő");

  // In room mode the same day and period with another room is a real move: Hétfő 2 in 102 is
  // judged like another cell and meets the neighbour's lesson, where without the mode it was the
  // source.
  answer = map(service, request(card,
                                {cell("102", "Hétfő", 2, {{"room_name", "102"}, {"row_key", "room:102"}}),
                                 cell("nowhere", "Hétfő", 3, {{"room_name", "999"}})},
                                {{"placement_id", placement}, {"mode", "room"}}));
  EXPECT_EQ(answer["targets"]["102"]["status"], "warning");
  EXPECT_THAT(reason_codes(answer["targets"]["102"]), ElementsAre("room_collision"));
  // The row_key of the request comes back as row_id, so the page can tell which row of the room
  // overview the status belongs to.
  EXPECT_EQ(answer["targets"]["102"]["row_id"], "room:102");
  EXPECT_THAT(reason_codes(answer["targets"]["nowhere"]), ElementsAre("invalid_room"));
}

// Two groups are compared by their members when both have some, and by their classes otherwise.
// Teachers and rooms differ throughout, so a clash can come from the groups alone.
TEST_F(AvailabilityMapTest, GroupsAreRelatedByTheirMembersElseByTheirClasses) {
  Session s = session();
  const std::int64_t english = add_target(s, project_, "group", "9.A angol");
  const std::int64_t german = add_target(s, project_, "group", "9.A német");
  const std::int64_t choir = add_target(s, project_, "group", "9.A ének");
  const std::int64_t drama = add_target(s, project_, "group", "9.A dráma");
  // All four groups belong to 9.A, so a rule that looked at classes alone would make any two of
  // them clash. The disjoint members 7001 and 7002 are what must keep English and German apart.
  for (const std::int64_t group : {english, german, choir, drama}) link(s, project_, group, class_a_);
  add_member(s, project_, english, "7001");
  add_member(s, project_, german, "7002");
  add_member(s, project_, german, std::nullopt);  // neither id: no member
  const std::int64_t german_card = add_card(s, project_, {.target = german, .teacher = "Német Tanár"});
  place(s, project_, german_card, {.period = 1, .room = "201"});
  // Drama gets no members, so English against drama falls back to the class although English has a
  // member.
  const std::int64_t drama_card = add_card(s, project_, {.target = drama, .teacher = "Dráma Tanár"});
  place(s, project_, drama_card, {.period = 2, .room = "202"});
  const std::int64_t english_card = add_card(s, project_, {.target = english, .teacher = "Angol Tanár"});
  const std::int64_t choir_card = add_card(s, project_, {.target = choir, .teacher = "Ének Tanár"});

  TimetableAvailabilityService service(s, snapshots_);
  ordered_json answer = map(service, request(english_card, {cell("p1", "Hétfő", 1), cell("p2", "Hétfő", 2)}));
  // Members that share nobody: unrelated although both are groups of 9.A.
  EXPECT_EQ(answer["targets"]["p1"]["status"], "allowed");
  // A group without members falls back to the classes: related.
  EXPECT_THAT(reason_codes(answer["targets"]["p2"]), ElementsAre("group_conflict"));
  // Choir and drama both have no members, the other way into the same fallback.
  answer = map(service, request(choir_card, {cell("p2", "Hétfő", 2)}));
  EXPECT_EQ(answer["targets"]["p2"]["status"], "warning");
  EXPECT_THAT(reason_codes(answer["targets"]["p2"]), ElementsAre("group_conflict"));
}

// Two groups of one parallel block may share a lesson: same subject, teacher, room and slot. The
// teacher, the room and the common class would each be a reason to warn outside the block, and
// inside it the cell must be plainly allowed.
TEST_F(AvailabilityMapTest, ALessonSharedByTwoGroupsOfABlockIsNoClash) {
  Session s = session();
  const std::int64_t block = s.insert(require_table("parallel_blocks"),
                                      {{"workspace_id", project_}, {"name", std::string("9.A nyelvek")}});
  const std::int64_t first = add_target(s, project_, "group", "9.A angol 1");
  const std::int64_t second = add_target(s, project_, "group", "9.A angol 2");
  link(s, project_, first, class_a_);
  link(s, project_, second, class_a_);
  // Takes the default teacher like the joint and the outside card, so the block is what separates
  // the two results.
  const std::int64_t placed =
      add_card(s, project_, {.target = first, .subject = "Angol", .room = "Nyelvi", .block = block});
  place(s, project_, placed, {.day = "Csütörtök", .period = 4, .room = "Nyelvi"});
  const std::int64_t joint =
      add_card(s, project_, {.target = second, .subject = "Angol", .room = "Nyelvi", .block = block});
  // The same teacher and room outside the block is a clash.
  const std::int64_t outside =
      add_card(s, project_, {.target = class_b_, .subject = "Angol", .room = "Nyelvi"});

  TimetableAvailabilityService service(s, snapshots_);
  EXPECT_EQ(map(service, request(joint, {cell("x", "Csütörtök", 4)}))["targets"]["x"]["status"], "allowed");
  // This card is of 9.B and in no block, so neither class nor group is a reason, but the room and
  // the teacher are, in this order.
  EXPECT_THAT(reason_codes(map(service, request(outside, {cell("x", "Csütörtök", 4)}))["targets"]["x"]),
              ElementsAre("room_collision", "teacher_collision"));
}

// The project has no placements here, so a collision cannot hide or add to a result: a blocked
// cell is blocked by the rule its case breaks.
TEST_F(AvailabilityMapTest, StructuralChecksBlockInTheirOrder) {
  Session s = session();
  // The teacher id 5 is what the context_teacher_id cases are compared with: 6 is a mismatch and 5
  // passes. The next card has no teacher id, so for it the same 5 cannot be verified.
  const std::int64_t card = add_card(s, project_, {.target = class_a_, .teacher_id = 5});
  const std::int64_t no_teacher_id = add_card(s, project_, {.target = class_b_});
  // A card tied to week A has its requested week looked at, so it can be refused for a break. A
  // weekly card with the same request passes, as its week is not taken from the request.
  const std::int64_t week_a =
      add_card(s, project_, {.target = class_b_, .frequency = "alternating_week", .week_assignment = "A"});
  struct Case {
    std::string name;
    std::int64_t card;
    json candidate;
    json extra;
    std::string code;
  };
  // Fields of the whole request are in extra, fields of the cell in candidate. The validity cases
  // show that the end must lie after the start, since equal dates are refused, and that a view
  // date of 2027.08.01 falls outside a range ending on 2027.06.18.
  const Case cases[] = {
      {"weekend", card, cell("x", "Szombat", 1), json::object(), "invalid_day"},
      {"after the last period", card, cell("x", "Hétfő", 9), json::object(), "invalid_period"},
      {"no period", card, cell("x", "Hétfő", ""), json::object(), "invalid_period"},
      {"break week", week_a, cell("x", "Hétfő", 1), {{"week_type", "Szünet"}}, "invalid_week_type"},
      // a weekly card is evaluated for every week whatever is asked
      {"weekly card asked for a break", card, cell("x", "Hétfő", 1), {{"week_type", "Szünet"}}, ""},
      {"end equals start",
       card,
       cell("x", "Hétfő", 1),
       {{"validity_start", "2026.09.01"}, {"validity_end", "2026.09.01"}},
       "invalid_validity"},
      {"unreadable start", card, cell("x", "Hétfő", 1), {{"validity_start", "ősszel"}}, "invalid_validity"},
      {"outside the view date",
       card,
       cell("x", "Hétfő", 1),
       {{"valid_on", "2027.08.01"}},
       "invalid_validity_context"},
      {"teacher unknown", no_teacher_id, cell("x", "Hétfő", 1, {{"context_teacher_id", 5}}), json::object(),
       "teacher_context_unverifiable"},
      {"other teacher", card, cell("x", "Hétfő", 1, {{"context_teacher_id", "6"}}), json::object(),
       "teacher_context_mismatch"},
      {"own teacher", card, cell("x", "Hétfő", 1, {{"context_teacher_id", "5"}}), json::object(), ""},
  };
  TimetableAvailabilityService service(s, snapshots_);
  for (const Case& c : cases) {
    const ordered_json answer = map(service, request(c.card, {c.candidate}, c.extra));
    ASSERT_TRUE(answer["ok"].get<bool>()) << c.name;
    const ordered_json& status = answer["targets"]["x"];
    if (c.code.empty()) {
      EXPECT_EQ(status["status"], "allowed") << c.name;
    } else {
      EXPECT_EQ(status["status"], "blocked") << c.name;
      // Exactly one reason is expected: a blocked cell names the rule that stopped it and nothing
      // further.
      EXPECT_THAT(reason_codes(status), ElementsAre(c.code)) << c.name;
      EXPECT_EQ(status["all_reasons"][0]["level"], "blocked") << c.name;
    }
  }
}

// The bounds are stored as text and are limited before use. With 1 and 15, period 12 is allowed
// and 13 blocked, so the range ends at 12. With 3 and 2, period 3 is allowed and 2 blocked, so a
// last period below the first leaves the first one usable. An unreadable first period "x" still
// allows period 1.
TEST_F(AvailabilityMapTest, ThePeriodRangeComesFromTheProjectSettingsClamped) {
  Session s = session();
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  struct Case {
    std::string first, last;
    std::int64_t period;
    std::string status;
  };
  const Case cases[] = {
      {"", "", 8, "allowed"},     {"", "", 9, "blocked"},   {"1", "15", 12, "allowed"},
      {"1", "15", 13, "blocked"}, {"x", "8", 1, "allowed"}, {"3", "2", 3, "allowed"},
      {"3", "2", 2, "blocked"},   {"-4", "", 0, "allowed"},
  };
  for (const Case& c : cases) {
    // Both settings are written in each round, so a case does not inherit a bound from the one
    // before; the service is built after them.
    set_workspace_setting(s, project_, "timetable_first_period", c.first);
    set_workspace_setting(s, project_, "timetable_last_period", c.last);
    TimetableAvailabilityService service(s, snapshots_);
    const ordered_json answer = map(service, request(card, {cell("x", "Péntek", c.period)}));
    EXPECT_EQ(answer["targets"]["x"]["status"], c.status) << c.first << ".." << c.last << " " << c.period;
  }
}

// The limit counts entries of the list as sent, including those that are then left out, and not
// the usable targets.
TEST_F(AvailabilityMapTest, OnlyTheFirst800EntriesAreReadAndKeysAreRequired) {
  Session s = session();
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  json targets = json::array();
  targets.push_back(json("not an object"));
  targets.push_back(cell("", "Hétfő", 1));  // no key: left out
  // Two unusable entries come first, so the key k with number i sits at index i. The period 1 + i
  // % 8 stays within 1 to 8; k2, for example, gets period 3.
  for (int i = 2; i < 801; ++i) targets.push_back(cell("k" + std::to_string(i), "Hétfő", 1 + i % 8));
  targets.push_back(cell("k2", "Hétfő", 99));  // a repeated key: the later one wins
  // 2 unusable entries, 799 keyed ones (k2 to k800) and the repeated k2 at index 801.
  ASSERT_EQ(targets.size(), 802u);
  TimetableAvailabilityService service(s, snapshots_);
  const ordered_json answer = map(service, request(card, targets));
  // Indexes 0 to 799 are read and the first two give no target: 800 - 2 = 798, from k2 to k799.
  EXPECT_EQ(answer["targets"].size(), 798u);  // entries 2..799
  EXPECT_TRUE(answer["targets"].contains("k799"));
  EXPECT_FALSE(answer["targets"].contains("k800"));
  // The second k2, with the impossible period 99, lies at index 801 and is not read, so the first
  // one with period 3 still answers.
  EXPECT_EQ(answer["targets"]["k2"]["status"], "allowed");

  // Here both entries are within the limit, so the later one decides: period 99 makes the shared
  // key blocked.
  json repeated = json::array({cell("same", "Hétfő", 1), cell("same", "Hétfő", 99)});
  EXPECT_EQ(map(service, request(card, repeated))["targets"]["same"]["status"], "blocked");
}

TEST_F(AvailabilityMapTest, ADatelessPlacementIsEvaluatedWithTheProjectDefaults) {
  Session s = session();
  // Only the start is set, to a date unlike the usual 2026.09.01, so the source shows that it
  // comes from the setting while the end keeps its default.
  set_workspace_setting(s, project_, "timetable_default_validity_start", "2026.09.15");
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  const std::int64_t placement = place(s, project_, card, {.day = "Kedd", .period = 1});
  TimetableAvailabilityService service(s, snapshots_);
  const ordered_json answer =
      map(service, request(card, {cell("x", "Kedd", 4)}, {{"placement_id", placement}}));
  EXPECT_EQ(answer["source"]["validity_start"], "2026.09.15");
  EXPECT_EQ(answer["source"]["validity_end"], "2027.06.18");
  // Missing dates do not block the map; it evaluates the move over the default range.
  EXPECT_EQ(answer["targets"]["x"]["status"], "allowed");
}

// A refusal must look the same whatever its cause: ok is false, one text, no source and no
// targets, and timings with nothing but a total of zero. The rows are committed first so that the
// snapshots can compare them.
TEST_F(AvailabilityMapTest, RefusalsAnswerTheirTextAndChangeNothing) {
  std::int64_t card = 0, locked = 0, foreign = 0, placed = 0, placement = 0, foreign_placement = 0;
  {
    Session s = session();
    const std::int64_t other_project = add_ready_project(s, "Másik");
    card = add_card(s, project_, {.target = class_a_});
    locked = add_card(s, project_, {.target = class_a_, .locked = true});
    foreign = add_card(s, other_project, {});
    placed = add_card(s, project_, {.target = class_b_});
    placement = place(s, project_, placed, {});
    // A placement of the same project but of another card. Asking for it with a different card
    // must be refused as a placement that no longer exists.
    foreign_placement = place(s, project_, add_card(s, project_, {}), {.period = 2});
    s.commit();
  }
  const auto before = snapshot();
  struct Case {
    json request;
    std::string error;
  };
  // The requests fail in turn for a missing or zero id or a body that is no object, a project that
  // is not active, a locked card, a card of another project, a placed card sent without its
  // placement, and a placement of another card.
  const Case cases[] = {
      {{{"workspace_id", project_}}, "A forráskártya vagy az aktív órarend nem azonosítható."},
      {{{"workspace_id", "0"}, {"card_id", card}}, "A forráskártya vagy az aktív órarend nem azonosítható."},
      {json::array(), "A forráskártya vagy az aktív órarend nem azonosítható."},
      {{{"workspace_id", project_ + 100}, {"card_id", card}}, "Időközben megváltozott az aktív órarend."},
      {{{"workspace_id", project_}, {"card_id", locked}}, "A zárolt órakártya nem módosítható."},
      {{{"workspace_id", project_}, {"card_id", foreign}},
       "A forráskártya nem található az aktív órarendben."},
      {{{"workspace_id", project_}, {"card_id", placed}}, "Az órakártya már el van helyezve."},
      {{{"workspace_id", project_}, {"card_id", card}, {"placement_id", foreign_placement}},
       "Az óraelhelyezés már nem létezik ebben az órarendben."},
  };
  Session s = session();
  for (const Case& c : cases) {
    TimetableAvailabilityService service(s, snapshots_);
    const ordered_json answer = map(service, c.request);
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.request.dump();
    EXPECT_EQ(answer["error"], c.error) << c.request.dump();
    EXPECT_EQ(answer["version"], 1);
    EXPECT_EQ(answer["state_hash"], "");
    EXPECT_TRUE(answer["source"].empty());
    EXPECT_TRUE(answer["targets"].empty());
    // A refused request reports no phases, so a caller reading the timings finds the single total
    // entry and no leftovers of a measured run.
    ASSERT_EQ(service.last_timings_ms().size(), 1u);
    EXPECT_EQ(service.last_timings_ms()[0], std::make_pair(std::string("total"), 0.0));
  }
  // The placed card moved by its own placement is answered.
  TimetableAvailabilityService service(s, snapshots_);
  // Without targets there is nothing to evaluate, yet the source and the state hash are still
  // given. The hash is a SHA-256 in hex, hence 64 characters.
  const ordered_json answer =
      map(service,
          {{"workspace_id", project_}, {"card_id", placed}, {"placement_id", placement}, {"targets", {}}});
  EXPECT_TRUE(answer["ok"].get<bool>());
  EXPECT_EQ(answer["state_hash"].get<std::string>().size(), 64u);
  std::vector<std::string> phases;
  for (const auto& [phase, ms] : service.last_timings_ms()) phases.push_back(phase);
  EXPECT_THAT(phases, ElementsAre("source_loading", "placement_loading", "index_construction",
                                  "candidate_evaluation", "serialization", "total"));
  s.rollback();
  // The snapshots hold committed rows, so equality means that neither the refused requests nor the
  // answered one committed a change.
  EXPECT_EQ(snapshot(), before);

  // A project still being prepared.
  {
    // Comes after the comparison because it commits a change to the project's own row, which would
    // make the snapshots differ.
    Session w = session();
    w.update_row(require_table("timetable_workspaces"), project_,
                 {{"status", std::string("waiting_for_sources")}});
    w.commit();
  }
  // Opened after the commit, so that it reads the new status.
  Session r = session();
  TimetableAvailabilityService waiting(r, snapshots_);
  EXPECT_EQ(map(waiting, {{"workspace_id", project_}, {"card_id", card}})["error"],
            "Az órarend adatforrásainak előkészítése még nem fejeződött be.");
}

// A drag's map reads the project's cards and placements from the snapshot kept between requests while
// nothing was committed since: the same answer as from the rows, without reading them; a commit of any
// session makes the next map read them again.
TEST_F(AvailabilityMapTest, TheKeptSnapshotGivesTheAnswerTheRowsGive) {
  std::int64_t card = 0;
  std::int64_t placement = 0;
  {
    Session s = session();
    card = add_card(s, project_, {.target = class_a_, .room = "101"});
    const std::int64_t other = add_card(s, project_, {.target = class_b_, .teacher = "Más Tanár"});
    // At first the lesson differs from the dragged card in class, teacher and room, so Kedd 2 is
    // free until its room is changed below.
    placement = place(s, project_, other, {.day = "Kedd", .period = 2, .room = "201"});
    s.commit();
  }
  const json asked = request(card, {cell("a", "Kedd", 2), cell("b", "Kedd", 3)});
  struct Answer {
    std::string text;
    std::uint64_t statements = 0;
  };
  // Uses a new session and a new service for each call, so the keeper is the one thing that can
  // carry data between them. Statements are counted around the map alone, which leaves out what
  // opening the session costs.
  const auto answer = [&] {
    Session s = session();
    TimetableAvailabilityService service(s, snapshots_);
    const std::uint64_t before = s.statement_count();
    const ordered_json shown = map(service, asked);
    EXPECT_TRUE(shown["ok"].get<bool>()) << shown.dump();
    return Answer{shown.dump(), s.statement_count() - before};
  };
  // Starts from an empty keeper, so the first answer is certain to come from the rows and can
  // serve as the measure for the rest.
  snapshots_.forget();
  const Answer loaded = answer();
  const Answer taken = answer();
  EXPECT_EQ(taken.text, loaded.text);
  EXPECT_LT(taken.statements, loaded.statements);
  EXPECT_EQ(answer().text, loaded.text);  // kept again after it was taken

  {
    Session other = session();
    // Room 101 is the dragged card's preferred room. The change is made in another session, so the
    // kept snapshot can learn of it only through the commit.
    other.update_row(require_table("timetable_placements"), placement, {{"room_name", std::string("101")}});
    other.commit();
  }
  const Answer after = answer();
  EXPECT_EQ(after.statements, loaded.statements);  // read again
  EXPECT_NE(after.text, loaded.text);              // the room clash of Kedd 2 shows
  // Forgetting and asking once more gives the answer of a plain read, which shows that the one
  // after the commit held no stale part.
  snapshots_.forget();
  EXPECT_EQ(answer().text, after.text);
  snapshots_.forget();
}

TEST_F(AvailabilityMapTest, TheStateHashFollowsTheLoadedPlacementsAndTheirUpdateTimes) {
  Session s = session();
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  const std::int64_t other = add_card(s, project_, {.target = class_b_});
  const std::int64_t placement = place(s, project_, other, {.day = "Kedd", .period = 3});
  TimetableAvailabilityService service(s, snapshots_);
  const json asked = request(card, {cell("x", "Kedd", 3)});
  const std::string first = map(service, asked)["state_hash"].get<std::string>();
  // The same request over unchanged rows must give the same hash, or a page could not use it to
  // tell whether the timetable changed.
  EXPECT_EQ(map(service, asked)["state_hash"], first);
  // A placement on a day no candidate names is not loaded and does not count.
  place(s, project_, other, {.day = "Péntek", .period = 3});
  EXPECT_EQ(map(service, asked)["state_hash"], first);
  // The candidate's cell stays occupied by the same lesson; a change of room alone must be enough
  // to change the hash.
  s.update_row(require_table("timetable_placements"), placement, {{"room_name", std::string("102")}});
  EXPECT_NE(map(service, asked)["state_hash"], first);
}

// The digest of the shown placements is kept with the snapshot between requests: each answer's hash is
// the one a map without anything kept gives, whichever lesson is dragged and whichever days and periods
// are asked, in any order.
TEST_F(AvailabilityMapTest, AStateHashFromTheKeptPlacementsDigestEqualsOneWorkedOutAfresh) {
  Session s = session();
  const std::int64_t placed = add_card(s, project_, {.target = class_a_});
  // This card is placed on two days, so asking for Kedd, for Szerda or for both takes in different
  // placements of one card.
  const std::int64_t twice = add_card(s, project_, {.target = class_b_, .teacher = "Nagy Éva"});
  place(s, project_, placed, {.day = "Kedd", .period = 3, .room = "101"});
  place(s, project_, twice, {.day = "Kedd", .period = 4});
  place(s, project_, twice, {.day = "Szerda", .period = 3});
  const std::int64_t first = add_card(s, project_, {.target = class_a_});  // the dragged lessons
  const std::int64_t second = add_card(s, project_, {.target = class_b_, .teacher = "Nagy Éva"});
  s.commit();
  struct Ask {
    std::string name;
    json request;
  };
  // Six requests give four different hashes: the first and third are the same, as are the second
  // and sixth. The first two ask for the same cells but differ in the dragged lesson, which is
  // part of the hash.
  const std::vector<Ask> asks = {
      {"the first lesson over Kedd", request(first, {cell("x", "Kedd", 3), cell("y", "Kedd", 4)})},
      {"the second lesson over the same cells",
       request(second, {cell("x", "Kedd", 3), cell("y", "Kedd", 4)})},
      {"the first again", request(first, {cell("x", "Kedd", 3), cell("y", "Kedd", 4)})},
      {"another day", request(first, {cell("x", "Szerda", 3)})},
      {"two days and a period", request(second, {cell("x", "Kedd", 3), cell("y", "Szerda", 3)})},
      {"Kedd again", request(second, {cell("x", "Kedd", 3), cell("y", "Kedd", 4)})},
  };
  TimetableAvailabilityService kept(s, snapshots_);
  std::set<std::string> hashes;
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.name);
    const json answer = map(kept, ask.request);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const std::string hash = answer["state_hash"].get<std::string>();
    // A new empty keeper in each round, so the comparison hash cannot profit from anything an
    // earlier round kept.
    SnapshotKeeper nothing_kept;
    TimetableAvailabilityService fresh(s, nothing_kept);
    EXPECT_EQ(hash, map(fresh, ask.request)["state_hash"].get<std::string>());
    hashes.insert(hash);
  }
  EXPECT_EQ(hashes.size(), 4u);  // the repeated asks give their first hash again
}

TEST_F(AvailabilityMapTest, TheStateHashIsTheCanonicalDigestOfTheSourceAndTheLoadedPlacements) {
  Session s = session();
  const std::int64_t card = add_card(s, project_, {.target = class_a_});
  // The quotes and accented letters check that text is escaped in the hashed document just as the
  // canonical JSON writer does it.
  const std::int64_t named = add_card(s, project_, {.target = class_b_, .teacher = "Kő \"Öcsi\" Ádám"});
  // Has no target, and its placement below has no room and no dates, so the document also contains
  // nulls.
  const std::int64_t bare = add_card(s, project_, {.teacher = "Nagy Éva"});
  place(s, project_, named,
        {.day = "Kedd", .period = 3, .room = "101", .start = "2026.09.01", .end = "2027.06.18"});
  place(s, project_, bare, {.day = "Kedd", .period = 4, .room = std::nullopt});
  // The check below reads committed rows, so the lessons must be committed before it.
  s.commit();
  TimetableAvailabilityService service(s, snapshots_);
  const ordered_json answer = map(service, request(card, {cell("x", "Kedd", 3), cell("y", "Kedd", 4)}));
  ASSERT_TRUE(answer["ok"].get<bool>());

  // The document the hash is over, built as a tree from the stored rows.
  ordered_json placements = ordered_json::array();
  // The order of the columns is the order of the values in an entry, and the entries go by
  // placement id. The last two columns, at index 11 and 12, are the update times of the placement
  // and the card, which need rewriting; the others go in as stored.
  for (const Row& row : db_.committed(
           "SELECT p.id, c.id, p.day, p.period, p.room_name, p.week_type, p.validity_start, p.validity_end, "
           "c.teacher_id, c.teacher_name, c.schedule_target_id, p.updated_at, c.updated_at "
           "FROM timetable_placements p JOIN timetable_lesson_cards c ON c.id = p.lesson_card_id "
           "WHERE p.workspace_id = ? ORDER BY p.id",
           {project_})) {
    ordered_json entry = ordered_json::array();
    for (std::size_t i = 0; i < row.size(); ++i) {
      const Value& value = row.at(i);
      if (is_null(value)) {
        // A missing room or date stays in the entry as null, so later values keep their positions.
        entry.push_back(nullptr);
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        entry.push_back(*number);
      } else {
        std::string text = std::get<std::string>(value);
        // Stored times carry "T" or " " and microseconds as written; the hash has them as the map writes.
        if (i >= 11) text = availability_time_text(*parse_stored_datetime(text));
        entry.push_back(text);
      }
    }
    placements.push_back(std::move(entry));
  }
  // Makes sure the rebuilt document is not empty. Both lessons are on Kedd, the day asked for, so
  // the query needs no filter by day to match what the map loaded.
  ASSERT_EQ(placements.size(), 2u);
  // The source is taken from the answer itself, so this checks the placements and the digest over
  // the two parts, not the content of the source.
  const ordered_json state = {{"source", answer["source"]}, {"placements", placements}};
  EXPECT_EQ(answer["state_hash"], canonical_json_sha256(state));
}

// The text goes into the state hash, so its form must be fixed: a year before 1000 is padded to
// four digits, and microseconds, when there are some, take six digits, 42 as .000042 and 100000 as
// .100000 with its zeros kept.
TEST(AvailabilityTimeTextTest, WritesMicrosecondsOnlyWhenThereAreSome) {
  EXPECT_EQ(availability_time_text(DateTime{{2026, 9, 1}, 8, 5, 3, 0}), "2026-09-01 08:05:03");
  EXPECT_EQ(availability_time_text(DateTime{{2026, 9, 1}, 8, 5, 3, 42}), "2026-09-01 08:05:03.000042");
  EXPECT_EQ(availability_time_text(DateTime{{999, 12, 31}, 23, 59, 59, 999999}),
            "0999-12-31 23:59:59.999999");
  EXPECT_EQ(availability_time_text(DateTime{{2026, 1, 2}, 0, 0, 0, 100000}), "2026-01-02 00:00:00.100000");
}

}  // namespace
}  // namespace dorvas
