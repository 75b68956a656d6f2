/*
 * Checks Hungarian dictionary ordering from the rank sequence of a single text up to concurrent
 * use of the key cache. A text is normalised and turned into a key of ranks, and keys compare by
 * rank with the normalised text as tie-breaker. hungarian_compare reaches its keys through a cache
 * that belongs to the calling thread, while hungarian_sort_key builds a new one, so the tests use
 * the second as the reference for the first. Cache sizes therefore have to be read on the thread
 * that did the comparing.
 */
#include "app/core/hungarian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace dorvas {
namespace {

// Puts brackets around each text so that empty and blank entries stay visible in a failure
// message.
std::string show(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += "[" + t + "] ";
  return out;
}

// Each row is a list in ascending Hungarian order; every earlier text must sort strictly before every
// later one, both through the cache and through the uncached keys.
struct OrderCase {
  const char* what;
  std::vector<std::string> ascending;
};

TEST(HungarianOrder, SortsInDictionaryOrder) {
  // In "házszám" the letters are h, á, zs, z, á, m, so its fourth rank is that of z, 42. The
  // fourth rank of "házsártos" is that of á, 1, so it comes first. "a-b" and "ab" have the same
  // ranks, and there the hyphen, a lower code point than "b", decides.
  const std::vector<OrderCase> cases = {
      {"c before cs", {"Cukor", "Csaba"}},
      {"d before dz before dzs", {"Dorka", "Dzéta", "Dzsungel"}},
      {"zs then z: házszám is h-á-zs-z-á-m", {"házsártos", "házszám"}},
      {"a before á whatever follows", {"Azonos", "Ábel"}},
      {"e before é", {"Eszter", "Ezüst", "Éva"}},
      {"o before ó before ö before ő", {"Oz", "Óa", "Öa", "Őa"}},
      {"u before ú before ü before ű", {"Uzsonna", "Úr", "Ügy", "Űr"}},
      {"letters before digits", {"Terem A", "Terem Z", "Terem 2"}},
      {"digit by digit", {"10.a", "9.a"}},
      {"digits by value", {"0", "1", "5", "9"}},
      {"equal ranks fall back to the normalised text", {"a-b", "ab"}},
      {"a prefix sorts first", {"Kis", "Kiss", "Kissné"}},
      {"ssz is s followed by sz", {"Hoss", "Hossz", "Hosszú"}},
      {"letters outside the alphabet after the digits", {"9", "ä", "ô"}},
      {"superscript two is another character, after z and the digits", {"xz", "x2", "x²"}},
      {"a lone hyphen before every other non-empty value", {"-", "a", "0", "ä"}},
      {"empty and blank after everything", {"-", "ű", "zs", "9", ""}},
      {"gy, ly, ny, ty after their first letter",
       {"Gál", "Gyula", "Lukács", "Lyuk", "Nóra", "Nyúl", "Tóth", "Tyúk"}},
  };
  for (const auto& c : cases) {
    // Tests each pair of a row, not just neighbours, so an ordering that is right step by step but
    // not transitive fails. The row of eight names gives 28 pairs.
    for (std::size_t i = 0; i < c.ascending.size(); ++i) {
      for (std::size_t j = i + 1; j < c.ascending.size(); ++j) {
        const auto& lo = c.ascending[i];
        const auto& hi = c.ascending[j];
        // The results are compared with exactly -1 and 1, so callers may rely on these values and
        // not merely on the sign.
        EXPECT_EQ(hungarian_compare(lo, hi), -1) << c.what << ": " << lo << " < " << hi;
        EXPECT_EQ(hungarian_compare(hi, lo), 1) << c.what << ": " << hi << " > " << lo;
        EXPECT_EQ(compare_hungarian_keys(hungarian_sort_key(lo), hungarian_sort_key(hi)), -1)
            << c.what << ": uncached " << lo << " < " << hi;
      }
    }
    // Starts from the reversed row. Since no two entries of a row are equal, just one sorted order
    // exists, and it does not matter that std::sort is not stable.
    std::vector<std::string> shuffled(c.ascending.rbegin(), c.ascending.rend());
    std::sort(shuffled.begin(), shuffled.end(),
              [](const std::string& a, const std::string& b) { return hungarian_compare(a, b) < 0; });
    EXPECT_EQ(shuffled, c.ascending) << c.what << ": sorted " << show(shuffled);
  }
}

// A result of 0 needs more than equal ranks, because ties go on to the normalised text. These
// pairs therefore have to normalise to the same characters, and comparing the whole keys confirms
// it.
TEST(HungarianOrder, EqualKeysCompareEqual) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Anna", "anna"},
      {"ANNA", "anna"},
      {"", "   "},
      {"", "\t\n "},
      {"  Anna  ", "Anna"},
      {"a\xCC\x81", "\xC3\xA1"},     // a + combining acute composes to á
      {"Straße", "STRASSE"},         // full case folding: ß folds to ss
      {"\xC5\x90RS", "\xC5\x91rs"},  // Ő folds to ő
  };
  for (const auto& [left, right] : cases) {
    EXPECT_EQ(hungarian_compare(left, right), 0) << left << " == " << right;
    EXPECT_EQ(hungarian_sort_key(left), hungarian_sort_key(right)) << left << " == " << right;
  }
}

