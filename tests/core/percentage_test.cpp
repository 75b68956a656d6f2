#include "app/core/percentage.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(SharePercentage, RoundsTheBinaryValueToOneDigitTiesToEven) {
  struct Case {
    std::int64_t count;
    std::int64_t total;
    double share;
    const char* text;
  };
  const Case cases[] = {
      {1, 16, 6.2, "6,2%"},     // 6.25 exactly: the even neighbour
      {3, 16, 18.8, "18,8%"},   // 18.75 exactly: the even neighbour
      {1, 3, 33.3, "33,3%"},    //
      {1, 2000, 0.1, "0,1%"},   // 0.05 is stored a little above
      {3, 2000, 0.1, "0,1%"},   // 0.15 is stored a little below
      {0, 0, 0.0, "0,0%"},      // an empty set counts as a total of 1
      {5, 0, 500.0, "500,0%"},  //
      {7, 7, 100.0, "100,0%"},  //
  };
  for (const Case& c : cases) {
    const double share = share_percentage(c.count, c.total);
    EXPECT_EQ(share, c.share) << c.count << "/" << c.total;
    EXPECT_EQ(share_text(share), c.text) << c.count << "/" << c.total;
  }
}

}  // namespace
}  // namespace dorvas
