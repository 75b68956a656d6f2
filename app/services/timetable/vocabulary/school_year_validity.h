#pragma once
// The validity defaults of one school year. The four DEFAULT_*VALIDITY* texts (vocabulary.h) are the
// defaults of 2026/2027; every other year gets the same month and day in its own years, so a project of
// 2027/2028 starts on 2027.09.01 and its KRÉTA export ends on 2028.06.19.
//
// The start year is the first run of four digits beginning with "20" in the year's label ("2027/2028"
// gives 2027); a label without one (empty, "jövő tanév") gives 2026, the year of the texts themselves.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace dorvas {

struct SchoolYearValidity {
  std::string start;         // first day of a project's validity range
  std::string end;           // last day of a project's validity range
  std::string export_start;  // validity start of the KRÉTA export
  std::string export_end;    // validity end of the KRÉTA export, one day after `end`

  bool operator==(const SchoolYearValidity&) const = default;
};

// The start year read from a school-year label by the rule above.
int school_year_start_year(std::string_view school_year);

// The defaults of the school year the label names, each written "YYYY.MM.DD".
SchoolYearValidity school_year_validity(std::string_view school_year);

}  // namespace dorvas
