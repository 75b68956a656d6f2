// The server-rendered timetable pages through the real HTTP server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/core/value.h"
#include "app/models/schema.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::occurrences;
using testing::Reply;
using testing::summary;
using testing::TestApp;
using testing::TestClient;

// The page data the scripts read.
nlohmann::json page_data(const Reply& reply) {
  // Compiled on the first call and kept, as building a std::regex is slow. The capture `[^<]*`
  // ends at the first "<", so the data is found only while the page writes no bare "<" inside its
  // JSON.
  static const std::regex script(
      R"(<script type="application/json" id="timetable-page-data">([^<]*)</script>)");
  std::smatch match;
  // nullptr becomes a JSON null. A caller that then indexes the result by a key gets another null,
  // so its comparison fails with a readable message rather than by an exception; is_object() tells
  // the two cases apart. Text that is found but is not valid JSON does throw, from parse().
  if (!std::regex_search(reply.body, match, script)) return nullptr;
  return nlohmann::json::parse(match[1].str());
}

// The starting point of the tests here: a set-up server, a logged-in browser and, unless refused,
// an empty project. The helpers write rows straight to the database under ids the test picks, so
// that expected markup can name those ids; the pages are then read over HTTP.
struct TimetablePagesApp {
  TestApp app;
  // Must stay below `app`: members are initialised in the order they are declared, and this one
  // calls app.client().
  TestClient browser = app.client();
  std::int64_t year = 0;
  std::int64_t project = 0;

  // Setup, password and school year are in place before the login, and the project comes last.
  // With `false` the school year still exists, which is the state the pages describe as a year
  // without a timetable.
  explicit TimetablePagesApp(bool with_project = true) {
    app.set_setup_completed(true);
    app.mark_password_configured();
    year = app.add_school_year("2026/2027", true);
    browser.log_in_as(SessionKind::authenticated);
    // From here `project` stays 0, so the row helpers below, which write it as the workspace_id,
    // make sense only in an environment built with a project.
    if (!with_project) return;
    Session db = app.db();
    project = create_workspace(db, "Minta órarend", "manual_empty").id;
  }

  // Takes `values` by value because it appends the workspace_id itself; callers leave that column
  // out. The session is opened, committed and closed within the call, so the row is stored before
  // the next request is sent.
  void insert(std::string_view table, Assignments values) {
    Session db = app.db();
    values.emplace_back("workspace_id", project);
    db.insert(require_table(table), values);
    db.commit();
  }
  // Stores the name as the KRÉTA name too, which is why tests can expect the same text where a
  // page shows the one or the other.
  void target(std::int64_t id, const std::string& type, const std::string& name) {
    insert("schedule_targets", {{"id", id}, {"target_type", type}, {"name", name}, {"kreta_name", name}});
  }
  // A card alone is unplaced; it counts as placed once place() adds a row for it. Without a
  // target_id the column is written as null. The teacher is stored as a name, not as the id of a
  // master row, so the spelling given here is what links a card to a teacher.
  void card(std::int64_t id, std::optional<std::int64_t> target_id, const std::string& teacher,
            const std::string& subject, const std::string& week = "Minden héten") {
    insert("timetable_lesson_cards", {{"id", id},
                                      {"schedule_target_id", target_id ? Value(*target_id) : Value()},
                                      {"teacher_name", teacher},
                                      {"subject_name", subject},
                                      {"default_week_type", week}});
  }
  // The week is the placement's own and is not taken from the card: a card made for "Hét B" needs
  // "Hét B" here as well. The room is fixed to "101"; a test that needs another room calls
  // insert() itself.
  void place(std::int64_t id, std::int64_t card_id, const std::string& day, std::int64_t period,
             const std::string& week = "Minden héten") {
    insert("timetable_placements", {{"id", id},
                                    {"lesson_card_id", card_id},
                                    {"day", day},
                                    {"period", period},
                                    {"week_type", week},
                                    {"room_name", std::string("101")}});
  }
  void master(std::int64_t id, const std::string& type, const std::string& name) {
    insert("kreta_master_data", {{"id", id}, {"item_type", type}, {"name", name}, {"active", true}});
  }
  // Overwrites one setting of the project between two requests, so a single environment can go
  // through several values in turn.
  void project_setting(std::string_view key, std::string_view value) {
    Session db = app.db();
    set_workspace_setting(db, project, key, value);
    db.commit();
  }
  // The fallback "(none)" keeps a setting that does not exist apart from one stored as an empty
  // text. A new project has the empty text, as the view date test expects "" before any date was
  // asked for.
  std::string view_date_setting() {
    Session db = app.db();
    return get_workspace_setting(db, project, "timetable_view_date", "(none)");
  }
};

// A text as the overviews write it: characters beyond Latin-1 as references (escape_beyond_latin1).
std::string as_served(std::string text) {
  // Rewrites its argument in place, hence the parameter by value. "Csütörtök" comes back
  // unchanged, as ü and ö lie within Latin-1, while "Hétfő" becomes "Hétf&#337;" (ő is U+0151,
  // decimal 337).
  escape_beyond_latin1(text);
  return text;
}

// The overview is listed three times because its daily, three-day and whole-week forms are written
// differently; the first has no range and gives the daily one.
const char* const kPages[] = {"/timetable/ttf",
                              "/timetable/cards",
                              "/timetable/editor",
                              "/timetable/print",
                              "/timetable/master-data",
                              "/timetable/overview",
                              "/timetable/overview?range=three",
                              "/timetable/overview?range=week"};

// Each round builds its own server, so the round without a project cannot see the one made before
// it. Two facts are tied to the flag: the "no timetable in this year yet" text must appear without
// a project and must be missing with one.
TEST(TimetablePages, EveryPageRendersForAnEmptyProjectAndForNoProject) {
  for (const bool with_project : {true, false}) {
    TimetablePagesApp env(with_project);
    for (const char* target : kPages) {
      SCOPED_TRACE(std::string(target) + (with_project ? " (empty project)" : " (no project)"));
      const Reply page = env.browser.get(target);
      ASSERT_EQ(page.status, 200) << summary(page);
      EXPECT_FALSE(page.contains("dorvas-rows")) << "a marker was left in the page";
      EXPECT_TRUE(page.contains("class=\"timetable-subnav\""));
      EXPECT_EQ(page.contains("Még nincs órarend ebben a tanévben."), !with_project);
      // Pages have two forms of empty message, a titled block or a short note in the grid or
      // panel; either one is enough.
      EXPECT_TRUE(page.contains("class=\"empty-title\"") || page.contains("tt-empty-note"))
          << "an empty page says what to do next";
    }
  }
}

// The redirect's fragment is checked together with the page it leads to: a fragment that matches
// no id would leave the browser at the top of the page without any error. The other ids are places
// on the same page that links can jump to, so renaming one there means changing it here too.
TEST(TimetablePages, SettingsLeadToTheEditingSettingsOfTheMasterDataPage) {
  TimetablePagesApp env;
  const Reply reply = env.browser.get("/timetable/settings");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.location(), "/timetable/master-data#editing-settings");
  const Reply page = env.browser.get("/timetable/master-data");
  for (const char* anchor :
       {"id=\"editing-settings\"", "id=\"manual-master-data\"", "id=\"master-group\"", "id=\"master-class\"",
        "id=\"master-teacher\"", "id=\"master-subject\"", "id=\"master-room\""})
    EXPECT_TRUE(page.contains(anchor)) << anchor;
}

