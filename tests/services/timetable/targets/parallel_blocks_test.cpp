/*
 * Checks how parallel blocks are saved, deleted, suggested and listed, and how the lesson cards of
 * member groups carry the block's id. The fixture fills one project with a class, groups and
 * cards, plus a second project whose rows must stay out of reach. Tests act through a session
 * bound to the first project, then mostly read the outcome back through db_.committed, apart from
 * that session. Card stamps start at a fixed old value, so a different stamp later proves that the
 * card was written; a test with several steps resets the stamps in between.
 */
#include "app/services/timetable/targets/parallel_blocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/targets/target_overview.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::TimetableProjectTest;

// Same moment as the text '2020-01-01 08:00:00.000000' in card_marks() and reset_stamps(). The
// three must change together, or untouched cards would count as updated.
const DateTime kOld{{2020, 1, 1}, 8, 0, 0, 0};

// Holds the ids of the shared rows and the helpers that write raw rows, bypassing the block
// service, so a test can also set up states that a save would refuse.
class ParallelBlockTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = s.insert(require_table("timetable_workspaces"),
                        {{"name", std::string("Minta")}, {"school_year", std::string("2026/2027")}});
    other_project_ = s.insert(require_table("timetable_workspaces"),
                              {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
    klass_ = target(s, "class", "9.A", "osztály");
    angol_ = target(s, "split_group", "9.A angol", "idegen_nyelv_bontas");
    nemet_ = target(s, "split_group", "9.A német", "idegen_nyelv_bontas");
    torna_ = target(s, "group", "9.A torna", "testneveles_bontas");
    // Technical, inactive and foreign targets are the three kinds of group a save has to turn
    // down; they get no cards.
    technical_ = target(s, "technical_group", "Ügyelet", "technikai", true);
    inactive_ = target(s, "split_group", "9.A francia", "idegen_nyelv_bontas", false, false);
    foreign_ = target(s, "split_group", "9.B angol", "idegen_nyelv_bontas", false, true, other_project_);
    // angol_ is listed twice and gets one more card below, so it ends with three cards while
    // nemet_ and torna_ have one. Several cards on one group let a test tell "marks the group's
    // cards" from "marks its first card".
    for (const std::int64_t t : {angol_, angol_, nemet_, torna_}) cards_[t].push_back(card(s, t));
    cards_[angol_].push_back(card(s, angol_));
    s.commit();
  }

  // Opens a fresh session bound to project_. The workspace row must already be committed, because
  // the lookup result is dereferenced without a check.
  Session current() {
    Session s = session();
    const auto found = find_workspace(s, project_);
    set_workspace_context(s, &*found);
    return s;
  }

  // Writes the name into both name and kreta_name, so assertions on kreta_name can use the name
  // given here. Without a project the row goes to project_.
  std::int64_t target(Session& s, std::string type, std::string name, std::string category,
                      bool technical = false, bool active = true,
                      std::optional<std::int64_t> project = std::nullopt) {
    return s.insert(require_table("schedule_targets"), {{"workspace_id", project.value_or(project_)},
                                                        {"target_type", std::move(type)},
                                                        {"name", name},
                                                        {"kreta_name", name},
                                                        {"target_category", std::move(category)},
                                                        {"is_technical", technical},
                                                        {"is_active", active}});
  }

  // Leaves parallel_block_id out, so a new card belongs to no block, and sets the old stamp
  // explicitly so that a later write can be noticed.
  std::int64_t card(Session& s, std::int64_t target) {
    return s.insert(require_table("timetable_lesson_cards"), {{"workspace_id", project_},
                                                              {"schedule_target_id", target},
                                                              {"teacher_name", std::string("Példa Ede")},
                                                              {"subject_name", std::string("Angol")},
                                                              {"updated_at", kOld}});
  }

  // Inserts the link row directly, with no check for an existing one, which lets a test store the
  // same group and class twice.
  std::int64_t link(Session& s, std::int64_t group, std::int64_t klass, std::string confidence = "high",
                    bool confirmed = true) {
    return s.insert(require_table("schedule_target_class_links"), {{"workspace_id", project_},
                                                                   {"schedule_target_id", group},
                                                                   {"class_target_id", klass},
                                                                   {"relation_type", std::string("auto")},
                                                                   {"confidence", std::move(confidence)},
                                                                   {"is_confirmed", confirmed}});
  }

  // card id -> (block id or 0, whether updated_at moved)
  std::map<std::int64_t, std::pair<std::int64_t, bool>> card_marks() const {
    // Reads the cards of both projects in one pass and keys them by id, so a test can check
    // untouched cards beside changed ones.
    std::map<std::int64_t, std::pair<std::int64_t, bool>> out;
    for (const Row& row :
         db_.committed("SELECT id, parallel_block_id, updated_at FROM timetable_lesson_cards")) {
      // A null block id does not hold an int64, so get_if returns a null pointer and the card is
      // reported with 0, meaning no block.
      const auto* block = std::get_if<std::int64_t>(&row.at(1));
      out[std::get<std::int64_t>(row.at(0))] = {
          block ? *block : 0, std::get<std::string>(row.at(2)) != "2020-01-01 08:00:00.000000"};
    }
    return out;
  }

  // Puts the stamps back to the old value without touching the block marks. Without it, the stamps
  // moved by an earlier save would make the next step look as if it had written cards it left
  // alone.
  void reset_stamps() {
    Session s = session();
    s.execute_unscoped_sql("UPDATE timetable_lesson_cards SET updated_at = '2020-01-01 08:00:00.000000'");
    s.commit();
  }

  // Sorted by item id, which is the order in which the items were inserted, so ElementsAre also
  // checks the order the save wrote them in.
  std::vector<std::int64_t> members(std::int64_t block) const {
    std::vector<std::int64_t> out;
    for (const Row& row : db_.committed(
             "SELECT schedule_target_id FROM parallel_block_items WHERE parallel_block_id = ? ORDER BY id",
             {block}))
      out.push_back(std::get<std::int64_t>(row.at(0)));
    return out;
  }

  // Runs the action in its own session and hands back the error text. An action that is accepted
  // yields "(no refusal)", which equals none of the expected messages and so fails the comparison;
  // an exception of another type passes through and fails the test.
  std::string refusal(const std::function<void(Session&)>& action) {
    Session s = current();
    try {
      action(s);
    } catch (const TimetableError& error) {
      return error.message();
    }
    return "(no refusal)";
  }

  std::int64_t project_ = 0, other_project_ = 0;
  std::int64_t klass_ = 0, angol_ = 0, nemet_ = 0, torna_ = 0, technical_ = 0, inactive_ = 0, foreign_ = 0;
  // Target id to card ids in order of creation, so cards_[angol_][0] is the oldest card of that
  // group.
  std::map<std::int64_t, std::vector<std::int64_t>> cards_;
};

