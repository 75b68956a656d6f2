/*
 * Turns a failed request into its HTTP answer in two steps. failure_of reduces an exception to a
 * plain Failure (kind, texts, status), and current_failure does the same for whatever is in flight
 * in a catch block. failure_response then chooses by that kind, by whether the caller wants JSON
 * and, for some refusals, by the HTTP method. Page answers meet in message_page, which drops to
 * plain text when it cannot render. The code keeps no state of its own, so the answer depends on
 * the request, the context and the Failure passed in.
 */
#include "app/app/error_responses.h"

#include <nlohmann/json.hpp>

#include "app/app/parameter_error.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/core/disk_full_error.h"
#include "app/core/logging.h"
#include "app/db/workspace_access_error.h"
#include "app/findings/finding_status.h"
#include "app/importers/import_validation_error.h"
#include "app/services/setup/setup_state.h"

namespace dorvas {
namespace {

constexpr std::string_view kDashboard = "/dashboard";
constexpr std::string_view kErrorTemplate = "error.html";

// The path is weighed together with both headers; an absent header counts as an empty one, so a
// request without either is still classified.
bool is_json_caller(const Request& request) {
  return _wants_json(request.path, request.header("Accept").value_or(""),
                     request.header("X-Requested-With").value_or(""));
}

bool reads_only(const Request& request) { return request.method == "GET" || request.method == "HEAD"; }

// ordered_json keeps the members as written here (ok, message, code); plain nlohmann::json would
// sort them by key.
Response json_failure(std::string_view code, std::string_view message, int status) {
  return Response::json(nlohmann::ordered_json{{"ok", false}, {"message", message}, {"code", code}}, status);
}

// The message page inside the layout; plain text when there is no context or the page cannot be made.
Response message_page(const Request& request, RequestContext* context, int status, std::string_view title,
                      std::string_view message) {
  if (context) {
    try {
      // What the failed work left uncommitted must not show on the page, nor stay.
      context->db().close();
      const nlohmann::json extra{{"error_status", status},
                                 {"error_title", title},
                                 {"error_message", message},
                                 {"error_back_href", kDashboard},
                                 {"hide_page_header", true}};
      // page() is not told the status, so it is set on the finished response; without the next
      // line an error page would go out with whatever status page() gave it.
      Response page = context->page(request, kErrorTemplate, "", title, extra);
      page.status = status;
      return page;
    } catch (const std::exception& error) {
      // The rendering failure is logged and goes no further: control falls out of the catch to the
      // plain text below, which keeps the status and message first asked for.
      module_logger("app")->error("the {} page of {} {} could not be rendered: {}", status, request.method,
                                  request.path, error.what());
    }
  }
  return Response::text(std::string(message), status);
}

// The local part of a Referer that names the request's own Host ("http://127.0.0.1:8000/x?y" -> "/x?y").
std::optional<std::string> referer_address(const Request& request) {
  const std::optional<std::string> referer = request.header("Referer");
  const std::optional<std::string> host = request.header("Host");
  // Without a Host there is nothing to compare the Referer with, and an empty one would leave the
  // bare scheme as the origin.
  if (!referer || !host || host->empty()) return std::nullopt;
  for (const std::string_view scheme : {"http://", "https://"}) {
    const std::string origin = std::string(scheme) + *host;
    if (referer->starts_with(origin) && referer->size() > origin.size() && (*referer)[origin.size()] == '/')
      return referer->substr(origin.size());
  }
  return std::nullopt;
}

}  // namespace

Response guard_response(const GuardAnswer& answer) {
  // A redirect carries no body or content type, just the Location. 303 tells the browser to fetch
  // it with GET even when the refused request was a POST.
  if (answer.is_redirect()) {
    Response response{SEE_OTHER, "", "", {}};
    response.set_header("Location", answer.location);
    return response;
  }
  nlohmann::ordered_json error = {{"code", answer.code}};
  if (!answer.title.empty()) error["title"] = answer.title;
  if (!answer.message.empty()) error["message"] = answer.message;
  return Response::json(nlohmann::ordered_json{{"error", error}}, answer.status);
}

// Goes through guard_response, so a workspace error raised inside a route is answered in the same
// form as one a guard finds beforehand.
Response workspace_access_error_handler(const Request& request, std::string_view code, std::string_view title,
                                        std::string_view message) {
  return guard_response(workspace_error_answer(is_json_caller(request), code, title, message));
}

// The tests run in order and the first match wins; a dynamic_cast that does not fit gives null and
// falls to the next. Keep special types above general ones when adding a kind.
Failure failure_of(const std::exception& error) {
  if (const auto* workspace = dynamic_cast<const WorkspaceAccessError*>(&error)) {
    return {FailureKind::workspace_access, workspace->code(), workspace->title(), workspace->message(), 409};
  }
  if (const auto* parameter = dynamic_cast<const ParameterError*>(&error)) {
    return {FailureKind::parameter, parameter->code(), parameter->title(), parameter->message(), 422};
  }
  if (const auto* status = dynamic_cast<const FindingStatusError*>(&error)) {
    // The reason decides just the JSON status: something not found gives 404, a stale finding 409,
    // any other reason 400. A page caller is redirected whatever the reason.
    const bool missing = status->reason() == FindingStatusError::Reason::not_found ||
                         status->reason() == FindingStatusError::Reason::person_not_found ||
                         status->reason() == FindingStatusError::Reason::source_record_not_found;
    const bool stale = status->reason() == FindingStatusError::Reason::stale_finding;
    return {FailureKind::finding_status, status->code(), status->title(), status->message(),
            missing ? 404
            : stale ? 409
                    : 400};
  }
  if (const auto* full = dynamic_cast<const DiskFullError*>(&error)) {
    return {FailureKind::disk_full, full->code(), full->title(), full->message(), 507, full->detail()};
  }
  // Catches a full disk reported through other exception types. It has to stand before the
  // DorvasError test and the final return, or such an error could be answered as a 400 refusal or
  // a 500 fault. The caller gets the fixed texts; the exception's own text goes into detail for
  // the log.
  if (is_disk_full_failure(error)) {
    return {FailureKind::disk_full,
            std::string(DISK_FULL_CODE),
            std::string(DISK_FULL_TITLE),
            std::string(DISK_FULL_MESSAGE),
            507,
            error.what()};
  }
  // ImportValidationError is itself a DorvasError, so testing it after the general case would lose
  // both its kind and the message built for it.
  if (const auto* file = dynamic_cast<const ImportValidationError*>(&error)) {
    return {FailureKind::refused_file, file->code(), file->title(), _import_validation_message(*file), 400};
  }
  if (const auto* refusal = dynamic_cast<const DorvasError*>(&error)) {
    return {FailureKind::refusal, refusal->code(), refusal->title(), refusal->message(), 400};
  }
  return {FailureKind::fault, std::string(error_texts::SERVER_ERROR_CODE), "", error.what(), 500};
}

// The bare throw raises the current exception again so that it can be caught by type. With no
// exception in flight it ends the program through std::terminate. The second catch covers thrown
// values that do not derive from std::exception and so have no text.
Failure current_failure() {
  try {
    throw;
  } catch (const std::exception& error) {
    return failure_of(error);
  } catch (...) {
    return {FailureKind::fault, std::string(error_texts::SERVER_ERROR_CODE), "", "an unknown exception", 500};
  }
}

Response failure_response(const Request& request, RequestContext* context, const Failure& failure) {
  const bool json_caller = is_json_caller(request);
  switch (failure.kind) {
    case FailureKind::workspace_access:
      return workspace_access_error_handler(request, failure.code, failure.title, failure.message);
    case FailureKind::parameter:
      if (json_caller) return Response::json(nlohmann::ordered_json{{"detail", failure.message}}, 422);
      // A form or an address of a page: the answer is a page too, never JSON the browser would show bare.
      return message_page(request, context, 422, error_texts::REFUSAL_TITLE, failure.message);
    case FailureKind::finding_status:
    case FailureKind::refused_file:
    case FailureKind::refusal:
      if (json_caller) return json_failure(failure.code, failure.message, failure.json_status);
      // A refused GET or HEAD is answered in place, because a redirect could lead back to the very
      // address that was refused. A finding status refusal is left out of this and redirects for
      // every method.
      if (failure.kind != FailureKind::finding_status && reads_only(request)) {
        return message_page(
            request, context, 400,
            failure.title.empty() ? error_texts::REFUSAL_TITLE : std::string_view(failure.title),
            failure.message);
      }
      return Response::redirect(with_toast(return_address_of(request), failure.message, "danger"));
    case FailureKind::disk_full:
      module_logger("app")->warn("{} {}: the disk is full: {}", request.method, request.path, failure.detail);
      if (json_caller) return json_failure(failure.code, failure.message, failure.json_status);
      return message_page(request, context, failure.json_status, failure.title, failure.message);
    case FailureKind::fault:
      break;
  }
  // Only a fault breaks out of the switch; the other kinds have returned by now. Its message is
  // written to the log alone, and both answers below use the generic texts.
  module_logger("app")->error("{} {} failed: {}", request.method, request.path, failure.message);
  if (json_caller)
    return json_failure(error_texts::SERVER_ERROR_CODE, error_texts::SERVER_ERROR_MESSAGE, 500);
  return message_page(request, context, 500, error_texts::SERVER_ERROR_TITLE,
                      error_texts::SERVER_ERROR_MESSAGE);
}

// An unknown address is not logged as a fault; the log gets a line only if rendering the page
// itself fails.
Response not_found_response(const Request& request, RequestContext* context) {
  if (is_json_caller(request))
    return json_failure(error_texts::NOT_FOUND_CODE, error_texts::NOT_FOUND_MESSAGE, 404);
  return message_page(request, context, 404, error_texts::NOT_FOUND_TITLE, error_texts::NOT_FOUND_MESSAGE);
}

Response method_not_allowed_response(const Request& request, RequestContext* context) {
  if (is_json_caller(request)) {
    return json_failure(error_texts::METHOD_NOT_ALLOWED_CODE, error_texts::METHOD_NOT_ALLOWED_MESSAGE, 405);
  }
  return message_page(request, context, 405, error_texts::METHOD_NOT_ALLOWED_TITLE,
                      error_texts::METHOD_NOT_ALLOWED_MESSAGE);
}

std::string return_address_of(const Request& request) {
  // The query is read only when the form has no `return_to` at all. A form value that is present
  // but refused is not replaced by the query's; the search moves on to the Referer.
  std::optional<std::string> given = request.form_value("return_to");
  if (!given) given = request.query_param("return_to");
  if (given) {
    // The empty fallback marks a refusal, so the next source can be tried. The Referer passes the
    // same check, although its origin has already been matched against the Host.
    const std::string address = safe_return_address(*given, "");
    if (!address.empty()) return address;
  }
  if (const std::optional<std::string> referer = referer_address(request)) {
    const std::string address = safe_return_address(*referer, "");
    if (!address.empty()) return address;
  }
  return std::string(kDashboard);
}

void log_fault(std::string_view module, std::string_view what, const std::exception& fault) {
  module_logger(std::string(module))->error("{}: {}", what, fault.what());
}

}  // namespace dorvas