// A project in one of these four states has no timetable to work on yet, so the editor and the
// overview send the user to the project's sources, while the card list still opens.
TEST(TimetablePages, ProjectsNotReadyLeadToTheirSources) {
  TimetablePagesApp env;
  for (const std::string_view status :
       {"error", "initializing", "awaiting_imports", "awaiting_existing_export"}) {
    // The status is written directly to the row, without going through the import that would set
    // it. The commit has to come before the requests, or the server's own session would still read
    // the former status.
    Session db = env.app.db();
    db.update_row(require_table("timetable_workspaces"), env.project, {{"status", std::string(status)}});
    db.commit();
    for (const char* target : {"/timetable/editor", "/timetable/overview?range=week"}) {
      const Reply reply = env.browser.get(target);
      EXPECT_EQ(reply.status, 303) << status << " " << target;
      EXPECT_EQ(reply.location(), "/timetable/preparation#timetable-project-sources");
    }
    EXPECT_EQ(env.browser.get("/timetable/cards").status, 200) << status;
  }
}

// GoogleTest builds a new fixture for each test, so a test may add rows or change settings without
// affecting the next one. What a test adds has to avoid the ids used here: targets 7 and 8, master
// rows 5 and 6, cards 12 to 14, placements 1 and 2.
class EditorLinks : public ::testing::Test {
 protected:
  // Classes 7 "9.A" and 8 "9.B"; teachers 5 "Kiss Anna" and 6 "Ács Béla" (master rows of the project);
  // cards 12 and 13 of 9.A placed on Monday, card 14 of 9.B unplaced.
  EditorLinks() {
    // Rows are written in the order they refer to each other: targets before the cards that name
    // their id, cards before their placements. Kiss Anna has a card in both classes, so a view by
    // teacher and a view by class give different cards.
    env_.target(7, "class", "9.A");
    env_.target(8, "class", "9.B");
    env_.master(5, "teacher", "Kiss Anna");
    env_.master(6, "teacher", "Ács Béla");
    env_.card(12, 7, "Kiss Anna", "Matematika");
    env_.card(13, 7, "Ács Béla", "Fizika");
    env_.card(14, 8, "Kiss Anna", "Kémia");
    env_.place(1, 12, "Hétfő", 1);
    env_.place(2, 13, "Hétfő", 2);
  }
  TimetablePagesApp env_;
};

// Two rules meet here. An id in the link decides and the name beside it is ignored; and an id that
// is gone gives the default view, unless from_issue=1 says the link came from a listed problem.
// Then showing some other class would mislead, so the answer is a redirect to the checks page with
// a "stale" notice.
TEST_F(EditorLinks, LinksResolveOrTurnStale) {
  struct Case {
    std::string query;
    int status;
    std::string view_name;  // when 200
  };
  // Traced: target_id=8 with name=9.A gives 9.B, as the id wins. teacher_id=77 matches no one, and
  // its name does not rescue it, so the default teacher appears. That is Ács Béla, although Kiss
  // Anna has the lower id and "Á" has a higher byte value than "K": the list is neither in id
  // order nor in byte order. An unknown view, as in the last case, is treated as the class view.
  const Case cases[] = {
      {"view=class&target_id=8", 200, "9.B"},
      {"view=class&target_id=8&name=9.A", 200, "9.B"},
      {"view=class&target_id=999&from_issue=1", 303, ""},
      {"view=class&target_id=999", 200, "9.A"},  // not from an issue: the first class
      {"view=class&name=9.B&from_issue=1", 200, "9.B"},
      {"view=teacher&teacher_id=5&name=Ács Béla", 200, "Kiss Anna"},
      {"view=teacher&teacher_id=77&name=Kiss Anna", 200, "Ács Béla"},  // the name is dropped
      {"view=teacher&teacher_id=77&from_issue=1", 303, ""},
      {"view=class&highlight_cards=9999&from_issue=1", 303, ""},
      {"view=class&highlight_cards=9999", 200, "9.A"},
      {"view=nonsense&name=9.B", 200, "9.B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = env_.browser.get("/timetable/editor?" + c.query);
    ASSERT_EQ(reply.status, c.status) << summary(reply);
    // A redirect has no page data, so its target is checked and the rest of the loop is skipped.
    if (c.status == 303) {
      EXPECT_EQ(reply.location(), "/timetable/conflicts?navigation_error=stale");
      continue;
    }
    EXPECT_EQ(page_data(reply)["view_name"], c.view_name);
  }
}

// The names are chosen so that one begins with another: "Kiss Anna" and "Kiss Annamária", "Tanár
// 1" and "Tanár 10". Matching by beginning or by part would list cards 1, 2 and 3 for Kiss Anna
// instead of 1 and 3. Names have to match whole, with upper and lower case taken as equal.
TEST(TimetablePages, TheTeacherViewListsOnlyThatTeachersUnplacedCards) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.master(5, "teacher", "Kiss Anna");
  env.master(6, "teacher", "Kiss Annamária");
  env.master(7, "teacher", "Tanár 1");
  env.master(8, "teacher", "Tanár 10");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.card(2, 7, "Kiss Annamária", "Fizika");
  env.card(3, 7, "KISS ANNA", "Kémia");  // the same teacher in capitals
  env.card(4, 7, "Tanár 1", "Rajz");
  env.card(5, 7, "Tanár 10", "Ének");
  // Three cases ask by name, percent-encoded as a browser sends it; the last asks by master id 8,
  // which has to be turned into the name "Tanár 10" before cards can be matched, as cards hold
  // names.
  const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
      {"view=teacher&name=Kiss+Anna", {1, 3}},
      {"view=teacher&name=Kiss+Annam%C3%A1ria", {2}},
      {"view=teacher&name=Tan%C3%A1r+1", {4}},
      {"view=teacher&teacher_id=8", {5}},
  };
  // Finds an unplaced card by the exact run of class, draggable and data-card-id, so the order of
  // these attributes in the markup matters. The delimiter `re` is needed because the pattern
  // contains `)"`, which would end a plain raw string early.
  static const std::regex unplaced(R"re(tt-card--unplaced" draggable="true" data-card-id="(\d+)")re");
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    const Reply reply = env.browser.get(std::string("/timetable/editor?") + query);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    std::vector<std::int64_t> listed;
    for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), unplaced), end; it != end; ++it)
      listed.push_back(std::stoll((*it)[1].str()));
    // Only which cards are listed matters here, not their order in the panel, so the ids are
    // sorted to match the expected lists, which are written in ascending order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
  }
}

// The list "12;x;13, 99" falls into "12", "x", "13" and " 99". "x" is not a number and 99 is no
// card, so both are dropped and [12, 13] is left. As some cards were found, the link is not stale
// even with from_issue=1; a link whose one card is unknown is.
TEST_F(EditorLinks, HighlightedCardsAreSplitAtCommasAndSemicolons) {
  const Reply reply =
      env_.browser.get("/timetable/editor?view=class&name=9.A&from_issue=1&highlight_cards=12;x;13, 99");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  // Two integers in braces make a JSON array, so the order is compared as well: the ids keep the
  // order of the link.
  EXPECT_EQ(page_data(reply)["highlight_card_ids"], nlohmann::json({12, 13}));
  EXPECT_EQ(occurrences(reply.body, "tt-card--highlight"), 2u);
}

