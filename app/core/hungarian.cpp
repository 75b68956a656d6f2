#include "app/core/hungarian.h"

#include <unicode/uchar.h>
#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

bool is_skipped(char32_t c) {
  switch (c) {
    case U'-':
    case U'\u2013':  // en dash
    case U'\u2014':  // em dash
    case U'\'':
    case U'\u2019':  // right single quotation mark
    case U'.':
    case U',':
    case U'(':
    case U')':
    case U'[':
    case U']':
      return true;
    default:
      return is_space_or_separator(c);
  }
}

// Rank of a one-character letter of the alphabet, or -1. Texts are case-folded, so only lower case
// letters occur; the accented vowels are the precomposed (NFC) code points.
int single_letter_rank(char32_t c) {
  // a b c d e f g h i j k l m n o p q r s t u v w x y z
  static constexpr std::array<signed char, 26> kAscii = {0,  2,  3,  5,  8,  10, 11, 13, 14, 16, 17, 18, 20,
                                                         21, 23, 27, 28, 29, 30, 32, 34, 38, 39, 40, 41, 42};
  if (c >= U'a' && c <= U'z') return kAscii[c - U'a'];
  switch (c) {
    case U'á':
      return 1;
    case U'é':
      return 9;
    case U'í':
      return 15;
    case U'ó':
      return 24;
    case U'ö':
      return 25;
    case U'ő':
      return 26;
    case U'ú':
      return 35;
    case U'ü':
      return 36;
    case U'ű':
      return 37;
    default:
      return -1;
  }
}

// Rank of the two-letter letter spelt by `first` `second`, or -1 (dz and dzs are handled by the caller).
int double_letter_rank(char32_t first, char32_t second) {
  switch (first) {
    case U'c':
      return second == U's' ? 4 : -1;
    case U'g':
      return second == U'y' ? 12 : -1;
    case U'l':
      return second == U'y' ? 19 : -1;
    case U'n':
      return second == U'y' ? 22 : -1;
    case U's':
      return second == U'z' ? 31 : -1;
    case U't':
      return second == U'y' ? 33 : -1;
    case U'z':
      return second == U's' ? 43 : -1;
    default:
      return -1;
  }
}

// Value 0..9 of a decimal digit of any script, or -1.
int decimal_digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c < 0x80) return -1;
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// Appends NFC, then full case folding, of a valid UTF-8 run. Case folding is applied to the composed
// text and the result is not composed again (İ folds to i + U+0307).
// Returns false when utf8proc rejects the run as invalid UTF-8.
bool append_nfc_casefold(std::string_view run, std::u32string& out) {
  utf8proc_uint8_t* raw = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                               static_cast<utf8proc_ssize_t>(run.size()), &raw,
                                               utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return false;
  const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> composed(raw);
  utf8proc_ssize_t pos = 0;
  while (pos < length) {
    utf8proc_int32_t cp = 0;
    pos += utf8proc_iterate(composed.get() + pos, length - pos, &cp);
    std::array<utf8proc_int32_t, 8> folded{};
    int boundclass = 0;
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(cp, folded.data(), folded.size(), UTF8PROC_CASEFOLD, &boundclass);
    if (n < 0 || n > static_cast<utf8proc_ssize_t>(folded.size())) {
      out.push_back(static_cast<char32_t>(cp));
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(folded[i]));
  }
  return true;
}

// The invalid byte b (0x80..0xFF) stands for the code point U+DC00 + b (U+DC80..U+DCFF).
constexpr char32_t kInvalidByteBase = 0xDC00;

