/*
 * Exercises the panel of unplaced cards against a real session: which cards are listed and in what
 * order, how filters narrow them, which overview keys they get, and how they are divided for the
 * view of one class. Tests add targets, links, cards and placements, then compare ids in order.
 * The compatibility and class name reads run both with a session and with a shared
 * CardReadContext, loaded for the whole project or just for the given cards, and both ways must
 * give the same answer.
 */
#include "app/services/timetable/cards/unplaced_cards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/services/timetable/targets/class_links.h"
#include "tests/services/timetable/lesson_card_test_support.h"

namespace dorvas {
namespace {

using testing::LessonCardTest;

// Keeps the order of the cards, so comparing the ids checks the sorting as well as the selection.
std::vector<std::int64_t> ids_of(const std::vector<TimetableLessonCard>& cards) {
  std::vector<std::int64_t> out;
  for (const TimetableLessonCard& card : cards) out.push_back(card.id);
  return out;
}

class UnplacedCardsTest : public LessonCardTest {
 protected:
  // Writes the category straight into the target row. Only the class view test needs it, to tell a
  // physical education group apart from other targets of type "group".
  void set_category(Session& s, std::int64_t target, std::string category) const {
    s.update_row(require_table("schedule_targets"), target, {{"target_category", std::move(category)}});
  }
};

TEST_F(UnplacedCardsTest, ListsTheCardsWithoutPlacementByTeacherThenSubjectInHungarianOrderThenIndex) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  // "Cukor" sorts before "Csató" in Hungarian (c before cs), after it by character code.
  const std::int64_t csato = add_card(s, project, "Csató Éva", "Matematika");
  // Added before cukor_first, so its id is the smaller one. Teacher and subject are equal, which
  // leaves card_index to put it second.
  const std::int64_t cukor_second = add_card(s, project, "Cukor Ádám", "Ének", std::nullopt,
                                             [](TimetableLessonCard& c) { c.card_index = 2; });
  const std::int64_t cukor_first = add_card(s, project, "Cukor Ádám", "Ének");
  // "Ének" must come before "Kémia". Compared byte by byte it would not, because the first byte of
  // É in UTF-8 is greater than K.
  const std::int64_t cukor_chemistry = add_card(s, project, "Cukor Ádám", "Kémia");
  const std::int64_t placed_on_break = add_card(s, project, "Ács Béla", "Rajz");
  // A placement in the "Szünet" week type still counts as a placement. Were it ignored, Ács Béla
  // would head the list and the count would be 5.
  add_placement(s, project, placed_on_break, "Kedd", 3, "Szünet");
  add_card(s, other, "Bán Ede", "Rajz");

