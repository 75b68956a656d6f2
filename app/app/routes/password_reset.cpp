// The password reset through support, as pages: the request page (create a request, download it, paste
// or upload the response), and the new-password page of an accepted response.
//
// A refused response leaves everything as it was and returns to "/auth/reset?error=<code>"; only the code
// travels, the page shows its text. An accepted response opens a reset session (its token replaces the
// browser's cookie) that can reach only "/auth/reset/password". Saving the new password ends every login
// session, this browser's included, so the answer also deletes the cookie.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/page_context.h"
#include "app/app/parameter_error.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/app/session_cookie.h"
#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/password_rules.h"
#include "app/services/password_reset/password_reset.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

constexpr std::string_view kResetTemplate = "auth_reset.html";
constexpr std::string_view kRequestFileName = "dorvas-password-reset-request.json";
// Travels in the address when saving fails for a reason other than a password rule;
// kSaveErrorMessage is what the page then shows.
constexpr std::string_view kSaveError = "save";
constexpr std::string_view kSaveErrorMessage = "Az új jelszó mentése nem sikerült. Kérjük, próbálja újra.";
struct ResetErrorText {
  std::string_view code;
  std::string_view text;
};
// Maps the code carried in the address to the text the page shows. A new refusal code needs a row
// here, or it is shown with the fallback text of error_text.
constexpr ResetErrorText kResetErrorTexts[] = {
    {RESET_ERROR_UNREADABLE, UNREADABLE_RESPONSE_MESSAGE},
    {RESET_ERROR_INVALID, INVALID_RESPONSE_MESSAGE},
    {RESET_ERROR_USED, USED_RESPONSE_MESSAGE},
    {RESET_ERROR_TRUST_UNAVAILABLE, TRUST_UNAVAILABLE_MESSAGE},
    {RESET_ERROR_INVALID_REQUEST, INVALID_REQUEST_MESSAGE},
};

