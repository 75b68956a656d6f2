/*
 * Checks how links between groups and classes come about and what later calls do to them. The
 * first test goes through the synchronisation of master rows, which creates the targets, guesses a
 * group's parent class and writes the links; the others insert targets directly and call the
 * rebuild themselves. Targets must exist before a rebuild, and hand-made links or states before
 * the rebuild that has to respect them. The later tests cover reading links by class and by
 * target, repeated rebuilds, and adding, confirming and removing single links.
 */
#include "app/services/timetable/targets/class_links.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/services/timetable/targets/schedule_targets.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas {
namespace {

using testing::ScheduleTargetTest;

class ClassLinksTest : public ScheduleTargetTest {};

// (class, relation type, confidence, source type, note, primary)
using LinkRow = std::tuple<std::string, std::string, std::string, std::string, std::string, bool>;

constexpr const char* kInferredFromName = "Név alapján felismert osztályjel: ";
constexpr const char* kGrade = "Név vagy exportadat alapján évfolyamhoz kapcsolva: ";
constexpr const char* kParent = "A csoporthoz korábban elsődleges osztálykapcsolat tartozott.";
constexpr const char* kRow = "KRÉTA csoport export kapcsolódó osztály mezője alapján.";

// Each case is a small project of its own: the classes and one group go in as master rows, one
// synchronisation runs, and the group's parent and links are compared with the case. The links of
// classes to themselves are collected apart from the group's.
TEST_F(ClassLinksTest, GroupNamesParentsAndKretaRowsGiveTheirLinks) {
  struct Case {
    const char* group;
    std::vector<std::string> classes;
    // With Osztály set to 9.B the group gets a primary link to 9.B although its target has no
    // parent. With Évfolyam neve set to 9. évfolyam it gets the classes of grade 9, so 9.A and 9.B
    // but not 10.A, and none of them is primary.
    nlohmann::ordered_json row;  // the group's spreadsheet columns
    const char* parent;          // the class the synchronisation guesses, "" for none
    // The links of the group alone, written in the order the tuples sort, so by class name first.
    std::vector<LinkRow> links;
  };
  const nlohmann::ordered_json none = nlohmann::ordered_json::object();
  // One class marked by the name gives a high link, several give medium ones: 9.A/B and 9.AB both
  // lead to 9.A and 9.B at medium, and 9.C stays out. A link from the name is primary when its
  // class is also the guessed parent. 9A angol links to 9.A but has no parent, as the text 9.A
  // does not occur in it, so its link is not primary. The range 5-8 takes in grades 5, 6 and 8,
  // while the backward 8-5 gives grade 5 alone.
  const std::vector<Case> cases = {
      {"9.A angol",
       {"9.A", "9.B"},
       none,
       "9.A",
       {{"9.A", "inferred_from_name", "high", "group_name", std::string(kInferredFromName) + "9.A", true}}},
      {"9A angol",
       {"9.A", "9.B"},
       none,
       "",
       {{"9.A", "inferred_from_name", "high", "group_name", std::string(kInferredFromName) + "9.A", false}}},
      {"9.A/B angol",
       {"9.A", "9.B", "9.C"},
       none,
       "9.A",
       {{"9.A", "inferred_from_name", "medium", "group_name", std::string(kInferredFromName) + "9.A", true},
        {"9.B", "inferred_from_name", "medium", "group_name", std::string(kInferredFromName) + "9.B",
         false}}},
      {"9.AB angol",
       {"9.A", "9.B", "9.C"},
       none,
       "9.A",
       {{"9.A", "inferred_from_name", "medium", "group_name", std::string(kInferredFromName) + "9.A", true},
        {"9.B", "inferred_from_name", "medium", "group_name", std::string(kInferredFromName) + "9.B",
         false}}},
      {"Angol 1. csoport", {"9.A", "9.B"}, none, "", {}},
      {"Angol 1. csoport",
       {"9.A", "9.B"},
       {{"Csoport neve", "Angol 1. csoport"}, {"Osztály", "9.B"}},
       "",
       {{"9.B", "direct_group_parent", "high", "kreta_groups_export", kRow, true}}},
      {"Angol 1. csoport",
       {"9.A", "9.B", "10.A"},
       {{"Évfolyam neve", "9. évfolyam"}},
       "",
       {{"9.A", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "9.", false},
        {"9.B", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "9.", false}}},
      {"Előkészítő angol",
       {"Előkészítő", "9.A"},
       none,
       "Előkészítő",
       {{"Előkészítő", "direct_group_parent", "high", "kreta_groups_export", kParent, true}}},
      {"9. évfolyam angol",
       {"9.A", "9.B", "10.A"},
       none,
       "",
       {{"9.A", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "9.", false},
        {"9.B", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "9.", false}}},
      {"5-8. évfolyam szakkör",
       {"5.A", "6.A", "8.B", "9.A"},
       none,
       "",
       {{"5.A", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "5.", false},
        {"6.A", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "6.", false},
        {"8.B", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "8.", false}}},
      {"8-5. évfolyam",
       {"5.A", "6.A", "8.A"},
       none,
       "",
       {{"5.A", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "5.", false}}},
      {"11.A angol",
       {"1.A", "11.A"},
       none,
       "11.A",
       {{"11.A", "inferred_from_name", "high", "group_name", std::string(kInferredFromName) + "11.A", true}}},
      // Without 11.A the longest class name inside the group's is 1.A, its parent; the mark 11.A names no
      // class, and a linked group gets no grade links.
      {"11.A angol",
       {"1.A", "11.B"},
       none,
       "1.A",
       {{"1.A", "direct_group_parent", "high", "kreta_groups_export", kParent, true}}},
      // 05.A is not 5.A.
      {"05.A angol",
       {"05.A", "5.A"},
       none,
       "05.A",
       {{"05.A", "inferred_from_name", "high", "group_name", std::string(kInferredFromName) + "05.A", true}}},
      // A mark no class has: every class of its grade.
      {"7.C angol",
       {"7.A", "7.B", "8.C"},
       none,
       "",
       {{"7.A", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "7.", false},
        {"7.B", "inferred_from_grade", "medium", "group_name", std::string(kGrade) + "7.", false}}},
      // A letter followed by an accented letter or a digit is no mark.
      {"9Aé angol", {"9.A", "9.B"}, none, "", {}},
      {"9A1 angol", {"9.A", "9.B"}, none, "", {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    Session s = session();
    const std::int64_t project = add_project(s, "Eset " + std::to_string(++number));
    std::map<std::string, std::int64_t> class_ids;
    for (const std::string& name : c.classes) add_master(s, project, "class", name);
    add_master(s, project, "group", c.group, c.row);
    // Commit::no leaves targets and links in this session's open transaction, where the reads
    // below see them and the rollback at the end of the case discards them.
    sync_schedule_targets_from_master_data(s, std::nullopt, project, Commit::no);

    std::map<std::int64_t, std::string> names;
    std::optional<ScheduleTarget> group;
    // The map has to be complete before parents and links are looked at, since those hold target
    // ids while the cases hold class names.
    for (const ScheduleTarget& target : targets_of(s, project)) {
      names[target.id] = target.kreta_name;
      // A case has one group row, so the target that is not a class is the group's.
      if (target.target_type != "class") group = target;
    }
    // A missing group has to stop the test here, because the lines below dereference it.
    ASSERT_TRUE(group) << c.group;
    EXPECT_EQ(group->parent_class_id ? names[*group->parent_class_id] : "", c.parent) << c.group;
    std::vector<LinkRow> links;
    std::set<std::string> own_links;
    for (const ScheduleTargetClassLink& link : links_of(s, project)) {
      // A link that is not the group's must be a class pointing at itself; its class is gathered
      // for the check after the loop.
      if (link.schedule_target_id != group->id) {
        EXPECT_EQ(link.schedule_target_id, link.class_target_id) << c.group;
        own_links.insert(names[link.class_target_id]);
        continue;
      }
      // Links the group gets automatically start unconfirmed, unlike the links of classes to
      // themselves, which the next test expects to be confirmed.
      EXPECT_FALSE(link.is_confirmed) << c.group;
      links.emplace_back(names[link.class_target_id], link.relation_type, link.confidence,
                         link.source_type.value_or(""), link.source_note.value_or(""), link.is_primary);
    }
    // The rows arrive in id order, so they are sorted to match the order in which the cases are
    // written.
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, c.links) << c.group;
    // Every class of the case needs its link to itself, also one the group has nothing to do with,
    // such as 10.A beside a group of grade 9.
    EXPECT_EQ(own_links, std::set<std::string>(c.classes.begin(), c.classes.end())) << c.group;
    // Discards the project of this case, so that the next one starts without its rows.
    s.rollback();
  }
}

// The four groups all have 9.A in their names, so a rebuild that ignored the hand-made link and
// the two states would show up as extra links to 9.A.
TEST_F(ClassLinksTest, EveryActiveClassIsLinkedToItselfAndHandMadeLinksOrStatesKeepAGroupOut) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  // Being inactive, 9.C gets no link to itself, and the C in 9.A/C latin finds no class to link.
  const std::int64_t gone = add_target(s, project, "class", "9.C", std::nullopt, false);
  const std::int64_t hand = add_target(s, project, "split_group", "9.A angol");
  const std::int64_t none = add_target(s, project, "split_group", "9.A német");
  const std::int64_t manual = add_target(s, project, "split_group", "9.A francia");
  // The parent is 9.B while the name marks 9.A and 9.C. The rebuild keeps the parent as the
  // primary link and adds 9.A beside it as a link that is not primary.
  const std::int64_t automatic = add_target(s, project, "split_group", "9.A/C latin", b);
  const TableDef& targets = require_table("schedule_targets");
  // Either state in the raw JSON, none here or manual below, keeps the rebuild from linking the
  // group, so neither id is among the expected links.
  s.update_row(targets, none, {{"raw_data_json", R"({"class_relationship_state": "none"})"}});
  s.update_row(targets, manual, {{"raw_data_json", R"({"class_relationship_state": "manual"})"}});
  // This has to come before the rebuild: with the link to 9.B in place, the name 9.A angol no
  // longer yields a link to 9.A.
  ASSERT_TRUE(add_manual_class_link(s, hand, b, Commit::no, project));

  rebuild_schedule_target_class_links(s, Commit::no, project);
  // A set of the compared columns makes the check independent of the order in which the rebuild
  // writes its rows.
  std::set<std::tuple<std::int64_t, std::int64_t, std::string, bool, bool>> links;
  for (const ScheduleTargetClassLink& link : links_of(s, project))
    links.emplace(link.schedule_target_id, link.class_target_id, link.relation_type, link.is_primary,
                  link.is_confirmed);
  const std::set<std::tuple<std::int64_t, std::int64_t, std::string, bool, bool>> expected = {
      {a, a, "direct_class", true, true},
      {b, b, "direct_class", true, true},
      {hand, b, "manually_added", false, true},
      // the parent (a link although its name marks another class) and the name's one class that exists
      {automatic, b, "direct_group_parent", true, false},
      {automatic, a, "inferred_from_name", false, false},
  };
  EXPECT_EQ(links, expected);
  // A class sees itself and the targets linked to it, whichever way the link arose: hand through
  // its manual link, automatic through its parent. The vector comparison fixes the order too.
  EXPECT_EQ(class_visible_target_ids(s, b, project), (std::vector<std::int64_t>{b, hand, automatic}));
  // An inactive class gives an empty list, and so does an id with no target in the next check;
  // neither is an error.
  EXPECT_EQ(class_visible_target_ids(s, gone, project), std::vector<std::int64_t>{});
  EXPECT_EQ(class_visible_target_ids(s, 99999, project), std::vector<std::int64_t>{});
  // A target without links has no key in the map, not even one with an empty list.
  EXPECT_EQ(class_links_by_target(s, project).count(none), 0u);
  EXPECT_EQ(class_links_for_target(s, automatic, project).size(), 2u);
}

TEST_F(ClassLinksTest, ARebuildWithNothingToChangeWritesNothingAndAConfirmationOutlastsIt) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  const std::int64_t b = add_target(s, project, "class", "9.B");
  const std::int64_t group = add_target(s, project, "split_group", "9.A/B angol");
  rebuild_schedule_target_class_links(s, Commit::yes, project);
  // Taken after the first rebuild was committed. The second rebuild runs in a new session on
  // unchanged targets and has to leave the snapshot equal.
  const auto before = snapshot();

