// The editor's JSON interface and the form placement routes, driven over HTTP against a small project
// whose ids the tests name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/app/request_context.h"
#include "app/app/route_table.h"
#include "app/app/routes/routes.h"
#include "app/models/schema.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::Fields;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// place() gives every placement this same span, so two lessons in one day and period always
// overlap in time as well.
constexpr std::string_view kStart = "2026.09.01";
constexpr std::string_view kEnd = "2027.06.18";
constexpr std::int64_t kMoverCard = 100;  // Tóth Péter's card, placed on Thursday 1
constexpr std::int64_t kMoverPlacement = 200;

// The project (ids named by the tests):
//   classes 1 "9.A", 2 "9.B", 3 "10.A", 4 "10.B"; group 5 "9.A csop1", inactive group 6; rooms 101,
//   102, 103.
//   card 1  9.A  Matematika  Kiss Anna   placement 5  Tuesday 2   room 101
//   card 2  9.B  Fizika      Kiss Anna   placement 12 Monday 1    room 101
//   card 3  10.A Kémia       Kiss Anna   placement 31 Monday 1    room 103
//   card 4  10.B Biológia    Nagy Béla   placement 40 Monday 1    room 101
//   card 6  10.A Földrajz    Kiss Anna   placement 50 Friday 5    room 103
//   card 7  9.B  Ének        Kiss Anna   placement 51 Friday 5    room 102
//   card 8  9.A  Rajz        Nagy Béla   placement 60 Tuesday 10  room 102
//   card 11 group 6 (inactive) placement 70 Friday 8; cards 5, 9, 10 (9.A) unplaced
//   cards 101..113 (9.B, Tóth Péter) placements 201..213 Wednesday 3; card 100 placement 200 Thursday 1
class EditorRoutesTest : public ::testing::Test {
 protected:
  // The order matters: project_ must hold the new id before target, card and place use it, a
  // target is inserted before its cards and a card before its placement, and the checks are
  // computed once the rows are there.
  void SetUp() override {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    app_.add_school_year("2026/2027", true);
    Session s = app_.db();
    project_ = s.insert(require_table("timetable_workspaces"),
                        {{"name", std::string("Szerkesztés")}, {"school_year", std::string("2026/2027")}});
    target(s, 1, "class", "9.A");
    target(s, 2, "class", "9.B");
    target(s, 3, "class", "10.A");
    target(s, 4, "class", "10.B");
    target(s, 5, "split_group", "9.A csop1");
    target(s, 6, "split_group", "Régi csoport", false);
    // The rooms are master data rows of the project, the list that the placements and the room
    // forms below name rooms from.
    for (const char* room : {"101", "102", "103"}) {
      s.insert(require_table("kreta_master_data"),
               {{"workspace_id", project_}, {"item_type", std::string("room")}, {"name", std::string(room)}});
    }
    card(s, 1, 1, "Matematika", "Kiss Anna");
    place(s, 5, 1, "Kedd", 2, "101");
    card(s, 2, 2, "Fizika", "Kiss Anna");
    place(s, 12, 2, "Hétfő", 1, "101");
    card(s, 3, 3, "Kémia", "Kiss Anna");
    place(s, 31, 3, "Hétfő", 1, "103");
    card(s, 4, 4, "Biológia", "Nagy Béla");
    place(s, 40, 4, "Hétfő", 1, "101");
    // No placement follows this card, so it stays unplaced, like cards 9 and 10 below.
    card(s, 5, 1, "Történelem", "Szabó Csaba");
    card(s, 6, 3, "Földrajz", "Kiss Anna");
    place(s, 50, 6, "Péntek", 5, "103");
    card(s, 7, 2, "Ének", "Kiss Anna");
    place(s, 51, 7, "Péntek", 5, "102");
    card(s, 8, 1, "Rajz", "Nagy Béla");
    place(s, 60, 8, "Kedd", 10, "102");
    card(s, 9, 1, "Angol", "Szabó Csaba");
    card(s, 10, 1, "Testnevelés", "Nagy Béla");
    card(s, 11, 6, "Szakkör", "Nagy Béla");
    place(s, 70, 11, "Péntek", 8, "103");
    card(s, kMoverCard, 2, "Informatika", "Tóth Péter");
    place(s, kMoverPlacement, kMoverCard, "Csütörtök", 1, "102");
    // Thirteen lessons of one teacher in one slot are one more than the number of swap previews an
    // answer may hold. They have no room, so moving card 100 there clashes with them through the
    // teacher and the class, not through a room.
    for (std::int64_t i = 1; i <= 13; ++i) {
      card(s, 100 + i, 2, "Informatika " + std::to_string(i), "Tóth Péter");
      place(s, 200 + i, 100 + i, "Szerda", 3, std::nullopt);
    }
    s.commit();
    // Fills the checks from the rows above, so that the counts and room collisions a test reads
    // before its change already describe the starting timetable.
    regenerate_timetable_conflicts(s, project_);
    ASSERT_TRUE(activate_workspace(s, project_));
    browser_.log_in_as(SessionKind::authenticated);
  }

  // Stores the same text as both names, so a test can use one name whichever of the two a route
  // looks at.
  void target(Session& s, std::int64_t id, const std::string& type, const std::string& name,
              bool active = true) const {
    s.insert(require_table("schedule_targets"), {{"id", id},
                                                 {"workspace_id", project_},
                                                 {"target_type", type},
                                                 {"name", name},
                                                 {"kreta_name", name},
                                                 {"is_technical", false},
                                                 {"is_active", active}});
  }
  // Writes the card as unplaced; place() sets the flag when it adds a placement.
  void card(Session& s, std::int64_t id, std::int64_t target_id, const std::string& subject,
            const std::string& teacher) const {
    s.insert(require_table("timetable_lesson_cards"), {{"id", id},
                                                       {"workspace_id", project_},
                                                       {"schedule_target_id", target_id},
                                                       {"subject_name", subject},
                                                       {"teacher_name", teacher},
                                                       {"is_placed", false}});
  }
  // Inserts directly, without the checks of the editor, which is how the fixture can start with
  // clashes. The card's is_placed is a stored column and does not follow from the placement row,
  // so both have to be written for them to agree.
  void place(Session& s, std::int64_t id, std::int64_t card_id, const std::string& day, std::int64_t period,
             std::optional<std::string> room) const {
    s.insert(require_table("timetable_placements"), {{"id", id},
                                                     {"workspace_id", project_},
                                                     {"lesson_card_id", card_id},
                                                     {"day", day},
                                                     {"period", period},
                                                     {"room_name", room ? Value(*room) : Value()},
                                                     {"validity_start", std::string(kStart)},
                                                     {"validity_end", std::string(kEnd)}});
    s.update_row(require_table("timetable_lesson_cards"), card_id, {{"is_placed", true}});
  }

  // "Kedd 2" of a placement, "" when it is gone.
  std::string slot_of(std::int64_t placement_id) {
    Session s = app_.db();
    const std::optional<Row> row = s.get(require_table("timetable_placements"), placement_id);
    if (!row) return "";
    const TableDef& table = require_table("timetable_placements");
    std::string day;
    std::int64_t period = 0;
    // This row is read by position, so the names are looked up in the table definition to find the
    // right columns. std::get throws if a value has another type, for example when it is null.
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (table.columns[i].name == "day") day = std::get<std::string>(row->at(i));
      if (table.columns[i].name == "period") period = std::get<std::int64_t>(row->at(i));
    }
    return day + " " + std::to_string(period);
  }

  // Every placement's room, "" for none.
  std::map<std::int64_t, std::string> rooms() {
    Session s = app_.db();
    std::map<std::int64_t, std::string> out;
    for (const Row& row : s.select(Query(require_table("timetable_placements"))))
      out[*row.get<std::int64_t>("id")] = row.get<std::string>("room_name").value_or("");
    // A null room and an empty one read the same here. The map is keyed by placement id, so two
    // states can be compared as a whole.
    return out;
  }

  // The intent has to stay first, because a test below replaces it by position. No room is sent: a
  // move then keeps the room the lesson has, which is 101 for placement 5.
  Fields move_form(std::int64_t card_id, std::int64_t placement_id, const std::string& day,
                   const std::string& period) const {
    return {{"intent", "move"},
            {"workspace_id", std::to_string(project_)},
            {"card_id", std::to_string(card_id)},
            {"placement_id", std::to_string(placement_id)},
            {"day", day},
            {"period", period}};
  }

  static std::vector<std::int64_t> swap_ids(const json& answer) {
    std::vector<std::int64_t> ids;
    // An answer without warnings leaves the key out altogether, which counts as no candidates.
    if (!answer.contains("swap_candidates")) return ids;
    for (const json& candidate : answer["swap_candidates"]) ids.push_back(candidate["swap_placement_id"]);
    return ids;
  }

  // Keeps the order of the answer, because the sorting of the cells is part of what the tests
  // check.
  static std::vector<std::string> cell_ids(const json& answer) {
    std::vector<std::string> ids;
    for (const json& cell : answer["cells"]) ids.push_back(cell["cell_id"]);
    return ids;
  }

  TestApp app_;
  // Made from app_ and therefore declared after it, since members are initialised in the order of
  // their declaration.
  TestClient browser_ = app_.client();
  std::int64_t project_ = 0;
};