// The editor's script finds rows, cells and cards by these attributes, so the test fixes their
// exact form. Ids use a folded name, "9.A" as "9 a" and "Hétfő" as "hetfo", while data-day keeps
// the day as it is stored. A cell id is the row id, the day and the period joined by "|".
TEST_F(EditorLinks, GridCellsAndCardsCarryTheirIdentities) {
  const Reply reply = env_.browser.get("/timetable/editor?view=class&name=9.A");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_TRUE(reply.contains("data-grid-row-id=\"editor:class:9 a\""));
  EXPECT_TRUE(
      reply.contains("data-cell-id=\"editor:class:9 a|hetfo|1\" data-row-id=\"editor:class:9 a\" "
                     "data-day=\"Hétfő\" data-period=\"1\""));
  // Card 12 stands in the grid through placement 1. Both ids are written, as one card and its
  // place in the week are separate rows.
  EXPECT_TRUE(reply.contains("data-card-id=\"12\" data-placement-id=\"1\" data-week-type=\"Minden héten\""));
  EXPECT_EQ(occurrences(reply.body, "data-cell-id=\"editor:class:9 a|"), 40u);  // 5 days, periods 1-8
  // Teacher colours on the cards.
  EXPECT_TRUE(reply.contains("style=\"--teacher-card-bg:hsl("));
  // The unplaced card of 9.B is not in the class view of 9.A; in the view of 9.B it is.
  EXPECT_FALSE(reply.contains("tt-card--unplaced\" draggable=\"true\" data-card-id=\"14\""));
  // Card 14 shows that the panel follows the view: it has to be missing for 9.A and present for
  // 9.B, so the first check cannot pass merely because the card is never written.
  const Reply other = env_.browser.get("/timetable/editor?view=class&name=9.B");
  EXPECT_TRUE(other.contains("draggable=\"true\" data-card-id=\"14\" data-bundle-key=\""));
  // JSON object keys are texts, hence "14" and not the number.
  EXPECT_EQ(page_data(other)["card_targets"]["14"]["kreta_name"], "9.B");
}

// The room for all lessons of one class or group is offered where the page shows exactly that target's
// lessons, and names it by its KRÉTA name.
TEST_F(EditorLinks, ARoomForTheWholeTargetIsOfferedWhereOneTargetsLessonsAreShown) {
  // A group in addition to the two classes, because the button's wording differs: "osztálynak" for
  // a class, "csoportnak" for a group.
  env_.target(9, "split_group", "9.A angol");
  struct Case {
    std::string path;
    std::string button;  // "" when none is offered
  };
  // On the card list the offer depends on the filter naming one target. "9.b" does, with case
  // ignored, and so does "+9.A+angol", where the first plus is a leading space that is trimmed.
  // "9." is only the beginning of several names and picks none, so no button appears. In the
  // teacher and room views lessons of several targets can meet, so there is none either.
  const std::vector<Case> cases = {
      {"/timetable/editor?view=class&name=9.B",
       R"(data-room-for-target="9.B">Terem az egész osztálynak…</button>)"},
      {"/timetable/editor?view=teacher&name=Kiss+Anna", ""},
      {"/timetable/editor?view=room", ""},
      {"/timetable/cards?target=9.b", R"(data-room-for-target="9.B">Terem az egész osztálynak…</button>)"},
      {"/timetable/cards?target=+9.A+angol",
       R"(data-room-for-target="9.A angol">Terem az egész csoportnak…</button>)"},
      {"/timetable/cards?target=9.", ""},
      {"/timetable/cards", ""},
  };
  for (const Case& c : cases) {
    const Reply reply = env_.browser.get(c.path);
    ASSERT_EQ(reply.status, 200) << c.path;
    if (c.button.empty()) {
      EXPECT_FALSE(reply.contains("data-room-for-target")) << c.path;
    } else {
      // Counting comes first, so that a second button for another target would be noticed; the
      // next check then settles the name and the wording of the one found.
      EXPECT_EQ(occurrences(reply.body, "data-room-for-target"), 1u) << c.path;
      EXPECT_TRUE(reply.contains(c.button)) << c.path;
    }
  }
}

// The default week is "Hét A", but the only lesson placed for 9.B is in "Hét B". Opened without a
// week, the grid would be empty, so the page moves to "Hét B" and shows placement 3. With
// week_type=Hét A in the address the user's choice stands, even though that grid is empty.
TEST_F(EditorLinks, AnEmptyGridFallsBackToAWeekOnlyWhenNoWeekWasAsked) {
  env_.card(20, 8, "Kiss Anna", "Ének", "Hét B");
  env_.place(3, 20, "Kedd", 3, "Hét B");
  env_.app.set_setting("timetable_default_week_type", "Hét A");
  Reply reply = env_.browser.get("/timetable/editor?view=class&name=9.B");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_EQ(page_data(reply)["selected_week_type"], "Hét B");
  EXPECT_TRUE(reply.contains("data-card-id=\"20\" data-placement-id=\"3\""));
  reply = env_.browser.get("/timetable/editor?view=class&name=9.B&week_type=H%C3%A9t+A");
  EXPECT_EQ(page_data(reply)["selected_week_type"], "Hét A");
  EXPECT_FALSE(reply.contains("data-placement-id=\"3\""));
}

// One environment goes through four requests, and each step relies on what the one before it
// stored: nothing, then the default, then the requested date, which the print page finally shows
// without being asked for it.
TEST_F(EditorLinks, TheRequestedViewDateIsStoredAndAnUnreadableOneGivesTheDefault) {
  env_.browser.get("/timetable/editor");
  EXPECT_EQ(env_.view_date_setting(), "") << "only a requested date is stored";
  // Nothing saved, no placement with a validity: the default is the project's validity start.
  Reply reply = env_.browser.get("/timetable/overview?valid_on=2025.13.40");
  EXPECT_EQ(page_data(reply)["valid_on"], "2026.09.01");
  EXPECT_EQ(env_.view_date_setting(), "2026.09.01");
  // %20 is a space on either side of the date; it is trimmed before the date is read and stored.
  reply = env_.browser.get("/timetable/editor?valid_on=%202026.10.05%20");
  EXPECT_EQ(page_data(reply)["valid_on"], "2026.10.05");
  EXPECT_EQ(env_.view_date_setting(), "2026.10.05");
  reply = env_.browser.get("/timetable/print");
  EXPECT_TRUE(reply.contains("name=\"valid_on\" value=\"2026.10.05\"")) << "the saved date";
}

// Whether the page holds `text`, as it is or with the characters beyond U+00FF written as references (the
// overview writes itself so).
bool page_says(const Reply& reply, std::string text) {
  // The plain form is tried first, which is enough for pages that write their text directly. The
  // parameter is a copy, so escaping it for the second try leaves the caller's text alone.
  if (reply.contains(text)) return true;
  escape_beyond_latin1(text);
  return reply.contains(text);
}

