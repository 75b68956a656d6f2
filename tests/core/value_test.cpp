/*
 * Checks that whole and floating numbers are different alternatives of Value, and that an empty
 * string is not null.
 */
#include "app/core/value.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(Value, WholeAndFloatingNumbersStayApart) {
  Value whole = std::int64_t{5};
  Value floating = 5.0;
  EXPECT_NE(whole.index(), floating.index());
  EXPECT_TRUE(is_null(Value{}));
  EXPECT_FALSE(is_null(Value{std::string{}}));
}

}  // namespace
}  // namespace dorvas
