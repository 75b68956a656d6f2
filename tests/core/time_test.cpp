/*
 * Checks the stored text forms of dates and times, the calendar rules behind their parsing, and
 * the conversions between UTC, the computer's zone and Budapest time. The times are naive: they
 * carry date and clock parts but no zone, so each test has to know which zone a value is in. Fixed
 * instants are compared exactly, while tests that read the running clock allow a small drift or
 * bracket the result between two readings. Tests that depend on the process's zone set TZ through
 * a scope guard before they read or convert a time. Two separate conversions from UTC to Budapest
 * time run over one shared table and are then compared with each other.
 */
#include "app/core/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace dorvas {
namespace {

// Passes the parts on without a range check; the printf comparison below needs this to build
// values such as month 100.
DateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0, unsigned us = 0) {
  return DateTime{Date{y, mo, d}, h, mi, s, us};
}

// Seconds between two naive times, for tolerance checks against the running clock.
long long seconds_between(const DateTime& a, const DateTime& b) {
  // timegm reads the parts as UTC whatever TZ says, so the difference is right under a changed
  // zone too. tm counts years from 1900 and months from 0, hence the two subtractions.
  // Microseconds are left out, so the result is in whole seconds.
  const auto stamp = [](const DateTime& v) {
    std::tm tm{};
    tm.tm_year = v.date.year - 1900;
    tm.tm_mon = static_cast<int>(v.date.month) - 1;
    tm.tm_mday = static_cast<int>(v.date.day);
    tm.tm_hour = static_cast<int>(v.hour);
    tm.tm_min = static_cast<int>(v.minute);
    tm.tm_sec = static_cast<int>(v.second);
    return static_cast<long long>(timegm(&tm));
  };
  // Positive when b is the later time; the callers below pass the reference first.
  return stamp(b) - stamp(a);
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  // TZ belongs to the whole process, so the zone also changes for code outside the test until the
  // guard goes out of scope.
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ now; localtime_r, for one, need not look at the
    // variable again by itself.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // TZ was not set before, so it is removed instead of being given a value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is a different state from being set to an empty text.
  std::optional<std::string> previous_;
};

TEST(StoredDateTime, AlwaysWritesSixFractionDigits) {
  EXPECT_EQ(stored_datetime_text(at(2026, 9, 1, 7, 30)), "2026-09-01 07:30:00.000000");
  EXPECT_EQ(stored_datetime_text(at(2026, 9, 1, 7, 30, 5, 42)), "2026-09-01 07:30:05.000042");
  EXPECT_EQ(stored_datetime_text(at(999, 1, 2, 23, 59, 59, 999999)), "0999-01-02 23:59:59.999999");
}

// The stored forms are the printf forms "%04d-%02u-%02u %02u:%02u:%02u.%06u" and "%04d-%02u-%02u" for every
// value, also those whose parts overflow their width (which the fast path must hand back to printf).
TEST(StoredDateTime, WritesThePrintfFormForEveryValue) {
  const auto printf_form = [](const DateTime& v) {
    char buffer[96];
    // The widths are minimums, not limits: year -5 gives "-005", year 10000 takes five digits and
    // 1000000 microseconds take seven.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u.%06u", v.date.year, v.date.month,
                  v.date.day, v.hour, v.minute, v.second, v.microsecond);
    return std::string(buffer);
  };
  const DateTime cases[] = {
      at(2026, 9, 1, 7, 30, 5, 42),
      at(0, 1, 1, 0, 0),
      at(9999, 12, 31, 23, 59, 59, 999999),
      at(10000, 1, 1, 0, 0),
      at(-5, 1, 1, 0, 0),
      at(2026, 100, 7, 0, 0),
      at(2026, 1, 100, 0, 0),
      at(2026, 1, 1, 100, 0),
      at(2026, 1, 1, 0, 100),
      at(2026, 1, 1, 0, 0, 100),
      at(2026, 1, 1, 0, 0, 0, 1000000),
      at(7, 3, 4, 5, 6, 7, 8),
  };
  for (const DateTime& c : cases) {
    EXPECT_EQ(stored_datetime_text(c), printf_form(c)) << printf_form(c);
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", c.date.year, c.date.month, c.date.day);
    EXPECT_EQ(stored_date_text(c.date), date);
  }
}