  const UnplacedResult result = unplaced_cards(s, {}, project);
  EXPECT_EQ(ids_of(result.rows),
            (std::vector<std::int64_t>{cukor_first, cukor_second, cukor_chemistry, csato}));
  EXPECT_EQ(result.count, 4);
}

TEST_F(UnplacedCardsTest, ManyUnplacedCardsKeepThePanelOrderAndEveryField) {
  // More unplaced cards than one id list of the card read holds; the teachers are added in the reverse of
  // their order, so the panel order is not the order of the ids.
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  std::vector<std::int64_t> expected;
  // Every fifth card is placed, which leaves 880 of the 1100 unplaced. Adding 10000 keeps the
  // numbers at five digits, so their text order is also their numeric order; plain numbers would
  // put "10" before "2".
  for (int i = 1100; i >= 1; --i) {
    const std::string teacher = "Tanár " + std::to_string(10000 + i);
    const std::int64_t id = add_card(s, project, teacher, "Rajz " + std::to_string(i));
    if (i % 5 == 0) {
      add_placement(s, project, id, "Hétfő", 1);
    } else {
      expected.push_back(id);
    }
  }
  // The ids were collected from the highest teacher number down, so reversing them gives the
  // ascending panel order.
  std::reverse(expected.begin(), expected.end());

  const UnplacedResult result = unplaced_cards(s, {}, project);
  // Has to be an ASSERT: expected is not empty, so passing it also guarantees that front() and
  // back() below have a row to read.
  ASSERT_EQ(ids_of(result.rows), expected);
  EXPECT_EQ(result.rows.front().teacher_name, "Tanár 10001");
  EXPECT_EQ(result.rows.front().subject_name, "Rajz 1");
  // Number 1100 is divisible by five and therefore placed, so the last unplaced teacher is 10000 +
  // 1099.
  EXPECT_EQ(result.rows.back().teacher_name, "Tanár 11099");
  EXPECT_EQ(result.rows.back().workspace_id, project);
}

TEST_F(UnplacedCardsTest, FiltersOnLowerCaseSubstringsWithAccentsSignificant) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t group = add_target(s, project, "split_group", "9.A angol 1");
  const std::int64_t kovacs =
      add_card(s, project, "Kovács Ödön", "Angol nyelv", group, [](TimetableLessonCard& c) {
        c.class_name = "9.A";
        c.group_name = "9.A ang";  // the target row's name wins for the target filter
      });
  // Belongs to week A through frequency and week_assignment, whereas week_b below states its week
  // in default_week_type.
  const std::int64_t week_a =
      add_card(s, project, "Nagy Olga", "Matematika", std::nullopt, [](TimetableLessonCard& c) {
        c.class_name = "10.B";
        c.frequency = "alternating_week";
        c.week_assignment = "A";
      });
  const std::int64_t on_break =
      add_card(s, project, "Szabó Éva", "Ének", std::nullopt, [](TimetableLessonCard& c) {
        c.class_name = "11.C";
        c.default_week_type = "Szünet";
      });
  const std::int64_t week_b = add_card(s, project, "Tóth Ilona", "Testnevelés", std::nullopt,
                                       [](TimetableLessonCard& c) { c.default_week_type = "Hét B"; });

  // The filters are written with designated initializers, which must follow the declaration order
  // of the CardFilters fields. The teacher names are already in alphabetical order, so each
  // expected list keeps the order in which the cards were added.
  struct Case {
    CardFilters filters;
    std::vector<std::int64_t> expected;
  };
  // "Minden héten" excludes only the break card and still admits the cards of week A and week B,
  // while "Hét A" admits neither weekly cards nor those of week B. Text filters match anywhere in
  // the value, as "0.b" does in "10.B". When several fields are set, a card must satisfy all of
  // them: the last case leaves only week_b of the three cards its week type admits.
  const Case cases[] = {
      {{}, {kovacs, week_a, on_break, week_b}},
      {{.week_type = "Minden héten"}, {kovacs, week_a, week_b}},
      {{.week_type = "Hét A"}, {week_a}},
      {{.week_type = "szünet"}, {on_break}},
      {{.teacher = "ÖDÖN"}, {kovacs}},
      {{.teacher = "odon"}, {}},                               // accents count
      {{.teacher = "-"}, {kovacs, week_a, on_break, week_b}},  // a missing marker does not filter
      {{.group = "ang"}, {kovacs}},
      {{.class_name = "0.b"}, {week_a}},
      {{.subject = "nyelv"}, {kovacs}},
      {{.target = "angol 1"}, {kovacs}},
      {{.target = "9.a ang"}, {kovacs}},  // "9.A angol 1" contains it
      {{.target = "11.c"}, {on_break}},   // no target row: the card's own names
      {{.q = "ödön angol"}, {kovacs}},    // teacher and subject joined by one blank
      {{.q = "éva ének 11.c"}, {on_break}},
      {{.q = "olga"}, {week_a}},
      {{.week_type = "Minden héten", .teacher = "ilona"}, {week_b}},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the filter values are printed to identify the one that failed.
    EXPECT_EQ(ids_of(unplaced_cards(s, c.filters, project).rows), c.expected)
        << c.filters.week_type << "|" << c.filters.teacher << "|" << c.filters.group << "|"
        << c.filters.class_name << "|" << c.filters.subject << "|" << c.filters.target << "|" << c.filters.q;
  }
}

