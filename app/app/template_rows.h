#pragma once
// Database values and rows as template data (JSON): a missing value is null, dates and date-times are
// their stored text form ("2024-09-01", "2024-09-01 08:00:00.000000"), everything else as it is.
// Include only from the .cpp files that hand rows to templates: it brings nlohmann/json in.

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/core/time.h"
#include "app/core/value.h"
#include "app/models/row_mapping.h"

namespace dorvas {

inline nlohmann::json value_view(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Date>) {
          return stored_date_text(v);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return stored_datetime_text(v);
        } else {
          return v;
        }
      },
      value);
}

// Every column of the row by its name.
template <class Row>
nlohmann::json row_view(const Row& row) {
  nlohmann::json view = nlohmann::json::object();
  for (const RowField<Row>& field : row_mapping<Row>().fields)
    view[std::string(field.name)] = value_view(field.get(row));
  return view;
}

template <class Row>
nlohmann::json row_or_null(const std::optional<Row>& row) {
  return row ? row_view(*row) : nlohmann::json(nullptr);
}

}  // namespace dorvas
