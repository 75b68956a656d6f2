#include "app/core/unicode_text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/core/normalize.h"

namespace dorvas {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// ---- UTF-8 ----

TEST(DecodeUtf8At, ReadsStrictUtf8AndReportsEveryOtherLeadByteAlone) {
  struct Case {
    const char* text;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},               // é
      {"\xC5\x91", 0x151, 2, true},              // ő
      {"\xE2\x80\xAF", 0x202F, 3, true},         // narrow no-break space
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},    // an emoji
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},   // the last code point
      {"\xC0\x80", 0xC0, 1, false},              // overlong NUL
      {"\xE0\x80\x80", 0xE0, 1, false},          // overlong three-byte form
      {"\xF0\x80\x80\x80", 0xF0, 1, false},      // overlong four-byte form
      {"\xED\xA0\x80", 0xED, 1, false},          // a surrogate
      {"\xF4\x90\x80\x80", 0xF4, 1, false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0xF8, 1, false},  // five-byte forms do not exist
      {"\x80", 0x80, 1, false},                  // a continuation byte alone
      {"\xC3", 0xC3, 1, false},                  // cut off at the end
      {"\xE2\x80", 0xE2, 1, false},
      {"\xC3"
       "a",
       0xC3, 1, false},  // no continuation byte follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Utf8Char got = decode_utf8_at(c.text, 0);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }
  EXPECT_EQ(decode_utf8_at("x\xC5\x91y", 1).value, 0x151u);
}

TEST(IsValidUtf8, HoldsOnlyWhenEveryByteBelongsToAValidSequence) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t characters;
  };
  const std::vector<Case> cases = {
      {"", true, 0},
      {"Kovács Éva", true, 10},
      {std::string("a\0b", 3), true, 3},  // a NUL is a character like any other
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true, 3},
      {"Rossz\xFF\xFEterem", false, 12},  // each bad byte one character
      {"v\xC3", false, 2},                // cut off at the end
      {"\xC0\xAF", false, 2},             // an overlong "/"
      {"\xED\xA0\x80x", false, 4},        // a surrogate
      {"\xF4\x90\x80\x80", false, 4},     // above U+10FFFF
      {"\xC3\xA9\xA9", false, 2},         // a continuation byte too many
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(utf8_character_count(c.text), c.characters);
  }
}

TEST(AllAsciiDigits, OnlyANonEmptyRunOfZeroToNine) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"0", true},   {"0123456789", true}, {"", false},   {" 12", false}, {"12 ", false},
      {"-1", false}, {"1.5", false},       {"١٢", false}, {"1a", false},  {"+7", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(all_ascii_digits(text), expected) << text;
}

TEST(Utf8Prefix, KeepsTheFirstCharactersWithoutSplittingOne) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"Tanulók", 3, "Tan"},
      {"Tanulók", 7, "Tanulók"},  // exactly the limit
      {"ab", 5, "ab"},            // shorter than the limit
      {"őűa", 2, "őű"},           // two-byte letters are one character each
      {"nyelvű", 5, "nyelv"},     // the cut falls right before a two-byte letter
      {"ab\xF0\x9F\x98\x80"
       "c",
       2, "ab"},  // a four-byte character at the cut stays out ...
      {"ab\xF0\x9F\x98\x80"
       "c",
       3, "ab\xF0\x9F\x98\x80"},  // ... or comes whole
      {"a\xFF\xFE"
       "b",
       2, "a\xFF"},  // an invalid byte is one character
      {"\xC3\xA9\xA9"
       "b",
       2, "\xC3\xA9\xA9"},  // a stray continuation byte too
      {"a\xC3", 1, "a"},    // so is a sequence cut off at the end
      {"v\xC3", 2, "v\xC3"},
      {"őű", 0, ""},
      {"", 0, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    const std::string_view prefix = utf8_prefix(c.text, c.limit);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(prefix.data(), c.text.data());  // a view into the text, not a copy
    EXPECT_EQ(utf8_character_count(prefix), std::min(c.limit, utf8_character_count(c.text)));
    EXPECT_EQ(utf8_longer_than(c.text, c.limit), prefix.size() < c.text.size());
  }
}