// The view date rule stands (an unreadable date gives the default, a readable one is kept and stored),
// and the page says what it did: which date was not understood and which is shown, and that a date
// shown lies outside the selected school year (2026/2027), with the way back to its first day.
TEST_F(EditorLinks, ThePageSaysWhichDateItCouldNotReadAndWhenTheDateLiesOutsideTheYear) {
  const std::string unreadable =
      "A megadott dátum („2025.13.45”) nem értelmezhető. A megjelenített dátum: 2026.09.01.";
  const std::string outside =
      "A megjelenített dátum (2030.01.01) kívül esik a kiválasztott tanéven (2026/2027).";
  struct Case {
    std::string target;
    std::string stored;              // the view date setting afterwards
    std::vector<std::string> lines;  // what the notice says, in order; none for no notice
    std::string back;                // the link back into the year, "" for none
  };
  // The cases run in this order against one environment, and the stored date carries over: the
  // third and fourth give no date and show 2030.01.01 only because the second stored it. The last
  // two are the edges of the school year, 2027.08.31 and 2026.09.01, which both count as inside
  // and bring no notice.
  const Case cases[] = {
      {"/timetable/editor?valid_on=2025.13.45", "2026.09.01", {unreadable}, ""},
      {"/timetable/editor?view=class&valid_on=2030.01.01",
       "2030.01.01",
       {outside},
       "/timetable/editor?view=class&amp;valid_on=2026.09.01"},
      // Kept and stored: the overviews opened later without a date show it, and say so.
      {"/timetable/overview?range=week",
       "2030.01.01",
       {outside},
       "/timetable/overview?range=week&amp;valid_on=2026.09.01"},
      {"/timetable/overview?range=daily",
       "2030.01.01",
       {outside},
       "/timetable/overview?range=daily&amp;valid_on=2026.09.01"},
      {"/timetable/overview?range=week&valid_on=2027.08.31", "2027.08.31", {}, ""},
      {"/timetable/editor?valid_on=2026.09.01", "2026.09.01", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = env_.browser.get(c.target);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    EXPECT_EQ(env_.view_date_setting(), c.stored);
    // The marker has to be there exactly when a line is expected, so a notice left standing on an
    // ordinary date fails too.
    EXPECT_EQ(reply.contains("data-view-date-notice"), !c.lines.empty());
    for (const std::string& line : c.lines) EXPECT_TRUE(page_says(reply, "<p>" + line + "</p>")) << line;
    // After an unreadable date the page shows the default, which lies within the year, so the
    // notice about being outside must not be added to the first one.
    if (c.lines.size() == 1 && c.lines[0] == unreadable) {
      EXPECT_FALSE(page_says(reply, outside));
    }
    // The way back is the same address with only the date replaced: view or range is kept, so
    // "range=week" stays the whole week. In the markup the "&" between the parameters is written
    // as "&amp;".
    if (!c.back.empty()) {
      EXPECT_TRUE(page_says(reply, "<a href=\"" + c.back + "\">Ugrás a tanév első napjára (2026.09.01)</a>"));
    }
  }
}

// There is a single lesson, on Thursday in period 2. It decides which day the daily overview opens
// on when none is asked for; the window cases do not depend on it.
TEST(TimetablePages, ThreeDayWindowAndDailyFallback) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.place(1, 1, "Csütörtök", 2);
  struct Case {
    std::string query;
    int window_start;
    std::vector<std::string> days;
  };
  // window_start is a day index with Monday as 0. Three days have to fit into five, so the highest
  // start is 2: Friday (4) and window=7 both give 2, which is Wednesday to Friday. window=x is not
  // a number, so the start comes from the day, Tuesday, as 1. window=0 is a valid number and wins
  // over the day. The whole week shows its five days and merely passes the window on.
  const Case cases[] = {
      {"range=three&day=P%C3%A9ntek", 2, {"Szerda", "Csütörtök", "Péntek"}},
      {"range=three&day=Kedd&window=7", 2, {"Szerda", "Csütörtök", "Péntek"}},
      {"range=three&day=Kedd&window=x", 1, {"Kedd", "Szerda", "Csütörtök"}},
      {"range=three&day=Kedd&window=0", 0, {"Hétfő", "Kedd", "Szerda"}},
      {"range=week&window=1", 1, {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = env.browser.get("/timetable/overview?" + c.query);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    EXPECT_EQ(page_data(reply)["window_start"], c.window_start);
    std::vector<std::string> days;
    // The back-reference \1 demands that the visible heading equals its data-day, and colspan="8"
    // that a day spans eight periods. A heading that breaks either is not collected, so the
    // comparison of the lists fails.
    static const std::regex head(
        R"re(<th scope="colgroup" class="tt-ov-day" colspan="8" data-day="([^"]*)">\1</th>)re");
    for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), head), end; it != end; ++it)
      days.push_back((*it)[1].str());
    // The headings are captured in the form the overview writes, so the expected days are put into
    // that form as well: "Hétfő" would otherwise not equal "Hétf&#337;".
    std::vector<std::string> served;
    for (const std::string& day : c.days) served.push_back(as_served(day));
    EXPECT_EQ(days, served);
  }

  // Without a day in the address the daily overview opens on Thursday, where the lesson is; the
  // request for Monday further down is kept although that day is empty. The projection id joins
  // the mode, the row, the folded day, the period and the placement.
  Reply daily = env.browser.get("/timetable/overview");
  EXPECT_EQ(page_data(daily)["selected_day"], "Csütörtök");
  EXPECT_TRUE(daily.contains("data-projection-id=\"overview|class|target:7|csutortok|2|placement:1\""));
  daily = env.browser.get("/timetable/overview?day=H%C3%A9tf%C5%91");
  EXPECT_EQ(page_data(daily)["selected_day"], "Hétfő");
  EXPECT_FALSE(daily.contains("data-projection-id="));
}

// The overviews name every module of their script in the head, so that the browser loads them while it
// parses the page, and hold no character beyond Latin-1 as such (the page data reads the same).
TEST(TimetablePages, TheOverviewsPreloadTheirModulesAndWriteCharactersBeyondLatin1AsReferences) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kőszegi Ödön", "Ének-zene");
  env.place(1, 1, "Hétfő", 1);
  const std::string root = testing::served_static_root();
  for (const char* target : {"/timetable/overview?day=H%C3%A9tf%C5%91", "/timetable/overview?range=week"}) {
    SCOPED_TRACE(target);
    const Reply reply = env.browser.get(target);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    // Cut at the end of the head, so that a module named only further down in the page does not
    // count.
    const std::string head = reply.body.substr(0, reply.body.find("</head>"));
    for (const char* module : {"js/timetable/board.js", "js/timetable/history.js", "js/timetable/dialogs.js",
                               "js/json_post.js", "js/timetable/card_editor.js"})
      EXPECT_TRUE(head.find("<link rel=\"modulepreload\" href=\"" + root + "/" + module + "\">") !=
                  std::string::npos)
          << module;
    EXPECT_EQ(head.find("timetable/overview.js\">"), std::string::npos)
        << "the page's own script is not repeated";
    // In UTF-8 the characters U+0080 to U+00FF begin with byte C2 or C3, those from U+0100 on with
    // C4 or higher, and following bytes stay below C0. So a page without a byte from C4 up holds
    // no character beyond Latin-1. The cast is needed because char may be signed, where such bytes
    // compare as negative.
    EXPECT_TRUE(std::none_of(reply.body.begin(), reply.body.end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0xC4; }));
    EXPECT_TRUE(reply.contains("Hétf&#337;")) << "é, á, ö … stay";
    // page_data() does not decode HTML references and the body holds no raw "ő", so this value can
    // only come from a JSON escape. That is what keeps the data readable for the script.
    EXPECT_EQ(page_data(reply)["selected_day"], "Hétfő");
  }
  // A page whose script loads nothing more names no module.
  EXPECT_FALSE(env.browser.get("/timetable/print").contains("rel=\"modulepreload\""));
}