TEST_F(EditorRoutesTest, DragRoadFromAvailabilityThroughCommitReconcileUndoAndRedo) {
  // Availability while card 1 is dragged over a free and a busy cell.
  const Reply map = browser_.post_json(
      "/api/timetable/edit/availability",
      {{"workspace_id", project_},
       {"card_id", 1},
       {"placement_id", 5},
       {"targets", json::array({{{"key", "free"}, {"day", "Péntek"}, {"period", 3}, {"room_name", "101"}},
                                {{"key", "busy"}, {"day", "Hétfő"}, {"period", 1}, {"room_name", "101"}}})}});
  ASSERT_EQ(map.status, 200) << map.body;
  EXPECT_EQ(map.json()["ok"], true);
  // No lesson stands on Friday 3. Monday 1 in room 101 clashes with placements 12 and 31 through
  // the teacher Kiss Anna, and with 12 and 40 through the room.
  EXPECT_EQ(map.json()["targets"]["free"]["status"], "allowed");
  EXPECT_EQ(map.json()["targets"]["busy"]["status"], "conflict");
  EXPECT_EQ(map.header("X-Dorvas-Availability-Version"), "1");
  // regex_match needs the whole header to fit, so the six timings must appear in this order, each
  // with exactly three decimals, and nothing may follow the total.
  EXPECT_TRUE(std::regex_match(map.header("Server-Timing"),
                               std::regex(R"(source;dur=\d+\.\d{3}, placements;dur=\d+\.\d{3}, )"
                                          R"(index;dur=\d+\.\d{3}, evaluate;dur=\d+\.\d{3}, )"
                                          R"(serialize;dur=\d+\.\d{3}, total;dur=\d+\.\d{3})")))
      << map.header("Server-Timing");

  // Preview, then commit with its token.
  const Reply preview = browser_.post_form("/api/timetable/edit/preview", move_form(1, 5, "Péntek", "3"));
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json()["status"], "allowed");
  EXPECT_EQ(preview.json()["ok"], true);
  // Nothing was written and nothing clashes, so the preview has neither a changed card nor swaps
  // to show.
  EXPECT_FALSE(preview.json().contains("card"));
  EXPECT_FALSE(preview.json().contains("swap_candidates"));
  const std::string token = preview.json()["preview_token"];
  EXPECT_EQ(slot_of(5), "Kedd 2");  // a preview writes nothing

  // The commit repeats the fields of the preview and adds the token, which ties it to the state
  // that was previewed.
  Fields commit = move_form(1, 5, "Péntek", "3");
  commit.emplace_back("preview_token", token);
  const Reply committed = browser_.post_form("/api/timetable/edit/commit", commit);
  ASSERT_EQ(committed.status, 200) << committed.body;
  EXPECT_EQ(committed.json()["committed"], true);
  EXPECT_EQ(committed.json()["card"]["day"], "Péntek");
  EXPECT_EQ(committed.json()["card"]["period"], 3);
  EXPECT_EQ(committed.json()["history"]["undo_count"], 1);
  EXPECT_EQ(slot_of(5), "Péntek 3");

  // Reconcile both cells of the 9.A editor grid.
  const Reply reconciled = browser_.post_json(
      "/api/timetable/edit/reconcile-cells",
      {{"card_id", 1},
       {"view", "class"},
       {"name", "9.A"},
       {"cells", json::array({{{"day", "Kedd"}, {"period", 2}}, {{"day", "Péntek"}, {"period", 3}}})}});
  ASSERT_EQ(reconciled.status, 200) << reconciled.body;
  const json answer = reconciled.json();
  EXPECT_EQ(answer["surface"], "editor");
  EXPECT_EQ(answer["card"]["id"], 1);
  // The ids are built from simplified text: "9.A" becomes "9 a" and "Péntek" becomes "pentek". The
  // day inside a cell keeps its spelling, so a caller must not rebuild the one from the other.
  EXPECT_EQ(cell_ids(answer),
            (std::vector<std::string>{"editor:class:9 a|kedd|2", "editor:class:9 a|pentek|3"}));
  // The cell the lesson has left is answered too, with an empty list, which is what lets the page
  // clear it.
  EXPECT_EQ(answer["cells"][0]["items"], json::array());
  EXPECT_EQ(answer["cells"][0]["day"], "Kedd");
  EXPECT_EQ(answer["cells"][0]["period"], 2);
  ASSERT_EQ(answer["cells"][1]["items"].size(), 1U);
  const json& item = answer["cells"][1]["items"][0];
  EXPECT_EQ(item["card_id"], 1);
  // The id of an item is the id of its cell followed by the placement, so it changes when the
  // lesson moves to another cell.
  EXPECT_EQ(item["projection_id"], "editor:class:9 a|pentek|3|placement:5");
  EXPECT_EQ(item["projection_type"], "editor");
  EXPECT_EQ(item["row_id"], "editor:class:9 a");
  EXPECT_EQ(item["day_key"], "Péntek");
  EXPECT_EQ(item["period_id"], 3);
  EXPECT_EQ(item["room_id"], "101");

  const Reply state = browser_.get("/api/timetable/history/state");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.json()["history"]["writable"], true);
  EXPECT_EQ(state.json()["history"]["undo"]["available"], true);
  EXPECT_EQ(state.json()["history"]["redo_count"], 0);

  // The form names no lesson: the step comes from the history kept for this login, and the answer
  // carries the card as it stands after the undo.
  const Reply undone = browser_.post_form("/api/timetable/history/undo");
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(undone.json()["status"], "success");
  EXPECT_EQ(undone.json()["direction"], "undo");
  EXPECT_EQ(undone.json()["card"]["day"], "Kedd");
  EXPECT_EQ(undone.json()["history"]["redo_count"], 1);
  EXPECT_EQ(slot_of(5), "Kedd 2");

  const Reply redone = browser_.post_form("/api/timetable/history/redo");
  ASSERT_EQ(redone.status, 200) << redone.body;
  EXPECT_EQ(redone.json()["status"], "success");
  // The redo puts the step back on the undo side, so the count is 1 again, as it was after the
  // commit.
  EXPECT_EQ(redone.json()["history"]["undo_count"], 1);
  EXPECT_EQ(slot_of(5), "Péntek 3");
}

