/*
 * Checks how spellings of one name are brought together and which of them is shown. name_key()
 * turns a name into the key of its identity, NameSpellings gathers master and seen spellings under
 * such identities, and SameNameAs tests other names against a fixed one. The tests add their
 * spellings first and then ask for the shown form, the full list or a rewrite, since the answer
 * depends on everything added so far.
 */
#include "app/services/timetable/vocabulary/name_spellings.h"

#include <gtest/gtest.h>

#include "app/core/unicode_text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dorvas {
namespace {

// Looks like the plain spelling but differs in its bytes, so a bare string comparison would take
// it for another name.
const std::string NBSP_NAME = "Gulyás\u00a0Zsuzsanna";

// The order of the rules is: the first master spelling, then a spelling not wholly in capitals,
// then the highest count, then the first seen. Counts are added up after blanks are cleaned:
// KOVÁCS ÉVA has 1 + 1 = 2 and beats KOVACS EVA with 1, but 12 + 1 sightings of ZSIGMOND JUDIT
// still lose to 11 in mixed case.
TEST(NameSpellings, AnIdentityShowsItsMasterSpellingElseItsMostUsedOne) {
  struct Sighting {
    std::string name;
    std::int64_t times;
  };
  struct Case {
    const char* label;
    std::vector<std::string> masters;
    std::vector<Sighting> seen;
    std::string shown;
  };
  const Case cases[] = {
      {"most used wins", {}, {{"Gulyás Zsuzsanna", 6}, {"Gulyás zsuzsanna", 8}}, "Gulyás zsuzsanna"},
      {"a person's spelling beats a capitals majority",
       {},
       {{"ZSIGMOND JUDIT", 12}, {"Zsigmond Judit", 11}, {"ZSIGMOND  JUDIT", 1}},
       "Zsigmond Judit"},
      {"a person's spelling seen later still wins",
       {},
       {{"ZSIGMOND JUDIT", 20}, {"Zsigmond Judit", 1}},
       "Zsigmond Judit"},
      {"of capitals only the most used",
       {},
       {{"KOVACS EVA", 1}, {"KOVÁCS ÉVA", 1}, {"KOVÁCS  ÉVA", 1}},
       "KOVÁCS ÉVA"},
      {"a class mark is no capitals spelling", {}, {{"9.a", 1}, {"9.A", 3}}, "9.A"},
      {"a non-breaking space counts with its plain spelling",
       {},
       {{"Gulyás Zsuzsanna", 6}, {NBSP_NAME, 3}, {"GULYÁS ZSUZSANNA", 8}},
       "Gulyás Zsuzsanna"},
      {"a master spelling beats any count",
       {"Gulyás Zsuzsanna"},
       {{"GULYÁS ZSUZSANNA", 8}, {NBSP_NAME, 3}},
       "Gulyás Zsuzsanna"},
      {"the first master of equals",
       {"Digitális kultúra", "Digitális Kultúra"},
       {{"Digitális Kultúra", 4}},
       "Digitális kultúra"},
      {"a non-breaking space is no spelling of its own",
       {},
       {{NBSP_NAME, 2}, {"Gulyás Zsuzsanna", 1}, {"GULYÁS ZSUZSANNA", 2}},
       "Gulyás Zsuzsanna"},
      {"of equal counts the first seen", {}, {{"9.a", 2}, {"9.A", 2}}, "9.a"},
      {"sightings add up", {}, {{"9.a", 2}, {"9.A", 1}, {"9.A", 2}}, "9.A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NameSpellings names;
    for (const std::string& master : c.masters) names.add_master(master);
    for (const Sighting& sighting : c.seen) names.add_seen(sighting.name, sighting.times);
    // Whichever spelling is asked about, the answer must be the same.
    for (const Sighting& sighting : c.seen) EXPECT_EQ(names.shown(sighting.name), c.shown) << sighting.name;
    // Exactly one entry proves that all the spellings fell into one identity.
    EXPECT_EQ(names.shown_names(), std::vector<std::string>{c.shown});
  }
}

// rewrite() gives a value only when the stored text differs from the shown spelling. It gives
// nullopt both for a name that is already right and for one never added, so a caller can skip
// either without a write.
TEST(NameSpellings, RewriteNamesOnlyWhatMustChange) {
  NameSpellings names;
  names.add_master("Gulyás Zsuzsanna");
  names.add_seen("GULYÁS ZSUZSANNA");
  names.add_seen("Kiss  Anna");
  names.add_seen("–");
  struct Case {
    std::string stored;
    std::optional<std::string> becomes;
  };
  const Case cases[] = {
      {"GULYÁS ZSUZSANNA", "Gulyás Zsuzsanna"},
      {NBSP_NAME, "Gulyás Zsuzsanna"},
      {"Gulyás Zsuzsanna", std::nullopt},
      {"Kiss Anna", std::nullopt},  // the shown spelling is the cleaned one
      {"Kiss  Anna", "Kiss Anna"},
      {"–", std::nullopt},  // no letters or digits: an identity of its own spelling
      {" – ", "–"},
      {"Nagy Péter", std::nullopt},  // unknown
  };
  for (const Case& c : cases) EXPECT_EQ(names.rewrite(c.stored), c.becomes) << c.stored;
  EXPECT_EQ(names.shown("Nagy  Péter"), "Nagy Péter") << "an unknown name shows cleaned";
  EXPECT_EQ(names.shown_names(), (std::vector<std::string>{"–", "Gulyás Zsuzsanna", "Kiss Anna"}));
}

// Every name that cleans to something is an identity of its own, whatever its script: a key that became
// empty made every Cyrillic, Greek or Chinese name one person, and left them and the placeholders out of
// every list.
TEST(NameKey, NoNameLosesItsIdentity) {
  struct Case {
    std::string name;
    std::string same_as;  // another spelling of the same identity, or empty
  };
  const Case cases[] = {
      {"Gulyás Zsuzsanna", "GULYAS  ZSUZSANNA"},
      {"Владимир Иванов", "ВЛАДИМИР\u00a0ИВАНОВ"},
      {"Владимир Петров", ""},
      {"Ελένη Παπαδοπούλου", "ΕΛΕΝΗ ΠΑΠΑΔΟΠΟΥΛΟΥ"},
      {"王小明", " 王小明 "},
      {"王小红", ""},
      {"???", " ??? "},
      {"–", ""},
      {"—", ""},
      {"9.a", "9 A"},
  };
  // Insertion fails on a key that is already there, so two different names sharing an identity are
  // caught as they are added.
  std::set<std::string> keys;
  for (const Case& c : cases) {
    const std::string key = name_key(c.name);
    EXPECT_FALSE(key.empty()) << c.name;
    EXPECT_TRUE(keys.insert(key).second) << c.name << " shares its key " << key;
    if (!c.same_as.empty()) {
      EXPECT_EQ(name_key(c.same_as), key) << c.name << " / " << c.same_as;
    }
    // Tests the high bit by mask, because char may be signed and a comparison with 128 would then
    // not work.
    const bool ascii = std::all_of(key.begin(), key.end(), [](char ch) { return (ch & 0x80) == 0; });
    // Only plain keys with a letter or digit are held to canonical(); keys made of signs alone are
    // left out. The cast is needed because isalnum() is undefined for negative values.
    if (ascii && std::any_of(key.begin(), key.end(),
                             [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); })) {
      EXPECT_EQ(key, canonical(c.name)) << "a Latin name keeps the collision check's key";
    }
  }
  // Blanks alone clean to nothing, the one case here in which the key is empty.
  EXPECT_EQ(name_key("  "), "");

  NameSpellings names;
  names.add_master("???");
  for (const Case& c : cases) names.add_seen(c.name);
  EXPECT_EQ(names.shown_names().size(), std::size(cases));
  EXPECT_TRUE(SameNameAs("Владимир Иванов")("ВЛАДИМИР ИВАНОВ"));
  EXPECT_FALSE(SameNameAs("Владимир Иванов")("Владимир Петров"));
  // Neither name has a Latin letter, yet they must not meet in a shared key.
  EXPECT_FALSE(SameNameAs("王小明")("???"));
}

// Three sightings of Zsigmond Judit give one entry, in mixed case although capitals were seen
// twice.
TEST(NameSpellings, ShownNamesAreOnePerIdentityInHungarianOrder) {
  NameSpellings names;
  for (const char* name :
       {"Zsigmond Judit", "ZSIGMOND JUDIT", "Szabó Éva", "Cser Ödön", "Csala Anna", "ZSIGMOND JUDIT"})
    names.add_seen(name);
  EXPECT_EQ(names.shown_names(),
            (std::vector<std::string>{"Csala Anna", "Cser Ödön", "Szabó Éva", "Zsigmond Judit"}));
}

// Case, repeated blanks and the non-breaking space make no difference, but a shorter name or an
// empty one is no match.
TEST(SameNameAs, MatchesEverySpellingOfOneIdentityAndNothingElse) {
  const SameNameAs gulyas("Gulyás Zsuzsanna");
  for (const std::string& name : {std::string("Gulyás Zsuzsanna"), NBSP_NAME, std::string("GULYÁS ZSUZSANNA"),
                                  std::string(" gulyás   zsuzsanna ")})
    EXPECT_TRUE(gulyas(name)) << name;
  for (const char* name : {"Gulyás Zsuzsa", "Gulyás", ""}) EXPECT_FALSE(gulyas(name)) << name;
  EXPECT_TRUE(gulyas("GULYÁS ZSUZSANNA")) << "an answer remembered is the same answer";
  // The two dashes are different characters, and with no letters to compare each stands only for
  // itself.
  const SameNameAs dash("–");
  EXPECT_TRUE(dash("–"));
  EXPECT_FALSE(dash("—")) << "names without letters match only themselves";
}

}  // namespace
}  // namespace dorvas
