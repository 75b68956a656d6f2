#pragma once
// The way of one request through the application, independent of the HTTP library:
//   1. the loopback policy (loopback_policy.h): a foreign Host, or a foreign Origin or Sec-Fetch-Site on a
//      state-changing request, answers 403;
//   2. the two request guards as one step (request_guards.h): the school-year guard, then the login
//      guard; the first that answers ends the request;
//   3. a request whose uploaded file could not be stored (Request::spool_error) is answered with that
//      failure (a full disk: 507 and the disk-full message);
//   4. the request's text (request_text.h): a path holding a NUL answers 404, text that is not UTF-8
//      and a form field beyond its bound 422;
//   5. the route of the route table: "*_id" parameters that are not whole numbers answer 422, GET/HEAD
//      below "/static/" the static files (a missing file a plain 404); a path that fits another method
//      and any other path get the error handler's 405 and 404 answers;
//   6. around the route, the error handler (error_responses.h): every exception escaping the handler,
//      and one of the guards' own reads, is answered by its kind (a WorkspaceAccessError with 409 JSON
//      or a redirect to the settings page, any other DorvasError with its message, anything else with
//      a logged 500 and a generic Hungarian text).
// Nothing of a refused request reaches a handler, and nothing is written for it.
//
// Threads: handle() may run on many worker threads at once; the pipeline is read-only after
// construction except for the bound port, which is atomic.

#include <atomic>
#include <functional>
#include <memory>

#include "app/app/body_limits.h"
#include "app/app/error_responses.h"
#include "app/app/request.h"
#include "app/app/request_context.h"
#include "app/app/request_guards.h"
#include "app/app/response.h"
#include "app/app/route_table.h"

namespace dorvas {

class RequestPipeline {
 public:
  // The guards' facts for one request (read lazily through short sessions of their own).
  using GuardFactsFactory = std::function<std::unique_ptr<GuardFacts>()>;

  // `app` and `routes` must outlive the pipeline.
  RequestPipeline(const AppResources& app, const RouteTable& routes, GuardFactsFactory guard_facts);

  // The port the server is bound to; requests must name it in Host (and Origin). 0 until set.
  void set_port(int port) { port_.store(port); }
  int port() const { return port_.load(); }

  // The answer to `request`: admit, then respond. Never throws.
  Response handle(Request request) const;

  // The header step (1 and 2 above), for a request whose body has not been read: a refusal (also of a
  // body the route never takes in its form, body_limits.h), or the body limits of its route. Never throws.
  Admission admit(const Request& head) const;
  // Steps 3 to 5, for an admitted request. Never throws.
  Response respond(Request request) const;

 private:
  Response route(Request& request, RequestContext& context) const;

  const AppResources& app_;
  const RouteTable& routes_;
  GuardFactsFactory guard_facts_;
  std::atomic<int> port_{0};
};

}  // namespace dorvas