TEST(HungarianSortKey, RankSequences) {
  // Letters of the alphabet take the ranks 0 to 43. A digit ranks at its base plus its value, and
  // another character at its base plus its code point, so ² (U+00B2) gives kOther + 0xB2.
  constexpr std::uint32_t kOther = HUNGARIAN_OTHER_RANK_BASE;
  constexpr std::uint32_t kDigit = HUNGARIAN_DIGIT_RANK_BASE;
  // The longest letter that matches is taken from the left: "dzs" is the single rank 7, and "dzzs"
  // is dz, zs, or 6, 43. "Hosszú" has no letter "ss", so it reads s, sz, or 30, 31. The last two
  // rows together use each rank from 0 to 43 once.
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
      {"házszám", {13, 1, 43, 42, 1, 20}},
      {"házsártos", {13, 1, 43, 1, 29, 32, 23, 30}},
      {"Hosszú", {13, 23, 30, 31, 35}},
      {"Dzsungel", {7, 34, 21, 11, 8, 18}},
      {"dz", {6}},
      {"dzzs", {6, 43}},
      {"Kiss\xC2\xA0"
       "Anna",
       {17, 14, 30, 30, 0, 21, 21, 0}},  // no-break space is skipped
      {"c-s", {3, 30}},                  // a skipped character breaks a two-letter letter
      {"a-b", {0, 2}},
      {"ab", {0, 2}},
      {"(a), [b]. c’d'e–f—g", {0, 2, 3, 5, 8, 10, 11}},
      {"-", {}},
      {"10.a", {kDigit + 1, kDigit + 0, 0}},
      {"\xD9\xA3", {kDigit + 3}},  // ARABIC-INDIC DIGIT THREE counts by its value
      {"x\xC2\xB2", {40, kOther + 0xB2}},
      {"ä", {kOther + 0xE4}},
      {"ô", {kOther + 0xF4}},
      {"aábcdeéfghiíjklmnoóöőpqrstuúüűvwxyz",
       {0,  1,  2,  3,  5,  8,  9,  10, 11, 13, 14, 15, 16, 17, 18, 20, 21, 23,
        24, 25, 26, 27, 28, 29, 30, 32, 34, 35, 36, 37, 38, 39, 40, 41, 42}},
      {"cs dz dzs gy ly ny sz ty zs", {4, 6, 7, 12, 19, 22, 31, 33, 43}},
  };
  for (const auto& [text, ranks] : cases) {
    const HungarianSortKey key = hungarian_sort_key(text);
    EXPECT_EQ(key.ranks, ranks) << text;
    // Holds for "-" as well, which has no ranks and still counts as a non-empty text.
    EXPECT_EQ(key.empty, 0) << text;
  }
}

TEST(HungarianSortKey, EmptyAndBlankTextsAreFlaggedEmpty) {
  for (const std::string text : {"", " ", "   ", "\t\r\n", "\xE3\x80\x80"}) {  // last: ideographic space
    const HungarianSortKey key = hungarian_sort_key(text);
    EXPECT_EQ(key.empty, 1) << "[" << text << "]";
    EXPECT_TRUE(key.ranks.empty());
    EXPECT_TRUE(key.normalized.empty());
  }
  // A hyphen has no ranks, just like a blank text, yet it sorts first and blanks sort last. The
  // flag has to keep the two apart before ranks are considered.
  EXPECT_EQ(hungarian_sort_key("-").empty, 0);
}

TEST(HungarianSortKey, NormalisedTextIsComposedFoldedAndTrimmed) {
  EXPECT_EQ(hungarian_sort_key("  Ábel Ödön\t").normalized, U"ábel ödön");
  // Folding can lengthen a text. The two code points stay separate because Unicode has no composed
  // form for a small i with a dot above.
  EXPECT_EQ(hungarian_sort_key("\xC4\xB0").normalized, U"i\u0307");  // İ folds to i + combining dot
}

