// The doors of the application through the real server: the start page's routing, the login, the password
// upgrade, the login state for page scripts, the school-year switches and the start-up page.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/logging.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/password_rules.h"
#include "app/services/authentication/security_event.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Meets the password rules, as the upgrade tests set it through the real form. The login tests
// vary it by its last digit and by letter case.
constexpr const char* kPassword = "Titkos-Jelszo1";

// How far the installation is.
enum class Install {
  fresh,                  // no password, setup not completed, no school year
  completed_no_password,  // setup completed, a finished year, no password
  completed,              // setup completed, a finished year, a password
  year_unfinished,        // setup completed, a password, the selected year still in setup
  first_setup_running,    // a password and a year in setup, the first setup not completed
  completed_no_year,      // setup completed, a password, no school year selected
};

// Names the state in failure messages, where gtest would otherwise show a number.
const char* install_name(Install install) {
  switch (install) {
    case Install::fresh:
      return "fresh";
    case Install::completed_no_password:
      return "completed_no_password";
    case Install::completed:
      return "completed";
    case Install::year_unfinished:
      return "year_unfinished";
    case Install::first_setup_running:
      return "first_setup_running";
    case Install::completed_no_year:
      return "completed_no_year";
  }
  // Reached just for a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new state is left out.
  return "?";
}

// Brings a fresh app into `install`; a placeholder hash stands for the password (nothing logs in with it).
void prepare(TestApp& app, Install install) {
  // Expects an untouched app, since nothing is reset here. The second argument of add_school_year
  // tells whether the year's setup is finished, and the added year becomes the selected one.
  switch (install) {
    case Install::fresh:
      return;
    case Install::completed_no_password:
      app.set_setup_completed(true);
      app.add_school_year("2026/2027", true);
      return;
    case Install::completed:
      app.set_setup_completed(true);
      app.add_school_year("2026/2027", true);
      app.mark_password_configured();
      return;
    case Install::year_unfinished:
      app.set_setup_completed(true);
      app.add_school_year("2026/2027", false);
      app.mark_password_configured();
      return;
    case Install::first_setup_running:
      app.add_school_year("2026/2027", false);
      app.mark_password_configured();
      return;
    // Differs from `completed` just by having no school year.
    case Install::completed_no_year:
      app.set_setup_completed(true);
      app.mark_password_configured();
      return;
  }
}

// Reads any setting, not just the selection. Each call opens a session of its own, so it sees what
// the server has committed by then; a missing row reads as "".
std::string selected_setting(TestApp& app, std::string_view key) {
  Session session = app.db();
  return get_setting(session, key, "");
}

// ---- GET / ----------------------------------------------------------------------------------------------

TEST(StartPage, SendsEachVisitorWhereTheyBelong) {
  // Each row is an installation state, the kind of session the browser holds, if any, and the
  // answer in short form: the status, then the address of the redirect.
  struct Case {
    Install install;
    std::optional<SessionKind> session;
    const char* expected;
  };
  const Case cases[] = {
      // No password: the wizard, or the upgrade once setup is completed, whatever the session.
      {Install::fresh, std::nullopt, "303 /setup?step=2"},
      {Install::fresh, SessionKind::onboarding, "303 /setup?step=2"},
      {Install::fresh, SessionKind::authenticated, "303 /setup?step=2"},
      {Install::completed_no_password, std::nullopt, "303 /auth/upgrade"},
      {Install::completed_no_password, SessionKind::authenticated, "303 /auth/upgrade"},
      // A password: sessions that open the application go on, everybody else logs in.
      {Install::completed, std::nullopt, "303 /login"},
      {Install::completed, SessionKind::reset, "303 /login"},
      {Install::completed, SessionKind::authenticated, "303 /dashboard"},
      {Install::completed, SessionKind::onboarding, "303 /dashboard"},
      // Setup needed: the resume step (the year has no import yet), without the new-year flag.
      {Install::year_unfinished, SessionKind::authenticated, "303 /setup?step=4"},
      {Install::year_unfinished, std::nullopt, "303 /login"},
      {Install::first_setup_running, SessionKind::onboarding, "303 /setup?step=4"},
      {Install::completed_no_year, SessionKind::authenticated, "303 /dashboard"},
  };
  for (const Case& c : cases) {
    // Every row gets an application of its own, so no password, year or session carries over from
    // the row before.
    TestApp app;
    prepare(app, c.install);
    TestClient browser = app.client();
    // Without a session kind the browser sends no session cookie at all.
    if (c.session) browser.log_in_as(*c.session);
    SCOPED_TRACE(std::string(install_name(c.install)) + " / " +
                 (c.session ? std::string(session_kind_name(*c.session)) : "no session"));
    EXPECT_EQ(summary(browser.get("/")), c.expected);
  }
}

