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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
bool fixed_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(text[pos + i])) return false;
    value = value * 10 + (text[pos + i] - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<Date> read_date(std::string_view text, std::size_t& pos) {
  int year = 0, month = 0, day = 0;
  if (!fixed_digits(text, pos, 4, year) || !literal(text, pos, '-') || !fixed_digits(text, pos, 2, month) ||
      !literal(text, pos, '-') || !fixed_digits(text, pos, 2, day) || !is_calendar_day(year, month, day)) {
    return std::nullopt;
  }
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
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return (date::year{year} / date::month{static_cast<unsigned>(month)} /
          date::day{static_cast<unsigned>(day)})
      .ok();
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
  std::size_t pos = 0;
  const auto date = read_date(text, pos);
  if (!date) return std::nullopt;
  if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T')) return std::nullopt;
  ++pos;
  int hour = 0, minute = 0, second = 0;
  if (!fixed_digits(text, pos, 2, hour) || !literal(text, pos, ':') || !fixed_digits(text, pos, 2, minute) ||
      !literal(text, pos, ':') || !fixed_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  unsigned microsecond = 0;
  if (pos < text.size()) {
    if (text[pos] != '.') return std::nullopt;
    ++pos;
    const std::size_t first = pos;
    unsigned scale = 100000;
    while (pos < text.size() && is_digit(text[pos]) && pos - first < 6) {
      microsecond += static_cast<unsigned>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first || pos != text.size()) return std::nullopt;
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
  std::size_t pos = 0;
  auto date = read_date(text, pos);
  if (!date || pos != text.size()) return std::nullopt;
  return date;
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

std::string local_file_stamp() { return file_stamp(local_now()); }

}  // namespace dorvas