// The several-day grids write a cell's identity only (its row, day and period are its row's and its
// columns', which name them once), and each teacher's colour once as a class.
TEST(TimetablePages, SeveralDayGridsWriteEachCellsPlaceAndEachTeachersColourOnce) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.card(2, 7, "Kiss Anna", "Fizika");
  env.card(3, 7, "Ács Béla", "Kémia");
  env.place(1, 1, "Hétfő", 1);
  env.place(2, 2, "Kedd", 3);
  env.place(3, 3, "Kedd", 4);
  // The second entry carries its start day along with the range, since the text is simply appended
  // to the address.
  for (const char* range : {"week", "three&day=H%C3%A9tf%C5%91"}) {
    SCOPED_TRACE(range);
    const Reply reply = env.browser.get(std::string("/timetable/overview?range=") + range);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    // One row of eight periods for each day gives 5 × 8 = 40 period headings and cells for the
    // week, 3 × 8 = 24 for three days.
    const std::size_t days = std::string_view(range) == "week" ? 5 : 3;
    EXPECT_EQ(occurrences(reply.body, "<th scope=\"col\" class=\"tt-ov-period\" data-period=\""), days * 8);
    EXPECT_TRUE(reply.contains("<th scope=\"col\" class=\"tt-ov-period\" data-period=\"8\">8</th>"));
    EXPECT_EQ(occurrences(reply.body, "<td data-cell-id=\"overview|class|target:7|"), days * 8);
    EXPECT_TRUE(reply.contains("<td data-cell-id=\"overview|class|target:7|kedd|3\"><div class=\"tt-card "));
    EXPECT_TRUE(
        reply.contains("<tr class=\"tt-ov-row\" data-row-key=\"target:7\" data-row-id=\"target:7\">"));
    EXPECT_FALSE(reply.contains("<td class=")) << "an empty or ordinary cell has no class";
    EXPECT_FALSE(reply.contains(" style=\"--teacher")) << "no card repeats its teacher's colour";

    // Two teachers, two colour classes, each defined once in the head as the card's own background and
    // border colours of the teacher's colour style; Kiss Anna's two cards share hers.
    ASSERT_EQ(_teacher_color_style(Value(std::string("Kiss Anna"))),
              "--teacher-card-bg:hsl(315 42% 96%);--teacher-card-border:hsl(315 46% 77%);"
              "--teacher-chip-bg:hsl(315 40% 89%)");
    const std::string anna = "background-color:hsl(315 42% 96%);border-color:hsl(315 46% 77%)";
    const std::string bela = "background-color:hsl(144 35% 96%);border-color:hsl(144 39% 78%)";
    // Searching with both braces finds the whole body of the rule, so a rule that sets anything
    // more would not match. The position is that of "{" and is used below to read the rule's name.
    // The second search, from one character further, must find nothing, as the colour is defined
    // once.
    const std::size_t defined = reply.body.find("{" + anna + "}");
    ASSERT_NE(defined, std::string::npos);
    EXPECT_LT(defined, reply.body.find("</head>"));
    EXPECT_EQ(reply.body.find("{" + anna + "}", defined + 1), std::string::npos);
    EXPECT_NE(reply.body.find("{" + bela + "}"), std::string::npos);
    // Goes back from "{" to the nearest ".tc" and takes what lies between the dot and the brace.
    // For a rule written as .tc0{…} this gives "tc0", so the test need not know how the classes
    // are numbered.
    const std::size_t dot = reply.body.rfind(".tc", defined);
    const std::string anna_class = reply.body.substr(dot + 1, defined - dot - 1);
    // Captures the last class and the card id of each card in the grid. Single digits are enough
    // for the ids used here, and "normal" is the density of a project that has not set one.
    static const std::regex card_class(
        R"re(<div class="tt-card tt-card--normal ([^"]*)" data-card-id="(\d)" data-placement-id="\d" title=")re");
    std::map<std::string, std::string> classes;
    for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), card_class), end; it != end; ++it)
      classes[(*it)[2].str()] = (*it)[1].str();
    if (std::string_view(range) == "week") {
      ASSERT_EQ(classes.size(), 3u);
      EXPECT_EQ(classes["1"], anna_class);
      EXPECT_EQ(classes["2"], anna_class);
      EXPECT_NE(classes["3"], anna_class);
      EXPECT_FALSE(reply.contains("<span class=\"tt-card-meta\">")) << "the whole week hides the meta line";
    } else {
      // Monday to Wednesday: the three cards, and the line under the subject.
      EXPECT_EQ(classes.size(), 3u);
      EXPECT_TRUE(reply.contains("<span class=\"tt-card-meta\">"));
    }
  }

  // The daily grid names its lessons' colours by the same classes: Tuesday holds one lesson of each teacher.
  const Reply daily = env.browser.get("/timetable/overview?range=daily&day=Kedd");
  ASSERT_EQ(daily.status, 200) << summary(daily);
  EXPECT_FALSE(daily.contains(" style=\"--teacher")) << "no lesson repeats its teacher's colour";
  for (const std::string colour : {"{background-color:hsl(315 42% 96%);border-color:hsl(315 46% 77%)}",
                                   "{background-color:hsl(144 35% 96%);border-color:hsl(144 39% 78%)}"}) {
    // A lesson's class has to be defined in the head before it is used. The text counted below is
    // the class name, the closing quote and a Tuesday projection id, so it finds the name only as
    // the last class of a lesson on that day, once for each teacher.
    SCOPED_TRACE(colour);
    const std::size_t defined = daily.body.find(colour);
    ASSERT_NE(defined, std::string::npos);
    EXPECT_LT(defined, daily.body.find("</head>"));
    const std::size_t dot = daily.body.rfind(".tc", defined);
    const std::string name = daily.body.substr(dot + 1, defined - dot - 1);
    EXPECT_EQ(occurrences(daily.body, " " + name + "\" data-projection-id=\"overview|class|target:7|kedd|"),
              1u);
  }
}

