#include "app/app/request_pipeline.h"

#include <nlohmann/json.hpp>

#include "app/app/body_limits.h"
#include "app/app/loopback_policy.h"
#include "app/app/session_cookie.h"
#include "app/app/static_files.h"
#include "app/core/logging.h"
#include "app/db/workspace_access_error.h"

namespace dorvas {
namespace {

constexpr std::string_view kServerErrorText = "Váratlan hiba történt. A részletek a naplóban olvashatók.";

GuardRequest guard_request_of(const Request& request, const std::string& accept,
                              const std::string& requested_with, std::optional<SessionKind> session) {
  return GuardRequest{request.method, request.path, accept, requested_with, session};
}

}  // namespace

Response guard_response(const GuardAnswer& answer) {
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

Response workspace_access_error_handler(const Request& request, std::string_view code, std::string_view title,
                                        std::string_view message) {
  const bool json_caller = _wants_json(request.path, request.header("Accept").value_or(""),
                                       request.header("X-Requested-With").value_or(""));
  return guard_response(workspace_error_answer(json_caller, code, title, message));
}

RequestPipeline::RequestPipeline(const AppResources& app, const RouteTable& routes,
                                 GuardFactsFactory guard_facts)
    : app_(app), routes_(routes), guard_facts_(std::move(guard_facts)) {}

Admission RequestPipeline::admit(const Request& head) const {
  Admission admission{std::nullopt, body_limits_for(head.method, head.path)};
  try {
    const std::optional<std::string> host = head.header("Host");
    const std::optional<std::string> origin = head.header("Origin");
    const LoopbackVerdict verdict =
        check_loopback_request(head.method, host ? std::optional<std::string_view>(*host) : std::nullopt,
                               origin ? std::optional<std::string_view>(*origin) : std::nullopt, port());
    if (verdict != LoopbackVerdict::allowed) {
      module_logger("app")->warn("refused {} {}: {} (Host {}, Origin {})", head.method, head.path,
                                 verdict == LoopbackVerdict::foreign_host ? "foreign host" : "foreign origin",
                                 host.value_or("-"), origin.value_or("-"));
      admission.refusal = Response::text(std::string(loopback_refusal_text(verdict)), 403);
      return admission;
    }

    const std::optional<SessionIdentity> identity = app_.sessions.identity(head.cookie(SESSION_COOKIE));
    const std::string accept = head.header("Accept").value_or("");
    const std::string requested_with = head.header("X-Requested-With").value_or("");
    std::unique_ptr<GuardFacts> facts = guard_facts_();
    const GuardRequest guarded = guard_request_of(
        head, accept, requested_with, identity ? std::optional<SessionKind>(identity->kind) : std::nullopt);
    if (const auto answer = run_request_guards(guarded, *facts)) admission.refusal = guard_response(*answer);
  } catch (const WorkspaceAccessError& error) {
    // From the guards' own reads: answered like one from a route.
    admission.refusal = workspace_access_error_handler(head, error.code(), error.title(), error.message());
  } catch (const std::exception& error) {
    module_logger("app")->error("{} {} failed: {}", head.method, head.path, error.what());
    admission.refusal = Response::text(std::string(kServerErrorText), 500);
  } catch (...) {
    module_logger("app")->error("{} {} failed with an unknown exception", head.method, head.path);
    admission.refusal = Response::text(std::string(kServerErrorText), 500);
  }
  return admission;
}

Response RequestPipeline::respond(Request request) const {
  try {
    std::optional<std::string> token = request.cookie(SESSION_COOKIE);
    std::optional<SessionIdentity> identity = app_.sessions.identity(token);
    RequestContext context(app_, std::move(token), std::move(identity));
    return route(request, context);
  } catch (const WorkspaceAccessError& error) {
    return workspace_access_error_handler(request, error.code(), error.title(), error.message());
  } catch (const std::exception& error) {
    module_logger("app")->error("{} {} failed: {}", request.method, request.path, error.what());
  } catch (...) {
    module_logger("app")->error("{} {} failed with an unknown exception", request.method, request.path);
  }
  return Response::text(std::string(kServerErrorText), 500);
}

Response RequestPipeline::handle(Request request) const {
  Admission admission = admit(request);
  if (admission.refusal) return std::move(*admission.refusal);
  return respond(std::move(request));
}

Response RequestPipeline::route(Request& request, RequestContext& context) const {
  RouteMatch match = routes_.match(request.method, request.path);
  switch (match.outcome) {
    case RouteMatch::Outcome::matched:
      break;
    case RouteMatch::Outcome::invalid_parameter:
      return Response::json(nlohmann::ordered_json{{"detail", "A(z) " + match.invalid_parameter +
                                                                  " útvonal-paraméter nem egész szám."}},
                            422);
    case RouteMatch::Outcome::method_not_allowed:
      return Response::text("A kérés módja ezen a címen nem engedélyezett.", 405);
    case RouteMatch::Outcome::not_found:
      if ((request.method == "GET" || request.method == "HEAD") && request.path.starts_with(STATIC_PREFIX)) {
        return static_file_response(app_.static_dir,
                                    std::string_view(request.path).substr(STATIC_PREFIX.size()));
      }
      return Response::text("Nem található.", 404);
  }

  request.path_params = std::move(match.params);
  try {
    return match.route->handler(request, context);
  } catch (const WorkspaceAccessError& error) {
    return workspace_access_error_handler(request, error.code(), error.title(), error.message());
  }
}

}  // namespace dorvas
