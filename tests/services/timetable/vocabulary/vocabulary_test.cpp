/*
 * Covers the shared vocabulary of the timetable: week types, weekly hours, card weights, the
 * labels of target types and categories, and the validity dates of placements. Week types are
 * first brought to a canonical wording, from which the week keys and the placement weight follow.
 * Hours have two readers with different manners: parse_weekly_hours throws on what it refuses,
 * while _card_weights answers with an empty list. Validity tests build placements from text dates
 * and check them as half-open intervals, including missing, unreadable and reversed bounds.
 */
#include "app/services/timetable/vocabulary/vocabulary.h"

#include <gtest/gtest.h>

#include "app/core/text_form.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/validity.h"

namespace dorvas {
namespace {

TEST(WeekTypes, CanonicalWeekTypeNamesTheFourTypesAndKeepsOtherTexts) {
  struct Case {
    Value text;
    const char* expected;
  };
  // Case, accents, hyphens and the order of the two words do not matter, so "hét-a" and "A hét"
  // both become "Hét A". Blank, dash and missing values mean every week. A text that is none of
  // the four types keeps its wording and only loses surplus blanks.
  const Case cases[] = {
      {std::string("A hét"), "Hét A"},
      {std::string("hét-a"), "Hét A"},
      {std::string("b"), "Hét B"},
      {std::string("HET B"), "Hét B"},
      {std::string("BREAK"), "Szünet"},
      {std::string("szünet"), "Szünet"},
      {std::string(""), "Minden héten"},
      {std::string("-"), "Minden héten"},
      {Value(), "Minden héten"},
      {std::string("weekly"), "Minden héten"},
      {std::string("Minden  héten"), "Minden héten"},
      {std::string("  Páros   hét "), "Páros hét"},
  };
  for (const Case& c : cases) EXPECT_EQ(_canonical_week_type(c.text), c.expected) << value_text(c.text);
}

TEST(WeekTypes, WeekKeysAndWeightsFollowTheWeekType) {
  struct Case {
    const char* week_type;
    std::vector<std::string_view> keys;
    double weight;
  };
  // An unrecognised type such as "Páros hét" counts as every week, with both keys and full weight.
  // The short form "a" works as well, so callers need not pass the canonical wording. A break has
  // no week and weighs nothing.
  const Case cases[] = {
      {"Minden héten", {"A", "B"}, 1.0}, {"Hét A", {"A"}, 0.5}, {"Hét B", {"B"}, 0.5}, {"Szünet", {}, 0.0},
      {"Páros hét", {"A", "B"}, 1.0},    {"a", {"A"}, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_week_keys(c.week_type), c.keys) << c.week_type;
    EXPECT_EQ(_placement_weight(c.week_type), c.weight) << c.week_type;
  }
}

TEST(WeeklyHours, AcceptsWholeAndHalfHoursExactly) {
  struct Case {
    Value value;
    std::int64_t halves;
  };
  // Hours are held as a whole number of halves, which keeps sums and comparisons exact: "45E-1" is
  // 4.5 hours, so 9 halves. Comma and point both serve as the decimal mark.
  const Case cases[] = {
      {std::string("0,5"), 1},   {std::string("12"), 24},
      {std::string(" 4,5 "), 9}, {std::string("4.50"), 9},
      {std::string("1e1"), 20},  {std::string("45E-1"), 9},
      {std::int64_t{3}, 6},      {2.5, 5},
      {std::string("+2"), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_weekly_hours(c.value).halves, c.halves) << value_text(c.value);
  EXPECT_EQ(parse_weekly_hours(std::string("4,5")).value(), 4.5);
}

TEST(WeeklyHours, RefusesEverythingElseWithTheSameMessage) {
  // The last two, "5e-1000" and "1e400", lie beyond the range of a double and must be refused like
  // the rest, without an error of their own.
  const Value refused[] = {std::string("0"),        std::string("-1"),      std::string("4,3"),
                           std::string("4.25"),     std::string("abc"),     std::string("NaN"),
                           std::string("Infinity"), std::string(""),        Value(),
                           std::string("0.0"),      std::string("1,5,0"),   std::string("4.5.1"),
                           std::string("1e"),       std::string("5e-1000"), std::string("1e400")};
  for (const Value& value : refused) {
    try {
      parse_weekly_hours(value);
      // ADD_FAILURE rather than FAIL, so the remaining values are still tried after one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted " << value_text(value);
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.message(), WEEKLY_HOURS_MESSAGE) << value_text(value);
      EXPECT_TRUE(error.code().empty());
    }
  }
}

TEST(CardWeights, OneWholeWeightPerHourAndAHalfOnlyForAnExactHalf) {
  struct Case {
    Value hours;
    std::vector<double> weights;
  };
  // 2.5 hours become two whole cards and a half one. 2.25 gives just the two whole cards, because
  // the quarter is no exact half and is dropped. Negative, unreadable and missing hours give no
  // cards instead of an error.
  const Case cases[] = {
      {std::int64_t{3}, {1.0, 1.0, 1.0}},
      {2.5, {1.0, 1.0, 0.5}},
      {std::string("0.5"), {0.5}},
      {2.25, {1.0, 1.0}},  // a double near 2.25 is read by its decimal text, not rounded up to a half
      {std::string("2,5"), {1.0, 1.0, 0.5}},
      {std::string("1.50000"), {1.0, 0.5}},
      {std::string("-2.5"), {}},
      {std::string("x"), {}},
      {Value(), {}},
      {std::string("1e12"), {}},  // more hours than a week has: no list to build
  };
  for (const Case& c : cases) EXPECT_EQ(_card_weights(c.hours), c.weights) << value_text(c.hours);
}

TEST(TargetVocabulary, LabelsOfTypesAndCategories) {
  EXPECT_EQ(target_type_label_of("club_group"), "Szakköri csoport");
  // The group gets a general label, but the teacher below gets none, so callers must be ready for
  // an empty optional.
  EXPECT_EQ(target_type_label_of("unknown_group"), "Csoport");
  EXPECT_EQ(target_type_label_of("teacher"), std::nullopt);
  EXPECT_EQ(target_category_label_of("osztály"), "Osztály");
  EXPECT_EQ(target_category_label_of("osztaly"), std::nullopt);  // the key keeps its accent
  // The order of the list is part of the contract, not only its content.
  EXPECT_EQ(TARGET_CATEGORY_LABELS.front().first, "osztály");
  EXPECT_EQ(TARGET_CATEGORY_LABELS.back().second, "Egyéb");
  EXPECT_TRUE(is_group_target_type("technical_group"));
  EXPECT_FALSE(is_group_target_type("class"));
}

TEST(Vocabulary, NotEmptyFollowsTheTextCleaner) {
  EXPECT_TRUE(_not_empty(std::string("Matematika")));
  // A zero is a value; only missing data and its text markers count as empty.
  EXPECT_TRUE(_not_empty(std::int64_t{0}));
  for (const Value& empty :
       {Value(), Value(std::string("  ")), Value(std::string("-")), Value(std::string("N.A."))})
    EXPECT_FALSE(_not_empty(empty)) << value_text(empty);
}

TEST(Vocabulary, TheTwoValidityPairsDifferOnlyInTheExportEnd) {
  EXPECT_EQ(DEFAULT_VALIDITY_START, DEFAULT_EXPORT_VALIDITY_START);
  EXPECT_EQ(DEFAULT_VALIDITY_END, "2027.06.18");
  EXPECT_EQ(DEFAULT_EXPORT_VALIDITY_END, "2027.06.19");
}

// Sets the two bounds only; nullopt leaves that side of the interval open.
TimetablePlacement placement(std::optional<std::string> start, std::optional<std::string> end) {
  TimetablePlacement p;
  p.validity_start = std::move(start);
  p.validity_end = std::move(end);
  return p;
}

TEST(Validity, HalfOpenIntervalsWithOpenAndDegenerateSides) {
  struct Case {
    TimetablePlacement placement;
    Date day;
    bool valid;
  };
  const auto school_year = placement("2026.09.01", "2027.06.18");
  // The start day belongs to the interval and the end day does not: 2027.06.17 is the last valid
  // day of a placement that ends on 2027.06.18. An end on or before the start would leave no day
  // at all, so such a placement is valid on its start day alone.
  const Case cases[] = {
      {school_year, {2026, 9, 1}, true},
      {school_year, {2027, 6, 17}, true},
      {school_year, {2027, 6, 18}, false},
      {school_year, {2026, 8, 31}, false},
      {placement("2026.10.05", "2026.10.05"), {2026, 10, 5}, true},  // end = start: that one day
      {placement("2026.10.05", "2026.10.05"), {2026, 10, 6}, false},
      {placement("2026.10.05", "2026.01.01"), {2026, 10, 5}, true},  // end before start
      {placement(std::nullopt, std::nullopt), {1, 1, 1}, true},
      {placement(std::nullopt, std::nullopt), {9999, 12, 31}, true},
      {placement("kedd", "2026-09-10"), {2026, 9, 9}, true},           // unreadable start is open
      {placement("2026. 09. 01.", std::nullopt), {2026, 9, 1}, true},  // any layout the normaliser reads
      {placement("9999.12.31", std::nullopt), {9999, 12, 31}, true},   // no overflow at the last day
      {placement("9999.12.31", "9999.12.31"), {9999, 12, 31}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_placement_valid_on(c.placement, c.day), c.valid)
        << c.placement.validity_start.value_or("-") << " " << c.placement.validity_end.value_or("-") << " on "
        << _display_date(c.day);
  }
  // Without a day to ask about, a dated placement still counts as valid.
  EXPECT_TRUE(_placement_valid_on(school_year, std::nullopt));
  // An open end is a date past 9999.12.31; with an exclusive end, that last day could not be
  // covered otherwise.
  EXPECT_EQ(_validity_interval(placement("9999.12.31", std::nullopt)).end, LATEST_VALIDITY_DATE);
}

TEST(Validity, RangesOverlapOnlyWhenEachStartsBeforeTheOthersEnd) {
  // Autumn ends on the day spring starts. As the end is exclusive, the two touch without sharing a
  // day, whichever is passed first.
  const auto autumn = placement("2026.09.01", "2027.02.01");
  const auto spring = placement("2027.02.01", "2027.07.01");
  const auto whole = placement(std::nullopt, std::nullopt);
  EXPECT_FALSE(_validity_ranges_overlap(autumn, spring));
  EXPECT_FALSE(_validity_ranges_overlap(spring, autumn));
  EXPECT_TRUE(_validity_ranges_overlap(autumn, whole));
  EXPECT_TRUE(_validity_ranges_overlap(placement("2027.01.31", "2027.01.31"), autumn));
}

TEST(Validity, DisplayDateAndDayArithmetic) {
  EXPECT_EQ(_display_date({2026, 9, 1}), "2026.09.01");
  EXPECT_EQ(add_days({2024, 2, 28}, 1), (Date{2024, 2, 29}));
  EXPECT_EQ(add_days({2027, 3, 1}, -1), (Date{2027, 2, 28}));
  // The step past the last four-digit year lands on the same constant that marks an open end.
  EXPECT_EQ(add_days({9999, 12, 31}, 1), LATEST_VALIDITY_DATE);
  EXPECT_EQ(_validity_date(std::optional<std::string>("2026-10-05")), (Date{2026, 10, 5}));
  // Text that is no date gives nullopt, which an interval then treats as an open side.
  EXPECT_EQ(_validity_date(std::optional<std::string>("44")), std::nullopt);
}

}  // namespace
}  // namespace dorvas
