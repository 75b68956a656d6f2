#pragma once
// The two request guards, which decide before any route runs whether a request may reach it:
//   1. the school-year guard (`enforce_workspace_read_access`) keeps logged-in requests away from a
//      school year whose setup is unfinished, and away from all school-year data while the data that
//      predate school years wait for their assignment;
//   2. the login guard (`enforce_application_authentication`) lets only the public pages through without
//      a session, sends an installation without a password to the setup wizard or to the password
//      upgrade, lets an onboarding session reach the setup workflow only, and answers every request into
//      a deferred module (KIR-STAT, reports).
// A request meets them in this order; the first that answers ends the request.
//
// The decisions are pure functions of the request's facts and of what the database holds (GuardFacts),
// so they are tested as one table; the HTTP assembly reads the facts through short database sessions of
// their own. Each guard asks for its facts only when a branch needs them.
//
// Paths are the decoded path part of the address, compared exactly and case-sensitively; the query plays
// no part. Pure apart from GuardFacts; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/services/authentication/session_store.h"

namespace dorvas {

// The deferred modules, tried in this order: a path prefix and the module key.
struct DeferredRoutePrefix {
  std::string_view prefix;
  std::string_view entitlement;
};
inline constexpr DeferredRoutePrefix _DEFERRED_ROUTE_PREFIXES[] = {{"/kirstat", "kirstat"},
                                                                   {"/reports", "reports"}};

// What the guards read of a request.
struct GuardRequest {
  std::string_view method;          // as sent; compared in upper case where a method matters
  std::string_view path;            // decoded path
  std::string_view accept;          // the Accept header, "" when absent
  std::string_view requested_with;  // the X-Requested-With header, "" when absent
  // The kind of the cookie's session; none without a cookie, or for an unknown, expired or discarded
  // token.
  std::optional<SessionKind> session;
  // The deferred modules in force: the application's option (AppOptions, application.h).
  std::span<const DeferredRoutePrefix> deferred = _DEFERRED_ROUTE_PREFIXES;
};

// The school-year facts: read in one short session when the school-year guard examines a request.
struct SchoolYearFacts {
  bool year_selected = false;
  bool year_setup_completed = false;  // of the selected year
  std::string migration_state;        // the global school_year_workspace_migration_state, "" when unset
  int resume_setup_step = 2;          // `_resume_setup_step`; used while the selected year is unfinished
};

// The login facts: read in one short session on every request that reaches the login guard.
struct LoginFacts {
  bool password_configured = false;  // `password_is_configured` (creates the authentication row)
  bool setup_completed = false;      // the global setting setup_completed equals "true"
};

class GuardFacts {
 public:
  virtual ~GuardFacts() = default;
  virtual SchoolYearFacts school_year() = 0;
  virtual LoginFacts login() = 0;
};

// A guard's answer to a request it refuses: a redirect (status 303, `location`) for page callers, or a
// JSON body {"error": {"code": ..., ["title": ...,] ["message": ...]}} with `status` for JSON callers.
struct GuardAnswer {
  int status = 303;
  std::string location;  // the redirect target (already encoded) when status is 303
  std::string code;      // JSON answers
  std::string title;     // JSON answers of school-year errors; "" otherwise
  std::string message;   // JSON answers of school-year errors and of a deferred module; "" otherwise

  bool is_redirect() const { return status == 303; }
  bool operator==(const GuardAnswer&) const = default;
};

// Guard codes.
inline constexpr std::string_view AUTHENTICATION_REQUIRED = "AUTHENTICATION_REQUIRED";
inline constexpr std::string_view PASSWORD_SETUP_REQUIRED = "PASSWORD_SETUP_REQUIRED";
inline constexpr std::string_view PASSWORD_UPGRADE_REQUIRED = "PASSWORD_UPGRADE_REQUIRED";
inline constexpr std::string_view RESET_AUTHORIZATION_REQUIRED = "RESET_AUTHORIZATION_REQUIRED";
inline constexpr std::string_view MODULE_DEFERRED = "MODULE_DEFERRED";

// The rule a path falls under.
struct RouteEntitlement {
  std::string entitlement;  // the module key
  std::string state{"deferred"};
  bool operator==(const RouteEntitlement&) const = default;
};

// The path equals `prefix`, or begins with `prefix` followed by "/".
bool _matches_prefix(std::string_view path, std::string_view prefix);

// The first prefix of `deferred` that the path matches (the method plays no part), or none: under the
// default prefixes "/kirstat", "/kirstat/pdf" and "/reports/poc/vezettoi" fall under a rule, "/kirstatx"
// and "/reportsfoo" do not.
std::optional<RouteEntitlement> route_entitlement(
    std::string_view method, std::string_view path,
    std::span<const DeferredRoutePrefix> deferred = _DEFERRED_ROUTE_PREFIXES);

// A JSON caller: the path begins with "/api/", or the Accept header contains "application/json" (exact,
// case-sensitive), or X-Requested-With equals "xmlhttprequest" in any letter case. Used by the login
// guard, the deferred-module answer and the school-year error handler.
bool _wants_json(std::string_view path, std::string_view accept, std::string_view requested_with);
bool _wants_json(const GuardRequest& request);

// The school-year guard's narrower test: the path begins with "/api/" or the Accept header contains
// "application/json"; X-Requested-With plays no part.
bool wants_json_for_school_year(const GuardRequest& request);

// Every request whose path begins with "/setup" (any method), and a POST to exactly "/uploads/student",
// "/uploads/employee", "/imports/student/import" or "/imports/employee/import".
bool _is_setup_workflow_request(std::string_view method, std::string_view path);

// Public for the login guard: "/static/..." and exactly "/", "/login", "/startup", "/favicon.ico",
// "/auth/login", "/auth/state", "/auth/upgrade", "/auth/upgrade/password", "/auth/reset",
// "/auth/reset/request", "/auth/reset/request-file", "/auth/reset/response", "/auth/reset/response-code".
bool is_public_path(std::string_view path);

// Exempt from the school-year guard: paths beginning with "/static/", "/auth/", "/settings",
// "/school-years/" or "/data/", and exactly "/", "/login", "/startup", "/favicon.ico".
bool is_school_year_exempt_path(std::string_view path);

// The school-year guard: none to hand the request on, or its answer. Reads facts.school_year() only for
// a path that is not exempt and a session that is authenticated, or onboarding on a setup-workflow
// request.
std::optional<GuardAnswer> enforce_workspace_read_access(const GuardRequest& request, GuardFacts& facts);

// The login guard: none to hand the request on, or its answer. Reads facts.login() for every request.
std::optional<GuardAnswer> enforce_application_authentication(const GuardRequest& request, GuardFacts& facts);

// Both guards in order: the school-year guard, then the login guard.
std::optional<GuardAnswer> run_request_guards(const GuardRequest& request, GuardFacts& facts);

// The answer for a school-year access error (`message`, `code`, `title`): 409 with code, title and
// message for a JSON caller, otherwise a redirect to "/settings?workspace_error=<code>" (form-encoded).
GuardAnswer workspace_error_answer(bool json_caller, std::string_view code, std::string_view title,
                                   std::string_view message);

}  // namespace dorvas
