#pragma once
// Clocks, the stored text forms of dates and time stamps, and the Europe/Budapest zone.
//
// Stored time stamps are naive UTC (now_utc) in the DATETIME text "YYYY-MM-DD HH:MM:SS.ffffff", always
// six digits of microseconds; stored dates are "YYYY-MM-DD". The names of backups, uploads and exports
// carry the local time as "YYYYMMDD_HHMMSS", and times shown to the user are local: both are
// Europe/Budapest (budapest_now, utc_to_budapest), which is the computer's own zone in the school office.
//
// Every function may run on any thread. local_time, local_now and local_today read the computer's zone
// (TZ, else /etc/localtime) through the C library.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/value.h"

namespace dorvas {

// Whether year-month-day names a real calendar day in years 1 to 9999.
bool is_calendar_day(int year, int month, int day);

// The current UTC time without zone, to the microsecond.
DateTime now_utc();

// The computer's local wall-clock time at `time`, to the microsecond. A leap second (which the C library
// may report as second 60) is shown as the last second of its minute.
DateTime local_time(std::chrono::system_clock::time_point time);

// The computer's local time now (local_time of the clock's now), and its calendar date.
DateTime local_now();
Date local_today();

// "YYYY-MM-DD HH:MM:SS.ffffff" (always six fraction digits).
std::string stored_datetime_text(const DateTime& value);

// Reads "YYYY-MM-DD HH:MM:SS" with an optional fraction of one to six digits (a "T" may stand for the
// blank), as written by this program or by SQLite itself. std::nullopt unless the whole text has that
// form and names a real day and time (hours 0-23, minutes and seconds 0-59).
std::optional<DateTime> parse_stored_datetime(std::string_view text);

// "YYYY-MM-DD".
std::string stored_date_text(const Date& value);

// Reads exactly "YYYY-MM-DD" naming a real calendar day; std::nullopt otherwise.
std::optional<Date> parse_stored_date(std::string_view text);

// The Europe/Budapest wall-clock time of the naive UTC time `utc`, from the system's time-zone database.
// When that zone cannot be loaded, budapest_fixed_offset_time gives the answer instead, so this never
// fails.
DateTime utc_to_budapest(const DateTime& utc);

// The fallback rule for Europe/Budapest: UTC+2 from 01:00 UTC on the last Sunday of March (inclusive) to
// 01:00 UTC on the last Sunday of October (exclusive) of the UTC year, UTC+1 otherwise.
DateTime budapest_fixed_offset_time(const DateTime& utc);

// The Europe/Budapest wall-clock time at `time` (utc_to_budapest of its UTC time), and now: the time of
// everything a person reads beside the times shown from stored stamps (file-name stamps, "made at" lines),
// so both name one moment alike whatever zone the computer is set to.
DateTime budapest_time(std::chrono::system_clock::time_point time);
DateTime budapest_now();

// "YYYYMMDD_HHMMSS" of `value` (for example 20250131_142501), the stamp in file names.
std::string file_stamp(const DateTime& value);

// file_stamp(budapest_now()).
std::string local_file_stamp();

}  // namespace dorvas