// The overview's panel writes a screenful of shown cards (a bundle's hidden members do not count) and the
// rest into a template, every card once; the board adds the template after the page's first frame. The
// page is drawn once its data is parsed. The editor writes its panel whole and draws as it parses.
TEST(TimetablePages, TheOverviewPanelWritesAScreenfulOfCardsAndTheRestForLater) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  std::set<std::string> all;
  for (std::int64_t id = 1; id <= 25; ++id) {
    // The numbers are padded to two digits so that the order by text is the order by number;
    // unpadded, "Tárgy 10" would come before "Tárgy 2".
    env.card(id, 7, "Kiss Anna", "Tárgy " + std::string(id < 10 ? "0" : "") + std::to_string(id));
    all.insert(std::to_string(id));
  }
  // Same teacher, class and subject as card 1, so the two form one bundle and this one is written
  // hidden. The panel then has 26 cards, of which 25 are shown.
  env.card(100, 7, "Kiss Anna", "Tárgy 01");  // bundled with card 1, hidden
  all.insert("100");
  // The middle part is lazy on purpose: it stops as soon as the rest can match, which leaves "
  // hidden" at the end of the tag to the second group. A greedy one would swallow that word, and
  // every card would count as shown.
  static const std::regex card(
      R"re(tt-card--unplaced" draggable="true" data-card-id="(\d+)"[^>]*?( hidden)?>)re");
  // Returns copies of the ids, so it may be given a temporary part of the page: the iterators into
  // that part are no longer used once the call returns.
  const auto cards_in = [](const std::string& markup) {
    std::vector<std::pair<std::string, bool>> found;  // id, shown
    for (std::sregex_iterator it(markup.begin(), markup.end(), card), end; it != end; ++it)
      found.emplace_back((*it)[1].str(), !(*it)[2].matched);
    return found;
  };
  const std::string expect = R"(<link rel="expect" href="#timetable-page-data" blocking="render">)";
  for (const char* address :
       {"/timetable/overview", "/timetable/overview?range=three", "/timetable/overview?range=week"}) {
    SCOPED_TRACE(address);
    const Reply reply = env.browser.get(address);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    // A search that finds nothing gives npos, the largest value, so a missing link fails the
    // "before the head's end" check too.
    const std::size_t head_end = reply.body.find("</head>");
    EXPECT_LT(reply.body.find(expect), head_end);
    EXPECT_GT(reply.body.find("id=\"timetable-page-data\""), head_end);

    const std::size_t panel = reply.body.find("id=\"timetable-unplaced\"");
    ASSERT_NE(panel, std::string::npos);
    EXPECT_EQ(occurrences(reply.body, "<template data-later-cards>"), 1u);
    // The panel is split at the template: what lies between the panel's start and the template is
    // written at once, what lies inside waits. Both searches go on from the position before, so a
    // template elsewhere in the page would not be taken.
    const std::size_t later = reply.body.find("<template data-later-cards>", panel);
    const std::size_t later_end = reply.body.find("</template>", later);
    ASSERT_NE(later, std::string::npos);
    ASSERT_NE(later_end, std::string::npos);
    const auto at_once = cards_in(reply.body.substr(panel, later - panel));
    const auto after = cards_in(reply.body.substr(later, later_end - later));
    // 24 shown cards go out at once, with the hidden card 100 beside them, so this part has 25
    // entries. The one card left over is the 25th shown one, and 25 + 1 gives the 26 written in
    // total.
    EXPECT_EQ(std::count_if(at_once.begin(), at_once.end(), [](const auto& c) { return c.second; }), 24);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after.front().second) << "the 25th shown card";
    EXPECT_EQ(cards_in(reply.body.substr(later_end)).size(), 0u) << "no card after the template";
    // A multiset, as a plain set would hide a card that is written both in the panel and in the
    // template.
    std::multiset<std::string> ids;
    for (const auto& listed : {at_once, after})
      for (const auto& [id, shown] : listed) ids.insert(id);
    EXPECT_EQ(ids, std::multiset<std::string>(all.begin(), all.end()));
  }

  const Reply editor = env.browser.get("/timetable/editor?view=class&name=9.A");
  ASSERT_EQ(editor.status, 200) << summary(editor);
  EXPECT_FALSE(editor.contains("data-later-cards"));
  EXPECT_EQ(cards_in(editor.body).size(), all.size());
  EXPECT_FALSE(editor.contains(expect));
}

// Card 2 belongs to the week type "Szünet" (break). The total counts it, but neither the unplaced
// nor the placed number does, so 1 + 1 does not add up to the 3 of the first badge.
TEST(TimetablePages, CardsPageCountsABreakCardOnlyInAll) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.card(2, 7, "Kiss Anna", "Ének", "Szünet");
  env.card(3, 7, "Tóth Béla", "Rajz");
  env.place(1, 3, "Kedd", 1);
  const Reply reply = env.browser.get("/timetable/cards");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_TRUE(reply.contains("Összes <span class=\"badge\">3</span>"));
  EXPECT_TRUE(reply.contains("Elhelyezetlen <span class=\"badge\">1</span>"));
  EXPECT_TRUE(reply.contains("Elhelyezett <span class=\"badge\">1</span>"));
  // The default list leaves the break card out as well.
  EXPECT_EQ(occurrences(reply.body, "<tr data-card-id="), 2u);
  EXPECT_FALSE(reply.contains("<tr data-card-id=\"2\""));
  // "Tóth" is only a part of "Tóth Béla", so this filter matches by part, unlike the teacher view
  // of the editor. The row of a placed card also carries its placement's id.
  const Reply filtered = env.browser.get("/timetable/cards?teacher=T%C3%B3th");
  EXPECT_EQ(occurrences(filtered.body, "<tr data-card-id="), 1u);
  EXPECT_TRUE(filtered.contains("<tr data-card-id=\"3\" data-placement-id=\"1\">"));
}

// 30 cards give a first page of 25 and a second of 5. "összes" lifts the limit; 100 is a number
// but not one of the sizes offered, so it falls back to 25 rather than showing all 30.
TEST(TimetablePages, CardsPagePaginatesByTwentyFiveOrAll) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  for (std::int64_t id = 1; id <= 30; ++id) env.card(id, 7, "Kiss Anna", "Tárgy " + std::to_string(100 + id));
  EXPECT_EQ(occurrences(env.browser.get("/timetable/cards").body, "<tr data-card-id="), 25u);
  EXPECT_EQ(occurrences(env.browser.get("/timetable/cards?page=2").body, "<tr data-card-id="), 5u);
  EXPECT_EQ(occurrences(env.browser.get("/timetable/cards?page_size=%C3%B6sszes").body, "<tr data-card-id="),
            30u);
  EXPECT_EQ(occurrences(env.browser.get("/timetable/cards?page_size=100").body, "<tr data-card-id="), 25u);
}

// The only lesson is a "Hét B" one of 9.A, and 9.B has none. Asking for all names still gives two
// sheets, as a class without lessons is printed too. The label "Minden héten" in the address
// selects the option whose value is __all__.
TEST(TimetablePages, PrintAllKeepsTheAllValueAndEveryWeekLabel) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.target(8, "class", "9.B");
  env.card(1, 7, "Kiss Anna", "Tehetséggondozás");
  env.place(1, 1, "Kedd", 3, "Hét B");
  Reply reply = env.browser.get("/timetable/print?name=__all__&week_type=Minden+h%C3%A9ten");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_EQ(occurrences(reply.body, "<section class=\"tt-print-sheet\""), 2u);
  EXPECT_TRUE(reply.contains("<option value=\"__all__\" selected>Mind</option>"));
  EXPECT_TRUE(reply.contains("<option value=\"__all__\" selected>Minden hetirend</option>"));
  // The sheet writes this long subject as two words, though it is stored as one.
  EXPECT_TRUE(reply.contains("<strong>Tehetség gondozás</strong>"));
  // A lesson held every second week counts as half a lesson a week, written with a decimal comma.
  EXPECT_TRUE(reply.contains("heti óraszám: 0,5"));
  // Every sheet names the school and the school year it belongs to.
  EXPECT_EQ(occurrences(reply.body, "<p class=\"tt-print-school\">Teszt Iskola · 2026/2027 tanév</p>"), 2u);
  // Renamed on the settings page, the school prints under its name of now on every sheet.
  EXPECT_EQ(summary(env.browser.post_form("/settings", {{"institution_name", "Új Név Gimnázium"}})),
            "303 /settings?saved=1");
  reply = env.browser.get("/timetable/print?name=__all__&week_type=Minden+h%C3%A9ten");
  EXPECT_EQ(occurrences(reply.body, "<p class=\"tt-print-school\">Új Név Gimnázium · 2026/2027 tanév</p>"),
            2u);
  EXPECT_FALSE(reply.contains("Teszt Iskola")) << summary(reply);
  reply = env.browser.get("/timetable/print?name=9.B&week_type=H%C3%A9t+A");
  EXPECT_EQ(occurrences(reply.body, "<section class=\"tt-print-sheet\""), 1u);
  EXPECT_TRUE(reply.contains("data-print-name=\"9.B\""));
  reply = env.browser.get("/timetable/print?name=nincs-ilyen");
  EXPECT_TRUE(reply.contains("data-print-name=\"9.A\"")) << "an unknown name gives the first";
}

