/*
 * Turns each kind of cell value into text. value_text dispatches on the type the variant holds,
 * and datetime_text builds on date_text. The float form takes its digits and exponent from
 * std::to_chars and then places the point itself.
 */
#include "app/core/text_form.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace dorvas {

std::string python_float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form, "d[.ddd]e<sign><exp>", then laid out anew.
  char buffer[64];
  // Without a precision argument to_chars yields the shortest digits that read back as the same
  // double, whatever the locale.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string digits;
  // Only the digits are kept: 1.5e+300 leaves "15" here and 300 as the exponent.
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  // from_chars accepts a leading minus but no plus, so the plus has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // decpt: where the decimal point falls relative to the digits (value = 0.digits x 10^decpt).
  const int decpt = exponent + 1;
  const int ndigits = static_cast<int>(digits.size());
  // The exponent is one less than decpt, so these bounds keep exponents -4 to 15 positional:
  // 0.0001 has decpt -3 and stays positional, 1e-05 has -4 and 1e16 has 17, and both turn
  // scientific.
  if (decpt <= -4 || decpt > 16) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    char exp_buffer[16];
    std::snprintf(exp_buffer, sizeof exp_buffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buffer;
  } else if (decpt <= 0) {
    out += "0.";
    // 0.0001 has the digit "1" and decpt -3, so three zeros go between the point and the digit.
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= ndigits) {
    out += digits;
    // 1500 has the digits "15" and decpt 4, so two zeros are added to give "1500.0". Zero has the
    // digit "0" and decpt 1 and becomes "0.0".
    out.append(static_cast<std::size_t>(decpt - ndigits), '0');
    out += ".0";
  } else {
    // 12.5 has the digits "125" and decpt 2, so the point falls after "12".
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(decpt));
  }
  return out;
}

std::string date_text(const Date& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", date.year, date.month, date.day);
  return buffer;
}

std::string datetime_text(const DateTime& value) {
  char buffer[64];
  if (value.microsecond == 0) {
    std::snprintf(buffer, sizeof buffer, "%s %02u:%02u:%02u", date_text(value.date).c_str(), value.hour,
                  value.minute, value.second);
  } else {
    // Microseconds are padded to six digits, so 5 becomes ".000005".
    std::snprintf(buffer, sizeof buffer, "%s %02u:%02u:%02u.%06u", date_text(value.date).c_str(), value.hour,
                  value.minute, value.second, value.microsecond);
  }
  return buffer;
}

namespace {

// One overload for each kind of value; std::visit picks by the held type, so a Boolean gives
// "True" and not "1".
struct TextForm {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(bool b) const { return b ? "True" : "False"; }
  std::string operator()(std::int64_t n) const { return std::to_string(n); }
  std::string operator()(double d) const { return python_float_text(d); }
  std::string operator()(const Date& d) const { return date_text(d); }
  std::string operator()(const DateTime& d) const { return datetime_text(d); }
  std::string operator()(const std::string& s) const { return s; }
};

}  // namespace

std::string value_text(const Value& value) { return std::visit(TextForm{}, value); }

}  // namespace dorvas