TEST_F(ParallelBlockTest, SaveCleansTheChoiceAndMarksEveryMemberCard) {
  Session s = current();
  // The outer spaces go and the inner run shrinks to one. Of the five ids the repeated nemet_, the
  // 0 and the -4 drop out, which leaves two groups, just enough for a block.
  const ParallelBlock block = save_parallel_block(s, "  9.A   nyelv ", {nemet_, angol_, nemet_, 0, -4});
  EXPECT_EQ(block.name, "9.A nyelv");
  EXPECT_EQ(block.block_type, "manual");
  EXPECT_TRUE(block.is_active);
  EXPECT_EQ(block.workspace_id, project_);
  // Stored as angol_, nemet_ although nemet_ was chosen first: the order of the choice is not
  // kept.
  EXPECT_THAT(members(block.id), ElementsAre(angol_, nemet_));
  const auto marks = card_marks();
  for (const std::int64_t t : {angol_, nemet_}) {
    // Covers four cards, three of angol_ and one of nemet_. This reads committed rows with no
    // commit in the test, so the save has to commit by itself.
    for (const std::int64_t c : cards_[t]) EXPECT_EQ(marks.at(c), std::make_pair(block.id, true)) << c;
  }
  // A group outside the choice keeps both its empty mark and its old stamp.
  EXPECT_EQ(marks.at(cards_[torna_][0]), std::make_pair(std::int64_t{0}, false));
}

