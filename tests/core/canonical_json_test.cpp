/*
 * Pins down the exact bytes of the canonical JSON text, since its SHA-256 digest changes with any
 * of them. The cases cover key order, number forms, text escapes and empty values, and then one
 * document combines them and checks both its text and its digest. Sorted and insertion-ordered
 * documents with the same content must give the same bytes.
 */
#include "app/core/canonical_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace dorvas {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(CanonicalJson, SortsKeysAtEveryDepthWithoutBlanks) {
  // Keys sort by code point, not alphabetically: the empty key first, then B (0x42) before a
  // (0x61). Array elements keep their order.
  const json document = json::parse(R"({"z": 1, "a": {"y": [1, 2], "b": "x"}, "B": -3, "": []})");
  EXPECT_EQ(canonical_json(document), R"({"":[],"B":-3,"a":{"b":"x","y":[1,2]},"z":1})");
}

TEST(CanonicalJson, OrderedDocumentsGiveTheSameBytes) {
  ordered_json ordered;
  ordered["z"] = 1;
  ordered["É"] = "ő";
  ordered["a"] = ordered_json::array({true, nullptr});
  json sorted;
  sorted["a"] = json::array({true, nullptr});
  sorted["É"] = "ő";
  sorted["z"] = 1;
  EXPECT_EQ(canonical_json(ordered), canonical_json(sorted));
  // Non-ASCII keys sort by code point, after every ASCII key.
  EXPECT_EQ(canonical_json(ordered), R"({"a":[true,null],"z":1,"É":"ő"})");
}

TEST(CanonicalJson, WritesNumbersInTheirShortestForms) {
  struct Case {
    json value;
    const char* text;
  };
  // A whole-valued double keeps its .0, so 5.0 and 5 stay different texts. The exponent form
  // starts at 1e16 on the large side and is used for 1e-05 on the small side, while 1e15 and
  // 0.0001 are written out. The integer cases are the ends of the 64-bit ranges, which a detour
  // through double would round.
  const Case cases[] = {
      {json(5.0), "5.0"},
      {json(2.5), "2.5"},
      {json(0.1), "0.1"},
      {json(-0.0), "-0.0"},
      {json(1e15), "1000000000000000.0"},
      {json(1e16), "1e+16"},
      {json(1e-05), "1e-05"},
      {json(0.0001), "0.0001"},
      {json(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {json(std::numeric_limits<double>::infinity()), "Infinity"},
      {json(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {json(5), "5"},
      {json(-42), "-42"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_json(c.value), c.text) << c.text;
  }
}

TEST(CanonicalJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string input;
    const char* text;
  };
  // Control characters below 0x20 are escaped, but 0x7f, U+2028 and the slash stay as they are.
  // The explicit length keeps a NUL inside the string. The literal after \xff is split because the
  // b would otherwise be read as another hex digit. The encoded surrogate gives three replacement
  // characters, one for each of its bytes.
  const Case cases[] = {
      {"Fő utca", "\"Fő utca\""},
      {"\"idézet\" \\", R"("\"idézet\" \\")"},
      {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"\u2028/<>&", "\"\u2028/<>&\""},
      {"a\xff"
       "b",
       "\"a\uFFFDb\""},                            // an invalid byte becomes U+FFFD
      {"\xC3", "\"\uFFFD\""},                      // as does a truncated sequence
      {"\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // and an encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_json(json(c.input)), c.text) << c.input;
  }
}

// Reference digest of the same document written by a sorted-keys, compact, non-ASCII-preserving JSON
// encoder.
TEST(CanonicalJsonSha256, DigestsTheCanonicalBytes) {
  // Filled in an order that differs from the sorted one, with numbers and escapes from the cases
  // above gathered in one document.
  json document;
  document["z"] = 1;
  document["a"]["y"] = json::array({1, 2.5, 5.0, 1e16, 1e-05, 0.1, -0.0, true, false, nullptr});
  document["a"]["b"] = "Fő utca \"idézet\" \\ \n\t\x01\x7f\u2028";
  document["É"] = "ő";
  document["B"] = -3;
  document["big"] = std::numeric_limits<std::uint64_t>::max();
  document[""] = json::array();
  // The text is compared before the digest, so a failure shows which bytes differ and not just
  // that the hash does.
  EXPECT_EQ(canonical_json(document),
            "{\"\":[],\"B\":-3,\"a\":{\"b\":\"Fő utca \\\"idézet\\\" \\\\ \\n\\t\\u0001\x7f\u2028\","
            "\"y\":[1,2.5,5.0,1e+16,1e-05,0.1,-0.0,true,false,null]},\"big\":18446744073709551615,\"z\":1,"
            "\"É\":\"ő\"}");
  EXPECT_EQ(canonical_json_sha256(document),
            "c1ab3a349edaf2dbdaa0ae49d9df0497ea7115d6727c4000ff95eaf55fc7fd05");
}

TEST(CanonicalJson, EmptyContainersAndScalars) {
  EXPECT_EQ(canonical_json(json::object()), "{}");
  EXPECT_EQ(canonical_json(json::array()), "[]");
  EXPECT_EQ(canonical_json(json(nullptr)), "null");
  EXPECT_EQ(canonical_json(json(false)), "false");
  EXPECT_EQ(canonical_json(json("")), "\"\"");
}

TEST(CanonicalJson, RefusesBinaryValues) {
  // The library's binary type has no counterpart in JSON text, so it is refused and not written in
  // some made-up form.
  EXPECT_THROW(canonical_json(json::binary({1, 2, 3})), std::invalid_argument);
}

}  // namespace
}  // namespace dorvas
