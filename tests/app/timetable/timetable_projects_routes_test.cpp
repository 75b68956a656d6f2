// The project, preparation, target and master-data routes of the timetable through the HTTP server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "app/app/body_limits.h"
#include "app/db/school_year_workspaces.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/app/timetable/timetable_routes_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::Fields;
using testing::Reply;

// Adds readers for stored state to the shared routes fixture, so a test can check what a request
// left in the database as well as what it answered. In these tests browser_ receives redirects for
// its form posts, while api_ receives JSON with a status of its own.
class TimetableProjectRoutes : public testing::TimetableRoutesTest {
 protected:
  // Opens a new session on each call, so it sees what the last request committed. The result is
  // empty while no project is active; a test that dereferences it must first know that a project
  // was created.
  std::optional<std::int64_t> active_id() {
    Session s = app_.db();
    const auto project = get_active_workspace(s);
    return project ? std::optional(project->id) : std::nullopt;
  }
  // Reads the key under its project-specific name. The "(none)" fallback tells a setting that was
  // never saved from one saved as empty text.
  std::string project_setting(std::int64_t project_id, std::string_view key) {
    return setting(workspace_setting_key(project_id, key), "(none)");
  }
};

// --- Projects -------------------------------------------------------------------------------------------

TEST_F(TimetableProjectRoutes, CreatingAnswersFormsAndPageScriptsAndReopensTheDialogOnRefusal) {
  // A plain form post is answered with a redirect to the editor, and the new project's id travels
  // in the flag.
  const Reply created = browser_.post_form("/timetable/workspaces",
                                           {{"name", "Őszi órarend"}, {"creation_mode", "manual_empty"}});
  // Asserted rather than expected: after a failed creation active_id would be empty, and
  // dereferencing it below would be undefined.
  ASSERT_EQ(created.status, 303);
  // Creating a project also makes it the active one, which is how the test learns its id.
  const std::int64_t first = *active_id();
  EXPECT_EQ(created.location(), "/timetable/editor?workspace_created=" + std::to_string(first));

  // A project that waits for its sources is sent to them.
  const Reply waiting = api_.post_form("/timetable/workspaces",
                                       {{"name", "KRÉTA órarend"}, {"creation_mode", "kreta_imports"}});
  // A page script gets status 200 and the target address in the redirect field, so the script
  // itself decides when to move on.
  EXPECT_EQ(waiting.status, 200);
  const std::int64_t second = *active_id();
  EXPECT_EQ(waiting.json(), (json{{"ok", true},
                                  {"redirect", "/timetable/preparation?workspace_created=" +
                                                   std::to_string(second) + "#timetable-project-sources"}}));

  // Differs from the first project's name in letter case alone, including the accented Ő and Ó, so
  // the duplicate check has to fold more than ASCII letters.
  const Reply refused_json =
      api_.post_form("/timetable/workspaces", {{"name", "őszi ÓRAREND"}, {"creation_mode", "manual_empty"}});
  EXPECT_EQ(refused_json.status, 409);
  EXPECT_EQ(refused_json.json(), (json{{"ok", false}, {"error", "Már létezik ilyen nevű órarend."}}));

  // The redirect carries the error, the typed name and the chosen mode, so the user loses no
  // input. The mode is kept even though the name caused the refusal.
  const Reply refused = browser_.post_form("/timetable/workspaces",
                                           {{"name", "Őszi órarend"}, {"creation_mode", "existing_export"}});
  EXPECT_EQ(refused.location(),
            "/timetable/editor?timetable_create_error=M%C3%A1r+l%C3%A9tezik+ilyen+nev%C5%B1+%C3%B3rarend."
            "&timetable_create_name=%C5%90szi+%C3%B3rarend&timetable_create_mode=existing_export");
  // Both the name and the mode are wrong here. The missing name is the error reported, and the
  // unknown mode is handed back as it was sent.
  EXPECT_EQ(summary(browser_.post_form("/timetable/workspaces", {{"creation_mode", "bogus"}})),
            "303 "
            "/timetable/"
            "editor?timetable_create_error=Az+%C3%B3rarend+neve+k%C3%B6telez%C5%91.&timetable_create_name="
            "&timetable_create_mode=bogus");
  // Two creations succeeded and three were refused, so a refusal leaves no row behind.
  EXPECT_EQ(count("timetable_workspaces"), 2);

  // The page frame reopens the dialog with the error, the name and the mode.
  const Reply page = browser_.get(
      "/timetable/conflicts?timetable_create_error=Hiba+t%C3%B6rt%C3%A9nt&timetable_create_name=Tavaszi&"
      "timetable_create_mode=kreta_imports");
  // Asked on the conflicts page, so the dialog is not tied to the editor. The query is decoded on
  // the way: Hiba+t%C3%B6rt%C3%A9nt is shown as Hiba történt.
  EXPECT_TRUE(page.contains("data-create-error>Hiba történt<"));
  EXPECT_TRUE(page.contains("value=\"Tavaszi\""));
  EXPECT_TRUE(page.contains("data-create-mode=\"kreta_imports\""));
  EXPECT_TRUE(page.contains("data-open-new-dialog=\"1\""));
}

