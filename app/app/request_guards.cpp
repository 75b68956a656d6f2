/*
 * Decides from a request's method, path, headers and session kind whether it may go on to its
 * route. An empty optional hands the request on, and a filled GuardAnswer ends it.
 * run_request_guards asks the school-year guard first, then the login guard. The first lets a
 * request without a fitting session pass unexamined, so it relies on the second to turn that
 * request away. Database state enters only through GuardFacts, and the path tables below steer
 * both guards.
 */
#include "app/app/request_guards.h"

#include <algorithm>

#include "app/app/navigation.h"
#include "app/app/redirect.h"
#include "app/core/unicode_text.h"
#include "app/db/workspace_access_error.h"

namespace dorvas {
namespace {

// Compared as whole paths, so "/login/" is not public. "/auth/reset/password" is left out because
// it needs a reset session, which the login guard tests before it consults this list.
constexpr std::string_view kPublicPaths[] = {"/",
                                             "/login",
                                             "/startup",
                                             "/favicon.ico",
                                             "/auth/login",
                                             "/auth/state",
                                             "/auth/upgrade",
                                             "/auth/upgrade/password",
                                             "/auth/reset",
                                             "/auth/reset/request",
                                             "/auth/reset/request-file",
                                             "/auth/reset/response",
                                             "/auth/reset/response-code"};

// Plain string prefixes without a segment boundary, unlike _matches_prefix: "/settings" covers the
// page itself and what lies below it. That page must stay exempt, because workspace_error_answer
// redirects there and the school-year guard would otherwise answer its own redirect again, in a
// loop.
constexpr std::string_view kSchoolYearExemptPrefixes[] = {"/static/", "/auth/", "/settings", "/school-years/",
                                                          "/data/"};
constexpr std::string_view kSchoolYearExemptPaths[] = {"/", "/login", "/startup", "/favicon.ico"};

// The POSTs outside "/setup" that belong to the setup workflow (the wizard's two KIR imports).
constexpr std::string_view kSetupWorkflowPosts[] = {"/uploads/student", "/uploads/employee",
                                                    "/imports/student/import", "/imports/employee/import"};

// The setup steps that may be posted before any password exists.
constexpr std::string_view kPasswordlessSetupPosts[] = {"/setup/year", "/setup/privacy", "/setup/password",
                                                        "/setup/institution"};

constexpr std::string_view kResetPasswordPath = "/auth/reset/password";

// N is deduced from the array, so a table can grow without a length to keep in step.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Only `method` is folded to upper case, so `upper` must be given in capitals: "post" matches
// "POST". Differing lengths compare unequal, so "POSTS" does not.
bool is_method(std::string_view method, std::string_view upper) {
  return std::equal(method.begin(), method.end(), upper.begin(), upper.end(),
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; });
}

// A refusal of the login guard: the code alone for a JSON caller, else a redirect.
GuardAnswer refuse(const GuardRequest& request, int status, std::string_view code,
                   std::string_view location) {
  // `status` and `code` reach JSON callers only; a page caller gets a 303 to `location` whatever
  // the status was.
  if (_wants_json(request)) return GuardAnswer{status, "", std::string(code), "", ""};
  return GuardAnswer{SEE_OTHER, _redirect(location).location, "", "", ""};
}

}  // namespace

