#pragma once
// Hungarian dictionary order over the 44 letters of the alphabet (a, á, b, c, cs, d, dz, dzs, ... zs),
// used for every sort outside the database and registered on every connection as the collation HUNGARIAN.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

// The sort key of a text: emptiness flag first (0 non-empty, 1 empty or blank), then the rank sequence
// (prefix sorts first), then the normalised text (NFC, full case folding, trimmed) by code points.
struct HungarianSortKey {
  int empty = 0;
  std::vector<std::uint32_t> ranks;
  std::u32string normalized;
  auto operator<=>(const HungarianSortKey&) const = default;
};

// Computes the key of `value` (UTF-8). Never fails: invalid UTF-8 bytes count as other characters.
HungarianSortKey hungarian_sort_key(std::string_view value);

// -1, 0 or 1 by comparing the keys of the two texts. Uses the shared key cache (8192 most recently used
// texts); safe to call from any thread.
int hungarian_compare(std::string_view left, std::string_view right);

}  // namespace dorvas
