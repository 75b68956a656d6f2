/*
 * Pins the comparison form that canonical gives to text and to cell values: accents gone, letters
 * lower-cased, a run of other characters reduced to one space, and no space at either end. One
 * test runs a table of spellings through it, another feeds it typed values. A last one sweeps the
 * code points to find where it parts from canonical_text, using probes built by utf8.
 */
#include "app/services/import_registry/canonical.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <vector>

#include "app/core/normalize.h"

namespace dorvas {
namespace {

// Four bytes hold the longest UTF-8 sequence. The buffer gets no terminator, so the returned byte
// count sets the string's length.
std::string utf8(char32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

TEST(Canonical, StripsAccentsLowerCasesAndCollapsesOtherCharacters) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Szülő, törvényes képviselő neve", "szulo torvenyes kepviselo neve"},
      {"Magán e-mail cím", "magan e mail cim"},
      {"  OKTATÁSI AZONOSÍTÓ ", "oktatasi azonosito"},
      {"Oktatasi azonosito", "oktatasi azonosito"},
      {"Oktatási azonosító", "oktatasi azonosito"},
      {"ŐŰ őű ÁÉÍÓÖÚÜ", "ou ou aeioouu"},
      {"Oktatási\xC2\xA0"
       "azonosító",
       "oktatasi azonosito"},  // no-break space
      {"Tantárgyfelosztás 2026.xlsx", "tantargyfelosztas 2026 xlsx"},
      {"Tantárgyfelosztás_2026.xlsx", "tantargyfelosztas 2026 xlsx"},
      {"  Példa  Ede ", "pelda ede"},
      {"pelda-ede", "pelda ede"},
      {"Hétfő", "hetfo"},
      {"--Neveléssel-oktatással le nem kötött!!", "nevelessel oktatassal le nem kotott"},
      {"\xEF\xAC\x81le", "file"},          // the ligature decomposes
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "ab"},  // fullwidth capitals
      {"a\xFF"
       "b",
       "a b"},  // a stray byte separates
      {"!!!", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical(c.text), c.expected);
  }
}

TEST(Canonical, NothingFalseAndZeroGiveTheEmptyTextOtherValuesTheirTextForm) {
  EXPECT_EQ(canonical(Value{}), "");
  EXPECT_EQ(canonical(Value{false}), "");
  EXPECT_EQ(canonical(Value{std::int64_t{0}}), "");
  EXPECT_EQ(canonical(Value{0.0}), "");
  EXPECT_EQ(canonical(Value{std::string()}), "");
  EXPECT_EQ(canonical(Value{true}), "true");
  EXPECT_EQ(canonical(Value{std::int64_t{12}}), "12");
  // The decimal point separates like other punctuation, so 1.5 comes out as two numbers.
  EXPECT_EQ(canonical(Value{1.5}), "1 5");
  EXPECT_EQ(canonical(Value{Date{2024, 9, 1}}), "2024 09 01");
  EXPECT_EQ(canonical(Value{std::string(" OKTATÁSI AZONOSÍTÓ ")}), "oktatasi azonosito");
}

// The documented difference from canonical_text: lower-casing instead of case folding. Over every code
// point, the two forms disagree only on the sharp s and the Greek iota subscript.
TEST(Canonical, DiffersFromTheFoldedCanonicalTextOnlyOnTheSharpSAndTheIotaSubscript) {
  std::vector<char32_t> differing;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters and have no UTF-8 form, so there is nothing to compare for
    // them.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // The letters on both sides make a separator visible: a code point that separates gives "a b"
    // and a dropped one "ab", while alone both would give the empty text.
    const std::string text = "a" + utf8(cp) + "b";
    if (canonical(text) != canonical_text(text)) differing.push_back(cp);
  }
  EXPECT_EQ(differing, (std::vector<char32_t>{0xDF, 0x345, 0x1E9E}));
  // Lower-casing leaves the sharp s as it is, and it then separates; case folding turns it into
  // "ss".
  EXPECT_EQ(canonical("Straße"), "stra e");
  EXPECT_EQ(canonical_text("Straße"), "strasse");
  EXPECT_EQ(canonical("a\u0345b"), "ab");
  EXPECT_EQ(canonical_text("a\u0345b"), "a b");
}

}  // namespace
}  // namespace dorvas
