#include "app/app/display_json.h"

#include <nlohmann/json.hpp>

#include "app/core/logging.h"

namespace dorvas {
namespace {

template <class Json>
std::string dump_replacing(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const typename Json::type_error& error) {
    // The only type error of dump is a string that is not UTF-8.
    module_logger("app")->warn("text that is not UTF-8 shown with U+FFFD in place of its bad bytes ({})",
                               error.what());
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string display_json(const nlohmann::json& value, int indent) { return dump_replacing(value, indent); }

std::string display_json(const nlohmann::ordered_json& value, int indent) {
  return dump_replacing(value, indent);
}

}  // namespace dorvas
