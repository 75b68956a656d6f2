/*
 * Checks how raw spreadsheet cells become clean texts, flags, numbers, identifiers, dates and
 * status answers. Most tests are tables that pair an input with the expected result, and a cell
 * that cannot be read gives nullopt or false instead of an error. clean_text and canonical_text
 * are the base: the first keeps the spelling for display, the second reduces a text to plain
 * lower-case words for recognition. The domain, placeholder and status tests build on those two
 * forms.
 */
#include "app/core/normalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/core/text_form.h"
#include "app/core/time.h"
#include "tests/support/values.h"

namespace dorvas {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;
using testing::text;

// Takes std::int64_t so that a plain literal becomes the whole-number kind of Value and not a flag
// or a floating-point number.
Value whole(std::int64_t n) { return Value{n}; }

// ---- Texts ----

TEST(CanonicalText, FoldsDecomposesDropsMarksAndSeparates) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A run of characters other than letters and digits becomes one space, and spaces at the ends
  // go. "KRÉTA-export kell" thus becomes "kreta export kell", and "  ---  " becomes empty.
  const Case cases[] = {
      {"Jogviszonyban áll!", "jogviszonyban all"},
      {"KRÉTA-export kell", "kreta export kell"},
      {"ŐRZŐ  Ű", "orzo u"},
      {"Straße", "strasse"},               // full case folding
      {"\uFB01nom", "finom"},              // compatibility decomposition of a ligature
      {"\u216B. kerület", "xii kerulet"},  // folded before it is decomposed
      {"\u2121 12", "12"},                 // decomposed capitals come after folding and separate
      {"İstanbul", "istanbul"},
      {"x²", "x2"},
      {"\uFF21\uFF42\uFF43\uFF11", "abc1"},
      {"  ---  ", ""},
      {"", ""},
      {"a\xff"
       "b",
       "a b"},  // an invalid byte separates like any other character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_text(c.input), c.expected) << c.input;
  }
}