// Both requests send the same cookie. Just the server's session store changes between them, so the
// start page has to look the token up each time.
TEST(StartPage, ForgetsADiscardedSession) {
  TestApp app;
  prepare(app, Install::completed);
  TestClient browser = app.client();
  const std::string token = browser.log_in_as(SessionKind::authenticated);
  EXPECT_EQ(summary(browser.get("/")), "303 /dashboard");
  app.app().sessions().discard(token);
  EXPECT_EQ(summary(browser.get("/")), "303 /login");
}

// ---- GET /auth/state ------------------------------------------------------------------------------------

TEST(AuthState, AnswersTheFirstModeThatApplies) {
  // The missing password comes first: with none configured the mode is onboarding or upgrade, even
  // for an authenticated session. Once there is a password, the session decides among
  // authenticated, reset and login.
  struct Case {
    Install install;
    std::optional<SessionKind> session;
    const char* expected;
  };
  const Case cases[] = {
      {Install::fresh, std::nullopt,
       R"({"mode":"onboarding","password_configured":false,"setup_completed":false})"},
      {Install::fresh, SessionKind::authenticated,
       R"({"mode":"onboarding","password_configured":false,"setup_completed":false})"},
      {Install::completed_no_password, SessionKind::authenticated,
       R"({"mode":"upgrade","password_configured":false,"setup_completed":true})"},
      {Install::completed, std::nullopt,
       R"({"mode":"login","password_configured":true,"setup_completed":true})"},
      {Install::completed, SessionKind::authenticated,
       R"({"mode":"authenticated","password_configured":true,"setup_completed":true})"},
      {Install::completed, SessionKind::reset,
       R"({"mode":"reset","password_configured":true,"setup_completed":true})"},
      // An onboarding session counts as none once a password exists.
      {Install::first_setup_running, SessionKind::onboarding,
       R"({"mode":"login","password_configured":true,"setup_completed":false})"},
  };
  for (const Case& c : cases) {
    TestApp app;
    prepare(app, c.install);
    TestClient browser = app.client();
    if (c.session) browser.log_in_as(*c.session, "request-1");
    SCOPED_TRACE(install_name(c.install));
    const Reply reply = browser.get("/auth/state");
    ASSERT_EQ(reply.status, 200);
    // A search rather than an equality, so a charset after the type does no harm.
    EXPECT_NE(reply.content_type().find("application/json"), std::string::npos);
    // The body is compared as text, so the order of the keys and the lack of spaces count too.
    EXPECT_EQ(reply.body, c.expected);
  }
}

// ---- GET /login and POST /auth/login -------------------------------------------------------------------

TEST(LoginPage, SendsAnInstallationWithoutPasswordToSetupOrUpgrade) {
  // Three states cover the page's three answers: without a password, the completed setup decides
  // between the wizard and the upgrade; with one, the form is shown.
  struct Case {
    Install install;
    const char* expected;
  };
  for (const Case& c :
       {Case{Install::fresh, "303 /setup"}, Case{Install::completed_no_password, "303 /auth/upgrade"},
        Case{Install::completed, "200"}}) {
    TestApp app;
    prepare(app, c.install);
    SCOPED_TRACE(install_name(c.install));
    EXPECT_EQ(summary(app.client().get("/login")), c.expected);
  }
}