// The page rewrites its header and panel badge from these answers, so each committed change, undo and
// redo carries the counts as the database holds them afterwards.
TEST_F(EditorRoutesTest, CommitUndoAndRedoCarryTheCountsAsTheyStandAfterwards) {
  // Counts in a new session and with new group keys, so the expected numbers do not depend on
  // anything the server keeps between requests.
  const auto stored = [&] {
    Session s = app_.db();
    IssueGroupKeys keys;
    return timetable_issue_summary(s, project_, keys);
  };
  const TimetableSummary before = stored();
  // The steps below take one card off the unplaced count, which needs at least one there; the
  // fixture leaves cards 5, 9 and 10 unplaced.
  ASSERT_GT(before.unplaced, 0);

  // Card 9 goes to Wednesday 5 without a room: one more placement, one card less to place, one more
  // lesson without a room.
  const Fields place = {{"intent", "place"},
                        {"workspace_id", std::to_string(project_)},
                        {"card_id", "9"},
                        {"day", "Szerda"},
                        {"period", "5"}};
  const Reply preview = browser_.post_form("/api/timetable/edit/preview", place);
  ASSERT_EQ(preview.status, 200) << preview.body;
  Fields commit = place;
  commit.emplace_back("preview_token", preview.json()["preview_token"].get<std::string>());
  // A lesson without a room may bring a warning, and accepting warnings ahead keeps it from
  // holding up the commit.
  commit.emplace_back("accept_warnings", "1");
  const Reply committed = browser_.post_form("/api/timetable/edit/commit", commit);
  ASSERT_EQ(committed.status, 200) << committed.body;
  ASSERT_EQ(committed.json()["committed"], true);
  const TimetableSummary placed = stored();
  EXPECT_EQ(placed.placements, before.placements + 1);
  EXPECT_EQ(placed.unplaced, before.unplaced - 1);
  EXPECT_EQ(placed.rooms_missing, before.rooms_missing + 1);

  struct Step {
    const char* name;
    const Reply* reply;
    TimetableSummary expected;
  };
  // The counts are read directly after each request. Read later, in the loop, they would describe
  // the timetable after the redo for all three replies.
  const Reply undone = browser_.post_form("/api/timetable/history/undo");
  const TimetableSummary after_undo = stored();
  const Reply redone = browser_.post_form("/api/timetable/history/redo");
  const TimetableSummary after_redo = stored();
  // The summaries are compared as a whole first, so undo and redo are known to restore the stored
  // counts before the answers are measured against them.
  EXPECT_EQ(after_undo, before);
  EXPECT_EQ(after_redo, placed);
  // The undo has to report the counts from before the commit, and the redo those from after it.
  for (const Step& step :
       {Step{"commit", &committed, placed}, Step{"undo", &undone, before}, Step{"redo", &redone, placed}}) {
    ASSERT_EQ(step.reply->status, 200) << step.name << " " << step.reply->body;
    const json summary = step.reply->json()["summary"];
    EXPECT_EQ(summary["cards"], step.expected.cards) << step.name;
    EXPECT_EQ(summary["placements"], step.expected.placements) << step.name;
    EXPECT_EQ(summary["unplaced"], step.expected.unplaced) << step.name;
    EXPECT_EQ(summary["collisions"], step.expected.collisions) << step.name;
    EXPECT_EQ(summary["hours_mismatches"], step.expected.hours_mismatches) << step.name;
    EXPECT_EQ(summary["rooms_missing"], step.expected.rooms_missing) << step.name;
    EXPECT_EQ(summary["issues"], step.expected.issues) << step.name;
  }

  // A refused commit changed nothing and says nothing of counts the page would copy.
  const Reply refused = browser_.post_form("/api/timetable/edit/commit", commit);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_FALSE(refused.json().contains("summary"));
}

TEST_F(EditorRoutesTest, StaleTokenIsRefusedWith409AndStillCarriesTheHistory) {
  const Reply preview = browser_.post_form("/api/timetable/edit/preview", move_form(1, 5, "Péntek", "3"));
  ASSERT_EQ(preview.status, 200);
  // A direct change of the same lesson in between makes the previewed state stale.
  ASSERT_EQ(browser_.post_form("/api/timetable/placement/5/update", {{"room_name", "103"}}).status, 200);

  // These are the same fields that were previewed, so the refusal can only come from the room
  // having changed from 101 to 103 in between.
  Fields commit = move_form(1, 5, "Péntek", "3");
  commit.emplace_back("preview_token", preview.json()["preview_token"].get<std::string>());
  const Reply refused = browser_.post_form("/api/timetable/edit/commit", commit);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.json()["ok"], false);
  EXPECT_EQ(refused.json()["error"], "Az órarend az előnézet óta megváltozott. Próbáld újra.");
  // Neither the refused commit nor the direct room change before it counts as a step that can be
  // undone here.
  EXPECT_EQ(refused.json()["history"]["undo_count"], 0);
  EXPECT_EQ(slot_of(5), "Kedd 2");
}

// Card 1's lesson is in Kedd 2: asking it there again changes nothing, so nothing is written and no step
// is added to the history.
TEST_F(EditorRoutesTest, AMoveOntoTheLessonsOwnSlotIsRefusedWithoutAHistoryStep) {
  // Placement 5 already stands on Tuesday 2, so the target of the move equals its source.
  const Reply preview = browser_.post_form("/api/timetable/edit/preview", move_form(1, 5, "Kedd", "2"));
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json()["status"], "blocked");
  // Accepts a missing key as well as a null value; what must not come back is a token that a
  // commit could use.
  EXPECT_FALSE(preview.json().contains("preview_token") && preview.json()["preview_token"].is_string());
  EXPECT_NE(preview.body.find("move_unchanged"), std::string::npos) << preview.body;

  // The direct route gets the same slot and the same room 101. The allow_conflicts flag lets a
  // change pass over warnings, but this is a block, and a block stays.
  const Reply placed = browser_.post_form(
      "/api/timetable/place",
      {{"card_id", "1"}, {"day", "Kedd"}, {"period", "2"}, {"room_name", "101"}, {"allow_conflicts", "1"}});
  EXPECT_NE(placed.status, 200) << placed.body;
  EXPECT_NE(placed.json()["committed"], true);
  EXPECT_EQ(slot_of(5), "Kedd 2");
  EXPECT_EQ(browser_.get("/api/timetable/history/state").json()["history"]["undo_count"], 0);
}

TEST_F(EditorRoutesTest, PlaceThatOnlyWarnsNeedsAllowConflicts) {
  // Room 102 is free on Monday 1 and 9.A has no lesson then, so the only clash is the teacher, who
  // has cards 2 and 3 in that slot.
  const Fields form = {{"card_id", "1"}, {"day", "Hétfő"}, {"period", "1"}, {"room_name", "102"}};
  const Reply warned = browser_.post_form("/api/timetable/place", form);
  EXPECT_EQ(warned.status, 409) << warned.body;
  // The answer is 409 with "ok" true: nothing is wrong with the request, but nothing has been
  // written and the caller has to confirm first.
  EXPECT_EQ(warned.json()["ok"], true);
  EXPECT_EQ(warned.json()["requires_confirmation"], true);
  // The form names no placement. Card 1 already has one, so the route turns the request into a
  // move.
  EXPECT_EQ(warned.json()["command"], "move");
  ASSERT_FALSE(warned.json()["conflicts"].empty());
  EXPECT_EQ(warned.json()["conflicts"][0]["type"], "teacher_collision");
  EXPECT_EQ(slot_of(5), "Kedd 2");

  Fields allowed = form;
  allowed.emplace_back("allow_conflicts", "1");
  const Reply placed = browser_.post_form("/api/timetable/place", allowed);
  EXPECT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placed.json()["committed"], true);
  EXPECT_EQ(placed.json()["card"]["day"], "Hétfő");
  // The lesson keeps its placement id, so the existing row was changed and not replaced by a new
  // one.
  EXPECT_EQ(placed.json()["card"]["placement_id"], 5);
  EXPECT_EQ(slot_of(5), "Hétfő 1");
}

TEST_F(EditorRoutesTest, AnUnknownIntentIsRefusedAndAnsweredWithTheTextSent) {
  struct Case {
    const char* path;
    int status;
    const char* code;  // a commit checks its token first
  };
  // The same wrong intent gives two codes. A preview looks at the command and answers 200 with a
  // block, while a commit fails with 409 on the token "nincs" before it looks at the command.
  for (const Case& c : {Case{"/api/timetable/edit/preview", 200, "malformed_command"},
                        Case{"/api/timetable/edit/commit", 409, "stale_preview"}}) {
    // "Move" is here because intents are compared with case: only the lower-case word is known.
    for (const char* intent : {"delete", "Move"}) {
      Fields form = move_form(1, 5, "Péntek", "3");
      // The intent is the first field of move_form.
      form[0].second = intent;
      form.emplace_back("preview_token", "nincs");
      const Reply reply = browser_.post_form(c.path, form);
      EXPECT_EQ(reply.status, c.status) << c.path << reply.body;
      EXPECT_EQ(reply.json()["command"], intent) << c.path;
      EXPECT_EQ(reply.json()["status"], "blocked") << c.path;
      EXPECT_EQ(reply.json()["blocks"][0]["code"], c.code) << c.path;
    }
  }
  EXPECT_EQ(slot_of(5), "Kedd 2");
}

