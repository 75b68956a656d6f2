/*
 * Exercises how master data rows become schedule targets and how those targets are linked to
 * classes. Most tests insert master rows, run the synchronisation or the whole migration, and read
 * back targets, links and payloads; running the step again must keep the outcome. Later tests
 * change things by hand, by settling a group's classes, editing a target or removing a link, and
 * then reopen the page to see what outlasts the next rebuild. Refusals are checked by comparing
 * snapshots of the database from before and after the attempt. Sessions opened within one test
 * share its database, so the order of steps matters throughout.
 */
#include "app/services/timetable/targets/schedule_targets.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/hand_settings.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas {
namespace {

using testing::ScheduleTargetTest;

// Adds to the common fixture a way to compare row stamps, for the tests where a second run must
// not touch any row.
class ScheduleTargetsTest : public ScheduleTargetTest {
 protected:
  // The updated_at of every target, card, assignment and placement, by table and id.
  std::map<std::string, std::map<std::int64_t, Value>> stamps() const {
    std::map<std::string, std::map<std::int64_t, Value>> out;
    // Reads through db_.committed, so changes still pending in a session are not seen. Two results
    // are equal only if the same ids exist with the same stamps, so an added or deleted row shows
    // up as well as a rewritten one. A table without rows gets no entry in the map.
    for (const char* table : {"schedule_targets", "timetable_lesson_cards", "timetable_teaching_assignments",
                              "timetable_placements", "schedule_target_class_links"}) {
      for (const Row& row : db_.committed(std::string("SELECT id, updated_at FROM ") + table))
        out[table][std::get<std::int64_t>(row.at(0))] = row.at(1);
    }
    return out;
  }
};

// "5 A" and "5.A" differ only in their separator and share one canonical name, so the two rows
// must end in a single target. Its name, source id, student count and payload come from the
// deciding row as a whole, not mixed from both.
TEST_F(ScheduleTargetsTest, TwoMasterRowsOfOneCanonicalNameMakeOneTargetAndTheLastDecides) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t spaced =
      add_master(s, project, "class", "5 A", {{"Osztály neve", "5 A"}, {"Létszám", 30}});
  // The count is text with a decimal comma here, while the other row holds a plain number, so the
  // parser has to cope with both spellings.
  const std::int64_t dotted = add_master(
      s, project, "class", "5.A", {{"Osztály neve", "5.A"}, {"Létszám", "27,8"}, {"Megjegyzés", "Ősz"}});
  sync_schedule_targets_from_master_data(s, "class", project, Commit::yes);

  const std::vector<ScheduleTarget> targets = targets_of(s, project);
  ASSERT_EQ(targets.size(), 1u);
  const ScheduleTarget& target = targets[0];
  // "5 A" sorts before "5.A" by character code, so the dotted row is the last and decides.
  EXPECT_EQ(target.name, "5.A");
  EXPECT_EQ(target.kreta_name, "5.A");
  EXPECT_EQ(target.source_id, dotted);
  EXPECT_NE(target.source_id, spaced);
  EXPECT_EQ(target.source_type, "kreta_classes_export");
  EXPECT_EQ(target.target_type, "class");
  EXPECT_EQ(target.target_category, "osztály");
  // The fraction is cut, not rounded: "27,8" gives 27, where rounding would give 28.
  EXPECT_EQ(target.student_count, 27);
  EXPECT_TRUE(target.is_active);
  EXPECT_EQ(target.school_year_workspace_id, year_);
  // The payload is the deciding row's object with its keys in their original order and accents
  // unescaped. The count stays as the text "27,8"; only the student_count column holds the parsed
  // number.
  EXPECT_EQ(target.raw_data_json, R"({"Osztály neve": "5.A", "Létszám": "27,8", "Megjegyzés": "Ősz"})");
}

// The groups are inserted before the class on purpose. A synchronisation that went through the
// rows in that order and looked up parents on the way would find no 9.A yet for "9.A angol".
TEST_F(ScheduleTargetsTest, ClassesAndGroupsArrivingTogetherGiveParentsAtOnce) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  add_master(s, project, "group", "9.A angol");
  add_master(s, project, "group", "Robotika", {{"Tagok száma", "12.9"}}, true, "Technikai");
  add_master(s, project, "group", "Kórus", {{"Fő", "sok"}});
  add_master(s, project, "class", "9.A");
  // With no kind given, one call takes classes and groups together; "class" as the second argument
  // would limit it to class rows.
  sync_schedule_targets_from_master_data(s, std::nullopt, project, Commit::yes);

  std::map<std::string, ScheduleTarget> by_name;
  // Lookups with operator[] give an empty target for a missing name instead of stopping, so the
  // size check that follows is what proves the four names are present.
  for (const ScheduleTarget& target : targets_of(s, project)) by_name[target.kreta_name] = target;
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_EQ(by_name["9.A angol"].parent_class_id, by_name["9.A"].id);
  EXPECT_EQ(by_name["9.A angol"].target_type, "split_group");
  EXPECT_EQ(by_name["9.A angol"].source_type, "kreta_groups_export");
  // A category containing "technikai" makes any group technical.
  EXPECT_EQ(by_name["Robotika"].target_type, "technical_group");
  EXPECT_EQ(by_name["Robotika"].target_category, "technikai");
  EXPECT_TRUE(by_name["Robotika"].is_technical);
  // The count is read from differently named fields: "Tagok száma" here and "Fő" for the choir.
  // "12.9" is cut to 12, and a value that is no number, such as "sok", leaves the count empty
  // rather than 0.
  EXPECT_EQ(by_name["Robotika"].student_count, 12);
  EXPECT_EQ(by_name["Kórus"].student_count, std::nullopt);
  EXPECT_EQ(by_name["Kórus"].target_category, "egyeb");
  // Only the synchronisation has run at this point, so it must build the class links itself and
  // not leave them to the full migration.
  EXPECT_EQ(class_links_for_target(s, by_name["9.A angol"].id, project).size(), 1u);
}

