/*
 * Turns the stored validity texts of placements into half-open date intervals, start included and
 * end excluded, and answers questions about them. Both checks at the end go through
 * _validity_interval, which fills in missing bounds and keeps the interval from being empty. Date
 * steps run through a day count, so month and year ends need no special care.
 */
#include "app/services/timetable/vocabulary/validity.h"

#include <cstdio>

#include "app/core/normalize.h"

namespace dorvas {
namespace {

// Days since 1970-01-01 and back (H. Hinnant's civil-calendar algorithms).
long days_from_civil(const Date& date) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  long y = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long m = static_cast<long>(date.month);
  // Days since 1 March: 0 for 1 March itself, 306 for 1 January.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<long>(date.day) - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March here, so 10 and 11 become January and February, and the year below moves on
  // by one.
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Date{static_cast<int>(year), static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

}  // namespace

Date add_days(const Date& date, long days) { return civil_from_days(days_from_civil(date) + days); }

std::string _display_date(const Date& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02u.%02u", date.year, date.month, date.day);
  return text;
}

std::optional<Date> _validity_date(const Value& value) { return normalize_date(value); }

std::optional<Date> _validity_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return normalize_date(Value(*text));
}

ValidityInterval _validity_interval(const std::optional<std::string>& start,
                                    const std::optional<std::string>& end) {
  // A missing text and an unreadable one both leave that side open.
  ValidityInterval interval{_validity_date(start).value_or(EARLIEST_VALIDITY_DATE),
                            _validity_date(end).value_or(LATEST_VALIDITY_DATE)};
  // With start and end both on 5 March, the end becomes 6 March, so the placement holds for one
  // day.
  if (!(interval.start < interval.end)) interval.end = add_days(interval.start, 1);
  return interval;
}

ValidityInterval _validity_interval(const TimetablePlacement& placement) {
  return _validity_interval(placement.validity_start, placement.validity_end);
}

bool _placement_valid_on(const TimetablePlacement& placement, const std::optional<Date>& day) {
  // No day given means no restriction.
  if (!day) return true;
  const ValidityInterval interval = _validity_interval(placement);
  return interval.start <= *day && *day < interval.end;
}

bool _validity_ranges_overlap(const TimetablePlacement& first, const TimetablePlacement& second) {
  const ValidityInterval a = _validity_interval(first);
  const ValidityInterval b = _validity_interval(second);
  // Strict comparisons let one interval end on the day the next starts without an overlap.
  return a.start < b.end && b.start < a.end;
}

}  // namespace dorvas