TEST_F(EditorRoutesTest, PlacePreviewMovesAPlacedCardAndPlacesAnUnplacedOne) {
  struct Case {
    const char* card_id;
    const char* day;
    const char* period;
    const char* intent;
    bool has_conflict;
  };
  const Case cases[] = {
      {"1", "Hétfő", "1", "move", true},     // Kiss Anna teaches card 2 and 3 then
      {"5", "Kedd", "2", "place", true},     // 9.A has card 1 then
      {"9", "Péntek", "1", "place", false},  // free
  };
  for (const Case& c : cases) {
    // No intent is sent. The route chooses "move" for card 1, which has a placement, and "place"
    // for cards 5 and 9, which have none.
    const Reply reply = browser_.post_form("/api/timetable/place-preview",
                                           {{"card_id", c.card_id}, {"day", c.day}, {"period", c.period}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["command"], c.intent) << c.card_id;
    EXPECT_EQ(reply.json()["has_conflict"], c.has_conflict) << c.card_id;
    // The flag and the list must agree: conflicts are listed exactly when has_conflict is true.
    EXPECT_EQ(reply.json()["conflicts"].empty(), !c.has_conflict) << c.card_id;
    EXPECT_FALSE(reply.json().contains("card")) << c.card_id;
  }
  EXPECT_EQ(slot_of(5), "Kedd 2");
}

TEST_F(EditorRoutesTest, SwapCandidatesComeFromTheWarningsInAscendingOrder) {
  // Card 1 onto Monday 1: teacher clashes with 12 and 31, room clashes with 12 and 40.
  const Reply reply = browser_.post_form("/api/timetable/edit/preview", move_form(1, 5, "Hétfő", "1"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = reply.json();
  EXPECT_EQ(answer["status"], "warning");
  // Placement 12 clashes through both teacher and room but is offered once, and the ids come in
  // ascending order whatever order the warnings have.
  EXPECT_EQ(swap_ids(answer), (std::vector<std::int64_t>{12, 31, 40}));
  // The single "swap" repeats the first candidate of the list.
  EXPECT_EQ(answer["swap"], answer["swap_candidates"][0]);
  const json& first = answer["swap_candidates"][0];
  EXPECT_EQ(first["eligible"], true);
  EXPECT_EQ(first["swap_kind"], "placement");
  EXPECT_TRUE(first["preview_token"].is_string());
  EXPECT_EQ(first["commit_fields"], (json{{"intent", "swap"},
                                          {"workspace_id", project_},
                                          {"card_id", 1},
                                          {"placement_id", 5},
                                          {"swap_placement_id", 12}}));
  ASSERT_FALSE(first["trigger_warnings"].empty());
  // A candidate has to carry only the warnings that concern it, so placement 12 must be among the
  // related ids of each one.
  for (const json& warning : first["trigger_warnings"]) {
    const auto& related = warning["related_placement_ids"];
    EXPECT_NE(std::find(related.begin(), related.end(), 12), related.end()) << warning.dump();
  }

  // The candidate's commit fields and token commit the swap.
  Fields commit;
  // Turns the JSON values into form text. A string is taken as it is, because dump would put
  // quotes around it; the number 12 is dumped to "12".
  for (const auto& [key, value] : first["commit_fields"].items()) {
    commit.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
  }
  commit.emplace_back("preview_token", first["preview_token"].get<std::string>());
  commit.emplace_back("accept_warnings", "1");
  const Reply swapped = browser_.post_form("/api/timetable/edit/commit", commit);
  EXPECT_EQ(swapped.status, 200) << swapped.body;
  // The two lessons have changed places: 5 stands where 12 was and 12 where 5 was.
  EXPECT_EQ(slot_of(5), "Hétfő 1");
  EXPECT_EQ(slot_of(12), "Kedd 2");
}

TEST_F(EditorRoutesTest, AtMostTwelveSwapPreviewsOfThirteenCandidates) {
  const Reply reply = browser_.post_form("/api/timetable/edit/preview",
                                         move_form(kMoverCard, kMoverPlacement, "Szerda", "3"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Placements 201 to 213 all clash with card 100 on Wednesday 3. The list stops after twelve in
  // ascending order, so 213 is the one left out.
  std::vector<std::int64_t> twelve;
  for (std::int64_t id = 201; id <= 212; ++id) twelve.push_back(id);
  EXPECT_EQ(swap_ids(reply.json()), twelve);
}

TEST_F(EditorRoutesTest, RoomChangeOffersSwapsOnlyWhenItWarns) {
  // Placement 50 (Friday 5, room 103); placement 51 uses room 102 then, room 101 is free.
  struct Case {
    const char* room;
    const char* swap_placement_id;  // "" for none
    const char* status;
    std::vector<std::int64_t> swaps;
  };
  // On Friday 5 only placement 51 uses room 102, so it is the one candidate for the first two
  // cases. The third names 51 outright, yet room 101 is free and gives no warning, so no swap is
  // offered.
  const Case cases[] = {
      {"102", "", "warning", {51}},
      {"102", "9999", "warning", {51}},  // a given placement outside the project is not tried
      {"101", "51", "allowed", {}},      // no warning, no swap
  };
  for (const Case& c : cases) {
    const Fields form = {{"intent", "change_room"}, {"workspace_id", std::to_string(project_)},
                         {"card_id", "6"},          {"placement_id", "50"},
                         {"room_name", c.room},     {"swap_placement_id", c.swap_placement_id}};
    const Reply reply = browser_.post_form("/api/timetable/edit/preview", form);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["status"], c.status) << c.room << " " << c.swap_placement_id;
    EXPECT_EQ(swap_ids(reply.json()), c.swaps) << c.room << " " << c.swap_placement_id;
    // The answer without candidates has no swap to look into.
    if (!c.swaps.empty()) {
      EXPECT_EQ(reply.json()["swap"]["swap_kind"], "room");
      EXPECT_EQ(reply.json()["swap"]["commit_fields"]["intent"], "swap");
      EXPECT_EQ(reply.json()["swap"]["commit_fields"]["room_name"], c.room);
      // A room swap leaves both lessons in their slot, so its commit fields name a room and no
      // day.
      EXPECT_FALSE(reply.json()["swap"]["commit_fields"].contains("day"));
    }
  }
}

TEST_F(EditorRoutesTest, ReconcileAnswersAskedCellsAndCellsHoldingTheCardSortedAsText) {
  // Sets the last period to 10, so that period 10 can be asked for. It is the case in which
  // sorting as text and sorting by number differ.
  app_.set_setting("timetable_last_period", "10");
  const json asked = json::array({
      {{"day", "Kedd"}, {"period", 10}},
      {{"day", "Hétfő"}, {"period", "x"}},   // not a period: skipped
      {{"day", "Vasárnap"}, {"period", 1}},  // not a school day: skipped
      {{"day", "Szerda"}, {"period", "3"}},  // asked and empty
      "not an object",
  });
  // No view is sent; the ids in the answer show that it is then taken as "class".
  const Reply reply = browser_.post_json("/api/timetable/edit/reconcile-cells",
                                         {{"card_id", 1}, {"name", "9.A"}, {"cells", asked}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = reply.json();
  // Tuesday 2 holds card 1 without being asked; period 10 sorts before period 2.
  EXPECT_EQ(cell_ids(answer), (std::vector<std::string>{"editor:class:9 a|kedd|10", "editor:class:9 a|kedd|2",
                                                        "editor:class:9 a|szerda|3"}));
  // A cell comes back with whatever lesson it holds: card 8 stands on Tuesday 10, although the
  // request names only card 1.
  EXPECT_EQ(answer["cells"][0]["items"][0]["card_id"], 8);
  EXPECT_EQ(answer["cells"][1]["items"][0]["card_id"], 1);
  EXPECT_EQ(answer["cells"][2]["day"], "Szerda");
  // The period was sent as the text "3" and is answered as a number.
  EXPECT_EQ(answer["cells"][2]["period"], 3);
  EXPECT_EQ(answer["cells"][2]["items"], json::array());
}

TEST_F(EditorRoutesTest, ReconcileReadsOnlyTheFirstEightCardIdsAndSixtyFourCells) {
  json cells = json::array();
  // The first 64 entries name no school day, yet they use up the whole allowance. The Wednesday
  // cells after them would appear in the answer if only usable entries were counted.
  for (int i = 0; i < 64; ++i) cells.push_back({{"day", "Vasárnap"}, {"period", 1}});
  for (int i = 0; i < 6; ++i) cells.push_back({{"day", "Szerda"}, {"period", 4}});
  const Reply reply = browser_.post_json(
      "/api/timetable/edit/reconcile-cells",
      {{"card_ids", json::array({2, 3, "x", 4, 6, 7, "9", 999, 1, 10})}, {"name", "9.A"}, {"cells", cells}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = reply.json();
  std::vector<std::int64_t> ids;
  for (const json& card : answer["cards"]) ids.push_back(card["id"]);
  // The first eight entries are 2, 3, "x", 4, 6, 7, "9" and 999. "x" is no number and 999 no card,
  // so both drop out, while the text "9" is accepted. Cards 1 and 10 exist but stand ninth and
  // tenth.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 4, 6, 7, 9}));
  // The single card is the first one of the list.
  EXPECT_EQ(answer["card"]["id"], 2);
  EXPECT_EQ(answer["cells"], json::array());  // no 9.A cell asked in the first 64, none holds these cards

  // The braces around 999 and "x" make a JSON list: nlohmann builds an object from braces only
  // when each element is a pair that starts with a string. None of the ids names a card, so the
  // whole request is answered with 404.
  const Reply none = browser_.post_json("/api/timetable/edit/reconcile-cells", {{"card_ids", {999, "x"}}});
  EXPECT_EQ(testing::summary(none), R"(404 {"ok":false,"error":"Az órakártya nem található."})");
}

TEST_F(EditorRoutesTest, ReconcileOnAnUnknownSurfaceIsAnOverviewAndEchoesIt) {
  const Reply reply = browser_.post_json(
      "/api/timetable/edit/reconcile-cells",
      {{"card_id", 2},
       {"surface", "weekly"},
       {"days", {"Hétfő", "Hétfő", "Vasárnap"}},
       {"cells", json::array({{{"row_id", "target:1"}, {"day", "Hétfő"}, {"period", 4}},
                              {{"row_id", "target:999"}, {"day", "Hétfő"}, {"period", 2}},
                              {{"row_id", "target:1"}, {"day", "Kedd"}, {"period", 2}}})}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = reply.json();
  EXPECT_EQ(answer["surface"], "weekly");
  // The days asked for come down to Monday: the repeated day counts once and Sunday is no school
  // day, so the Tuesday cell is dropped too. The cell of target 2 was not asked for, but it is
  // where card 2 stands.
  EXPECT_EQ(cell_ids(answer),
            (std::vector<std::string>{"overview|class|target:1|hetfo|4", "overview|class|target:2|hetfo|1",
                                      "overview|class|target:999|hetfo|2"}));
  EXPECT_EQ(answer["cells"][0]["items"], json::array());
  ASSERT_EQ(answer["cells"][1]["items"].size(), 1U);
  EXPECT_EQ(answer["cells"][1]["items"][0]["card_id"], 2);
  EXPECT_EQ(answer["cells"][1]["items"][0]["primary"], "Fizika");
  // A row id that names no target is still answered, as an empty cell under the same id.
  EXPECT_EQ(answer["cells"][2]["row_id"], "target:999");
  EXPECT_EQ(answer["cells"][2]["period"], 2);
}

TEST_F(EditorRoutesTest, UnplacedListClampsItsLimit) {
  struct Case {
    const char* limit;
    std::string summary_or_size;  // the cards' ids, or the refusal's summary
    bool truncated;
  };
  // A limit of 0 is raised to 1, which shows one card of three and sets the truncated flag. An
  // empty limit counts as not given, while text that is no number is refused.
  const Case cases[] = {
      {"0", "10", true},
      {"9000", "10 9 5", false},
      {"3", "10 9 5", false},
      {"", "10 9 5", false},
      {"abc", R"(422 {"detail":"A(z) limit paraméter nem egész szám."})", false},
  };
  for (const Case& c : cases) {
    const Reply reply = browser_.get(std::string("/api/timetable/unplaced-cards?limit=") + c.limit);
    // The refused limit has an answer of another shape, so only its summary is compared and the
    // checks on the cards are skipped.
    if (reply.status != 200) {
      EXPECT_EQ(testing::summary(reply), c.summary_or_size) << c.limit;
      continue;
    }
    const json answer = reply.json();
    std::string ids;
    for (const json& card : answer["cards"]) ids += (ids.empty() ? "" : " ") + card["id"].get<std::string>();
    EXPECT_EQ(ids, c.summary_or_size) << c.limit;
    // The total counts all three unplaced cards, however few of them the limit lets through.
    EXPECT_EQ(answer["total"], 3) << c.limit;
    EXPECT_EQ(answer["truncated"], c.truncated) << c.limit;
  }
  const json first = browser_.get("/api/timetable/unplaced-cards").json()["cards"][0];
  // The ids are text in this answer, unlike the numbers in the card answers of the other routes.
  EXPECT_EQ(first,
            (json{{"id", "10"}, {"subject", "Testnevelés"}, {"teacher", "Nagy Béla"}, {"target", "9.A"}}));
}

TEST_F(EditorRoutesTest, FormRoutesFollowOnlyLocalReturnAddresses) {
  struct Case {
    const char* return_to;
    const char* location;
  };
  // An address is followed only as a path on this server, and then with its query. "//x" begins
  // with a slash too, but a browser reads it as another host, so it falls back to the editor like
  // the full addresses do.
  const Case cases[] = {
      {"//x", "/timetable/editor"},
      {"https://example.org/x", "/timetable/editor"},
      {"javascript:alert(1)", "/timetable/editor"},
      {"", "/timetable/editor"},
      {"/timetable/overview?range=week", "/timetable/overview?range=week"},
  };
  for (const Case& c : cases) {
    // An unknown placement is left alone: the form answers like a success.
    const Reply reply = browser_.post_form("/timetable/unplace/9999", {{"return_to", c.return_to}});
    EXPECT_EQ(reply.status, 303) << c.return_to;
    EXPECT_EQ(reply.location(), c.location) << c.return_to;
  }
}

TEST_F(EditorRoutesTest, FormPlacementsWriteAndARefusalComesBackAsAnErrorToast) {
  const Reply placed = browser_.post_form(
      "/timetable/place",
      {{"card_id", "9"}, {"day", "Péntek"}, {"period", "2"}, {"return_to", "/timetable/cards"}});
  EXPECT_EQ(placed.status, 303);
  EXPECT_EQ(placed.location(), "/timetable/cards");

  // Both posts answer 303, so a caller can tell them apart only by the toast in the address: the
  // placed card returned to the plain page, the refused one brings an error along.
  const Reply refused = browser_.post_form(
      "/timetable/place",
      {{"card_id", "9999"}, {"day", "Péntek"}, {"period", "2"}, {"return_to", "/timetable/cards"}});
  EXPECT_EQ(refused.status, 303);
  EXPECT_TRUE(refused.location().starts_with("/timetable/cards?toast=")) << refused.location();
  EXPECT_NE(refused.location().find("toast_type=error"), std::string::npos) << refused.location();

  const Reply room = browser_.post_form("/timetable/placement/5/update", {{"room_name", "103"}});
  // Without a return address the form goes back to the editor.
  EXPECT_EQ(room.location(), "/timetable/editor");
  // A form post without its required field is refused with a page.
  const Reply missing = browser_.post_form("/timetable/place", {{"day", "Péntek"}, {"period", "2"}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.contains("A(z) card_id paraméter hiányzik.")) << missing.body;
  // The form routes answer a bad request with a page a person can read, while the JSON routes give
  // the detail as an object.
  EXPECT_TRUE(missing.contains("<html")) << missing.body;
}

TEST_F(EditorRoutesTest, DirectUnplaceAndRoomChangeAnswerByCommitment) {
  const Reply changed = browser_.post_form("/api/timetable/placement/60/update", {{"room_name", "103"}});
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json()["card"]["room_name"], "103");

  // The form route treats an unknown placement like a success; the JSON route answers 409 with an
  // error, because nothing was committed.
  const Reply unknown = browser_.post_form("/api/timetable/unplace/9999");
  EXPECT_EQ(unknown.status, 409) << unknown.body;
  EXPECT_EQ(unknown.json()["ok"], false);
  EXPECT_TRUE(unknown.json()["error"].is_string());

  const Reply unplaced = browser_.post_form("/api/timetable/unplace/60");
  EXPECT_EQ(unplaced.status, 200) << unplaced.body;
  // Only the placement goes. The card remains and comes back with a null placement_id.
  EXPECT_EQ(unplaced.json()["card"]["placement_id"], nullptr);
  EXPECT_EQ(slot_of(60), "");
}

TEST_F(EditorRoutesTest, LessonCardCallsAndTheirNotFoundAnswers) {
  // The hours are written with a decimal comma. Two and a half hours give three cards, since the
  // half hour needs a card as well.
  const Reply created = browser_.post_form(
      "/api/timetable/cards",
      {{"subject_name", "Matematika"}, {"schedule_target_id", "1"}, {"weekly_hours", "2,5"}});
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_EQ(created.json()["cards"].size(), 3U);
  // The single card and the editor data both belong to the first of the new cards.
  EXPECT_EQ(created.json()["card"], created.json()["cards"][0]);
  EXPECT_EQ(created.json()["editor"]["id"], created.json()["card"]["id"]);

  struct Case {
    std::string method;
    std::string path;
    Fields form;
    std::string summary;
  };
  // The statuses follow the kind of fault: 400 for form values the card service refuses, 404 for
  // an id that names no card, and 422 for an id that is not a number. The texts are compared in
  // full, because users see them.
  const std::vector<Case> cases = {
      {"POST",
       "/api/timetable/cards",
       {{"subject_name", "Matematika"}, {"schedule_target_id", "1"}, {"weekly_hours", "2,3"}},
       R"(400 {"ok":false,"error":"Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5."})"},
      {"POST",
       "/api/timetable/cards",
       {{"subject_name", "nincs"}},
       R"(400 {"ok":false,"error":"Add meg a tantárgyat. Ha még nincs a listában, vedd fel az Órarend / Törzsadatok alatt."})"},
      {"POST",
       "/api/timetable/cards",
       {{"subject_name", "Matematika"}, {"schedule_target_id", "1"}, {"linked_class_ids", "999"}},
       R"(400 {"ok":false,"error":"A kiválasztott osztályok egyike nem az aktív órarendhez tartozik."})"},
      {"GET", "/api/timetable/cards/999", {}, R"(404 {"ok":false,"error":"Az órakártya nem található."})"},
      {"GET",
       "/api/timetable/edit/card/999",
       {},
       R"(404 {"ok":false,"error":"Az órakártya nem található az aktív órarendben."})"},
      {"POST",
       "/api/timetable/cards/999/duplicate",
       {},
       R"(404 {"ok":false,"error":"Az órakártya nem található."})"},
      {"POST",
       "/api/timetable/cards/999",
       {{"subject_name", "Fizika"}, {"schedule_target_id", "1"}},
       R"(404 {"ok":false,"error":"Az órakártya nem található."})"},
      {"DELETE", "/api/timetable/cards/999", {}, R"(404 {"ok":false,"error":"Az órakártya nem található."})"},
      {"GET", "/api/timetable/cards/abc", {}, R"(422 {"detail":"A(z) card_id paraméter nem egész szám."})"},
  };
  for (const Case& c : cases) {
    // The form is sent with POST only; the GET and DELETE cases leave theirs empty.
    const Reply reply = c.method == "GET"      ? browser_.get(c.path)
                        : c.method == "DELETE" ? browser_.del(c.path)
                                               : browser_.post_form(c.path, c.form);
    EXPECT_EQ(testing::summary(reply), c.summary) << c.method << " " << c.path;
  }

  // The copy of a card whose group is no longer active is refused by the card service.
  const Reply stale_copy = browser_.post_form("/api/timetable/cards/11/duplicate");
  EXPECT_EQ(testing::summary(stale_copy),
            R"(400 {"ok":false,"error":"Az órarendi cél nem tartozik a megnyitott órarendhez."})");

  const Reply read = browser_.get("/api/timetable/edit/card/1");
  EXPECT_EQ(read.json()["card"]["placement_id"], 5);
  const Reply duplicated = browser_.post_form("/api/timetable/cards/1/duplicate");
  ASSERT_EQ(duplicated.status, 200) << duplicated.body;
  EXPECT_EQ(duplicated.json()["card"]["subject_name"], "Matematika");
  // The copy takes over the subject but not the place in the timetable: the original stands on
  // Tuesday 2, the copy starts unplaced.
  EXPECT_EQ(duplicated.json()["card"]["placement_id"], nullptr);
  const Reply updated = browser_.post_form("/api/timetable/cards/1",
                                           {{"subject_name", "Algebra"}, {"schedule_target_id", "1"}});
  EXPECT_EQ(updated.json()["card"]["subject_name"], "Algebra");
  const Reply deleted = browser_.del("/api/timetable/cards/1");
  EXPECT_EQ(testing::summary(deleted), R"(200 {"ok":true,"card_id":1})");
  // Deleting the card has removed its placement as well.
  EXPECT_EQ(slot_of(5), "");
}

// A card is never made, or changed, to have no target when the target it was given is not there.
TEST_F(EditorRoutesTest, CardCreationAndUpdateRefuseATargetThatIsNotThere) {
  // Counts in a new session on each call, so it sees what the request just before it has left in
  // the database.
  auto cards = [&] {
    Session s = app_.db();
    return s.count(Query(require_table("timetable_lesson_cards")));
  };
  const std::string not_in_project =
      R"({"ok":false,"error":"Az órarendi cél nem tartozik a megnyitott órarendhez."})";
  const std::string card_not_found = R"({"ok":false,"error":"Az órakártya nem található."})";
  struct Case {
    std::string path;
    std::string target;
    std::string summary;
  };
  // Creation names the target as the problem with 400. An update gives the answer for a missing
  // card, 404, although card 1 exists and only its target does not.
  const std::vector<Case> cases = {
      {"/api/timetable/cards", "-1", "400 " + not_in_project},
      {"/api/timetable/cards", "999999", "400 " + not_in_project},
      {"/api/timetable/cards/1", "-1", "404 " + card_not_found},
      {"/api/timetable/cards/1", "999999", "404 " + card_not_found},
  };
  const std::int64_t before = cards();
  for (const Case& c : cases) {
    const Reply reply = browser_.post_form(
        c.path, {{"subject_name", "Fizika"}, {"schedule_target_id", c.target}, {"weekly_hours", "1"}});
    EXPECT_EQ(testing::summary(reply), c.summary) << c.path << " with target " << c.target;
    // A status alone would not show a card that had been written before the refusal, so the number
    // of cards is checked after each case.
    EXPECT_EQ(cards(), before) << c.path << " with target " << c.target;
  }
  const json card = browser_.get("/api/timetable/cards/1").json()["card"];
  // The refused updates also sent the subject "Fizika"; none of their fields may have been
  // written.
  EXPECT_EQ(card["subject_name"], "Matematika") << "card 1 is as it was";
  EXPECT_EQ(card["schedule_target_id"], 1);
}

TEST_F(EditorRoutesTest, GroupClassRelationshipReadsAndSavesWithRefusalsAs422) {
  const Reply read = browser_.get("/api/timetable/group-class-relationships/5");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["target"], (json{{"id", 5}, {"name", "9.A csop1"}, {"type", "split_group"}}));
  const json answer = read.json();
  std::vector<std::string> classes;
  for (const json& entry : answer["classes"]) classes.push_back(entry["name"]);
  // The names are sorted as text, which puts "10.A" ahead of "9.A".
  EXPECT_EQ(classes, (std::vector<std::string>{"10.A", "10.B", "9.A", "9.B"}));

  const Reply saved = browser_.post_form("/api/timetable/group-class-relationships/5",
                                         {{"class_target_ids", "2"}, {"class_target_ids", "1"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The repeated field was sent as 2 and then 1; the saved relationship lists the ids in ascending
  // order.
  EXPECT_EQ(saved.json()["relationship"],
            (json{{"resolved", true}, {"no_class", false}, {"class_target_ids", {1, 2}}}));

  // A list of classes together with "no class" contradicts itself, so the form is refused as a
  // whole instead of one part winning.
  const Reply both = browser_.post_form("/api/timetable/group-class-relationships/5",
                                        {{"class_target_ids", "1"}, {"no_class", "1"}});
  EXPECT_EQ(both.status, 422);
  EXPECT_EQ(both.json()["ok"], false);
  EXPECT_EQ(both.json()["error"],
            "A kapcsolódó osztályok és a „Nem kapcsolódik osztályhoz” nem választhatók együtt.");
  // Read again after the refusal: the relationship saved before it still stands.
  EXPECT_EQ(
      browser_.get("/api/timetable/group-class-relationships/5").json()["relationship"]["class_target_ids"],
      (json{1, 2}));
  EXPECT_EQ(testing::summary(browser_.get("/api/timetable/group-class-relationships/999")),
            R"(404 {"ok":false,"error":"A csoport nem található."})");
}

TEST_F(EditorRoutesTest, SetRoomForTargetCountsThePlacementsChanged) {
  const Reply reply =
      browser_.post_form("/api/timetable/set-room-for-target",
                         {{"target_name", "9.A"}, {"room_name", "103"}, {"only_missing", "no"}});
  // 9.A has two placed lessons, placements 5 and 60, and "no" is read as false, so both get the
  // new room although each had one.
  EXPECT_EQ(testing::summary(reply), R"(200 {"ok":true,"updated":2})");
  // A word that is neither yes nor no is refused instead of being taken as false, which would
  // overwrite rooms.
  const Reply refused = browser_.post_form("/api/timetable/set-room-for-target",
                                           {{"target_name", "9.A"}, {"only_missing", "maybe"}});
  EXPECT_EQ(testing::summary(refused), R"(422 {"detail":"A(z) only_missing paraméter nem logikai érték."})");
}

// 9.B has 16 placed lessons: 12 in room 101, 51 and 200 in 102, 201..213 without a room. The cases run
// in order, each on what the one before wrote.
TEST_F(EditorRoutesTest, RoomForTargetPreviewCountsWhatTheCommitThenWrites) {
  struct Case {
    std::string room;
    std::string only_missing;
    std::int64_t with_room, updated, overwritten;
    std::map<std::int64_t, std::string> after;  // placements of 9.B checked after the commit
  };
  // In the first case 3 of the 16 lessons have a room, so filling the gaps updates 13 and
  // overwrites none. After that all 16 have one. The second case writes to all 16 but overwrites
  // only 15, because placement 12 is already in room 101.
  const std::vector<Case> cases = {
      {"103", "1", 3, 13, 0, {{12, "101"}, {51, "102"}, {200, "102"}, {201, "103"}, {213, "103"}}},
      {"101", "0", 16, 16, 15, {{12, "101"}, {51, "101"}, {200, "101"}, {201, "101"}, {213, "101"}}},
  };
  for (const Case& c : cases) {
    const Fields form = {{"target_name", "9.B"}, {"room_name", c.room}, {"only_missing", c.only_missing}};
    const std::map<std::int64_t, std::string> before = rooms();
    const Reply preview = browser_.post_form("/api/timetable/set-room-for-target/preview", form);
    ASSERT_EQ(preview.status, 200) << preview.body;
    json answer = preview.json();
    // The collisions are taken out, so that the other fields can be compared exactly; they are
    // checked against the database after the commit.
    const json collisions = answer["collisions"];
    answer.erase("collisions");
    EXPECT_EQ(answer, (json{{"ok", true},
                            {"lessons", 16},
                            {"with_room", c.with_room},
                            {"updated", c.updated},
                            {"overwritten", c.overwritten},
                            {"only_missing", c.only_missing == "1"}}))
        << c.room;
    EXPECT_EQ(rooms(), before) << "a preview writes nothing";

    // The collisions it names are the room collisions the write then adds to the checks.
    const auto room_pairs = [&] {
      // Reads the keys of the stored room collisions. As a set it holds each key once, so a key
      // stored on several rows does not raise the count.
      Session s = app_.db();
      std::set<std::string> out;
      for (const Row& row : s.query_unscoped_sql("SELECT related_key FROM timetable_conflicts WHERE "
                                                 "conflict_type = 'room_collision'"))
        out.insert(std::get<std::string>(row.at(0)));
      return out;
    };
    // Has to be read before the commit, because collisions that were there already are not among
    // those the preview names.
    const std::set<std::string> pairs_before = room_pairs();
    const Reply commit = browser_.post_form("/api/timetable/set-room-for-target", form);
    EXPECT_EQ(testing::summary(commit), R"(200 {"ok":true,"updated":)" + std::to_string(c.updated) + "}");
    std::size_t added = 0;
    // Counts the keys that appeared with the commit, which is the number of collisions the preview
    // must have listed.
    for (const std::string& key : room_pairs()) added += pairs_before.contains(key) ? 0 : 1;
    ASSERT_TRUE(collisions.is_array());
    EXPECT_EQ(collisions.size(), added) << collisions.dump();
    for (const json& collision : collisions) {
      EXPECT_TRUE(collision["day"].is_string());
      EXPECT_TRUE(collision["period"].is_number_integer());
      EXPECT_NE(collision["description"].get<std::string>().find("9.B"), std::string::npos);
    }
    // Not const, because the lookup by [] below needs a map it may add to; a missing placement
    // then reads as "" and fails the comparison.
    std::map<std::int64_t, std::string> now = rooms();
    for (const auto& [placement, room] : c.after)
      EXPECT_EQ(now[placement], room) << c.room << " " << placement;
    EXPECT_EQ(now[5], "101") << "9.A keeps its rooms";
    EXPECT_EQ(now[31], "103") << "10.A keeps its rooms";
  }
}

TEST_F(EditorRoutesTest, RoomForTargetPreviewRefusesAnUnknownTargetOrNoRoomAndWritesNothing) {
  struct Case {
    std::string target, room, error;
  };
  // "9.A csop2" differs from an existing group by its last character, so a match on part of the
  // name would be noticed. A room of blanks counts as no room.
  const std::vector<Case> cases = {
      {"9.C", "101", "Nincs „9.C” nevű osztály vagy csoport az aktív órarendben."},
      {"9.A csop2", "101", "Nincs „9.A csop2” nevű osztály vagy csoport az aktív órarendben."},
      {"9.B", "", "Válasszon termet a listából."},
      {"9.B", "   ", "Válasszon termet a listából."},
  };
  const std::map<std::int64_t, std::string> before = rooms();
  for (const Case& c : cases) {
    const Reply reply = browser_.post_form("/api/timetable/set-room-for-target/preview",
                                           {{"target_name", c.target}, {"room_name", c.room}});
    EXPECT_EQ(reply.status, 400) << c.target << " " << reply.body;
    EXPECT_EQ(reply.json(), (json{{"ok", false}, {"error", c.error}})) << c.target;
  }
  EXPECT_EQ(rooms(), before);
  // The write itself answers an unknown name with nothing changed, as it always did.
  const Reply unknown = browser_.post_form("/api/timetable/set-room-for-target",
                                           {{"target_name", "9.C"}, {"room_name", "101"}});
  EXPECT_EQ(testing::summary(unknown), R"(200 {"ok":true,"updated":0})");
  EXPECT_EQ(rooms(), before);
}

TEST_F(EditorRoutesTest, RoomForTargetFormWritesAndSaysWhatItDidOnTheReturnPage) {
  const Reply reply = browser_.post_form(
      "/timetable/set-room-for-target",
      {{"target_name", "9.A"}, {"room_name", "103"}, {"return_to", "/timetable/editor?view=class&name=9.A"}});
  // The return address already has a query, so the toast is added after "&" and the view and name
  // stay in place.
  EXPECT_EQ(reply.status, 303);
  EXPECT_TRUE(reply.location().starts_with("/timetable/editor?view=class&name=9.A&toast="))
      << reply.location();
  EXPECT_NE(reply.location().find("toast_type=success"), std::string::npos) << reply.location();
  const std::map<std::int64_t, std::string> now = rooms();
  // The form did not send only_missing, and both lessons had a room, 101 and 102: without that
  // field existing rooms are overwritten.
  EXPECT_EQ(now.at(5), "103");
  EXPECT_EQ(now.at(60), "103");
  EXPECT_EQ(now.at(12), "101");
}

// Previews keep the project snapshot between requests; a write through another route makes the next
// preview read the new state.
TEST_F(EditorRoutesTest, APreviewAfterAnotherRouteWroteSeesWhatItWrote) {
  // Always previews the same move and never commits it, so a change in the room shown can only
  // come from the write between the calls.
  const auto shown_room = [&] {
    const Reply preview = browser_.post_form("/api/timetable/edit/preview", move_form(1, 5, "Péntek", "3"));
    EXPECT_EQ(preview.status, 200) << preview.body;
    return preview.json()["source"]["room_name"];
  };
  EXPECT_EQ(shown_room(), "101");
  // The second call can be answered from the kept snapshot and has to show the same room as the
  // first.
  EXPECT_EQ(shown_room(), "101");
  const Reply reply =
      browser_.post_form("/api/timetable/set-room-for-target",
                         {{"target_name", "9.A"}, {"room_name", "103"}, {"only_missing", "no"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  // A snapshot kept past the write would still show 101 here.
  EXPECT_EQ(shown_room(), "103");
}

TEST_F(EditorRoutesTest, AvailabilityRefusedEarlyRecordsOnlyAZeroTotal) {
  // The body is a valid object but names no project or lesson. The refusal is an ordinary answer
  // with "ok" false, and the header has none of the single steps, because none of them ran.
  const Reply refused = browser_.post_json("/api/timetable/edit/availability", {{"targets", json::array()}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.json()["ok"], false);
  EXPECT_EQ(refused.header("Server-Timing"), "total;dur=0.000");
  // A list is valid JSON but not the object the route needs, so this is refused with 422 and not
  // with an answer of the service.
  const Reply not_object =
      browser_.send("POST", "/api/timetable/edit/availability", "[1]", "application/json");
  EXPECT_EQ(testing::summary(not_object), R"(422 {"detail":"A kérés törzse nem JSON objektum."})");
}

TEST_F(EditorRoutesTest, AnAvailabilityBodyNestedTooDeepIsRefusedBeforeTheServiceEchoesIt) {
  // A candidate's row id comes back as sent. The body is an object holding `targets`, a list of objects,
  // so the row id's own lists start at the fourth level: `depth` lists make a body depth + 3 deep.
  const auto body = [&](std::size_t depth) {
    // Builds the body as text, so the test itself never holds a JSON value nested that deep.
    return R"({"workspace_id":)" + std::to_string(project_) +
           R"(,"card_id":1,"placement_id":5,"targets":[{"key":"deep","day":"Péntek","period":3,"row_id":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}]}";
  };
  const std::string refused =
      R"(422 {"detail":"A JSON-adat túl mélyen egymásba ágyazott: legfeljebb 64 szint megengedett."})";
  // The limit of 64 lies between the first two cases: 61 lists make a body 64 deep, which passes,
  // and 62 make 65, which does not. The last one is far beyond any depth that could be read by
  // recursion without a limit.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {61, "200"}, {62, refused}, {100'000, refused}};
  for (const auto& [depth, expected] : cases) {
    const Reply reply =
        browser_.send("POST", "/api/timetable/edit/availability", body(depth), "application/json");
    // The successful answer is reduced to "200", since its body holds more than this test is
    // about; a refusal is compared with its text.
    EXPECT_EQ(reply.status == 200 ? "200" : testing::summary(reply), expected) << depth;
    if (reply.status == 200) {
      EXPECT_EQ(reply.json()["targets"]["deep"]["row_id"].dump(),
                std::string(depth, '[') + std::string(depth, ']'));
    }
  }
  // The server is still there.
  EXPECT_EQ(browser_.send("POST", "/api/timetable/edit/availability", body(1), "application/json").status,
            200);
}

TEST_F(EditorRoutesTest, ForeignOriginIsRefusedBeforeTheRoute) {
  // The client is logged in and the placement exists, so the foreign Origin header is the only
  // reason for the refusal. The lesson still in its slot shows that the route did not run.
  const Reply reply = browser_.post_form("/api/timetable/unplace/60", {}, {{"Origin", "http://example.org"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(slot_of(60), "Kedd 10");
}

// The history routes called as handlers: over HTTP the login guard answers a request without a login
// first, so the routes' own answer for no live session is seen only here.
class EditorHistoryWithoutLoginTest : public ::testing::Test {
 protected:
  // Finds the route in a table of its own and calls its handler directly, which leaves out the
  // guards that run in front of it over HTTP. EXPECT is used because ASSERT needs a function that
  // returns void.
  Response call(Method method, std::string_view path) {
    RouteTable table;
    register_timetable_editor_routes(table);
    const RouteMatch match = table.match(method_name(method), path);
    EXPECT_EQ(match.outcome, RouteMatch::Outcome::matched);
    Request request;
    request.method = std::string(method_name(method));
    request.path = std::string(path);
    // The session store is empty, so this token belongs to no session.
    RequestContext context(resources_, std::string("unknown-token"), std::nullopt);
    return match.route->handler(request, context);
  }

  testing::FakePlatform platform_;
  Templates templates_;
  ProcessSessionStore sessions_;
  TimetableHistoryStore history_;
  PreviewTokenSigner signer_{std::string(32, 'k')};
  SnapshotKeeper snapshots_;
  IssueGroupKeys group_keys_;
  // Built from the members above and so declared last. The function that would open a database
  // throws, so a handler that reached for one would fail the test instead of passing unnoticed.
  AppResources resources_{
      platform_,   templates_, sessions_,
      history_,    signer_,    snapshots_,
      group_keys_, {},         []() -> Session {
                            throw std::logic_error("no database for these answers"); }};
};

TEST_F(EditorHistoryWithoutLoginTest, UndoAndRedoAnswer401AndStateIsEmpty) {
  for (const char* path : {"/api/timetable/history/undo", "/api/timetable/history/redo"}) {
    const Response response = call(Method::post, path);
    EXPECT_EQ(response.status, 401) << path;
    // Compared as parsed JSON, so the order of the keys does not matter here.
    EXPECT_EQ(json::parse(response.body), (json{{"ok", false},
                                                {"status", "blocked"},
                                                {"code", "session_required"},
                                                {"message", "A munkamenet lejárt."}}));
  }
  const Response state = call(Method::get, "/api/timetable/history/state");
  // Reading the state without a session is not an error: the answer is 200 with a history that
  // cannot be written and has no steps.
  EXPECT_EQ(state.status, 200);
  // Compared as text, so the order of the keys and the wording of the two titles are fixed as
  // well.
  EXPECT_EQ(state.body,
            R"({"ok":true,"history":{"writable":false,"undo_count":0,"redo_count":0,)"
            R"("undo":{"available":false,"description":"","title":"Nincs visszavonható művelet"},)"
            R"("redo":{"available":false,"description":"","title":"Nincs újra végrehajtható művelet"}}})");
}

}  // namespace
}  // namespace dorvas
