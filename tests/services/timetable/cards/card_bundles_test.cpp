/*
 * Pins down what makes two lesson cards interchangeable, first on the document behind a bundle key
 * and then on the finished keys. The document test builds a card in memory and compares canonical
 * JSON text, so no database takes part. The other tests store targets, links and cards through the
 * LessonCardTest helpers, read the cards back and hand them to the key functions together with the
 * project. The last test measures statements instead of values, to keep the cost of the unplaced
 * panel independent of the number of cards.
 */
#include "app/services/timetable/cards/card_bundles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/core/canonical_json.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/projects/project_settings.h"
#include "tests/services/timetable/lesson_card_test_support.h"

namespace dorvas {
namespace {

using testing::LessonCardTest;

TEST(CardBundleDocumentTest, HoldsTheSixteenMembersWithDecimalWeightsNullIdsAndSortedLinks) {
  TimetableLessonCard card;
  card.school_year_workspace_id = 3;
  card.workspace_id = 5;
  card.schedule_target_id = 40;
  // The stray spaces are deliberate: the expected document holds "Kiss Éva", so spacing alone
  // cannot separate two cards. In the same way the group name "-" and the empty note both end up
  // as null.
  card.teacher_name = " Kiss  Éva ";
  card.subject_name = "Matematika";
  card.class_name = "9.A";
  card.group_name = "-";
  card.weekly_hours = 4.5;
  card.weekly_weight = 1.0;
  card.series_id = "manual-5-ab";
  card.source_type = "manual";
  card.note = "";
  // Sets only the class and the relation, so its expected entry shows the defaults: "medium", an
  // empty source type and two false flags. It goes in ahead of class 7 and must come out behind
  // it.
  ScheduleTargetClassLink later{.class_target_id = 12, .relation_type = "inferred_from_name"};
  ScheduleTargetClassLink earlier{.class_target_id = 7,
                                  .relation_type = "manually_added",
                                  .confidence = "high",
                                  .source_type = "user",
                                  .is_primary = true,
                                  .is_confirmed = true};
  const std::vector<ScheduleTargetClassLink> links = {later, earlier};

  // Compared as text rather than as parsed JSON, because the text form matters here: members in
  // alphabetical order, whole weights written as 1.0 and not 1, and accented letters kept as they
  // are.
  EXPECT_EQ(canonical_json(bundle_key_document(card, links, {}, {"2026.09.01", "2027.06.18"})),
            R"({"assignment_id":null,"duration":[1.0,1.0,4.5],)"
            R"("linked_series":"manual-5-ab",)"
            R"("linked_targets":[[7,"manually_added","high","user",true,true],)"
            R"([12,"inferred_from_name","medium","",false,false]],)"
            R"("locked":false,"note":null,"parallel_structure":[null,[]],)"
            R"("room":[null,null,null],"school_year_workspace_id":3,"source_type":"manual",)"
            R"("subject":[null,"Matematika"],"target":[40,"9.A",null],)"
            R"("teacher_set":[[null,"Kiss Éva"]],"validity":["2026.09.01","2027.06.18"],)"
            R"("week":["Minden héten","weekly","unassigned"],"workspace_id":5})");

  card.parallel_block_id = 9;
  card.weekly_weight = 0.5;
  card.frequency = "alternating_week";
  card.week_assignment = "B";
  // Unsorted and with 31 twice, yet [30,31] is expected, so neither the order nor a repetition in
  // the member list can change a key.
  const std::vector<std::int64_t> members = {31, 30, 31};
  const nlohmann::json document = bundle_key_document(card, {}, members, {"a", "b"});
  EXPECT_EQ(canonical_json(document["parallel_structure"]), "[9,[30,31]]");
  EXPECT_EQ(canonical_json(document["duration"]), "[0.5,1.0,4.5]");
  // The label "Hét B" is derived from the frequency and the assignment; the card's own default
  // week type is never set in this test.
  EXPECT_EQ(canonical_json(document["week"]), R"(["Hét B","alternating_week","B"])");
}

class CardBundleKeysTest : public LessonCardTest {};

TEST_F(CardBundleKeysTest, InterchangeableCardsShareAKeyAndAnyStructuralDifferenceSeparatesThem) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t choir = add_target(s, project, "group", "Kórus");
  const std::int64_t band = add_target(s, project, "group", "Zenekar");
  add_link(s, project, choir, a);
  add_link(s, project, band, b);

