/*
 * Pins down the conversions behind reading a cell: reference text to column and row and back,
 * number text to a typed value, number format to a kind of date, serial to date, and character
 * escapes. The tests walk tables of inputs and expected results. A refused input comes back as an
 * empty optional, while cell_ref_text throws. Values are compared through describe_value, whose
 * text carries the type, so an integer 5 cannot pass for 5.0.
 */
#include "app/core/xlsx/cell_format.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/xlsx_fixture.h"

namespace dorvas::xlsx {
namespace {

using testing::describe_value;

TEST(CellRef, ParsesReferencesWithinTheSheetLimits) {
  struct Case {
    const char* text;
    std::optional<CellRef> expected;
  };
  // Columns count in base 26 with A as 1 and Z as 26, so XFD is 24*676 + 6*26 + 4 = 16384, the
  // last column accepted.
  const Case cases[] = {
      {"A1", CellRef{1, 1}},
      {"b12", CellRef{2, 12}},
      {"Z9", CellRef{26, 9}},
      {"AA1", CellRef{27, 1}},
      {"XFD1048576", CellRef{16384, 1048576}},
      {"XFE1", std::nullopt},      // one column past XFD
      {"A1048577", std::nullopt},  // one row past the last
      {"A0", std::nullopt},
      {"AAAA1", std::nullopt},
      {"A", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"A1B", std::nullopt},
      {"$A$1", std::nullopt},
      {"A-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cell_ref(c.text), c.expected);
  }
}

TEST(CellRef, RowNumbersMustLieWithinTheSheet) {
  EXPECT_EQ(parse_row_number("1"), 1u);
  EXPECT_EQ(parse_row_number("1048576"), 1048576u);
  EXPECT_EQ(parse_row_number("1048577"), std::nullopt);
  EXPECT_EQ(parse_row_number("0"), std::nullopt);
  // Fourteen digits do not fit in 32 bits either, so the parser must refuse them instead of
  // wrapping round to some smaller row.
  EXPECT_EQ(parse_row_number("99999999999999"), std::nullopt);
  EXPECT_EQ(parse_row_number("-1"), std::nullopt);
  EXPECT_EQ(parse_row_number(""), std::nullopt);
}

TEST(CellRef, WritesTheReferenceTextThatParsesBack) {
  struct Case {
    CellRef cell;
    const char* text;
  };
  // The pairs stand on both sides of each carry: 26 is Z and 27 is AA, 702 (26*26 + 26) is ZZ and
  // 703 is AAA. The letters have no zero digit, so a plain base-26 conversion goes wrong at just
  // these columns.
  const Case cases[] = {{{1, 1}, "A1"},     {{5, 7}, "E7"},     {{26, 3}, "Z3"},
                        {{27, 12}, "AA12"}, {{52, 1}, "AZ1"},   {{53, 1}, "BA1"},
                        {{702, 9}, "ZZ9"},  {{703, 9}, "AAA9"}, {{kMaxColumns, kMaxRows}, "XFD1048576"}};
  for (const Case& c : cases) {
    EXPECT_EQ(cell_ref_text(c.cell), c.text);
    EXPECT_EQ(parse_cell_ref(c.text), c.cell) << c.text;
  }
  // Column 0 has no letters and 16385 would be XFE, which the parser refuses, so both throw.
  EXPECT_THROW(cell_ref_text({0, 1}), std::invalid_argument);
  EXPECT_THROW(cell_ref_text({kMaxColumns + 1, 1}), std::invalid_argument);
}

TEST(NumberText, IntegersAndFloatsStayApartAsWritten) {
  struct Case {
    const char* text;
    const char* expected;  // describe_value, or "refused"
  };
  // The twenty-digit number is above the signed 64-bit maximum, so it falls back to the nearest
  // double, which ends in 7168.
  const Case cases[] = {
      {"5", "int:5"},
      {"-7", "int:-7"},
      {"+3", "int:3"},
      {" 42 ", "int:42"},
      {"0", "int:0"},
      {"5.0", "double:5.0"},
      {"1.5", "double:1.5"},
      {"1E3", "double:1000.0"},
      {"2.5e-1", "double:0.25"},
      {"12345678901234567890", "double:12345678901234567168.0"},
      {"", "missing"},
      {"abc", "refused"},
      {"1,5", "refused"},
      {"inf", "refused"},
      {"nan", "refused"},
      {"1e999", "refused"},
      {"+-1", "refused"},
      {"-", "refused"},
      {"0x10", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_number_text(c.text);
    // Empty text parses to a null value, printed as "missing"; "refused" stands for no value at
    // all.
    EXPECT_EQ(parsed ? describe_value(*parsed) : "refused", c.expected);
  }
}

TEST(NumberFormat, BuiltinIdsListedAsDatesAreDates) {
  for (std::uint32_t id : {14u, 15u, 16u, 17u, 27u, 30u, 36u, 50u, 58u}) {
    EXPECT_EQ(classify_builtin_format(id), DateFormat::date) << id;
  }
  for (std::uint32_t id : {18u, 19u, 20u, 21u, 22u, 45u, 46u, 47u}) {
    EXPECT_EQ(classify_builtin_format(id), DateFormat::date_time) << id;
  }
  // The ids next to the date ranges (13, 23, 26, 37, 44, 48, 49, 59) catch a range that is off by
  // one.
  for (std::uint32_t id : {0u, 1u, 2u, 10u, 13u, 23u, 26u, 37u, 44u, 48u, 49u, 59u, 164u}) {
    EXPECT_EQ(classify_builtin_format(id), DateFormat::none) << id;
  }
}

TEST(NumberFormat, CustomCodesAreDatesOnlyForTokensOutsideQuotesAndBrackets) {
  struct Case {
    const char* code;
    DateFormat expected;
  };
  const Case cases[] = {
      {"yyyy.mm.dd", DateFormat::date},
      {"yyyy\\.mm\\.dd", DateFormat::date},
      {"[$-40E]yyyy\\.\\ mmmm\\ d\\.", DateFormat::date},
      {"d-mmm", DateFormat::date},
      {"mmm", DateFormat::date},
      {"yyyy-mm-dd hh:mm", DateFormat::date_time},
      {"h:mm AM/PM", DateFormat::date_time},
      {"mm:ss", DateFormat::date_time},
      {"[h]:mm:ss", DateFormat::date_time},  // mm and ss stand outside the bracket
      {"General", DateFormat::none},
      {"0.00", DateFormat::none},
      {"0.00E+00", DateFormat::none},
      {"#,##0\\ \"Ft\"", DateFormat::none},
      {"\"day \"0", DateFormat::none},
      {"[Red]0;[Blue]-0", DateFormat::none},
      {"[h]", DateFormat::none},
      {"0_m", DateFormat::none},   // padding to the width of an "m"
      {"0*d", DateFormat::none},   // fill with "d"
      {"\\d0", DateFormat::none},  // a literal "d"
      {"@", DateFormat::none},
      {"", DateFormat::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(classify_format_code(c.code), c.expected);
  }
}

TEST(DateSerial, ConvertsBothDateSystemsWithThe1900LeapDayFault) {
  struct Case {
    double serial;
    bool date1904;
    DateFormat format;
    const char* expected;  // describe_value, or "number" when the cell stays a number
  };
  // The 1904 system counts 1462 days fewer for the same day: 45000 - 1462 = 43538, both
  // 2023-03-15. A fraction turns even a plain date format into a date with time, as 45000.5 shows.
  const Case cases[] = {
      {1, false, DateFormat::date, "date:1900-01-01"},
      {59, false, DateFormat::date, "date:1900-02-28"},
      {60, false, DateFormat::date, "number"},  // 1900-02-29 never was
      {61, false, DateFormat::date, "date:1900-03-01"},
      {45000, false, DateFormat::date, "date:2023-03-15"},
      {45000.5, false, DateFormat::date, "datetime:2023-03-15 12:00:00"},
      {45000, false, DateFormat::date_time, "datetime:2023-03-15 00:00:00"},
      {45000.25 + 1.0 / 86400 / 1000 * 250, false, DateFormat::date_time,
       "datetime:2023-03-15 06:00:00.250000"},
      {45000.999999999, false, DateFormat::date, "date:2023-03-16"},  // rounds to the millisecond
      {0.75, false, DateFormat::date_time, "datetime:1899-12-31 18:00:00"},
      {2958465, false, DateFormat::date, "date:9999-12-31"},
      {2958466, false, DateFormat::date, "number"},
      {-1, false, DateFormat::date, "number"},
      {0, true, DateFormat::date, "date:1904-01-01"},
      {43538, true, DateFormat::date, "date:2023-03-15"},
      {60, true, DateFormat::date, "date:1904-03-01"},
      {45000, false, DateFormat::none, "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const auto value = date_from_serial(c.serial, c.date1904, c.format);
    EXPECT_EQ(value ? describe_value(*value) : "number", c.expected);
  }
}

TEST(Escapes, DecodesTheFormatsCharacterEscapes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Decoding is a single pass: _x005F_ gives an underscore that must not join the following x000D_
  // into a new escape. D83D and DE00 are a surrogate pair for one character, U+1F600, hence the
  // four UTF-8 bytes.
  const Case cases[] = {
      {"a_x000D_b", "a\rb"},
      {"_x000D__x000A_", "\r\n"},
      {"_x005F_x000D_", "_x000D_"},
      {"_x00E9_", "\xC3\xA9"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xD83D_", "_xD83D_"},  // a lone surrogate stays as written
      {"_x12G4_", "_x12G4_"},
      {"_x0000_", "_x0000_"},
      {"_x12", "_x12"},
      {"plain_text", "plain_text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_escapes(c.text), c.expected);
  }
}

}  // namespace
}  // namespace dorvas::xlsx
