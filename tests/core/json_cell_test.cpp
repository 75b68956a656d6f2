#include "app/core/json_cell.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dorvas {
namespace {

using nlohmann::json;

TEST(JsonCellValue, EachStoredCellKindGivesTheValueItWasImportedFrom) {
  struct Case {
    const char* stored;
    Value expected;
  };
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

}  // namespace
}  // namespace dorvas
