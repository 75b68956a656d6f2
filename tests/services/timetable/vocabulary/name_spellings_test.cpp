#include "app/services/timetable/vocabulary/name_spellings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dorvas {
namespace {

const std::string NBSP_NAME = "Gulyás\u00a0Zsuzsanna";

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
      {"most used wins", {}, {{"Gulyás Zsuzsanna", 6}, {"GULYÁS ZSUZSANNA", 8}}, "GULYÁS ZSUZSANNA"},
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
    for (const Sighting& sighting : c.seen) EXPECT_EQ(names.shown(sighting.name), c.shown) << sighting.name;
    EXPECT_EQ(names.shown_names(), std::vector<std::string>{c.shown});
  }
}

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
      {"–", std::nullopt},           // no letters or digits: no identity, left as stored
      {"Nagy Péter", std::nullopt},  // unknown
  };
  for (const Case& c : cases) EXPECT_EQ(names.rewrite(c.stored), c.becomes) << c.stored;
  EXPECT_EQ(names.shown("Nagy  Péter"), "Nagy Péter") << "an unknown name shows cleaned";
  EXPECT_EQ(names.shown_names(), (std::vector<std::string>{"Gulyás Zsuzsanna", "Kiss Anna"}));
}

TEST(NameSpellings, ShownNamesAreOnePerIdentityInHungarianOrder) {
  NameSpellings names;
  for (const char* name :
       {"Zsigmond Judit", "ZSIGMOND JUDIT", "Szabó Éva", "Cser Ödön", "Csala Anna", "ZSIGMOND JUDIT"})
    names.add_seen(name);
  EXPECT_EQ(names.shown_names(),
            (std::vector<std::string>{"Csala Anna", "Cser Ödön", "Szabó Éva", "ZSIGMOND JUDIT"}));
}

TEST(SameNameAs, MatchesEverySpellingOfOneIdentityAndNothingElse) {
  const SameNameAs gulyas("Gulyás Zsuzsanna");
  for (const std::string& name : {std::string("Gulyás Zsuzsanna"), NBSP_NAME, std::string("GULYÁS ZSUZSANNA"),
                                  std::string(" gulyás   zsuzsanna ")})
    EXPECT_TRUE(gulyas(name)) << name;
  for (const char* name : {"Gulyás Zsuzsa", "Gulyás", ""}) EXPECT_FALSE(gulyas(name)) << name;
  EXPECT_TRUE(gulyas("GULYÁS ZSUZSANNA")) << "an answer remembered is the same answer";
  const SameNameAs dash("–");
  EXPECT_TRUE(dash("–"));
  EXPECT_FALSE(dash("—")) << "names without letters match only themselves";
}

}  // namespace
}  // namespace dorvas