TEST_F(UnplacedCardsTest, OverviewKeysAreDistinctAndSortedAsText) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  // The fillers use up ids 1 to 6 and the next four 8 to 11, so that the two classes get ids 7 and
  // 12. A one-digit and a two-digit id are needed to tell text order from numeric order.
  for (int i = 0; i < 6; ++i) add_target(s, project, "class", "filler " + std::to_string(i));
  const std::int64_t seven = add_target(s, project, "class", "7.A");
  for (int i = 0; i < 4; ++i) add_target(s, project, "class", "more " + std::to_string(i));
  const std::int64_t twelve = add_target(s, project, "class", "12.A");
  // The expected keys below spell these ids out, so the test stops here if the ids were assigned
  // differently.
  ASSERT_EQ(seven, 7);
  ASSERT_EQ(twelve, 12);
  const std::int64_t group = add_target(s, project, "group", "Közös kórus");
  add_link(s, project, group, seven);
  add_link(s, project, group, twelve);
  // A second link to the same class, of another origin. The class must still give one key, not
  // two.
  add_link(s, project, group, twelve, "manually_added", "high", true);
  const std::int64_t group_card = add_card(s, project, "Kiss Éva", "Ének", group, [](TimetableLessonCard& c) {
    c.preferred_room_name = " Nagy  terem ";
  });
  const std::int64_t class_card = add_card(s, project, "", "Ének", seven);
  const std::int64_t no_target = add_card(s, project, "Kiss Éva", "-", std::nullopt);
  const std::vector<TimetableLessonCard> cards = unplaced_cards(s, {}, project).rows;

  using Keys = std::map<std::int64_t, std::vector<std::string>>;
  // "target:12" precedes "target:7" because '1' sorts before '7' as text. A group card gets the
  // keys of its linked classes, a class card that of its own target, and a card without a target
  // still has an entry, with no keys.
  EXPECT_EQ(overview_unplaced_compatibility(s, cards, "class", project),
            (Keys{{group_card, {"target:12", "target:7"}}, {class_card, {"target:7"}}, {no_target, {}}}));
  // Keys are lower-cased and lose their accents, unlike the text filters, where accents count. An
  // empty teacher name gives no key, and neither does the "-" in the subject check below.
  EXPECT_EQ(overview_unplaced_compatibility(s, cards, "teacher", project),
            (Keys{{group_card, {"teacher:kiss eva"}}, {class_card, {}}, {no_target, {"teacher:kiss eva"}}}));
  // The outer blanks of " Nagy  terem " are dropped and the double blank inside shrinks to one.
  EXPECT_EQ(overview_unplaced_compatibility(s, cards, "room", project),
            (Keys{{group_card, {"room:nagy terem"}}, {class_card, {}}, {no_target, {}}}));
  EXPECT_EQ(overview_unplaced_compatibility(s, cards, "subject", project),
            (Keys{{group_card, {"subject:enek"}}, {class_card, {"subject:enek"}}, {no_target, {}}}));
  // For "day" no card gets a key, yet each of them keeps its entry in the map.
  EXPECT_EQ(overview_unplaced_compatibility(s, cards, "day", project),
            (Keys{{group_card, {}}, {class_card, {}}, {no_target, {}}}));

  // Read once for several cards, over the whole project or only the rows these cards need.
  CardReadContext whole(s, project);
  CardReadContext narrow = CardReadContext::for_cards(s, cards, project);
  // Loading only the rows these cards need must not lose any: the group card depends on its links
  // and on the linked classes, which no card in the list names directly except 7.A.
  for (CardReadContext* reads : {&whole, &narrow}) {
    EXPECT_EQ(overview_unplaced_compatibility(*reads, cards, "class"),
              (Keys{{group_card, {"target:12", "target:7"}}, {class_card, {"target:7"}}, {no_target, {}}}));
    EXPECT_EQ(overview_unplaced_compatibility(*reads, cards, "room")[group_card],
              (std::vector<std::string>{"room:nagy terem"}));
  }
}

