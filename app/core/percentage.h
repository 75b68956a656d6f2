#pragma once
// The share of a count in a total, as every count page and report of the program shows it.
//
// count ÷ total × 100, computed in double precision, then rounded to one fractional digit the way the
// C library prints it with "%.1f": by the exact binary value, ties to even. So 1 of 16 (exactly 6.25)
// gives 6.2 and 3 of 16 (18.75) gives 18.8, while 1 of 2000 (0.05, stored a little above) gives 0.1 and
// 3 of 2000 (0.15, stored a little below) gives 0.1. Multiplying by ten and rounding would give 6.3 for
// 1 of 16. A total of 0 counts as 1, so every share of an empty set is 0.0.
//
// Pure; any thread.

#include <cstdint>
#include <string>

namespace dorvas {

double share_percentage(std::int64_t count, std::int64_t total);

// A share as Hungarian text: one fractional digit after a decimal comma and a percent sign ("6,2%").
std::string share_text(double percentage);

}  // namespace dorvas