  Session again = session();
  rebuild_schedule_target_class_links(again, Commit::yes, project);
  EXPECT_EQ(snapshot(), before);

  // Zero means not found; the assertion after the loop stops the test before the id is used.
  std::int64_t to_b = 0;
  for (const ScheduleTargetClassLink& link : links_of(again, project)) {
    if (link.schedule_target_id == group && link.class_target_id == b) to_b = link.id;
  }
  ASSERT_NE(to_b, 0);
  EXPECT_TRUE(confirm_class_link(again, to_b, project));
  rebuild_schedule_target_class_links(again, Commit::yes, project);
  const ScheduleTargetClassLink confirmed = from_row<ScheduleTargetClassLink>(
      again.get(require_table("schedule_target_class_links"), to_b).value().values());
  // The name still gives this pair, so the rebuild keeps the row under its id together with the
  // confirmed flag. The confidence stays medium, as confirming does not lift a medium link any
  // higher.
  EXPECT_TRUE(confirmed.is_confirmed);
  EXPECT_EQ(confirmed.relation_type, "inferred_from_name");
  EXPECT_EQ(confirmed.confidence, "medium");

  // A confirmed pair that the name no longer gives goes at the next rebuild.
  again.update_row(require_table("schedule_targets"), group, {{"kreta_name", "9.A angol"}});
  rebuild_schedule_target_class_links(again, Commit::yes, project);
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const ScheduleTargetClassLink& link : links_of(again, project))
    pairs.emplace(link.schedule_target_id, link.class_target_id);
  // The new name marks 9.A alone, so the link from the group to 9.B is gone although it was
  // confirmed: a confirmation outlasts rebuilds just as long as the rules still give the pair. The
  // classes keep their own links.
  EXPECT_EQ(pairs, (std::set<std::pair<std::int64_t, std::int64_t>>{{a, a}, {b, b}, {group, a}}));
}