TEST_F(ParallelBlockTest, RefusalsAreExactAndChangeNothing) {
  std::int64_t second = 0;
  {
    Session s = current();
    // An inactive block still holds its groups.
    const std::int64_t sleeping = save_parallel_block(s, "Nyelvi blokk", {angol_, nemet_}).id;
    // Switched off by a direct row update, so its two items stay in place.
    s.update_row(require_table("parallel_blocks"), sleeping, {{"is_active", false}});
    s.commit();
  }
  {
    Session s = current();
    const std::int64_t extra = target(s, "split_group", "9.A olasz", "idegen_nyelv_bontas");
    const std::int64_t extra2 = target(s, "split_group", "9.A spanyol", "idegen_nyelv_bontas");
    s.commit();
    second = save_parallel_block(s, "Ábécé blokk", {extra, extra2}).id;
    Session t = current();
    // The német group moves to the second block, so a choice of both groups meets two other blocks.
    t.execute_unscoped_sql(
        "UPDATE parallel_block_items SET parallel_block_id = ? WHERE schedule_target_id = ?",
        {second, nemet_});
    // From here the inactive "Nyelvi blokk" holds angol_, and the active "Ábécé blokk" holds the
    // two extra groups and nemet_. torna_ is in no block, so the cases below can use it as the
    // faultless half of a choice.
    t.commit();
  }
  reset_stamps();
  // Compared once, after the ten cases have run: a refusal that left a trace shows up there, but
  // the comparison does not say which case caused it.
  const auto before = snapshot();
  struct Case {
    std::string name;
    std::function<void(Session&)> action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty name",
       [&](Session& s) {
         // A name made of spaces and a dash counts as empty. Both groups are already held by
         // blocks, so the name has to be checked before membership.
         save_parallel_block(s, "  -  ", {angol_, nemet_});
       },
       "A párhuzamos csoport nevének megadása kötelező."},
      {"one target",
       [&](Session& s) {
         // Three ids but one group: the repeat and the 0 are removed before counting.
         save_parallel_block(s, "X", {angol_, angol_, 0});
       },
       "Egy párhuzamos blokkhoz legalább két csoportot válassz ki."},
      {"technical",
       [&](Session& s) {
         // This case and the four after it pair the free torna_ with one target that does not
         // qualify. They share one message, so the user is not told which reason applied.
         save_parallel_block(s, "X", {torna_, technical_});
       },
       "A kiválasztott csoportok egyike nem található ebben az órarendben."},
      {"inactive",
       [&](Session& s) {
         save_parallel_block(s, "X", {torna_, inactive_});
       },
       "A kiválasztott csoportok egyike nem található ebben az órarendben."},
      {"class",
       [&](Session& s) {
         save_parallel_block(s, "X", {torna_, klass_});
       },
       "A kiválasztott csoportok egyike nem található ebben az órarendben."},
      {"other project",
       [&](Session& s) {
         save_parallel_block(s, "X", {torna_, foreign_});
       },
       "A kiválasztott csoportok egyike nem található ebben az órarendben."},
      {"missing",
       [&](Session& s) {
         save_parallel_block(s, "X", {torna_, 9999});
       },
       "A kiválasztott csoportok egyike nem található ebben az órarendben."},
      {"no such block",
       [&](Session& s) {
         // angol_ is held by another block, yet the missing block is what gets reported, so the
         // block id is looked up before the membership check.
         save_parallel_block(s, "X", {torna_, angol_}, 9999);
       },
       "A párhuzamos blokk nem található."},
      {"name of an active block",
       [&](Session& s) {
         // Matches "Ábécé blokk" because case, the hyphen and the exclamation mark do not count.
         // angol_ is also taken here, so a name clash is reported ahead of a membership clash.
         save_parallel_block(s, "ÁBÉCÉ-blokk!", {torna_, angol_});
       },
       "Már létezik ilyen nevű párhuzamos blokk."},
      {"groups of two other blocks",
       [&](Session& s) {
         // angol_ sits in "Nyelvi blokk" and nemet_ in "Ábécé blokk", and the message names both,
         // the inactive one included. Ábécé comes first although its block is newer and Á has a
         // higher character code than N, so the names are in Hungarian order.
         save_parallel_block(s, "Új", {angol_, nemet_, torna_});
       },
       "A kiválasztott csoport már másik párhuzamos blokkhoz tartozik: Ábécé blokk, Nyelvi blokk."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.action), c.message) << c.name;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ParallelBlockTest, AnInactiveBlocksNameIsFreeAndResavingKeepsOwnGroups) {
  Session s = current();
  const std::int64_t first = save_parallel_block(s, "Nyelv", {angol_, nemet_}).id;
  // Resaving with its own groups and a new type is accepted.
  const ParallelBlock again = save_parallel_block(s, "Nyelv", {angol_, nemet_}, first, "language_split");
  EXPECT_EQ(again.block_type, "language_split");
  // Without a type the old one stays.
  EXPECT_EQ(save_parallel_block(s, "Nyelv", {angol_, nemet_}, first).block_type, "language_split");
  // Deleting frees the name and both groups, so the next save can use them under a new id.
  delete_parallel_block(s, first);
  const std::int64_t kept = save_parallel_block(s, "Nyelv", {angol_, nemet_}).id;
  s.update_row(require_table("parallel_blocks"), kept, {{"is_active", false}});
  // Both items now point to torna_, which frees angol_ and nemet_. An inactive block still holds
  // its groups, so without this step the save below would be refused for membership and the rule
  // about names would not be reached.
  s.update_where(Query(require_table("parallel_block_items")).where_eq("parallel_block_id", kept),
                 {{"schedule_target_id", torna_}});
  s.commit();
  // Differs from the kept name by case alone, which would be a clash if that block were active.
  // The count of 2 shows that the old row stays beside the new one.
  const ParallelBlock twin = save_parallel_block(s, "nyelv", {angol_, nemet_});
  EXPECT_NE(twin.id, kept);
  EXPECT_EQ(committed_int("SELECT count(*) FROM parallel_blocks WHERE name IN ('Nyelv', 'nyelv')"), 2);
}

