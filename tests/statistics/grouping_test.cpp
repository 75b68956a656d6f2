/*
 * Tests how records are counted by the value of a field, how yes/no fields are counted, and how
 * ages fall into bands. RowSet builds the records, simple() reduces the grouped rows to label,
 * count and percentage, and the whole list is compared with the expected one, order included. The
 * stored value that simple() drops has a test of its own.
 */
#include "app/statistics/grouping.h"

#include <gtest/gtest.h>

#include "tests/statistics/statistics_rows.h"

namespace dorvas {
namespace {

using testing::RowSet;

struct Expected {
  std::string label;
  std::int64_t count;
  double percentage;
};

std::vector<Expected> simple(const std::vector<GroupingRow>& rows) {
  std::vector<Expected> out;
  for (const GroupingRow& row : rows) out.push_back({row.label, row.count, row.percentage});
  return out;
}

// Percentages are compared exactly, so results must be rounded to one decimal: 2 of 6 has to be
// 33.3.
bool operator==(const Expected& a, const Expected& b) {
  return a.label == b.label && a.count == b.count && a.percentage == b.percentage;
}

// GoogleTest finds this overload through the argument type, so it must stay in the namespace of
// Expected.
void PrintTo(const Expected& e, std::ostream* out) {
  *out << e.label << " " << e.count << " " << e.percentage;
}

TEST(GroupRecords, CountsEachValueMostFrequentFirstWithTiesInOrderOfFirstOccurrence) {
  const RowSet set({"id", "value"});
  struct Case {
    const char* name;
    std::vector<Row> records;
    std::vector<Expected> rows;
  };
  // Percentages are shares of all records, those without data included: 1 of 6 gives 16.7. Each is
  // rounded alone, so three thirds add up to 99.9.
  const std::vector<Case> cases = {
      {"no records", {}, {}},
      {"missing, empty, zero and false are no data",
       set.of("value", {Value(), Value(std::string()), Value(std::int64_t{0}), Value(0.0), Value(false)}),
       {{"Nincs adat", 5, 100.0}}},
      {"ties keep the order of first occurrence",
       set.of("value", {Value("Lány"), Value("Fiú"), Value(), Value("Fiú"), Value("Lány"), Value("")}),
       {{"Lány", 2, 33.3}, {"Fiú", 2, 33.3}, {"Nincs adat", 2, 33.3}}},
      {"the most frequent first",
       set.of("value", {Value("a"), Value("b"), Value("b"), Value("c"), Value("b"), Value("c")}),
       {{"b", 3, 50.0}, {"c", 2, 33.3}, {"a", 1, 16.7}}},
      {"whole numbers and decimals in their text form",
       set.of("value", {Value(std::int64_t{12}), Value(22.5), Value(22.0), Value(std::int64_t{12})}),
       {{"12", 2, 50.0}, {"22.5", 1, 25.0}, {"22.0", 1, 25.0}}},
      {"a blank is a value", set.of("value", {Value(" "), Value(true)}), {{" ", 1, 50.0}, {"True", 1, 50.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(simple(group_records(c.records, "value")), c.rows) << c.name;
}

TEST(GroupRecords, KeepsTheStoredValueForTheListLinks) {
  const RowSet set({"value"});
  const auto rows = group_records(set.of("value", {Value(std::int64_t{7}), Value(std::int64_t{0})}), "value");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].value, Value(std::int64_t{7}));
  // Zero falls into the no-data group, and that group carries null, not the 0 it was made from.
  EXPECT_TRUE(is_null(rows[1].value));
}

TEST(BooleanGroup, AlwaysTwoRowsTrueFirst) {
  const RowSet set({"flag"});
  // A null flag counts as false, so one false and one null give 2. Both rows remain for an empty
  // list, with 0.0 as their share.
  EXPECT_EQ(simple(boolean_group(set.of("flag", {true, false, true, Value()}), "flag")),
            (std::vector<Expected>{{"Igen", 2, 50.0}, {"Nem", 2, 50.0}}));
  EXPECT_EQ(simple(boolean_group({}, "flag")), (std::vector<Expected>{{"Igen", 0, 0.0}, {"Nem", 0, 0.0}}));
  EXPECT_EQ(simple(boolean_group(set.of("flag", {true, false, false}), "flag", "Van", "Nincs")),
            (std::vector<Expected>{{"Van", 1, 33.3}, {"Nincs", 2, 66.7}}));
}

TEST(GroupRecords, AnUnknownFieldIsAnError) {
  const RowSet set({"value"});
  EXPECT_THROW(group_records(set.of("value", {Value("x")}), "other"), std::out_of_range);
}

// Cases sit where one band ends and the next begins. A negative age falls into the lowest band,
// and "18 év felett" starts at 19.
TEST(AgeBucket, BandsOfTheAgeChart) {
  const std::vector<std::pair<Value, std::string_view>> cases = {
      {Value(), "Nincs adat"},
      {Value(std::int64_t{-1}), "6 éves vagy fiatalabb"},
      {Value(std::int64_t{0}), "6 éves vagy fiatalabb"},
      {Value(std::int64_t{6}), "6 éves vagy fiatalabb"},
      {Value(std::int64_t{7}), "7-10 év"},
      {Value(std::int64_t{10}), "7-10 év"},
      {Value(std::int64_t{11}), "11-14 év"},
      {Value(std::int64_t{14}), "11-14 év"},
      {Value(std::int64_t{15}), "15-18 év"},
      {Value(std::int64_t{18}), "15-18 év"},
      {Value(std::int64_t{19}), "18 év felett"},
  };
  for (const auto& [age, band] : cases) EXPECT_EQ(_age_bucket(age), band);
}

}  // namespace
}  // namespace dorvas
