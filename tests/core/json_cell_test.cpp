/*
 * Checks the conversion between a table cell and the JSON it is stored as, first in each direction
 * alone and then as a round trip. json_cell_value reads parsed JSON, and append_json_cell adds
 * text to the end of a string that the caller owns. The round trip covers just those kinds that
 * JSON can represent; dates come back as text.
 */
#include "app/core/json_cell.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace dorvas {
namespace {

using nlohmann::json;

TEST(JsonCellValue, EachStoredCellKindGivesTheValueItWasImportedFrom) {
  struct Case {
    const char* stored;
    Value expected;
  };
  // Whole numbers and fractions stay different kinds. An array or object has no cell kind of its
  // own, so it becomes a text holding its compact JSON.
  const Case cases[] = {
      {R"("Kiss Éva")", Value(std::string("Kiss Éva"))},
      {R"("")", Value(std::string())},
      {"true", Value(true)},
      {"42", Value(std::int64_t{42})},
      {"-7", Value(std::int64_t{-7})},
      {"2.5", Value(2.5)},
      {"null", Value()},
      {R"([1,"a"])", Value(std::string(R"([1,"a"])"))},
      {R"({"a":1})", Value(std::string(R"({"a":1})"))},
  };
  for (const Case& c : cases) EXPECT_EQ(json_cell_value(json::parse(c.stored)), c.expected) << c.stored;
}

TEST(AppendJsonCell, WritesEachCellKindAsTheJsonThatIsStored) {
  struct Case {
    Value cell;
    const char* json;
  };
  // 5.0 keeps its ".0", since "5" would be read back as a whole number. JSON has no infinity or
  // NaN, so both are written as null. A five-digit year is not cut to four.
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(std::int64_t{-42}), "-42"},
      {Value(2.5), "2.5"},
      {Value(5.0), "5.0"},
      {Value(1e16), "1e+16"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::nan("")), "null"},
      {Value(Date{2024, 9, 1}), R"("2024-09-01")"},
      {Value(Date{12345, 1, 2}), R"("12345-01-02")"},
      {Value(DateTime{Date{2024, 9, 1}, 8, 5, 0, 0}), R"("2024-09-01 08:05:00")"},
      {Value(std::string("Kiss \"Éva\"\n")), R"("Kiss \"Éva\"\n")"},
  };
  for (const Case& c : cases) {
    // Starts with a bracket to show that the function appends and leaves earlier content in place,
    // which building a row cell by cell needs.
    std::string out = "[";
    append_json_cell(out, c.cell);
    EXPECT_EQ(out, std::string("[") + c.json) << c.json;
  }
}

TEST(AppendJsonCell, ReadsBackAsTheSameCellForTheKindsJsonHolds) {
  // 0.1 has no exact binary form, so it returns unchanged only if enough digits are written.
  const Value cells[] = {Value(), Value(true), Value(std::int64_t{7}), Value(0.1), Value(std::string("ő"))};
  for (const Value& cell : cells) {
    std::string out;
    append_json_cell(out, cell);
    EXPECT_EQ(json_cell_value(json::parse(out)), cell) << out;
  }
}

}  // namespace
}  // namespace dorvas
