/*
 * Checks which answer the request guards give for a combination of installation state, session,
 * path and kind of caller. A table of rows drives run_request_guards with TableFacts, a fake of
 * the stored state, and describe() flattens the answer to one string that is compared with the
 * row. The tests after the table cover what that string leaves out: how often the facts are read,
 * the texts of the answers, and the helpers that recognise JSON callers, deferred routes and
 * wizard requests. The table and the read-count test build new facts per row, so counts don't
 * carry over.
 */
#include "app/app/request_guards.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvas {
namespace {

// The installation's state as the guards read it.
enum class Setup {
  fresh,            // setup not completed, no school year
  completed,        // setup completed, the selected year is set up
  year_unfinished,  // setup completed once, the selected year's setup is not (resume step 4)
  no_year,          // setup completed, no school year selected, no migration state
  migration,        // no school year selected, a migration state is recorded
};

// How the request presents itself. DecisionTable turns this into headers: page sends Accept
// "text/html", json adds application/json to it, and xhr keeps the page's Accept but sends
// X-Requested-With. The last two get different answers in the unfinished-year and migration rows.
enum class GuardCaller { page, json, xhr };

// Derives the facts from one Setup value, so a row can't describe a contradictory state, and
// counts how often each group of facts is asked for.
class TableFacts final : public GuardFacts {
 public:
  // The password is separate from the setup state because the two vary independently: completed
  // without a password is the upgrade case, completed with one is the normal installation.
  TableFacts(Setup setup, bool password) : setup_(setup), password_(password) {}

  SchoolYearFacts school_year() override {
    ++school_year_reads;
    SchoolYearFacts facts;
    // A year counts as selected in two states. The other three report none and differ in the
    // migration state below and in the login facts.
    facts.year_selected = setup_ == Setup::completed || setup_ == Setup::year_unfinished;
    facts.year_setup_completed = setup_ == Setup::completed;
    // A non-empty text is what tells migration from no_year, as their other facts are equal. With
    // a login session, GET /students then redirects to the settings page, while no_year lets it
    // pass.
    facts.migration_state = setup_ == Setup::migration ? "ambiguous_unassigned_data" : "";
    // Filled in for all states, although it shows up only in the redirect for an unfinished year,
    // as step=4 in kUnfinishedYear.
    facts.resume_setup_step = 4;
    return facts;
  }
  LoginFacts login() override {
    ++login_reads;
    // year_unfinished also reports a completed setup: the installation went through the wizard
    // once, and only the selected year is open. Without this its rows would get the answers of a
    // new installation.
    return LoginFacts{password_, setup_ != Setup::fresh};
  }

  // Public so that a test can compare the counts after the guards have run.
  int school_year_reads = 0;
  int login_reads = 0;