TEST(LoginPage, ShowsTheMessageOfItsAddressAndPostsThePassword) {
  TestApp app;
  prepare(app, Install::completed);
  // The three texts are spelled out here as a user reads them, so a change of wording in the page
  // shows up as a failure.
  const std::string incorrect = "Hibás jelszó. Ellenőrizze, és próbálja újra.";
  const std::string configured = "A jelszó beállítása megtörtént. Most már beléphet vele.";
  const std::string reset = "Az új jelszó mentése megtörtént. Lépjen be vele.";
  struct Case {
    const char* target;
    std::string shown;  // "" when no notice is shown
  };
  // The address carries a short code and the page picks the text for it. The last two rows send
  // free text in place of a code, one of them with markup, and no notice may appear.
  const Case cases[] = {
      {"/login", ""},
      {"/login?error=incorrect", incorrect},
      {"/login?success=configured", configured},
      {"/login?success=reset", reset},
      // Only the page's own messages show; text from the address is never echoed.
      {"/login?error=%3Cb%3EVigy%C3%A1zat%3C%2Fb%3E", ""},
      {"/login?success=Minden+rendben", ""},
  };
  TestClient browser = app.client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply page = browser.get(c.target);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.contains("<form class=\"form\" method=\"post\" action=\"/auth/login\">"));
    EXPECT_TRUE(page.contains("name=\"password\""));
    EXPECT_TRUE(page.contains("href=\"/auth/reset\"")) << "the forgotten-password link";
    // Each row checks all three messages: the expected one has to be there and the other two must
    // not. For "error=incorrect" that is true, false, false; for a row with "" it is false three
    // times.
    for (const std::string& text : {incorrect, configured, reset}) {
      EXPECT_EQ(page.contains(text), text == c.shown) << text;
    }
    // The first word tests the text without its markup, so an escaped echo of the address would be
    // caught as well.
    EXPECT_FALSE(page.contains("Vigyázat")) << "no echo of the address";
    EXPECT_FALSE(page.contains("Minden rendben"));
  }
  // A caller with a session sees the page too.
  TestClient user = app.client();
  user.log_in_as(SessionKind::authenticated);
  EXPECT_EQ(summary(user.get("/login")), "200");
}

// An installation ready for use with a real password, unlike prepare(), whose placeholder cannot
// be logged in with. The tests go through the login form itself.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.set_setup_completed(true);
    app_.add_school_year("2026/2027", true);
    app_.set_password(kPassword);
  }

  // The security events logged while `action` runs.
  std::vector<std::string> security_events_during(const std::function<void()>& action) {
    // The sink is hung on the application's own logger, which works because the server runs in the
    // test's process.
    auto logger = module_logger(std::string(AUTHENTICATION_LOGGER));
    // Keeps the last 16 messages; a single request logs far fewer security events than that.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // The pattern leaves just the message, without time and level, so whole lines can be compared.
    sink->set_pattern("%v");
    logger->sinks().push_back(sink);
    // The action has to wait for its reply before it returns, because the sink is taken off right
    // after it. It must not add sinks of its own, since the last one is what gets removed.
    action();
    logger->sinks().pop_back();
    std::vector<std::string> lines;
    for (std::string line : sink->last_formatted()) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // Other messages of the same logger are left out, so the tests see security events alone.
      if (line.starts_with("security_event=")) lines.push_back(line);
    }
    return lines;
  }

  TestApp app_;
};

// Follows one login through all its traces: the redirect, the logged event, the cookie, the
// server's session and the page it opens.
TEST_F(Login, TheRightPasswordOpensAnAuthenticatedSession) {
  TestClient browser = app_.client();
  Reply reply;
  const auto events = security_events_during([&] {
    reply = browser.post_form("/auth/login", {{"password", kPassword}});
  });
  EXPECT_EQ(summary(reply), "303 /dashboard");
  // Comparing the whole list also shows that no second event was logged.
  EXPECT_EQ(events, std::vector<std::string>{"security_event=login_succeeded"});
  const auto cookies = reply.headers_named("Set-Cookie");
  // Exactly one cookie is set, and the size is asserted before the first is read.
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].starts_with("dorvas_session=")) << cookies[0];
  const auto token = browser.cookie("dorvas_session");
  ASSERT_TRUE(token);
  // The cookie's value is the key of the session store, and the stored identity has the
  // authenticated kind and nothing else set.
  EXPECT_EQ(app_.app().sessions().identity(*token), SessionIdentity{SessionKind::authenticated});
  EXPECT_EQ(summary(browser.get("/dashboard")), "200");
}