bool _matches_prefix(std::string_view path, std::string_view prefix) {
  // The size test must precede the index. For the prefix "/reports" the character at index 8
  // decides: '/' in "/reports/poc", but 'f' in "/reportsfoo".
  return path == prefix ||
         (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

std::optional<RouteEntitlement> route_entitlement(std::string_view, std::string_view path,
                                                  std::span<const DeferredRoutePrefix> deferred) {
  // The first matching rule wins, so order matters when prefixes overlap. An empty span defers
  // nothing.
  for (const DeferredRoutePrefix& rule : deferred) {
    if (_matches_prefix(path, rule.prefix)) return RouteEntitlement{std::string(rule.entitlement)};
  }
  return std::nullopt;
}

bool _wants_json(std::string_view path, std::string_view accept, std::string_view requested_with) {
  return path.starts_with("/api/") || accept.find("application/json") != std::string_view::npos ||
         equals_ignoring_ascii_case(requested_with, "xmlhttprequest");
}

bool _wants_json(const GuardRequest& request) {
  return _wants_json(request.path, request.accept, request.requested_with);
}

bool wants_json_for_school_year(const GuardRequest& request) {
  // A script that sends only X-Requested-With therefore gets a redirect from the school-year
  // guard, but JSON from the login guard.
  return request.path.starts_with("/api/") ||
         request.accept.find("application/json") != std::string_view::npos;
}

bool _is_setup_workflow_request(std::string_view method, std::string_view path) {
  if (path.starts_with("/setup")) return true;
  return is_method(method, "POST") && one_of(path, kSetupWorkflowPosts);
}

bool is_public_path(std::string_view path) {
  return path.starts_with("/static/") || one_of(path, kPublicPaths);
}

bool is_school_year_exempt_path(std::string_view path) {
  for (const std::string_view prefix : kSchoolYearExemptPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return one_of(path, kSchoolYearExemptPaths);
}

GuardAnswer workspace_error_answer(bool json_caller, std::string_view code, std::string_view title,
                                   std::string_view message) {
  if (json_caller) return GuardAnswer{409, "", std::string(code), std::string(title), std::string(message)};
  // Only the code travels in the redirect; title and message are dropped for a page caller.
  return GuardAnswer{SEE_OTHER, _redirect(with_query_param("/settings", "workspace_error", code)).location,
                     "", "", ""};
}

std::optional<GuardAnswer> enforce_workspace_read_access(const GuardRequest& request, GuardFacts& facts) {
  const bool setup_workflow = _is_setup_workflow_request(request.method, request.path);
  if (is_school_year_exempt_path(request.path)) return std::nullopt;
  // A reset session, no session, or an onboarding session outside the setup workflow leaves here
  // before the database is read.
  const bool examined = request.session == SessionKind::authenticated ||
                        (request.session == SessionKind::onboarding && setup_workflow);
  if (!examined) return std::nullopt;  // the login guard decides about it

  const SchoolYearFacts year = facts.school_year();
  const bool json_caller = wants_json_for_school_year(request);
  if (year.year_selected) {
    // The setup workflow must stay reachable while the year is unfinished, both to finish it and
    // because the redirect below leads to "/setup" itself. With resume_setup_step 3 the target is
    // "/setup?step=3&new_year=1".
    if (year.year_setup_completed || setup_workflow) return std::nullopt;
    if (json_caller) {
      const WorkspaceAccessError error = WorkspaceAccessError::setup_incomplete();
      return GuardAnswer{409, "", error.code(), error.title(), error.message()};
    }
    return GuardAnswer{
        SEE_OTHER,
        _redirect("/setup?step=" + std::to_string(year.resume_setup_step) + "&new_year=1").location, "", "",
        ""};
  }
  // Reached only without a selected year. A non-empty state of whatever value blocks the request,
  // while an empty one lets it pass with no year selected.
  if (!year.migration_state.empty() && !setup_workflow) {
    const WorkspaceAccessError error = WorkspaceAccessError::migration_required();
    return workspace_error_answer(json_caller, error.code(), error.title(), error.message());
  }
  return std::nullopt;
}

std::optional<GuardAnswer> enforce_application_authentication(const GuardRequest& request,
                                                              GuardFacts& facts) {
  const bool setup_workflow = _is_setup_workflow_request(request.method, request.path);
  // Read ahead of the early returns, so public paths and deferred modules cost this read too. The
  // read also creates the authentication row (see LoginFacts), so moving it further down would
  // change when that row appears.
  const LoginFacts login = facts.login();

  // Tested before password and session, so a caller who is not logged in gets this answer as well.
  // The redirect to "/dashboard" then meets both guards as a request of its own.
  if (route_entitlement(request.method, request.path, request.deferred)) {
    if (_wants_json(request)) {
      return GuardAnswer{403, "", std::string(MODULE_DEFERRED), "", std::string(DEFERRED_MESSAGE)};
    }
    return GuardAnswer{SEE_OTHER, _redirect(with_toast("/dashboard", DEFERRED_MESSAGE, "info")).location, "",
                       "", ""};
  }

  // Accepts a reset session and no other kind, not even an authenticated one. It stands before the
  // password checks, so a reset session passes whether or not a password is configured.
  if (request.path == kResetPasswordPath) {
    if (request.session == SessionKind::reset) return std::nullopt;
    return refuse(request, 403, RESET_AUTHORIZATION_REQUIRED, "/login");
  }

  if (is_public_path(request.path)) return std::nullopt;

  // Without a password the session kind plays no part. A completed setup leads to "/auth/upgrade",
  // which is public, and an unfinished one to "/setup", which a GET may open, so neither redirect
  // loops.
  if (!login.password_configured) {
    if (login.setup_completed) return refuse(request, 403, PASSWORD_UPGRADE_REQUIRED, "/auth/upgrade");
    // The workflow's uploads and imports lie outside "/setup", so they wait for a password: a POST
    // to "/uploads/student" is refused here although setup_workflow is true.
    const bool passwordless_step =
        request.path.starts_with("/setup") &&
        (is_method(request.method, "GET") || one_of(request.path, kPasswordlessSetupPosts));
    if (setup_workflow && passwordless_step) return std::nullopt;
    return refuse(request, 403, PASSWORD_SETUP_REQUIRED, "/setup");
  }

  if (request.session == SessionKind::authenticated) return std::nullopt;
  // A reset session falls through to the refusal, as does an onboarding session outside the setup
  // workflow. For example, onboarding on "/dashboard" gives a JSON caller 401 and a page caller a
  // redirect to "/login".
  if (request.session == SessionKind::onboarding && setup_workflow) return std::nullopt;
  return refuse(request, 401, AUTHENTICATION_REQUIRED, "/login");
}

std::optional<GuardAnswer> run_request_guards(const GuardRequest& request, GuardFacts& facts) {
  // When this guard answers, the login guard does not run and the login facts are not read.
  if (auto answer = enforce_workspace_read_access(request, facts)) return answer;
  return enforce_application_authentication(request, facts);
}

}  // namespace dorvas
