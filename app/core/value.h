#pragma once
// A spreadsheet cell or stored value, as every importer, rule and display filter sees it.
// Whole and floating-point numbers stay apart exactly as written: 5 and 5.0 are different values,
// and their text forms differ ("5" and "5.0"), which fingerprints and "unchanged" tests rely on.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace dorvas {

struct Date {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  auto operator<=>(const Date&) const = default;
};

struct DateTime {
  Date date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned microsecond = 0;
  auto operator<=>(const DateTime&) const = default;
};

// Alternatives in this order: missing, Boolean, whole number, floating-point number, date, date-time, text.
using Value = std::variant<std::monostate, bool, std::int64_t, double, Date, DateTime, std::string>;

inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// The text, or missing (NULL) for no text: an optional member written to its column.
inline Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// A Value whose text stays where the reader found it (a statement's current row), the same alternatives
// in the same order: a reader filling its own structs copies each text once, into its member.
using ValueView = std::variant<std::monostate, bool, std::int64_t, double, Date, DateTime, std::string_view>;

// The Value `view` stands for, its text copied.
inline Value owned(const ValueView& view) {
  return std::visit(
      [](const auto& held) -> Value {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::string_view>) {
          return Value(std::in_place_type<std::string>, held);
        } else {
          return Value(std::in_place_type<Held>, held);
        }
      },
      view);
}

}  // namespace dorvas
