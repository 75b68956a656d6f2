/*
 * Checks how a Request is read (headers, cookies, path parameters) and how a Response is written
 * (session cookie, redirect, JSON). The cases work on plain values, without a pipeline or routes.
 * A missing value is nullopt throughout, which keeps it apart from one that is present but empty.
 */
#include "app/app/request.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "app/app/response.h"
#include "app/app/session_cookie.h"

namespace dorvas {
namespace {

TEST(Request, CookieValueOfTheCookieHeader) {
  struct Case {
    const char* header;
    const char* name;
    std::optional<std::string> value;
  };
  // Spaces around name and value and the quotes around a value are dropped. The name must match as
  // a whole, and a name without "=" is no cookie.
  const Case cases[] = {
      {"dorvas_session=abc", "dorvas_session", "abc"},
      {"theme=dark; dorvas_session=a-b_c", "dorvas_session", "a-b_c"},
      {"  dorvas_session = xyz ;theme=dark", "dorvas_session", "xyz"},
      {"dorvas_session=\"quoted\"", "dorvas_session", "quoted"},
      {"dorvas_session=", "dorvas_session", ""},
      {"xdorvas_session=abc", "dorvas_session", std::nullopt},
      {"dorvas_sessionx=abc", "dorvas_session", std::nullopt},
      {"dorvas_session", "dorvas_session", std::nullopt},
      {"", "dorvas_session", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cookie_value(c.header, c.name), c.value) << c.header;
}

TEST(Request, HeadersAndCookiesAreLookedUpWithoutLetterCase) {
  Request request;
  // The two Cookie headers differ in letter case, and the one asked for first is in the second, so
  // the lookup has to go through both.
  request.headers = {{"accept", "application/json"}, {"Cookie", "a=1"}, {"COOKIE", "dorvas_session=t"}};
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("X-Requested-With"), std::nullopt);
  EXPECT_EQ(request.cookie("dorvas_session"), "t");
  EXPECT_EQ(request.cookie("a"), "1");
}

TEST(Request, WholeNumbersOfPathParameters) {
  EXPECT_EQ(parse_whole_number("0"), 0);
  EXPECT_EQ(parse_whole_number("42"), 42);
  EXPECT_EQ(parse_whole_number("+42"), 42);
  EXPECT_EQ(parse_whole_number("-42"), -42);
  EXPECT_EQ(parse_whole_number("007"), 7);
  EXPECT_EQ(parse_whole_number("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_whole_number("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // The whole text must be ASCII digits after an optional sign, so spaces and the Arabic digit are
  // refused. Values one past either end of the 64-bit range give nullopt instead of wrapping
  // round.
  for (const char* text : {"", "-", "+", " 1", "1 ", "1.0", "1e3", "0x10", "abc", "١", "9223372036854775808",
                           "-9223372036854775809", "12345678901234567890"}) {
    EXPECT_EQ(parse_whole_number(text), std::nullopt) << text;
  }
  Request request;
  request.path_params = {{"student_id", "12"}, {"export_type", "student"}};
  EXPECT_EQ(request.id_param("student_id"), 12);
  // A parameter that the route doesn't have gives nullopt, like one that isn't a number.
  EXPECT_EQ(request.id_param("site_id"), std::nullopt);
  EXPECT_EQ(request.path_param("export_type"), "student");
}

TEST(SessionCookie, SetAndClearCarryTheCookieAttributes) {
  Response response;
  _set_session_cookie(response, "tok_EN-1");
  _clear_session_cookie(response);
  // ASSERT, because the lines below index both headers. Clearing adds a second Set-Cookie and
  // leaves the first in place.
  ASSERT_EQ(response.headers.size(), 2u);
  EXPECT_EQ(response.headers[0],
            (std::pair<std::string, std::string>{
                "Set-Cookie", "dorvas_session=tok_EN-1; HttpOnly; Path=/; SameSite=Strict"}));
  // Path has to be the same as when the cookie was set, or a browser would keep the old one.
  EXPECT_EQ(
      response.headers[1].second,
      "dorvas_session=; expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; Max-Age=0; Path=/; SameSite=Strict");
  for (const auto& [name, value] : response.headers) {
    EXPECT_EQ(value.find("Secure"), std::string::npos) << "plain HTTP on the loopback address";
  }
}

TEST(Response, RedirectEncodesTheLocationAndJsonKeepsLetters) {
  const Response redirect = Response::redirect("/imports?toast=törlése");
  EXPECT_EQ(redirect.status, 303);
  // Only the letters outside ASCII are encoded, ö as its UTF-8 bytes C3 B6; "?" and "=" keep their
  // meaning in the URL.
  EXPECT_EQ(redirect.header("location"), "/imports?toast=t%C3%B6rl%C3%A9se");
  const Response json = Response::json(nlohmann::ordered_json{{"message", "Később érkezik"}}, 403);
  EXPECT_EQ(json.status, 403);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(json.body, R"({"message":"Később érkezik"})");
}

}  // namespace
}  // namespace dorvas
