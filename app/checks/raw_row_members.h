#pragma once
// Reading a few members of a stored source row (a person's `raw_data_json`, one JSON object from column
// header to cell value) without building a document: the quality rules look at a dozen date columns of
// every person of the school year, and a full parse of each row would cost more than all the rules.
//
// Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

// The members of the JSON object `json` named `keys` (compared with the unescaped member names, byte for
// byte), one entry per key in the order of `keys`, each as the text form of its value:
//   a string   itself (unescaped)
//   a number   a whole number as its decimal digits; a fraction (or a whole number beyond 64 bits) in
//              the shortest form that reads back ("5.0", "44.5", "1e+16", python_float_text)
//   true/false "True" / "False"
//   null       std::nullopt, as for a key the object lacks
//   an array or object: its JSON text as written
// Of two members with the same name the later one counts. std::nullopt (for the whole row) when `json` is
// not exactly one well-formed JSON object in UTF-8 (white space around it allowed), as a stored row that
// cannot be read counts as empty.
std::optional<std::vector<std::optional<std::string>>> read_row_members(
    std::string_view json, std::span<const std::string_view> keys);

}  // namespace dorvas