TEST(AppendUtf8, EveryScalarValueDecodesBackAndTheRestBecomesTheReplacementCharacter) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = utf8(cp);
    const Utf8Char back = decode_utf8_at(text, 0);
    ASSERT_TRUE(back.valid) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(back.value, cp);
    ASSERT_EQ(back.length, text.size());
  }
  for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_EQ(utf8(cp), "\xEF\xBF\xBD") << std::hex << static_cast<std::uint32_t>(cp);
  }
}

// ---- White space ----

TEST(WhiteSpace, TheTwoSetsDifferOnlyByTheInformationSeparators) {
  struct Case {
    char32_t cp;
    bool white_space;
    bool space_or_separator;
  };
  const Case cases[] = {
      {0x09, true, true},     {0x0A, true, true},   {0x0D, true, true},     {0x20, true, true},
      {0x85, true, true},     {0xA0, true, true},   {0x1680, true, true},   {0x2000, true, true},
      {0x200A, true, true},   {0x2028, true, true}, {0x2029, true, true},   {0x202F, true, true},
      {0x205F, true, true},   {0x3000, true, true}, {0x1C, false, true},    {0x1F, false, true},
      {0x08, false, false},   {0x0E, false, false}, {0x1B, false, false},   {0x21, false, false},
      {0x200B, false, false},  // zero width space is a format character
      {0x180E, false, false},  // Mongolian vowel separator, no longer a space
      {0xFEFF, false, false}, {U'a', false, false}, {0xDC85, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_white_space(c.cp), c.white_space) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(is_space_or_separator(c.cp), c.space_or_separator)
        << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

// The listed set is the one by category: the separators and the layout controls, over every code point.
TEST(WhiteSpace, SpaceOrSeparatorIsTheSeparatorCategoriesAndTheLayoutControls) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    const bool by_category = category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
                             category == UTF8PROC_CATEGORY_ZP || (cp >= 0x09 && cp <= 0x0D) ||
                             (cp >= 0x1C && cp <= 0x1F) || cp == 0x85;
    ASSERT_EQ(is_space_or_separator(cp), by_category) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(TrimSpace, DropsSpaceAndSeparatorsOnBothEndsOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"\u00a0\t a  b \u2003\n", "a  b"},
      {" \u00a0 ", ""},
      {"", ""},
      {" \xff ", "\xff"},  // an invalid byte is content
      {"\xff \u3000", "\xff"},
      {"\x1c\x1fKOD-1\x1e", "KOD-1"},
      {"\u0085\u2028Fő utca\u2029\u202f", "Fő utca"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is no white space
      {"kiss  péter", "kiss  péter"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_space(c.text), c.expected) << c.text;
}

TEST(TrimAsciiSpace, DropsTheSixAsciiBlanksOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {" \t\n\v\f\r30 \r\n", "30"},       {"  a b  ", "a b"}, {" \t ", ""}, {"", ""},
      {"\u00a0x\u00a0", "\u00a0x\u00a0"}, {"\x1cx", "\x1cx"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_ascii_space(c.text), c.expected) << c.text;
}

// ---- Normalisation ----

TEST(Nfkc, ComposesCompatibilityFormsAndKeepsInvalidTextAsItIs) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"\xef\xac\x81zika", "fizika"},     // the "fi" ligature
      {"x\xc2\xb2", "x2"},                // superscript two
      {"Pe\xcc\x81ter", "P\xc3\xa9ter"},  // e + combining acute -> é
      {"9.\xc2\xa0"
       "A",
       "9. A"},                                          // no-break space -> blank
      {"\xef\xbc\xa1", "A"},                             // fullwidth A
      {"\xe2\x80\x93", "\xe2\x80\x93"},                  // an en dash has no compatibility form
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // the whole text, past a NUL
      {"A\xff"
       "B",
       "A\xff"
       "B"},  // not UTF-8: unchanged
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nfkc(c.text), c.expected) << c.text;
}