TEST(StoredDateTime, ParsesWhatItWritesAndTheShorterForms) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  };
  // A fraction may have one to six digits and counts from the left, so .5 is 500000 microseconds
  // and .123 is 123000. A bare point or a seventh digit is refused, as is text before or after the
  // form. The day must exist: 29 February is accepted in 2000 but not in 1900.
  const Case cases[] = {
      {"2026-09-01 07:30:00.000000", at(2026, 9, 1, 7, 30)},
      {"2026-09-01 07:30:05.000042", at(2026, 9, 1, 7, 30, 5, 42)},
      {"2026-09-01 07:30:05", at(2026, 9, 1, 7, 30, 5)},
      {"2026-09-01T07:30:05.5", at(2026, 9, 1, 7, 30, 5, 500000)},
      {"2024-02-29 23:59:59.123", at(2024, 2, 29, 23, 59, 59, 123000)},
      {"2026-09-01", std::nullopt},
      {"2026-09-01 07:30", std::nullopt},
      {"2026-09-01 07:30:05.", std::nullopt},
      {"2026-09-01 07:30:05.1234567", std::nullopt},
      {"2026-09-01 24:00:00", std::nullopt},
      {"2026-09-01 23:60:00", std::nullopt},
      {"2026-09-01 23:59:60", std::nullopt},
      {"2025-02-29 10:00:00", std::nullopt},
      {"2026-9-01 07:30:00", std::nullopt},
      {"2026-09-01 07:30:00Z", std::nullopt},
      {" 2026-09-01 07:30:00", std::nullopt},
      {"", std::nullopt},
      {"2000-02-29 12:00:00", at(2000, 2, 29, 12, 0)},
      {"1900-02-29 12:00:00", std::nullopt},
      {"2026-04-31 12:00:00", std::nullopt},
      {"2026-09-01 07:30:05.12345x", std::nullopt},
      {"2026-09-01 07:30:05,5", std::nullopt},
      {"2026-09-01X07:30:05", std::nullopt},
      {"2026-09-01 07-30-05", std::nullopt},
      {"2026-09-01 0a:30:05", std::nullopt},
      {"2026-09-01 07:30:0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_stored_datetime(c.text), c.expected) << c.text;
  }
  // Seven microseconds are written as .000007, so this round trip fails if leading zeros of the
  // fraction get lost.
  const DateTime sample = at(2031, 12, 31, 0, 0, 1, 7);
  EXPECT_EQ(parse_stored_datetime(stored_datetime_text(sample)), sample);
}

