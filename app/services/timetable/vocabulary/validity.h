#pragma once
// Validity of a placement: a half-open day interval [start, end). A missing or unreadable side is open;
// an end not after the start counts as the start plus one day, so such a placement is valid on its start
// day alone.
//
// The open sides are sentinels outside every readable date (readable years are 1 to 9999): the earliest
// is 0001-01-01 and the latest 10000-01-01, the day after the last readable one. So the arithmetic stays
// total: a start of 9999.12.31 without an end is valid from its start on, and "start plus one day" never
// leaves the range of Date.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <utility>

#include "app/core/value.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

inline constexpr Date EARLIEST_VALIDITY_DATE{1, 1, 1};
inline constexpr Date LATEST_VALIDITY_DATE{10000, 1, 1};

// The day `days` after (or before, when negative) `date`, by the proleptic Gregorian calendar.
Date add_days(const Date& date, long days);

// `_display_date`: "YYYY.MM.DD", month and day zero-padded.
std::string _display_date(const Date& date);

// `_validity_date`: the date a stored validity text names (normalize_date), or std::nullopt.
std::optional<Date> _validity_date(const Value& value);
std::optional<Date> _validity_date(const std::optional<std::string>& text);

struct ValidityInterval {
  Date start;
  Date end;  // the first day no longer valid
  bool operator==(const ValidityInterval&) const = default;
};

// `_validity_interval` of a placement's validity texts, or of the placement itself.
ValidityInterval _validity_interval(const std::optional<std::string>& start,
                                    const std::optional<std::string>& end);
ValidityInterval _validity_interval(const TimetablePlacement& placement);

// `_placement_valid_on`: start <= day < end; without a day every placement is valid.
bool _placement_valid_on(const TimetablePlacement& placement, const std::optional<Date>& day);

// `_validity_ranges_overlap`: each range's start lies before the other's end.
bool _validity_ranges_overlap(const TimetablePlacement& first, const TimetablePlacement& second);

}  // namespace dorvas