// The four rows share one browser, so the failures add up. All give the same answer, so a caller
// cannot tell a missing field from a wrong password.
TEST_F(Login, AWrongPasswordOpensNothingAndDoesNotLockOut) {
  TestClient browser = app_.client();
  struct Case {
    const char* label;
    testing::Fields form;
  };
  const Case cases[] = {
      {"wrong", {{"password", "Titkos-Jelszo2"}}},
      {"other letter case", {{"password", "titkos-jelszo1"}}},
      {"empty", {{"password", ""}}},
      {"no field", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reply reply;
    const auto events = security_events_during([&] { reply = browser.post_form("/auth/login", c.form); });
    EXPECT_EQ(summary(reply), "303 /login?error=incorrect");
    // No session cookie is set on a failure, not even an anonymous one.
    EXPECT_TRUE(reply.headers_named("Set-Cookie").empty());
    EXPECT_EQ(events, std::vector<std::string>{"security_event=login_failed"});
  }
  EXPECT_FALSE(browser.cookie("dorvas_session"));
  EXPECT_EQ(summary(browser.get("/dashboard")), "303 /login");
  // Four failures in a row change nothing for the right password.
  EXPECT_EQ(summary(browser.post_form("/auth/login", {{"password", kPassword}})), "303 /dashboard");
}

// The second login is sent with the first one's cookie. It has to hand out a new token and leave
// the first one valid, as for two open browsers.
TEST_F(Login, TwoLoginsGiveTwoDifferentTokensThatBothStayValid) {
  TestClient browser = app_.client();
  ASSERT_EQ(summary(browser.post_form("/auth/login", {{"password", kPassword}})), "303 /dashboard");
  // An absent cookie becomes "", which would then fail at the dashboard below instead of ending
  // the test here.
  const std::string first = browser.cookie("dorvas_session").value_or("");
  ASSERT_EQ(summary(browser.post_form("/auth/login", {{"password", kPassword}})), "303 /dashboard");
  const std::string second = browser.cookie("dorvas_session").value_or("");
  EXPECT_NE(first, second);
  EXPECT_EQ(second.size(), SESSION_TOKEN_LENGTH);
  for (const std::string& token : {first, second}) {
    // A new client for each token, so the one under test is the only cookie sent.
    TestClient other = app_.client();
    other.set_cookie("dorvas_session", token);
    EXPECT_EQ(summary(other.get("/dashboard")), "200");
  }
}

TEST_F(Login, LeadsToTheResumeStepWhileTheSelectedYearIsInSetup) {
  // The new year becomes the selected one although the finished year from SetUp is still there;
  // the login looks at the selected year alone.
  app_.add_school_year("2027/2028", false);
  TestClient browser = app_.client();
  EXPECT_EQ(summary(browser.post_form("/auth/login", {{"password", kPassword}})), "303 /setup?step=4");
}

// With no password configured there is nothing to compare, so the answer is the start page and not
// "incorrect". From there the visitor is led to the wizard or the upgrade.
TEST(LoginWithoutPassword, ReturnsToTheStartPage) {
  for (const Install install : {Install::fresh, Install::completed_no_password}) {
    TestApp app;
    prepare(app, install);
    TestClient browser = app.client();
    SCOPED_TRACE(install_name(install));
    EXPECT_EQ(summary(browser.post_form("/auth/login", {{"password", kPassword}})), "303 /");
    EXPECT_FALSE(browser.cookie("dorvas_session"));
  }
}

// ---- GET /auth/upgrade and POST /auth/upgrade/password ------------------------------------------------

TEST(UpgradePage, IsOnlyForACompletedSetupWithoutPassword) {
  // The password is looked at before the setup: first_setup_running has one and goes to the login
  // although its setup is not completed.
  struct Case {
    Install install;
    const char* expected;
  };
  for (const Case& c :
       {Case{Install::fresh, "303 /setup"}, Case{Install::completed, "303 /login"},
        Case{Install::first_setup_running, "303 /login"}, Case{Install::completed_no_password, "200"}}) {
    TestApp app;
    prepare(app, c.install);
    SCOPED_TRACE(install_name(c.install));
    const Reply reply = app.client().get("/auth/upgrade");
    EXPECT_EQ(summary(reply), c.expected);
    // The form exists in just one of the four rows; the others are redirects without a page to
    // search.
    if (reply.status == 200) {
      EXPECT_TRUE(reply.contains("action=\"/auth/upgrade/password\""));
      EXPECT_TRUE(reply.contains("name=\"password\""));
      EXPECT_TRUE(reply.contains("name=\"confirmation\""));
    }
  }
}

// Each form that sends both fields breaks a single rule, so the message shows which check spoke.
// The empty form has two equal empty fields and is therefore too short rather than mismatched.
TEST(UpgradePassword, ARuleViolationReturnsWithTheRuleMessageAndWritesNothing) {
  TestApp app;
  prepare(app, Install::completed_no_password);
  struct Case {
    testing::Fields form;
    std::string_view message;
  };
  // "Rövid1" has a capital letter and matches its confirmation, leaving its length as the one
  // fault; "kisbetus-jelszo" is long enough but has no capital.
  const Case cases[] = {
      {{{"password", "Rövid1"}, {"confirmation", "Rövid1"}}, PASSWORD_TOO_SHORT},
      {{{"password", "kisbetus-jelszo"}, {"confirmation", "kisbetus-jelszo"}}, PASSWORD_UPPERCASE_MISSING},
      {{{"password", "Hosszu-Jelszo1"}, {"confirmation", "Hosszu-Jelszo2"}}, PASSWORD_CONFIRMATION_MISMATCH},
      // A missing confirmation is an empty one, which differs.
      {{{"password", "Hosszu-Jelszo1"}}, PASSWORD_CONFIRMATION_MISMATCH},
      {{}, PASSWORD_TOO_SHORT},
  };
  TestClient browser = app.client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    const Reply reply = browser.post_form("/auth/upgrade/password", c.form);
    ASSERT_EQ(reply.status, 303);
    // The message travels in the address, unlike the login page's short codes, and the page shows
    // it after the redirect.
    EXPECT_TRUE(reply.location().starts_with("/auth/upgrade?error=")) << reply.location();
    EXPECT_EQ(reply.location().find(' '), std::string::npos) << "the message is form-encoded";
    // Following the redirect proves the round trip: the text is encoded into the address, decoded
    // and recognised by the page.
    const Reply page = browser.follow(reply);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.contains(c.message));
    Session session = app.db();
    // Checked after every row, so a password written before the rules were applied is noticed at
    // the row that did it.
    EXPECT_FALSE(password_is_configured(session));
  }
  // The page never echoes an unknown text of its address.
  EXPECT_FALSE(browser.get("/auth/upgrade?error=Hamis+%C3%BCzenet").contains("Hamis üzenet"));
}