// The class name, teacher and subject hold tags and quotes. Looking for the escaped subject as
// well as for the missing raw one matters: the absence alone would also hold on a page that does
// not show the card at all.
TEST(TimetablePages, TextsAreEscapedInTheWrittenMarkup) {
  TimetablePagesApp env;
  env.target(7, "class", "<b>9.A</b>");
  env.card(1, 7, "Kiss \"Anna\"", "<script>x</script>");
  env.place(1, 1, "Hétfő", 1);
  for (const char* target :
       {"/timetable/editor", "/timetable/cards", "/timetable/print", "/timetable/overview"}) {
    const Reply reply = env.browser.get(target);
    ASSERT_EQ(reply.status, 200) << target;
    EXPECT_FALSE(reply.contains("<script>x</script>")) << target;
    EXPECT_FALSE(reply.contains("<b>9.A</b>")) << target;
    EXPECT_TRUE(reply.contains("&lt;script&gt;x&lt;/script&gt;")) << target;
  }
}

// Text stored before form values were checked may hold bytes that are not UTF-8: every page that shows
// it still answers, its page data valid JSON with U+FFFD in their place.
TEST(TimetablePages, StoredTextThatIsNotUtf8StillShows) {
  TimetablePagesApp env;
  // The bytes FF and FE occur nowhere in UTF-8, and each is replaced by a U+FFFD of its own, hence
  // two in the expected text. A \x escape takes every hex digit that follows, so the word after it
  // must not begin with a digit or with a to f; the "t" ends it here.
  const std::string bad = "Rossz\xFF\xFEterem";
  const std::string shown = "Rossz\uFFFD\uFFFDterem";
  env.master(50, "room", bad);
  env.master(51, "teacher", "Kiss " + bad);
  env.target(7, "class", "9.A " + bad);
  env.card(1, 7, "Kiss " + bad, "Matek " + bad);
  env.card(2, 7, "Kiss " + bad, "Fizika");
  // Written with insert() because place() always stores the room "101", and here the room's name
  // has to hold the bad bytes too.
  env.insert("timetable_placements", {{"id", 1},
                                      {"lesson_card_id", 1},
                                      {"day", std::string("Hétfő")},
                                      {"period", 1},
                                      {"week_type", std::string("Minden héten")},
                                      {"room_name", bad}});
  for (const char* target :
       {"/timetable/editor?view=class", "/timetable/editor?view=teacher", "/timetable/editor?view=room",
        "/timetable/overview?mode=class", "/timetable/overview?mode=teacher", "/timetable/overview?mode=room",
        "/timetable/overview?mode=subject", "/timetable/cards"}) {
    SCOPED_TRACE(target);
    const Reply page = env.browser.get(target);
    ASSERT_EQ(page.status, 200) << summary(page);
    const nlohmann::json data = page_data(page);
    // page_data() gives null when the script element is not found, which this check reports; text
    // that is not valid JSON would already have thrown.
    ASSERT_TRUE(data.is_object()) << "the page data is JSON";
    // dump() writes characters beyond ASCII as they are by default, so the replacement characters
    // can be searched for directly.
    EXPECT_NE(data.dump().find(shown), std::string::npos) << "the stored text is shown, replaced";
  }
}

// The corner over the rows' names of the overview and the print sheet is never an empty header: it names,
// for a screen reader, what the rows are in each mode.
TEST(TimetablePages, TheCornerHeaderNamesTheRowsOfEachMode) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.place(1, 1, "Kedd", 3, "Minden héten");
  struct Case {
    std::string address;
    std::string corner;
  };
  // Each mode has its own word for the rows. The whole week needs a corner two rows high, as its
  // head has one line for the days and one for the periods. The print sheet's rows are periods, so
  // its corner says "Óra".
  const Case cases[] = {
      {"/timetable/overview",
       "<th scope=\"col\" class=\"tt-ov-head\"><span class=\"visually-hidden\">Osztály vagy "
       "csoport</span></th>"},
      {"/timetable/overview?mode=teacher",
       "class=\"tt-ov-head\"><span class=\"visually-hidden\">Tanár</span></th>"},
      {"/timetable/overview?mode=room",
       "class=\"tt-ov-head\"><span class=\"visually-hidden\">Helyiség</span></th>"},
      {"/timetable/overview?mode=subject&range=week",
       "<th scope=\"col\" rowspan=\"2\" class=\"tt-ov-head\"><span "
       "class=\"visually-hidden\">Tantárgy</span></th>"},
      {"/timetable/print?name=__all__&week_type=Minden+h%C3%A9ten",
       "<th scope=\"col\"><span class=\"visually-hidden\">Óra</span></th>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Reply reply = env.browser.get(c.address);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    EXPECT_TRUE(reply.contains(c.corner));
    EXPECT_FALSE(reply.contains("class=\"tt-ov-head\"></th>"));
  }
}

// The links of the timetable sub-navigation that carry aria-current.
std::vector<std::string> current_subnav_links(const Reply& reply) {
  // Looks inside the sub-navigation only, so a link marked as current in another menu of the page
  // is not counted. If the closing tag were not found, substr would simply run to the end of the
  // page.
  const std::size_t start = reply.body.find("class=\"timetable-subnav\"");
  if (start == std::string::npos) return {};
  const std::string nav = reply.body.substr(start, reply.body.find("</nav>", start) - start);
  // Wants aria-current directly after href, so the order of the two attributes in the markup is
  // part of what is tested.
  static const std::regex current(R"re(<a href="([^"]+)" aria-current="page">)re");
  std::vector<std::string> links;
  for (std::sregex_iterator it(nav.begin(), nav.end(), current), end; it != end; ++it)
    links.push_back((*it)[1].str());
  return links;
}

TEST(TimetablePages, EveryTimetablePageMarksItselfInTheSubNavigation) {
  TimetablePagesApp env;
  // The second value is the link that has to be marked. The query does not matter: the whole-week
  // overview marks the plain overview link, and the dorvas export the plain export link.
  const std::pair<const char*, const char*> cases[] = {
      {"/timetable/preparation", "/timetable/preparation"},
      {"/timetable/ttf", "/timetable/ttf"},
      {"/timetable/cards", "/timetable/cards"},
      {"/timetable/editor", "/timetable/editor"},
      {"/timetable/overview", "/timetable/overview"},
      {"/timetable/overview?range=week", "/timetable/overview"},
      {"/timetable/conflicts", "/timetable/conflicts"},
      {"/timetable/print", "/timetable/print"},
      {"/timetable/master-data", "/timetable/master-data"},
      {"/timetable/export", "/timetable/export"},
      {"/timetable/export?type=dorvas", "/timetable/export"},
  };
  for (const auto& [address, link] : cases) {
    SCOPED_TRACE(address);
    const Reply reply = env.browser.get(address);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    // Comparing with a list of one catches both mistakes at once: a page that marks nothing and a
    // page that marks two links.
    EXPECT_EQ(current_subnav_links(reply), std::vector<std::string>{link});
  }
}

TEST(TimetablePages, CardsTakeTheDensityOfTheSettings) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.card(2, 7, "Kiss Anna", "Fizika");
  env.place(1, 1, "Hétfő", 1);
  struct Case {
    std::string stored;
    std::string density;
    bool meta_line;  // the teacher (and room) under the subject
  };
  // The stored value has to match exactly: "Compact" with a capital is not known and gives
  // "normal", just as an empty one does. Only the compact density leaves out the line under the
  // subject.
  const Case cases[] = {
      {"", "normal", true},
      {"compact", "compact", false},
      {"detailed", "detailed", true},
      {"Compact", "normal", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("density \"" + c.stored + "\"");
    env.project_setting("timetable_density", c.stored);
    for (const char* address :
         {"/timetable/editor?view=class&name=9.A", "/timetable/overview?day=H%C3%A9tf%C5%91"}) {
      SCOPED_TRACE(address);
      const Reply reply = env.browser.get(address);
      ASSERT_EQ(reply.status, 200) << summary(reply);
      // The placed card and the unplaced one.
      EXPECT_EQ(occurrences(reply.body, "class=\"tt-card tt-card--" + c.density), 2u);
      // Together with the count above this shows that both cards have the expected density: two
      // cards in all, and two of that density, leave none with another.
      EXPECT_EQ(occurrences(reply.body, "class=\"tt-card tt-card--"), 2u);
      EXPECT_EQ(reply.contains("<span class=\"tt-card-meta\">"), c.meta_line);
      EXPECT_TRUE(reply.contains("<span class=\"tt-card-subject\">Matematika</span>"));
    }
  }
}

// The one card is placed, so the panel of unplaced cards is empty, and no conflict or export has
// been made: each address shows its list in the empty state.
TEST(TimetablePages, EmptyPanelsAndListsSayWhatToDoNext) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.place(1, 1, "Hétfő", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"/timetable/editor",
       "Nincs elhelyezetlen órakártya ebben a nézetben. Egy órát a rácsról ide húzva vehet le, új kártyát "
       "az „Új órakártya” gombbal vehet fel."},
      {"/timetable/overview?range=three",
       "Minden órakártya el van helyezve. Egy órát a rácsról ide húzva vehet le, új kártyát az „Új "
       "órakártya” gombbal vehet fel."},
      {"/timetable/conflicts",
       "A kész órarendet a <a href=\"/timetable/print\">Nyomtatás</a> oldalon nyomtathatja ki, vagy az <a "
       "href=\"/timetable/export\">Import és export</a> oldalon adhatja át a KRÉTA-nak."},
      {"/timetable/conflicts?reviewed=1", "Egy elemet az „Ellenőrizve” gombbal jelölhet ellenőrzöttnek"},
      {"/timetable/export",
       "Még nem készült ilyen export. Az elsőt a fenti „Munkafüzet mentése…” gombbal készítheti el."},
      {"/timetable/export?type=dorvas",
       "Még nem készült ilyen export. Az elsőt a fenti „Órarendfájl mentése…” gombbal készítheti el."},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(address);
    const Reply reply = env.browser.get(address);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    EXPECT_TRUE(
        reply.contains(std::string_view(address).starts_with("/timetable/overview") ? as_served(text) : text))
        << summary(reply);
  }
}