TEST(Nfc, ComposesCanonicallyOnlyAndKeepsEveryOtherCharacter) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"Kova\xcc\x81"
       "cs",
       "Kov\xc3\xa1"
       "cs"},  // a + combining acute -> á (macOS keyboards)
      {"Kov\xc3\xa1"
       "cs",
       "Kov\xc3\xa1"
       "cs"},                                    // already composed
      {"o\xcc\x8b", "\xc5\x91"},                 // o + double acute -> ő
      {"\xe2\x84\xab", "\xc3\x85"},              // the Ångström sign -> Å (a singleton)
      {"\xef\xac\x81zika", "\xef\xac\x81zika"},  // the "fi" ligature is no canonical form: kept
      {"9.\xc2\xa0"
       "A",
       "9.\xc2\xa0"
       "A"},  // a no-break space stays
      {"\xe2\x80\xae"
       "Anna",
       "\xe2\x80\xae"
       "Anna"},  // a right-to-left override stays (shown isolated)
      {"Kiss\xe2\x80\x8d"
       "Anna",
       "Kiss\xe2\x80\x8d"
       "Anna"},                                            // a zero-width joiner stays
      {"e\xe2\x80\x8d\xcc\x81", "e\xe2\x80\x8d\xcc\x81"},  // a joiner between blocks the composition
      {"A\xff"
       "e\xcc\x81",
       "A\xff"
       "e\xcc\x81"},  // not UTF-8: unchanged
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nfc(c.text), c.expected) << c.text;
    std::string in_place = c.text;
    to_nfc(in_place);
    EXPECT_EQ(in_place, c.expected) << c.text;
    EXPECT_EQ(is_nfc(c.text), c.text == c.expected) << c.text;
  }
}

// The quick check that passes texts below U+0300 without the library must give the library's answer:
// every scalar value alone, after a base letter and before a combining mark.
TEST(Nfc, AgreesWithTheLibraryOnEveryCharacter) {
  const auto library_nfc = [](const std::string& text) {
    utf8proc_uint8_t* mapped = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
    std::string out = mapped ? reinterpret_cast<const char*>(mapped) : text;
    std::free(mapped);
    return out;
  };
  int differences = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF && differences < 5; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp > 0x3400 && cp < 0xF900 && cp % 64 != 0) continue;  // the large blocks without compositions
    if (cp > 0x20000 && cp % 256 != 0) continue;
    for (const std::string& text : {utf8(cp), "e" + utf8(cp), utf8(cp) + "\xcc\x81"}) {
      if (nfc(text) != library_nfc(text) || is_nfc(text) != (library_nfc(text) == text)) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
        ++differences;
      }
    }
  }
}

TEST(IsolatedText, IsolatesOnlyTextsThatCanTurnTheirNeighboursAround) {
  struct Case {
    std::string text;
    bool turns;
  };
  const Case cases[] = {
      {"Kiss Anna", false},
      {"Kőszegi Ödön", false},
      {"Иванов Пётр", false},  // Cyrillic reads left to right
      {"Kiss\xe2\x80\x8d"
       "Anna",
       false},  // a zero-width joiner changes no direction
      {"\xe2\x80\xae"
       "Anna Kiss",
       true},                                      // right-to-left override
      {"Anna\xe2\x80\x8f", true},                  // right-to-left mark
      {"\xe2\x81\xa6x", true},                     // left-to-right isolate
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", true},  // Hebrew letters
      {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", true},  // Arabic letters
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_turn_text_around(c.text), c.turns) << c.text;
    EXPECT_EQ(isolated_text(c.text), c.turns ? "\xe2\x81\xa8" + c.text + "\xe2\x81\xa9" : c.text) << c.text;
  }
}

// ---- Letter case ----

TEST(LowerCase, MapsEveryCharacterByTheSimpleMappingButTheDottedCapitalI) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"ÖSSZES", "összes"},
      {"SZÜNET", "szünet"},
      {"ŐRZŐ Űr", "őrző űr"},
      // The dotted capital I rule: İ keeps its dot as a combining mark, so it never reads as i.
      {"İ", "i\u0307"},
      {"İGEN", "i\u0307gen"},
      {"Straße", "straße"},
      {"ΣΑΣ", "σασ"},
      {"A\xff"
       "B",
       "a\xff"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.text), c.expected) << c.text;
}