TEST_F(TimetableProjectRoutes, AFailureOtherThanARefusalIsReportedWithTheFixedText) {
  {
    // The trigger makes each project insert fail inside the database, an error that is not one of
    // the service's own refusals. It is committed, and the session ends with the block, before the
    // first request needs the database.
    Session s = app_.db();
    s.execute_unscoped_sql(
        "CREATE TRIGGER refuse_projects BEFORE INSERT ON timetable_workspaces BEGIN SELECT RAISE(FAIL, "
        "'disk gone'); END");
    s.commit();
  }
  const Fields form = {{"name", "Őszi órarend"}, {"creation_mode", "manual_empty"}};
  const Reply failed_json = api_.post_form("/timetable/workspaces", form);
  EXPECT_EQ(failed_json.status, 500);
  // The trigger's own text, disk gone, must not reach the user; the answer holds the fixed
  // sentence alone.
  EXPECT_EQ(failed_json.json(), (json{{"ok", false}, {"error", "Az órarend előkészítése nem sikerült."}}));
  // Unlike a refusal, this redirect brings back the error without the name and mode.
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/workspaces", form)),
      "303 /timetable/editor?timetable_create_error=Az+%C3%B3rarend+el%C5%91k%C3%A9sz%C3%ADt%C3%A9se+nem+"
      "siker%C3%BClt.");
  EXPECT_EQ(count("timetable_workspaces"), 0);
}

