/*
 * Converts cells between JSON and the Value variant: reading switches on the JSON type, writing on
 * the type the variant holds, appending to the caller's string. The round trip does not keep every
 * type: dates and time stamps are written as strings and come back as text.
 */
#include "app/core/json_cell.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "app/core/canonical_json.h"
#include "app/core/text_form.h"

namespace dorvas {
namespace {

// A date as a JSON string, without going through a formatter: imports write one per date cell.
void append_date_string(std::string& out, const Date& date) {
  // The fixed layout below has room for a four-digit year and two-digit month and day. Year 10000
  // would give '0' + 10, which is ':', so such values go through date_text.
  if (date.year < 0 || date.year > 9999 || date.month > 99 || date.day > 99) {
    append_json_string(out, date_text(date));
    return;
  }
  // Ten date characters and two quotes, with no terminating zero, hence the append by size. Digits
  // and hyphens need no escaping.
  char text[12];
  const auto year = static_cast<unsigned>(date.year);
  text[0] = '"';
  text[1] = static_cast<char>('0' + year / 1000);
  text[2] = static_cast<char>('0' + year / 100 % 10);
  text[3] = static_cast<char>('0' + year / 10 % 10);
  text[4] = static_cast<char>('0' + year % 10);
  text[5] = '-';
  text[6] = static_cast<char>('0' + date.month / 10);
  text[7] = static_cast<char>('0' + date.month % 10);
  text[8] = '-';
  text[9] = static_cast<char>('0' + date.day / 10);
  text[10] = static_cast<char>('0' + date.day % 10);
  text[11] = '"';
  out.append(text, sizeof text);
}

}  // namespace

Value json_cell_value(const nlohmann::json& cell) {
  using json = nlohmann::json;
  switch (cell.type()) {
    case json::value_t::string:
      return cell.get<std::string>();
    case json::value_t::boolean:
      return cell.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return cell.get<std::int64_t>();
    case json::value_t::number_float:
      return cell.get<double>();
    case json::value_t::null:
      return Value{};
    default:
      // Arrays and objects become their compact JSON text, such as [1,2].
      return cell.dump();
  }
}

void append_json_cell(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity, so these are written as null and read back as an empty
          // value.
          out += std::isfinite(v) ? python_float_text(v) : "null";
        } else if constexpr (std::is_same_v<T, Date>) {
          append_date_string(out, v);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          append_json_string(out, datetime_text(v));
        } else {
          // Takes whatever alternative the branches above leave, as text to be quoted and escaped.
          append_json_string(out, v);
        }
      },
      value);
}

}  // namespace dorvas