// After the first success the same form is refused, so the upgrade cannot serve to replace an
// existing password. The user then has to log in, as no session comes with the upgrade.
TEST(UpgradePassword, SetsThePasswordOnceAndSendsToLoginWithoutASession) {
  TestApp app;
  prepare(app, Install::completed_no_password);
  TestClient browser = app.client();
  const Reply done =
      browser.post_form("/auth/upgrade/password", {{"password", kPassword}, {"confirmation", kPassword}});
  // "configured" is the code for which the login page shows its success notice, checked by
  // following the redirect.
  EXPECT_EQ(summary(done), "303 /login?success=configured");
  EXPECT_TRUE(done.headers_named("Set-Cookie").empty()) << "no session is created";
  EXPECT_TRUE(browser.follow(done).contains("A jelszó beállítása megtörtént. Most már beléphet vele."));

  // Afterwards the doors of an installation with a password.
  EXPECT_EQ(summary(browser.get("/auth/upgrade")), "303 /login");
  EXPECT_EQ(summary(browser.get("/")), "303 /login");
  // A valid but different password is sent, so that an overwrite would be visible in the check
  // below.
  EXPECT_EQ(summary(browser.post_form("/auth/upgrade/password",
                                      {{"password", "Masik-Jelszo9"}, {"confirmation", "Masik-Jelszo9"}})),
            "303 /");
  Session session = app.db();
  EXPECT_TRUE(verify_password(session, kPassword)) << "the repeated upgrade changed nothing";
  // The test's session ends before the login request does its own work on the database.
  session.close();
  // The end of the path: the password set through the form is the one the login accepts.
  EXPECT_EQ(summary(browser.post_form("/auth/login", {{"password", kPassword}})), "303 /dashboard");
}

