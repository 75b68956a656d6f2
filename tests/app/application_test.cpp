// The assembled application through its real HTTP server: start-up, the guards over the database, the
// loopback refusals, the cookie, the static files and the frame's pages.

#include "app/app/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app/static_files.h"
#include "app/core/app_dirs.h"
#include "app/db/settings.h"
#include "tests/support/http_harness.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using testing::read_file;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

TEST(Application, StartUpBringsTheDatabaseUpAndAddsTheDefaultSettings) {
  TestApp app;
  // The harness's data folder stands in for the user's, and the application makes its own
  // DORVAS/data folder under it.
  EXPECT_TRUE(std::filesystem::exists(app.app_data_dir() / "DORVAS" / "data" / "app.db"));
  Session session = app.db();
  // The fallback "missing" tells a row that holds "false" apart from a row that was not written.
  EXPECT_EQ(get_setting(session, "setup_completed", "missing"), "false");
  EXPECT_EQ(get_setting(session, "app_version", ""), APP_VERSION);
}

// One running application is taken through the states of an installation in order, and each block
// builds on the state the block before it left. Requests are repeated with the same clients, so a
// guard that remembered an earlier decision would fail here.
TEST(Application, GuardsDecideOnWhatTheDatabaseHolds) {
  TestApp app;
  TestClient anonymous = app.client();
  // A new installation: the wizard, and only its passwordless steps.
  EXPECT_EQ(summary(anonymous.get("/dashboard")), "303 /setup");
  // 404 rather than a redirect shows that the guard lets wizard addresses through to the routing,
  // even with no password.
  EXPECT_EQ(summary(anonymous.get("/setup/no-such-step?step=2")), "404");
  EXPECT_EQ(summary(anonymous.post_form("/uploads/student")), "303 /setup");
  EXPECT_EQ(summary(anonymous.get("/startup")), "200");

  // Setup completed, still no password: the upgrade.
  app.set_setup_completed(true);
  EXPECT_EQ(summary(anonymous.get("/dashboard")), "303 /auth/upgrade");
  // A JSON caller gets the refusal as a status and an error code instead of a redirect it could
  // not use.
  EXPECT_EQ(summary(app.client().as_json().get("/dashboard")),
            R"(403 {"error":{"code":"PASSWORD_UPGRADE_REQUIRED"}})");

  // A password: a login session is needed, and takes effect on the very next request.
  app.mark_password_configured();
  // The year is added as finished and becomes the selected one, so the login is the sole thing
  // still lacking.
  app.add_school_year("2026/2027", true);
  EXPECT_EQ(summary(anonymous.get("/dashboard")), "303 /login");
  EXPECT_EQ(summary(app.client().as_xhr().get("/dashboard")),
            R"(401 {"error":{"code":"AUTHENTICATION_REQUIRED"}})");
  TestClient user = app.client();
  user.log_in_as(SessionKind::authenticated);
  EXPECT_EQ(user.get("/dashboard").status, 200);

  // A school year whose setup is not finished keeps the user in the wizard.
  app.add_school_year("2027/2028", false);
  // Adding the year also selects it, which is why the same session is now led back to the wizard.
  EXPECT_EQ(summary(user.get("/dashboard")), "303 /setup?step=4&new_year=1");
  // Settings addresses pass the unfinished-year guard and reach the routing, which does not know
  // this page.
  EXPECT_EQ(summary(user.get("/settings/no-such-page")), "404");
  TestClient user_json = app.client().as_json();
  // The cookie is copied, so both clients act in one login session and differ just in how they
  // ask.
  user_json.set_cookie("dorvas_session", *user.cookie("dorvas_session"));
  EXPECT_EQ(
      summary(user_json.get("/dashboard")),
      R"(409 {"error":{"code":"WORKSPACE_SETUP_INCOMPLETE","title":"A tanév beállítása még nem fejeződött be",)"
      R"("message":"A folytatáshoz fejezze be a tanulói és alkalmazotti importot."}})");
  TestClient user_xhr = app.client().as_xhr();
  user_xhr.set_cookie("dorvas_session", *user.cookie("dorvas_session"));
  // The unfinished year answers this kind of caller with the redirect, although the missing login
  // above answered it with a 401 error.
  EXPECT_EQ(summary(user_xhr.get("/dashboard")), "303 /setup?step=4&new_year=1");

  // No year selected and data waiting for their assignment: the settings page explains.
  app.clear_school_year_selection();
  app.set_setting("school_year_workspace_migration_state", "ambiguous_unassigned_data");
  EXPECT_EQ(summary(user.get("/dashboard")), "303 /settings?workspace_error=WORKSPACE_MIGRATION_REQUIRED");
  EXPECT_EQ(
      summary(user_json.get("/dashboard")),
      R"(409 {"error":{"code":"WORKSPACE_MIGRATION_REQUIRED","title":"A tanévi munkatér nem használható",)"
      R"("message":"A korábbi tanévi adatok hozzárendelése még nem történt meg."}})");
}

