// The doors of the application: the start page that sends every visitor where they belong, the login
// page and the login itself, the password upgrade of an installation set up without a password, the
// login state for page scripts, and the two school-year switches.
//
// Every form action answers with a 303 redirect; the pages are auth.html in its "login" and "upgrade"
// modes. An unknown school year is thrown as WorkspaceAccessError and answered by the request
// pipeline's school-year error handler.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app/page_context.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/app/session_cookie.h"
#include "app/app/setup_progress.h"
#include "app/core/logging.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/password_rules.h"
#include "app/services/authentication/security_event.h"
#include "app/services/setup/setup_state.h"

namespace dorvas {
namespace {

using nlohmann::json;

// The values of `error` and `success` that the login page knows, and what it shows for them. Any other
// value is kept in the page's keys but shows nothing: the address is the user's, not ours.
inline constexpr std::string_view LOGIN_ERROR_INCORRECT = "incorrect";
inline constexpr std::string_view LOGIN_SUCCESS_CONFIGURED = "configured";
inline constexpr std::string_view LOGIN_SUCCESS_RESET = "reset";

inline constexpr std::string_view TEXT_INCORRECT_PASSWORD = "Hibás jelszó. Ellenőrizze, és próbálja újra.";
inline constexpr std::string_view TEXT_PASSWORD_CONFIGURED =
    "A jelszó beállítása megtörtént. Most már beléphet vele.";
inline constexpr std::string_view TEXT_PASSWORD_RESET = "Az új jelszó mentése megtörtént. Lépjen be vele.";
// A save that failed for another reason than a rule (the hashing library, the database).
inline constexpr std::string_view TEXT_PASSWORD_NOT_SAVED =
    "A jelszó mentése nem sikerült. Kérjük, próbálja újra.";

// The messages the upgrade page shows from its `error` parameter; anything else shows nothing.
inline constexpr std::string_view UPGRADE_ERRORS[] = {
    PASSWORD_TOO_SHORT, PASSWORD_UPPERCASE_MISSING, PASSWORD_CONFIRMATION_MISMATCH, TEXT_PASSWORD_NOT_SAVED};

std::string setup_resume_address(Session& db) {
  return "/setup?step=" + std::to_string(_resume_setup_step(db));
}

// Where a login session goes next: the wizard's resume step while setup is needed, else the dashboard.
std::string after_login_address(Session& db) {
  return _require_setup(db) ? setup_resume_address(db) : std::string("/dashboard");
}

bool opens_the_application(const std::optional<SessionIdentity>& login) {
  return login && (login->kind == SessionKind::authenticated || login->kind == SessionKind::onboarding);
}

// The alert block of auth.html: {message, type, is_error}, or false for none.
json alert(std::string_view message, std::string_view type) {
  if (message.empty()) return false;
  return {{"message", message}, {"type", type}, {"is_error", type == "danger"}};
}

json login_alert(std::string_view error, std::string_view success) {
  if (error == LOGIN_ERROR_INCORRECT) return alert(TEXT_INCORRECT_PASSWORD, "danger");
  if (success == LOGIN_SUCCESS_CONFIGURED) return alert(TEXT_PASSWORD_CONFIGURED, "success");
  if (success == LOGIN_SUCCESS_RESET) return alert(TEXT_PASSWORD_RESET, "success");
  return false;
}

json upgrade_alert(std::string_view error) {
  for (const std::string_view known : UPGRADE_ERRORS) {
    if (error == known) return alert(known, "danger");
  }
  return false;
}

Response auth_page(const Request& request, RequestContext& context, std::string_view mode, json extra) {
  return Response::html(context.templates().render("auth.html", _auth_context(request.page(), mode, extra)));
}

// `root`.
Response root(const Request&, RequestContext& context) {
  Session& db = context.db();
  if (!password_is_configured(db)) {
    return Response::redirect(setup_marked_completed(db) ? std::string("/auth/upgrade")
                                                         : setup_resume_address(db));
  }
  if (opens_the_application(context.login())) return Response::redirect(after_login_address(db));
  return Response::redirect("/login");
}

// `auth_state`: the first mode that applies, for page scripts.
Response auth_state(const Request&, RequestContext& context) {
  Session& db = context.db();
  const bool password_configured = password_is_configured(db);
  const bool completed = setup_marked_completed(db);
  const auto& login = context.login();
  std::string_view mode = "login";
  if (!password_configured) {
    mode = completed ? "upgrade" : "onboarding";
  } else if (login && login->kind == SessionKind::authenticated) {
    mode = "authenticated";
  } else if (login && login->kind == SessionKind::reset) {
    mode = "reset";
  }
  nlohmann::ordered_json body;
  body["mode"] = mode;
  body["password_configured"] = password_configured;
  body["setup_completed"] = completed;
  return Response::json(body);
}

// `login_page`. Shown also to a caller who has a session already.
Response login_page(const Request& request, RequestContext& context) {
  Session& db = context.db();
  if (!password_is_configured(db)) {
    return Response::redirect(setup_marked_completed(db) ? "/auth/upgrade" : "/setup");
  }
  const std::string error = request.query_param("error").value_or("");
  const std::string success = request.query_param("success").value_or("");
  return auth_page(request, context, "login",
                   {{"title", "Belépés"},
                    {"heading", "Belépés"},
                    {"lead", "Adja meg az alkalmazás jelszavát."},
                    {"error", error},
                    {"success", success},
                    {"alert", login_alert(error, success)}});
}

// `authenticate`. A wrong password writes nothing and counts nothing: there is no lock-out.
Response authenticate(const Request& request, RequestContext& context) {
  Session& db = context.db();
  if (!password_is_configured(db)) return Response::redirect("/");
  if (!verify_password(db, request.form_value("password").value_or(""))) {
    security_event(SecurityEvent::login_failed);
    return Response::redirect("/login?error=incorrect");
  }
  security_event(SecurityEvent::login_succeeded);
  // A session the caller had before stays valid; the cookie now carries the new one.
  const std::string token = context.sessions().create(SessionKind::authenticated);
  Response response = Response::redirect(after_login_address(db));
  _set_session_cookie(response, token);
  return response;
}

// `upgrade_password_page`.
Response upgrade_password_page(const Request& request, RequestContext& context) {
  Session& db = context.db();
  if (password_is_configured(db)) return Response::redirect("/login");
  if (!setup_marked_completed(db)) return Response::redirect("/setup");
  const std::string error = request.query_param("error").value_or("");
  return auth_page(request, context, "upgrade",
                   {{"title", "Jelszó beállítása"},
                    {"heading", "Jelszó beállítása"},
                    {"lead",
                     "Az alkalmazás beállítása elkészült, de még nincs jelszava. Adjon meg egy jelszót, "
                     "amellyel ezután belép."},
                    {"error", error},
                    {"alert", upgrade_alert(error)}});
}

// `upgrade_password`. No session is created: the user logs in with the new password.
Response upgrade_password(const Request& request, RequestContext& context) {
  Session& db = context.db();
  if (password_is_configured(db) || !setup_marked_completed(db)) return Response::redirect("/");
  const std::string password = request.form_value("password").value_or("");
  const std::string confirmation = request.form_value("confirmation").value_or("");
  try {
    set_password(db, password, confirmation, CommitMode::commit);
  } catch (const PasswordValidationError& error) {
    return Response::redirect(with_query_param("/auth/upgrade", "error", error.message()));
  } catch (const std::exception& error) {
    db.rollback();
    module_logger(std::string(AUTHENTICATION_LOGGER))->error("password upgrade not saved: {}", error.what());
    return Response::redirect(with_query_param("/auth/upgrade", "error", TEXT_PASSWORD_NOT_SAVED));
  }
  return Response::redirect("/login?success=configured");
}

std::int64_t workspace_id_of(const Request& request) {
  // The route table lets only whole numbers reach the handler.
  return request.id_param("workspace_id").value_or(0);
}

// `select_school_year`: the selection for this and later requests, until the next switch or start.
Response select_school_year(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const SchoolYearWorkspace workspace = select_school_year_workspace(db, workspace_id_of(request));
  const std::string return_to =
      safe_return_address(request.form_value("return_to").value_or("/dashboard"), "/dashboard");
  if (!workspace.setup_completed) return Response::redirect(setup_resume_address(db) + "&new_year=1");
  return Response::redirect(with_query_param(return_to, "school_year_switched", "1"));
}

// `make_school_year_current`: selected now and opened again by every later start.
Response make_school_year_current(const Request& request, RequestContext& context) {
  select_school_year_workspace(context.db(), workspace_id_of(request), MakeCurrent::yes);
  return Response::redirect("/settings?school_year_current=1");
}

}  // namespace

void register_auth_routes(RouteTable& table) {
  table.add(Method::get, "/", root);
  table.add(Method::get, "/auth/state", auth_state);
  table.add(Method::get, "/login", login_page);
  table.add(Method::post, "/auth/login", authenticate);
  table.add(Method::get, "/auth/upgrade", upgrade_password_page);
  table.add(Method::post, "/auth/upgrade/password", upgrade_password);
  table.add(Method::post, "/school-years/{workspace_id}/select", select_school_year);
  table.add(Method::post, "/school-years/{workspace_id}/make-current", make_school_year_current);
}

}  // namespace dorvas