TEST_F(ParallelBlockTest, LeavingAndJoiningGroupsMoveOnlyTheirOwnCardMarks) {
  std::int64_t block = 0;
  {
    Session s = current();
    block = save_parallel_block(s, "Nyelv", {angol_, nemet_}).id;
  }
  reset_stamps();
  {
    Session s = current();
    // The block goes from {angol_, nemet_} to {angol_, torna_}, giving one group that stays, one
    // that leaves and one that joins.
    save_parallel_block(s, "Nyelv", {angol_, torna_}, block);
  }
  auto marks = card_marks();
  // These cards already carry the right block, so the save must skip them; rewriting the same id
  // would move their stamps.
  for (const std::int64_t c : cards_[angol_]) EXPECT_EQ(marks.at(c), std::make_pair(block, false)) << "kept";
  EXPECT_EQ(marks.at(cards_[nemet_][0]), std::make_pair(std::int64_t{0}, true)) << "left";
  EXPECT_EQ(marks.at(cards_[torna_][0]), std::make_pair(block, true)) << "joined";

  // A card of a member that carries another block (an older mark) is put right; one of a non-member that
  // carries another block is left alone.
  std::int64_t other = 0;
  {
    Session s = current();
    const std::int64_t a = target(s, "split_group", "9.A olasz", "idegen_nyelv_bontas");
    const std::int64_t b = target(s, "split_group", "9.A spanyol", "idegen_nyelv_bontas");
    s.commit();
    other = save_parallel_block(s, "Más", {a, b}).id;
    // Changes the card's mark but not the block items: angol_ remains a member of "Nyelv" while
    // its first card claims "Más".
    s.update_row(require_table("timetable_lesson_cards"), cards_[angol_][0], {{"parallel_block_id", other}});
    s.update_row(require_table("timetable_lesson_cards"), cards_[nemet_][0], {{"parallel_block_id", other}});
    s.commit();
  }
  reset_stamps();
  {
    Session s = current();
    // The same members as before, so the writes seen afterwards come from comparing the cards'
    // marks, not from a change of membership.
    save_parallel_block(s, "Nyelv", {angol_, torna_}, block);
  }
  marks = card_marks();
  EXPECT_EQ(marks.at(cards_[angol_][0]), std::make_pair(block, true));
  // The group's second card was right already and keeps its stamp, so the repair works card by
  // card, not for the whole group.
  EXPECT_EQ(marks.at(cards_[angol_][1]), std::make_pair(block, false));
  // nemet_ is not a member of the block being saved. Its card points to a different block, and
  // clearing it would wipe a mark this save does not own.
  EXPECT_EQ(marks.at(cards_[nemet_][0]), std::make_pair(other, false));

  Session s = current();
  EXPECT_TRUE(delete_parallel_block(s, block));
  marks = card_marks();
  for (const std::int64_t t : {angol_, torna_}) {
    // Tests just the mark, not the stamp. Two of angol_'s cards and torna_'s card kept the block
    // from the first steps; the other was repaired above.
    for (const std::int64_t c : cards_[t]) EXPECT_EQ(marks.at(c).first, 0);
  }
  EXPECT_TRUE(members(block).empty());
  EXPECT_EQ(committed_int("SELECT count(*) FROM parallel_blocks WHERE id = ?", {block}), 0);
  // A second delete finds no block and returns false instead of throwing.
  EXPECT_FALSE(delete_parallel_block(s, block));
}

