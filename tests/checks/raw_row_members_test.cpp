/*
 * Checks read_row_members, which takes a JSON object as text and returns one optional string for
 * each wanted key, or nothing when the text is refused. Fixed tables pin the text forms, while the
 * refusal and long-text tests use nlohmann::json as the reference, so the two must agree on what
 * is valid. Nesting depth is the exception, where the reader is stricter.
 */
#include "app/checks/raw_row_members.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using Members = std::vector<std::optional<std::string>>;

// Results come back in this order, so front() in the tests below is the value of "a".
constexpr std::array<std::string_view, 8> kKeys = {"a", "b", "c", "d", "e", "f", "g", "h"};

TEST(ReadRowMembers, GivesEachWantedMemberAsText) {
  // The "z" member is not a wanted key and is skipped. A null gives no value, and nested arrays
  // and objects come back as their source text, spacing included.
  const auto values = read_row_members(
      R"( {"a":"x","b":44,"c":44.5,"d":true,"e":false,"f":null,"g":[1, {"x":2}],"h":{"y":"z"},"z":0} )",
      kKeys);
  ASSERT_TRUE(values.has_value());
  EXPECT_THAT(*values, ElementsAre("x", "44", "44.5", "True", "False", std::nullopt, R"([1, {"x":2}])",
                                   R"({"y":"z"})"));
}

TEST(ReadRowMembers, NumbersAndStringsAsTheirTextForms) {
  struct Case {
    const char* json;
    std::optional<std::string> a;
  };
  // Integers keep their digits up to 18446744073709551615, the largest unsigned 64-bit value; a
  // longer one becomes a rounded floating-point text. When a key is repeated the last value wins,
  // and keys are compared after their escapes are decoded.
  const std::vector<Case> cases = {
      {R"({"a":-0})", "0"},
      {R"({"a":18446744073709551615})", "18446744073709551615"},
      {R"({"a":123456789012345678901234})", "1.2345678901234569e+23"},
      {R"({"a":1e2})", "100.0"},
      {R"({"a":44.0})", "44.0"},
      {R"({"a":1E-7})", "1e-07"},
      {R"({"a":"\u00c1rv\u00edz t\u0171r\"\\\/\n"})", "Árvíz tűr\"\\/\n"},
      {R"({"a":"\ud83d\ude00"})", "😀"},
      {R"({"a":"Árvíztűrő"})", "Árvíztűrő"},
      {R"({"a":"1","a":"2"})", "2"},
      {R"({"\u0061":"escaped key"})", "escaped key"},
      {R"({"b":"x"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto values = read_row_members(c.json, kKeys);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->front(), c.a);
  }
}

TEST(ReadRowMembers, RefusesWhatAJsonParserRefusesAndEverythingButAnObject) {
  const std::vector<std::string> rows = {
      "",
      "[1]",
      R"("x")",
      "{",
      R"({"a":})",
      R"({"a":1,})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":+1})",
      R"({"a":1e})",
      "{\"a\":\"\x01\"}",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"x"} extra)",
      R"({"a":"x"}{})",
      R"({"a":tru})",
      R"({"a":nul})",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xe2\x82\"}",
      "{'a':1}",
      R"({"a" 1})",
      R"({"a":[1,2})",
      R"({"a":{"b":1})",
      R"({"a":"open)",
      R"({a:1})",
      R"({"a":1 "b":2})",
      // and some that are fine
      R"({"a":[]})",
      R"({"a":{}})",
      "\t{\r\n}\n",
      R"({"a":[[[[["deep"]]]]]})",
      "{\"a\":\"\xf0\x9f\x98\x80\"}",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    const nlohmann::json parsed = nlohmann::json::parse(row, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a failed parse yields a discarded value that is not an object, so one
    // comparison covers broken JSON, valid non-objects such as [1], and the valid rows at the end.
    EXPECT_EQ(read_row_members(row, kKeys).has_value(), parsed.is_object());
  }
}

// A byte that ends the plain run of a string (a quote, an escape, a control character, a byte that is no
// UTF-8, an accented letter) at every position of a long text, read as a JSON parser reads it.
TEST(ReadRowMembers, AnyByteAtAnyPlaceOfALongTextIsReadAsAParserReadsIt) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const char* special : {"\\\"", "\\n", "\\u00e9", "\x01", "\x1f", "\xff", "\xc3\xa9", "\x7f", " "}) {
    // The upper bound is inclusive, so the special text is also placed after the last character,
    // right before the closing quote.
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const std::string row = R"({"a":")" + text.substr(0, at) + special + text.substr(at) + R"("})";
      SCOPED_TRACE(row);
      const nlohmann::json parsed = nlohmann::json::parse(row, nullptr, /*allow_exceptions=*/false);
      const auto values = read_row_members(row, kKeys);
      ASSERT_EQ(values.has_value(), parsed.is_object());
      if (values) {
        EXPECT_EQ(values->front(), parsed["a"].get<std::string>());
      }
    }
  }
}

TEST(ReadRowMembers, RefusesNestingBeyondItsDepthLimit) {
  // The second text is balanced, valid JSON, so only its depth of 300 arrays can cause the
  // refusal; 100 must still be read.
  const std::string shallow = R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::string deep = R"({"a":)" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_TRUE(read_row_members(shallow, kKeys).has_value());
  EXPECT_FALSE(read_row_members(deep, kKeys).has_value());
}

}  // namespace
}  // namespace dorvas
