#include "app/services/timetable/vocabulary/display_labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/services/timetable/grid_test_support.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::GridTest;
using ::testing::Pair;

TEST(DisplayKeyTest, ComposesFoldsDashesAndAccentsIntoOneBlankSeparatedKey) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"Testnevelés és sport", "testneveles es sport"},
      {"  ÉNEK–ZENE ", "enek zene"},                                         // en dash
      {"Hon\xe2\x80\x91 \xc3\xa9s n\xc3\xa9pismeret", "hon es nepismeret"},  // non-breaking hyphen
      {"x\xe2\x88\x92y", "x y"},                                             // minus sign
      {"\xef\xac\x81zika", "fizika"},                                        // ligature
      {"\xe2\x84\xa1", "tel"},  // composed first, then lower-cased
      {"P.Á.", "p a"},
      {"Pe\xcc\x81ter", "peter"},  // decomposed accent
      {"", ""},
      {"...", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized_display_key(c.text), c.expected) << c.text;
}

TEST(SubjectShortLabelTest, KnownSubjectsQualifiersAndUnknownNames) {
  struct Case {
    std::string subject, expected;
  };
  const Case cases[] = {
      {"Matematika", "Matek"},
      {"Matematika emelt szint", "Matek · emelt"},
      {"Angol nyelv 1. csoport", "Angol · 1 cs."},
      {"Testnevelés és sport", "Tesi"},  // the longer key wins over "testneveles"
      {"Testnevelés\xc2\xa0 gyógy", "Tesi · gyogy"},
      {"Magyar nyelv és irodalom", "Magyar"},
      {"Matematika szint", "Matek"},  // a qualifier of nothing but "szint" leaves the short name alone
      {"Matematika nagyon hosszu kiegeszites", "Matek · nagyon hosszu"},
      {"Környezetvédelmi ismeretek", "Környezetvéde…"},
      {"Dráma", "Dráma"},
      {"Matematikai", "Matematikai"},  // a key must end at a word boundary
      {"", "Nincs tantárgy"},
      {" \xc2\xa0 ", "Nincs tantárgy"},
  };
  for (const Case& c : cases) EXPECT_EQ(subject_short_label(c.subject), c.expected) << c.subject;
  // The cut keeps max(4, maximum - 1) characters.
  EXPECT_EQ(subject_short_label("Szakmai", 5), "Szak…");
  EXPECT_EQ(subject_short_label("Szakmai", 3), "Szak…");
  EXPECT_EQ(subject_short_label("Szakmai", 7), "Szakmai");
}

TEST(TeacherShortLabelsTest, InitialsCollisionRoundsAndNumbering) {
  struct Case {
    std::vector<std::string> names;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {{"Kiss Éva", "Nagy  Péter Pál", "Szabó Anna Mária Zsófia", "Plató"},
       {{"Kiss Éva", "K.É."},
        {"Nagy Péter Pál", "N.P.P."},
        {"Szabó Anna Mária Zsófia", "S.A.M."},
        {"Plató", "P."}}},
      {{"Példa Anna", "Próba Anikó"}, {{"Példa Anna", "Pél.A."}, {"Próba Anikó", "Pró.A."}}},
      // Labels are compared by display key: P.A. and P.Á. collide.
      {{"Példa Anna", "Próba Ágnes"}, {{"Példa Anna", "Pél.A."}, {"Próba Ágnes", "Pró.Á."}}},
      {{"Dr. Példa Anna", "Példa Anna"}, {{"Dr. Példa Anna", "Példa.A.1"}, {"Példa Anna", "Példa.A.2"}}},
      // Two such pairs interleave in display-key order and are numbered in group order.
      {{"Kovács Anna", "Dr. Kiss Anna", "Kiss Anna", "Dr. Kovács Anna"},
       {{"Dr. Kiss Anna", "Kiss.A.1"},
        {"Kiss Anna", "Kiss.A.2"},
        {"Dr. Kovács Anna", "Kovács.A.3"},
        {"Kovács Anna", "Kovács.A.4"}}},
      // A round that separates some goes on with the rest.
      {{"Kovács Anna", "Kovacs Anna", "Kocsis Attila"},
       {{"Kocsis Attila", "Koc.A."}, {"Kovacs Anna", "Kovacs.A.1"}, {"Kovács Anna", "Kovács.A.2"}}},
      // Hyphenated and titled names: the dashes split, the titles go.
      {{"ifj. Szabó-Kovács Béla", "Prof. Dr. Szűts Béla"},
       {{"ifj. Szabó-Kovács Béla", "S.K.B."}, {"Prof. Dr. Szűts Béla", "S.B."}}},
      // Names that keep no part have no surname: numbered at once.
      {{"Dr.", "Prof."}, {{"Dr.", "–1"}, {"Prof.", "–2"}}},
      {{"  ", "Kiss Éva", "Kiss Éva"}, {{"Kiss Éva", "K.É."}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teacher_short_labels(c.names), c.expected) << c.names.front();
  }
}

TEST(TeacherShortLabelsTest, UsableAliasesWinAndOthersAreIgnored) {
  const std::vector<std::string> names = {"Példa Anna", "Próba Anikó", "Pap Ádám", "Pintér Aladár"};
  const std::map<std::string, std::string> aliases = {
      {"PÉLDA ANNA", " PA1 "},               // matched by display key, trimmed
      {"Próba Anikó", "Tizenhét karakter"},  // 17 characters
      {"Pap Ádám", "<b>PÁ</b>"},
      {"Pintér Aladár", "Ő-ű-ő-ű-ő-ű-ő-ű."},  // 16 characters, 24 bytes
  };
  EXPECT_THAT(teacher_short_labels(names, aliases),
              ElementsAre(Pair("Pap Ádám", "Pap.Á."), Pair("Pintér Aladár", "Ő-ű-ő-ű-ő-ű-ő-ű."),
                          Pair("Próba Anikó", "Pró.A."), Pair("Példa Anna", "PA1")));
}

class TeacherAliasesTest : public GridTest {};

TEST_F(TeacherAliasesTest, TheFirstAliasKeyOfEachActiveRowAndTheLaterRowWins) {
  Session s = session();
  const std::int64_t project = add_ready_project(s);
  const std::int64_t other = add_ready_project(s, "Másik");
  add_master(s, std::nullopt, "teacher", "Példa Anna", {{"Név", "Példa Anna"}, {"Rövidítés", "PA"}});
  add_master(s, project, "teacher", "Próba Anikó",
             {{"Short code", ""}, {"Tanári kód", "PRA"}, {"Alias", "X"}});
  add_master(s, std::nullopt, "teacher", "Példa Anna", {{"ALIAS", "PÉA"}});  // later row of the name
  add_master(s, other, "teacher", "Más Projekt", {{"Alias", "MP"}});
  add_master(s, project, "teacher", "Inaktív Imre", {{"Alias", "II"}}, /*active=*/false);
  add_master(s, project, "teacher", "Szám Béla", {{"Rövid név", 12}});
  add_master(s, project, "room", "Terem", {{"Alias", "T"}});
  EXPECT_THAT(_teacher_imported_aliases(s, project),
              ElementsAre(Pair("Próba Anikó", "PRA"), Pair("Példa Anna", "PÉA"), Pair("Szám Béla", "12")));
}

}  // namespace
}  // namespace dorvas
