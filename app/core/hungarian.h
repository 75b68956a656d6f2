#pragma once
// Hungarian dictionary order over the 44 letters of the alphabet (a, á, b, c, cs, d, dz, dzs, ... zs),
// used for every sort outside the database and registered on every connection as the collation HUNGARIAN.
//
// A text's key is built from its normalised form (NFC, then full Unicode case folding, then leading and
// trailing white space removed). Walking that form from the start:
// - white space and the characters - – — ' ’ . , ( ) [ ] are skipped and add no rank;
// - the longest Hungarian letter spelt at the position adds its rank 0..43 ("dzs" before "dz", any
//   two-letter letter before a single one; plain greedy matching, no knowledge of compound words);
// - a decimal digit (category Nd, any script) adds 44 + its value;
// - any other character (ä, ô, ², ...) adds 64 + its code point.
// A missing value is passed as the empty text.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorvas {

// Ranks of the rank sequence beyond the 44 letters.
inline constexpr std::uint32_t HUNGARIAN_DIGIT_RANK_BASE = 44;
inline constexpr std::uint32_t HUNGARIAN_OTHER_RANK_BASE = 64;

// The sort key of a text: emptiness flag first (0 non-empty, 1 empty or blank), then the rank sequence
// (prefix sorts first), then the normalised text (NFC, full case folding, trimmed) by code points.
// The defaulted comparison is exactly the Hungarian order.
struct HungarianSortKey {
  int empty = 0;
  std::vector<std::uint32_t> ranks;
  std::u32string normalized;
  auto operator<=>(const HungarianSortKey&) const = default;
};

// Computes the key of `value` (UTF-8) without touching the cache. Pure; safe from any thread.
// Never fails: each byte of an invalid UTF-8 sequence becomes the code point U+DC00 + byte (one of the
// low surrogates U+DC80-U+DCFF), an other character, so distinct byte strings keep distinct keys.
HungarianSortKey hungarian_sort_key(std::string_view value);

// -1, 0 or 1 by comparing two keys.
int compare_hungarian_keys(const HungarianSortKey& left, const HungarianSortKey& right);

// One sort key per distinct text, made on its first use: a list of thousands of rows usually sorts by a
// few hundred names, and a key costs far more to make than to find again. A key stays where it was made
// while the cache lives, so callers may keep its address and compare keys through it.
class HungarianKeys {
 public:
  const HungarianSortKey& of(const std::string& text);

 private:
  std::unordered_map<std::string, HungarianSortKey> keys_;
};

// -1, 0 or 1 by comparing the keys of the two texts (UTF-8). Keys come from the calling thread's cache of
// the 8192 texts it used most recently (least recently used dropped first). Safe to call from any thread
// at once: each thread owns its cache, so no thread ever waits for another.
int hungarian_compare(std::string_view left, std::string_view right);

// Number of texts in the calling thread's key cache now (at most 8192). For tests and diagnostics.
std::size_t hungarian_key_cache_size();

// hungarian_compare with the signature of an SQLite collation (sqlite3_create_collation, SQLITE_UTF8):
// `left` and `right` are UTF-8 texts of the given byte lengths, not terminated. The context is unused.
int hungarian_sqlite_collation(void* context, int left_length, const void* left, int right_length,
                               const void* right);

}  // namespace dorvas