TEST_F(ScheduleTargetsTest, TargetsFollowTheirRowsOutAndBackAndASyncWithNothingToChangeWritesNothing) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t row = add_master(s, project, "class", "9.A");
  add_master(s, project, "class", "9.B");
  const std::int64_t hand_made = add_target(s, project, "class", "Kézi osztály");
  sync_schedule_targets_from_master_data(s, std::nullopt, project, Commit::yes);
  const auto synced = snapshot();
  {
    // A fresh session makes the second run read its rows from the database instead of relying on
    // what the first session may still hold.
    Session again = session();
    sync_schedule_targets_from_master_data(again, std::nullopt, project, Commit::yes);
  }
  EXPECT_EQ(snapshot(), synced);

  // Finds the target by the master row it came from, not by name. Without a match it returns a
  // default target, and with several the first one, which is why the check after the rename goes
  // by name instead.
  const auto target_of_row = [&](Session& session) {
    for (const ScheduleTarget& target : targets_of(session, project)) {
      if (target.source_id == row) return target;
    }
    return ScheduleTarget{};
  };
  const TableDef& masters = require_table("kreta_master_data");
  // Deactivating the master row must carry over to its target without deleting it, so that the
  // same target can come back when the row is active again.
  s.update_row(masters, row, {{"active", false}});
  sync_schedule_targets_from_master_data(s, "class", project, Commit::yes);
  EXPECT_FALSE(target_of_row(s).is_active);
  EXPECT_TRUE(target(s, hand_made).is_active);  // made by hand: the synchronisation leaves it alone

  s.update_row(masters, row, {{"active", true}});
  sync_schedule_targets_from_master_data(s, "class", project, Commit::yes);
  EXPECT_TRUE(target_of_row(s).is_active);

  // Renamed: the old name's target goes inactive, the new name gets a target of its own.
  s.update_row(masters, row, {{"name", "9.C"}});
  sync_schedule_targets_from_master_data(s, "class", project, Commit::yes);
  // Comparing the whole map also proves that nothing is deleted or doubled: the rename leaves four
  // targets, with 9.A still present but inactive.
  std::map<std::string, bool> active;
  for (const ScheduleTarget& target : targets_of(s, project)) active[target.kreta_name] = target.is_active;
  EXPECT_EQ(active, (std::map<std::string, bool>{
                        {"9.A", false}, {"9.B", true}, {"9.C", true}, {"Kézi osztály", true}}));
}

TEST_F(ScheduleTargetsTest, AProjectGivenIsTheOneWorkedInAndWithoutProjectsTheRowsOfNoProject) {
  Session s = session();
  const std::int64_t first = add_project(s, "Első");
  const std::int64_t second = add_project(s, "Második");
  add_master(s, first, "class", "9.A");
  add_master(s, second, "class", "10.A");
  add_master(s, second, "group", "10.A angol");
  // Both projects have master rows, but only the one passed in may be worked on: the first stays
  // without targets, while the second gets two, 10.A and its group.
  migrate_legacy_timetable_targets(s, Commit::yes, second);
  EXPECT_TRUE(targets_of(s, first).empty());
  ASSERT_EQ(targets_of(s, second).size(), 2u);
  for (const ScheduleTargetClassLink& link : links_of(s, second)) EXPECT_EQ(link.workspace_id, second);
}

TEST_F(ScheduleTargetsTest, WithoutAProjectArgumentTheCurrentProjectIsWorkedIn) {
  Session s = session();
  const std::int64_t first = add_project(s, "Első");
  const std::int64_t second = add_project(s, "Második");
  add_master(s, first, "class", "9.A");
  add_master(s, second, "class", "10.A");
  // The result is optional and is dereferenced for the context below, so the test has to stop here
  // if the project is not found.
  const std::optional<TimetableWorkspace> current = find_workspace(s, second);
  ASSERT_TRUE(current);
  // The migration below gets no project argument, so the context set on this session is all that
  // names the second project.
  set_workspace_context(s, &*current);
  migrate_legacy_timetable_targets(s, Commit::yes);
  EXPECT_TRUE(targets_of(s, first).empty());
  ASSERT_EQ(targets_of(s, second).size(), 1u);
  EXPECT_EQ(targets_of(s, second)[0].kreta_name, "10.A");
}

TEST_F(ScheduleTargetsTest, UnreadableRawJsonReadsAsAnEmptyObject) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  add_master(s, project, "class", "9.A");
  const std::int64_t list_row = add_master(s, project, "group", "9.A angol");
  const std::int64_t broken_row = add_master(s, project, "group", "9.A német");
  const TableDef& masters = require_table("kreta_master_data");
  // "[1, 2]" is valid JSON but not an object, while the next row's text breaks off after its key
  // and does not parse. Both have to read as "{}" and neither may abort the migration of the other
  // rows.
  s.update_row(masters, list_row, {{"raw_data_json", "[1, 2]"}});
  s.update_row(masters, broken_row, {{"raw_data_json", "{\"Létszám\": "}});
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  std::map<std::string, ScheduleTarget> by_name;
  for (const ScheduleTarget& target : targets_of(s, project)) by_name[target.kreta_name] = target;
  EXPECT_EQ(by_name["9.A angol"].raw_data_json, "{}");
  EXPECT_EQ(by_name["9.A német"].raw_data_json, "{}");
  EXPECT_EQ(by_name["9.A német"].student_count, std::nullopt);

  // A payload that is no object takes the state as a fresh object; the master row likewise.
  s.update_row(require_table("schedule_targets"), by_name["9.A angol"].id, {{"raw_data_json", "\"szöveg\""}});
  // An empty class list together with the no-class flag is a valid choice. As it is also saved to
  // the master row, both payloads change, but differently: the target's holds only the state, the
  // master row's also an empty list of class names.
  EXPECT_EQ(set_group_class_relationship(s, by_name["9.A angol"].id, {}, true, true, Commit::yes, project),
            (GroupClassRelationship{true, true, {}}));
  EXPECT_EQ(target(s, by_name["9.A angol"].id).raw_data_json, R"({"class_relationship_state": "none"})");
  EXPECT_EQ(master(s, list_row).raw_data_json,
            R"({"class_relationship_state": "none", "linked_class_names": []})");
}