TEST(StoredDate, WritesAndParsesIsoDates) {
  EXPECT_EQ(stored_date_text(Date{2026, 9, 1}), "2026-09-01");
  struct Case {
    const char* text;
    std::optional<Date> expected;
  };
  // The form is exactly four, two and two digits. "+026-09-01" has the right length, but a sign is
  // not a digit.
  const Case cases[] = {
      {"2026-09-01", Date{2026, 9, 1}},
      {"2024-02-29", Date{2024, 2, 29}},
      {"0001-01-01", Date{1, 1, 1}},
      {"2023-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2026-9-1", std::nullopt},
      {"2026-09-01 ", std::nullopt},
      {"2026/09/01", std::nullopt},
      {"", std::nullopt},
      {"2026-09-00", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"2026-04-30", Date{2026, 4, 30}},
      {"9999-12-31", Date{9999, 12, 31}},
      {"2026-0a-01", std::nullopt},
      {"+026-09-01", std::nullopt},
      {"2026-09-1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_stored_date(c.text), c.expected) << c.text;
  }
}

// A century year is a leap year only when 400 divides it: 2000 is one, 1900 is not. Years run from
// 1 to 9999.
TEST(CalendarDay, KnowsMonthLengthsAndLeapYears) {
  EXPECT_TRUE(is_calendar_day(2024, 2, 29));
  EXPECT_TRUE(is_calendar_day(2000, 2, 29));
  EXPECT_FALSE(is_calendar_day(1900, 2, 29));
  EXPECT_FALSE(is_calendar_day(2025, 2, 29));
  EXPECT_FALSE(is_calendar_day(2025, 4, 31));
  EXPECT_TRUE(is_calendar_day(9999, 12, 31));
  EXPECT_FALSE(is_calendar_day(10000, 1, 1));
  EXPECT_FALSE(is_calendar_day(0, 1, 1));
}

TEST(NowUtc, FollowsTheSystemClockInUtc) {
  // The reference is read before now_utc(), so the drift checked below should not be negative.
  const std::time_t before = std::time(nullptr);
  const DateTime now = now_utc();
  std::tm utc{};
  gmtime_r(&before, &utc);
  const DateTime expected = at(utc.tm_year + 1900, static_cast<unsigned>(utc.tm_mon + 1),
                               static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour),
                               static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
  const long long drift = seconds_between(expected, now);
  EXPECT_GE(drift, 0);
  // Both times are cut to whole seconds, so even a tiny delay can show as 1 when a second ends
  // between the readings.
  EXPECT_LE(drift, 2);
  EXPECT_LT(now.microsecond, 1000000u);
}

TEST(LocalNow, UsesTheComputersZone) {
  ScopedTimeZone zone("Europe/Budapest");
  const DateTime utc = now_utc();
  const DateTime local = local_now();
  const long long drift = seconds_between(utc_to_budapest(utc), local);
  EXPECT_GE(drift, 0);
  EXPECT_LE(drift, 2);
  EXPECT_EQ(local_today(), local_now().date);
}

TEST(LocalNow, DiffersFromUtcByTheZoneOffset) {
  ScopedTimeZone zone("Asia/Tokyo");  // UTC+9, no daylight saving
  const long long offset = seconds_between(now_utc(), local_now());
  EXPECT_GE(offset, 9 * 3600);
  EXPECT_LE(offset, 9 * 3600 + 2);
}

TEST(LocalTime, ConvertsAnInstantByTheComputersZoneToTheMicrosecond) {
  ScopedTimeZone zone("Europe/Budapest");
  struct Case {
    std::int64_t unix_micros;
    DateTime local;
  };
  // 1743296400 seconds is 2025-03-30 01:00 UTC, the moment of the spring change. One microsecond
  // earlier UTC+1 still holds and gives 01:59:59.999999; at the change UTC+2 gives 03:00, so no
  // local time from 02:00 up to 03:00 exists that day.
  const Case cases[] = {
      {1738329901000000, at(2025, 1, 31, 14, 25, 1)},          // winter, UTC+1
      {1751371200123456, at(2025, 7, 1, 14, 0, 0, 123456)},    // summer, UTC+2
      {1743296399999999, at(2025, 3, 30, 1, 59, 59, 999999)},  // the last moment before the change
      {1743296400000000, at(2025, 3, 30, 3, 0, 0)},            // clocks go forward
      {0, at(1970, 1, 1, 1, 0, 0)},
  };
  for (const Case& c : cases) {
    // system_clock counts from the Unix epoch, so the microsecond count serves as the time point
    // without an offset.
    const std::chrono::system_clock::time_point time{std::chrono::microseconds{c.unix_micros}};
    EXPECT_EQ(local_time(time), c.local) << c.unix_micros;
  }
}

// One instant written in both zones. The pairs are only used from UTC to Budapest, since the way
// back is ambiguous in autumn: on 27 October 2024 both 00:30 and 01:30 UTC are 02:30 in Budapest.
struct ZoneCase {
  DateTime utc;
  DateTime budapest;
};

// 2024: summer time from 31 March 01:00 UTC to 27 October 01:00 UTC.
const ZoneCase kBudapestCases[] = {
    {at(2024, 1, 15, 12, 0), at(2024, 1, 15, 13, 0)},
    {at(2024, 3, 31, 0, 59, 59, 999999), at(2024, 3, 31, 1, 59, 59, 999999)},
    {at(2024, 3, 31, 1, 0), at(2024, 3, 31, 3, 0)},
    {at(2024, 7, 1, 22, 30, 0, 250), at(2024, 7, 2, 0, 30, 0, 250)},
    {at(2024, 10, 27, 0, 59, 59), at(2024, 10, 27, 2, 59, 59)},
    {at(2024, 10, 27, 1, 0), at(2024, 10, 27, 2, 0)},
    {at(2024, 12, 31, 23, 30), at(2025, 1, 1, 0, 30)},
    // 2026: the switches fall on 29 March and 25 October.
    {at(2026, 3, 29, 0, 59), at(2026, 3, 29, 1, 59)},
    {at(2026, 3, 29, 1, 0), at(2026, 3, 29, 3, 0)},
    {at(2026, 10, 25, 0, 59), at(2026, 10, 25, 2, 59)},
    {at(2026, 10, 25, 1, 0), at(2026, 10, 25, 2, 0)},
};

TEST(UtcToBudapest, CrossesBothDaylightSavingSwitches) {
  for (const auto& c : kBudapestCases) {
    EXPECT_EQ(utc_to_budapest(c.utc), c.budapest) << stored_datetime_text(c.utc);
  }
}

// Uses the same table as the test above, so a case added there has to hold for both conversions.
TEST(BudapestFixedOffset, GivesTheSameTimesAtTheSwitches) {
  for (const auto& c : kBudapestCases) {
    EXPECT_EQ(budapest_fixed_offset_time(c.utc), c.budapest) << stored_datetime_text(c.utc);
  }
}

// The fallback rule agrees with the time-zone database around every switch of a range of years.
TEST(BudapestFixedOffset, AgreesWithTheZoneDatabaseAroundEverySwitch) {
  for (int year = 2000; year <= 2037; ++year) {
    for (unsigned month : {3u, 10u}) {
      // The switch is on the last Sunday, which in a month of 31 days falls on the 25th to the
      // 31st. Starting at the 24th puts a day before the earliest possible switch into the range.
      for (unsigned day = 24; day <= 31; ++day) {
        for (unsigned hour : {0u, 1u, 2u}) {
          // With the 30 seconds added below, 00:59:30 and 01:00:30 lie on either side of the
          // switch at 01:00 UTC.
          for (unsigned minute : {0u, 59u}) {
            const DateTime utc = at(year, month, day, hour, minute, 30);
            ASSERT_EQ(budapest_fixed_offset_time(utc), utc_to_budapest(utc)) << stored_datetime_text(utc);
          }
        }
      }
    }
  }
}

TEST(FileStamp, IsYearToSecondWithAnUnderscore) {
  // The fraction is cut off, not rounded: 999999 microseconds after 14:25:01 still give 142501.
  EXPECT_EQ(file_stamp(at(2025, 1, 31, 14, 25, 1, 999999)), "20250131_142501");
  EXPECT_EQ(file_stamp(at(2026, 9, 1, 0, 0)), "20260901_000000");
}

// The stamp in a file's name names the moment as the pages show stored times (Europe/Budapest), also on a
// computer set to another zone: a log line and the file it names never disagree.
TEST(FileStamp, LocalStampUsesTheTimeThePagesShow) {
  // Tokyo is seven or eight hours ahead of Budapest, so a stamp made from the computer's zone
  // would fall outside the two readings below.
  ScopedTimeZone zone("Asia/Tokyo");
  const std::string before = file_stamp(utc_to_budapest(now_utc()));
  const std::string stamp = local_file_stamp();
  const std::string after = file_stamp(utc_to_budapest(now_utc()));
  // The stamps have a fixed width and run from year to second, so comparing them as text compares
  // the times they show.
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  // Eight date digits, the underscore and six time digits make 15. This stops the test on a wrong
  // size, so the index below stays in range.
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[8], '_');
}

TEST(BudapestTime, ConvertsAnInstantToBudapestWhateverTheComputersZone) {
  // A conversion that followed TZ would give 22:25:01 for the first case instead of 14:25:01, as
  // the instant is 13:25:01 UTC.
  ScopedTimeZone zone("Asia/Tokyo");
  struct Case {
    std::int64_t unix_micros;
    DateTime local;
  };
  const Case cases[] = {
      {1738329901000000, at(2025, 1, 31, 14, 25, 1)},        // winter, UTC+1
      {1751371200123456, at(2025, 7, 1, 14, 0, 0, 123456)},  // summer, UTC+2
      {1743296400000000, at(2025, 3, 30, 3, 0, 0)},          // clocks go forward
  };
  for (const Case& c : cases) {
    const std::chrono::system_clock::time_point time{std::chrono::microseconds{c.unix_micros}};
    EXPECT_EQ(budapest_time(time), c.local) << c.unix_micros;
  }
  const long long drift = seconds_between(utc_to_budapest(now_utc()), budapest_now());
  EXPECT_GE(drift, 0);
  EXPECT_LE(drift, 2);
}

}  // namespace
}  // namespace dorvas