TEST(CleanText, TrimsAndCollapsesEveryUnicodeWhiteSpace) {
  struct Case {
    Value input;
    Text expected;
  };
  // Joiners and direction marks are not white space in Unicode, so they survive. Cells that are
  // not texts are written out first: 5.0 keeps its decimal, a flag becomes "True", and a date
  // takes the year-first form.
  const Case cases[] = {
      {text("  Fő\u00A0 utca  "), "Fő utca"},
      {text("\tFő\u3000\u2003utca\r\n"), "Fő utca"},
      {text("\u2028a\u202F\u205Fb\u1680c\u0085"), "a b c"},
      {text("Kis  \n\n  Pál"), "Kis Pál"},
      {text(" Kova\u0301cs  Pe\u0301ter "), "Kovács Péter"},   // decomposed: composed
      {text("\u202EKiss\u200DAnna"), "\u202EKiss\u200DAnna"},  // direction marks and joiners stay
      {text("plain"), "plain"},
      {Value{}, nullopt},
      {whole(-42), "-42"},
      {Value{5.0}, "5.0"},
      {Value{true}, "True"},
      {Value{Date{2024, 9, 1}}, "2024-09-01"},
      {Value{DateTime{{2024, 9, 1}, 7, 30, 0, 0}}, "2024-09-01 07:30:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_text(c.input), c.expected) << value_text(c.input);
  }
}

TEST(CleanText, MissingWordsGiveNullUnlessKept) {
  // The words are matched after trimming and without regard to case, so a hyphen between a
  // no-break space and a blank is missing too.
  for (const char* missing : {"", "   ", "-", "na", "NA", "none", "None", "NULL", "null", "nincs", "Nincs",
                              "n.a.", "N.A.", " \u00A0- "}) {
    EXPECT_EQ(clean_text(text(missing)), nullopt) << missing;
  }
  // The match covers the whole text and its exact punctuation: "nincs adat" is content, and "n.
  // a." with a space is not "n.a.". "NİNCS" stays because İ does not lower to a plain i.
  for (const char* kept : {"N/A", "\u2013", "n. a.", "--", "nincs adat", "NİNCS"}) {
    EXPECT_EQ(clean_text(text(kept)), kept) << kept;
  }
  // MissingAsNone::no switches off the word list but not the trimming. A cell without a value has
  // no text to keep, so it gives nullopt either way.
  EXPECT_EQ(clean_text(text(" nincs "), MissingAsNone::no), "nincs");
  EXPECT_EQ(clean_text(text("-"), MissingAsNone::no), "-");
  EXPECT_EQ(clean_text(Value{}, MissingAsNone::no), nullopt);
}

// An owned string, a view and a literal have to follow the same rules as a text cell, including
// the missing words and the optional second argument.
TEST(CleanText, TextOverloadsReadLikeTextCells) {
  const std::string owned = " Fő  utca ";
  EXPECT_EQ(clean_text(owned), "Fő utca");
  EXPECT_EQ(clean_text(std::string_view(owned)), "Fő utca");
  EXPECT_EQ(clean_text("N.A."), nullopt);
  EXPECT_EQ(clean_text("nincs", MissingAsNone::no), "nincs");
}

TEST(SourcePlaceholder, IsRecognisedByCanonicalForm) {
  struct Case {
    const char* input;
    bool placeholder;
  };
  // Case, accents and punctuation do not matter, but the whole canonical text has to match. "KRÉTA
  // export kell majd" has a word too many and "KRÉTA export" one too few, so both count as real
  // content.
  const Case cases[] = {
      {"KRÉTA export kell!", true},
      {"kreta-export kell", true},
      {"Hiányzó KRÉTA export", true},
      {"KRÉTA export szükséges", true},
      {"Hiányzó export szükséges.", true},
      {"KRÉTA export kell majd", false},
      {"KRÉTA export", false},
      {"-", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Both overloads are called on each row, so the Value form and the plain text form cannot
    // drift apart.
    EXPECT_EQ(is_missing_source_placeholder(text(c.input)), c.placeholder) << c.input;
    EXPECT_EQ(is_missing_source_placeholder(c.input), c.placeholder) << c.input;
  }
  EXPECT_FALSE(is_missing_source_placeholder(Value{}));
}

TEST(CleanDomainText, DropsSourcePlaceholdersThatCleanTextKeeps) {
  // This pair shows the difference between the two functions: the placeholder is ordinary content
  // for clean_text and a missing value for clean_domain_text.
  EXPECT_EQ(clean_text(text("KRÉTA export kell!")), "KRÉTA export kell!");
  EXPECT_EQ(clean_domain_text(text("KRÉTA export kell!")), nullopt);
  EXPECT_EQ(clean_domain_text(" Hiányzó   KRÉTA export "), nullopt);
  EXPECT_EQ(clean_domain_text(text("  Fő\u00A0utca ")), "Fő utca");
  EXPECT_EQ(clean_domain_text(text("nincs")), nullopt);
  EXPECT_EQ(clean_domain_text(Value{}), nullopt);
}

TEST(CleanOpenEndedLabel, TurnsNoValueSuffixesIntoALoneHyphen) {
  struct Case {
    Value input;
    Text expected;
  };
  // The phrase is replaced where it stands after a hyphen, also in mid-text: "2023.09.01 - Nincs
  // meg 2024" becomes "2023.09.01 - 2024", and a text with two such phrases loses both. Without
  // the hyphen, or written as one word, it stays. Cleaning comes along with it, so a source
  // placeholder gives nullopt.
  const Case cases[] = {
      {text("2023.09.01 - nincs megadva"), "2023.09.01 -"},
      {text("2023.09.01 -   NINCS  MEGADVA "), "2023.09.01 -"},
      {text("2023.09.01 -nincs meg"), "2023.09.01 -"},
      {text("2023.09.01 - Nincs meg 2024"), "2023.09.01 - 2024"},
      {text("2023.09.01 - 2024.06.30"), "2023.09.01 - 2024.06.30"},
      {text("2023.09.01 - nincsmegadva"), "2023.09.01 - nincsmegadva"},
      {text("2023.09.01 nincs megadva"), "2023.09.01 nincs megadva"},
      {text("a - nincs megadva, b - nincs meg"), "a -, b -"},
      {text("KRÉTA export kell"), nullopt},
      {Value{}, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_open_ended_label(c.input), c.expected) << value_text(c.input);
  }
}

// ---- Flags and numbers ----

TEST(NormalizeBool, ReadsYesAndNoWords) {
  struct Case {
    Value input;
    bool expected;
  };
  // A yes-word inside a text is not enough, since "nem igen" is false while "Igen, tartósan" is
  // true. Numbers count as yes when they equal one, so 2 and 0.5 are false. Unknown words such as
  // "talán" are false as well, so the result cannot tell "no" from "not understood".
  const Case cases[] = {
      {text("Igen, tartósan"), true},
      {text("Sajátos nevelési igényű"), true},
      {text("SAJÁTOS nevelési igény"), true},
      {text("X"), true},
      {text("i"), true},
      {text(" SNI "), true},
      {text("BTMN"), true},
      {text("van"), true},
      {text("true"), true},
      {text("1"), true},
      {text("Nem"), false},
      {text("n"), false},
      {text("0"), false},
      {text("false"), false},
      {text("-"), false},
      {text("nincs"), false},
      {text(""), false},
      {text("talán"), false},
      {text("nem igen"), false},
      {text("1.0"), false},  // a text, not a number
      {text("İ"), false},    // the dotted capital I rule: İ never lowers to the plain i
      {text("İGEN"), false},
      {Value{}, false},
      {Value{true}, true},
      {Value{false}, false},
      {whole(1), true},
      {whole(0), false},
      {whole(2), false},
      {Value{0.0}, false},
      {Value{0.5}, false},
      {Value{2.0}, false},
      {Value{std::numeric_limits<double>::quiet_NaN()}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_bool(c.input), c.expected) << value_text(c.input);
  }
}

// Decision: a floating-point 1.0 from a spreadsheet is the same yes as the whole number 1.
TEST(NormalizeBool, FloatOneIsTrueLikeTheWholeNumberOne) {
  EXPECT_TRUE(normalize_bool(whole(1)));
  EXPECT_TRUE(normalize_bool(Value{1.0}));
  // The neighbouring values stay false, so the rule is equality with one and not "anything other
  // than zero".
  EXPECT_FALSE(normalize_bool(Value{0.0}));
  EXPECT_FALSE(normalize_bool(Value{1.5}));
}

TEST(NormalizeNumber, ReadsNumbersAndDecimalCommas) {
  struct Case {
    Value input;
    std::optional<double> expected;
  };
  // One decimal comma is read as a point. "1.234,5" and "1,234,5" would then hold two points and
  // are refused, so no thousands separator is guessed. A value too large becomes infinity and one
  // too small becomes 0, while 5e-324, the smallest positive double, is kept.
  const Case cases[] = {
      {text("12,5"), 12.5},
      {text(" 12.5 "), 12.5},
      {text("-3"), -3.0},
      {text("+3"), 3.0},
      {text("1e3"), 1000.0},
      {text("2,5E-1"), 0.25},
      {text(".5"), 0.5},
      {text("5."), 5.0},
      {text("007"), 7.0},
      {text("1e400"), std::numeric_limits<double>::infinity()},
      {text("-1e400"), -std::numeric_limits<double>::infinity()},
      {text("1e-400"), 0.0},
      {text("5e-324"), 5e-324},
      {text("1,5e308"), 1.5e308},
      {text("Infinity"), std::numeric_limits<double>::infinity()},
      {text("-inf"), -std::numeric_limits<double>::infinity()},
      {text("1 000"), nullopt},
      {text("1.234,5"), nullopt},
      {text("1,234,5"), nullopt},
      {text("12 Ft"), nullopt},
      {text("0x10"), nullopt},
      {text("1e"), nullopt},
      {text("e5"), nullopt},
      {text("."), nullopt},
      {text("+"), nullopt},
      {text("1_000"), nullopt},
      {text("-"), nullopt},
      {text("nincs"), nullopt},
      {Value{}, nullopt},
      {Value{true}, 1.0},
      {Value{false}, 0.0},
      {whole(40), 40.0},
      {Value{22.5}, 22.5},
      {Value{Date{2024, 9, 1}}, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_number(c.input), c.expected) << value_text(c.input);
  }
  // NaN is unequal to itself, so it cannot be a row of the table above. The assertion guards the
  // dereference that follows.
  const auto nan = normalize_number(text("NaN"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(NormalizeIdentifier, KeepsDigitsAndPadsToWidth) {
  struct Case {
    Value input;
    // The least number of digits, filled with zeros from the left; nullopt asks for no padding. A
    // longer identifier is not cut, so "1234567" with width 3 stays whole.
    std::optional<std::size_t> width;
    Text expected;
  };
  // Plain digits keep their leading zeros, but a text with a zero decimal part is treated as a
  // number: "0123.00" gives "123", and width 6 makes it "000123". 1e20 is beyond a 64-bit integer
  // and still gives its 21 digits. Signs, real fractions and flags give nullopt, so no identifier
  // is made up from them.
  const Case cases[] = {
      {text("012345"), nullopt, "012345"},
      {whole(12345), 6, "012345"},
      {text("12345.0"), nullopt, "12345"},
      {text("0123.00"), nullopt, "123"},
      {text("0123.00"), 6, "000123"},
      {text("000.0"), nullopt, "0"},
      {text("72345678901"), nullopt, "72345678901"},
      {text("1234567"), 3, "1234567"},
      {text("7"), 3, "007"},
      {whole(12345), nullopt, "12345"},
      {Value{12345.0}, nullopt, "12345"},
      {Value{12345.0}, 6, "012345"},
      {Value{1e20}, nullopt, "100000000000000000000"},
      {Value{-0.0}, nullopt, "0"},
      {Value{12.5}, nullopt, nullopt},
      {whole(-5), nullopt, nullopt},
      {Value{-5.0}, nullopt, nullopt},
      {text("-5"), nullopt, nullopt},
      {text("12 345"), nullopt, nullopt},
      {text("12a"), nullopt, nullopt},
      {text("+12"), nullopt, nullopt},
      {text("12.5"), nullopt, nullopt},
      {text("12."), nullopt, nullopt},
      {text(".0"), nullopt, nullopt},
      {text("12.0.0"), nullopt, nullopt},
      {text("１２"), nullopt, nullopt},  // full-width digits are not ASCII digits
      {text("nincs"), nullopt, nullopt},
      {Value{}, nullopt, nullopt},
      {Value{true}, nullopt, nullopt},
      {Value{std::numeric_limits<double>::infinity()}, nullopt, nullopt},
      {Value{Date{2024, 9, 1}}, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_identifier(c.input, c.width), c.expected)
        << value_text(c.input) << " width " << (c.width ? *c.width : 0);
  }
}

// ---- Dates ----

TEST(NormalizeDate, ReadsTheNinePatternsDayFirst) {
  // Many spellings below name this one day. Day and month differ, so swapping them would give 9
  // January and fail.
  const Date first_september{2024, 9, 1};
  struct Case {
    Value input;
    std::optional<Date> expected;
  };
  // With the year last, the day comes first: "09/01/2024" is 9 January. Accepted spellings are
  // fixed patterns, so "2024. 09.01", with a space after just one dot, is refused. The day must
  // exist in its month, which rules out 30 February. Bare numbers such as 45123 are not taken as
  // spreadsheet day counts, and a date with time loses its time only when the cell is a real
  // DateTime, not a text.
  const Case cases[] = {
      {text("2024.09.01"), first_september},
      {text("2024. 09. 01"), first_september},
      {text("2024. 09. 01."), first_september},
      {text("2024.09.01."), first_september},
      {text("2024-09-01"), first_september},
      {text("2024/09/01"), first_september},
      {text("01.09.2024"), first_september},
      {text("01.09.2024."), first_september},
      {text("01/09/2024"), first_september},
      {text("2024.9.1"), first_september},
      {text("1.9.2024"), first_september},
      {text(" 2024.\u00A0 9. \t1. "), first_september},
      {text("09/01/2024"), Date{2024, 1, 9}},
      {text("2024-02-29"), Date{2024, 2, 29}},
      {text("2024-02-30"), nullopt},
      {text("2023.02.29."), nullopt},
      {text("2024.13.01"), nullopt},
      {text("31/04/2024"), nullopt},
      {text("2024-09-01 08:00"), nullopt},
      {text("2024-09-01 08:00:00"), nullopt},
      {text("2024.09.01 ."), nullopt},
      {text("2024. 09.01"), nullopt},
      {text("2024-9-1."), nullopt},
      {text("01-09-2024"), nullopt},
      {text("24.09.01"), nullopt},
      {text("2024.009.01"), nullopt},
      {text("0000-01-01"), nullopt},
      {text("45123"), nullopt},
      {text("40"), nullopt},
      {text("nincs"), nullopt},
      {whole(45123), nullopt},
      {Value{45123.0}, nullopt},
      {Value{true}, nullopt},
      {Value{}, nullopt},
      {Value{Date{2024, 9, 1}}, first_september},
      {Value{DateTime{{2024, 9, 1}, 23, 59, 59, 5}}, first_september},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_date(c.input), c.expected) << value_text(c.input);
  }
}

TEST(IsSuspiciousDateRaw, FlagsWhatIsNeitherADateNorMissing) {
  struct Case {
    Value input;
    bool suspicious;
  };
  // A value is suspicious when something was entered that normalize_date cannot read. The missing
  // words of clean_text are not suspicious, and neither are real date cells. A number or a flag
  // is, although normalize_date returns the same nullopt for it as for an empty cell.
  const Case cases[] = {
      {text("44"), true},
      {text("40"), true},
      {whole(45123), true},
      {Value{45123.0}, true},
      {Value{true}, true},
      {text("2024.13.01"), true},
      {text("tegnap"), true},
      {text(""), false},
      {text("  "), false},
      {text("-"), false},
      {text("N.A."), false},
      {text("nincs"), false},
      {text("2024.09.01."), false},
      {Value{}, false},
      {Value{Date{2024, 9, 1}}, false},
      {Value{DateTime{{2024, 9, 1}, 7, 0, 0, 0}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_suspicious_date_raw(c.input), c.suspicious) << value_text(c.input);
  }
}

TEST(CalculateAge, CountsWholeYearsWithLeapDayBirthdays) {
  struct Case {
    Date birth;
    Date as_of;
    int age;
  };
  // The age is the difference in years, less one while the birthday is still to come. Someone born
  // on 29 February turns 13 on 1 March 2025, not on 28 February. A birth after the reference date
  // gives a negative age and no error.
  const Case cases[] = {
      {{2012, 2, 29}, {2025, 2, 28}, 12}, {{2012, 2, 29}, {2025, 3, 1}, 13},
      {{2012, 2, 29}, {2024, 2, 28}, 11}, {{2012, 2, 29}, {2024, 2, 29}, 12},
      {{2010, 9, 1}, {2024, 8, 31}, 13},  {{2010, 9, 1}, {2024, 9, 1}, 14},
      {{2010, 9, 1}, {2010, 9, 1}, 0},    {{2025, 1, 1}, {2024, 12, 31}, -1},
      {{2026, 6, 1}, {2024, 9, 1}, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculate_age(c.birth, c.as_of), c.age)
        << c.birth.year << "-" << c.birth.month << "-" << c.birth.day;
  }
  // An unknown birth date gives an unknown age, not zero, which would be the age of a newborn.
  EXPECT_EQ(calculate_age(nullopt, Date{2024, 9, 1}), nullopt);
}

TEST(CalculateAge, DefaultsToTheLocalDateToday) {
  const Date today = local_today();
  // The year 30 years before a leap year is not a leap year, so on 29 February the birth day is
  // moved to the 28th. The age is still 30 then, and also if midnight passes between the two
  // readings of today's date.
  const Date birth{today.year - 30, today.month, today.day == 29 && today.month == 2 ? 28u : today.day};
  EXPECT_EQ(calculate_age(birth), 30);
}

// ---- Status tests ----

TEST(IsEndedStatus, LooksForEndingWordsInTheCanonicalText) {
  struct Case {
    const char* input;
    bool ended;
  };
  // An ending word may stand anywhere in the text, as in "Jogviszony megszűnt". "Szünetel", a
  // pause, is not an end. "!!!" has an empty canonical form, which contains no word.
  const Case cases[] = {
      {"Megszűnt", true},  {"Jogviszony megszűnt", true},
      {"LEZÁRT", true},    {"Kilépett", true},
      {"Törölt", true},    {"Aktív", false},
      {"Szünetel", false}, {"", false},
      {"!!!", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ended_status(c.input), c.ended) << c.input;
    EXPECT_EQ(is_ended_status(text(c.input)), c.ended) << c.input;
  }
  EXPECT_FALSE(is_ended_status(Value{}));
}

TEST(IsActiveStatus, NeedsAPositiveWordAndNoNegationOrEnd) {
  struct Case {
    const char* input;
    bool active;
  };
  // A negation or an ending word outweighs a positive one: "Aktív, megszűnt" is not active. The
  // negation may also stand between the words, as in "Jogviszonyban nem áll". "Szünetel" is
  // neither active nor ended, so the two functions are not opposites.
  const Case cases[] = {
      {"Aktív", true},
      {"Fennálló", true},
      {"Tanulói jogviszonyban áll", true},
      {"aktiv", true},
      {"Szünetel", false},
      {"Megszűnt", false},
      {"Törölt", false},
      {"Nem aktív", false},
      {"Aktív, megszűnt", false},
      {"Nem áll jogviszonyban", false},
      {"Jogviszonyban nem áll", false},
      {"Jogviszonnyal nem rendelkezik", false},
      {"Nem fennálló", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_active_status(c.input), c.active) << c.input;
    EXPECT_EQ(is_active_status(text(c.input)), c.active) << c.input;
  }
  EXPECT_FALSE(is_active_status(Value{}));
}

// Decision: "Inaktív" and other negated forms are not active, although they contain "aktiv".
TEST(IsActiveStatus, InaktivAndOtherNegatedFormsAreNotActive) {
  // "Nem-aktív" belongs here because a hyphen separates words in the canonical text, which makes
  // it the same as "Nem aktív". In "Deaktivált" the negation is a prefix inside the word.
  for (const char* negated : {"Inaktív", "INAKTÍV", "inaktiv tanuló", "Nem aktív", "Nem-aktív", "Deaktivált",
                              "Nem fennáll", "Jogviszony nem fennálló"}) {
    EXPECT_FALSE(is_active_status(negated)) << negated;
  }
  // Guards against a rule so strict that it would refuse the plain word too.
  EXPECT_TRUE(is_active_status("Aktív"));
}

TEST(IsFixedTerm, LooksForHatarozottWithItsAccents) {
  struct Case {
    Value input;
    bool fixed;
  };
  // Upper case does not matter but accents do, so this test cannot use canonical_text, which would
  // drop them. "Határozatlan", the opposite meaning, shares just the first letters and must not
  // match.
  const Case cases[] = {
      {text("Határozott idejű"), true},
      {text("HATÁROZOTT IDŐRE"), true},
      {text("Határozatlan idejű"), false},
      {text("hatarozott"), false},  // without the accent it is another word
      {text(""), false},
      {Value{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_fixed_term(c.input), c.fixed) << value_text(c.input);
  }
}

TEST(IsPartTime, LooksForReszOrFewerThanFortyHours) {
  struct Case {
    Value input;
    std::optional<double> hours;
    bool part_time;
  };
  // Either sign is enough: the label, or hours below 40. The limit itself is full time, so 39.5
  // counts and 40.0 does not, yet "RÉSZMUNKAIDŐS" stays part-time at 40.0. Unknown hours say
  // nothing, and a cell without a label can still be decided by its hours.
  const Case cases[] = {
      {text("Teljes munkaidő"), 20.0, true},
      {text("Teljes munkaidő"), nullopt, false},
      {text("Teljes munkaidő"), 40.0, false},
      {text("Teljes munkaidő"), 39.5, true},
      {text("Részmunkaidő"), nullopt, true},
      {text("RÉSZMUNKAIDŐS"), 40.0, true},
      {Value{}, nullopt, false},
      {Value{}, 10.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_part_time(c.input, c.hours), c.part_time) << value_text(c.input);
  }
  // The text overloads follow the same rule, and leaving out the hours means that they are
  // unknown.
  EXPECT_TRUE(is_part_time("Teljes munkaidő", 20.0));
  EXPECT_FALSE(is_part_time(std::string("Teljes munkaidő")));
}

}  // namespace
}  // namespace dorvas