TEST_F(ParallelBlockTest, ABlockOfAnotherProjectIsNeitherDeletedNorSaved) {
  std::int64_t foreign_block = 0;
  {
    Session s = session();
    foreign_block = s.insert(require_table("parallel_blocks"),
                             {{"workspace_id", other_project_}, {"name", std::string("Más")}});
    s.commit();
  }
  Session s = current();
  // Delete answers false, as for an id that does not exist, while save throws the "not found"
  // message. The block must still be there at the end.
  EXPECT_FALSE(delete_parallel_block(s, foreign_block));
  EXPECT_EQ(refusal([&](Session& t) {
              // Both groups are valid and free, so the block id is the one possible cause of the
              // refusal.
              save_parallel_block(t, "X", {angol_, nemet_}, foreign_block);
            }),
            "A párhuzamos blokk nem található.");
  EXPECT_EQ(committed_int("SELECT count(*) FROM parallel_blocks WHERE id = ?", {foreign_block}), 1);
}

TEST_F(ParallelBlockTest, SuggestionsSkipTakenNamesAndFromTargetsRevivesAnInactiveBlock) {
  std::int64_t torna2 = 0;
  {
    Session s = current();
    torna2 = target(s, "split_group", "9.A torna 2", "testneveles_bontas");
    // inactive_ is linked and shares the language category, yet the language suggestion below has
    // two members: an inactive group does not qualify even with a confirmed link.
    for (const std::int64_t group : {angol_, nemet_, torna_, torna2, inactive_}) link(s, group, klass_);
    link(s, angol_, klass_);  // twice: still one member
    s.commit();
  }
  {
    Session s = current();
    // Groups of one class are gathered by category. The five linked groups give a language pair
    // and a PE pair, and the category also decides the block type and the second half of the name.
    const auto suggestions = _parallel_block_suggestions(s);
    ASSERT_EQ(suggestions.size(), 2u);
    EXPECT_EQ(suggestions[0].name, "9.A idegen nyelv");
    EXPECT_EQ(suggestions[0].block_type, "language_split");
    ASSERT_EQ(suggestions[0].targets.size(), 2u);
    EXPECT_EQ(suggestions[0].targets[0].id, angol_);
    EXPECT_EQ(suggestions[0].targets[1].id, nemet_);
    EXPECT_EQ(suggestions[1].name, "9.A testnevelés bontás");
    EXPECT_EQ(suggestions[1].block_type, "pe_split");
    // split_group ranks before group
    ASSERT_EQ(suggestions[1].targets.size(), 2u);
    // torna2 is the newer row and its name sorts after "9.A torna", so the type rank has to decide
    // before id or name.
    EXPECT_EQ(suggestions[1].targets[0].id, torna2);
    EXPECT_EQ(suggestions[1].targets[1].id, torna_);
  }
  std::int64_t sleeping = 0;
  {
    Session s = session();
    // The name equals "9.A idegen nyelv" once case and the hyphen are ignored. For suggestions an
    // inactive block is enough to take a name, whereas a plain save treats that name as free.
    sleeping = s.insert(require_table("parallel_blocks"), {{"workspace_id", project_},
                                                           {"name", std::string("9.A Idegen-nyelv")},
                                                           {"block_type", std::string("manual")},
                                                           {"is_active", false}});
    s.commit();
  }
  Session s = current();
  const auto suggestions = _parallel_block_suggestions(s);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].name, "9.A testnevelés bontás");

  // A blank name, or fewer than two distinct groups as in {angol_, 0, angol_}, gives an empty
  // result here, while save_parallel_block throws for the same input.
  EXPECT_FALSE(create_parallel_block_from_targets(s, " ", "language_split", {angol_, nemet_}));
  EXPECT_FALSE(
      create_parallel_block_from_targets(s, "9.A idegen nyelv", "language_split", {angol_, 0, angol_}));
  // Reuses the inactive row found under the equivalent name: the id stays, while the spelling, the
  // type ("manual" before) and the active flag are overwritten. The row had no items, so its
  // members come from this call.
  const auto revived =
      create_parallel_block_from_targets(s, "9.A idegen nyelv", "language_split", {angol_, nemet_});
  ASSERT_TRUE(revived);
  EXPECT_EQ(revived->id, sleeping);
  EXPECT_TRUE(revived->is_active);
  EXPECT_EQ(revived->name, "9.A idegen nyelv");
  EXPECT_EQ(revived->block_type, "language_split");
  EXPECT_THAT(members(sleeping), ElementsAre(angol_, nemet_));
}

