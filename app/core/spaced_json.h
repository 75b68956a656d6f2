#pragma once
// The spaced JSON form that raw rows, target payloads and conflict keys are stored in: ", " between items
// and ": " after keys, at every depth; non-ASCII characters written as they are (bytes that are not UTF-8
// as U+FFFD). Objects keep their members' order: an nlohmann::json object is sorted by key, an
// ordered_json object stays in insertion order. Numbers as nlohmann writes them (2 stays 2, 2.0 stays
// 2.0), so a stored number reads back with its type.
// Pure functions; any thread.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace dorvas {

std::string spaced_json(const nlohmann::json& value);
std::string spaced_json(const nlohmann::ordered_json& value);

void write_spaced_json(const nlohmann::json& value, std::string& out);
void write_spaced_json(const nlohmann::ordered_json& value, std::string& out);

}  // namespace dorvas
