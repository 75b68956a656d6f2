#pragma once
// Small Unicode text operations of the page frame (UTF-8 in, UTF-8 out).

#include <string>
#include <string_view>

namespace dorvas {

// `text` without white space at both ends (Unicode separators and the ASCII/C1 layout controls).
std::string_view strip_text_view(std::string_view text);
inline std::string strip_text(std::string_view text) { return std::string(strip_text_view(text)); }

// `text` with every letter mapped to lower case (simple Unicode mapping, so "ÖSSZES" gives "összes").
// Invalid bytes pass unchanged.
std::string lower_text(std::string_view text);

}  // namespace dorvas
