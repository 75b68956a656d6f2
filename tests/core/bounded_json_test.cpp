/*
 * Checks the JSON reader that refuses documents nested deeper than 64 levels, both in its sorted
 * and its ordered form. The depth check is tried at the limit and one past it, then with input
 * deep enough to exhaust the stack of a recursive reader. A document within the limit must read
 * exactly as nlohmann::json reads it, and malformed text must keep that library's own error.
 */
#include "app/core/bounded_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace dorvas {
namespace {

// `depth` arrays, one inside the other, around `core`.
std::string nested_arrays(std::size_t depth, std::string_view core = "1") {
  // The core adds its own depth: 62 arrays around {} make 63 levels.
  return std::string(depth, '[') + std::string(core) + std::string(depth, ']');
}

// `depth` objects, {"a":{"a":...}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "null";
  text += std::string(depth, '}');
  return text;
}

TEST(BoundedJson, ReadsUpToTheDepthLimitAndRefusesBeyondItWithItsMessage) {
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  // Levels are counted along one path, containers only. The mixed case has 1 object, 62 arrays and
  // the inner {}, so 64; with 63 arrays it is 65. Two siblings of 63 inside one array still reach
  // only 64. In the last case the escaped backslash leaves the next quote to close the text, so
  // the 64 arrays after it count, plus the outer one: 65.
  const Case cases[] = {
      {"a scalar", "\"x\"", true},
      {"63 arrays", nested_arrays(63), true},
      {"64 arrays", nested_arrays(64), true},
      {"65 arrays", nested_arrays(65), false},
      {"64 objects", nested_objects(64), true},
      {"65 objects", nested_objects(65), false},
      {"64 levels mixing both", "{\"a\":" + nested_arrays(62, "{}") + "}", true},
      {"65 levels mixing both", "{\"a\":" + nested_arrays(63, "{}") + "}", false},
      {"siblings do not add up", "[" + nested_arrays(63) + "," + nested_arrays(63) + "]", true},
      {"brackets inside a text do not count", "[\"" + std::string(100, '[') + "\"]", true},
      {"an escaped quote does not end the text", "[\"\\\"" + std::string(100, '{') + "\"]", true},
      {"an escaped backslash does", "[\"\\\\\"," + nested_arrays(64) + "]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_depth_within(c.text), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(parse_bounded_json(c.text), nlohmann::json::parse(c.text)) << c.name;
      // Comparing with the sorted parser's text works because no object in these cases has more
      // than one member.
      EXPECT_EQ(parse_bounded_ordered_json(c.text).dump(), nlohmann::json::parse(c.text).dump()) << c.name;
      continue;
    }
    try {
      parse_bounded_json(c.text);
      ADD_FAILURE() << c.name << ": read";
    } catch (const JsonDepthError& e) {
      EXPECT_EQ(e.message(), "A JSON-adat túl mélyen egymásba ágyazott: legfeljebb 64 szint megengedett.");
    }
    EXPECT_THROW(parse_bounded_ordered_json(c.text), JsonDepthError) << c.name;
    // In discard mode too deep a text gives a discarded value and no exception, just as malformed
    // text does.
    EXPECT_TRUE(parse_bounded_json(c.text, OnBadJson::discard).is_discarded()) << c.name;
    EXPECT_TRUE(parse_bounded_ordered_json(c.text, OnBadJson::discard).is_discarded()) << c.name;
  }
}

TEST(BoundedJson, AHundredThousandLevelsAreRefusedQuicklyAndWithoutACrash) {
  for (const std::string& text : {nested_arrays(100'000), nested_objects(100'000)}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(parse_bounded_json(text), JsonDepthError);
    EXPECT_TRUE(parse_bounded_ordered_json(text, OnBadJson::discard).is_discarded());
    // The limit covers both parses of the text together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  }
}

TEST(BoundedJson, TextThatIsNotJsonKeepsTheParsersAnswer) {
  // Covers a cut-off object, trailing text, an invalid UTF-8 byte, empty input and closing
  // brackets without opening ones. None is too deep, so the error must be the parser's and not the
  // depth error.
  for (const std::string text : {"{\"a\": ", "[1] x", "\"\xff\"", "", "]]]]"}) {
    EXPECT_THROW(parse_bounded_json(text), nlohmann::json::parse_error) << text;
    EXPECT_TRUE(parse_bounded_json(text, OnBadJson::discard).is_discarded()) << text;
    EXPECT_TRUE(parse_bounded_ordered_json(text, OnBadJson::discard).is_discarded()) << text;
  }
}

TEST(BoundedJson, AnOrderedParseKeepsTheMemberOrder) {
  EXPECT_EQ(parse_bounded_ordered_json(R"({"z":1,"a":[2]})").dump(), R"({"z":1,"a":[2]})");
  EXPECT_EQ(parse_bounded_json(R"({"z":1,"a":[2]})").dump(), R"({"a":[2],"z":1})");
}

}  // namespace
}  // namespace dorvas