TEST_F(UnplacedCardsTest, LinkedClassNamesCountActiveClassesOnceInHungarianOrder) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  // "9.Cs" is created and linked before "9.C", so neither id order nor link order would give the
  // expected result.
  const std::int64_t cs = add_target(s, project, "class", "9.Cs");
  const std::int64_t c = add_target(s, project, "class", "9.C");
  const std::int64_t inactive = add_target(s, project, "class", "9.A", std::nullopt, false);
  const std::int64_t foreign = add_target(s, other, "class", "9.B");
  const std::int64_t group = add_target(s, project, "group", "Kórus");
  add_link(s, project, group, cs);
  add_link(s, project, group, c);
  // Links 9.C a second time with another origin; the name must still appear once.
  add_link(s, project, group, c, "manually_added", "high");
  add_link(s, project, group, inactive);
  // Links across projects. "9.B" must stay out although the link row itself belongs to this
  // project, just as the inactive "9.A" does.
  add_link(s, project, group, foreign);

  EXPECT_EQ(linked_class_names(s, group, project), (std::vector<std::string>{"9.C", "9.Cs"}));
  // No target and an unknown target id both give an empty list rather than an error.
  EXPECT_TRUE(linked_class_names(s, std::nullopt, project).empty());
  EXPECT_TRUE(linked_class_names(s, 9999, project).empty());

  // Read once for several targets, over the whole project or only the rows a group card needs.
  const std::int64_t card = add_card(s, project, "Kiss Éva", "Ének", group);
  const std::vector<TimetableLessonCard> cards = unplaced_cards(s, {}, project).rows;
  // The narrow context is built from this list, so it must hold exactly the group card for the
  // check below to mean anything.
  ASSERT_EQ(ids_of(cards), std::vector<std::int64_t>{card});
  CardReadContext whole(s, project);
  CardReadContext narrow = CardReadContext::for_cards(s, cards, project);
  for (CardReadContext* reads : {&whole, &narrow}) {
    EXPECT_EQ(linked_class_names(*reads, group), (std::vector<std::string>{"9.C", "9.Cs"}));
    EXPECT_TRUE(linked_class_names(*reads, std::nullopt).empty());
  }
}

TEST_F(UnplacedCardsTest, ClassViewSectionsPutEachVisibleCardInTheFirstSectionThatFits) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t split = add_target(s, project, "split_group", "9.A angol");
  const std::int64_t pe = add_target(s, project, "group", "9.A tesi");
  set_category(s, pe, "testneveles_bontas");
  const std::int64_t common = add_target(s, project, "split_group", "9.AB német");
  const std::int64_t club = add_target(s, project, "club_group", "9.A szakkör");
  // Runs once all targets exist and before the links below are added. The split and club targets
  // get no link by hand in this test, unlike common and pe.
  rebuild_schedule_target_class_links(s, Commit::no, project);
  add_link(s, project, common, a, "manually_added", "high", true);
  add_link(s, project, common, b, "manually_added", "high", true);
  add_link(s, project, pe, a, "manually_added", "high", true);

  const std::int64_t class_card = add_card(s, project, "A", "Matematika", a);
  const std::int64_t split_card = add_card(s, project, "B", "Angol", split);
  const std::int64_t pe_card = add_card(s, project, "C", "Testnevelés", pe);
  const std::int64_t common_card = add_card(s, project, "D", "Német", common);
  const std::int64_t club_card = add_card(s, project, "E", "Szakkör", club);
  const std::int64_t placed = add_card(s, project, "F", "Fizika", a);
  // F is aimed at 9.A like card A, so only its placement keeps it out of the sections. G belongs
  // to 9.B alone, and H names 9.A in its own class_name but has no target; neither may appear.
  add_placement(s, project, placed);
  add_card(s, project, "G", "Kémia", b);
  add_card(s, project, "H", "Rajz", std::nullopt, [](TimetableLessonCard& c) { c.class_name = "9.A"; });

  const std::vector<CardSection> sections = class_view_unplaced_sections(s, "9.A", {}, project);
  // The loop and the checks below index four sections, so any other size has to stop the test.
  ASSERT_EQ(sections.size(), 4u);
  const std::pair<std::string, std::string> heads[] = {{"class", "Egész osztály"},
                                                       {"split", "Csoportbontás"},
                                                       {"common", "Közös csoportok"},
                                                       {"other", "Szakkör / egyéb"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sections[i].key, heads[i].first);
    EXPECT_EQ(sections[i].title, heads[i].second);
  }
  EXPECT_EQ(ids_of(sections[0].cards), (std::vector<std::int64_t>{class_card}));
  // The group type alone does not put pe here; its category does. The card of common goes to the
  // next section instead, although its target is a split_group too, because it is linked to two
  // classes.
  EXPECT_EQ(ids_of(sections[1].cards), (std::vector<std::int64_t>{split_card, pe_card}));
  EXPECT_EQ(ids_of(sections[2].cards), (std::vector<std::int64_t>{common_card}));
  EXPECT_EQ(ids_of(sections[3].cards), (std::vector<std::int64_t>{club_card}));

  const std::vector<CardSection> filtered =
      class_view_unplaced_sections(s, "9.A", {.subject = "angol"}, project);
  // Filtering empties a section but does not remove it, so the split section is still found at
  // index 1.
  EXPECT_EQ(ids_of(filtered[1].cards), (std::vector<std::int64_t>{split_card}));
  EXPECT_TRUE(filtered[0].cards.empty());

  // An unknown class must not fall back to showing every card; whatever sections come back have to
  // be empty.
  for (const CardSection& section : class_view_unplaced_sections(s, "Nincs ilyen", {}, project))
    EXPECT_TRUE(section.cards.empty()) << section.key;
}

