/*
 * Exercises the writing side of lesson cards: creating, updating and deleting them, choosing a
 * target's related classes, setting a room for a whole target and resetting the timetable. The
 * tests call the services as a caller would, then read the rows back, either through the same
 * session or through committed_int where it matters that the change was really committed. Card
 * writes commit and then regenerate the project's conflicts, which in turn rebuilds the automatic
 * class links, so several expectations describe the state after that chain and not just after the
 * first write. Refusals are checked together with the rows they must leave alone.
 */
#include "app/services/timetable/cards/lesson_cards.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "app/core/text_form.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/lesson_card_test_support.h"

namespace dorvas {
namespace {

using testing::LessonCardTest;

class LessonCardsTest : public LessonCardTest {
 protected:
  // Ordered by id so that the list can be compared position by position with the cards a creation
  // returns.
  std::vector<TimetableLessonCard> cards_of(Session& s, std::int64_t project) const {
    Query query(require_table("timetable_lesson_cards"));
    return timetable_rows(s, query.where_eq("workspace_id", project).order_by("id"));
  }
  static std::vector<TimetableLessonCard> timetable_rows(Session& s, const Query& query) {
    std::vector<TimetableLessonCard> out;
    for (const Row& row : s.select(query)) out.push_back(from_row<TimetableLessonCard>(row.values()));
    return out;
  }
  // value() throws when the row does not exist, so a lost placement fails the test instead of
  // being read as empty.
  TimetablePlacement placement(Session& s, std::int64_t id) const {
    return from_row<TimetablePlacement>(s.get(require_table("timetable_placements"), id).value().values());
  }
  // Plants a conflict row directly, without any timetable situation behind it. Tests use such a
  // row as a marker: it disappears when the project's conflicts are regenerated and stays when
  // they are not.
  std::int64_t add_conflict(Session& s, std::int64_t project, std::string type) const {
    return s.insert(require_table("timetable_conflicts"), {{"workspace_id", project},
                                                           {"severity", "Figyelmeztetés"},
                                                           {"conflict_type", std::move(type)},
                                                           {"title", "Ütközés"},
                                                           {"description", "Leírás"}});
  }
  std::int64_t count_where(Session& s, const std::string& table, const std::string& column,
                           Value value) const {
    Query query(require_table(table));
    return s.count(query.where_eq(column, std::move(value)));
  }
  // The links of the target as (class, relation, primary) in id order.
  std::vector<std::tuple<std::int64_t, std::string, bool>> link_rows(Session& s, std::int64_t project,
                                                                     std::int64_t target) const {
    std::vector<std::tuple<std::int64_t, std::string, bool>> out;
    for (const ScheduleTargetClassLink& link : links_of(s, project)) {
      if (link.schedule_target_id == target)
        out.emplace_back(link.class_target_id, link.relation_type, link.is_primary);
    }
    return out;
  }
};

// Hours are passed as a Value so that one helper can send text, an integer or a floating-point
// number, as the cases need. The default of one hour gives a single whole card.
LessonCardInput input(std::string subject, std::string teacher, Value hours = std::int64_t{1},
                      std::string week = "Minden héten") {
  LessonCardInput in;
  in.subject_name = std::move(subject);
  in.teacher_name = std::move(teacher);
  in.weekly_hours = std::move(hours);
  in.week_type = std::move(week);
  return in;
}

TEST_F(LessonCardsTest, CreationSplitsTheHoursIntoOneSeriesOfWholeAndHalfCards) {
  struct Case {
    Value hours;
    std::string week;
    std::vector<double> weights;
    // Expected week type and assignment of the half card only. They stay empty in the case that
    // produces no half card and are not looked at there.
    std::string half_week, half_assignment;
  };
  // 4.5 hours become four cards of weight 1 and one of 0.5, with a decimal point or a decimal
  // comma alike. The chosen week reaches only the half card: three hours in "Hét A" still give
  // three cards for "Minden héten". A half card without a chosen week stays "unassigned", although
  // its frequency is "alternating_week".
  const Case cases[] = {
      {std::string("4.5"), "Minden héten", {1, 1, 1, 1, 0.5}, "Minden héten", "unassigned"},
      {std::string("4,5"), "Minden héten", {1, 1, 1, 1, 0.5}, "Minden héten", "unassigned"},
      {0.5, "Hét B", {0.5}, "Hét B", "B"},
      {std::string("0,5"), "Hét A", {0.5}, "Hét A", "A"},
      {0.5, "Minden héten", {0.5}, "Minden héten", "unassigned"},
      {std::int64_t{3}, "Hét A", {1, 1, 1}, "", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    Session s = session();
    // A project per case keeps the stored cards of one case out of the next one's list; the
    // running number keeps the names distinct.
    const std::int64_t project = add_project(s, "Órarend " + std::to_string(++round));
    const CreatedLessonCards created =
        create_lesson_card(s, input("Matematika", "Kiss Éva", c.hours, c.week), project);
    const std::vector<TimetableLessonCard> stored = cards_of(s, project);
    ASSERT_EQ(stored.size(), c.weights.size()) << c.week;
    EXPECT_EQ(created.dorvas_generated_cards, stored);
    EXPECT_EQ(created.card, stored.front());
    const std::string series = stored.front().series_id.value_or("");
    // The series id carries the project's id followed by 32 lowercase hex digits. All cards of one
    // creation share it, which is how they can be recognised as one series.
    EXPECT_TRUE(std::regex_match(series, std::regex("manual-" + std::to_string(project) + "-[0-9a-f]{32}")))
        << series;
    double total = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const TimetableLessonCard& card = stored[i];
      total += c.weights[i];
      EXPECT_EQ(card.card_index, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(card.series_id, series);
      EXPECT_EQ(card.source_type, "manual");
      // Exact comparison of doubles is fine here, because 1 and 0.5 and their sums are represented
      // without rounding.
      EXPECT_EQ(card.weekly_weight, c.weights[i]);
      EXPECT_EQ(card.lesson_length, 1.0);
      const bool half = c.weights[i] < 1;
      EXPECT_EQ(card.frequency, half ? "alternating_week" : "weekly");
      EXPECT_EQ(card.default_week_type, half ? c.half_week : "Minden héten");
      EXPECT_EQ(card.week_assignment, half ? c.half_assignment : "unassigned");
    }
    // Needs a second loop, since the total is complete only after the first. Every card of a
    // series stores the hours of the whole series: with 4.5 hours even the half card has
    // weekly_hours 4.5 and weekly_weight 0.5.
    for (const TimetableLessonCard& card : stored) EXPECT_EQ(card.weekly_hours, total);
  }
}

TEST_F(LessonCardsTest, CreationRefusesHoursThatAreNoWholeOrHalfNumberOrBeyondAWeekAndWritesNothing) {
  struct Case {
    Value hours;
    std::string_view message;
  };
  // Two messages are told apart. Zero, negative numbers, quarters and plain text fail as hours,
  // while 169 is a valid whole number that only exceeds the limit. -1.5 is a multiple of a half
  // and is still refused for its sign.
  for (const Case& c :
       {Case{Value(std::string("4,25")), WEEKLY_HOURS_MESSAGE},
        Case{Value(std::string("0")), WEEKLY_HOURS_MESSAGE},
        Case{Value(std::string("abc")), WEEKLY_HOURS_MESSAGE}, Case{Value(-1.5), WEEKLY_HOURS_MESSAGE},
        Case{Value(std::string("169")), WEEKLY_HOURS_LIMIT_MESSAGE},
        Case{Value(std::string("200")), WEEKLY_HOURS_LIMIT_MESSAGE}}) {
    Session s = session();
    const std::int64_t project = add_project(s, "Órarend");
    try {
      create_lesson_card(s, input("Matematika", "Kiss Éva", c.hours), project);
      ADD_FAILURE() << "accepted " << value_text(c.hours);
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.what(), c.message) << value_text(c.hours);
    }
    EXPECT_TRUE(cards_of(s, project).empty());
  }
  // The limit itself is a week's worth of cards.
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  // 168.5 hours split into 168 whole cards and one half card, hence 169 rows.
  EXPECT_EQ(create_lesson_card(s, input("Matematika", "Kiss Éva", Value(std::string("168,5"))), project)
                .dorvas_generated_cards.size(),
            169U);
}

TEST_F(LessonCardsTest, CreationFillsMissingNamesAndTakesClassAndGroupNamesFromTheTarget) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t group = add_target(s, project, "split_group", "9.A angol");
  const std::int64_t foreign = add_target(s, other, "class", "10.A");
  // The last argument makes the target inactive; it belongs to the right project, so only that
  // flag can be the reason for its refusal.
  const std::int64_t inactive = add_target(s, project, "class", "11.A", std::nullopt, false);
  add_link(s, project, group, a, "direct_group_parent", "high", true);
  s.commit();