TEST_F(TimetableProjectRoutes, ActivationFollowsOnlyEditorAndOverviewAddresses) {
  // The creation mode decides where activation leads: this project still waits for its sources,
  // while the next one can be edited at once.
  const std::int64_t waiting = project("Várakozó", "kreta_imports");
  const std::int64_t ready = project("Kész órarend");
  const std::string activate = "/timetable/workspaces/" + std::to_string(ready) + "/activate";
  struct Case {
    Fields form;
    std::string location;
  };
  // An address is followed when its path is the editor or the overview of this site; the others
  // fall back to the editor. Two slashes at the start would make a browser read the next word as a
  // host name. The flag joins an existing query with & and goes before the fragment, because text
  // after # is not sent to the server: ?view=teacher#grid becomes
  // ?view=teacher&workspace_switched=1#grid.
  const std::vector<Case> cases = {
      {{}, "/timetable/editor?workspace_switched=1"},
      {{{"return_to", "//elsewhere"}}, "/timetable/editor?workspace_switched=1"},
      {{{"return_to", "/timetable/cards"}}, "/timetable/editor?workspace_switched=1"},
      {{{"return_to", "https://example.org/timetable/editor"}}, "/timetable/editor?workspace_switched=1"},
      {{{"return_to", "/timetable/overview?mode=week"}},
       "/timetable/overview?mode=week&workspace_switched=1"},
      {{{"return_to", "/timetable/editor?view=teacher#grid"}},
       "/timetable/editor?view=teacher&workspace_switched=1#grid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary(browser_.post_form(activate, c.form)), "303 " + c.location);
  }
  // The overview is an accepted return address, yet a waiting project goes to its sources instead,
  // and without the switched flag.
  EXPECT_EQ(summary(browser_.post_form("/timetable/workspaces/" + std::to_string(waiting) + "/activate",
                                       {{"return_to", "/timetable/overview"}})),
            "303 /timetable/preparation#timetable-project-sources");
  // Being sent to the preparation page does not cancel the switch: the waiting project is now
  // active.
  EXPECT_EQ(active_id(), waiting);
  // An unknown project changes nothing and keeps the former one active. This route writes spaces
  // as %20, whereas the rename and duplicate errors use +, so the expected texts are not
  // interchangeable.
  EXPECT_EQ(summary(browser_.post_form("/timetable/workspaces/99999/activate")),
            "303 /timetable/editor?workspace_error=Az%20%C3%B3rarend%20nem%20tal%C3%A1lhat%C3%B3.");
  EXPECT_EQ(active_id(), waiting);
  // An id that is not a number is rejected as malformed, before any project is looked for.
  EXPECT_EQ(browser_.post_form("/timetable/workspaces/abc/activate").status, 422);
}

TEST_F(TimetableProjectRoutes, TheMenuEntryGoesToThePreparationOnlyForAWaitingProject) {
  // The same address is asked with no project, then with a ready one, then with a waiting one.
  // Only the last answer differs, and it has no fragment, unlike the redirect after an activation.
  EXPECT_EQ(summary(browser_.get("/timetable")), "303 /timetable/editor");
  project("Kész órarend");
  EXPECT_EQ(summary(browser_.get("/timetable")), "303 /timetable/editor");
  project("Várakozó", "existing_export");
  EXPECT_EQ(summary(browser_.get("/timetable")), "303 /timetable/preparation");
}

TEST_F(TimetableProjectRoutes, RenameCopyAndDeleteAnswerWithTheirFlagsOrTheError) {
  const std::int64_t first = project("Első");
  project("Második");
  const std::string base = "/timetable/workspaces/" + std::to_string(first);
  // The other project holds this name, so the rename is refused and the error travels to the
  // editor in the address.
  EXPECT_EQ(summary(browser_.post_form(base + "/rename", {{"name", "Második"}})),
            "303 /timetable/editor?workspace_error=M%C3%A1r+l%C3%A9tezik+ilyen+nev%C5%B1+%C3%B3rarend.");
  // Outer spaces are cut and inner runs shrink to one, so "  Első   változat " is stored as "Első
  // változat". The block below reads the row, since the redirect does not show the name.
  EXPECT_EQ(summary(browser_.post_form(base + "/rename", {{"name", "  Első   változat "}})),
            "303 /timetable/editor?workspace_renamed=1");
  {
    Session s = app_.db();
    EXPECT_EQ(find_workspace(s, first)->name, "Első változat");
  }
  EXPECT_EQ(summary(browser_.post_form(base + "/duplicate", {{"name", "Másolat"}})),
            "303 /timetable/editor?workspace_duplicated=1");
  EXPECT_EQ(summary(browser_.post_form("/timetable/workspaces/99999/duplicate", {{"name", "X"}})),
            "303 /timetable/editor?workspace_error=Az+%C3%B3rarend+nem+tal%C3%A1lhat%C3%B3.");
  // The two first projects and one copy; duplicating the unknown id added nothing.
  EXPECT_EQ(count("timetable_workspaces"), 3);

  // Shared by two cases that must look alike to the user: deleting an id that never existed and
  // deleting the same project a second time.
  const std::string failed =
      "303 "
      "/timetable/"
      "editor?workspace_error=A+projekt+t%C3%B6rl%C3%A9se+nem+siker%C3%BClt.+A+kor%C3%A1bbi+adatok+"
      "v%C3%A1ltozatlanok+maradtak.";
  EXPECT_EQ(summary(browser_.post_form("/timetable/workspaces/99999/delete")), failed);
  EXPECT_EQ(summary(browser_.post_form(base + "/delete")), "303 /timetable/editor?workspace_deleted=1");
  EXPECT_EQ(count("timetable_workspaces"), 2);
  EXPECT_EQ(summary(browser_.post_form(base + "/delete")), failed);
}

// The project actions' flags are read by the page the action lands on, which says what happened.
TEST_F(TimetableProjectRoutes, EachProjectActionIsConfirmedOnThePageItLandsOn) {
  // Two projects are needed: one is switched to, renamed and copied, the other is deleted at the
  // end.
  const std::int64_t first = project("Első");
  const std::int64_t second = project("Második");
  const std::string base = "/timetable/workspaces/" + std::to_string(first);
  // The action is kept as a function so that its request is sent when the loop reaches it, not
  // while the table is being built.
  struct Case {
    std::string action;
    std::function<Reply()> act;
    std::string flag;
    std::string text;
  };
  // The order matters, because the cases share one database. The switch must come before the
  // rename, as its notice still names the project Első, and the delete comes last and removes the
  // second project, which no other case uses.
  const std::vector<Case> cases = {
      {"create",
       [&] {
         return browser_.post_form("/timetable/workspaces",
                                   {{"name", "Harmadik"}, {"creation_mode", "manual_empty"}});
       },
       "workspace_created", "Az új órarend „Harmadik” létrejött."},
      {"switch", [&] { return browser_.post_form(base + "/activate"); }, "workspace_switched",
       "Átváltott a(z) „Első” órarendre."},
      {"rename",
       [&] {
         return browser_.post_form(base + "/rename", {{"name", "Első változat"}});
       },
       "workspace_renamed", "Az órarend új neve mentve."},
      {"duplicate",
       [&] {
         return browser_.post_form(base + "/duplicate", {{"name", "Másolat"}});
       },
       "workspace_duplicated", "Az órarend másolata elkészült."},
      {"delete",
       [&] { return browser_.post_form("/timetable/workspaces/" + std::to_string(second) + "/delete"); },
       "workspace_deleted", "Az órarend törlése sikerült."},
  };
  for (const Case& c : cases) {
    const Reply reply = c.act();
    // The next step opens the redirect's address, so a reply of another kind ends the test here.
    ASSERT_EQ(reply.status, 303) << c.action;
    const Reply landed = browser_.get(reply.location());
    ASSERT_EQ(landed.status, 200) << c.action;
    // Searches for the flag with its equals sign and not for a value, because creation sends the
    // project's id where the other actions send 1.
    EXPECT_NE(reply.location().find(c.flag + "="), std::string::npos) << c.action << ": " << reply.location();
    // The notice names its flag, which the page script takes out of the address once shown.
    EXPECT_TRUE(landed.contains("data-timetable-notice=\"success\" data-notice-flag=\"" + c.flag + "\">" +
                                c.text + "</div>"))
        << c.action << " landed on " << reply.location();
  }
  // The editor without a flag confirms nothing.
  EXPECT_FALSE(browser_.get("/timetable/editor").contains("data-timetable-notice"));
}

TEST_F(TimetableProjectRoutes, StartModeRefusesUnknownModesAndMalformedBodies) {
  // An empty answer means that just the status is checked, as for the malformed bodies.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // A text that is no known mode, the empty one included, is answered with 400 and a message. A
  // mode of another type, a body that is not an object and a body that is not JSON are answered
  // with 422.
  const std::vector<Case> cases = {
      {R"({"mode":"kreta_imports"})", 200, R"({"status":"ok","mode":"kreta_imports"})"},
      {R"({"mode":"copy"})", 400, R"({"detail":"Érvénytelen indítási mód."})"},
      {R"({"mode":""})", 400, R"({"detail":"Érvénytelen indítási mód."})"},
      {R"({"mode":3})", 422, ""},
      {R"(["kreta_imports"])", 422, ""},
      {"not json", 422, ""},
  };
  for (const Case& c : cases) {
    const Reply reply = api_.send("POST", "/timetable/start-mode", c.body, "application/json");
    EXPECT_EQ(reply.status, c.status) << c.body;
    // Both sides are compared as parsed JSON, so spacing and the order of the keys do not matter.
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.json(), json::parse(c.answer)) << c.body;
    }
  }
  // Only the first case was accepted. Its mode is still stored after the five refused requests, so
  // none of them overwrote it.
  Session s = app_.db();
  EXPECT_EQ(get_school_year_setting(s, TIMETABLE_START_MODE_KEY), "kreta_imports");
}