TEST(HungarianSortKey, InvalidUtf8BytesBecomeDistinctOtherCharacters) {
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one
  // of them.
  const HungarianSortKey key = hungarian_sort_key(
      "a\xFF"
      "b");
  // An undecodable byte becomes 0xDC00 plus its value, so 0xFF gives 0xDCFF. These code points are
  // surrogates, which valid UTF-8 cannot produce, so no real character shares such a rank.
  EXPECT_EQ(key.ranks, (std::vector<std::uint32_t>{0, HUNGARIAN_OTHER_RANK_BASE + 0xDCFF, 2}));
  EXPECT_EQ(hungarian_sort_key("\xC3\x81\xFE").normalized, U"á\xDCFE");
  // If both bytes became one replacement character, two different stored texts would compare
  // equal.
  EXPECT_NE(hungarian_compare("a\xFF", "a\xFE"), 0);
  EXPECT_EQ(hungarian_compare("a\xFF", "a\xFF"), 0);
}

TEST(HungarianCollation, SqliteSignatureComparesByteRanges) {
  const std::string left = "Csaba|ignored";
  const std::string right = "Cukor";
  // SQLite passes a length and a pointer without promising a terminator. Of the 13 bytes in left
  // just the first 5, "Csaba", may be read.
  EXPECT_EQ(hungarian_sqlite_collation(nullptr, 5, left.data(), 5, right.data()), 1);
  EXPECT_EQ(hungarian_sqlite_collation(nullptr, 5, right.data(), 5, left.data()), -1);
  EXPECT_EQ(hungarian_sqlite_collation(nullptr, 0, left.data(), 3, "   "), 0);
}

// Many threads comparing far more distinct texts than a cache holds (so entries are evicted and their
// nodes reused) must get exactly the uncached answers, each thread's cache bounded at 8192 texts.
TEST(HungarianCache, ConcurrentComparisonsWithEvictionMatchUncachedKeys) {
  const std::vector<std::string> syllables = {"cs", "dzs", "á", "ő", "Sz", "ny",
                                              "e",  "ű",   "9", "-", "zs", "o"};
  std::vector<std::string> texts;
  // The fixed seed gives the same texts in each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) t += syllables[rng() % syllables.size()];
    texts.push_back(t + std::to_string(i % 97));
  }
  std::atomic<int> mismatches{0};
  // Each thread writes its own element, and the vector is not resized meanwhile, so the sizes need
  // no lock. The mismatch count is shared and has to be atomic.
  std::vector<std::size_t> cache_sizes(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      std::mt19937 local(static_cast<unsigned>(t));
      for (int i = 0; i < 20000; ++i) {
        const auto& a = texts[local() % texts.size()];
        const auto& b = texts[local() % texts.size()];
        if (hungarian_compare(a, b) != compare_hungarian_keys(hungarian_sort_key(a), hungarian_sort_key(b))) {
          ++mismatches;
        }
      }
      // Has to run inside the worker: called after the join, it would report the cache of the
      // test's own thread.
      cache_sizes[t] = hungarian_key_cache_size();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Equality, not an upper limit, is tested: a thread looks up 40,000 texts, so its cache must
  // have reached the bound of 8192 and started evicting.
  for (std::size_t size : cache_sizes) EXPECT_EQ(size, 8192u);
}

TEST(HungarianCache, RepeatedTextsAreCachedOnce) {
  // A new thread starts with an empty cache, whatever earlier tests compared on the main thread.
  // The three comparisons look up six texts, of which three are distinct.
  std::thread([] {
    EXPECT_EQ(hungarian_key_cache_size(), 0u);
    EXPECT_EQ(hungarian_compare("Cukor", "Csaba"), -1);
    EXPECT_EQ(hungarian_compare("Csaba", "Cukor"), 1);
    EXPECT_EQ(hungarian_compare("Csaba", "Dorka"), -1);
    EXPECT_EQ(hungarian_key_cache_size(), 3u);
  }).join();
}

// A list keeps the key's address and compares through it: the same text must give the same key object,
// and every key must be the one hungarian_sort_key makes.
TEST(HungarianKeys, EachDistinctTextHasOneKeyThatStaysWhereItWasMade) {
  HungarianKeys keys;
  const HungarianSortKey& first = keys.of("Ödön");
  for (int i = 0; i < 500; ++i) keys.of("név " + std::to_string(i));  // enough to rehash the storage
  // Compares addresses, not contents: a key that was rebuilt or moved would be equal in value and
  // still leave the held reference dangling.
  EXPECT_EQ(&keys.of("Ödön"), &first);
  // Mixes texts that already have a key, such as "Ödön" and "név 7", with new ones, so both the
  // stored and the freshly made result are compared.
  for (const std::string text : {"Ödön", "", "  ", "Csaba", "cz", "név 7"})
    EXPECT_EQ(keys.of(text), hungarian_sort_key(text)) << text;
}

}  // namespace
}  // namespace dorvas
