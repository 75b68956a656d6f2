/*
 * Builds a small timetable in the database, asks the availability service about candidate cells
 * for a card, and checks the reply down to its text. A request made as JSON goes through
 * availability_request_from_json to the service, and availability_reply turns the result into a
 * body, in full or compact form. The same list of named requests feeds the tests of both forms, so
 * the compact answer can be expanded again and compared with the full one. The expected texts
 * contain row ids, so they depend on the order in which the fixture inserts its rows. The
 * remaining tests cover the switch that asks for the compact form and the phase timings that come
 * with a reply.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/app/timetable/availability_answer.h"
#include "app/app/timetable/availability_request.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/views/availability_map.h"
#include "tests/services/timetable/grid_test_support.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::GridTest;

// The page reads the availability answer byte for byte: every kind of status, the echoes of each kind of
// value, a half-week card, a refusal, written as the program has always written them. The state hash
// follows the rows' update times, so it is read as "HASH" here (its own tests check its digest).
class AvailabilityAnswerTest : public GridTest {
 protected:
  // The order of the inserts is part of the expected texts. Cards get ids 1 to 8 as they are
  // added, so the unplaced card is 5, the half-week card 6 and the placed one 7; the placed card's
  // placement is the fifth, hence "placement_id":5, and class 9.A is target 1. A row added in
  // between shifts these numbers and breaks the comparisons; new rows belong after the existing
  // ones of their kind.
  void SetUp() override {
    GridTest::SetUp();
    Session s = session();
    project_ = add_ready_project(s);
    class_a_ = add_target(s, project_, "class", "9.A");
    class_b_ = add_target(s, project_, "class", "9.B");
    // Rooms 101 and 102 are the ones entered as master data. A candidate that names a room outside
    // it, such as "999", is answered with invalid_room, while 102 is accepted as a target.
    add_master(s, project_, "room", "101");
    add_master(s, project_, "room", "102");
    // Monday: period 1 the same teacher, 2 the same room, 3 the same class; Tuesday 2 week B only.
    const std::int64_t other = add_card(s, project_, {.target = class_b_, .teacher = "Minta Tanár"});
    // No day is given, so the lesson lands on the support code's default day, Monday. The room
    // differs from 101, which leaves the shared teacher as the one clash with the unplaced card
    // here.
    place(s, project_, other, {.period = 1, .room = "201"});
    const std::int64_t roomy = add_card(s, project_, {.target = class_b_, .teacher = "Más Tanár"});
    // This lesson does two jobs: its room 101 clashes with the unplaced card, and its teacher "Más
    // Tanár" is also the teacher of the placed card. Its placement id is kept because the accepted
    // conflict below names it.
    const std::int64_t roomy_placement = place(s, project_, roomy, {.period = 2, .room = "101"});
    const std::int64_t same_class = add_card(s, project_, {.target = class_a_, .teacher = "Harmadik Tanár"});
    place(s, project_, same_class, {.period = 3, .room = "301"});
    // The card names no teacher, and neither does the half-week card, so both have the support
    // code's default one. That shared teacher is what makes week B of Tuesday 2 a clash, while
    // week A stays free.
    const std::int64_t busy = add_card(s, project_,
                                       {.target = class_b_,
                                        .frequency = "alternating_week",
                                        .week_assignment = "B",
                                        .default_week = "Hét B"});
    place(s, project_, busy, {.day = "Kedd", .period = 2, .room = "201", .week = "Hét B"});
    // With class 9.A, the default teacher and room 101, this card meets a different obstacle in
    // Monday periods 1, 2 and 3: the teacher, then the room, then the class.
    unplaced_ = add_card(s, project_, {.target = class_a_, .room = "101"});
    half_ = add_card(s, project_, {.target = class_a_, .weight = 0.5, .frequency = "alternating_week"});
    placed_ = add_card(s, project_, {.target = class_a_, .teacher = "Más Tanár"});
    // Wednesday 5 is the lesson's own place, so asking for that cell must give the status "source"
    // and not a clash of the lesson with itself.
    placement_ = place(s, project_, placed_, {.day = "Szerda", .period = 5, .room = "101"});
    // Thursday 1 a group of class 9.A; the placed lesson's clash with Monday 2 was accepted.
    const std::int64_t group = add_target(s, project_, "group", "9.A csop1");
    // The link ties the group to class 9.A. The group's lesson has its own teacher and room, so
    // this relation is what produces group_conflict for a card of the whole class on Thursday 1.
    link(s, project_, group, class_a_);
    const std::int64_t grouped = add_card(s, project_, {.target = group, .teacher = "Ötödik Tanár"});
    place(s, project_, grouped, {.day = "Csütörtök", .period = 1, .room = "501"});
    // The key consists of week, day, period, the teacher's name in lower case without accents, and
    // the two placement ids; here it ends in "|2|5". It describes the clash that would arise if
    // the placed lesson moved to Monday 2, so that move is answered with accepted_conflict in
    // place of a fresh teacher_collision.
    add_conflict(s, project_, "teacher_collision", "Tanári ütközés", placed_, placement_,
                 "A|Hétfő|2|mas tanar|" + std::to_string(roomy_placement) + "|" + std::to_string(placement_));
    // The rows are committed before SetUp ends because written() reads them through a session of
    // its own.
    s.commit();
    ASSERT_TRUE(activate_workspace(s, project_));
  }

  // Builds the request body from the fixture's project, a card and the candidates. Members of
  // extra are written last, so they add to the basic three and would replace one of the same name;
  // the cases use this for placement_id and mode.
  json request(std::int64_t card, json targets, json extra = json::object()) const {
    json out = {{"workspace_id", project_}, {"card_id", card}, {"targets", std::move(targets)}};
    for (auto& [name, value] : extra.items()) out[name] = value;
    return out;
  }

  // Runs a request through the same steps in either form and returns the body with its hash
  // masked. It opens a new session and a new service for each call, but hands over the fixture's
  // own snapshot keeper.
  std::string written(const json& body, AvailabilityForm form = AvailabilityForm::full) {
    Session s = session();
    TimetableAvailabilityService service(s, snapshots_);
    const AvailabilityReply reply = availability_reply(service, availability_request_from_json(body), form);
    // Matches exactly 64 lowercase hex digits, so a hash of another shape stays in the text and
    // fails the comparison. A refusal has an empty state_hash, which the pattern leaves alone, and
    // its expected text shows "" accordingly.
    static const std::regex kHash("\"state_hash\":\"[0-9a-f]{64}\"");
    return std::regex_replace(reply.body, kHash, "\"state_hash\":\"HASH\"");
  }

  // A request together with the name that appears in the failure trace, since the loops over the
  // cases would otherwise not show which one failed.
  struct Asked {
    const char* name;
    json request;
  };
  // Every kind of status, each kind of value handed back, a half-week card, a refusal.
  std::vector<Asked> asked() const {
    // Positions in this array matter, as the compact answer refers to them. The row_id, day_key
    // and period_id of an entry come back with their JSON type intact: an object, true and 2.5.
    // Where they are missing, row_key, day and period stand in, so "f" returns "class:9.a",
    // "Hétfő" and 4.7; its empty day_key counts as missing. Period "3" as a string still finds the
    // lesson in period 3. The entry without a key gets no answer. Of the two "dup" entries the
    // later one decides the status, though the key keeps its first place in the full answer.
    const json cells = json::array({
        {{"key", "t"}, {"day", "Hétfő"}, {"period", 1}},
        {{"key", "r"}, {"day", "Hétfő"}, {"period", 2}, {"row_id", {{"a", 1}}}, {"day_key", true}},
        {{"key", "c"}, {"day", "Hétfő"}, {"period", "3"}, {"period_id", 2.5}},
        {{"key", "f"}, {"day", "Hétfő"}, {"period", 4.7}, {"row_key", "class:9.a"}, {"day_key", ""}},
        {{"day", "Hétfő"}, {"period", 5}},
        {{"key", "dup"}, {"day", "Hétfő"}, {"period", 6}},
        {{"key", "bad_day"}, {"day", "Vasárnap"}, {"period", 2}},
        {{"key", "bad_period"}, {"day", "Kedd"}, {"period", 11}},
        {{"key", "dup"}, {"day", "Hétfő"}, {"period", 1}, {"row_id", 7}},
        {{"key", "g"}, {"day", "Csütörtök"}, {"period", 1}},
        {{"key", "panel"}, {"kind", "unplace"}},
    });
    // The expected texts are matched to these cases by index. A new case therefore needs its full
    // text at the same index, and one inserted among the first two also shifts the compact texts.
    // The placed card is asked twice for Monday 2: in its own room 101 it meets a room clash
    // beside the accepted one, while in room 102 the accepted one alone remains. The class row
    // case uses an empty cell, Tuesday 4, so that the wrong row is the sole reason for refusing
    // it.
    return {
        {"an unplaced card in the editor", request(unplaced_, cells)},
        {"a half-week card", request(half_, {{{"key", "x"}, {"day", "Kedd"}, {"period", 2}}})},
        {"a placed lesson", request(placed_,
                                    {{{"key", "own"}, {"day", "Szerda"}, {"period", 5}},
                                     {{"key", "t"}, {"day", "Hétfő"}, {"period", 1}},
                                     {{"key", "accepted"}, {"day", "Hétfő"}, {"period", 2}},
                                     {{"key", "panel"}, {"kind", "unplace"}}},
                                    {{"placement_id", placement_}})},
        {"a room row of the room overview",
         request(placed_,
                 {{{"key", "102"},
                   {"day", "Hétfő"},
                   {"period", 2},
                   {"room_name", "102"},
                   {"row_key", "room:102"}},
                  {{"key", "nowhere"}, {"day", "Hétfő"}, {"period", 3}, {"room_name", "999"}}},
                 {{"placement_id", placement_}, {"mode", "room"}})},
        {"a wrong row of the class overview",
         request(unplaced_, {{{"key", "b"}, {"day", "Kedd"}, {"period", 4}, {"row_key", "class:9.b"}}},
                 {{"mode", "class"}})},
        {"a refusal", request(999999, cells)},
    };
  }

  // Lives as long as the fixture object, which gtest creates anew for each test, so nothing kept
  // here passes from one test to another.
  SnapshotKeeper snapshots_;
  // The project doubles as the workspace_id of the requests and is the workspace that SetUp
  // activates.
  std::int64_t project_ = 0;
  std::int64_t class_a_ = 0;
  std::int64_t class_b_ = 0;
  // Has no placement, so the source part of its answers gives null for placement_id, day and
  // period, and asking to unplace it is blocked with unplaced_source.
  std::int64_t unplaced_ = 0;
  // Weight 0.5 in alternating weeks brings half_week_options into the answer, with a separate
  // status for "Hét A" and "Hét B". On Tuesday 2 these are allowed and conflict, and the cell as a
  // whole reports conflict.
  std::int64_t half_ = 0;
  // Asked together with placement_, which makes the placement the source. The same "unplace"
  // candidate that is blocked for an unplaced card is then allowed.
  std::int64_t placed_ = 0;
  std::int64_t placement_ = 0;
};

// Compares whole texts, so the order of members, the way numbers are written and the unescaped
// Hungarian letters all count. A parsed comparison would let a change of member order through.
TEST_F(AvailabilityAnswerTest, EachKindOfAnswerIsWrittenAsBefore) {
  // The texts show that status and the level of a reason are separate things. A room or group
  // clash has level "conflict" but gives the cell status "warning", while a teacher or class clash
  // gives "conflict". The main reason need not be the first in all_reasons either: for "accepted"
  // the list starts with accepted_conflict, yet reason and primary_reason carry the room clash.
  const std::vector<std::string> expected = {
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":5,"placement_id":null,"day":null,"period":null,"room_name":"101","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"targets":{"t":{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true,"row_id":null,"day_key":"Hétfő","period_id":1},"r":{"status":"warning","reason":"Ütközés: a terem ebben az időpontban foglalt.","primary_reason":"Ütközés: a terem ebben az időpontban foglalt.","all_reasons":[{"code":"room_collision","message":"Ütközés: a terem ebben az időpontban foglalt.","level":"conflict","override_allowed":true}],"override_allowed":true,"row_id":{"a":1},"day_key":true,"period_id":2},"c":{"status":"conflict","reason":"Ütközés: az osztálynak ebben az időpontban már van órája.","primary_reason":"Ütközés: az osztálynak ebben az időpontban már van órája.","all_reasons":[{"code":"class_conflict","message":"Ütközés: az osztálynak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true,"row_id":null,"day_key":"Hétfő","period_id":2.5},"f":{"status":"allowed","reason":"Szabadon elhelyezhető","primary_reason":"Szabadon elhelyezhető","all_reasons":[],"override_allowed":false,"row_id":"class:9.a","day_key":"Hétfő","period_id":4.7},"dup":{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true,"row_id":7,"day_key":"Hétfő","period_id":1},"bad_day":{"status":"blocked","reason":"Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek.","primary_reason":"Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek.","all_reasons":[{"code":"invalid_day","message":"Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek.","level":"blocked","override_allowed":false}],"override_allowed":false,"row_id":null,"day_key":"Vasárnap","period_id":2},"bad_period":{"status":"blocked","reason":"Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon.","primary_reason":"Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon.","all_reasons":[{"code":"invalid_period","message":"Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon.","level":"blocked","override_allowed":false}],"override_allowed":false,"row_id":null,"day_key":"Kedd","period_id":11},"g":{"status":"warning","reason":"Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.","primary_reason":"Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.","all_reasons":[{"code":"group_conflict","message":"Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true,"row_id":null,"day_key":"Csütörtök","period_id":1},"panel":{"status":"blocked","reason":"Az elhelyezetlen kártya már a kártyák között van.","primary_reason":"Az elhelyezetlen kártya már a kártyák között van.","all_reasons":[{"code":"unplaced_source","message":"Az elhelyezetlen kártya már a kártyák között van.","level":"blocked","override_allowed":false}],"override_allowed":false,"row_id":null,"day_key":null,"period_id":null}}})json",
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":6,"placement_id":null,"day":null,"period":null,"room_name":"","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"targets":{"x":{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true,"half_week_options":{"Hét A":{"status":"allowed","reason":"Szabadon elhelyezhető","primary_reason":"Szabadon elhelyezhető","all_reasons":[],"override_allowed":false},"Hét B":{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true}},"row_id":null,"day_key":"Kedd","period_id":2}}})json",
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":7,"placement_id":5,"day":"Szerda","period":5,"room_name":"101","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"targets":{"own":{"status":"source","reason":"Ez az óra jelenlegi helye.","primary_reason":"Ez az óra jelenlegi helye.","all_reasons":[{"code":"source_noop","message":"Ez az óra jelenlegi helye.","level":"source","override_allowed":false}],"override_allowed":false,"row_id":null,"day_key":"Szerda","period_id":5},"t":{"status":"allowed","reason":"Szabadon elhelyezhető","primary_reason":"Szabadon elhelyezhető","all_reasons":[],"override_allowed":false,"row_id":null,"day_key":"Hétfő","period_id":1},"accepted":{"status":"warning","reason":"Ütközés: a terem ebben az időpontban foglalt.","primary_reason":"Ütközés: a terem ebben az időpontban foglalt.","all_reasons":[{"code":"accepted_conflict","message":"Elhelyezhető figyelmeztetéssel: egy korábban elfogadott ütközés továbbra is fennáll.","level":"warning","override_allowed":false},{"code":"room_collision","message":"Ütközés: a terem ebben az időpontban foglalt.","level":"conflict","override_allowed":true}],"override_allowed":true,"row_id":null,"day_key":"Hétfő","period_id":2},"panel":{"status":"allowed","reason":"Az óra visszahelyezhető a kártyák közé.","primary_reason":"Az óra visszahelyezhető a kártyák közé.","all_reasons":[{"code":"unplace_allowed","message":"Az óra visszahelyezhető a kártyák közé.","level":"allowed","override_allowed":false}],"override_allowed":false,"row_id":null,"day_key":null,"period_id":null}}})json",
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":7,"placement_id":5,"day":"Szerda","period":5,"room_name":"101","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"targets":{"102":{"status":"warning","reason":"Elhelyezhető figyelmeztetéssel: egy korábban elfogadott ütközés továbbra is fennáll.","primary_reason":"Elhelyezhető figyelmeztetéssel: egy korábban elfogadott ütközés továbbra is fennáll.","all_reasons":[{"code":"accepted_conflict","message":"Elhelyezhető figyelmeztetéssel: egy korábban elfogadott ütközés továbbra is fennáll.","level":"warning","override_allowed":false}],"override_allowed":false,"row_id":"room:102","day_key":"Hétfő","period_id":2},"nowhere":{"status":"blocked","reason":"Ide nem helyezhető el: a kiválasztott terem nem használható.","primary_reason":"Ide nem helyezhető el: a kiválasztott terem nem használható.","all_reasons":[{"code":"invalid_room","message":"Ide nem helyezhető el: a kiválasztott terem nem használható.","level":"blocked","override_allowed":false}],"override_allowed":false,"row_id":null,"day_key":"Hétfő","period_id":3}}})json",
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":5,"placement_id":null,"day":null,"period":null,"room_name":"101","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"targets":{"b":{"status":"blocked","reason":"A kártya nem ehhez az osztályhoz vagy csoporthoz tartozik.","primary_reason":"A kártya nem ehhez az osztályhoz vagy csoporthoz tartozik.","all_reasons":[{"code":"wrong_class_row","message":"A kártya nem ehhez az osztályhoz vagy csoporthoz tartozik.","level":"blocked","override_allowed":false}],"override_allowed":false,"row_id":"class:9.b","day_key":"Kedd","period_id":4}}})json",
      R"json({"ok":false,"version":1,"state_hash":"","source":{},"targets":{},"error":"A forráskártya nem található az aktív órarendben."})json",
  };
  const std::vector<Asked> cases = asked();
  // Stops the test when the lists differ in length, because the loop indexes expected by the
  // position of the case.
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(written(cases[i].request), expected[i]);
  }
}

// What the page makes of a compact answer (expandAvailability in the editor's commands.js): each asked
// candidate with a key its status, free unless its position differs.
json expanded(const json& compact, const json& request) {
  // Maps the position of a candidate in the request to an index into "statuses". Positions that
  // are missing from the map are the free ones.
  std::map<std::size_t, std::size_t> differing;
  for (const json& pair : compact["differing"]) {
    // emplace reports false for a position that is already in the map, so a compact answer that
    // lists a position twice fails here.
    EXPECT_TRUE(differing.emplace(pair[0].get<std::size_t>(), pair[1].get<std::size_t>()).second) << pair;
  }
  json targets = json::object();
  const json& asked = request["targets"];
  // Stops at the service's limit on candidates, so entries past it get no status in the expansion.
  // Without this bound they would be shown as free although the answer does not speak of them.
  for (std::size_t i = 0; i < asked.size() && i < AVAILABILITY_MAX_TARGETS; ++i) {
    // A skipped entry still uses up its position, because i counts all entries of the request. In
    // the editor case the keyless entry is position 4 and "bad_day" remains 6.
    if (!asked[i].is_object() || !asked[i].contains("key")) continue;
    const auto found = differing.find(i);
    // Assignment lets a later entry with the same key overwrite an earlier one. "dup" is first set
    // to free at position 5 and then to statuses[0] at position 8, which agrees with the full
    // answer. at() throws on an index beyond the list instead of letting a broken reference pass.
    targets[asked[i]["key"].get<std::string>()] =
        found == differing.end() ? compact["free"] : compact["statuses"].at(found->second);
  }
  return targets;
}

// The compact answer loses no state: expanded as the page reads it, each key has the status of the full
// answer (without what that hands back), and it names no free status.
TEST_F(AvailabilityAnswerTest, TheCompactAnswerExpandsToTheFullOne) {
  // Uses the full answer as the reference, so a case added to asked() is checked here without any
  // expected text of its own.
  for (const Asked& c : asked()) {
    SCOPED_TRACE(c.name);
    const json full = json::parse(written(c.request));
    const std::string compact_text = written(c.request, AvailabilityForm::compact);
    const json compact = json::parse(compact_text);
    // Must hold before going on, as the branch below decides by the full answer alone which
    // members the compact one has to contain.
    ASSERT_EQ(compact["ok"], full["ok"]);
    if (!full["ok"].get<bool>()) {
      // A refusal has no statuses to compress, so both forms have to give the very same text, and
      // the checks that follow do not apply to it.
      EXPECT_EQ(compact_text, written(c.request));
      continue;
    }
    EXPECT_EQ(compact["version"], 1);
    EXPECT_EQ(compact["source"], full["source"]);
    EXPECT_FALSE(compact.contains("targets"));
    json shown = full["targets"];
    for (auto& [key, status] : shown.items()) {
      // These three members repeat what the request sent, so the compact form leaves them to the
      // page. What remains, half_week_options included, must survive the round trip. Erasing
      // inside a status does not disturb the loop, which walks the outer object.
      for (const char* echoed : {"row_id", "day_key", "period_id"}) status.erase(echoed);
    }
    // Both sides are plain nlohmann::json objects, whose comparison ignores the order in which
    // keys were added. The order written in the text is checked by the tests with literal answers.
    EXPECT_EQ(expanded(compact, c.request), shown);
    // A free status in the list would be redundant, since leaving a position out of "differing"
    // already says that it is free.
    for (const json& status : compact["statuses"]) EXPECT_NE(status, compact["free"]);
  }
}

// Fixes the compact text itself, which the expansion test leaves open: the order of statuses,
// their sharing and the order of the pairs.
TEST_F(AvailabilityAnswerTest, TheCompactAnswerIsWrittenSo) {
  const std::vector<Asked> cases = asked();
  // In the first text the pair [8,0] shows the sharing: the second "dup" at position 8 has the
  // same teacher clash as position 0, so both point to statuses[0]. It stands right after [2,2],
  // where the key "dup" first came up, and before [6,3]. Position 3 is free, 4 has no key and 5 is
  // overruled by 8, so none of them is listed.
  const std::vector<std::string> expected = {
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":5,"placement_id":null,"day":null,"period":null,"room_name":"101","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"free":{"status":"allowed","reason":"Szabadon elhelyezhető","primary_reason":"Szabadon elhelyezhető","all_reasons":[],"override_allowed":false},"statuses":[{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true},{"status":"warning","reason":"Ütközés: a terem ebben az időpontban foglalt.","primary_reason":"Ütközés: a terem ebben az időpontban foglalt.","all_reasons":[{"code":"room_collision","message":"Ütközés: a terem ebben az időpontban foglalt.","level":"conflict","override_allowed":true}],"override_allowed":true},{"status":"conflict","reason":"Ütközés: az osztálynak ebben az időpontban már van órája.","primary_reason":"Ütközés: az osztálynak ebben az időpontban már van órája.","all_reasons":[{"code":"class_conflict","message":"Ütközés: az osztálynak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true},{"status":"blocked","reason":"Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek.","primary_reason":"Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek.","all_reasons":[{"code":"invalid_day","message":"Ide nem helyezhető el: a kiválasztott nap nem része az órarendnek.","level":"blocked","override_allowed":false}],"override_allowed":false},{"status":"blocked","reason":"Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon.","primary_reason":"Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon.","all_reasons":[{"code":"invalid_period","message":"Ide nem helyezhető el: a tanóra kívül esik a beállított idősávon.","level":"blocked","override_allowed":false}],"override_allowed":false},{"status":"warning","reason":"Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.","primary_reason":"Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.","all_reasons":[{"code":"group_conflict","message":"Ütközés: a csoportnak vagy kapcsolódó osztályának ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true},{"status":"blocked","reason":"Az elhelyezetlen kártya már a kártyák között van.","primary_reason":"Az elhelyezetlen kártya már a kártyák között van.","all_reasons":[{"code":"unplaced_source","message":"Az elhelyezetlen kártya már a kártyák között van.","level":"blocked","override_allowed":false}],"override_allowed":false}],"differing":[[0,0],[1,1],[2,2],[8,0],[6,3],[7,4],[9,5],[10,6]]})json",
      R"json({"ok":true,"version":1,"state_hash":"HASH","source":{"card_id":6,"placement_id":null,"day":null,"period":null,"room_name":"","week_type":"Minden héten","validity_start":"2026.09.01","validity_end":"2027.06.18","teacher_id":null,"target_id":1},"free":{"status":"allowed","reason":"Szabadon elhelyezhető","primary_reason":"Szabadon elhelyezhető","all_reasons":[],"override_allowed":false},"statuses":[{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true,"half_week_options":{"Hét A":{"status":"allowed","reason":"Szabadon elhelyezhető","primary_reason":"Szabadon elhelyezhető","all_reasons":[],"override_allowed":false},"Hét B":{"status":"conflict","reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","primary_reason":"Ütközés: a tanárnak ebben az időpontban már van órája.","all_reasons":[{"code":"teacher_collision","message":"Ütközés: a tanárnak ebben az időpontban már van órája.","level":"conflict","override_allowed":true}],"override_allowed":true}}}],"differing":[[0,0]]})json",
  };
  // Runs over the expected texts and not over the cases, since texts are given for the first two
  // cases of asked().
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(written(cases[i].request, AvailabilityForm::compact), expected[i]);
  }
}

// The page asks for the compact answer by its member "compact".
TEST(AvailabilityCompactRequestTest, TrueOrOneAsksForIt) {
  // true, the number 1 and the string "1" switch the compact form on. Another string such as
  // "igen", a null, a missing member and a body that is no object leave the full form in place
  // without raising an error.
  const std::vector<std::pair<json, bool>> cases = {
      {json::object(), false},        {{{"compact", true}}, true},     {{{"compact", 1}}, true},
      {{{"compact", "1"}}, true},     {{{"compact", false}}, false},   {{{"compact", 0}}, false},
      {{{"compact", "igen"}}, false}, {{{"compact", nullptr}}, false}, {json::array({1}), false},
  };
  for (const auto& [body, wanted] : cases) EXPECT_EQ(availability_compact_answer(body), wanted) << body;
}

// The body sent is the answer's JSON as the response writes it, and its encoding is timed within the
// serialization phase and the total; a refusal keeps its one total of 0.
TEST_F(AvailabilityAnswerTest, TheReplyIsTheAnswerEncodedAndTimed) {
  // Both requests share this session, and nothing is written between the reply and the second
  // evaluation. The state hash is therefore the same in both, and the bodies can be compared
  // without masking it.
  Session s = session();
  for (const json& asked : {request(unplaced_, {{{"key", "a"}, {"day", "Hétfő"}, {"period", 1}}}),
                            request(999999, json::array())}) {
    TimetableAvailabilityService service(s, snapshots_);
    const AvailabilityReply reply = availability_reply(service, availability_request_from_json(asked));
    // Evaluates the request a second time, independently of the reply. ordered_json keeps members
    // in the order they were added, which the text comparison depends on.
    const nlohmann::ordered_json again =
        availability_answer_json(service.map(availability_request_from_json(asked)));
    // The arguments ask for one line without indentation, letters outside ASCII left as UTF-8, and
    // invalid UTF-8 replaced. With the library's default strict handler, a broken byte in a name
    // would throw instead.
    EXPECT_EQ(reply.body, again.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::vector<std::string> phases;
    for (const auto& [phase, ms] : reply.timings_ms) {
      phases.push_back(phase);
      EXPECT_GE(ms, 0.0) << phase;
    }
    if (again["ok"].get<bool>()) {
      // The order of the phases is checked as well as their names, because the next check picks
      // serialization and total by their indices 4 and 5.
      EXPECT_EQ(phases, (std::vector<std::string>{"source_loading", "placement_loading", "index_construction",
                                                  "candidate_evaluation", "serialization", "total"}));
      // Encoding happens within the measured whole, so the total cannot be less than the
      // serialization phase.
      EXPECT_GE(reply.timings_ms[5].second, reply.timings_ms[4].second);
    } else {
      // The exact value 0.0 can be compared here because a refusal reports a fixed total, not a
      // measured one.
      EXPECT_EQ(reply.timings_ms, (std::vector<std::pair<std::string, double>>{{"total", 0.0}}));
    }
  }
}

}  // namespace
}  // namespace dorvas