// A new installation gets its password in the wizard; a valid form sent here is turned away to the
// start page and stores nothing.
TEST(UpgradePassword, IsRefusedWhileSetupIsNotCompleted) {
  TestApp app;
  TestClient browser = app.client();
  EXPECT_EQ(summary(browser.post_form("/auth/upgrade/password",
                                      {{"password", kPassword}, {"confirmation", kPassword}})),
            "303 /");
  Session session = app.db();
  EXPECT_FALSE(password_is_configured(session));
}

// ---- POST /school-years/{id}/select and /make-current --------------------------------------------------

class SchoolYearSwitch : public ::testing::Test {
 protected:
  // Three years: one finished and selected, one finished, one still in setup. The third argument,
  // false, adds a year without moving the selection away from the first.
  void SetUp() override {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    current_ = app_.add_school_year("2025/2026", true);
    other_ = app_.add_school_year("2026/2027", true, false);
    unfinished_ = app_.add_school_year("2027/2028", false, false);
    user_.log_in_as(SessionKind::authenticated);
  }

  // Builds addresses such as /school-years/2/make-current.
  std::string path(std::int64_t id, std::string_view action) const {
    return "/school-years/" + std::to_string(id) + "/" + std::string(action);
  }
  // Two settings are kept apart: the year being looked at, and the year that counts as current.
  // Both hold the id as text, hence the std::to_string in the comparisons.
  std::string selected() { return selected_setting(app_, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID); }
  std::string current() { return selected_setting(app_, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID); }
  DateTime opened_at(std::int64_t id) {
    Session session = app_.db();
    const auto workspace = find_school_year_workspace(session, id);
    // An unknown id gives the default DateTime instead of failing.
    return workspace ? workspace->last_opened_at : DateTime{};
  }

  TestApp app_;
  // Declared after app_, because it is initialised from it and members are built in the order of
  // their declaration.
  TestClient user_ = app_.client();
  std::int64_t current_ = 0;
  std::int64_t other_ = 0;
  std::int64_t unfinished_ = 0;
};

// The address to return to is used just when it is a path within the application; anything else
// falls back to the dashboard. In each row the selection moves while the current year stays.
TEST_F(SchoolYearSwitch, SelectsTheYearAndReturnsWithTheSwitchedFlag) {
  struct Case {
    std::optional<std::string> return_to;  // none: the field is not sent
    const char* expected;
  };
  // The flag joins an existing query with "&" and goes before a fragment, since a browser does not
  // send what follows "#". Browsers read "//host" and "/\host" as another host, so a leading slash
  // alone is not enough to accept an address.
  const Case cases[] = {
      {std::nullopt, "303 /dashboard?school_year_switched=1"},
      {"/students", "303 /students?school_year_switched=1"},
      {"/students?q=kiss&page=2", "303 /students?q=kiss&page=2&school_year_switched=1"},
      {"/settings#school-years", "303 /settings?school_year_switched=1#school-years"},
      {"", "303 /dashboard?school_year_switched=1"},
      {"//evil.example/page", "303 /dashboard?school_year_switched=1"},
      {"https://evil.example/", "303 /dashboard?school_year_switched=1"},
      {"/\\evil.example", "303 /dashboard?school_year_switched=1"},
      {"students", "303 /dashboard?school_year_switched=1"},
  };
  // Taken before the first switch, so that the comparison after the loop has an earlier time to
  // measure against.
  const DateTime opened_before = opened_at(other_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.return_to.value_or("(absent)"));
    testing::Fields form;
    // Tells an absent field from an empty one; both end at the dashboard.
    if (c.return_to) form.emplace_back("return_to", *c.return_to);
    EXPECT_EQ(summary(user_.post_form(path(other_, "select"), form)), c.expected);
    EXPECT_EQ(selected(), std::to_string(other_));
    EXPECT_EQ(current(), std::to_string(current_)) << "selecting does not make current";
    EXPECT_EQ(selected_setting(app_, setting_keys::SCHOOL_YEAR), "2026/2027") << "the label is mirrored";
    // Back to the current year for the next row.
    ASSERT_EQ(user_.post_form(path(current_, "select")).status, 303);
  }
  EXPECT_GT(opened_at(other_), opened_before) << "the switch stamps the opening";
}