TEST_F(ParallelBlockTest, TheBlockEditorShowsActiveBlocksAndEligibleGroupsInHungarianOrder) {
  std::int64_t block = 0;
  {
    Session s = current();
    block = save_parallel_block(s, "Nyelv", {nemet_, angol_}).id;
    const std::int64_t asleep =
        s.insert(require_table("parallel_blocks"),
                 {{"workspace_id", project_}, {"name", std::string("Alvó")}, {"is_active", false}});
    // Held by an inactive block, torna_ is listed in the editor without a block, although a save
    // would still treat the group as taken.
    s.insert(require_table("parallel_block_items"),
             {{"workspace_id", project_}, {"parallel_block_id", asleep}, {"schedule_target_id", torna_}});
    // A member that became technical drops out of the rows but stays an item.
    s.update_row(require_table("schedule_targets"), nemet_, {{"is_technical", true}});
    s.commit();
  }
  Session s = current();
  const ParallelBlockManagementOverview overview = parallel_block_management_overview(s);
  ASSERT_EQ(overview.blocks.size(), 1u);
  EXPECT_EQ(overview.blocks[0].block.id, block);
  // Only angol_ is left, because nemet_ became technical after it was saved. The list is filtered
  // for display, and the two stored items are checked at the end.
  EXPECT_THAT(overview.blocks[0].target_ids, ElementsAre(angol_));
  std::vector<std::string> names;
  for (const BlockEditorTarget& row : overview.targets) {
    // Joins group and block in one string, so a single comparison checks the order, the selection
    // and the assignment. A group without a block ends in "=".
    names.push_back(row.target.kreta_name + "=" + row.assigned_block_name);
    EXPECT_EQ(row.assigned_block_id.has_value(), !row.assigned_block_name.empty());
  }
  EXPECT_THAT(names, ElementsAre("9.A angol=Nyelv", "9.A torna="));
  EXPECT_EQ(members(block).size(), 2u);
}

