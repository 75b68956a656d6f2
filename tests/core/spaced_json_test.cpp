/*
 * Checks the JSON text form that puts a blank after each colon and comma, comparing whole output
 * strings for sorted objects, insertion-ordered objects and a string that is not UTF-8.
 */
#include "app/core/spaced_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(SpacedJson, SeparatesWithBlanksAtEveryDepthAndKeepsNonAsciiText) {
  struct Case {
    json value;
    const char* text;
  };
  // Plain json holds its members sorted by key, so the parsed order b, a has to come out as a, b.
  const Case cases[] = {
      {json::object(), "{}"},
      {json::array(), "[]"},
      {json::parse(R"({"b": [1, 2.5, null], "a": {"y": true, "x": "ő"}})"),
       R"({"a": {"x": "ő", "y": true}, "b": [1, 2.5, null]})"},
      {json::parse(R"({"period": 3, "hours": 2.0, "quote": "a\"b\\c\n"})"),
       R"({"hours": 2.0, "period": 3, "quote": "a\"b\\c\n"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(spaced_json(c.value), c.text) << c.value.dump();
}

TEST(SpacedJson, OrderedObjectsKeepTheirMemberOrder) {
  ordered_json row;
  row["Osztály neve"] = "9.A";
  row["Azonosító"] = 17;
  row["Aktív"] = "Igen";
  EXPECT_EQ(spaced_json(row), R"({"Osztály neve": "9.A", "Azonosító": 17, "Aktív": "Igen"})");
  std::string appended = "x=";
  write_spaced_json(row, appended);
  EXPECT_EQ(appended, std::string("x=") + spaced_json(row));
}

TEST(SpacedJson, InvalidUtf8BytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  const json value = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(spaced_json(value),
            "\"a\xef\xbf\xbd"
            "b\"");
}

}  // namespace
}  // namespace dorvas