  // A blank and a lone dash both count as no name. Subject and teacher then get a placeholder
  // text, while class and group stay null because there is no target to take them from.
  const TimetableLessonCard blank = create_lesson_card(s, input(" ", "-"), project).card;
  EXPECT_EQ(blank.subject_name, "Nincs tantárgy");
  EXPECT_EQ(blank.teacher_name, "Nincs tanár");
  EXPECT_EQ(blank.schedule_target_id, std::nullopt);
  EXPECT_EQ(blank.class_name, std::nullopt);
  EXPECT_EQ(blank.group_name, std::nullopt);

  LessonCardInput for_class = input("Kémia", "Nagy Olga");
  for_class.target_id = a;
  // The outer spaces go from the room, and in the note the inner runs shrink to one space as well.
  for_class.room_name = "  Labor ";
  for_class.note = "  első  félév ";
  const TimetableLessonCard class_card = create_lesson_card(s, for_class, project).card;
  EXPECT_EQ(class_card.schedule_target_id, a);
  EXPECT_EQ(class_card.class_name, "9.A");
  EXPECT_EQ(class_card.group_name, std::nullopt);
  EXPECT_EQ(class_card.preferred_room_name, "Labor");
  EXPECT_EQ(class_card.note, "első félév");

  LessonCardInput for_group = input("Angol", "Tóth Ilona");
  for_group.target_id = group;
  // The group name is the target's own, whereas the class name comes through the group's link to
  // 9.A.
  const TimetableLessonCard group_card = create_lesson_card(s, for_group, project).card;
  EXPECT_EQ(group_card.class_name, "9.A");
  EXPECT_EQ(group_card.group_name, "9.A angol");

