/*
 * Checks how a request target is split into a path and ordered query pairs, and how pairs are
 * encoded back into a query.
 */
#include "app/app/page_request.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(PageRequest, ParsesTheQueryAsAForm) {
  // Plus becomes a blank, empty pairs vanish, a bare key gets an empty value, and just the first
  // equals sign splits.
  const PageRequest request = make_page_request("/students", "/students?q=Kiss+P%C3%A9ter&a=&&b&c=1=2#frag");
  EXPECT_EQ(request.path, "/students");
  EXPECT_EQ(request.query, (QueryParams{{"q", "Kiss Péter"}, {"a", ""}, {"b", ""}, {"c", "1=2"}}));
  EXPECT_EQ(make_page_request("/x", "/x").query, QueryParams{});
  // An incomplete or non-hex percent escape stays as written.
  EXPECT_EQ(parse_query_string("bad=%zz%4"), (QueryParams{{"bad", "%zz%4"}}));
}

TEST(PageRequest, ParamsDictKeepsFirstPlaceAndLastValue) {
  const PageRequest request = make_page_request("/s", "/s?b=1&a=2&b=3&c=4&a=5");
  // b keeps its first place but takes 3.
  EXPECT_EQ(_params_dict(request), (QueryParams{{"b", "3"}, {"a", "5"}, {"c", "4"}}));
  EXPECT_EQ(query_value(request.query, "b"), "3");
  EXPECT_EQ(query_value(request.query, "z"), std::nullopt);
}

TEST(PageRequest, FormEncodingLeavesOnlyTheUnreservedCharacters) {
  EXPECT_EQ(form_encode("a b/c"), "a+b%2Fc");
  EXPECT_EQ(form_encode("Az_.-~ő+&="), "Az_.-~%C5%91%2B%26%3D");
  EXPECT_EQ(encode_query({{"q", "kiss"}, {"é", "1 2"}}), "q=kiss&%C3%A9=1+2");
  EXPECT_EQ(encode_query({}), "");
}

}  // namespace
}  // namespace dorvas