TEST(CaseFold, IsFullFoldingWithoutNormalisation) {
  EXPECT_EQ(case_fold("ÁRVÍZ Straße"), "árvíz strasse");
  // A decomposed accent stays decomposed.
  EXPECT_EQ(case_fold("E\u0301"), "e\u0301");
  EXPECT_EQ(case_fold("\xff"), "\xff");
  EXPECT_EQ(case_fold("ÁB\xff"
                      "C\u1E9E"),
            "áb\xff"
            "css");  // the valid characters around a bad byte fold
  EXPECT_EQ(case_fold("İ"), "i\u0307");
}

TEST(AsciiLower, LowersOnlyAToZ) {
  EXPECT_EQ(ascii_lower("ÁRVÍZ Tűrő PEDAGÓGUS"), "ÁrvÍz tűrő pedagÓgus");
  EXPECT_EQ(ascii_lower("a\xff"
                        "Z"),
            "a\xff"
            "z");
}

// ---- The name key ----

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

// The letters key walks as canonical() does and keeps the letters and digits of every script besides:
// every case above gives canonical()'s answer, and names in other scripts keep their own letters.
TEST(LettersKey, IsCanonicalForLatinTextsAndKeepsTheLettersOfOtherScripts) {
  for (const char* latin :
       {"Szülő, törvényes képviselő neve", "  Példa  Ede ", "ŐŰ őű ÁÉÍÓÖÚÜ", "\xEF\xAC\x81le",
        "a\xFF"
        "b",
        "!!!", ""}) {
    SCOPED_TRACE(latin);
    EXPECT_EQ(letters_key(latin), canonical(latin));
  }
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Владимир  Иванов", "владимир иванов"},
      {"ΕΛΈΝΗ Παπαδοπούλου", "ελενη παπαδοπουλου"},  // the tonos is a mark, dropped as accents are
      {"王小明", "王小明"},
      {"Kiss-王 Anna", "kiss 王 anna"},
      {"???", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(letters_key(c.text), c.expected);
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
  EXPECT_EQ(canonical(Value{1.5}), "1 5");
  EXPECT_EQ(canonical(Value{Date{2024, 9, 1}}), "2024 09 01");
  EXPECT_EQ(canonical(Value{std::string(" OKTATÁSI AZONOSÍTÓ ")}), "oktatasi azonosito");
}

// The documented difference from canonical_text: lower-casing instead of case folding. Over every code
// point, the two forms disagree only on the sharp s and the Greek iota subscript.
TEST(Canonical, DiffersFromTheFoldedCanonicalTextOnlyOnTheSharpSAndTheIotaSubscript) {
  std::vector<char32_t> differing;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = "a" + utf8(cp) + "b";
    if (canonical(text) != canonical_text(text)) differing.push_back(cp);
  }
  EXPECT_EQ(differing, (std::vector<char32_t>{0xDF, 0x345, 0x1E9E}));
  EXPECT_EQ(canonical("Straße"), "stra e");
  EXPECT_EQ(canonical_text("Straße"), "strasse");
  EXPECT_EQ(canonical("a\u0345b"), "ab");
  EXPECT_EQ(canonical_text("a\u0345b"), "a b");
}

}  // namespace
}  // namespace dorvas

namespace dorvas {
namespace {

TEST(SplitAtWhiteSpace, RunsBetweenWhiteSpaceWithEmptyRunsLeftOut) {
  EXPECT_EQ(split_at_white_space("  Matek \u00a0emelt\tcsoport "),
            (std::vector<std::string>{"Matek", "emelt", "csoport"}));
  EXPECT_EQ(split_at_white_space(" \t "), std::vector<std::string>{});
  // A byte that is not UTF-8 stays inside its run.
  EXPECT_EQ(split_at_white_space("a\xff b"), (std::vector<std::string>{"a\xff", "b"}));
}

}  // namespace
}  // namespace dorvas
