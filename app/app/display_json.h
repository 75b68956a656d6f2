#pragma once
// The JSON text of what a page or an answer shows: compact, non-ASCII characters as they are. Stored text
// may hold bytes that are not UTF-8 (written before input was checked, or read from an old file); such a
// value is written with U+FFFD in their place and the replacement logged, so the page still answers
// instead of failing on its own data. Any thread.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace dorvas {

// `indent` as nlohmann's dump takes it: -1 for one line, else the spaces per level.
std::string display_json(const nlohmann::json& value, int indent = -1);
std::string display_json(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace dorvas