std::u32string normalize(std::string_view value) {
  std::u32string out;
  out.reserve(value.size());
  bool ascii = true;
  for (unsigned char b : value) ascii = ascii && b < 0x80;
  if (ascii) {
    // NFC is the identity on ASCII and case folding only lowers A-Z.
    for (unsigned char b : value) out.push_back(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
  } else if (!append_nfc_casefold(value, out)) {
    out.clear();
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(value.data());
    const auto size = static_cast<utf8proc_ssize_t>(value.size());
    utf8proc_ssize_t run_start = 0;
    utf8proc_ssize_t pos = 0;
    while (pos < size) {
      utf8proc_int32_t cp = 0;
      const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
      if (n > 0) {
        pos += n;
        continue;
      }
      append_nfc_casefold(value.substr(run_start, pos - run_start), out);
      out.push_back(kInvalidByteBase + bytes[pos]);
      run_start = ++pos;
    }
    append_nfc_casefold(value.substr(run_start), out);
  }
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && is_space_or_separator(out[begin])) ++begin;
  while (end > begin && is_space_or_separator(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

std::vector<std::uint32_t> ranks_of(const std::u32string& text) {
  std::vector<std::uint32_t> ranks;
  ranks.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const char32_t c = text[i];
    if (is_skipped(c)) {
      ++i;
      continue;
    }
    const char32_t next = i + 1 < size ? text[i + 1] : 0;
    if (c == U'd' && next == U'z') {
      const bool dzs = i + 2 < size && text[i + 2] == U's';
      ranks.push_back(dzs ? 7 : 6);
      i += dzs ? 3 : 2;
      continue;
    }
    if (const int rank = double_letter_rank(c, next); rank >= 0) {
      ranks.push_back(static_cast<std::uint32_t>(rank));
      i += 2;
      continue;
    }
    if (const int rank = single_letter_rank(c); rank >= 0) {
      ranks.push_back(static_cast<std::uint32_t>(rank));
    } else if (const int digit = decimal_digit_value(c); digit >= 0) {
      ranks.push_back(HUNGARIAN_DIGIT_RANK_BASE + static_cast<std::uint32_t>(digit));
    } else {
      ranks.push_back(HUNGARIAN_OTHER_RANK_BASE + static_cast<std::uint32_t>(c));
    }
    ++i;
  }
  return ranks;
}

int sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

// The key cache: an exact least-recently-used cache of kCapacity texts, one per thread. Shared between
// threads, every hit would write the recency list and a lock word that other cores also write, and the
// cache lines bouncing between cores cost more than the lookup itself (measured: a cache sharded 32 or
// 256 ways under one mutex each gave 8 threads barely the throughput of one). Owned by one thread, the
// cache needs no synchronisation at all; the price is that each thread computes its own keys once.
class SortKeyCache {
 public:
  static constexpr std::size_t kCapacity = 8192;

  SortKeyCache() { index_.reserve(kCapacity + 1); }

  // The key of `text`. The reference stays valid until the entry is evicted, which takes kCapacity
  // further distinct texts: the entry just returned is the most recently used.
  const HungarianSortKey& get(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    if (auto found = index_.find(HashedText{text, hash}); found != index_.end()) {
      lru_.splice(lru_.begin(), lru_, found->second);
      return found->second->key;
    }
    HungarianSortKey key = hungarian_sort_key(text);
    if (lru_.size() == kCapacity) {
      // Reuse the oldest node: no allocation for the list once the cache is full.
      Entry& oldest = lru_.back();
      index_.erase(HashedText{oldest.text, oldest.hash});
      oldest.text.assign(text);
      oldest.hash = hash;
      oldest.key = std::move(key);
      lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
    } else {
      lru_.push_front(Entry{std::string(text), hash, std::move(key)});
    }
    Entry& entry = lru_.front();
    index_.emplace(HashedText{entry.text, hash}, lru_.begin());
    return entry.key;
  }

  std::size_t size() const { return lru_.size(); }

 private:
  struct Entry {
    std::string text;
    std::size_t hash;
    HungarianSortKey key;
  };
  // Index key: a view of the entry's own text (stable: list nodes never move) with its hash computed once.
  struct HashedText {
    std::string_view text;
    std::size_t hash;
    bool operator==(const HashedText& other) const { return text == other.text; }
  };
  struct HashOf {
    std::size_t operator()(const HashedText& t) const { return t.hash; }
  };

  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<HashedText, std::list<Entry>::iterator, HashOf> index_;
};

SortKeyCache& key_cache() {
  thread_local SortKeyCache cache;
  return cache;
}

}  // namespace

HungarianSortKey hungarian_sort_key(std::string_view value) {
  HungarianSortKey key;
  key.normalized = normalize(value);
  key.empty = key.normalized.empty() ? 1 : 0;
  key.ranks = ranks_of(key.normalized);
  return key;
}

const HungarianSortKey& HungarianKeys::of(const std::string& text) {
  auto found = keys_.find(text);
  if (found == keys_.end()) found = keys_.emplace(text, hungarian_sort_key(text)).first;
  return found->second;
}

int compare_hungarian_keys(const HungarianSortKey& left, const HungarianSortKey& right) {
  return sign(left <=> right);
}

int hungarian_compare(std::string_view left, std::string_view right) {
  if (left == right) return 0;
  SortKeyCache& cache = key_cache();
  const HungarianSortKey& left_key = cache.get(left);
  const HungarianSortKey& right_key = cache.get(right);  // cannot evict left_key, the most recent entry
  return compare_hungarian_keys(left_key, right_key);
}

std::size_t hungarian_key_cache_size() { return key_cache().size(); }

int hungarian_sqlite_collation(void* /*context*/, int left_length, const void* left, int right_length,
                               const void* right) {
  return hungarian_compare(
      std::string_view(static_cast<const char*>(left), static_cast<std::size_t>(left_length)),
      std::string_view(static_cast<const char*>(right), static_cast<std::size_t>(right_length)));
}

}  // namespace dorvas