class NoProjectTest : public ScheduleTargetTest {};

// No project is added here, so the rows carry no project id and the migration has to match
// targets, links and assignments among the rows without one.
TEST_F(NoProjectTest, WithoutAnyProjectTheTargetsAndLinksBelongToNone) {
  Session s = session();
  add_master(s, std::nullopt, "class", "9.A");
  add_master(s, std::nullopt, "group", "9.A angol");
  TimetableTeachingAssignment assignment;
  assignment.teacher_name = "Minta Tanár";
  assignment.subject_name = "Angol";
  assignment.class_name = "9.A";
  assignment.group_name = "9.A angol";
  const std::int64_t assignment_id =
      s.insert(require_table("timetable_teaching_assignments"), to_insert_values(assignment));
  migrate_legacy_timetable_targets(s, Commit::yes);

  const std::vector<ScheduleTarget> targets = targets_of(s, std::nullopt);
  ASSERT_EQ(targets.size(), 2u);
  // One link ties the class 9.A to itself, the other ties the group "9.A angol" to it.
  EXPECT_EQ(db_.committed_count("schedule_target_class_links"), 2);
  const auto row = s.get(require_table("timetable_teaching_assignments"), assignment_id).value();
  // The assignment names both a class and a group, and the group wins. Index 1 relies on
  // targets_of listing the class before the group.
  EXPECT_EQ(row["schedule_target_id"], Value(targets[1].id));
}

// The first migration only creates the targets, so that rows can refer to them by id. The second
// one, after the assignments, cards and placement are inserted, is the one under test.
TEST_F(ScheduleTargetsTest, TheMigrationGivesAssignmentsCardsAndPlacementsTheirTargetsAndNames) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  add_master(s, project, "class", "9.A");
  add_master(s, project, "class", "9.B");
  add_master(s, project, "group", "9.B német");
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  std::map<std::string, std::int64_t> ids;
  for (const ScheduleTarget& target : targets_of(s, project)) ids[target.kreta_name] = target.id;

  const auto add_assignment = [&](std::optional<std::string> class_name,
                                  std::optional<std::string> group_name) {
    TimetableTeachingAssignment row;
    row.workspace_id = project;
    row.teacher_name = "Minta Tanár";
    row.subject_name = "Német";
    row.class_name = std::move(class_name);
    row.group_name = std::move(group_name);
    return s.insert(require_table("timetable_teaching_assignments"), to_insert_values(row));
  };
  // A card may start with a target already set, which lets the test tell apart cards matched by
  // name and cards that only need their names refreshed.
  const auto add_card = [&](std::optional<std::int64_t> target, std::optional<std::string> class_name,
                            std::optional<std::string> group_name) {
    TimetableLessonCard row;
    row.workspace_id = project;
    row.teacher_name = "Minta Tanár";
    row.subject_name = "Német";
    row.schedule_target_id = target;
    row.class_name = std::move(class_name);
    row.group_name = std::move(group_name);
    return s.insert(require_table("timetable_lesson_cards"), to_insert_values(row));
  };
  // The group name is tried first and matched without regard to case, so this row gets "9.B német"
  // although its class says 9.A. The next row's group is unknown, so it falls back to its class,
  // where "9 a" matches 9.A. The third matches nothing and stays without a target.
  const std::int64_t by_group = add_assignment("9.A", "9.B NÉMET");
  const std::int64_t by_class = add_assignment("9 a", "Ismeretlen");
  const std::int64_t unknown = add_assignment("12.X", std::nullopt);
  // Matched by its group name, this card also has its outdated class "régi" replaced by 9.B, the
  // class of that group.
  const std::int64_t group_card = add_card(std::nullopt, "régi", "9.b német");
  // This card already has a class as its target, so its names follow from that: "9 a" becomes 9.A
  // and the leftover group name is cleared.
  const std::int64_t class_card = add_card(ids["9.A"], "9 a", "maradék");
  // No target is found for 12.X, and such a card must keep the names it has, as they are all it
  // has to show.
  const std::int64_t kept_card = add_card(std::nullopt, "12.X", std::nullopt);
  // The placement is inserted without a target and names only its card, so it has to end up with
  // the target the card receives in the same migration.
  TimetablePlacement placement;
  placement.workspace_id = project;
  placement.lesson_card_id = group_card;
  placement.day = "Hétfő";
  placement.period = 1;
  const std::int64_t placement_id =
      s.insert(require_table("timetable_placements"), to_insert_values(placement));
  s.commit();

  migrate_legacy_timetable_targets(s, Commit::yes, project);
  // The value() call throws if the row is gone, so a deleted row fails the test and cannot pass as
  // an empty column.
  const auto field = [&](const char* table, std::int64_t id, const char* column) {
    return s.get(require_table(table), id).value()[column];
  };
  EXPECT_EQ(field("timetable_teaching_assignments", by_group, "schedule_target_id"), Value(ids["9.B német"]));
  EXPECT_EQ(field("timetable_teaching_assignments", by_class, "schedule_target_id"), Value(ids["9.A"]));
  EXPECT_EQ(field("timetable_teaching_assignments", unknown, "schedule_target_id"), Value());
  // Assignments keep their names; cards take their target's.
  EXPECT_EQ(field("timetable_teaching_assignments", by_group, "group_name"), Value("9.B NÉMET"));
  EXPECT_EQ(field("timetable_lesson_cards", group_card, "schedule_target_id"), Value(ids["9.B német"]));
  EXPECT_EQ(field("timetable_lesson_cards", group_card, "class_name"), Value("9.B"));
  EXPECT_EQ(field("timetable_lesson_cards", group_card, "group_name"), Value("9.B német"));
  EXPECT_EQ(field("timetable_lesson_cards", class_card, "class_name"), Value("9.A"));
  EXPECT_EQ(field("timetable_lesson_cards", class_card, "group_name"), Value());
  EXPECT_EQ(field("timetable_lesson_cards", kept_card, "class_name"), Value("12.X"));
  EXPECT_EQ(field("timetable_placements", placement_id, "schedule_target_id"), Value(ids["9.B német"]));

  // Done once, a second migration changes nothing.
  const auto migrated = snapshot();
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  EXPECT_EQ(snapshot(), migrated);
}

