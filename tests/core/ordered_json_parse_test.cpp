/*
 * Checks a JSON parser that keeps object keys in their written order. Valid texts must dump
 * exactly as the library's own parse does, and invalid ones give std::nullopt. A large object
 * guards against a key lookup whose cost grows with the square of the member count.
 */
#include "app/core/ordered_json_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;

TEST(ParseOrderedJson, GivesWhatTheLibrarysOwnParseGives) {
  const char* const texts[] = {
      R"({"b": 1, "a": [1, 2.5, "x", null, true], "c": {"z": {}, "y": []}})",
      R"({"a": 1, "b": 2, "a": 3})",  // a key given twice: the later value, in the first place
      R"([{"k": 1, "k": {"k": 2}}, [], [[{"x": -7}]]])",
      R"("text with \u00e1 and \ud83d\ude00")",
      R"(18446744073709551615)",
      R"({})",
      R"(  null  )",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::optional<Json> parsed = parse_ordered_json(text);
    ASSERT_TRUE(parsed);
    // Comparing dumps checks the order of the keys along with their values.
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
  }
  EXPECT_EQ(parse_ordered_json(R"({"b": 1, "a": 2, "b": 3})")->dump(), R"({"b":3,"a":2})");
}

TEST(ParseOrderedJson, TextThatIsNotJsonGivesNothing) {
  // The last text is a quoted byte 0xFF, which cannot occur in UTF-8, so bad encoding is refused
  // like bad syntax.
  for (const char* text : {"", "{", R"({"a": 1,})", R"({"a" 1})", "[1, 2] 3", "nul", "\"\xff\""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_ordered_json(text), std::nullopt);
  }
}

TEST(ParseOrderedJson, AnObjectOfManyKeysIsReadInTheTimeOfItsText) {
  // 100,000 members: 5 * 10^9 key comparisons one key after another, a few milliseconds with an index.
  std::string text = "{";
  for (int i = 0; i < 100000; ++i) text += (i ? ", \"Oszlop " : "\"Oszlop ") + std::to_string(i) + "\": null";
  // Repeats an early key at the very end: its value turns from null to 1, while the size stays
  // 100,000 and "Oszlop 99999" stays last.
  text += ", \"Oszlop 7\": 1}";
  const auto start = std::chrono::steady_clock::now();
  const std::optional<Json> parsed = parse_ordered_json(text);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 100000u);
  EXPECT_EQ(parsed->begin().key(), "Oszlop 0");
  EXPECT_EQ((*parsed)["Oszlop 7"], 1);
  EXPECT_EQ(parsed->get_ref<const Json::object_t&>().back().first, "Oszlop 99999");
}

}  // namespace
}  // namespace dorvas
