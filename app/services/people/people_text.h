#pragma once
// Text tests of the people lists and the quick search, as the office's filters read their input.
// Pure functions; any thread. Invalid UTF-8 bytes pass through unchanged and count as no white space.

#include <string>
#include <string_view>

namespace dorvas {

// `text` without white space at both ends (the Unicode separators and the layout controls).
std::string people_trimmed(std::string_view text);

// Every letter in lower case (the simple Unicode mapping, so "SZÜNET" gives "szünet").
std::string people_lower(std::string_view text);

}  // namespace dorvas
