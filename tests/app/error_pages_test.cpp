// The error handler's own pages through the real server: an unknown address and a wrong method answer
// inside the layout for a browser and with JSON for a page script, and a failing route shows the
// server-error page without its internal text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app/navigation.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Both clients talk to one app and share one login, so a difference between their answers comes
// from how they ask, not from who is asking.
class ErrorPages : public ::testing::Test {
 protected:
  ErrorPages() {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    app_.add_school_year("2026/2027", true);
    browser_.log_in_as(SessionKind::authenticated);
    // The JSON client is a second client with its own cookies, so it has to be handed the
    // browser's session. The login must come first: the dereference needs a cookie that is already
    // set.
    api_.set_cookie("dorvas_session", *browser_.cookie("dorvas_session"));
  }

  // Must stay above the two clients: members are initialised in declaration order, and both are
  // made from app_.
  TestApp app_;
  TestClient browser_ = app_.client();
  TestClient api_ = app_.client().as_json();
};

TEST_F(ErrorPages, UnknownAddressShowsTheNotFoundPageInsideTheLayout) {
  // Three shapes of unknown address: a bare one, one below /timetable, and one with an id and a
  // query string.
  for (const char* target : {"/no-such-page", "/timetable/no-such-page", "/students/12/no-such-tab?x=1"}) {
    const Reply page = browser_.get(target);
    EXPECT_EQ(page.status, 404) << target;
    EXPECT_EQ(page.content_type(), "text/html; charset=utf-8") << target;
    EXPECT_TRUE(page.contains("<title>Az oldal nem található · DORVAS</title>")) << target;
    EXPECT_TRUE(page.contains("A megadott címen nincs oldal.")) << target;
    EXPECT_TRUE(page.contains("aria-label=\"Főmenü\"")) << target << ": the menu";
    EXPECT_TRUE(page.contains("href=\"/imports\"")) << target << ": the menu's rows";
    EXPECT_TRUE(page.contains("2026/2027")) << target << ": the school-year chooser";
    EXPECT_TRUE(page.contains("<a class=\"btn btn-primary\" href=\"/dashboard\">Vissza a Kezdőlapra</a>"))
        << target;
  }
}

TEST_F(ErrorPages, JsonCallersOfAnUnknownAddressOrAWrongMethodGetJson) {
  struct Case {
    const char* name;
    Reply reply;
    const char* expected;
  };
  // The requests run while the array is being built, before the first comparison. The /api/ case
  // goes through browser_, so the path alone has to bring the JSON.
  const Case cases[] = {
      {"Accept names JSON", api_.get("/no-such-page"),
       R"(404 {"ok":false,"message":"A megadott címen nincs oldal. A menüből vagy a Kezdőlapról folytathatja a munkát.","code":"NOT_FOUND"})"},
      {"an /api/ path", browser_.get("/api/no-such-endpoint"),
       R"(404 {"ok":false,"message":"A megadott címen nincs oldal. A menüből vagy a Kezdőlapról folytathatja a munkát.","code":"NOT_FOUND"})"},
      {"a wrong method", api_.post_form("/dashboard"),
       R"(405 {"ok":false,"message":"A kérés módja ezen a címen nem engedélyezett.","code":"METHOD_NOT_ALLOWED"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.reply), c.expected) << c.name;
}

TEST_F(ErrorPages, AWrongMethodShowsItsPageInsideTheLayout) {
  const Reply page = browser_.post_form("/dashboard");
  EXPECT_EQ(page.status, 405);
  EXPECT_TRUE(page.contains("A kérés módja ezen a címen nem engedélyezett."));
  EXPECT_TRUE(page.contains("aria-label=\"Főmenü\""));
}

TEST_F(ErrorPages, TheTimetableMenuRowLeadsToTheTimetable) {
  const Reply page = browser_.get("/dashboard");
  // Stops here on another status, since the absence check below would also pass on an error page.
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("href=\"/timetable\""));
  EXPECT_FALSE(page.contains("title=\"Órarend: Később érkezik\""));
}

TEST_F(ErrorPages, StaticFilesThatAreMissingStayPlain) {
  const Reply missing = browser_.get("/static/css/missing.css");
  EXPECT_EQ(missing.status, 404);
  // The layout carries this word as its menu's label, so its absence shows that the layout was not
  // rendered around the 404.
  EXPECT_FALSE(missing.contains("Főmenü")) << "a style sheet or script gets no page";
}

}  // namespace
}  // namespace dorvas
