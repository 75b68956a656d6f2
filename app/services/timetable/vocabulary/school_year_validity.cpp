/*
 * Moves the four default validity dates to the school year a label names. The label's start year
 * less the base year gives one offset, and the same offset goes onto the year of each default, so
 * they keep their distance from one another.
 */
#include "app/services/timetable/vocabulary/school_year_validity.h"

#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

// The year whose defaults the DEFAULT_*VALIDITY* texts are.
constexpr int kDefaultsStartYear = 2026;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` ("YYYY.MM.DD") moved by `years`, its month and day kept.
std::string moved_by_years(std::string_view text, int years) {
  // Dereferenced unchecked: `text` must be a date that _validity_date can read.
  Date date = *_validity_date(std::optional<std::string>(std::string(text)));
  date.year += years;
  return _display_date(date);
}

}  // namespace

int school_year_start_year(std::string_view school_year) {
  // Written as i + 4 because size() - 4 would wrap around for a label shorter than four
  // characters.
  for (std::size_t i = 0; i + 4 <= school_year.size(); ++i) {
    if (school_year[i] != '2' || school_year[i + 1] != '0') continue;
    if (!is_ascii_digit(school_year[i + 2]) || !is_ascii_digit(school_year[i + 3])) continue;
    return 2000 + (school_year[i + 2] - '0') * 10 + (school_year[i + 3] - '0');
  }
  return kDefaultsStartYear;
}

SchoolYearValidity school_year_validity(std::string_view school_year) {
  // "2027/2028" gives 1, "2025/2026" gives -1, and a label without a year gives 0.
  const int years = school_year_start_year(school_year) - kDefaultsStartYear;
  return {moved_by_years(DEFAULT_VALIDITY_START, years), moved_by_years(DEFAULT_VALIDITY_END, years),
          moved_by_years(DEFAULT_EXPORT_VALIDITY_START, years),
          moved_by_years(DEFAULT_EXPORT_VALIDITY_END, years)};
}

}  // namespace dorvas