TEST_F(ScheduleTargetsTest, TwoMigrationsOfTheFixtureSchoolLeaveEqualLinksAndNoStampChanged) {
  Session s = session();
  const testing::TimetableFixture school =
      testing::build_timetable_fixture(s, year_, "Minta", testing::MEDIUM_SCHOOL);
  s.commit();
  migrate_legacy_timetable_targets(s, Commit::yes, school.project_id);
  const auto first_links = links_of(s, school.project_id);
  // Stamps are taken besides the links and the snapshot because a second run could write the same
  // values again; equal links alone would not show that a row had been touched.
  const auto first_stamps = stamps();
  const auto first = snapshot();
  // Without any links the comparisons after the second migration would hold trivially.
  ASSERT_FALSE(first_links.empty());

  migrate_legacy_timetable_targets(s, Commit::yes, school.project_id);
  EXPECT_EQ(links_of(s, school.project_id), first_links);
  EXPECT_EQ(stamps(), first_stamps);
  EXPECT_EQ(snapshot(), first);
}

TEST_F(ScheduleTargetsTest, AGroupsClassesAreSettledLowestIdFirstAndSavedToItsMasterRow) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t low_row = add_master(s, project, "class", "3.C");
  add_master(s, project, "class", "7.B");
  const std::int64_t group_row = add_master(s, project, "group", "Énekkar", {{"Csoport neve", "Énekkar"}});
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  std::map<std::string, ScheduleTarget> by_name;
  for (const ScheduleTarget& target : targets_of(s, project)) by_name[target.kreta_name] = target;
  const std::int64_t low = by_name["3.C"].id;
  const std::int64_t high = by_name["7.B"].id;
  // The expectations below rest on 3.C having the lower id, since the classes are ordered by id
  // and not by name or by the order given.
  ASSERT_LT(low, high);
  EXPECT_EQ(by_name["3.C"].source_id, low_row);
  const std::int64_t group = by_name["Énekkar"].id;

  // The ids go in unsorted, with one repeated and two that are not positive. {high, low, high, 0,
  // -4} has to settle as {low, high}: 0 and -4 are dropped, the repeat counts once and the rest is
  // sorted ascending. The two flags after the list say whether the group has no class and whether
  // the choice is saved to the master row.
  const GroupClassRelationship settled =
      set_group_class_relationship(s, group, {high, low, high, 0, -4}, false, true, Commit::yes, project);
  EXPECT_EQ(settled, (GroupClassRelationship{true, false, {low, high}}));
  std::vector<std::tuple<std::int64_t, std::string, std::string, std::string, std::string, bool, bool>> links;
  for (const ScheduleTargetClassLink& link : class_links_for_target(s, group, project))
    links.emplace_back(link.class_target_id, link.relation_type, link.confidence,
                       link.source_type.value_or(""), link.source_note.value_or(""), link.is_primary,
                       link.is_confirmed);
  const std::string note = "Felhasználó által jóváhagyott csoport–osztály kapcsolat.";
  // The lowest id becomes the primary link and also the group's parent class; the other class gets
  // the same kind of link without being primary.
  EXPECT_EQ(links, (decltype(links){{low, "manually_added", "high", "user", note, true, true},
                                    {high, "manually_added", "high", "user", note, false, true}}));
  EXPECT_EQ(target(s, group).parent_class_id, low);
  // The master row stores class names, not ids, and keeps its own fields. The key
  // class_relationship_state appears only when the choice is "no class".
  EXPECT_EQ(master(s, group_row).raw_data_json,
            R"({"Csoport neve": "Énekkar", "linked_class_names": ["3.C", "7.B"]})");

  // The hand-made links keep the next page load's rebuild away.
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  EXPECT_EQ(group_class_relationship(s, group, project), settled);
  // A class counts as resolved with an empty list: its link to itself is not reported as a class
  // of a group.
  EXPECT_EQ(group_class_relationship(s, low, project), (GroupClassRelationship{true, false, {}}));
  // Reading the relationship of an unknown id gives the default value, whereas setting one is
  // refused with an error.
  EXPECT_EQ(group_class_relationship(s, 99999, project), GroupClassRelationship{});
}