// A route that reads a JSON object takes its body only when it is declared as JSON: a page of another
// site can send text/plain or a form to any address without the browser asking first, never JSON.
TEST_F(TimetableProjectRoutes, JsonRoutesRefuseABodyOfAnotherContentType) {
  struct Case {
    std::string path;
    std::string content_type;
  };
  // The value application/jsonp starts with the accepted type, so comparing the beginning alone
  // would let it through. The empty type stands for a request that declares nothing.
  const std::vector<Case> refused = {
      {"/timetable/start-mode", "text/plain;charset=UTF-8"},
      {"/timetable/start-mode", "application/x-www-form-urlencoded"},
      {"/timetable/start-mode", "multipart/form-data; boundary=x"},
      {"/timetable/start-mode", ""},
      {"/timetable/start-mode", "application/jsonp"},
      {"/api/timetable/edit/availability", "text/plain"},
      {"/api/timetable/edit/reconcile-cells", "application/x-www-form-urlencoded"},
  };
  // For a reply that is not a redirect, summary gives the status and the body, so one comparison
  // covers both.
  const std::string answer = "415 " + json({{"detail", NOT_JSON_BODY_MESSAGE}}).dump();
  for (const Case& c : refused) {
    // The body is valid JSON and would be accepted by the start-mode route, which leaves the
    // content type as the reason for the refusal.
    const Reply reply = api_.send("POST", c.path, R"({"mode":"kreta_imports"})", c.content_type);
    EXPECT_EQ(summary(reply), answer) << c.path << " " << c.content_type;
  }
  {
    // A refusal must also come before the write: had the body been used, the mode would be stored
    // by now.
    Session s = app_.db();
    EXPECT_NE(get_school_year_setting(s, TIMETABLE_START_MODE_KEY), "kreta_imports") << "nothing changed";
  }
  // The media type is matched without regard to letter case, and a charset after the semicolon is
  // allowed.
  const Reply taken = api_.send("POST", "/timetable/start-mode", R"({"mode":"kreta_imports"})",
                                "Application/JSON; charset=utf-8");
  EXPECT_EQ(taken.status, 200);
  Session s = app_.db();
  EXPECT_EQ(get_school_year_setting(s, TIMETABLE_START_MODE_KEY), "kreta_imports");
}

TEST_F(TimetableProjectRoutes, ResetClearsTheActiveProjectOrFailsWithoutOne) {
  // With no active project there is nothing to clear, and the answer is an error instead of an
  // empty success.
  const Reply none = api_.post_form("/timetable/reset");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.json(), (json{{"detail", "Az órarend visszaállítása nem sikerült."}}));

  // One card and one placement give the reset something to remove; without them the zero counts
  // below would prove nothing.
  const std::int64_t id = project("Minta órarend");
  add_card(id, 1);
  add_placement(id, 1, 1, "Hétfő", 1);
  const Reply reset = api_.post_form("/timetable/reset");
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.json(),
            (json{{"ok", true}, {"message", "A(z) „Minta órarend” órarend szerkesztési adatai törlődtek."}}));
  // Counts the rows of this project alone. The project itself is not part of the check; the answer
  // speaks of its editing data.
  EXPECT_EQ(count("timetable_lesson_cards", id), 0);
  EXPECT_EQ(count("timetable_placements", id), 0);
}

// --- Master-data page actions ---------------------------------------------------------------------------

TEST_F(TimetableProjectRoutes, SettingsClampThePeriodsAndFillEmptyDates) {
  const std::int64_t id = project("Minta órarend");
  // The redirect is the same for each case, so a corrected value is not pointed out to the user;
  // the stored settings show the difference.
  const std::string saved =
      "303 "
      "/timetable/"
      "master-data?toast=A+be%C3%A1ll%C3%ADt%C3%A1sok+ment%C3%A9se+siker%C3%BClt.&toast_type=success"
      "#editing-settings";
  struct Case {
    Fields form;
    std::string first, last, start, end;
  };
  // Each period is first limited to 0 to 12, then the last is raised to at least the first. With
  // 14 and 3 the first becomes 12, and 3 is lifted to 12; with -1 and 20 the result is 0 and 12.
  // Missing fields give 1, 8 and the two default dates. A date is trimmed but not parsed, so "jövő
  // nyár" is stored as typed.
  const std::vector<Case> cases = {
      {{{"first_period", "14"}, {"last_period", "3"}}, "12", "12", "2026.09.01", "2027.06.18"},
      {{{"first_period", "-1"}, {"last_period", "20"}}, "0", "12", "2026.09.01", "2027.06.18"},
      {{{"first_period", "3"}, {"last_period", "2"}}, "3", "3", "2026.09.01", "2027.06.18"},
      {{}, "1", "8", "2026.09.01", "2027.06.18"},
      {{{"default_validity_start", " 2026.09.07 "}, {"default_validity_end", "jövő nyár"}},
       "1",
       "8",
       "2026.09.07",
       "jövő nyár"},
  };
  // The cases write to the same project one after another. The empty form follows 3 and 3 yet
  // stores 1 and 8, so missing fields take the defaults and not the values saved before.
  for (const Case& c : cases) {
    EXPECT_EQ(summary(browser_.post_form("/timetable/settings", c.form)), saved);
    EXPECT_EQ(project_setting(id, "timetable_first_period"), c.first);
    EXPECT_EQ(project_setting(id, "timetable_last_period"), c.last);
    EXPECT_EQ(project_setting(id, "timetable_default_validity_start"), c.start);
    EXPECT_EQ(project_setting(id, "timetable_default_validity_end"), c.end);
  }
  // A period that is not a whole number rejects the form, and the 1 saved by the last case stays.
  EXPECT_EQ(browser_.post_form("/timetable/settings", {{"first_period", "2.5"}}).status, 422);
  EXPECT_EQ(project_setting(id, "timetable_first_period"), "1");
}

