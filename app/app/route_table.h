#pragma once
// The routes of the program: one table, filled once at start-up by the route areas (routes/routes.h) and
// only read afterwards, so any thread may match against it.
//
// A pattern is a path whose segments are literal text or "{name}", a parameter that takes one whole,
// non-empty segment of the decoded path ("/students/{student_id}/modal"). A parameter whose name ends in
// "_id" is a whole number written in decimal digits alone: a request whose segment is anything else (a
// sign, a blank, a trailing byte) never reaches the handler and is answered 422 (see RouteMatch).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/request.h"
#include "app/app/response.h"

namespace dorvas {

class RequestContext;

enum class Method { get, post, del };

// "GET", "POST", "DELETE".
std::string_view method_name(Method method);

// A route handler. Runs on one of the server's worker threads; several run at once.
using Handler = Response (*)(const Request&, RequestContext&);

struct Route {
  Method method;
  std::string pattern;
  Handler handler;
};

struct RouteMatch {
  enum class Outcome {
    matched,             // `route` fits the method and path; `params` holds its parameters
    invalid_parameter,   // `route` fits, but the "*_id" parameter `invalid_parameter` is no whole number
    method_not_allowed,  // some route fits the path, none the method
    not_found,           // no route fits the path
  };
  Outcome outcome = Outcome::not_found;
  const Route* route = nullptr;
  std::map<std::string, std::string, std::less<>> params;
  std::string invalid_parameter;
};

class RouteTable {
 public:
  // Adds a route after the others. Throws std::invalid_argument for a pattern that does not begin with
  // "/", has an empty or malformed segment, repeats a parameter name, or repeats a (method, pattern).
  void add(Method method, std::string_view pattern, Handler handler);

  // The first route, in registration order, whose pattern fits `path` and whose method is `method`
  // ("HEAD" fits the GET routes). The method is compared as sent (upper case).
  RouteMatch match(std::string_view method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool is_parameter = false;
  };
  struct Compiled {
    std::vector<Segment> segments;
  };
  std::vector<Route> routes_;
  std::vector<Compiled> compiled_;  // parallel to routes_
};

}  // namespace dorvas