TEST_F(ScheduleTargetsTest, NoClassSavedToTheMasterRowSurvivesSynchronisationAndUnsavedItDoesNot) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  add_master(s, project, "class", "9.A");
  const std::int64_t saved_row = add_master(s, project, "group", "9.A angol");
  add_master(s, project, "group", "9.A német");
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  std::map<std::string, std::int64_t> ids;
  for (const ScheduleTarget& target : targets_of(s, project)) ids[target.kreta_name] = target.id;
  // Both groups start out linked by name. Without that, the end of the test could not show a
  // relationship that had been cleared and then returned.
  ASSERT_TRUE(group_class_relationship(s, ids["9.A angol"], project).resolved);

  // The two calls differ only in the last flag, which saves the choice to the master row for the
  // first group and not for the second. Right after the calls both read the same.
  EXPECT_EQ(set_group_class_relationship(s, ids["9.A angol"], {}, true, true, Commit::yes, project),
            (GroupClassRelationship{true, true, {}}));
  EXPECT_EQ(set_group_class_relationship(s, ids["9.A német"], {}, true, false, Commit::yes, project),
            (GroupClassRelationship{true, true, {}}));
  EXPECT_EQ(target(s, ids["9.A angol"]).parent_class_id, std::nullopt);
  EXPECT_EQ(master(s, saved_row).raw_data_json,
            R"({"class_relationship_state": "none", "linked_class_names": []})");

  // Two rounds, because the first could still find state left by the calls above, while the second
  // sees only what a migration itself leaves behind.
  for (int round = 0; round < 2; ++round) migrate_legacy_timetable_targets(s, Commit::yes, project);
  EXPECT_EQ(group_class_relationship(s, ids["9.A angol"], project), (GroupClassRelationship{true, true, {}}));
  // The choice was never saved to this group's master row, so the migration infers 9.A from the
  // name "9.A német" again.
  EXPECT_EQ(group_class_relationship(s, ids["9.A német"], project),
            (GroupClassRelationship{true, false, {ids["9.A"]}}));
}

TEST_F(ScheduleTargetsTest, AHandMadeGroupIsSettledWithoutAMasterRow) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  std::vector<std::int64_t> classes;
  for (const char* name : {"1.A", "2.A", "3.A", "4.A"})
    classes.push_back(add_target(s, project, "class", name));
  // Neither the classes nor the group come from master data here, so there is no master row into
  // which the choice could be saved.
  const std::int64_t group = add_target(s, project, "group", "Kézi csoport");
  s.commit();
  const std::int64_t masters = db_.committed_count("kreta_master_data");

  // Saving to the master row is requested but has no row to go to. The call must still settle the
  // links, without creating a master row or writing into the target's own payload.
  const GroupClassRelationship settled =
      set_group_class_relationship(s, group, {classes[3], classes[1]}, false, true, Commit::yes, project);
  EXPECT_EQ(settled, (GroupClassRelationship{true, false, {classes[1], classes[3]}}));
  EXPECT_EQ(target(s, group).parent_class_id, classes[1]);
  EXPECT_EQ(target(s, group).raw_data_json, "{}");
  EXPECT_EQ(db_.committed_count("kreta_master_data"), masters);
  // The rebuild infers links from names and parents, but it must leave a group alone once its
  // classes are settled by hand.
  rebuild_schedule_target_class_links(s, Commit::yes, project);
  EXPECT_EQ(group_class_relationship(s, group, project), settled);
}

TEST_F(ScheduleTargetsTest, EveryRefusalOfARelationshipLeavesEveryRowAsItWas) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  add_master(s, project, "class", "9.A");
  add_master(s, project, "class", "9.B");
  add_master(s, project, "group", "9.A angol");
  migrate_legacy_timetable_targets(s, Commit::yes, project);
  std::map<std::string, std::int64_t> ids;
  for (const ScheduleTarget& target : targets_of(s, project)) ids[target.kreta_name] = target.id;
  // The inactive class and the two targets of the other project are real rows with plausible
  // names, so only a check of state and project can turn them down.
  const std::int64_t inactive = add_target(s, project, "class", "9.C", std::nullopt, false);
  const std::int64_t foreign_class = add_target(s, other, "class", "9.A");
  const std::int64_t foreign_group = add_target(s, other, "group", "9.A angol");
  s.commit();
  const auto before = snapshot();

  struct Case {
    std::int64_t target;
    std::vector<std::int64_t> classes;
    bool no_class;
    std::string_view message;
  };
  const std::int64_t group = ids["9.A angol"];
  // The first three cases fail on the target: an unknown id, a class, and a group of another
  // project. Then come classes together with "no class", and no choice at all, where {0, -1}
  // counts as empty because ids that are not positive are dropped. In the last four, one
  // unsuitable id is enough to refuse the whole call, even beside a valid one such as 9.A.
  const Case cases[] = {
      {99999, {ids["9.A"]}, false, GROUP_NOT_FOUND_MESSAGE},
      {ids["9.A"], {ids["9.B"]}, false, GROUP_NOT_FOUND_MESSAGE},
      {foreign_group, {ids["9.A"]}, false, GROUP_NOT_FOUND_MESSAGE},
      {group, {ids["9.B"]}, true, CLASSES_AND_NO_CLASS_MESSAGE},
      {group, {}, false, NO_CHOICE_MESSAGE},
      {group, {0, -1}, false, NO_CHOICE_MESSAGE},
      {group, {ids["9.A"], inactive}, false, CLASS_NOT_IN_PROJECT_MESSAGE},
      {group, {ids["9.A"], foreign_class}, false, CLASS_NOT_IN_PROJECT_MESSAGE},
      {group, {group}, false, CLASS_NOT_IN_PROJECT_MESSAGE},
      {group, {ids["9.B"], 99999}, false, CLASS_NOT_IN_PROJECT_MESSAGE},
  };
  for (const Case& c : cases) {
    // A session for each case keeps pending writes of one refused attempt from being committed or
    // hidden by the next.
    Session attempt = session();
    try {
      set_group_class_relationship(attempt, c.target, c.classes, c.no_class, true, Commit::yes, project);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    attempt.commit();  // whatever it wrote before refusing would now be kept
    EXPECT_EQ(snapshot(), before) << c.message;
  }
}

