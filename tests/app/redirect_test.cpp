/*
 * Pins down how an address becomes a Location value and how parameters join it. The tests call the
 * address functions directly, with no application running. Tables of input and expected output
 * carry the encoding and return-address cases, and a failing row prints its input.
 */
#include "app/app/redirect.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(Redirect, AnswersSeeOtherWithTheEncodedAddress) {
  EXPECT_EQ(_redirect("/settings"), (Redirect{303, "/settings"}));
  EXPECT_EQ(_redirect("/data?delete_error=1#x").location, "/data?delete_error=1#x");
}

// `ö` is the two UTF-8 bytes C3 B6, so it becomes %C3%B6. `%` and `+` pass through, or an encoded
// %C3 would turn into %25C3.
TEST(Redirect, EncodesBytesOutsideTheUrlSafeSetAsUtf8) {
  struct Case {
    const char* address;
    const char* location;
  };
  for (const Case& c : {
           Case{"/imports/student/törlése", "/imports/student/t%C3%B6rl%C3%A9se"},
           Case{"/a b", "/a%20b"},
           // An address that was already form-encoded passes unchanged.
           Case{"/dashboard?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik&toast_type=info",
                "/dashboard?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik&toast_type=info"},
           Case{"/x?a=1&b=[2]!$'()*,;@:~", "/x?a=1&b=[2]!$'()*,;@:~"},
           Case{"/q\"<>\\^`{|}", "/q%22%3C%3E%5C%5E%60%7B%7C%7D"},
           Case{"/line\nbreak", "/line%0Abreak"},
       }) {
    EXPECT_EQ(encode_location(c.address), c.location) << c.address;
  }
}

TEST(Redirect, ToastIsAppendedFormEncoded) {
  EXPECT_EQ(with_toast("/dashboard", "Később érkezik", "info"),
            "/dashboard?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik&toast_type=info");
  // An address that already has a query is continued with `&`. Inside the value `/` and `&` are
  // escaped, otherwise the text would end early and start another parameter.
  EXPECT_EQ(with_toast("/students?q=kiss", "A/B & C", "success"),
            "/students?q=kiss&toast=A%2FB+%26+C&toast_type=success");
  // The fragment stays last, so the notice is still part of the query.
  EXPECT_EQ(with_toast("/timetable/conflicts#conflict-details", "Kész", "success"),
            "/timetable/conflicts?toast=K%C3%A9sz&toast_type=success#conflict-details");
  EXPECT_EQ(with_query_param("/settings", "workspace_error", "WORKSPACE_NOT_FOUND"),
            "/settings?workspace_error=WORKSPACE_NOT_FOUND");
}

// A candidate is kept whole or replaced whole by the fallback. A leading slash is not enough:
// browsers read `//host` as another host. A colon is refused in the path but accepted after `?`.
TEST(Redirect, ReturnAddressMustBeALocalPath) {
  struct Case {
    const char* candidate;
    const char* expected;
  };
  for (const Case& c : {
           Case{"/checks?severity=Kritikus", "/checks?severity=Kritikus"},
           Case{"/checks/detail/x#row-3", "/checks/detail/x#row-3"},
           Case{"/setup?next=http://example.org",
                "/setup?next=http://example.org"},  // a scheme in the query is data
           Case{"", "/dashboard"},
           Case{"checks", "/dashboard"},
           Case{"//evil.example/x", "/dashboard"},
           Case{"/\\evil.example", "/dashboard"},
           Case{"/ok\\", "/dashboard"},
           Case{"https://evil.example/", "/dashboard"},
           Case{"/javascript:alert(1)", "/dashboard"},
           Case{"/a\r\nSet-Cookie: x", "/dashboard"},
       }) {
    EXPECT_EQ(safe_return_address(c.candidate, "/dashboard"), c.expected) << c.candidate;
  }
}

}  // namespace
}  // namespace dorvas
