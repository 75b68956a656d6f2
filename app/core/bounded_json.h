#pragma once
// The one way the program reads JSON text: request bodies, files (archives, key registries, reset
// documents, lock and journal files, logs) and stored settings and columns all come through here.
//
// The JSON library parses any depth without recursion, but printing, copying and comparing a value recurse
// once per level, so a text nested a hundred thousand levels deep is read fine and overflows the stack the
// first time it is written back. A text nested deeper than JSON_MAX_DEPTH is therefore refused before any
// value of it is built: one pass over the bytes counts the brackets outside strings (no recursion, no
// allocation), and only then does the library parse.
//
// Depth: a number, text, true, false or null is 0 levels deep; [] and {} are 1; [[1]] and {"a":[1]} are 2.
// Pure; any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

inline constexpr std::size_t JSON_MAX_DEPTH = 64;
inline constexpr std::string_view JSON_TOO_DEEP_MESSAGE =
    "A JSON-adat túl mélyen egymásba ágyazott: legfeljebb 64 szint megengedett.";

// A JSON text nested deeper than JSON_MAX_DEPTH; its message is JSON_TOO_DEEP_MESSAGE.
class JsonDepthError : public DorvasError {
 public:
  JsonDepthError() : DorvasError(std::string(JSON_TOO_DEEP_MESSAGE)) {}
};

// Whether the arrays and objects of `text` nest no deeper than `max_depth`. Stops at the first bracket
// beyond it. For text that is not JSON the answer is about its brackets outside strings; the parser refuses
// such text anyway.
bool json_depth_within(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH);

// What a parse does with text it refuses: throw, or answer the discarded value (`is_discarded()`), as the
// library's own parse without exceptions answers text that is not JSON.
enum class OnBadJson { raise, discard };

// `text` parsed. With OnBadJson::raise, text nested too deep throws JsonDepthError and text that is not
// JSON (text that is not UTF-8 included) throws nlohmann::json::parse_error; with OnBadJson::discard both
// answer the discarded value.
nlohmann::json parse_bounded_json(std::string_view text, OnBadJson on_bad = OnBadJson::raise);
nlohmann::ordered_json parse_bounded_ordered_json(std::string_view text, OnBadJson on_bad = OnBadJson::raise);

}  // namespace dorvas