// The requested return address is ignored, because other pages would send the user back to the
// wizard anyway. The selection is still stored.
TEST_F(SchoolYearSwitch, AYearInSetupLeadsToItsResumeStepWithTheNewYearFlag) {
  EXPECT_EQ(summary(user_.post_form(path(unfinished_, "select"), {{"return_to", "/students"}})),
            "303 /setup?step=4&new_year=1");
  EXPECT_EQ(selected(), std::to_string(unfinished_));
  // The start page leads to the same step, without the flag.
  EXPECT_EQ(summary(user_.get("/")), "303 /setup?step=4");
}

// The chooser of a page posts the return address that page put in it, as the browser would.
TEST_F(SchoolYearSwitch, TheChooserReturnsToItsPageExceptFromTheWizard) {
  // A row tells in which year the page is seen, which page it is, and where choosing the finished
  // year from it should lead.
  struct Case {
    bool in_unfinished_year;  // the page is seen while that year is selected, else the current one
    std::string page;
    std::string expected;
  };
  const Case cases[] = {
      // A finished year chosen in another year's wizard opens its own dashboard, not that wizard again.
      {true, "/setup?step=4&new_year=1", "303 /dashboard?school_year_switched=1"},
      {false, "/students?q=kiss", "303 /students?q=kiss&school_year_switched=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Sets the scene for the row: the wizard page belongs to the unfinished year, the student list
    // to the current one.
    ASSERT_EQ(user_.post_form(path(c.in_unfinished_year ? unfinished_ : current_, "select")).status, 303);
    const Reply page = user_.get(c.page);
    ASSERT_EQ(page.status, 200);
    // The closing quote and bracket are part of the search, so just a form posting to exactly this
    // address is found.
    const std::string form = "action=\"" + path(other_, "select") + "\">";
    const std::size_t at = page.body.find(form);
    ASSERT_NE(at, std::string::npos);
    const std::string field = "name=\"return_to\" value=\"";
    // Searching from `at` on finds the first return field after this form's tag, not one belonging
    // to an earlier year's form. Adding the length of the pattern leads to the value.
    const std::size_t value = page.body.find(field, at) + field.size();
    std::string return_to = page.body.substr(value, page.body.find('"', value) - value);
    // Undoes the escaping as a browser would before posting: "q=a&amp;page=2" becomes
    // "q=a&page=2". The five characters shrink to one on every turn, and the loop ends when none
    // is left.
    for (std::size_t amp; (amp = return_to.find("&amp;")) != std::string::npos;)
      return_to.replace(amp, 5, "&");

    EXPECT_EQ(summary(user_.post_form(path(other_, "select"), {{"return_to", return_to}})), c.expected);
    EXPECT_EQ(selected(), std::to_string(other_));
  }
}

// Unlike selecting, this moves both settings together. The unfinished year is accepted as well and
// leads to the settings page rather than to the wizard.
TEST_F(SchoolYearSwitch, MakeCurrentSelectsAndRecordsTheYearForLaterStarts) {
  for (const std::int64_t id : {other_, unfinished_}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(summary(user_.post_form(path(id, "make-current"))), "303 /settings?school_year_current=1");
    EXPECT_EQ(selected(), std::to_string(id));
    EXPECT_EQ(current(), std::to_string(id));
  }
}

// The id 9999 belongs to none of the three years. A browser is sent to the settings page with the
// code in the address, a JSON caller gets 409 with the same code.
TEST_F(SchoolYearSwitch, AnUnknownYearIsRefusedAndTheSelectionStays) {
  TestClient api = app_.client().as_json();
  // A login of its own, so the JSON answers come from the year check and not from the login guard.
  api.log_in_as(SessionKind::authenticated);
  for (const char* action : {"select", "make-current"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(summary(user_.post_form(path(9999, action), {{"return_to", "/students"}})),
              "303 /settings?workspace_error=WORKSPACE_NOT_FOUND");
    const Reply json = api.post_form(path(9999, action));
    EXPECT_EQ(json.status, 409);
    EXPECT_EQ(json.json()["error"]["code"], "WORKSPACE_NOT_FOUND");
    // Both settings have to keep the first year, so the refusal comes before anything is written.
    EXPECT_EQ(selected(), std::to_string(current_));
    EXPECT_EQ(current(), std::to_string(current_));
  }
  // An id that is no number is refused as malformed input, which is a different answer from an
  // unknown year.
  EXPECT_EQ(user_.post_form("/school-years/abc/select").status, 422) << "not a whole number";
}

// Reset and onboarding sessions count as no login here, although the start page sends an
// onboarding session on to the dashboard in a finished installation.
TEST_F(SchoolYearSwitch, NeedsALoginSession) {
  struct Case {
    std::optional<SessionKind> session;
    bool json;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, false, "303 /login"},
      {std::nullopt, true, R"(401 {"error":{"code":"AUTHENTICATION_REQUIRED"}})"},
      {SessionKind::reset, false, "303 /login"},
      {SessionKind::onboarding, false, "303 /login"},
  };
  for (const Case& c : cases) {
    TestClient caller = app_.client();
    // Changes this client in place, so the login and the requests below keep the JSON form.
    if (c.json) caller.as_json();
    if (c.session) caller.log_in_as(*c.session, "request-1");
    for (const char* action : {"select", "make-current"}) {
      SCOPED_TRACE(std::string(action) + " / " + c.expected);
      EXPECT_EQ(summary(caller.post_form(path(other_, action))), c.expected);
      // The year asked for exists and is finished, so an action that ran before the guard would
      // show up as a changed setting.
      EXPECT_EQ(selected(), std::to_string(current_));
      EXPECT_EQ(current(), std::to_string(current_));
    }
  }
}

// ---- GET /startup and the frame's exit dialog ----------------------------------------------------------

TEST(StartupPage, ShowsTheSplashToEveryVisitorAndGoesOnToTheStartPage) {
  // A new installation and a visitor without a session: the page has to work before any password
  // or school year exists.
  TestApp app;
  const Reply page = app.client().get("/startup");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<title>DORVAS indítása</title>"));
  EXPECT_TRUE(page.contains("Helyi adatbázis előkészítése…"));
  // The address the page's script goes on to; the start page then decides where the visitor
  // belongs.
  EXPECT_TRUE(page.contains("data-continue-to=\"/\""));
  EXPECT_TRUE(page.contains("<script src=\"" + testing::served_static_root() + "/js/host.js\"></script>"));
  EXPECT_TRUE(page.contains("<script src=\"" + testing::served_static_root() + "/js/shell.js\"></script>"));
}

// The login page is requested with a session as well, and still has to carry the dialog: it uses
// the same frame as the dashboard.
TEST(ExitDialog, EveryFramePageOffersItToTheWindowHost) {
  TestApp app;
  prepare(app, Install::completed);
  TestClient user = app.client();
  user.log_in_as(SessionKind::authenticated);
  for (const char* target : {"/dashboard", "/login"}) {
    SCOPED_TRACE(target);
    const Reply page = user.get(target);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.contains("<dialog class=\"dialog app-exit-dialog\" id=\"app-exit-dialog\""));
    EXPECT_TRUE(page.contains("data-app-exit-confirm"));
    EXPECT_TRUE(page.contains("data-app-exit-cancel"));
    // Whole tags are searched for, without attributes such as defer or async, so the browser runs
    // the two scripts in the order they stand in the page.
    const auto host =
        page.body.find("<script src=\"" + testing::served_static_root() + "/js/host.js\"></script>");
    const auto shell =
        page.body.find("<script src=\"" + testing::served_static_root() + "/js/shell.js\"></script>");
    // Both positions have to be real before they are compared, since npos is the largest value and
    // a missing second script would pass as later.
    ASSERT_NE(host, std::string::npos);
    ASSERT_NE(shell, std::string::npos);
    EXPECT_LT(host, shell) << "the host adapter exists before the frame script uses it";
  }
}

}  // namespace
}  // namespace dorvas