  // Series and weekly hours are the same for each card made here, so a differing key must come
  // from the weight, the target or the note. Index and source row differ from card to card on
  // purpose, and the first two cards must share a key in spite of that. The frequency follows the
  // weight: 0.5 gives "alternating_week".
  const auto made = [&](std::int64_t index, double weight, std::optional<std::int64_t> target,
                        std::optional<std::string> note) {
    return add_card(s, project, "Kiss Éva", "Ének", target, [&](TimetableLessonCard& c) {
      c.card_index = index;
      c.series_id = "manual-1-00ff";
      c.weekly_hours = 2.5;
      c.weekly_weight = weight;
      c.frequency = weight < 1 ? "alternating_week" : "weekly";
      c.note = note;
      c.source_row = index;
    });
  };
  const std::int64_t first = made(1, 1.0, choir, std::nullopt);
  const std::int64_t second = made(2, 1.0, choir, std::nullopt);
  const std::int64_t half = made(3, 0.5, choir, std::nullopt);
  const std::int64_t noted = made(4, 1.0, choir, "Labor");
  // Differs from the first card in its target and, through that target's link, in its class:
  // Zenekar leads to 9.B where Kórus leads to 9.A.
  const std::int64_t other_links = made(5, 1.0, band, std::nullopt);
  add_placement(s, project, second, "Kedd", 2);  // placement flags and rows stay out of the key

  const std::vector<TimetableLessonCard> cards = {card(s, first), card(s, second), card(s, half),
                                                  card(s, noted), card(s, other_links)};
  const std::map<std::int64_t, std::string> keys = unplaced_card_bundle_keys(s, cards, project);
  // Five cards in, five entries out, one per card id. The placed second card has an entry too, so
  // the function keys the cards it is handed and does not filter them.
  ASSERT_EQ(keys.size(), 5u);
  for (const auto& [id, key] : keys) EXPECT_EQ(key.size(), 64u) << id;
  EXPECT_EQ(keys.at(first), keys.at(second));
  EXPECT_NE(keys.at(first), keys.at(half));
  EXPECT_NE(keys.at(first), keys.at(noted));
  EXPECT_NE(keys.at(first), keys.at(other_links));
  // The single-card form has to agree with the batch form, otherwise keys obtained by the two
  // routes could not be compared.
  EXPECT_EQ(unplaced_card_bundle_key(s, card(s, second), project), keys.at(first));
  EXPECT_TRUE(unplaced_card_bundle_keys(s, {}, project).empty());

  // The project's own validity range is part of the key.
  set_workspace_setting(s, project, "timetable_default_validity_start", "2026.09.02");
  EXPECT_NE(unplaced_card_bundle_key(s, card(s, first), project), keys.at(first));
}

TEST_F(CardBundleKeysTest, ThePanelReadsAFixedNumberOfQueriesWhateverItsSize) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t group = add_target(s, project, "split_group", "9.A angol");
  add_link(s, project, a, a, "direct_class", "high", true);
  add_link(s, project, group, a);
  const std::int64_t block =
      s.insert(require_table("parallel_blocks"), {{"workspace_id", project}, {"name", "Angol blokk"}});
  s.insert(require_table("parallel_block_items"),
           {{"workspace_id", project}, {"parallel_block_id", block}, {"schedule_target_id", group}});

  // Runs across both calls, because the second call adds its 40 cards to the 4 already stored and
  // must then count 44.
  int total = 0;
  const auto panel_statements = [&](int cards) {
    total += cards;
    for (int i = 0; i < cards; ++i) {
      // Cards alternate between the class itself and a split group linked to it. The filter "9.a"
      // has to find both kinds, in either letter case, for the count to reach the total.
      add_card(s, project, "Tanár " + std::to_string(i), "Angol", i % 2 ? a : group,
               [&](TimetableLessonCard& c) { c.parallel_block_id = block; });
    }
    // Read after the inserts, so that only the statements of the three panel calls are counted.
    const std::uint64_t before = s.statement_count();
    const UnplacedResult unplaced = unplaced_cards(s, {.target = "9.a"}, project);
    unplaced_card_bundle_keys(s, unplaced.rows, project);
    class_view_unplaced_sections(s, "9.A", {.q = "angol"}, project);
    EXPECT_EQ(unplaced.count, total);
    return s.statement_count() - before;
  };
  const std::uint64_t few = panel_statements(4);
  // The second run handles 44 cards instead of 4. A query issued per card would raise the figure
  // by at least 40.
  EXPECT_EQ(panel_statements(40), few);
}

}  // namespace
}  // namespace dorvas
