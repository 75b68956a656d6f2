#include "app/core/json_cell.h"

#include <nlohmann/json.hpp>

namespace dorvas {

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
      return cell.dump();
  }
}

}  // namespace dorvas