TEST_F(ClassLinksTest, ManualLinksConfirmationAndRemoval) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t a = add_target(s, project, "class", "9.A");
  add_target(s, project, "class", "9.B");
  const std::int64_t group = add_target(s, project, "split_group", "9.A/B angol");
  // The class name is the same as in the first project, so the refusal further down can come from
  // the project alone and not from the name.
  const std::int64_t foreign = add_target(s, other, "class", "9.A");
  rebuild_schedule_target_class_links(s, Commit::no, project);
  // The link is looked up before it is turned, because its id is what proves below that the row
  // was converted and not replaced.
  std::int64_t automatic = 0;
  for (const ScheduleTargetClassLink& link : links_of(s, project)) {
    if (link.schedule_target_id == group && link.class_target_id == a) automatic = link.id;
  }
  ASSERT_NE(automatic, 0);

  // Turning the automatic link keeps its row; the group's other automatic link goes at the rebuild.
  const std::optional<ScheduleTargetClassLink> turned =
      add_manual_class_link(s, group, a, Commit::no, project);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->id, automatic);
  EXPECT_EQ(turned->relation_type, "manually_added");
  // The automatic link was medium, as the name marks two classes; a link made by hand counts as
  // high.
  EXPECT_EQ(turned->confidence, "high");
  EXPECT_EQ(turned->source_type, "user");
  EXPECT_EQ(turned->source_note, "Felhasználó által kézzel létrehozott osztálykapcsolat.");
  EXPECT_FALSE(turned->is_primary);
  EXPECT_TRUE(turned->is_confirmed);
  EXPECT_EQ(add_manual_class_link(s, group, a, Commit::no, project), turned);  // unchanged the second time
  // A hand-made link keeps the automatic rules away from the group, so this rebuild leaves the
  // turned link unchanged and does not give back the one to 9.B.
  rebuild_schedule_target_class_links(s, Commit::no, project);
  EXPECT_EQ(class_links_for_target(s, group, project), std::vector<ScheduleTargetClassLink>{*turned});

  // Refused: a second target that is not a class, missing targets, another project's class.
  const auto links_before = links_of(s, project);
  EXPECT_FALSE(add_manual_class_link(s, a, group, Commit::no, project));
  EXPECT_FALSE(add_manual_class_link(s, 99999, a, Commit::no, project));
  EXPECT_FALSE(add_manual_class_link(s, group, foreign, Commit::no, project));
  // Refused calls return nothing and must also leave the stored links as they were.
  EXPECT_EQ(links_of(s, project), links_before);

  // A low link from elsewhere is raised to medium by its confirmation.
  s.update_row(require_table("schedule_target_class_links"), automatic,
               {{"relation_type", "inferred_from_name"}, {"confidence", "low"}, {"is_confirmed", false}});
  EXPECT_TRUE(confirm_class_link(s, automatic, project));
  const auto confirmed = class_links_for_target(s, group, project);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].confidence, "medium");
  EXPECT_TRUE(confirmed[0].is_confirmed);
  EXPECT_FALSE(confirm_class_link(s, 99999, project));
  // The link exists, but it belongs to the first project; the id alone is not enough, and the same
  // holds for the removal below.
  EXPECT_FALSE(confirm_class_link(s, automatic, other));

  EXPECT_FALSE(remove_class_link(s, automatic, other));
  EXPECT_TRUE(remove_class_link(s, automatic, project));
  EXPECT_TRUE(class_links_for_target(s, group, project).empty());
  // The row is already gone, so a second removal reports false instead of failing.
  EXPECT_FALSE(remove_class_link(s, automatic, project));
}

}  // namespace
}  // namespace dorvas