  // A target of another project, an inactive one, and ids that name no row: a card never loses the
  // target it was given.
  for (const std::int64_t refused : {foreign, inactive, std::int64_t{9999}, std::int64_t{-1}}) {
    LessonCardInput in = input("Angol", "Tóth Ilona");
    in.target_id = refused;
    const std::size_t before = cards_of(s, project).size();
    try {
      create_lesson_card(s, in, project);
      ADD_FAILURE() << refused;
    } catch (const TimetableError& error) {
      EXPECT_STREQ(error.what(), "Az órarendi cél nem tartozik a megnyitott órarendhez.");
    }
    EXPECT_EQ(cards_of(s, project).size(), before);
  }
}

TEST_F(LessonCardsTest, CardWritesCommitThenRegenerateOnlyTheirProjectsConflicts) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  // The same marker goes into both projects. After a write in one of them its marker must be gone
  // and the other's still there, which shows both that the regeneration ran and how far it
  // reached.
  add_conflict(s, project, "stale_marker");
  add_conflict(s, other, "stale_marker");
  s.commit();

  const TimetableLessonCard card = create_lesson_card(s, input("Matematika", "Kiss Éva"), project).card;
  // The service has ended its own transaction, so a caller cannot roll the new card back
  // afterwards.
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ?", {project}),
            1);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE conflict_type = 'stale_marker' AND "
                          "workspace_id = ?",
                          {project}),
            0);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE workspace_id = ?", {other}), 1);

  // Creating the card removed the first marker, so a new one is needed to see that deleting
  // regenerates as well.
  add_conflict(s, project, "stale_marker");
  s.commit();
  ASSERT_TRUE(delete_lesson_card(s, card.id, project));
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE conflict_type = 'stale_marker' AND "
                          "workspace_id = ?",
                          {project}),
            0);
}

TEST_F(LessonCardsTest, RelatedClassesSentReplaceTheSetAndNotSentKeepIt) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  // Created before 9.A on purpose: its id is lower but its name sorts later, so the expected order
  // 9.A, 9.Ő cannot come from the target ids.
  const std::int64_t b = add_target(s, project, "class", "9.Ő");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t master_id = add_master(s, project, "group", "Kórus", {{"Csoport neve", "Kórus"}});
  const std::int64_t group = add_target(s, project, "group", "Kórus");
  // Ties the group to its master row, so that a change of classes has two payloads to update. The
  // existing "Csoport neve" entry is there to show that the update adds to the master's payload
  // and does not replace it.
  s.update_row(require_table("schedule_targets"), group,
               {{"source_id", master_id}, {"raw_data_json", R"({"Csoport neve": "Kórus"})"}});
  // Low confidence and not primary, unlike the links the service writes itself, so a rewrite of
  // the set would show.
  add_link(s, project, group, a, "manually_added", "low");
  s.commit();

  // Not sent: the links stay as they are.
  LessonCardInput keep = input("Ének", "Kiss Éva");
  keep.target_id = group;
  const TimetableLessonCard kept = create_lesson_card(s, keep, project).card;
  EXPECT_EQ(link_rows(s, project, group),
            (std::vector<std::tuple<std::int64_t, std::string, bool>>{{a, "manually_added", false}}));
  // The class name is taken from the link even though that link is not marked primary.
  EXPECT_EQ(kept.class_name, "9.A");

  // A list: hand-made links in display order, the first primary; the payloads record the choice.
  LessonCardInput two = keep;
  // Unsorted, with 9.A twice and a 0 that names nothing. The repetition and the 0 are dropped,
  // which leaves two links.
  two.related_classes.ids = std::vector<std::int64_t>{b, a, a, 0};
  const TimetableLessonCard linked = create_lesson_card(s, two, project).card;
  EXPECT_EQ(linked.class_name, "9.A");
  std::vector<ScheduleTargetClassLink> links = links_of(s, project);
  // links_of returns the links of the whole project, including the classes' own automatic ones, so
  // the group's have to be picked out first.
  std::erase_if(links, [&](const ScheduleTargetClassLink& link) { return link.schedule_target_id != group; });
  ASSERT_EQ(links.size(), 2u);
  for (const ScheduleTargetClassLink& link : links) {
    EXPECT_EQ(link.relation_type, "manually_added");
    EXPECT_EQ(link.confidence, "high");
    EXPECT_EQ(link.source_type, "user");
    EXPECT_EQ(link.source_note, "Az órakártya szerkesztőjében mentett kapcsolódó osztály.");
    EXPECT_TRUE(link.is_confirmed);
    EXPECT_EQ(link.school_year_workspace_id, year_);
  }
  EXPECT_EQ(link_rows(s, project, group), (std::vector<std::tuple<std::int64_t, std::string, bool>>{
                                              {a, "manually_added", true}, {b, "manually_added", false}}));
  EXPECT_EQ(relationship_state(target(s, group)), "manual");
  const std::string raw = master(s, master_id).raw_data_json;
  // Searched in the raw text before parsing: an escaped form of the letter would parse to the same
  // string and go unnoticed.
  EXPECT_NE(raw.find("9.Ő"), std::string::npos) << raw;
  const nlohmann::json master_raw = nlohmann::json::parse(raw);
  EXPECT_EQ(master_raw["linked_class_names"], nlohmann::json::array({"9.A", "9.Ő"}));
  EXPECT_EQ(master_raw["class_relationship_state"], "manual");
  EXPECT_EQ(master_raw["Csoport neve"], "Kórus");

  // An empty list, or a single id of 0, empties the set and marks the group as having no class.
  for (const RelatedClassChoice& empty : {RelatedClassChoice{std::vector<std::int64_t>{}, a},
                                          RelatedClassChoice{std::nullopt, std::int64_t{0}}}) {
    // Put back in each round, because the round before emptied the set and an already empty set
    // would prove nothing.
    add_link(s, project, group, a, "manually_added", "high", true);
    s.commit();
    LessonCardInput none = keep;
    none.related_classes = empty;
    const TimetableLessonCard card = create_lesson_card(s, none, project).card;
    EXPECT_TRUE(link_rows(s, project, group).empty());
    EXPECT_EQ(card.class_name, std::nullopt);
    // "none" records a deliberate choice of no class, apart from the "manual" that a chosen list
    // leaves behind.
    EXPECT_EQ(relationship_state(target(s, group)), "none");
    const nlohmann::json emptied = nlohmann::json::parse(master(s, master_id).raw_data_json);
    EXPECT_EQ(emptied["linked_class_names"], nlohmann::json::array());
    EXPECT_EQ(emptied["class_relationship_state"], "none");
  }
}