TEST_F(ParallelBlockTest, TheTargetOverviewListsAGroupOfTwoClassesUnderBothAndReviewsBothLinks) {
  std::int64_t other_class = 0;
  {
    Session s = current();
    other_class = target(s, "class", "10.A", "osztály");
    const std::int64_t egyeb = target(s, "unknown_group", "Vegyes", "egyeb");
    (void)egyeb;
    // Inactive, and inserted before "Ábel", to show that the target overview lists sleeping
    // blocks, unlike the block editor, and sorts by name.
    s.insert(require_table("parallel_blocks"),
             {{"workspace_id", project_}, {"name", std::string("Zöld")}, {"is_active", false}});
    s.commit();
    // The groups' names link them to 9.A, except torna, which belongs to 9.A and 10.A by hand; angol's
    // link is confirmed, so only it needs no review.
    ASSERT_TRUE(add_manual_class_link(s, torna_, klass_));
    ASSERT_TRUE(add_manual_class_link(s, torna_, other_class));
    migrate_legacy_timetable_targets(s);
    const auto angol_links = class_links_for_target(s, angol_);
    ASSERT_EQ(angol_links.size(), 1u);
    ASSERT_TRUE(confirm_class_link(s, angol_links[0].id));
    save_parallel_block(s, "Ábel", {angol_, nemet_});
  }
  Session s = current();
  const ScheduleTargetOverview overview = schedule_target_overview(s);
  ASSERT_EQ(overview.classes.size(), 2u);
  // Names compare as text, so "10.A" comes before "9.A"; the classes are not sorted by grade
  // number.
  EXPECT_EQ(overview.classes[0].target.kreta_name, "10.A");
  ASSERT_EQ(overview.classes[0].groups.size(), 1u);
  EXPECT_EQ(overview.classes[0].groups[0].target.id, torna_);
  std::vector<std::string> groups;
  for (const TargetLink& entry : overview.classes[1].groups) groups.push_back(entry.target.kreta_name);
  // split groups rank before plain groups
  EXPECT_THAT(groups, ElementsAre("9.A angol", "9.A német", "9.A torna"));
  std::vector<std::string> review;
  for (const ReviewLink& entry : overview.review_links)
    review.push_back(entry.target.kreta_name + ">" +
                     (entry.class_target ? entry.class_target->kreta_name : "-"));
  // In the order of the active targets (type, then name by character code), then ascending class id.
  EXPECT_THAT(review, ElementsAre("9.A torna>9.A", "9.A torna>10.A", "9.A német>9.A"));
  ASSERT_EQ(overview.links_by_target.at(torna_).size(), 2u);
  // The class created first has the lower id, so 9.A precedes 10.A here, the reverse of the class
  // list above.
  EXPECT_LT(overview.links_by_target.at(torna_)[0].class_target_id,
            overview.links_by_target.at(torna_)[1].class_target_id);
  std::vector<std::string> unassigned, unknown, technical;
  for (const auto& t : overview.unassigned_groups) unassigned.push_back(t.kreta_name);
  for (const auto& t : overview.unknown_groups) unknown.push_back(t.kreta_name);
  for (const auto& t : overview.technical_groups) technical.push_back(t.kreta_name);
  // Both lack a class link. The lists overlap: each of these groups also appears in its own list
  // below. Ü comes before V as in Hungarian, although its character code is higher.
  EXPECT_THAT(unassigned, ElementsAre("Ügyelet", "Vegyes"));
  EXPECT_THAT(unknown, ElementsAre("Vegyes"));
  EXPECT_THAT(technical, ElementsAre("Ügyelet"));
  EXPECT_EQ(overview.all_classes.size(), 2u);
  // Two classes, angol, német, torna, Ügyelet and Vegyes. The inactive francia group and the other
  // project's group are left out.
  EXPECT_EQ(overview.all_targets.size(), 7u);
  ASSERT_EQ(overview.blocks.size(), 2u);
  EXPECT_EQ(overview.blocks[0].block.name, "Ábel");
  EXPECT_EQ(overview.blocks[1].block.name, "Zöld");
  EXPECT_EQ(overview.blocks[0].targets.size(), 2u);
  // Still offered although both groups already belong to "Ábel": a suggestion is dropped when its
  // name is taken, not when its groups are. PE gives none, since torna_ is the one PE group of
  // either class.
  ASSERT_EQ(overview.suggestions.size(), 1u);
  EXPECT_EQ(overview.suggestions[0].name, "9.A idegen nyelv");
}

}  // namespace
}  // namespace dorvas
