#pragma once
// Canonical JSON: the one byte form of a JSON value that fingerprints, bundle keys, review marks and
// signed payloads are computed over, so that equal values always give equal bytes.
//
//   - object members sorted by key (by UTF-8 bytes, which is code-point order), at every depth;
//   - no white space: "," between items, ":" between key and value;
//   - strings in UTF-8 with non-ASCII characters written as they are; only '"', '\' and the control
//     characters U+0000-U+001F are escaped (\" \\ \b \f \n \r \t, else \u00XX in lower-case hex);
//     bytes that are not valid UTF-8 are written as U+FFFD;
//   - whole numbers as their digits; floating-point numbers in their shortest round-trip form with a
//     fraction or exponent (5.0, 0.1, 1e+16, 1e-05: python_float_text), NaN and the infinities as
//     NaN, Infinity and -Infinity.
// Values that JSON lacks (dates, time stamps) are put into the document as text by the caller.
// Pure functions; any thread.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

// The canonical text of `value`. Throws std::invalid_argument for binary values, which have no JSON form.
// Appends `text` as a JSON string literal: non-ASCII characters as they are (bytes that are not UTF-8 as
// U+FFFD, one per byte), only '"', '\\' and control characters escaped.
void append_json_string(std::string& out, std::string_view text);

std::string canonical_json(const nlohmann::json& value);
std::string canonical_json(const nlohmann::ordered_json& value);

// The lower-case hexadecimal SHA-256 of canonical_json(value).
std::string canonical_json_sha256(const nlohmann::json& value);
std::string canonical_json_sha256(const nlohmann::ordered_json& value);

// The canonical text of a list of texts (["a","b"]), written from the texts without a JSON value between.
std::string canonical_json_text_list(const std::vector<std::string>& texts);

}  // namespace dorvas