TEST_F(LessonCardsTest, AClassIsAlwaysAmongItsOwnRelatedClasses) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const ScheduleTarget class_b = target(s, b);
  using Links = std::vector<std::tuple<std::int64_t, std::string, bool>>;

  // Only 9.A is sent, yet 9.B keeps a link to itself. 9.A becomes the primary one, being first in
  // display order, and the class's own link steps back to non-primary.
  const std::vector<ScheduleTarget> both =
      _replace_card_related_classes(s, &class_b, {std::vector<std::int64_t>{a}}, project);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].id, a);
  EXPECT_EQ(link_rows(s, project, b), (Links{{a, "manually_added", true}, {b, "direct_class", false}}));
  EXPECT_EQ(_current_card_related_classes(s, &class_b, project).size(), 2u);

  // For a group an empty list means no class at all; for a class it falls back to the class
  // itself, whose own link becomes primary again.
  _replace_card_related_classes(s, &class_b, {std::vector<std::int64_t>{}}, project);
  EXPECT_EQ(link_rows(s, project, b), (Links{{b, "direct_class", true}}));
  EXPECT_EQ(relationship_state(target(s, b)), std::nullopt);  // a class's payload is left alone

  // Through the card service the class carries its own name.
  s.commit();
  LessonCardInput in = input("Matematika", "Kiss Éva");
  in.target_id = b;
  in.related_classes.ids = std::vector<std::int64_t>{a};
  const TimetableLessonCard card = create_lesson_card(s, in, project).card;
  // The name comes from the target, not from the primary link, which points to 9.A at this moment.
  EXPECT_EQ(card.class_name, "9.B");
  EXPECT_EQ(card.group_name, std::nullopt);
}

TEST_F(LessonCardsTest, ClassesSavedOnAClassCardKeepOnePrimaryLinkThroughTheRebuild) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t b = add_target(s, project, "class", "5.b");
  const std::int64_t a = add_target(s, project, "class", "5.a");
  s.commit();
  using Links = std::vector<std::tuple<std::int64_t, std::string, bool>>;

  // The card's save regenerates the conflicts, which rebuilds the automatic links; a second rebuild
  // must not bring the class's own primary link back either.
  LessonCardInput in = input("Matematika", "Kiss Éva");
  in.target_id = b;
  // The class is in its own list this time. Its link must still be stored as "direct_class" and
  // not as a second hand-made one.
  in.related_classes.ids = std::vector<std::int64_t>{a, b};
  create_lesson_card(s, in, project);
  EXPECT_EQ(link_rows(s, project, b), (Links{{a, "manually_added", true}, {b, "direct_class", false}}));
  // Called once more by hand, since the save has already run the rebuild. Equal rows after both
  // runs show that repeating it does not disturb the choice of the primary link.
  rebuild_schedule_target_class_links(s, Commit::yes, project);
  EXPECT_EQ(link_rows(s, project, b), (Links{{a, "manually_added", true}, {b, "direct_class", false}}));
  // A class without hand-made links keeps its own link as the primary one.
  EXPECT_EQ(link_rows(s, project, a), (Links{{a, "direct_class", true}}));

  // Saved with its own class alone, the class's own link is primary again.
  in.related_classes.ids = std::vector<std::int64_t>{b};
  // The list replaces the earlier one, so the hand-made link to 5.a goes and no primary link would
  // remain unless 5.b's own link took over.
  create_lesson_card(s, in, project);
  EXPECT_EQ(link_rows(s, project, b), (Links{{b, "direct_class", true}}));
}

