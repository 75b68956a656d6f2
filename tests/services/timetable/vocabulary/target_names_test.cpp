/*
 * Pins down how the names of timetable targets are read: which classes and grades a group name
 * mentions, which class it belongs to, what kind of group it is and where it sorts. The tests are
 * mostly tables of Hungarian names run through one function each. Names are compared in a folded
 * form, so case and punctuation rarely matter, with the exceptions listed in the tables. Where
 * several readings fit, the tests fix which one wins: the first mark, the longest class name or
 * the first matching category rule.
 */
#include "app/services/timetable/vocabulary/target_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dorvas {
namespace {

// Joins the identities in the order they were returned, so the comparison also catches a changed
// order or a repeated class.
std::string identities_text(const std::vector<ClassIdentity>& identities) {
  std::string out;
  for (const ClassIdentity& identity : identities) {
    if (!out.empty()) out += ",";
    out += identity.number + "." + identity.letter;
  }
  return out;
}

// The set orders its grades as text, not as numbers, which is why the range 1-13 is expected as
// "1,10,11,12,13,2,3" and so on.
std::string grades_text(const std::set<std::string>& grades) {
  std::string out;
  for (const std::string& grade : grades) {
    if (!out.empty()) out += ",";
    out += grade;
  }
  return out;
}

// The name is copied before kreta_name is moved away; in the other order it would be taken from a
// moved-from string.
ScheduleTarget target_named(std::string kreta_name, std::int64_t id = 0, std::string type = "class") {
  ScheduleTarget target;
  target.id = id;
  target.target_type = std::move(type);
  target.name = kreta_name;
  target.kreta_name = std::move(kreta_name);
  return target;
}

TEST(TargetNamesTest, GroupNamesGiveTheirClassIdentitiesAndGrades) {
  struct Case {
    const char* name;
    const char* identities;
    const char* grades;
  };
  // The letter comes back as a capital, but the number keeps its text: "9 a" gives 9.A while
  // "05.A" stays 05.A. A short run of capitals gives one identity per letter, so "9.ABC" means
  // three classes of grade 9. A number without a class letter is a grade only beside a word such
  // as évfolyam, osztály or tanulószoba; the 1 in "Angol 1. csoport" is none.
  const Case cases[] = {
      {"9.A angol", "9.A", "9"},
      {"9 a angol", "9.A", "9"},
      {"9. A angol", "9.A", "9"},
      {"11.A angol", "11.A", "11"},
      {"05.A angol", "05.A", "05"},
      {"9.A/B angol", "9.A,9.B", "9"},
      {"9.A - 9.B angol", "9.A,9.B", "9"},
      {"10.a-b német", "10.A,10.B", "10"},
      {"9.AB angol", "9.A,9.B", "9"},
      {"9.ABC matematika", "9.A,9.B,9.C", "9"},
      {"9.ABCDE", "", ""},      // five capitals are no letter run
      {"9.Abc angol", "", ""},  // the letter run is case-sensitive
      {"Angol 1. csoport", "", ""},
      {"Angol 1. Csoportbontás", "", ""},
      {"9. évfolyam angol", "", "9"},
      {"9.évfolyam", "", "9"},
      {"2. OSZTÁLY", "", "2"},
      {"Tanulószoba 3.", "", "3"},
      {"5-8. évfolyam szakkör", "", "5,6,7,8"},
      {"5–8 évfolyam", "", "5,6,7,8"},
      {"1-13. évfolyam", "", "1,10,11,12,13,2,3,4,5,6,7,8,9"},
      {"1-14. évfolyam", "", "14"},  // wider than 12: only the single grade of its end
      {"8-5. évfolyam", "", "5"},    // backwards: likewise
      {"7.C angol", "7.C", "7"},
      // A mark's letter must end a word: an accented letter, a digit, an underscore or a combining mark
      // after it makes it part of something else.
      {"9.Aé angol", "", ""},
      {"9.A1 angol", "", ""},
      {"9.A_angol", "", ""},
      {"9.A\xCC\x81 angol", "", ""},
      {"9.Á angol", "", ""},
      {"123.A angol", "", ""},  // three digits are no number
      {"Angol", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const NameClasses found = _class_identities_from_name(c.name);
    EXPECT_EQ(identities_text(found.identities), c.identities) << c.name;
    EXPECT_EQ(grades_text(found.grades), c.grades) << c.name;
  }
}

TEST(TargetNamesTest, AClassIdentityIsTheFirstMarkAndItsGradeFallsBackToTheFirstNumber) {
  struct Case {
    const char* kreta_name;
    std::optional<std::string> identity;
    std::optional<std::string> grade;
  };
  // The fallback grade takes at most two digits, so "123" gives "12", and it works without a class
  // mark: "9.Ab" has no identity but still grade 9. With two marks the earlier one decides both
  // answers, as in "10.A 9.B".
  const Case cases[] = {
      {"9.A", "9.A", "9"},
      {"9.a", "9.A", "9"},
      {"05.B", "05.B", "05"},
      {"12 c", "12.C", "12"},
      {"Kis 123 csoport", std::nullopt, "12"},
      {"Előkészítő", std::nullopt, std::nullopt},
      {"9.Ab", std::nullopt, "9"},
      {"10.A 9.B", "10.A", "10"},
  };
  for (const Case& c : cases) {
    const ScheduleTarget target = target_named(c.kreta_name);
    const std::optional<ClassIdentity> identity = _class_identity(target);
    // The text is wrapped in an optional by hand because a plain string and nullopt have no common
    // type for the conditional operator.
    EXPECT_EQ(identity ? std::optional<std::string>(identity->number + "." + identity->letter) : std::nullopt,
              c.identity)
        << c.kreta_name;
    EXPECT_EQ(_class_grade(target), c.grade) << c.kreta_name;
  }
}

TEST(TargetNamesTest, TheParentClassIsTheLongestClassNameInsideTheGroupName) {
  // "11.A angol" contains "1.A" as well, so the length has to decide: with both classes present
  // the answer is 11.A, and only without it does 1.A win.
  const std::vector<ScheduleTarget> with_both = {target_named("1.A", 1), target_named("11.A", 2),
                                                 target_named("11.B", 3)};
  const std::vector<ScheduleTarget> without_11a = {target_named("1.A", 1), target_named("11.B", 3)};
  const std::vector<ScheduleTarget> same_length = {target_named("9 a", 4), target_named("9.A", 5)};
  EXPECT_EQ(_find_parent_class_id("11.A angol", with_both), 2);
  EXPECT_EQ(_find_parent_class_id("11.A angol", without_11a), 1);
  EXPECT_EQ(_find_parent_class_id("11.b angol", with_both), 3);
  EXPECT_EQ(_find_parent_class_id("9.A angol", same_length), 4);  // a tie goes to the earlier class
  EXPECT_EQ(_find_parent_class_id("Német", with_both), std::nullopt);
  EXPECT_EQ(_find_parent_class_id("", with_both), std::nullopt);
  // Nothing but punctuation is treated like an empty name and has no parent.
  EXPECT_EQ(_find_parent_class_id(" - ", with_both), std::nullopt);
  // A nameless class at the front of the list must not win over a real match.
  EXPECT_EQ(_find_parent_class_id("11.A angol", {target_named("", 9), target_named("11.A", 2)}), 2);
}

TEST(TargetNamesTest, GroupCategoriesFollowTheFirstMatchingRule) {
  struct Case {
    const char* name;
    const char* category;
    const char* type;
    const char* target_category;
    bool technical;
  };
  // The order of the rules shows where two of them fit: "Virtuális angol" is technical and "Angol
  // szakkör" a club, though both name a language. The stored category counts like the name, so
  // "Technikai" turns "9.A matematika" into a technical group. Physical education is a split only
  // with lányok or fiúk in the name; "9.A testnevelés 1" stays an ordinary group.
  const Case cases[] = {
      {"Technikai csoport", "", "technical_group", "technikai", true},
      {"Virtuális angol", "", "technical_group", "technikai", true},
      {"9.A matematika", "Technikai", "technical_group", "technikai", true},
      {"Angol szakkör", "", "club_group", "szakkor", false},
      {"DÖK", "", "club_group", "szakkor", false},
      {"Görkorcsolya", "", "club_group", "szakkor", false},
      {"9.A angol 1", "", "split_group", "idegen_nyelv_bontas", false},
      {"10.B", "Idegen nyelv", "split_group", "idegen_nyelv_bontas", false},
      {"9.A testnevelés lányok", "", "split_group", "testneveles_bontas", false},
      {"Testnevelés fiúk", "", "split_group", "testneveles_bontas", false},
      {"9.A testnevelés 1", "", "group", "egyeb", false},
      {"Napközi 2", "", "group", "napkozi", false},
      {"Iskolaotthon", "", "group", "napkozi", false},
      {"BTMN fejlesztés", "", "development_group", "fejlesztes", false},
      {"Matematika korrepetálás", "", "development_group", "fejlesztes", false},
      {"Kórus", "", "group", "egyeb", false},
  };
  for (const Case& c : cases) {
    const GroupCategory found = _group_category(c.name, c.category);
    EXPECT_EQ(found.target_type, c.type) << c.name;
    EXPECT_EQ(found.target_category, c.target_category) << c.name;
    EXPECT_EQ(found.is_technical, c.technical) << c.name;
  }
}

TEST(TargetNamesTest, GenericGroupHeadersNameNoGroup) {
  for (const char* generic : {"", "  ", "Csoport", "OSZTÁLY", "Összesen", "Osztály / csoport"})
    EXPECT_TRUE(_is_generic_group_header(generic)) << generic;
  // The header is compared as a whole: "csoportok" contains a generic word but is still a name.
  for (const char* named : {"9.A", "Angol 1", "csoportok"})
    EXPECT_FALSE(_is_generic_group_header(named)) << named;
}

TEST(TargetNamesTest, TargetsSortByTypeRankThenHungarianName) {
  // The ids number the insertion order, so the expected list reads as a permutation. Type outranks
  // name: "9.A angol" would stand between 9.A and 9.B by name alone, but as a split group it
  // follows both classes. The unknown type "mystery" sorts after the listed ones.
  std::vector<ScheduleTarget> targets = {
      target_named("Zene", 1, "mystery"),
      target_named("Csoport B", 2, "group"),
      target_named("9.A angol", 3, "split_group"),
      target_named("9.B", 4, "class"),
      target_named("9.A", 5, "class"),
      target_named("Cica", 6, "group"),
      target_named("Dummy", 7, "technical_group"),
      target_named("Szakkör", 8, "club_group"),
  };
  std::sort(targets.begin(), targets.end(), [](const ScheduleTarget& left, const ScheduleTarget& right) {
    return _target_sort_key(left) < _target_sort_key(right);
  });
  std::vector<std::int64_t> order;
  for (const ScheduleTarget& target : targets) order.push_back(target.id);
  // "Cica" before "Csoport B": cs is a letter of its own, after c.
  EXPECT_EQ(order, (std::vector<std::int64_t>{5, 4, 3, 6, 2, 8, 7, 1}));
}

}  // namespace
}  // namespace dorvas