 private:
  Setup setup_;
  bool password_;
};

// "pass", "303 <location>", or "<status> <code>".
std::string describe(const std::optional<GuardAnswer>& answer) {
  // No answer means that no guard objected and the request goes on to its route. The title and
  // message of an answer are left out of the string, so AnswersCarryTheTextsOfTheirCodes compares
  // whole answers instead.
  if (!answer) return "pass";
  // The 303 is fixed text here and is not taken from answer->status. The status is printed for the
  // other answers.
  if (answer->is_redirect()) return "303 " + answer->location;
  return std::to_string(answer->status) + " " + answer->code;
}

// The toast is percent-encoded UTF-8 with + for the space. It is the same text that JSON callers
// get as the message of MODULE_DEFERRED.
constexpr const char* kDeferredRedirect =
    "303 /dashboard?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik&toast_type=info";
// The step must agree with resume_setup_step in TableFacts. ResumeStepLandsInTheRedirect uses
// another number to show that it isn't fixed in the guard.
constexpr const char* kUnfinishedYear = "303 /setup?step=4&new_year=1";
// The query carries the same code that a JSON caller gets with the 409.
constexpr const char* kMigrationRedirect = "303 /settings?workspace_error=WORKSPACE_MIGRATION_REQUIRED";

// One request against one state. The strings are literals, so the table can be a static array and
// GuardRequest can refer to or copy them.
struct GuardRow {
  Setup setup;
  bool password;
  // Empty means that the request has no session, which is what kAnonymous stands for.
  std::optional<SessionKind> session;
  const char* method;
  const char* path;
  GuardCaller caller;
  // Written in the notation of describe(). The comparison is by content, because describe()
  // returns a std::string.
  const char* answer;
};

constexpr auto kAuth = SessionKind::authenticated;
constexpr auto kOnboarding = SessionKind::onboarding;
constexpr auto kReset = SessionKind::reset;
// Typed as optional, unlike the three above, because it has no SessionKind to convert from.
constexpr std::optional<SessionKind> kAnonymous = std::nullopt;

// clang-format off
const GuardRow kRows[] = {
    // A new installation: only the public pages and the passwordless wizard steps open.
    {Setup::fresh, false, kAnonymous, "GET", "/dashboard", GuardCaller::page, "303 /setup"},
    {Setup::fresh, false, kAnonymous, "GET", "/dashboard", GuardCaller::json, "403 PASSWORD_SETUP_REQUIRED"},
    {Setup::fresh, false, kAnonymous, "GET", "/setup", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/setup/anything", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "POST", "/setup/institution", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "POST", "/setup/privacy", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "POST", "/setup/password", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "POST", "/setup/year", GuardCaller::json, "pass"},
    {Setup::fresh, false, kAnonymous, "POST", "/setup/enter", GuardCaller::page, "303 /setup"},
    {Setup::fresh, false, kOnboarding, "POST", "/setup/enter", GuardCaller::page, "303 /setup"},
    {Setup::fresh, false, kAnonymous, "POST", "/uploads/student", GuardCaller::page, "303 /setup"},
    {Setup::fresh, false, kAnonymous, "POST", "/uploads/student", GuardCaller::json, "403 PASSWORD_SETUP_REQUIRED"},
    {Setup::fresh, false, kAnonymous, "GET", "/", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/login", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/startup", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/favicon.ico", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/static/css/base.css", GuardCaller::page, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/auth/state", GuardCaller::json, "pass"},
    {Setup::fresh, false, kAnonymous, "GET", "/login/", GuardCaller::page, "303 /setup"},  // trailing slash: not public
    {Setup::fresh, false, kAnonymous, "GET", "/Login", GuardCaller::page, "303 /setup"},   // compared case-sensitively
    {Setup::fresh, false, kReset, "GET", "/auth/reset/password", GuardCaller::page, "pass"},
    // Setup completed without a password: everything else leads to the password upgrade.
    {Setup::completed, false, kAnonymous, "GET", "/students", GuardCaller::page, "303 /auth/upgrade"},
    {Setup::completed, false, kAnonymous, "GET", "/students", GuardCaller::json, "403 PASSWORD_UPGRADE_REQUIRED"},
    {Setup::completed, false, kAnonymous, "GET", "/setup", GuardCaller::page, "303 /auth/upgrade"},
    {Setup::completed, false, kAuth, "GET", "/dashboard", GuardCaller::xhr, "403 PASSWORD_UPGRADE_REQUIRED"},
    {Setup::completed, false, kAnonymous, "GET", "/auth/upgrade", GuardCaller::page, "pass"},
    {Setup::completed, false, kAnonymous, "POST", "/auth/upgrade/password", GuardCaller::page, "pass"},
    {Setup::completed, false, kAnonymous, "GET", "/auth/reset/password", GuardCaller::page, "303 /login"},
    // A configured installation: a login session opens everything.
    {Setup::completed, true, kAnonymous, "GET", "/dashboard", GuardCaller::page, "303 /login"},
    {Setup::completed, true, kAnonymous, "GET", "/dashboard", GuardCaller::json, "401 AUTHENTICATION_REQUIRED"},
    {Setup::completed, true, kAnonymous, "GET", "/dashboard", GuardCaller::xhr, "401 AUTHENTICATION_REQUIRED"},
    {Setup::completed, true, kAnonymous, "GET", "/api/search", GuardCaller::page, "401 AUTHENTICATION_REQUIRED"},
    {Setup::completed, true, kAnonymous, "POST", "/auth/login", GuardCaller::page, "pass"},
    {Setup::completed, true, kAnonymous, "GET", "/auth/reset/request-file", GuardCaller::page, "pass"},
    {Setup::completed, true, kAnonymous, "POST", "/auth/reset/response-code", GuardCaller::page, "pass"},
    {Setup::completed, true, kAuth, "GET", "/dashboard", GuardCaller::page, "pass"},
    {Setup::completed, true, kAuth, "DELETE", "/timetable/cards/7", GuardCaller::json, "pass"},
    {Setup::completed, true, kAuth, "GET", "/students", GuardCaller::page, "pass"},
    {Setup::completed, true, kOnboarding, "GET", "/setup", GuardCaller::page, "pass"},
    {Setup::completed, true, kOnboarding, "POST", "/uploads/employee", GuardCaller::page, "pass"},
    {Setup::completed, true, kOnboarding, "GET", "/uploads/employee", GuardCaller::page, "303 /login"},  // POST only
    {Setup::completed, true, kOnboarding, "GET", "/dashboard", GuardCaller::page, "303 /login"},
    {Setup::completed, true, kReset, "GET", "/dashboard", GuardCaller::page, "303 /login"},
    // The password-reset page opens to a reset session only.
    {Setup::completed, true, kReset, "GET", "/auth/reset/password", GuardCaller::page, "pass"},
    {Setup::completed, true, kReset, "POST", "/auth/reset/password", GuardCaller::page, "pass"},
    {Setup::completed, true, kAuth, "GET", "/auth/reset/password", GuardCaller::page, "303 /login"},
    {Setup::completed, true, kAnonymous, "POST", "/auth/reset/password", GuardCaller::json, "403 RESET_AUTHORIZATION_REQUIRED"},
    // Deferred modules answer whatever the session.
    {Setup::completed, true, kAnonymous, "GET", "/kirstat/pdf", GuardCaller::page, kDeferredRedirect},
    {Setup::completed, true, kAuth, "GET", "/kirstat", GuardCaller::page, kDeferredRedirect},
    {Setup::completed, true, kAuth, "POST", "/reports/poc/vezettoi", GuardCaller::json, "403 MODULE_DEFERRED"},
    {Setup::completed, true, kAnonymous, "GET", "/reports", GuardCaller::xhr, "403 MODULE_DEFERRED"},
    {Setup::fresh, false, kAnonymous, "GET", "/reports/x", GuardCaller::page, kDeferredRedirect},
    {Setup::completed, true, kAuth, "GET", "/kirstatx", GuardCaller::page, "pass"},  // no "/" after the prefix
    {Setup::completed, true, kAnonymous, "GET", "/reportsfoo", GuardCaller::page, "303 /login"},
    // A selected year whose setup is unfinished keeps logged-in callers in the wizard.
    {Setup::year_unfinished, true, kAuth, "GET", "/students", GuardCaller::page, kUnfinishedYear},
    {Setup::year_unfinished, true, kAuth, "GET", "/students", GuardCaller::json, "409 WORKSPACE_SETUP_INCOMPLETE"},
    {Setup::year_unfinished, true, kAuth, "GET", "/students", GuardCaller::xhr, kUnfinishedYear},  // X-Requested-With does not count here
    {Setup::year_unfinished, true, kAuth, "GET", "/api/search", GuardCaller::page, "409 WORKSPACE_SETUP_INCOMPLETE"},
    {Setup::year_unfinished, true, kAuth, "GET", "/data", GuardCaller::page, kUnfinishedYear},
    {Setup::year_unfinished, true, kAuth, "POST", "/data/backup", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "GET", "/settings", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "POST", "/settings/sites/3", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "POST", "/school-years/3/select", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "GET", "/auth/state", GuardCaller::json, "pass"},
    {Setup::year_unfinished, true, kAuth, "GET", "/", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "GET", "/setup", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "POST", "/imports/student/import", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kAuth, "POST", "/imports/source_x/import", GuardCaller::page, kUnfinishedYear},
    {Setup::year_unfinished, true, kAuth, "GET", "/kirstat/pdf", GuardCaller::page, kUnfinishedYear},  // the school-year guard first
    {Setup::year_unfinished, true, kAnonymous, "GET", "/kirstat/pdf", GuardCaller::page, kDeferredRedirect},
    {Setup::year_unfinished, true, kOnboarding, "POST", "/imports/employee/import", GuardCaller::page, "pass"},
    {Setup::year_unfinished, true, kOnboarding, "GET", "/dashboard", GuardCaller::page, "303 /login"},
    {Setup::year_unfinished, true, kReset, "GET", "/students", GuardCaller::page, "303 /login"},
    // Data that predate school years wait for their assignment.
    {Setup::migration, true, kAuth, "GET", "/students", GuardCaller::page, kMigrationRedirect},
    {Setup::migration, true, kAuth, "GET", "/students", GuardCaller::json, "409 WORKSPACE_MIGRATION_REQUIRED"},
    {Setup::migration, true, kAuth, "GET", "/students", GuardCaller::xhr, kMigrationRedirect},
    {Setup::migration, true, kAuth, "GET", "/setup", GuardCaller::page, "pass"},
    {Setup::migration, true, kAuth, "GET", "/settings", GuardCaller::page, "pass"},
    {Setup::migration, true, kAnonymous, "GET", "/students", GuardCaller::page, "303 /login"},
    {Setup::no_year, true, kAuth, "GET", "/students", GuardCaller::page, "pass"},
};
// clang-format on

const char* caller_name(GuardCaller caller) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when GuardCaller grows. The return after the switch covers a value outside the enumerators.
  switch (caller) {
    case GuardCaller::page:
      return "page";
    case GuardCaller::json:
      return "json";
    case GuardCaller::xhr:
      return "xhr";
  }
  return "";
}

// EXPECT_EQ doesn't stop at a mismatch, so one run reports all the rows that differ.
TEST(RequestGuards, DecisionTable) {
  for (const GuardRow& row : kRows) {
    TableFacts facts(row.setup, row.password);
    // application/json comes second in the json caller's Accept, so the rows also show that it is
    // found inside a longer list. The xhr caller's Accept is the page's, which leaves
    // X-Requested-With as the one difference between them.
    const GuardRequest request{row.method, row.path,
                               row.caller == GuardCaller::json ? "text/html, application/json" : "text/html",
                               row.caller == GuardCaller::xhr ? "XMLHttpRequest" : "", row.session};
    // The streamed text repeats the row's inputs, because the line number of a failure is the same
    // for all rows. The setup appears as its position in the enum: 0 is fresh, 4 is migration.
    EXPECT_EQ(describe(run_request_guards(request, facts)), row.answer)
        << row.method << " " << row.path << " setup=" << static_cast<int>(row.setup)
        << " password=" << row.password
        << " session=" << (row.session ? session_kind_name(*row.session) : "none")
        << " caller=" << caller_name(row.caller);
  }
}

// State and password are the same in all cases, so the counts depend on session and path. An
// anonymous or reset session is turned away without a school-year read, and an onboarding session
// causes one on /setup but none on /students. The login facts are read once even for a static
// file.
TEST(RequestGuards, SchoolYearIsReadOnlyForExaminedRequestsAndLoginFactsAlways) {
  struct Case {
    std::optional<SessionKind> session;
    const char* method;
    const char* path;
    // Expected number of school_year() calls; the expected login() count is 1 throughout.
    int school_year_reads;
  };
  const Case cases[] = {
      {kAnonymous, "GET", "/students", 0},
      {kReset, "GET", "/students", 0},
      {kOnboarding, "GET", "/students", 0},
      {kOnboarding, "GET", "/setup", 1},
      {kAuth, "GET", "/students", 1},
      {kAuth, "GET", "/settings", 0},
      {kAuth, "GET", "/static/css/base.css", 0},
  };
  for (const Case& c : cases) {
    // New facts per case, so both counters start at 0.
    TableFacts facts(Setup::completed, true);
    run_request_guards(GuardRequest{c.method, c.path, "", "", c.session}, facts);
    EXPECT_EQ(facts.school_year_reads, c.school_year_reads) << c.path;
    EXPECT_EQ(facts.login_reads, 1) << c.path;
  }
}

// Compares complete answers, including the two texts at the end that describe() drops. The guards
// are called one at a time here, so each text is tied to the guard that produces it.
TEST(RequestGuards, AnswersCarryTheTextsOfTheirCodes) {
  TableFacts unfinished(Setup::year_unfinished, true);
  // Accept and X-Requested-With are empty, so the /api/ path alone makes this a JSON caller who
  // gets 409 instead of the redirect.
  EXPECT_EQ(enforce_workspace_read_access(GuardRequest{"GET", "/api/search", "", "", kAuth}, unfinished),
            (GuardAnswer{409, "", "WORKSPACE_SETUP_INCOMPLETE", "A tanév beállítása még nem fejeződött be",
                         "A folytatáshoz fejezze be a tanulói és alkalmazotti importot."}));
  TableFacts migration(Setup::migration, true);
  EXPECT_EQ(enforce_workspace_read_access(GuardRequest{"GET", "/api/search", "", "", kAuth}, migration),
            (GuardAnswer{409, "", "WORKSPACE_MIGRATION_REQUIRED", "A tanévi munkatér nem használható",
                         "A korábbi tanévi adatok hozzárendelése még nem történt meg."}));
  TableFacts ready(Setup::completed, true);
  // An authenticated session doesn't open a deferred module. The text goes in the message and the
  // title stays empty.
  EXPECT_EQ(enforce_application_authentication(GuardRequest{"GET", "/kirstat", "application/json", "", kAuth},
                                               ready),
            (GuardAnswer{403, "", "MODULE_DEFERRED", "", "Később érkezik"}));
  // Both texts are empty, so the code is all that a caller has to tell this answer by.
  EXPECT_EQ(enforce_application_authentication(
                GuardRequest{"GET", "/students", "application/json", "", kAnonymous}, ready),
            (GuardAnswer{401, "", "AUTHENTICATION_REQUIRED", "", ""}));
}

TEST(RequestGuards, ResumeStepLandsInTheRedirect) {
  class StepFacts final : public GuardFacts {
   public:
    // A year is selected but not set up, without a migration state, and the wizard resumes at step
    // 6. TableFacts always says 4, so it could not show that the step is carried over.
    SchoolYearFacts school_year() override { return SchoolYearFacts{true, false, "", 6}; }
    LoginFacts login() override { return LoginFacts{true, true}; }
  } facts;
  EXPECT_EQ(describe(run_request_guards(GuardRequest{"GET", "/students", "", "", kAuth}, facts)),
            "303 /setup?step=6&new_year=1");
}

// The two tests agree on the /api/ prefix and on Accept, and differ on X-Requested-With: the
// general one accepts it, the school-year one ignores it. That is why an xhr caller gets 401
// without a login but a redirect for an unfinished year.
TEST(RequestGuards, JsonCallerTests) {
  struct Case {
    const char* path;
    const char* accept;
    const char* requested_with;
    bool wants_json;
    bool school_year_json;
  };
  // The X-Requested-With value is compared as a whole without regard to case, so "xmlhttprequest"
  // counts and "XMLHttpRequest2" does not. Accept works the other way round: application/json may
  // stand anywhere in it, but in lower case.
  const Case cases[] = {
      {"/api/search", "", "", true, true},
      {"/api", "", "", false, false},  // "/api/" with its slash
      {"/students", "text/html,application/json;q=0.9", "", true, true},
      {"/students", "Application/JSON", "", false, false},  // the Accept test is case-sensitive
      {"/students", "", "XMLHttpRequest", true, false},
      {"/students", "", "xmlhttprequest", true, false},
      {"/students", "", "XMLHttpRequest2", false, false},
      {"/students", "text/html", "", false, false},
  };
  for (const Case& c : cases) {
    const GuardRequest request{"GET", c.path, c.accept, c.requested_with, std::nullopt};
    EXPECT_EQ(_wants_json(request), c.wants_json) << c.path << " " << c.accept << " " << c.requested_with;
    EXPECT_EQ(wants_json_for_school_year(request), c.school_year_json)
        << c.path << " " << c.accept << " " << c.requested_with;
  }
}

// A prefix matches the path itself or the path followed by "/". So /kirstat and /kirstat/pdf
// match, while /kirstatx, another letter case and a prefix in the middle of the path do not.
TEST(RequestGuards, RouteEntitlementMatchesWholePrefixSegments) {
  EXPECT_EQ(route_entitlement("GET", "/kirstat"), RouteEntitlement{"kirstat"});
  EXPECT_EQ(route_entitlement("POST", "/kirstat/pdf"), RouteEntitlement{"kirstat"});
  EXPECT_EQ(route_entitlement("GET", "/reports/poc/vezettoi"), RouteEntitlement{"reports"});
  // The state is checked on its own, since the comparisons above name just the module.
  EXPECT_EQ(route_entitlement("GET", "/reports/poc/vezettoi")->state, "deferred");
  EXPECT_EQ(route_entitlement("GET", "/kirstatx"), std::nullopt);
  EXPECT_EQ(route_entitlement("GET", "/reportsfoo"), std::nullopt);
  EXPECT_EQ(route_entitlement("GET", "/Reports"), std::nullopt);
  EXPECT_EQ(route_entitlement("GET", "/dashboard/kirstat"), std::nullopt);
}

// A list passed as the third argument replaces the default one. An empty list defers nothing, and
// a list with /reports alone leaves /kirstat/pdf open.
TEST(RequestGuards, TheDeferredModulesAreTheOnesGiven) {
  constexpr DeferredRoutePrefix kReportsOnly[] = {{"/reports", "reports"}};
  EXPECT_EQ(route_entitlement("GET", "/kirstat/pdf", {}), std::nullopt);
  EXPECT_EQ(route_entitlement("GET", "/kirstat/pdf", kReportsOnly), std::nullopt);
  EXPECT_EQ(route_entitlement("GET", "/reports/x", kReportsOnly), RouteEntitlement{"reports"});

  // The login guard lets a page of a module that is not deferred through to its route.
  TableFacts facts(Setup::completed, true);
  // The session must be authenticated: with the module no longer deferred, an anonymous request
  // would be sent to /login and the last check could not see "pass".
  GuardRequest request{"GET", "/kirstat/pdf", "", "", SessionKind::authenticated};
  EXPECT_EQ(describe(run_request_guards(request, facts)), kDeferredRedirect);
  // Same request, same facts: the emptied list is the one change between the two answers.
  request.deferred = {};
  EXPECT_EQ(describe(run_request_guards(request, facts)), "pass");
}

// Under /setup any method counts, and the match is a bare prefix. Uploads and imports need POST,
// in either letter case, and the exact path: a trailing slash or another last segment is refused.
// Paths are compared case-sensitively.
TEST(RequestGuards, SetupWorkflowRequests) {
  EXPECT_TRUE(_is_setup_workflow_request("GET", "/setup"));
  EXPECT_TRUE(_is_setup_workflow_request("DELETE", "/setupx"));  // a prefix without slash
  EXPECT_TRUE(_is_setup_workflow_request("post", "/uploads/student"));
  EXPECT_TRUE(_is_setup_workflow_request("POST", "/imports/employee/import"));
  EXPECT_FALSE(_is_setup_workflow_request("GET", "/uploads/student"));
  EXPECT_FALSE(_is_setup_workflow_request("POST", "/uploads/student/"));
  EXPECT_FALSE(_is_setup_workflow_request("POST", "/imports/student/delete"));
  EXPECT_FALSE(_is_setup_workflow_request("POST", "/Setup"));
}

}  // namespace
}  // namespace dorvas