TEST_F(TimetableProjectRoutes, WithoutAProjectSettingsAreSavedGlobally) {
  EXPECT_EQ(browser_.post_form("/timetable/settings", {{"first_period", "2"}, {"last_period", "6"}}).status,
            303);
  // Read under the plain key, without a project id, which is where the settings go when no project
  // is active.
  EXPECT_EQ(setting("timetable_first_period"), "2");
  EXPECT_EQ(setting("timetable_last_period"), "6");
}

TEST_F(TimetableProjectRoutes, AReenteredDeactivatedItemIsRestoredNotSavedAgain) {
  project("Minta órarend");
  // The same form is sent twice, before and after the deactivation, and just the state of the
  // stored item makes the answers differ.
  const Fields teacher = {{"item_type", "teacher"}, {"name", "Kézi Tanár"}};
  EXPECT_EQ(summary(browser_.post_form("/timetable/settings/master-data", teacher)),
            "303 /timetable/master-data?toast=Tan%C3%A1r+mentve.&toast_type=success#master-teacher");
  Session s = app_.db();
  // The redirect does not tell the new item's id, so it is read from the table. Exactly one row
  // must match, or the delete below could aim at the wrong item.
  const auto rows = s.query_unscoped_sql("SELECT id FROM kreta_master_data WHERE name = 'Kézi Tanár'");
  ASSERT_EQ(rows.size(), 1u);
  const std::string item = std::to_string(std::get<std::int64_t>(rows[0].at(0)));
  // This session is not limited by a block, so it is closed by hand before the next requests
  // write.
  s.close();

  // The answer speaks of deactivating: the item is set inactive and the cards and placements stay.
  // That is why entering the name again can restore it.
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/settings/master-data/" + item + "/delete",
                                 {{"item_type", "teacher"}})),
      "303 "
      "/timetable/master-data?toast=T%C3%B6rzsadat+inaktiv%C3%A1lva.+Az+%C3%B3rak%C3%A1rty%C3%A1k+%C3%A9s+"
      "elhelyez%C3%A9sek+megmaradtak.&toast_type=success#master-teacher");
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/settings/master-data", teacher)),
      "303 "
      "/timetable/master-data?toast=Tan%C3%A1r+vissza%C3%A1ll%C3%ADtva.&toast_type=success#master-teacher");

  // Without an item_type the redirect cannot aim at one list, so it falls back to the general
  // section for manual data.
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/settings/master-data/99999/delete")),
      "303 "
      "/timetable/master-data?toast=Csak+k%C3%A9zzel+felvett+t%C3%B6rzsadat+inaktiv%C3%A1lhat%C3%B3+ezen+a+"
      "fel%C3%BCleten.&toast_type=warning#manual-master-data");
  // The item does not exist, but the type sent with the form still picks the section, here the
  // rooms.
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/settings/master-data/99999/restore", {{"item_type", "room"}})),
      "303 "
      "/timetable/master-data?toast=A+vissza%C3%A1ll%C3%ADthat%C3%B3+t%C3%B6rzsadat+nem+tal%C3%A1lhat%C3%B3.&"
      "toast_type=warning#master-room");
  // An unknown type is an error rather than a warning, and as it has no section of its own the
  // general one is used.
  EXPECT_EQ(summary(browser_.post_form("/timetable/settings/master-data",
                                       {{"item_type", "planet"}, {"name", "Mars"}})),
            "303 /timetable/master-data?toast=Ismeretlen+t%C3%B6rzsadat+t%C3%ADpus.&toast_type=danger"
            "#manual-master-data");
  // Leaving out the name field altogether is a malformed form and gets 422, not a redirect with a
  // message.
  EXPECT_EQ(browser_.post_form("/timetable/settings/master-data", {{"item_type", "teacher"}}).status, 422);
}

// Starts each test with one project and four groups that belong to no block yet, so a test can
// build blocks without first making targets.
class TimetableBlockRoutes : public TimetableProjectRoutes {
 protected:
  void SetUp() override {
    project_ = project("Minta órarend");
    // The ids are fixed at 11 to 14 so that forms and expected answers can name them, and each
    // name ends in its id.
    for (std::int64_t id = 11; id <= 14; ++id)
      add_target(project_, id, "group", "9.A csoport " + std::to_string(id));
  }
  std::int64_t project_ = 0;
};