TEST_F(ScheduleTargetsTest, ATargetEditReclassifiesTechnicalGroups) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t parent = add_target(s, project, "class", "9.A");
  const std::int64_t group = add_target(s, project, "club_group", "Napközi 1");
  // Reads the row again on each call, so every comparison sees what the last edit stored.
  const auto fields = [&] {
    const ScheduleTarget row = target(s, group);
    return std::make_tuple(row.target_type, row.target_category.value_or(""), row.is_technical, row.is_active,
                           row.parent_class_id);
  };
  // The technical flag alone decides here: a blank category becomes "technikai" and the type
  // changes from "club_group" to "technical_group".
  update_schedule_target(s, group, parent, "  ", true, true, project);
  EXPECT_EQ(fields(), std::make_tuple(std::string("technical_group"), std::string("technikai"), true, true,
                                      std::optional<std::int64_t>(parent)));
  // Still of category "technikai": classified again, it stays technical.
  update_schedule_target(s, group, std::nullopt, "", false, true, project);
  EXPECT_EQ(fields(), std::make_tuple(std::string("technical_group"), std::string("technikai"), true, true,
                                      std::optional<std::int64_t>()));
  // The category is trimmed and turned into its known key, so " Napközi  " is stored as "napkozi".
  // Leaving the technical category makes the type "group"; the earlier "club_group" does not come
  // back.
  update_schedule_target(s, group, std::nullopt, " Napközi  ", false, false, project);
  EXPECT_EQ(fields(), std::make_tuple(std::string("group"), std::string("napkozi"), false, false,
                                      std::optional<std::int64_t>()));
  update_schedule_target(s, 99999, parent, "x", true, true, project);  // ignored
  // A category that matches no known key is kept as typed, capital and accent included.
  update_schedule_target(s, group, std::nullopt, "Saját", false, true, project);
  EXPECT_EQ(fields(), std::make_tuple(std::string("group"), std::string("Saját"), false, true,
                                      std::optional<std::int64_t>()));
}

// A school whose classes and groups come from master data, synchronised once, as the target page finds it.
class HandSettingsTest : public ScheduleTargetsTest {
 protected:
  void SetUp() override {
    ScheduleTargetsTest::SetUp();
    Session s = session();
    project_ = add_project(s, "Órarend");
    // The names are chosen so that the groups find their classes in different ways: "9.A angol"
    // and "9.A/B angol" by class name, "9. évfolyam német" by grade (9.A and 9.B, not 10.A),
    // "Angol 1. csoport" only through its "Osztály" field, and "Kórus" not at all.
    for (const char* name : {"9.A", "9.B", "10.A"}) add_master(s, project_, "class", name);
    angol_row_ = add_master(s, project_, "group", "9.A angol", {{"Létszám", 14}});
    add_master(s, project_, "group", "9.A/B angol");
    add_master(s, project_, "group", "9. évfolyam német");
    add_master(s, project_, "group", "Angol 1. csoport", {{"Osztály", "9.B"}});
    add_master(s, project_, "group", "Kórus");
    open_page(s);
  }

  // What the target page does whenever it is opened: the migration, with its synchronisation and rebuild.
  void open_page(Session& s) const { migrate_legacy_timetable_targets(s, Commit::yes, project_); }

  // A missing name is reported as a failure without stopping the test, and the 0 returned then
  // matches no target.
  std::int64_t id(Session& s, const std::string& name) const {
    for (const ScheduleTarget& target : targets_of(s, project_)) {
      if (target.kreta_name == name) return target.id;
    }
    ADD_FAILURE() << "no target " << name;
    return 0;
  }

  // The edited fields as the page shows them: type, category, technical, active, parent's KRÉTA name.
  using Fields = std::tuple<std::string, std::string, bool, bool, std::string>;
  // The parent is given by name so that expected values can be written as literals; an empty
  // string stands for no parent.
  Fields fields(Session& s, const std::string& name) const {
    const ScheduleTarget row = target(s, id(s, name));
    std::string parent;
    if (row.parent_class_id) parent = target(s, *row.parent_class_id).kreta_name;
    return {row.target_type, row.target_category.value_or(""), row.is_technical, row.is_active, parent};
  }

  // The group's links as (class, relation type, primary).
  std::set<std::tuple<std::string, std::string, bool>> links(Session& s, const std::string& name) const {
    // A set, so the expectations do not depend on the order in which links are read or made.
    std::set<std::tuple<std::string, std::string, bool>> out;
    for (const ScheduleTargetClassLink& link : class_links_for_target(s, id(s, name), project_))
      out.emplace(target(s, link.class_target_id).kreta_name, link.relation_type, link.is_primary);
    return out;
  }

  // Empty when the two are not linked, which lets a test tell a missing link from an unknown
  // target; the latter is already reported by id().
  std::optional<std::int64_t> link_id(Session& s, const std::string& group, const std::string& klass) const {
    for (const ScheduleTargetClassLink& link : class_links_for_target(s, id(s, group), project_)) {
      if (link.class_target_id == id(s, klass)) return link.id;
    }
    return std::nullopt;
  }

