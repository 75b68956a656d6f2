/*
 * Turns each pattern into a list of segments when its route is added, and compares a request path
 * with those lists segment by segment when it is matched. split_path cuts both sides, so pattern
 * and path agree on what a segment is. A pattern that breaks the rules ends in an exception at
 * registration, while a request that fits no route is reported through the outcome in RouteMatch.
 */
#include "app/app/route_table.h"

#include <stdexcept>

namespace dorvas {
namespace {

// The segments of a path after its leading "/": "/a/b" -> {"a", "b"}, "/" -> {""}, "/a/" -> {"a", ""}.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  // Skips the leading "/", so callers check for it first: on an empty path substr(1) would throw
  // std::out_of_range.
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// An id segment: decimal digits alone, of a number that fits; no sign, blank or any byte after them.
bool is_id_segment(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos &&
         parse_whole_number(part).has_value();
}

bool fits(Method method, std::string_view sent) {
  switch (method) {
    case Method::get:
      return sent == "GET" || sent == "HEAD";
    case Method::post:
      return sent == "POST";
    case Method::del:
      return sent == "DELETE";
  }
  return false;
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::del:
      return "DELETE";
  }
  return "";
}

void RouteTable::add(Method method, std::string_view pattern, Handler handler) {
  auto fail = [&](const char* why) {
    throw std::invalid_argument("route " + std::string(method_name(method)) + " " + std::string(pattern) +
                                ": " + why);
  };
  if (pattern.empty() || pattern.front() != '/') fail("a pattern begins with /");
  Compiled compiled;
  const std::vector<std::string_view> parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // "/" splits into one empty segment, the single case where an empty one is allowed; "/a/" and
    // "//" fail.
    const bool root = parts.size() == 1 && part.empty();
    if (part.empty() && !root) fail("empty segment");
    if (part.starts_with('{') || part.ends_with('}')) {
      // Three characters are the least a parameter can have, as in "{x}"; "{}" and "{x" fail here,
      // while "{a}{b}" passes and is caught below by its inner braces.
      if (part.size() < 3 || !part.starts_with('{') || !part.ends_with('}')) fail("malformed parameter");
      std::string name(part.substr(1, part.size() - 2));
      if (name.find_first_of("{}") != std::string::npos) fail("malformed parameter");
      for (const Segment& seen : compiled.segments) {
        if (seen.is_parameter && seen.text == name) fail("repeated parameter");
      }
      compiled.segments.push_back(Segment{std::move(name), true});
    } else {
      if (part.find_first_of("{}") != std::string_view::npos) fail("malformed parameter");
      compiled.segments.push_back(Segment{std::string(part), false});
    }
  }
  for (const Route& route : routes_) {
    if (route.method == method && route.pattern == pattern) fail("registered twice");
  }
  routes_.push_back(Route{method, std::string(pattern), handler});
  // Must go with the push to routes_ above, since match reads compiled_[r] for routes_[r].
  compiled_.push_back(std::move(compiled));
}

RouteMatch RouteTable::match(std::string_view method, std::string_view path) const {
  RouteMatch result;
  if (path.empty() || path.front() != '/') return result;
  const std::vector<std::string_view> parts = split_path(path);
  for (std::size_t r = 0; r < routes_.size(); ++r) {
    const std::vector<Segment>& segments = compiled_[r].segments;
    if (segments.size() != parts.size()) continue;
    bool path_fits = true;
    for (std::size_t i = 0; i < parts.size() && path_fits; ++i) {
      path_fits = segments[i].is_parameter ? !parts[i].empty() : segments[i].text == parts[i];
    }
    if (!path_fits) continue;
    if (!fits(routes_[r].method, method)) {
      // The search goes on: a later route with the same path may take the method, and its outcome
      // then replaces this one.
      result.outcome = RouteMatch::Outcome::method_not_allowed;
      continue;
    }
    result.outcome = RouteMatch::Outcome::matched;
    // Points into routes_, so adding a route afterwards can leave it dangling.
    result.route = &routes_[r];
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!segments[i].is_parameter) continue;
      const std::string& name = segments[i].text;
      // Only the first bad id is named, but the loop goes on, so params still holds every
      // parameter.
      if (name.ends_with("_id") && !is_id_segment(parts[i]) &&
          result.outcome == RouteMatch::Outcome::matched) {
        result.outcome = RouteMatch::Outcome::invalid_parameter;
        result.invalid_parameter = name;
      }
      result.params.emplace(name, parts[i]);
    }
    return result;
  }
  return result;
}

}  // namespace dorvas