TEST_F(LessonCardsTest, RelatedClassesOutsideTheProjectsActiveClassesAreRefusedAndTheOldLinksKept) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t inactive = add_target(s, project, "class", "9.B", std::nullopt, false);
  const std::int64_t foreign = add_target(s, other, "class", "9.C");
  const std::int64_t group = add_target(s, project, "group", "Kórus");
  const std::int64_t another_group = add_target(s, project, "group", "Zenekar");
  add_link(s, project, group, a, "manually_added", "high", true);
  s.commit();
  // Whole link rows are kept for comparison, so a change of confidence or of the primary flag
  // would be noticed as well as a lost link.
  const auto before = links_of(s, project);

  // The choice is sent either as classes or as one target whose classes are taken. (Kept as plain members
  // rather than a RelatedClassChoice per row: optimising gcc 12 takes the optional list of an array of
  // such rows for uninitialised.)
  struct Case {
    std::optional<std::int64_t> target;
    std::vector<std::int64_t> classes;  // sent when not empty
    // Sent as the single id of the choice; the service then looks for classes through that target.
    std::optional<std::int64_t> classes_of;
    std::string message;
  };
  const std::string outside = "A kiválasztott osztályok egyike nem az aktív órarendhez tartozik.";
  const std::string no_target = "Kapcsolódó osztály csak órarendi célhoz állítható be.";
  // In the first case 9.A alone would be acceptable, but one foreign class refuses the whole list.
  // A single id is refused in the same way when it names a group without links or no row at all.
  // Without a target the other message is given, even though 9.A itself is a valid class.
  const Case cases[] = {
      {group, {a, foreign}, std::nullopt, outside}, {group, {inactive}, std::nullopt, outside},
      {group, {}, another_group, outside},          {group, {}, std::int64_t{4242}, outside},
      {std::nullopt, {a}, std::nullopt, no_target}, {std::nullopt, {}, a, no_target},
  };
  for (const Case& c : cases) {
    LessonCardInput in = input("Ének", "Kiss Éva");
    in.target_id = c.target;
    if (!c.classes.empty()) in.related_classes.ids = c.classes;
    in.related_classes.id = c.classes_of;
    try {
      create_lesson_card(s, in, project);
      ADD_FAILURE() << "accepted";
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(links_of(s, project), before);
    // The choice is checked before anything is stored: neither a card nor a partly replaced set of
    // links is left behind.
    EXPECT_TRUE(cards_of(s, project).empty());
  }
  // Without a target an empty choice is no choice at all.
  LessonCardInput in = input("Ének", "Kiss Éva");
  in.related_classes.ids = std::vector<std::int64_t>{};
  EXPECT_EQ(create_lesson_card(s, in, project).card.schedule_target_id, std::nullopt);
}

TEST_F(LessonCardsTest, UpdateWritesTheCardAndItsFirstPlacementAndKeepsTheSeries) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t foreign = add_target(s, other, "class", "9.A");
  s.commit();
  const TimetableLessonCard created =
      create_lesson_card(s, input("Matematika", "Kiss Éva", std::string("1,5")), project).card;
  const std::int64_t later = add_placement(s, project, created.id, "Szerda", 4, "Hét B", "K2");
  const std::int64_t first = add_placement(s, project, created.id, "Kedd", 2, "Hét A", "K1");
  ASSERT_GT(later, 0);
  s.commit();
  // First means the lowest id, not the earliest day. The Szerda lesson is inserted ahead of the
  // Kedd one, so with rising ids the update goes to Szerda. Taking min and max keeps the test
  // independent of how the ids are handed out.
  const std::int64_t first_id = std::min(first, later);
  const std::int64_t second_id = std::max(first, later);
  const TimetablePlacement before_second = placement(s, second_id);

  // On an update a blank subject or teacher keeps the stored name, while creation would fill in a
  // placeholder. "Rendhagyó" is no known week type and is stored as "Minden héten".
  LessonCardInput change = input("", " ", std::string("3"), "Rendhagyó");
  change.target_id = a;
  change.room_name = "Labor";
  change.note = "új";
  const std::optional<TimetableLessonCard> updated = update_lesson_card(s, created.id, change, project);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->subject_name, "Matematika");
  EXPECT_EQ(updated->teacher_name, "Kiss Éva");
  EXPECT_EQ(updated->schedule_target_id, a);
  EXPECT_EQ(updated->class_name, "9.A");
  EXPECT_EQ(updated->preferred_room_name, "Labor");
  EXPECT_EQ(updated->default_week_type, "Minden héten");
  EXPECT_EQ(updated->note, "új");
  EXPECT_EQ(updated->weekly_hours, 3.0);
  // Raising the hours from 1.5 to 3 changes only the figure on this card. Its weight, series,
  // index and frequency stay, and no cards are added to match the new hours.
  EXPECT_EQ(updated->weekly_weight, created.weekly_weight);
  EXPECT_EQ(updated->series_id, created.series_id);
  EXPECT_EQ(updated->card_index, created.card_index);
  EXPECT_EQ(updated->frequency, created.frequency);
  // The room, the week type and the target are stored on the placement as well as on the card, so
  // the update has to carry them over to it.
  const TimetablePlacement moved = placement(s, first_id);
  EXPECT_EQ(moved.week_type, "Minden héten");
  EXPECT_EQ(moved.room_name, "Labor");
  EXPECT_EQ(moved.schedule_target_id, a);
  const TimetablePlacement second = placement(s, second_id);
  EXPECT_EQ(second.week_type, before_second.week_type);
  EXPECT_EQ(second.room_name, before_second.room_name);
  EXPECT_EQ(second.day, before_second.day);

  // Weekly hours that are not above zero leave the hours; a week type is taken as it is.
  LessonCardInput weekly = input("Fizika", "Nagy Olga", std::string("0"), "hét b");
  const std::optional<TimetableLessonCard> again = update_lesson_card(s, created.id, weekly, project);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->weekly_hours, 3.0);
  // The week type is recognised regardless of letter case and stored in its standard spelling.
  EXPECT_EQ(again->default_week_type, "Hét B");
  EXPECT_EQ(again->schedule_target_id, std::nullopt);
  EXPECT_EQ(again->subject_name, "Fizika");

  const auto rows_before = snapshot();
  for (const std::int64_t refused : {foreign, std::int64_t{9999}, std::int64_t{-1}}) {
    LessonCardInput outside = input("Kémia", "Nagy Olga");
    outside.target_id = refused;
    // Where creation throws for a target outside the project, the update returns nothing, so
    // callers must check the result.
    EXPECT_EQ(update_lesson_card(s, created.id, outside, project), std::nullopt) << refused;
  }
  EXPECT_EQ(update_lesson_card(s, created.id, input("Kémia", "Nagy Olga"), other), std::nullopt);
  EXPECT_EQ(update_lesson_card(s, 9999, input("Kémia", "Nagy Olga"), project), std::nullopt);
  // Anything a refused update had left pending would be committed here and would then show up in
  // the snapshot.
  s.commit();
  EXPECT_EQ(snapshot(), rows_before);
}

