#include "app/core/time.h"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "app/core/text_form.h"

namespace dorvas {
namespace {

using Micros = std::chrono::microseconds;
using SysMicros = date::sys_time<Micros>;

date::year_month_day to_ymd(const Date& d) {
  return date::year{d.year} / date::month{d.month} / date::day{d.day};
}

template <class Clock>
DateTime split(std::chrono::time_point<Clock, Micros> tp) {
  const auto day = date::floor<date::days>(tp);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<Micros> tod{tp - day};
  DateTime out;
  out.date = Date{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
  out.hour = static_cast<unsigned>(tod.hours().count());
  out.minute = static_cast<unsigned>(tod.minutes().count());
  out.second = static_cast<unsigned>(tod.seconds().count());
  out.microsecond = static_cast<unsigned>(tod.subseconds().count());
  return out;
}

SysMicros to_sys(const DateTime& v) {
  return date::sys_days{to_ymd(v.date)} + std::chrono::hours{v.hour} + std::chrono::minutes{v.minute} +
         std::chrono::seconds{v.second} + Micros{v.microsecond};
}

// Null when the system has no time-zone data for the zone; looked up once.
const date::time_zone* budapest_zone() {
  static const date::time_zone* const zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone("Europe/Budapest");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return zone;
}

// The number that the `count` characters at `pos` spell when each is a digit, else -1 (the caller checked
// that they are there). Every stored time stamp of every row read passes through here.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[pos + i])) - unsigned{'0'};
    if (digit > 9) return -1;
    value = value * 10 + static_cast<int>(digit);
  }
  return value;
}

// The "YYYY-MM-DD" that `text` begins with, naming a real calendar day.
std::optional<Date> leading_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  if (year < 0 || month < 0 || day < 0 || !is_calendar_day(year, month, day)) return std::nullopt;
  return Date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

// Writes `value` as exactly `width` decimal digits at `out` (the caller checked it fits).
void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Whether "%04d-%02u-%02u" of `date` is exactly ten characters.
bool fits_fixed_width(const Date& date) {
  return date.year >= 0 && date.year <= 9999 && date.month <= 99 && date.day <= 99;
}

// "YYYY-MM-DD" at `out` (ten characters) for a date that fits_fixed_width.
void put_fixed_date(char* out, const Date& date) {
  put_digits(out, static_cast<unsigned>(date.year), 4);
  out[4] = '-';
  put_digits(out + 5, date.month, 2);
  out[7] = '-';
  put_digits(out + 8, date.day, 2);
}

}  // namespace

bool is_calendar_day(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= MONTH_DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

DateTime now_utc() { return split(date::floor<Micros>(std::chrono::system_clock::now())); }

DateTime local_time(std::chrono::system_clock::time_point time) {
  const auto now = date::floor<Micros>(time);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date::floor<std::chrono::seconds>(now));
  std::tm local{};
  localtime_r(&seconds, &local);
  DateTime out;
  out.date = Date{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday)};
  out.hour = static_cast<unsigned>(local.tm_hour);
  out.minute = static_cast<unsigned>(local.tm_min);
  // A leap second (tm_sec 60) is shown as the last second of the minute.
  out.second = static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec);
  out.microsecond = static_cast<unsigned>((now - date::floor<std::chrono::seconds>(now)).count());
  return out;
}

DateTime local_now() { return local_time(std::chrono::system_clock::now()); }

Date local_today() { return local_now().date; }

std::string stored_datetime_text(const DateTime& value) {
  // Every stored row's time stamps are written and fingerprinted through here: the digits are placed by
  // hand when every part fits its width, which is what the formatted form gives for them.
  if (fits_fixed_width(value.date) && value.hour <= 99 && value.minute <= 99 && value.second <= 99 &&
      value.microsecond <= 999999) {
    std::string out(26, ' ');
    put_fixed_date(out.data(), value.date);
    put_digits(out.data() + 11, value.hour, 2);
    out[13] = ':';
    put_digits(out.data() + 14, value.minute, 2);
    out[16] = ':';
    put_digits(out.data() + 17, value.second, 2);
    out[19] = '.';
    put_digits(out.data() + 20, value.microsecond, 6);
    return out;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %02u:%02u:%02u.%06u", date_text(value.date).c_str(), value.hour,
                value.minute, value.second, value.microsecond);
  return buffer;
}

std::optional<DateTime> parse_stored_datetime(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS" is 19 characters; a fraction follows as "." and one to six digits.
  if (text.size() < 19) return std::nullopt;
  const std::optional<Date> date = leading_date(text);
  if (!date || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  unsigned microsecond = 0;
  if (text.size() > 19) {
    const std::size_t fraction = text.size() - 20;
    if (text[19] != '.' || fraction < 1 || fraction > 6) return std::nullopt;
    const int value = digits_at(text, 20, fraction);
    if (value < 0) return std::nullopt;
    static constexpr unsigned SCALE[] = {100000, 10000, 1000, 100, 10, 1};
    microsecond = static_cast<unsigned>(value) * SCALE[fraction - 1];
  }
  return DateTime{*date, static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                  static_cast<unsigned>(second), microsecond};
}

std::string stored_date_text(const Date& value) {
  if (!fits_fixed_width(value)) return date_text(value);
  std::string out(10, ' ');
  put_fixed_date(out.data(), value);
  return out;
}

std::optional<Date> parse_stored_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return leading_date(text);
}

DateTime utc_to_budapest(const DateTime& utc) {
  const date::time_zone* zone = budapest_zone();
  if (zone == nullptr) return budapest_fixed_offset_time(utc);
  return split(zone->to_local(to_sys(utc)));
}

DateTime budapest_fixed_offset_time(const DateTime& utc) {
  const SysMicros instant = to_sys(utc);
  const date::year year{utc.date.year};
  const auto summer_start =
      date::sys_days{year / date::March / date::Sunday[date::last]} + std::chrono::hours{1};
  const auto summer_end =
      date::sys_days{year / date::October / date::Sunday[date::last]} + std::chrono::hours{1};
  const bool summer = instant >= summer_start && instant < summer_end;
  return split(instant + std::chrono::hours{summer ? 2 : 1});
}

std::string file_stamp(const DateTime& value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u_%02u%02u%02u", value.date.year, value.date.month,
                value.date.day, value.hour, value.minute, value.second);
  return buffer;
}

DateTime budapest_time(std::chrono::system_clock::time_point time) {
  return utc_to_budapest(split(date::floor<Micros>(time)));
}

DateTime budapest_now() { return budapest_time(std::chrono::system_clock::now()); }

std::string local_file_stamp() { return file_stamp(budapest_now()); }

}  // namespace dorvas
