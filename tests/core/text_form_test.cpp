/*
 * Checks how doubles and the alternatives of a Value turn into text. A table pins exact forms for
 * chosen doubles, a random sweep then checks the general rules that the table can only sample, and
 * a last table covers the other alternatives of Value. The tests share no state, so they can run
 * in any order.
 */
#include "app/core/text_form.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace dorvas {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

// Expected texts as the registry tools print these doubles.
TEST(PythonFloatText, MatchesTheReferenceForms) {
  // The digits are the fewest that read back as the same double: 0.1 needs one, while 0.1 + 0.2
  // needs seventeen. The sign of zero is kept, the sign of a NaN is not.
  const FloatCase cases[] = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {123.0, "123.0"},
      {100.5, "100.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {-1e-07, "-1e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(python_float_text(c.value), c.text) << c.text;
  }
}

// Over many random bit patterns: the text reads back as the same double, always shows a point or an
// exponent, and uses the exponent form exactly outside 1e-4 <= |x| < 1e16.
TEST(PythonFloatText, RoundTripsAndPicksTheLayoutByMagnitude) {
  // The seed is fixed, so a failing value turns up again on the next run.
  std::mt19937_64 random(20240901);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs have no digits to read back; the table above covers them.
    if (!std::isfinite(value)) continue;
    const std::string text = python_float_text(value);
    double back = 0;
    const char* first = text.data();
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc{}) << text;
    // from_chars stops without an error at the first character it cannot use, so only an end
    // pointer at the end of the text shows that all of it was read.
    ASSERT_EQ(ptr, text.data() + text.size()) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would call equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    const double magnitude = std::fabs(value);
    const bool scientific = text.find('e') != std::string::npos;
    // Zero is below 1e-4 but is still written plainly, so it is taken out of the rule.
    ASSERT_EQ(scientific, magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) << text;
    if (!scientific) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

TEST(ValueText, GivesTheTextFormOfEveryAlternative) {
  struct Case {
    Value value;
    const char* text;
  };
  // Years are padded to four digits (999 gives 0999). A time with zero microseconds has no
  // fraction, while 120 microseconds give .000120.
  const Case cases[] = {
      {Value{}, ""},
      {Value{true}, "True"},
      {Value{false}, "False"},
      {Value{std::int64_t{0}}, "0"},
      {Value{std::int64_t{-42}}, "-42"},
      {Value{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {Value{5.0}, "5.0"},
      {Value{12.5}, "12.5"},
      {Value{Date{2024, 9, 1}}, "2024-09-01"},
      {Value{Date{999, 12, 31}}, "0999-12-31"},
      {Value{DateTime{{2024, 9, 1}, 7, 30, 0, 0}}, "2024-09-01 07:30:00"},
      {Value{DateTime{{2024, 9, 1}, 7, 30, 5, 120}}, "2024-09-01 07:30:05.000120"},
      {Value{std::string{" Fő utca "}}, " Fő utca "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_text(c.value), c.text) << c.text;
  }
}

}  // namespace
}  // namespace dorvas