  std::int64_t project_ = 0, angol_row_ = 0;
};

// The fault the office met: "szakkör" and parent 9.B were answered as saved and the next page load wrote the
// master row's values back. Each edit now outlasts two page loads, the fields it leaves as the row gives
// them follow the row, and an edit back to the row's values drops the hand setting.
TEST_F(HandSettingsTest, ATargetEditOutlastsThePageBeingOpenedAgainUntilTheUserChangesIt) {
  struct Edit {
    const char* name;
    const char* target;
    std::optional<const char*> parent;  // KRÉTA name of the parent class chosen
    const char* category;
    bool technical;
    bool active;
    Fields expected;
    const char* hand_set;  // the payload's hand-set fields afterwards, "" when none
  };
  // The edits run in this order on one database and build on each other: "a parent taken away"
  // starts from the first edit, and the last two undo earlier ones. The payload lists only what
  // differs from the master row. A null parent records that a parent was removed, while a missing
  // key means the row decides. "Angol 1. csoport" has no stored parent, since its "Osztály" field
  // yields a link only, so choosing none there records nothing.
  const Edit edits[] = {
      {"category and parent set",
       "9.A angol",
       "9.B",
       "szakkor",
       false,
       true,
       {"split_group", "szakkor", false, true, "9.B"},
       R"({"target_category": "szakkor", "parent_class": "9.B"})"},
      {"no parent where the name gives one",
       "9.A/B angol",
       std::nullopt,
       "idegen_nyelv_bontas",
       false,
       true,
       {"split_group", "idegen_nyelv_bontas", false, true, ""},
       R"({"parent_class": null})"},
      {"a parent taken away",
       "9.A angol",
       std::nullopt,
       "szakkor",
       false,
       true,
       {"split_group", "szakkor", false, true, ""},
       R"({"target_category": "szakkor", "parent_class": null})"},
      {"made technical",
       "Kórus",
       std::nullopt,
       "egyeb",
       true,
       true,
       {"technical_group", "technikai", true, true, ""},
       R"({"target_type": "technical_group", "target_category": "technikai", "is_technical": true})"},
      {"made inactive",
       "Angol 1. csoport",
       std::nullopt,
       "idegen_nyelv_bontas",
       false,
       false,
       {"split_group", "idegen_nyelv_bontas", false, false, ""},
       R"({"is_active": false})"},
      {"class given a category",
       "10.A",
       std::nullopt,
       "egyeb",
       false,
       true,
       {"class", "egyeb", false, true, ""},
       R"({"target_category": "egyeb"})"},
      {"back to the row's values",
       "9.A angol",
       "9.A",
       "idegen_nyelv_bontas",
       false,
       true,
       {"split_group", "idegen_nyelv_bontas", false, true, "9.A"},
       ""},
      {"active again",
       "Angol 1. csoport",
       std::nullopt,
       "idegen_nyelv_bontas",
       false,
       true,
       {"split_group", "idegen_nyelv_bontas", false, true, ""},
       ""},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    Session s = session();
    const std::optional<std::int64_t> parent =
        edit.parent ? std::optional<std::int64_t>(id(s, *edit.parent)) : std::nullopt;
    ASSERT_TRUE(update_schedule_target(s, id(s, edit.target), parent, edit.category, edit.technical,
                                       edit.active, project_));
    EXPECT_EQ(fields(s, edit.target), edit.expected);
    // Checked right after the edit and again after two openings, as the first opening could keep a
    // value that the second one overwrites.
    for (int load = 0; load < 2; ++load) open_page(s);
    EXPECT_EQ(fields(s, edit.target), edit.expected);
    const nlohmann::ordered_json payload =
        raw_json_object(target(s, id(s, edit.target)).raw_data_json.value_or(""));
    // Both sides are parsed and dumped compactly, so spacing does not matter but the order of keys
    // does. An edit back to the row's values must remove the key itself: an empty object left
    // behind would dump as "{}" and not match "".
    EXPECT_EQ(payload.contains("hand_set") ? payload["hand_set"].dump(-1) : "",
              edit.hand_set[0] ? nlohmann::ordered_json::parse(edit.hand_set).dump(-1) : "");
  }

  // A hand-set category leaves the rest to the row: its new student count arrives, and the parent it
  // gives makes the group's primary link.
  Session s = session();
  update_schedule_target(s, id(s, "9.A angol"), id(s, "9.B"), "szakkor", false, true, project_);
  // Changes the master row directly, as new master data would, while the hand-set category and
  // parent are in force. The count must go from 14 to 16 without disturbing either.
  s.update_row(require_table("kreta_master_data"), angol_row_,
               {{"raw_data_json", std::string(R"({"Létszám": 16})")}});
  open_page(s);
  EXPECT_EQ(fields(s, "9.A angol"), (Fields{"split_group", "szakkor", false, true, "9.B"}));
  EXPECT_EQ(target(s, id(s, "9.A angol")).student_count, 16);
  // The chosen parent does not displace what the name says: 9.A stays linked from "9.A angol" but
  // gives up the primary place to 9.B.
  EXPECT_EQ(links(s, "9.A angol"),
            (std::set<std::tuple<std::string, std::string, bool>>{{"9.A", "inferred_from_name", false},
                                                                  {"9.B", "direct_group_parent", true}}));
  // The master row itself is never written by an edit.
  EXPECT_EQ(master(s, angol_row_).raw_data_json, R"({"Létszám": 16})");
}