TEST_F(TimetableBlockRoutes, AOneTargetBlockIsRefusedToPageScriptsAndForms) {
  // One target is one too few for a block. The same form is sent by both clients to compare a JSON
  // refusal with a redirect that carries the message as a toast.
  const Fields one = {{"name", "Nyelvi blokk"}, {"target_ids", "11"}};
  const Reply refused = api_.post_form("/timetable/parallel-blocks/save", one);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.json(),
            (json{{"ok", false}, {"message", "Egy párhuzamos blokkhoz legalább két csoportot válassz ki."}}));
  EXPECT_EQ(summary(browser_.post_form("/timetable/parallel-blocks/save", one)),
            "303 "
            "/timetable/"
            "master-data?toast=Egy+p%C3%A1rhuzamos+blokkhoz+legal%C3%A1bb+k%C3%A9t+csoportot+v%C3%A1lassz+"
            "ki.&toast_type=danger#master-group");
  // Neither of the two refusals may leave an empty block behind.
  EXPECT_EQ(count("parallel_blocks", project_), 0);
  EXPECT_EQ(browser_.post_form("/timetable/parallel-blocks/save", {{"target_ids", "11"}}).status, 422);
}

TEST_F(TimetableBlockRoutes, SavingAndDeletingAnswerTheBlockState) {
  // A repeated target_ids field carries the list. The name has extra spaces and the ids are sent
  // as 12, 11, so the answer shows what is tidied: the name becomes Nyelvi blokk and the ids come
  // back as 11, 12.
  const Reply saved =
      api_.post_form("/timetable/parallel-blocks/save",
                     {{"name", " Nyelvi  blokk "}, {"target_ids", "12"}, {"target_ids", "11"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const json state = saved.json();
  EXPECT_EQ(state["ok"], true);
  EXPECT_EQ(state["message"], "Párhuzamos csoport mentve: Nyelvi blokk.");
  ASSERT_EQ(state["blocks"].size(), 1u);
  // The id is chosen by the database, so it is taken from the answer for the checks and the delete
  // that follow.
  const std::int64_t block = state["blocks"][0]["id"];
  EXPECT_EQ(state["blocks"][0]["target_ids"], json::array({11, 12}));
  EXPECT_EQ(state["blocks"][0]["target_names"], json::array({"9.A csoport 11", "9.A csoport 12"}));
  // Assignments are keyed by the target's id as text. A group without a block is listed too, with
  // a null id and an empty name, so the page can clear its label.
  EXPECT_EQ(state["assignments"]["11"], (json{{"block_id", block}, {"block_name", "Nyelvi blokk"}}));
  EXPECT_EQ(state["assignments"]["13"], (json{{"block_id", nullptr}, {"block_name", ""}}));

  const Reply missing = api_.post_form("/timetable/parallel-blocks/99999/delete");
  EXPECT_EQ(missing.status, 404);
  // Even a failed delete answers with the full block state, so the expected value is the saved
  // state with three fields changed. The deleted_block_id repeats the id that was asked for,
  // although nothing was deleted.
  json expected = state;
  expected["ok"] = false;
  expected["message"] = "A párhuzamos csoport nem található.";
  expected["deleted_block_id"] = 99999;
  EXPECT_EQ(missing.json(), expected);
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/parallel-blocks/99999/delete")),
      "303 /timetable/master-data?toast=A+p%C3%A1rhuzamos+csoport+nem+tal%C3%A1lhat%C3%B3.&toast_type=warning"
      "#master-group");

  // After the real delete the list of blocks is empty, and deleted_block_id holds the saved
  // block's id.
  const Reply deleted = api_.post_form("/timetable/parallel-blocks/" + std::to_string(block) + "/delete");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.json()["message"], "Párhuzamos csoport törölve.");
  EXPECT_EQ(deleted.json()["blocks"], json::array());
  EXPECT_EQ(deleted.json()["deleted_block_id"], block);
}

// --- Target page -----------------------------------------------------------------------------------------

TEST_F(TimetableBlockRoutes, ASuggestionWhoseGroupsBelongToAnotherBlockChangesNothing) {
  // Puts groups 11 and 12 in a block first, so the suggestion below has something to clash with.
  ASSERT_EQ(api_.post_form("/timetable/parallel-blocks/save",
                           {{"name", "Első blokk"}, {"target_ids", "11"}, {"target_ids", "12"}})
                .status,
            200);
  // Blocks and their items are counted separately: a refusal after a partial write could leave the
  // number of blocks right and still move or add items.
  const auto blocks_before = count("parallel_blocks", project_);
  const auto items_before = count("parallel_block_items", project_);
  EXPECT_EQ(summary(browser_.post_form("/timetable/parallel-blocks/from-suggestion",
                                       {{"name", "9.A idegen nyelv"},
                                        {"block_type", "language_split"},
                                        {"target_ids", "11"},
                                        {"target_ids", "12"}})),
            "303 /timetable/targets");
  // The target page's actions do not put their message in the address. They store it in this
  // setting, and the redirect is the same after success and refusal.
  EXPECT_EQ(setting("timetable_last_message"),
            "A kiválasztott csoport már másik párhuzamos blokkhoz tartozik: Első blokk.");
  EXPECT_EQ(count("parallel_blocks", project_), blocks_before);
  EXPECT_EQ(count("parallel_block_items", project_), items_before);
  // Opening the page is the second half of the path: the stored message has to appear there, with
  // the name of the block that holds the groups.
  const Reply page = browser_.get("/timetable/targets");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(page.contains(
      "data-targets-message>A kiválasztott csoport már másik párhuzamos blokkhoz tartozik: Első blokk.<"));

  // Groups 13 and 14 are free, so this suggestion is accepted, even without a block_type.
  EXPECT_EQ(
      summary(browser_.post_form("/timetable/parallel-blocks/from-suggestion",
                                 {{"name", "9.A csoportok"}, {"target_ids", "13"}, {"target_ids", "14"}})),
      "303 /timetable/targets");
  EXPECT_EQ(setting("timetable_last_message"), "Párhuzamos blokk létrehozva: 9.A csoportok");
  // Target 13 is in a block by now, yet the message is about the number of targets, so that check
  // comes first.
  EXPECT_EQ(summary(browser_.post_form("/timetable/parallel-blocks/from-suggestion",
                                       {{"name", "Egy"}, {"target_ids", "13"}})),
            "303 /timetable/targets");
  EXPECT_EQ(setting("timetable_last_message"), "A párhuzamos blokkhoz legalább két órarendi cél szükséges.");
  // An id that is not a number is rejected with 422 and does not reach the stored message.
  EXPECT_EQ(
      browser_.post_form("/timetable/parallel-blocks/from-suggestion", {{"name", "Egy"}, {"target_ids", "x"}})
          .status,
      422);
}

TEST_F(TimetableBlockRoutes, TargetPageActionsStoreTheirMessage) {
  // Adds the one class among the targets; ids 11 to 14 are groups.
  add_target(project_, 1, "class", "9.A");
  struct Case {
    std::string path;
    Fields form;
    std::string message;
  };
  // Target 14 is a group, so it cannot serve as the class of a link, while target 1 can. The last
  // case edits group 13 itself, and its values are read back from the table below.
  const std::vector<Case> cases = {
      {"/timetable/class-links",
       {{"schedule_target_id", "13"}, {"class_target_id", "1"}},
       "Osztálykapcsolat hozzáadva."},
      {"/timetable/class-links",
       {{"schedule_target_id", "13"}, {"class_target_id", "14"}},
       "Az osztálykapcsolat nem hozható létre."},
      {"/timetable/targets/13",
       {{"parent_class_id", "1"}, {"target_category", "szakkor"}, {"is_active", "1"}},
       "Órarendi cél frissítve."},
  };
  // Each action overwrites the same setting, so the message must be read before the next case
  // runs.
  for (const Case& c : cases) {
    EXPECT_EQ(summary(browser_.post_form(c.path, c.form)), "303 /timetable/targets") << c.path;
    EXPECT_EQ(setting("timetable_last_message"), c.message) << c.path;
  }
  EXPECT_EQ(browser_.post_form("/timetable/class-links", {{"schedule_target_id", "13"}}).status, 422);
  Session s = app_.db();
  const auto target = s.get(require_table("schedule_targets"), std::int64_t{13});
  EXPECT_EQ(std::get<std::int64_t>((*target)["parent_class_id"]), 1);
  EXPECT_EQ(std::get<std::string>((*target)["target_category"]), "szakkor");
  // Filters on the relation type of links made by hand. Exactly one is expected: the first case's
  // link, with none from the refused second case.
  const auto links = s.query_unscoped_sql(
      "SELECT id FROM schedule_target_class_links WHERE schedule_target_id = 13 AND relation_type = "
      "'manually_added'");
  ASSERT_EQ(links.size(), 1u);
  const std::string link = std::to_string(std::get<std::int64_t>(links[0].at(0)));
  // Closed before the next requests, which change the link just read.
  s.close();
  // Confirming comes before deleting, as the delete removes the link that both requests name.
  EXPECT_EQ(summary(browser_.post_form("/timetable/class-links/" + link + "/confirm")),
            "303 /timetable/targets");
  EXPECT_EQ(setting("timetable_last_message"), "Osztálykapcsolat jóváhagyva.");
  EXPECT_EQ(summary(browser_.post_form("/timetable/class-links/" + link + "/delete")),
            "303 /timetable/targets");
  EXPECT_EQ(setting("timetable_last_message"), "Osztálykapcsolat eltávolítva.");
}

// The office's fault: "szakkör" and parent 9.B were answered "Órarendi cél frissítve." and gone at the next
// visit, and a removed link came back. Both now hold however often the page is opened, and the page marks
// which values were set by hand and which come from master data.
TEST_F(TimetableProjectRoutes, AnEditAndALinkRemovalHoldWhenThePageIsOpenedAgainAndAreMarked) {
  const std::int64_t id = project("Minta órarend");
  {
    // Master data is inserted instead of targets, because the test is about targets that the page
    // makes by itself from this data.
    Session s = app_.db();
    for (const auto& [type, name] : std::vector<std::pair<std::string, std::string>>{
             {"class", "9.A"}, {"class", "9.B"}, {"group", "9.A angol"}})
      s.insert(
          require_table("kreta_master_data"),
          {{"workspace_id", id}, {"item_type", type}, {"name", name}, {"raw_data_json", std::string("{}")}});
    s.commit();
  }
  ASSERT_EQ(browser_.get("/timetable/targets").status, 200);  // the first visit makes the targets
  // The page chooses the targets' ids, so they are found by kreta_name. A missing target makes
  // at(0) throw and stops the test instead of passing on a wrong id.
  const auto id_of = [&](const std::string& name) {
    Session s = app_.db();
    const auto rows = s.query_unscoped_sql("SELECT id FROM schedule_targets WHERE kreta_name = ?", {name});
    return std::get<std::int64_t>(rows.at(0).at(0));
  };
  const std::string group = std::to_string(id_of("9.A angol"));
  const std::string class_b = std::to_string(id_of("9.B"));
  // Returns the link rows between the group and the given class, so an empty result means no link.
  // Each call uses its own session and therefore sees the latest stored state.
  const auto link_to = [&](const std::string& klass) {
    Session s = app_.db();
    return s.query_unscoped_sql(
        "SELECT id FROM schedule_target_class_links WHERE schedule_target_id = ? AND class_target_id = ?",
        {id_of("9.A angol"), id_of(klass)});
  };
  // The first visit has linked 9.A angol to 9.A by itself. This is the link that is removed below
  // and must not return.
  ASSERT_EQ(link_to("9.A").size(), 1u);

  EXPECT_EQ(summary(browser_.post_form(
                "/timetable/targets/" + group,
                {{"parent_class_id", class_b}, {"target_category", "szakkor"}, {"is_active", "1"}})),
            "303 /timetable/targets");
  EXPECT_EQ(setting("timetable_last_message"), "Órarendi cél frissítve.");
  // The link to 9.A is still there after the parent was changed to 9.B, so it needs a removal of
  // its own.
  const std::string link = std::to_string(std::get<std::int64_t>(link_to("9.A").at(0).at(0)));
  EXPECT_EQ(summary(browser_.post_form("/timetable/class-links/" + link + "/delete")),
            "303 /timetable/targets");

  // One visit is not enough: opening the page also writes, so the second turn shows that the first
  // did not undo the edit or bring the link back.
  for (int visit = 0; visit < 2; ++visit) {
    const Reply page = browser_.get("/timetable/targets");
    ASSERT_EQ(page.status, 200) << page.body;
    // Cuts out this group's table row up to its closing tag, so a marker in another target's row
    // cannot satisfy the checks. If the row is missing, substr throws and the test fails.
    const std::string row = page.body.substr(page.body.find("<tr data-target-id=\"" + group + "\""));
    const std::string cells = row.substr(0, row.find("</tr>"));
    // The type was not edited and is still marked as coming from master data, while category and
    // parent are marked as set by hand. The removed link is no longer a link, but the page goes on
    // naming its class as removed.
    for (const char* shown :
         {"<td>Bontott csoport <span class=\"timetable-target-origin\" "
          "data-origin=\"type\">törzsadatból</span>",
          "<td>Szakkör <span class=\"timetable-target-origin is-hand\" data-origin=\"category\">kézzel "
          "beállítva</span>",
          "<td><bdi>9.B</bdi> <span class=\"timetable-target-origin is-hand\" data-origin=\"parent\">kézzel "
          "beállítva</span>",
          ">eltávolítva: 9.A</span>"})
      EXPECT_NE(cells.find(shown), std::string::npos) << shown << "\n" << cells;
    // The mark on the page is not enough; the link row itself must also be gone from the table
    // after each visit.
    EXPECT_TRUE(link_to("9.A").empty());
  }
  Session s = app_.db();
  const auto target = s.get(require_table("schedule_targets"), id_of("9.A angol"));
  EXPECT_EQ(std::get<std::string>((*target)["target_category"]), "szakkor");
  EXPECT_EQ(std::get<std::int64_t>((*target)["parent_class_id"]), id_of("9.B"));
}

TEST_F(TimetableProjectRoutes, TheTargetPageIsAWriteAndRefusesAnUnfinishedYear) {
  project("Minta órarend");
  // The first visit succeeds, so the later refusal can be put down to the changed year and not to
  // the project.
  EXPECT_EQ(browser_.get("/timetable/targets").status, 200);
  Session s = app_.db();
  // Marks the school year as not set up. The commit matters, since the route reads the year
  // through a session of its own. The page is then refused with 409 even for a GET, because
  // opening it writes.
  s.update_row(require_table("school_year_workspaces"), year_, {{"setup_completed", std::int64_t{0}}});
  s.commit();
  EXPECT_EQ(api_.get("/timetable/targets").status, 409);
}

// --- Preparation page ------------------------------------------------------------------------------------

TEST_F(TimetableProjectRoutes, ThePreparationPageShowsSourcesChecklistAndTheError) {
  project("KRÉTA órarend", "kreta_imports");
  // Stores the message directly, in place of a failed upload, so the test needs no file. The page
  // shows this text, while the error value in the address sets the attribute.
  app_.set_setting("timetable_last_message", "Nem érkezett feltölthető fájl.");
  const Reply page = browser_.get("/timetable/preparation?error=file");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(page.contains("<title>Órarend - Előkészítés"));
  EXPECT_TRUE(page.contains("data-preparation-error=\"file\""));
  EXPECT_TRUE(page.contains("Nem érkezett feltölthető fájl."));
  EXPECT_TRUE(page.contains("data-checklist-title=\"Tantárgyfelosztás\""));
  EXPECT_TRUE(page.contains("data-source-key=\"ttf\""));
  EXPECT_TRUE(page.contains("id=\"timetable-project-sources\""));
  // A project in this mode gets the source cards but not the block for importing again.
  EXPECT_FALSE(page.contains("data-legacy-reimport"));
  // Without the error parameter the attribute is absent, although the stored message was set
  // earlier in the test.
  EXPECT_FALSE(browser_.get("/timetable/preparation").contains("data-preparation-error"));
}

}  // namespace
}  // namespace dorvas
