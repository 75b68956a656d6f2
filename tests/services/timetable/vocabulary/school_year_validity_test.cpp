/*
 * Checks how a school year's validity dates are derived from its label: the first year found in
 * the text dates both starts, the year after it both ends, and month and day stay fixed. A label
 * without such a year gets the dates of 2026/2027. The second test ties that year to the DEFAULT_
 * constants, so the table and the constants cannot drift apart.
 */
#include "app/services/timetable/vocabulary/school_year_validity.h"

#include <gtest/gtest.h>

#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

TEST(SchoolYearValidity, TheDefaultsKeepTheirMonthAndDayInTheLabelsYear) {
  struct Case {
    std::string label;
    SchoolYearValidity expected;
  };
  // "20/21" holds no "20xx" run, so it falls back just like the empty label.
  const std::vector<Case> cases = {
      {"2026/2027", {"2026.09.01", "2027.06.18", "2026.09.01", "2027.06.19"}},
      {"2027/2028", {"2027.09.01", "2028.06.18", "2027.09.01", "2028.06.19"}},
      {"2031/2032", {"2031.09.01", "2032.06.18", "2031.09.01", "2032.06.19"}},
      {"  tanév 2025-2026", {"2025.09.01", "2026.06.18", "2025.09.01", "2026.06.19"}},  // first "20xx" run
      {"jövő tanév", {"2026.09.01", "2027.06.18", "2026.09.01", "2027.06.19"}},
      {"", {"2026.09.01", "2027.06.18", "2026.09.01", "2027.06.19"}},
      {"20/21", {"2026.09.01", "2027.06.18", "2026.09.01", "2027.06.19"}},
  };
  for (const Case& c : cases) EXPECT_EQ(school_year_validity(c.label), c.expected) << "'" << c.label << "'";
}

TEST(SchoolYearValidity, TheYearOfTheConstantsGivesTheConstantsThemselves) {
  const SchoolYearValidity year = school_year_validity("2026/2027");
  EXPECT_EQ(year.start, DEFAULT_VALIDITY_START);
  EXPECT_EQ(year.end, DEFAULT_VALIDITY_END);
  EXPECT_EQ(year.export_start, DEFAULT_EXPORT_VALIDITY_START);
  EXPECT_EQ(year.export_end, DEFAULT_EXPORT_VALIDITY_END);
}

}  // namespace
}  // namespace dorvas
