/*
 * Takes a request in two stages, so that it can be refused on its header alone. admit applies the
 * loopback policy, the guards and the body-form check, and returns a refusal or the body limits;
 * respond then looks up the session, builds the context and lets route check the text and call the
 * handler. handle chains the two for a request already held whole. Exceptions caught on the way
 * become responses through failure_response, with the context once one exists and a null pointer
 * before that.
 */
#include "app/app/request_pipeline.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/app/body_limits.h"
#include "app/app/loopback_policy.h"
#include "app/app/parameter_error.h"
#include "app/app/request_text.h"
#include "app/app/session_cookie.h"
#include "app/app/static_files.h"
#include "app/app/templates.h"
#include "app/core/logging.h"

namespace dorvas {
namespace {

// The result holds views into `request`, `accept` and `requested_with`, so all three must outlive
// it. That is why admit keeps the header values in named strings instead of passing temporaries.
GuardRequest guard_request_of(const Request& request, const std::string& accept,
                              const std::string& requested_with, std::optional<SessionKind> session,
                              const AppResources& app) {
  return GuardRequest{request.method, request.path, accept, requested_with, session, app.deferred_prefixes};
}

}  // namespace

RequestPipeline::RequestPipeline(const AppResources& app, const RouteTable& routes,
                                 GuardFactsFactory guard_facts)
    : app_(app), routes_(routes), guard_facts_(std::move(guard_facts)) {}

Admission RequestPipeline::admit(const Request& head) const {
  Admission admission{std::nullopt, body_limits_of(head)};
  admission.limits.static_root = app_.templates.static_root();
  try {
    // Kept as owned strings because the views for the policy check point into them and the log
    // line below reads them again.
    const std::optional<std::string> host = head.header("Host");
    const std::optional<std::string> origin = head.header("Origin");
    const std::optional<std::string> fetch_site = head.header("Sec-Fetch-Site");
    // An absent header stays an empty optional, so the policy can tell it from a header sent with
    // an empty value.
    const auto view = [](const std::optional<std::string>& value) {
      return value ? std::optional<std::string_view>(*value) : std::nullopt;
    };
    // Runs before the session lookup and the guards, so a request refused here causes no database
    // read by the guards.
    const LoopbackVerdict verdict =
        check_loopback_request(head.method, view(host), view(origin), view(fetch_site), port());
    if (verdict != LoopbackVerdict::allowed) {
      module_logger("app")->warn("refused {} {}: {} (Host {}, Origin {}, Sec-Fetch-Site {})", head.method,
                                 head.path, loopback_verdict_name(verdict), host.value_or("-"),
                                 origin.value_or("-"), fetch_site.value_or("-"));
      admission.refusal = Response::text(std::string(loopback_refusal_text(verdict)), 403);
      return admission;
    }

    const std::optional<SessionIdentity> identity = app_.sessions.identity(head.cookie(SESSION_COOKIE));
    const std::string accept = head.header("Accept").value_or("");
    const std::string requested_with = head.header("X-Requested-With").value_or("");
    // A fresh facts object for each request, so nothing one request read is carried over to the
    // next.
    std::unique_ptr<GuardFacts> facts = guard_facts_();
    const GuardRequest guarded =
        guard_request_of(head, accept, requested_with,
                         identity ? std::optional<SessionKind>(identity->kind) : std::nullopt, app_);
    if (const auto answer = run_request_guards(guarded, *facts)) {
      admission.refusal = guard_response(*answer);
    } else if (std::optional<Response> refusal = body_form_refusal(head)) {
      // After the guards, so that a request they turn away gets their answer.
      module_logger("app")->warn("refused {} {}: a body in a form the route does not take", head.method,
                                 head.path);
      admission.refusal = std::move(refusal);
    }
  } catch (...) {
    // From the guards' own reads, before there is a context: answered like one from a route.
    admission.refusal = failure_response(head, nullptr, current_failure());
  }
  return admission;
}

// Does not run the guards again, so the caller must have had the request admitted first. The
// session is looked up anew because admit does not pass on its own lookup.
Response RequestPipeline::respond(Request request) const {
  try {
    std::optional<std::string> token = request.cookie(SESSION_COOKIE);
    // Must come before the token is moved into the context on the next line.
    std::optional<SessionIdentity> identity = app_.sessions.identity(token);
    RequestContext context(app_, std::move(token), std::move(identity));
    return route(request, context);
  } catch (...) {
    // Before the route has its context (the session lookup): answered like one from a route.
    return failure_response(request, nullptr, current_failure());
  }
}

Response RequestPipeline::handle(Request request) const {
  Admission admission = admit(request);
  // admit only borrowed the request, so it is still whole and can be moved into respond once no
  // refusal stands.
  if (admission.refusal) return std::move(*admission.refusal);
  return respond(std::move(request));
}

Response RequestPipeline::route(Request& request, RequestContext& context) const {
  // Comes first because the upload is incomplete and no later step could make use of it. The
  // stored error code is wrapped in an exception so that failure_of classifies it like a thrown
  // one.
  if (request.spool_error) {
    return failure_response(
        request, &context,
        failure_of(std::filesystem::filesystem_error("cannot store the uploaded file", request.spool_error)));
  }
  // Needs a test of its own, since NUL is valid UTF-8 and check_request_text would let it pass.
  if (path_holds_nul(request)) return not_found_response(request, &context);
  try {
    // Checking comes before composing, so normalization works only on valid UTF-8. An exception
    // other than ParameterError leaves this block and is answered by respond, without the context.
    check_request_text(request);
    compose_request_text(request);
  } catch (const ParameterError& refusal) {
    return failure_response(request, &context, failure_of(refusal));
  }
  RouteMatch match = routes_.match(request.method, request.path);
  switch (match.outcome) {
    case RouteMatch::Outcome::matched:
      break;
    case RouteMatch::Outcome::invalid_parameter:
      return failure_response(request, &context,
                              failure_of(ParameterError::not_whole_number(match.invalid_parameter)));
    case RouteMatch::Outcome::method_not_allowed:
      return method_not_allowed_response(request, &context);
    case RouteMatch::Outcome::not_found:
      // Static files are tried only after the table found no route, so a registered route below
      // the prefix would win. "/static/app.css" is looked up as "app.css", and a missing
      // If-None-Match is passed as an empty string.
      if ((request.method == "GET" || request.method == "HEAD") && request.path.starts_with(STATIC_PREFIX)) {
        return static_file_response(app_.static_dir,
                                    std::string_view(request.path).substr(STATIC_PREFIX.size()),
                                    app_.static_version, request.header("If-None-Match").value_or(""));
      }
      return not_found_response(request, &context);
  }

  request.path_params = std::move(match.params);
  // Caught here and not left to respond, whose handler has no context to give to failure_response.
  try {
    return match.route->handler(request, context);
  } catch (...) {
    return failure_response(request, &context, current_failure());
  }
}

}  // namespace dorvas