TEST_F(LessonCardsTest, DeleteRemovesTheCardWithItsPlacementsInTheProjectOnly) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t card = add_card(s, project, "Kiss Éva", "Matematika");
  add_placement(s, project, card);
  add_placement(s, project, card, "Kedd");
  const std::int64_t foreign = add_card(s, other, "Kiss Éva", "Matematika");
  s.commit();

  // A card of another project gives the same answer as an id without a row, so the caller cannot
  // tell the two apart.
  EXPECT_FALSE(delete_lesson_card(s, foreign, project));
  EXPECT_FALSE(delete_lesson_card(s, 9999, project));
  EXPECT_TRUE(delete_lesson_card(s, card, project));
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements"), 0);
  // The one card left is the other project's, so the refused delete above did not touch it.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards"), 1);
}

TEST_F(LessonCardsTest, RoomForATargetWritesTheClassViewOrExactNames) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t group = add_target(s, project, "split_group", "9.A angol");
  // Nothing links the split group to 9.A by hand; the rebuild does it, and that link is what
  // brings the group's lessons into the class's room change. Commit::no leaves the links pending
  // until the commit below.
  rebuild_schedule_target_class_links(s, Commit::no, project);
  const std::int64_t class_card = add_card(s, project, "A", "Matematika", a);
  const std::int64_t group_card = add_card(s, project, "B", "Angol", group);
  const std::int64_t b_card = add_card(s, project, "C", "Kémia", b);
  // Without a target the card is known by its group name alone, so it can only be reached by
  // matching names. The next card differs from it just in the first letter's case.
  const std::int64_t club = add_card(s, project, "D", "Sakk", std::nullopt,
                                     [](TimetableLessonCard& c) { c.group_name = "Sakk szakkör"; });
  const std::int64_t club_like = add_card(s, project, "E", "Sakk", std::nullopt,
                                          [](TimetableLessonCard& c) { c.group_name = "sakk szakkör"; });
  const std::int64_t p_class = add_placement(s, project, class_card, "Hétfő", 1);
  const std::int64_t p_class_roomed = add_placement(s, project, class_card, "Kedd", 1, "Minden héten", "K9");
  const std::int64_t p_group = add_placement(s, project, group_card, "Hétfő", 2);
  const std::int64_t p_b = add_placement(s, project, b_card, "Hétfő", 3);
  const std::int64_t p_club = add_placement(s, project, club, "Hétfő", 4);
  const std::int64_t p_club_like = add_placement(s, project, club_like, "Hétfő", 5);
  const std::int64_t foreign_card = add_card(s, other, "A", "Matematika");
  const std::int64_t p_foreign = add_placement(s, other, foreign_card);
  s.commit();

  const auto room = [&](std::int64_t id) { return placement(s, id).room_name; };
  // The class has three lessons in view, two of its own and one of its group. With only the
  // missing rooms to fill, the lesson in K9 is skipped and the count is 2; the call below
  // overwrites it and returns 3.
  EXPECT_EQ(set_room_for_target(s, "9.a", "Terem 1", true, project), 2);
  EXPECT_EQ(room(p_class), "Terem 1");
  EXPECT_EQ(room(p_class_roomed), "K9");
  EXPECT_EQ(room(p_group), "Terem 1");
  EXPECT_EQ(room(p_b), std::nullopt);

  EXPECT_EQ(set_room_for_target(s, "9.A", "Terem 2", false, project), 3);
  EXPECT_EQ(room(p_class_roomed), "Terem 2");

  // The two spellings of the classless group became one at the first regeneration, so both cards are
  // that group's.
  EXPECT_EQ(set_room_for_target(s, " Sakk  szakkör ", "Tornaterem", false, project), 2);
  EXPECT_EQ(room(p_club), "Tornaterem");
  EXPECT_EQ(room(p_club_like), "Tornaterem");
  EXPECT_EQ(room(p_foreign), std::nullopt);

  // An empty room is stored as null. The lesson had no room before either and is still counted, so
  // the result is the number of placements addressed, not of values that changed.
  EXPECT_EQ(set_room_for_target(s, "9.B", "", false, project), 1);
  EXPECT_EQ(room(p_b), std::nullopt);

  // An uncommitted change serves as a probe: if the call with a blank target committed anything,
  // the rollback below could not take the "X" away.
  s.update_row(require_table("timetable_placements"), p_b, {{"room_name", "X"}});
  EXPECT_EQ(set_room_for_target(s, "  ", "Terem 3", false, project), 0);
  EXPECT_TRUE(s.in_transaction());  // nothing committed: the caller's change is still pending
  s.rollback();
  EXPECT_EQ(room(p_b), std::nullopt);
}