// An anonymous browser is redirected with a notice, and a logged-in JSON caller gets 403 with a
// code. Both answers come from the deferral itself and not from the login guard.
TEST(Application, DeferredModulesAnswerWhateverTheSession) {
  TestApp app;
  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2026/2027", true);
  TestClient anonymous = app.client();
  std::vector<std::string> visited;
  const Reply landed = anonymous.get_following("/kirstat/pdf", &visited);
  // Stops the test before the two elements are read if fewer redirects were followed.
  ASSERT_GE(visited.size(), 2u);
  EXPECT_EQ(visited[0], "/dashboard?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik&toast_type=info");
  EXPECT_EQ(visited[1], "/login") << "the dashboard sends the anonymous caller on to the login";
  TestClient user = app.client().as_json();
  user.log_in_as(SessionKind::authenticated);
  EXPECT_EQ(summary(user.post_form("/reports/poc/vezettoi")),
            R"(403 {"error":{"code":"MODULE_DEFERRED","message":"Később érkezik"}})");
}

TEST(Application, TheDashboardShowsTheNoticeOfItsAddressInTheLayout) {
  TestApp app;
  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2026/2027", true);
  TestClient user = app.client();
  user.log_in_as(SessionKind::authenticated);
  // This is the address a deferred module redirects to, so the test covers the second half of that
  // path: the encoded text decoded and shown in the page.
  const Reply page = user.get("/dashboard?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik&toast_type=info");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type(), "text/html; charset=utf-8");
  EXPECT_TRUE(page.contains("<title>Kezdőlap · DORVAS</title>"));
  EXPECT_TRUE(page.contains("Később érkezik"));
  EXPECT_TRUE(page.contains("toast-info"));
  EXPECT_TRUE(page.contains("href=\"/imports\"")) << "the navigation menu";
  EXPECT_TRUE(page.contains("2026/2027")) << "the selected school year";
}

// No school year is added, yet the answer is the login: the session is checked before the
// workspace.
TEST(Application, AnUnknownOrStaleSessionCookieCountsAsNone) {
  TestApp app;
  app.set_setup_completed(true);
  app.mark_password_configured();
  TestClient browser = app.client();
  browser.set_cookie("dorvas_session", "not-a-token-of-this-run");
  EXPECT_EQ(summary(browser.get("/dashboard")), "303 /login");
  const std::string token = browser.log_in_as(SessionKind::authenticated);
  // The token is dropped on the server alone; the browser goes on sending it, as after a logout
  // elsewhere.
  app.app().sessions().discard(token);
  EXPECT_EQ(summary(browser.get("/dashboard")), "303 /login");
}

