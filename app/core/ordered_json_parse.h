#pragma once
// Parsing JSON text into an nlohmann::ordered_json in time that grows with the text. The library's own
// parse looks every new key of an object up among all its earlier keys, so an object of n members costs
// n * n / 2 comparisons: a stored source row of thousands of columns took seconds to read back, every
// time. Here each object keeps an index of its keys while it is read. The result is the one the
// library's parse gives: members in their first order, of a key given twice the later value.
// The program reads JSON through parse_bounded_ordered_json (bounded_json.h), which bounds the depth first.
//
// Pure function; any thread.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace dorvas {

// The value of `text`, or nullopt when it is not JSON.
std::optional<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

}  // namespace dorvas