// 5.a has two lessons in Szerda 1 already (one in the gym), one in Kedd 2 beside 6.b's lesson in the
// computer room, and one in Péntek 3 that shares the computer room with 6.b already.
TEST_F(LessonCardsTest, TheRoomForATargetPreviewNamesTheRoomCollisionsItWouldAdd) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "5.a");
  const std::int64_t b = add_target(s, project, "class", "6.b");
  // Makes a new card for every lesson, so that two lessons at the same time are two cards and can
  // collide over a room.
  const auto lesson = [&](std::int64_t target, const std::string& teacher, const std::string& subject,
                          const std::string& day, std::int64_t period, std::optional<std::string> room) {
    return add_placement(s, project, add_card(s, project, teacher, subject, target), day, period,
                         "Minden héten", std::move(room));
  };
  lesson(a, "Kiss Anna", "Matematika", "Szerda", 1, std::nullopt);
  lesson(a, "Nagy Béla", "Testnevelés", "Szerda", 1, "Tornaterem");
  lesson(a, "Tóth Éva", "Angol", "Kedd", 2, std::nullopt);
  lesson(b, "Szabó Ede", "Rajz", "Kedd", 2, "Informatika 1");
  lesson(a, "Kiss Anna", "Fizika", "Péntek", 3, "Informatika 1");
  lesson(b, "Tóth Éva", "Informatika", "Péntek", 3, "Informatika 1");
  s.commit();
  // The Péntek 3 collision has to be stored before the first count is taken; otherwise the first
  // write would seem to have added it.
  regenerate_timetable_conflicts(s, project);

  struct Case {
    bool only_missing;
    std::vector<RoomForTargetCollision> collisions;
  };
  const RoomForTargetCollision gym_pair{"Szerda", 1,
                                        "Kiss Anna - Matematika (5.a); Nagy Béla - Testnevelés (5.a)"};
  const RoomForTargetCollision beside_6b{"Kedd", 2, "Tóth Éva - Angol (5.a); Szabó Ede - Rajz (6.b)"};
  // In order, each on what the one before wrote; Péntek 3 collided before either and is never new.
  const std::vector<Case> cases = {
      {true, {beside_6b}},  // the gym lesson keeps its room: Matematika is alone in the computer room
      {false, {gym_pair}},  // now the gym lesson comes too; Kedd 2 collides since the first write
  };
  const auto room_pairs = [&] {
    // Counts distinct keys instead of rows, so a collision that is stored in more than one row
    // still counts once.
    return committed_int(
        "SELECT COUNT(DISTINCT related_key) FROM timetable_conflicts WHERE conflict_type = 'room_collision'");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.only_missing);
    // Asked before the write, as afterwards the collisions would exist already and would not be
    // new.
    const RoomForTargetPreview preview =
        preview_room_for_target(s, "5.a", "Informatika 1", c.only_missing, project);
    std::vector<RoomForTargetCollision> sorted = preview.new_collisions;
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.day > y.day; });
    EXPECT_EQ(sorted, c.collisions);
    // What the write then stores: exactly as many room collisions more.
    const std::int64_t before = room_pairs();
    set_room_for_target(s, "5.a", "Informatika 1", c.only_missing, project);
    // The first write puts Angol beside 6.b's Rajz on Kedd 2, one more collision. The second moves
    // Testnevelés out of the gym to join Matematika on Szerda 1, again one more. The preview is
    // right only if it predicted exactly these.
    EXPECT_EQ(room_pairs() - before, static_cast<std::int64_t>(c.collisions.size()));
  }
}