TEST_F(HandSettingsTest, AnEditWithAParentThatIsNoActiveClassOfTheProjectIsRefusedUnchanged) {
  Session s = session();
  const std::int64_t other = add_project(s, "Másik");
  const std::int64_t foreign = add_target(s, other, "class", "9.C");
  const std::int64_t inactive = add_target(s, project_, "class", "9.D", std::nullopt, false);
  s.commit();
  const auto before = snapshot();
  const std::int64_t group = id(s, "9.A angol");
  // The candidates are a class of another project, an inactive class, a group of this project and
  // an id that does not exist. The last is spelled std::int64_t{99999} because the elements of a
  // braced list in a range-for must share one type.
  for (const std::int64_t parent : {foreign, inactive, id(s, "Kórus"), std::int64_t{99999}}) {
    Session attempt = session();
    try {
      update_schedule_target(attempt, group, parent, "szakkor", false, true, project_);
      ADD_FAILURE() << "accepted parent " << parent;
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.what(), PARENT_CLASS_NOT_FOUND_MESSAGE);
    }
    // Committing after the refusal makes any half-done write visible to the snapshot below.
    attempt.commit();
    EXPECT_EQ(snapshot(), before) << parent;
  }
  // A target that is unknown, or belongs to another project, is answered with false and no
  // exception; only an unsuitable parent throws.
  EXPECT_FALSE(update_schedule_target(s, 99999, std::nullopt, "szakkor", false, true, project_));
  EXPECT_FALSE(update_schedule_target(s, foreign, std::nullopt, "szakkor", false, true, project_));
  EXPECT_EQ(snapshot(), before);
}

// A removed link is not made again by whichever rule made it, nor replaced by a weaker rule's links,
// however often the page is opened; linking the class again by hand, choosing it as the parent or
// settling the group's classes with it ends the removal.
TEST_F(HandSettingsTest, ARemovedLinkOutlastsThePageBeingOpenedAgainUntilLinkedByHand) {
  using Links = std::set<std::tuple<std::string, std::string, bool>>;
  struct Case {
    const char* group;
    const char* removed_class;
    Links before;
    Links after;
  };
  // Covers links made from the name, from the "Osztály" field and from the grade. After its
  // removal "9.A angol" has no links at all: the grade 9 in its name must not step in with 9.B.
  // Where a group had two links, the other one stays with its type and primary mark unchanged.
  const Case cases[] = {
      {"9.A angol", "9.A", {{"9.A", "inferred_from_name", true}}, {}},
      {"9.A/B angol",
       "9.B",
       {{"9.A", "inferred_from_name", true}, {"9.B", "inferred_from_name", false}},
       {{"9.A", "inferred_from_name", true}}},
      {"Angol 1. csoport", "9.B", {{"9.B", "direct_group_parent", true}}, {}},
      {"9. évfolyam német",
       "9.A",
       {{"9.A", "inferred_from_grade", false}, {"9.B", "inferred_from_grade", false}},
       {{"9.B", "inferred_from_grade", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    Session s = session();
    EXPECT_EQ(links(s, c.group), c.before);
    const std::optional<std::int64_t> link = link_id(s, c.group, c.removed_class);
    ASSERT_TRUE(link);
    ASSERT_TRUE(remove_class_link(s, *link, project_));
    for (int load = 0; load < 2; ++load) open_page(s);
    EXPECT_EQ(links(s, c.group), c.after);
    // The target remembers removals by class name, and only the removed class may be listed.
    EXPECT_EQ(removed_class_links(target(s, id(s, c.group))), std::vector<std::string>{c.removed_class});
  }

  Session s = session();
  // By hand again: the removal is forgotten, and removing the hand-made link is remembered in its turn.
  ASSERT_TRUE(add_manual_class_link(s, id(s, "9.A angol"), id(s, "9.A"), Commit::yes, project_));
  EXPECT_TRUE(removed_class_links(target(s, id(s, "9.A angol"))).empty());
  open_page(s);
  // A link added singly by hand is not primary, unlike the first one made when a group's classes
  // are settled together.
  EXPECT_EQ(links(s, "9.A angol"), (Links{{"9.A", "manually_added", false}}));
  ASSERT_TRUE(remove_class_link(s, link_id(s, "9.A angol", "9.A").value(), project_));
  open_page(s);
  EXPECT_EQ(links(s, "9.A angol"), Links{});

  // Chosen as the parent, or among the settled classes: linked again.
  update_schedule_target(s, id(s, "Angol 1. csoport"), id(s, "9.B"), "idegen_nyelv_bontas", false, true,
                         project_);
  open_page(s);
  EXPECT_EQ(links(s, "Angol 1. csoport"), (Links{{"9.B", "direct_group_parent", true}}));
  EXPECT_TRUE(removed_class_links(target(s, id(s, "Angol 1. csoport"))).empty());
  // Here 9.B was the removed class; naming it among the settled classes brings it back, and 9.A is
  // primary as the lower id.
  set_group_class_relationship(s, id(s, "9.A/B angol"), {id(s, "9.A"), id(s, "9.B")}, false, true,
                               Commit::yes, project_);
  open_page(s);
  EXPECT_EQ(links(s, "9.A/B angol"),
            (Links{{"9.A", "manually_added", true}, {"9.B", "manually_added", false}}));
  EXPECT_TRUE(removed_class_links(target(s, id(s, "9.A/B angol"))).empty());

  // A class's link to itself is made again: its lessons always show in its own view.
  ASSERT_TRUE(remove_class_link(s, link_id(s, "10.A", "10.A").value(), project_));
  open_page(s);
  EXPECT_TRUE(link_id(s, "10.A", "10.A"));
  EXPECT_TRUE(removed_class_links(target(s, id(s, "10.A"))).empty());
}

}  // namespace
}  // namespace dorvas
