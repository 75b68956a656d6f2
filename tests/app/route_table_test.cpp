/*
 * Registers small sets of patterns in a route table and checks what a method and path resolve to:
 * an outcome, the matched route, its parameters and, on a bad value, the name of the parameter at
 * fault. The table is used alone, without a server, so no handler is called. Registration comes
 * first in every test because its order decides between patterns that overlap. Matching then tells
 * apart a path nobody registered, a path registered under another method only, and a path whose
 * route is found but whose id is no number. Patterns that break the syntax or repeat a registered
 * route throw while the table is being filled.
 */
#include "app/app/route_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dorvas {
namespace {

// The two handlers are markers: the tests compare the function pointer stored in the route, so
// their answers are not looked at.
Response first(const Request&, RequestContext&) { return Response::text("first"); }
Response second(const Request&, RequestContext&) { return Response::text("second"); }

using Outcome = RouteMatch::Outcome;

TEST(RouteTable, MatchesLiteralAndParameterSegments) {
  RouteTable table;
  table.add(Method::get, "/", first);
  table.add(Method::get, "/students/{student_id}", first);
  table.add(Method::get, "/students/{student_id}/modal", second);
  table.add(Method::post, "/imports/{export_type}/import", first);
  table.add(Method::post, "/people/{entity_type}/{entity_id}/issues/{issue_id}/status", second);

  // A null handler marks the outcomes where no route is expected, and the loop then skips the
  // route and its parameters. An invalid parameter still has a route and the raw values of all
  // segments.
  struct Case {
    const char* method;
    const char* path;
    Outcome outcome;
    Handler handler;
    std::map<std::string, std::string, std::less<>> params;
  };
  // Here the parameters ending in _id must be numbers, while export_type and entity_type take
  // plain text. Values stay as written, so 007 keeps its zeros. Twenty nines are digits alone but
  // exceed a 64-bit integer (at most 9223372036854775807 signed), which makes them invalid too.
  // HEAD finds the route registered for GET.
  const Case cases[] = {
      {"GET", "/", Outcome::matched, first, {}},
      {"HEAD", "/", Outcome::matched, first, {}},
      {"GET", "/students/12", Outcome::matched, first, {{"student_id", "12"}}},
      {"GET", "/students/007", Outcome::matched, first, {{"student_id", "007"}}},
      {"GET", "/students/12/modal", Outcome::matched, second, {{"student_id", "12"}}},
      {"POST",
       "/imports/kreta_students/import",
       Outcome::matched,
       first,
       {{"export_type", "kreta_students"}}},
      {"POST",
       "/people/student/4/issues/9/status",
       Outcome::matched,
       second,
       {{"entity_type", "student"}, {"entity_id", "4"}, {"issue_id", "9"}}},
      {"GET", "/students/abc", Outcome::invalid_parameter, first, {{"student_id", "abc"}}},
      {"GET", "/students/1.5/modal", Outcome::invalid_parameter, second, {{"student_id", "1.5"}}},
      {"GET",
       "/students/99999999999999999999",
       Outcome::invalid_parameter,
       first,
       {{"student_id", "99999999999999999999"}}},
      {"POST",
       "/people/student/x/issues/9/status",
       Outcome::invalid_parameter,
       second,
       {{"entity_type", "student"}, {"entity_id", "x"}, {"issue_id", "9"}}},
      {"POST", "/students/12", Outcome::method_not_allowed, nullptr, {}},
      {"GET", "/students/", Outcome::not_found, nullptr, {}},  // a parameter takes a non-empty segment
      {"GET", "/students", Outcome::not_found, nullptr, {}},
      {"GET", "/students/12/", Outcome::not_found, nullptr, {}},
      {"GET", "/Students/12", Outcome::not_found, nullptr, {}},
      {"GET", "", Outcome::not_found, nullptr, {}},
  };
  for (const Case& c : cases) {
    const RouteMatch match = table.match(c.method, c.path);
    EXPECT_EQ(match.outcome, c.outcome) << c.method << " " << c.path;
    if (c.handler != nullptr) {
      ASSERT_NE(match.route, nullptr) << c.path;
      EXPECT_EQ(match.route->handler, c.handler) << c.path;
      EXPECT_EQ(match.params, c.params) << c.path;
    }
  }
  EXPECT_EQ(table.match("GET", "/students/abc").invalid_parameter, "student_id");
}

// An id is decimal digits and nothing else: a sign, a blank or any byte after the digits (a NUL among
// them) never lets the request reach the handler with the number before it.
TEST(RouteTable, AnIdSegmentIsDigitsAlone) {
  RouteTable table;
  table.add(Method::del, "/cards/{card_id}", first);
  // The strings holding a NUL are given their length, since a plain literal would end at the NUL
  // and leave a valid "2". The literal before "5" is split because \05 would be read as one octal
  // escape. The last entry is a digit outside ASCII.
  const std::vector<std::string> refused = {"-3",
                                            "+3",
                                            "2x",
                                            "2 ",
                                            " 2",
                                            std::string("2\0", 2),
                                            std::string("2\0"
                                                        "5",
                                                        3),
                                            "0x2",
                                            "2.0",
                                            "२"};
  for (const std::string& id : refused) {
    const RouteMatch match = table.match("DELETE", "/cards/" + id);
    EXPECT_EQ(match.outcome, Outcome::invalid_parameter) << id;
    EXPECT_EQ(match.invalid_parameter, "card_id") << id;
  }
  EXPECT_EQ(table.match("DELETE", "/cards/2").outcome, Outcome::matched);
}

TEST(RouteTable, TheFirstRegisteredRouteWins) {
  RouteTable table;
  table.add(Method::get, "/checks/detail/{check_key}", first);
  // The literal pattern fits this path exactly, yet the parameter pattern added before it wins:
  // there is no ranking by how specific a pattern is.
  table.add(Method::get, "/checks/detail/summary", second);
  EXPECT_EQ(table.match("GET", "/checks/detail/summary").route->handler, first);
}

TEST(RouteTable, AMethodMismatchDoesNotHideALaterRouteOfTheMethod) {
  RouteTable table;
  table.add(Method::get, "/settings", first);
  table.add(Method::post, "/settings", second);
  // The GET route fits the path first, but the search has to go on to the POST route. A wrong
  // method is reported only when no route of the path has the requested one, as with DELETE below.
  const RouteMatch match = table.match("POST", "/settings");
  ASSERT_EQ(match.outcome, Outcome::matched);
  EXPECT_EQ(match.route->handler, second);
  EXPECT_EQ(table.match("DELETE", "/settings").outcome, Outcome::method_not_allowed);
}

TEST(RouteTable, RefusesMalformedPatterns) {
  const char* malformed[] = {"", "students", "/a//b", "/a/", "/{}", "/a/{b", "/a/b}", "/x{id}", "/{a}/{a}"};
  for (const char* pattern : malformed) {
    // A new table for each pattern, so that a throw can come from the pattern alone and not from
    // an earlier registration.
    RouteTable table;
    EXPECT_THROW(table.add(Method::get, pattern, first), std::invalid_argument) << pattern;
  }
  RouteTable table;
  table.add(Method::get, "/a", first);
  // The same path under a second method is accepted; only the pair of method and pattern must be
  // unique.
  table.add(Method::post, "/a", first);
  EXPECT_THROW(table.add(Method::get, "/a", second), std::invalid_argument);
}

}  // namespace
}  // namespace dorvas