TEST_F(LessonCardsTest, ResetOfAProjectClearsItsEditingStateAndKeepsItsStructure) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t group = add_target(s, project, "group", "Kórus");
  add_link(s, project, group, a, "manually_added", "high", true);
  const std::int64_t block =
      s.insert(require_table("parallel_blocks"), {{"workspace_id", project}, {"name", "Blokk"}});
  s.insert(require_table("parallel_block_items"),
           {{"workspace_id", project}, {"parallel_block_id", block}, {"schedule_target_id", group}});
  // Both projects get one row in each table, so a delete that ignored the project would show as 0
  // where 1 is expected.
  for (const std::int64_t p : {project, other}) {
    const std::int64_t card = add_card(s, p, "Kiss Éva", "Ének");
    add_placement(s, p, card);
    add_conflict(s, p, "room_conflict");
    s.insert(require_table("timetable_teaching_assignments"),
             {{"workspace_id", p}, {"teacher_name", "Kiss Éva"}, {"subject_name", "Ének"}});
  }
  s.commit();

  reset_timetable_module(s, project);
  EXPECT_FALSE(s.in_transaction());
  for (const std::string table : {"timetable_conflicts", "timetable_placements", "timetable_lesson_cards",
                                  "timetable_teaching_assignments"}) {
    EXPECT_EQ(committed_int("SELECT COUNT(*) FROM " + table + " WHERE workspace_id = ?", {project}), 0)
        << table;
    EXPECT_EQ(committed_int("SELECT COUNT(*) FROM " + table + " WHERE workspace_id = ?", {other}), 1)
        << table;
  }
  // Blocks, their items and hand-made links describe how groups belong together and outlive a
  // project reset; cards, placements, conflicts and teaching assignments do not.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM parallel_blocks"), 1);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM parallel_block_items"), 1);
  EXPECT_EQ(committed_int(
                "SELECT COUNT(*) FROM schedule_target_class_links WHERE relation_type = 'manually_added'"),
            1);
  // the automatic links are rebuilt after the commit: the class's own link is back
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM schedule_target_class_links WHERE relation_type = 'direct_class'"),
      1);
}

TEST_F(LessonCardsTest, ResetWithoutAProjectClearsTheSelectedSchoolYearOnly) {
  // The second school year is added through an unscoped session, as in the fixture, and committed
  // before a session for it is opened.
  Session seed = db_.unscoped_session();
  const std::int64_t other_year = testing::add_school_year(seed, "2025/2026");
  seed.commit();
  // Writes the same rows, without a project, into whichever year the session belongs to. Filling
  // both years alike lets the checks below read one year as emptied and the other as untouched.
  const auto fill = [&](Session& s) {
    const std::int64_t a = add_target(s, std::nullopt, "class", "9.A");
    const std::int64_t group = add_target(s, std::nullopt, "group", "Kórus");
    add_link(s, std::nullopt, group, a, "manually_added", "high", true);
    const std::int64_t block = s.insert(require_table("parallel_blocks"), {{"name", "Blokk"}});
    s.insert(require_table("parallel_block_items"),
             {{"parallel_block_id", block}, {"schedule_target_id", group}});
    s.insert(require_table("target_memberships"),
             {{"schedule_target_id", group}, {"education_id", "71234567890"}});
    const std::int64_t card = add_card(s, std::nullopt, "Kiss Éva", "Ének");
    add_placement(s, std::nullopt, card);
    // In an SQL LIKE pattern an underscore matches any character, so an unescaped "timetable_%"
    // would also take "timetableXsomething". The second key is there to catch that.
    for (const std::string key : {"timetable_conflict_missing_schedule_target", "timetableXsomething"}) {
      s.insert(require_table("data_quality_issues"), {{"entity_type", "timetable"},
                                                      {"check_key", key},
                                                      {"severity", "Kritikus"},
                                                      {"title", "T"},
                                                      {"description", "D"}});
    }
  };
  Session s = session();
  fill(s);
  s.commit();
  Session elsewhere = db_.session(other_year);
  fill(elsewhere);
  elsewhere.commit();

  // Without a project the reset goes further than the one above: blocks, their items and hand-made
  // links are removed too, along with the group memberships.
  reset_timetable_module(s);
  const auto count_in = [&](const std::string& table, std::int64_t year) {
    return committed_int("SELECT COUNT(*) FROM " + table + " WHERE school_year_workspace_id = ?", {year});
  };
  for (const std::string table : {"parallel_blocks", "parallel_block_items", "target_memberships",
                                  "timetable_lesson_cards", "timetable_placements"}) {
    EXPECT_EQ(count_in(table, year_), 0) << table;
    EXPECT_EQ(count_in(table, other_year), 1) << table;
  }
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM schedule_target_class_links WHERE relation_type = "
                          "'manually_added' AND school_year_workspace_id = ?",
                          {year_}),
            0);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM schedule_target_class_links WHERE relation_type = "
                          "'manually_added' AND school_year_workspace_id = ?",
                          {other_year}),
            1);
  // only the keys that really begin with "timetable_" go
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM data_quality_issues WHERE check_key = 'timetableXsomething' AND "
                    "school_year_workspace_id = ?",
                    {year_}),
      1);
  // Two issues were written per year. The selected year keeps just the one whose key merely
  // resembles the prefix, and the other year keeps both.
  EXPECT_EQ(count_in("data_quality_issues", year_), 1);
  EXPECT_EQ(count_in("data_quality_issues", other_year), 2);
}

}  // namespace
}  // namespace dorvas