// The Host has to name this machine with the server's own port, for reads too. The Origin matters
// for requests that change something: the same foreign origin passes with GET and is refused with
// POST.
TEST(Application, RefusesRequestsForAnotherHostOrFromAnotherSite) {
  TestApp app;
  TestClient browser = app.client();
  const std::string port = std::to_string(app.port());
  struct Case {
    const char* method;
    std::string host;
    std::string origin;
    int status;
  };
  // The DELETE row appends a digit to the port, so 8123 becomes 81230. That origin begins with a
  // permitted address and would slip through a prefix comparison.
  const Case cases[] = {
      {"GET", "127.0.0.1:" + port, "", 200},
      {"GET", "localhost:" + port, "", 200},
      {"GET", "evil.example:" + port, "", 403},
      {"GET", "127.0.0.1:1", "", 403},
      {"GET", "127.0.0.1:" + port, "https://evil.example", 200},
      {"POST", "127.0.0.1:" + port, "https://evil.example", 403},
      {"POST", "127.0.0.1:" + port, "null", 403},
      {"DELETE", "127.0.0.1:" + port, "http://localhost:" + port + "0", 403},
      {"POST", "127.0.0.1:" + port, "http://127.0.0.1:" + port, 303},  // reaches the login guard
  };
  for (const Case& c : cases) {
    testing::Fields headers = {{"Host", c.host}};
    // An empty origin means the header is left out, not sent empty.
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    // The start-up page answers 200 in a new installation, so a GET shows the host check alone.
    // The other address is met by a guard, so 303 means the request got past the host and origin
    // checks.
    const std::string path = std::string(c.method) == "GET" ? "/startup" : "/setup/nothing-here-but-guards";
    const Reply reply = browser.send(c.method, path, "", "", headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " Host " << c.host << " Origin " << c.origin;
  }
}

// The row is deleted and eight requests arrive together, so several may find it missing at once.
// All have to succeed and exactly one row may remain. Five rounds raise the chance of meeting the
// overlap.
TEST(Application, ConcurrentFirstRequestsAllFindTheAuthenticationRow) {
  TestApp app;
  for (int round = 0; round < 5; ++round) {
    {
      Session session = app.db();
      session.execute_unscoped_sql("DELETE FROM application_authentication");
      // Without the commit the server's own sessions would still see the old row; the block then
      // ends this session before the requests start.
      session.commit();
    }
    constexpr int kBrowserRequests = 8;  // the start-up page pulls its script and icon at once
    std::latch start(kBrowserRequests);
    std::vector<int> statuses(kBrowserRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kBrowserRequests; ++i) {
      // `i` is captured by value because the loop goes on changing it while the threads run. Each
      // thread writes its own element, so the vector needs no lock.
      threads.emplace_back([&, i] {
        TestClient browser = app.client();
        // The client is built before the latch, which keeps the set-up time out of the race: the
        // requests leave when the eighth thread arrives.
        start.arrive_and_wait();
        statuses[static_cast<std::size_t>(i)] = browser.get("/startup").status;
      });
    }
    // Joining first makes the statuses complete and readable from this thread.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(statuses, std::vector<int>(kBrowserRequests, 200)) << "round " << round;
    Session session = app.db();
    EXPECT_EQ(session.query_unscoped_sql("SELECT id FROM application_authentication").size(), 1u);
  }
}

TEST(Application, ServesTheStaticFolderAndTheFavicon) {
  TestApp app;
  TestClient browser = app.client();
  const Reply css = browser.get("/static/css/tokens.css");
  ASSERT_EQ(css.status, 200);
  EXPECT_EQ(css.content_type(), "text/css; charset=utf-8");
  // Compared with the file on disk, so a truncated or converted body fails.
  EXPECT_EQ(css.body, read_file(static_dir() / "css" / "tokens.css"));
  EXPECT_EQ(browser.head("/static/js/host.js").status, 200);
  EXPECT_EQ(browser.get("/static/css/missing.css").status, 404);
  // The dots are percent-encoded here and plain in the next request; neither spelling may lead out
  // of the static folder to the templates.
  EXPECT_EQ(browser.get("/static/%2e%2e/templates/layout.html").status, 404);
  EXPECT_EQ(browser.get("/static/css/../../templates/layout.html").status, 404);

  const Reply icon = browser.get("/favicon.ico");
  ASSERT_EQ(icon.status, 200);
  // The address ends in .ico but the answer is the PNG logo, and the content type has to say so.
  EXPECT_EQ(icon.content_type(), "image/png");
  EXPECT_EQ(icon.body, read_file(static_dir() / "img" / "logo.png"));
}

// Every "/static/..." address a page writes (link, script and module tags).
std::vector<std::string> static_addresses(const std::string& page) {
  // The search includes the opening quote, which at + 1 skips. With quotes at 10 and 30 the
  // address is the 30 - 10 - 1 = 19 characters from 11 on.
  std::vector<std::string> found;
  for (std::size_t at = page.find("\"/static/"); at != std::string::npos;
       at = page.find("\"/static/", at + 1))
    found.push_back(page.substr(at + 1, page.find('"', at + 1) - at - 1));
  return found;
}

TEST(Application, PagesWriteStaticAddressesOfTheCurrentVersionWhichAreCachedForAYear) {
  TestApp app;
  // Without a password /login would redirect instead of showing the page whose addresses are read.
  app.mark_password_configured();
  const std::string root = "/static/v-" + static_version_of(static_dir()) + "/";
  TestClient browser = app.client();
  const Reply login = browser.get("/login");
  ASSERT_EQ(login.status, 200);
  const std::vector<std::string> addresses = static_addresses(login.body);
  // A lower bound, so that the loop below cannot pass by checking nothing.
  ASSERT_GE(addresses.size(), 18u) << "the style sheets and the shell's scripts";
  for (const std::string& address : addresses) {
    EXPECT_TRUE(address.starts_with(root)) << address;
    const Reply file = browser.get(address);
    ASSERT_EQ(file.status, 200) << address;
    EXPECT_EQ(file.header("Cache-Control"), "public, max-age=31536000, immutable") << address;
    // Cutting the root off leaves the path in the folder: "css/tokens.css" from the root followed
    // by "css/tokens.css".
    EXPECT_EQ(file.body, read_file(static_dir() / address.substr(root.size()))) << address;
    // The other headers stay as every answer has them.
    EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff") << address;
    EXPECT_THAT(file.header("Content-Security-Policy"), ::testing::StartsWith("default-src 'self'"))
        << address;

    // Sending the ETag back has to give 304 with an empty body and the same tag, so a browser can
    // keep its copy.
    const Reply again = browser.get(address, {{"If-None-Match", file.header("ETag")}});
    EXPECT_EQ(again.status, 304) << address;
    EXPECT_EQ(again.body, "") << address;
    EXPECT_EQ(again.header("ETag"), file.header("ETag")) << address;
  }
  EXPECT_EQ(browser.head(root + "js/host.js").status, 200);
  // The versioned root follows the same rules as the plain one for missing files and for encoded
  // dots.
  EXPECT_EQ(browser.get(root + "css/missing.css").status, 404);
  EXPECT_EQ(browser.get(root + "%2e%2e/templates/layout.html").status, 404);
}

TEST(Application, ModuleScriptsImportEachOtherByRelativeAddressesSoImportsStayUnderTheVersionedRoot) {
  // A module loaded from /static/v-<version>/js/ finds "./json_post.js" under the same root; a plain
  // "/static/js/..." import would fetch (and instantiate) a second, uncached copy.
  std::size_t imports = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(static_dir() / "js")) {
    if (entry.path().extension() != ".js") continue;
    const std::string text = read_file(entry.path());
    // The pattern is seven characters long with its opening quote, so at + 7 is where the imported
    // address begins. Just double-quoted "from" imports are matched.
    for (std::size_t at = text.find(" from \""); at != std::string::npos;
         at = text.find(" from \"", at + 1)) {
      const std::string specifier = text.substr(at + 7, text.find('"', at + 7) - at - 7);
      EXPECT_TRUE(specifier.starts_with("./") || specifier.starts_with("../"))
          << entry.path().filename() << " imports " << specifier;
      ++imports;
    }
  }
  // Guards the test itself: if the scripts changed their way of importing, the loop would match
  // nothing and pass.
  EXPECT_GT(imports, 20u);
}

}  // namespace
}  // namespace dorvas