// A timetable fresh from its subject distribution: hours still off, lessons without a room and findings
// in the master data are work ahead, each named by its own word apart from the one clash, and the editor,
// checks and export pages show the same numbers. The export still counts every critical item, under a
// name that says so; a project with a lesson still unplaced is not done.
TEST(TimetablePages, HoursAndRoomsStillToSetAreCountedApartFromClashesOnEveryPage) {
  TimetablePagesApp env;
  env.target(7, "class", "9.A");
  env.card(1, 7, "Kiss Anna", "Matematika");
  env.card(2, 7, "Kiss Anna", "Fizika");
  env.place(1, 1, "Hétfő", 1);
  // Writes a finding directly, without running the checks. All five have the same severity, so the
  // pages can tell them apart only by their type. A finding names either a card or a related key;
  // the other column stays null.
  const auto conflict = [&](std::int64_t id, const char* type, std::optional<std::int64_t> card,
                            std::optional<std::string> key) {
    env.insert("timetable_conflicts", {{"id", id},
                                       {"severity", std::string("Kritikus")},
                                       {"conflict_type", std::string(type)},
                                       {"title", std::string("Cím")},
                                       {"description", std::string("Leírás.")},
                                       {"lesson_card_id", card ? Value(*card) : Value()},
                                       {"related_key", key ? Value(*key) : Value()}});
  };
  conflict(1, "weekly_hours_mismatch", std::nullopt, "1");
  conflict(2, "weekly_hours_mismatch", std::nullopt, "2");
  // Card 1 was placed in room "101", yet the pages are expected to count one lesson without a
  // room: the numbers come from the stored findings and are not worked out again from the
  // placements.
  conflict(3, "missing_room", 1, std::nullopt);
  conflict(4, "unknown_subject", 2, std::nullopt);
  conflict(5, "teacher_collision", 1, std::nullopt);

  const Reply editor = env.browser.get("/timetable/editor");
  ASSERT_EQ(editor.status, 200) << summary(editor);
  for (const char* text : {
           R"(<span data-summary-count="placements">1</span> elhelyezve)",
           R"(<span data-summary-count="unplaced">1</span> elhelyezetlen)",
           R"(<span data-summary-count="collisions">1</span> ütközés)",
           R"(<span data-summary-count="hours_mismatches">2</span> eltérő óraszám)",
           R"(<span data-summary-count="rooms_missing">1</span> óra terem nélkül)",
           R"(<span data-summary-count="data_findings">1</span> ellenőrizendő adat)",
           R"(<span class="badge" data-card-panel-count>1</span>)",
       })
    EXPECT_TRUE(editor.contains(text)) << text << "\n" << summary(editor);
  EXPECT_FALSE(editor.contains("kritikus ütközés")) << summary(editor);
  // "Folyamatban" (in progress), because card 2 has no placement yet.
  EXPECT_TRUE(editor.contains(R"(<span class="badge badge-warning">Folyamatban</span>)")) << summary(editor);

  const std::pair<const char*, const char*> pages[] = {{"/timetable/conflicts", "data-checks-count"},
                                                       {"/timetable/export", "data-export-count"}};
  for (const auto& [address, attribute] : pages) {
    SCOPED_TRACE(address);
    const Reply reply = env.browser.get(address);
    ASSERT_EQ(reply.status, 200) << summary(reply);
    // The first element spells out its type so that the type of the list can be deduced; the
    // others can then be written in braces alone.
    for (const auto& [key, count] : {std::pair{"collisions", "1"},
                                     {"hours_mismatches", "2"},
                                     {"rooms_missing", "1"},
                                     {"data_findings", "1"}}) {
      const std::string cell = std::string(attribute) + "=\"" + key + "\">" + count + "</span>";
      EXPECT_TRUE(reply.contains(cell)) << cell << "\n" << summary(reply);
    }
    EXPECT_FALSE(reply.contains("Kritikus ütközés")) << summary(reply);
  }
  const Reply exports = env.browser.get("/timetable/export");
  // The export's total takes in each kind, 2 + 1 + 1 + 1 = 5, and so is called critical items and
  // not collisions. The checks page shows the same 5 on its filter for everything.
  EXPECT_TRUE(exports.contains(
      R"(<span class="stat-label">Kritikus tétel</span><span class="stat-value" data-export-critical>5</span>)"))
      << summary(exports);
  EXPECT_TRUE(env.browser.get("/timetable/conflicts").contains(">Mind (5)<"));

  // Placing the last card is enough for "Kész" (done). The test leaves the five findings as they
  // are, so this badge depends on unplaced lessons and not on open findings.
  env.place(2, 2, "Kedd", 1);
  EXPECT_TRUE(
      env.browser.get("/timetable/editor").contains(R"(<span class="badge badge-success">Kész</span>)"));
}

}  // namespace
}  // namespace dorvas