TEST_F(UnplacedCardsTest, UnclassifiedGroupCardsAreThoseWithoutATargetOrWithoutASureClassLink) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t unsure = add_target(s, project, "group", "Kórus");
  // Low confidence and not confirmed, so this link does not count as sure. The next two targets
  // each change one of these: high has high confidence without confirmation, confirmed has
  // confirmation despite low confidence, and either is enough to keep its card off the list.
  add_link(s, project, unsure, b, "inferred_from_grade", "low", false);
  const std::int64_t high = add_target(s, project, "group", "Zenekar");
  add_link(s, project, high, b, "inferred_from_name", "high", false);
  const std::int64_t confirmed = add_target(s, project, "group", "Színjátszó");
  add_link(s, project, confirmed, b, "inferred_from_grade", "low", true);
  const std::int64_t lonely = add_target(s, project, "club_group", "Sakk");
  // An inactive class as the target leaves its card unclassified, while card G, aimed at the
  // active 9.B, is not listed.
  const std::int64_t inactive = add_target(s, project, "class", "8.A", std::nullopt, false);
  const std::int64_t visible_group = add_target(s, project, "group", "9.A kórus");
  // The same weak kind of link as that of unsure, but to 9.A, the class being viewed. Its card H
  // is left out of the list, so a weak link counts differently for the viewed class.
  add_link(s, project, visible_group, a, "inferred_from_grade", "low", false);

  const std::int64_t no_target = add_card(s, project, "A", "Rajz");
  const std::int64_t unsure_card = add_card(s, project, "B", "Ének", unsure);
  add_card(s, project, "C", "Zene", high);
  add_card(s, project, "D", "Dráma", confirmed);
  const std::int64_t lonely_card = add_card(s, project, "E", "Sakk", lonely);
  const std::int64_t inactive_card = add_card(s, project, "F", "Fizika", inactive);
  add_card(s, project, "G", "Kémia", b);
  add_card(s, project, "H", "Ének", visible_group);
  add_card(s, project, "I", "Matematika", a);

  EXPECT_EQ(ids_of(unclassified_group_cards_for_view(s, "9.A", {}, project)),
            (std::vector<std::int64_t>{no_target, unsure_card, lonely_card, inactive_card}));
  // Teachers are single letters from A to I, so the lower-case "e" matches card E alone. The
  // filter narrows the unclassified cards and brings in no others.
  EXPECT_EQ(ids_of(unclassified_group_cards_for_view(s, "9.A", {.teacher = "e"}, project)),
            (std::vector<std::int64_t>{lonely_card}));
}

}  // namespace
}  // namespace dorvas