std::string error_text(std::string_view code) {
  for (const ResetErrorText& entry : kResetErrorTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  // An unknown code, such as one typed into the address, gets the general invalid-response text.
  // An empty code would end up here too, so reset_page does not call this function without an
  // error.
  return std::string(INVALID_RESPONSE_MESSAGE);
}

// The page shows a password rule's own text; "save" and anything unknown as the failed save.
std::string password_error_text(std::string_view error) {
  // No error in the address means no message; without this line the page would open with the
  // failed-save text.
  if (error.empty()) return {};
  // The rule's message itself travels in the address, as reset_password_save puts it there, and it
  // must equal one of these constants to be shown. A rule added to the validation but not to this
  // list would appear as a failed save.
  for (const std::string_view rule :
       {PASSWORD_TOO_SHORT, PASSWORD_UPPERCASE_MISSING, PASSWORD_CONFIRMATION_MISMATCH}) {
    if (error == rule) return std::string(rule);
  }
  return std::string(kSaveErrorMessage);
}

std::string optional_time(const std::optional<DateTime>& value) {
  // A time that has not been set becomes an empty string, so the template gets text in either
  // case.
  return value ? stored_datetime_text(*value) : std::string();
}

// The creation time goes out twice, once in its stored form and once formatted for display.
json reset_request_view(const PasswordResetRequest& request) {
  return {{"request_id", request.request_id},
          {"installation_id", request.installation_id},
          {"request_nonce", request.request_nonce},
          {"created_at", stored_datetime_text(request.created_at)},
          {"created_at_display", _format_datetime(Value(request.created_at))},
          {"app_version", request.app_version},
          {"status", request.status},
          {"invalidated_at", optional_time(request.invalidated_at)},
          {"authorized_at", optional_time(request.authorized_at)},
          {"used_at", optional_time(request.used_at)},
          {"is_authorized", request.status == RESET_STATUS_AUTHORIZED}};
}

Response render(const Request& request, RequestContext& context, std::string_view mode, json extra) {
  return Response::html(
      context.templates().render(kResetTemplate, _auth_context(request.page(), mode, extra)));
}

// The authorised request the caller's reset session names, or none.
std::optional<PasswordResetRequest> authorized_request_of(RequestContext& context) {
  const std::optional<SessionIdentity>& login = context.login();
  // A session of another kind, or one without a request id, gives no request, so an ordinary login
  // does not open the new-password page.
  if (!login || login->kind != SessionKind::reset || !login->request_id) return std::nullopt;
  std::optional<PasswordResetRequest> request = find_reset_request(context.db(), *login->request_id);
  // The status is read from the database on each call and not remembered in the session. A reset
  // session whose request is no longer authorised stops working here even while its token still
  // exists.
  if (!request || request->status != RESET_STATUS_AUTHORIZED) return std::nullopt;
  return request;
}

Response reset_page(const Request& request, RequestContext& context) {
  Session& db = context.db();
  // Without a configured password there is nothing to reset, so the page gives way to the start
  // page.
  if (!password_is_configured(db)) return Response::redirect("/");
  // There may be no active request; the view is then null and the transfer code empty, and both
  // cases render the same template.
  const std::optional<PasswordResetRequest> active = active_request(db);
  const std::string error = request.query_param("error").value_or("");
  json extra = {
      {"title", "Jelszó visszaállítása"},
      {"heading", "Jelszó visszaállítása a támogatás segítségével"},
      {"installation_id", installation_display_id(db)},
      {"reset_request", active ? reset_request_view(*active) : json(nullptr)},
      {"reset_request_code", active ? request_transfer_code(*active) : std::string()},
      {"error", error},
      {"error_message", error.empty() ? std::string() : error_text(error)},
  };
  return render(request, context, "reset_request", std::move(extra));
}

Response reset_request_create(const Request&, RequestContext& context) {
  create_reset_request(context.db());
  // The redirect makes the browser load the page with a GET, so reloading it does not create
  // another request.
  return Response::redirect("/auth/reset");
}

Response reset_request_file(const Request&, RequestContext& context) {
  const std::optional<PasswordResetRequest> active = active_request(context.db());
  // The active request is looked up anew, since it may be gone by the time the download link is
  // followed; the request page then shows the current state.
  if (!active) return Response::redirect("/auth/reset");
  Response response;
  response.content_type = "application/json; charset=utf-8";
  response.body = request_file_text(*active);
  // Marked as an attachment so that the browser saves the JSON under the fixed name and does not
  // display it.
  response.set_header("Content-Disposition",
                      "attachment; filename=\"" + std::string(kRequestFileName) + "\"");
  return response;
}

// Opens the reset session of an accepted response, or returns to the request page with the refusal's code.
template <class Load>
Response load_response(RequestContext& context, Load load) {
  // Both ways of handing in a response end here. The load callable either returns the accepted
  // request or throws ResetProtocolError; any other exception passes through to the caller.
  Session& db = context.db();
  PasswordResetRequest accepted;
  try {
    accepted = load(db);
  } catch (const ResetProtocolError& error) {
    // Discards what the refused load has changed in the open transaction before the redirect is
    // answered.
    db.rollback();
    return Response::redirect(with_query_param("/auth/reset", "error", error.code()));
  }
  // Reached only after acceptance, so a refused response opens no session. The request id stored
  // with the session is what authorized_request_of later reads back.
  const std::string token = context.sessions().create(SessionKind::reset, accepted.request_id);
  Response response = Response::redirect("/auth/reset/password");
  _set_session_cookie(response, token);
  return response;
}

Response reset_response_load(const Request& request, RequestContext& context) {
  const UploadedFile* upload = nullptr;
  // The first part named "file" is used and further ones are ignored. The pointer refers into
  // request.files, so nothing is copied before the read.
  for (const UploadedFile& file : request.files) {
    if (file.field == "file") {
      upload = &file;
      break;
    }
  }
  if (upload == nullptr) throw ParameterError::missing("file");
  // One byte beyond the limit is enough to make an oversize file unreadable.
  const std::string content = upload->read(MAX_RESET_DOCUMENT_BYTES + 1);
  // Capturing the content by reference is enough, because load_response calls the callable before
  // it returns.
  return load_response(context, [&](Session& db) { return load_reset_response_file(db, content); });
}

Response reset_response_code_load(const Request& request, RequestContext& context) {
  // A missing field is treated as an empty code and left for the loader to judge, whereas a
  // missing upload in reset_response_load is a parameter error.
  const std::string code = request.form_value("response_code").value_or("");
  return load_response(context, [&](Session& db) { return load_reset_response_code(db, code); });
}

Response reset_password_page(const Request& request, RequestContext& context) {
  // Reached without a reset session for an authorised request, the page leads to the login and
  // does not show the form.
  if (!authorized_request_of(context)) return Response::redirect("/login");
  const std::string error = request.query_param("error").value_or("");
  json extra = {
      {"title", "Új jelszó megadása"},
      {"heading", "Új alkalmazásjelszó megadása"},
      {"error", error},
      {"error_message", password_error_text(error)},
  };
  return render(request, context, "reset_password", std::move(extra));
}

Response reset_password_save(const Request& request, RequestContext& context) {
  // Checked again on saving, because the request may have lost its authorisation while the form
  // was open.
  const std::optional<PasswordResetRequest> authorized = authorized_request_of(context);
  if (!authorized) return Response::redirect("/login");
  Session& db = context.db();
  const std::string password = request.form_value("password").value_or("");
  const std::string confirmation = request.form_value("confirmation").value_or("");
  try {
    // The request id comes from the session's own request and not from a form field, so the
    // browser cannot name another one.
    const ResetCompletion completion =
        complete_password_reset(db, authorized->request_id, password, std::string_view(confirmation),
                                context.sessions(), context.timetable_history());
    // The completion reports the authorisation itself as well, which covers a request that changed
    // after the check above.
    if (completion == ResetCompletion::request_not_authorized) return Response::redirect("/login");
  } catch (const PasswordValidationError& error) {
    // Both error redirects keep the cookie, so the user returns to the form with the reset session
    // still in place and can try again.
    return Response::redirect(with_query_param("/auth/reset/password", "error", error.message()));
  } catch (const std::exception& error) {
    // The cause goes to the log only; the browser receives just the "save" code.
    module_logger("password_reset")->error("saving the reset password failed: {}", error.what());
    return Response::redirect(with_query_param("/auth/reset/password", "error", kSaveError));
  }
  Response response = Response::redirect("/login?success=reset");
  // Only the successful path deletes the cookie, since its session has ended together with the
  // others.
  _clear_session_cookie(response);
  return response;
}

}  // namespace

// The request page and its three POST actions lead to the password page, where GET shows the form
// and POST saves it under the same path.
void register_password_reset_routes(RouteTable& table) {
  table.add(Method::get, "/auth/reset", reset_page);
  table.add(Method::post, "/auth/reset/request", reset_request_create);
  table.add(Method::get, "/auth/reset/request-file", reset_request_file);
  table.add(Method::post, "/auth/reset/response", reset_response_load);
  table.add(Method::post, "/auth/reset/response-code", reset_response_code_load);
  table.add(Method::get, "/auth/reset/password", reset_password_page);
  table.add(Method::post, "/auth/reset/password", reset_password_save);
}

}  // namespace dorvas
