/*
 * Checks the Content-Disposition value built for a download name, from plain names to ones that
 * could break the header.
 */
#include "app/services/exports/attachment_header.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(AttachmentHeader, NamesTheFileInUtf8AndGivesAnAsciiStandIn) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Each replaced character gives one underscore, not one per byte: "ó" is the two bytes C3 B3,
  // yet "Tanulók" becomes "Tanul_k", while filename* keeps both as %C3%B3.
  const std::vector<Case> cases = {
      {"20250901_101500_tanulok.xlsx",
       R"(attachment; filename="20250901_101500_tanulok.xlsx"; filename*=UTF-8''20250901_101500_tanulok.xlsx)"},
      {"Tanulók ősz.xlsx",
       R"(attachment; filename="Tanul_k _sz.xlsx"; filename*=UTF-8''Tanul%C3%B3k%20%C5%91sz.xlsx)"},
      {"a\"b\\c%d.xlsx", R"(attachment; filename="a_b_c_d.xlsx"; filename*=UTF-8''a%22b%5Cc%25d.xlsx)"},
      // A line break can never end the header early.
      {"x\r\nSet-Cookie: a=b",
       R"(attachment; filename="x__Set-Cookie: a=b"; filename*=UTF-8''x%0D%0ASet-Cookie%3A%20a%3Db)"},
  };
  for (const Case& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace dorvas
