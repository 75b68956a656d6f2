/*
 * Checks which master rows a project sees and what is built from them: name lists, sets of
 * normalised names and the conflict snapshot. The first test applies the visibility rule to rows
 * in memory; the others insert rows, commit and read them back through the service functions. One
 * row can show up differently in each result, since name lists keep accents and letter case while
 * the sets fold both. The snapshot has to agree with the sets built directly. The last test turns
 * to schedule targets, which sort by other rules than master names.
 */
#include "app/services/timetable/targets/master_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

class MasterDataTest : public TimetableProjectTest {
 protected:
  // A row can get its owner in two ways: through the project argument, or through
  // timetable_workspace_id in the raw JSON when project is empty. An absent project or batch is
  // stored as null.
  std::int64_t add_master(Session& s, std::optional<std::int64_t> project, std::string type, std::string name,
                          std::optional<std::int64_t> batch, std::string raw = "{}", bool active = true) {
    return s.insert(require_table("kreta_master_data"),
                    {{"workspace_id", project ? Value(*project) : Value()},
                     {"import_batch_id", batch ? Value(*batch) : Value()},
                     {"item_type", std::move(type)},
                     {"name", std::move(name)},
                     {"active", active},
                     {"raw_data_json", std::move(raw)}});
  }
  std::int64_t add_target(Session& s, std::int64_t project, std::string type, std::string kreta_name,
                          bool technical = false, bool active = true) {
    return s.insert(require_table("schedule_targets"), {{"workspace_id", project},
                                                        {"target_type", std::move(type)},
                                                        {"name", kreta_name},
                                                        {"kreta_name", kreta_name},
                                                        {"is_technical", technical},
                                                        {"is_active", active}});
  }
};

TEST_F(MasterDataTest, VisibilityFollowsTheOwnerAndSharedTeachersAreSeenEverywhere) {
  // The rows of this test are never stored, so the ids 3 and 7 need no batch or project behind
  // them.
  KretaMasterData shared_teacher;
  shared_teacher.item_type = "teacher";
  shared_teacher.import_batch_id = 3;
  KretaMasterData manual_teacher = shared_teacher;
  // This teacher has neither batch nor workspace_id; its owner stands in the raw JSON alone.
  manual_teacher.import_batch_id.reset();
  manual_teacher.raw_data_json = R"({"source_type": "manual", "timetable_workspace_id": 7})";
  KretaMasterData owned_class;
  owned_class.item_type = "class";
  owned_class.import_batch_id = 3;
  owned_class.workspace_id = 7;
  KretaMasterData broken_raw = owned_class;
  broken_raw.workspace_id.reset();
  // Raw text that does not parse counts as naming no owner and raises no error. The row is then
  // hidden from project 7 but seen when no project is asked for.
  broken_raw.raw_data_json = "not json";
  struct Case {
    const KretaMasterData* row;
    std::optional<std::int64_t> project;
    bool has_projects;
    bool visible;
  };
  // The shared teacher is an import without an owner, so projects 7 and 8 both see it. The manual
  // one also lacks a workspace_id, but its JSON names 7, which hides it from 8. The class owned by
  // 7 is visible without a project when has_projects is false.
  const Case cases[] = {
      {&shared_teacher, 7, true, true},
      {&shared_teacher, 8, true, true},
      {&manual_teacher, 7, true, true},
      {&manual_teacher, 8, true, false},
      {&owned_class, 7, true, true},
      {&owned_class, 8, true, false},
      {&owned_class, std::nullopt, false, true},
      {&broken_raw, 7, true, false},
      {&broken_raw, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_master_visible_in_workspace(*c.row, c.project, c.has_projects), c.visible)
        << c.row->item_type << " " << c.row->raw_data_json << " in " << c.project.value_or(0);
  }
  EXPECT_FALSE(_master_is_manual(shared_teacher));
  EXPECT_TRUE(_master_is_manual(manual_teacher));
  KretaMasterData marked = owned_class;
  // The row keeps its batch id 3, so source_type in the JSON is enough to make a row manual.
  marked.raw_data_json = R"({"source_type": "manual"})";
  EXPECT_TRUE(_master_is_manual(marked));
}

TEST_F(MasterDataTest, NamesAndSetsOfAProjectLeaveOtherProjectsAndInactiveRowsOut) {
  Session s = session();
  const std::int64_t project = create_workspace(s, "A", "manual_empty").id;
  const std::int64_t other = create_workspace(s, "B", "manual_empty").id;
  const std::int64_t batch = add_batch(s, project, "kreta_subjects");
  // This name and the next differ in letter case alone. Both stay in the name list, but they fold
  // to the single entry enek in the subject set.
  add_master(s, project, "subject", "Ének", batch);
  add_master(s, project, "subject", "ének", batch);
  add_master(s, project, "subject", "Angol", batch);
  // A name of nothing but spaces reaches neither the list nor the set.
  add_master(s, project, "subject", "  ", batch);
  add_master(s, project, "subject", "Zene", batch, "{}", false);
  // The batch was made for the first project, but the row's own project decides, so this subject
  // stays out of the first project's list.
  add_master(s, other, "subject", "Biológia", batch);
  // Imported and without a project, so both projects see this teacher; the next one is manual and
  // its JSON ties it to the other project.
  add_master(s, std::nullopt, "teacher", "Kovács Éva", batch);
  add_master(s, std::nullopt, "teacher", "Kézi Tanár", std::nullopt,
             R"({"source_type": "manual", "timetable_workspace_id": )" + std::to_string(other) + "}");
  // Teachers also come from assignments. The outer spaces of this name are trimmed and the double
  // one collapsed; the next assignment has 0.0 hours, so its teacher is left out.
  s.insert(require_table("timetable_teaching_assignments"), {{"workspace_id", project},
                                                             {"teacher_name", std::string(" Nagy  Ádám ")},
                                                             {"subject_name", std::string("Angol")},
                                                             {"weekly_hours", 2.0}});
  s.insert(require_table("timetable_teaching_assignments"), {{"workspace_id", project},
                                                             {"teacher_name", std::string("Óra Nélkül")},
                                                             {"subject_name", std::string("Angol")},
                                                             {"weekly_hours", 0.0}});
  s.commit();

  EXPECT_EQ(master_names(s, "subject", project), (std::vector<std::string>{"Angol", "Ének", "ének"}));
  EXPECT_EQ(master_names(s, "teacher", project), (std::vector<std::string>{"Kovács Éva"}));
  // The name starting with Ké comes before the one starting with Ko, although é has a higher
  // character code than o, so this is not character code order.
  EXPECT_EQ(master_names(s, "teacher", other), (std::vector<std::string>{"Kézi Tanár", "Kovács Éva"}));
  EXPECT_EQ(timetable_teacher_names(s, project), (std::vector<std::string>{"Nagy Ádám"}));
  const MasterSets sets = _master_sets(s, project);
  EXPECT_EQ(sets.subjects, (std::unordered_set<std::string>{"angol", "enek"}));
  // The set joins both sources: one teacher comes from a shared master row, the other from an
  // assignment with hours.
  EXPECT_EQ(sets.teachers, (std::unordered_set<std::string>{"kovacs eva", "nagy adam"}));
  // A known type without rows gives an empty set, whereas an unknown type throws.
  EXPECT_TRUE(sets.of("class").empty());
  EXPECT_THROW(sets.of("book"), std::invalid_argument);
}

// The conflict snapshot builds the same sets from its one read of the master rows and the assignments it
// holds, and takes the project's own teacher and room rows from that read too.
TEST_F(MasterDataTest, TheConflictSnapshotHoldsTheSetsAndTheProjectsOwnTeachersAndRooms) {
  Session s = session();
  const std::int64_t project = create_workspace(s, "A", "manual_empty").id;
  const std::int64_t other = create_workspace(s, "B", "manual_empty").id;
  const std::int64_t batch = add_batch(s, project, "kreta_teachers");
  const std::int64_t anna = add_master(s, project, "teacher", " Kovács  Anna ", batch);
  add_master(s, project, "teacher", "Inaktív Imre", batch, "{}", false);
  const std::int64_t room = add_master(s, project, "room", "101", std::nullopt);
  // A blank room stays among the project's own rows with an empty key, but adds nothing to the
  // room set.
  const std::int64_t empty_room = add_master(s, project, "room", "  ", std::nullopt);
  add_master(s, project, "subject", "Ének", batch);
  add_master(s, project, "class", "9.A", batch);
  add_master(s, project, "group", "9.A csop1", batch);
  const std::int64_t bela = add_master(s, other, "teacher", "Nagy Béla", batch);
  const std::int64_t gym = add_master(s, other, "room", "Tornaterem", batch);
  // A shared teacher belongs in the teacher sets of both projects, yet in neither project's own
  // teacher rows.
  add_master(s, std::nullopt, "teacher", "Közös Éva", batch);
  add_master(s, std::nullopt, "teacher", "Kézi Tanár", std::nullopt,
             R"({"source_type": "manual", "timetable_workspace_id": )" + std::to_string(other) + "}");
  // Owned through the JSON alone: the room reaches the set as regi terem, but is not among the
  // project's own rooms, where the expected rows all have the project in workspace_id.
  add_master(s, std::nullopt, "room", "Régi terem", std::nullopt,
             R"({"timetable_workspace_id": )" + std::to_string(project) + "}");
  struct Assignment {
    std::int64_t project;
    std::string teacher;
    double hours;
  };
  // A teacher's name comes again on later assignments, the first of them without hours.
  for (const Assignment& a : std::vector<Assignment>{{project, " Szabó  Csaba ", 2.0},
                                                     {project, "Óra Nélkül", 0.0},
                                                     {project, "   ", 3.0},
                                                     {other, "Másik Mária", 1.5},
                                                     {project, "Ismétlő Ida", 0.0},
                                                     {project, "Ismétlő Ida", 1.0},
                                                     {project, " Szabó  Csaba ", 1.0}}) {
    s.insert(require_table("timetable_teaching_assignments"), {{"workspace_id", a.project},
                                                               {"teacher_name", a.teacher},
                                                               {"subject_name", std::string("Angol")},
                                                               {"weekly_hours", a.hours}});
  }
  s.commit();

  struct Case {
    std::int64_t project;
    std::vector<ProjectMasterRow> teachers;
    std::vector<ProjectMasterRow> rooms;
  };
  // An own row carries its id, the name exactly as stored and a key. The key is lower-cased with
  // spaces trimmed and collapsed but keeps its accents, whereas the sets drop them. Inactive rows
  // are missing.
  const std::vector<Case> cases = {
      {project, {{anna, " Kovács  Anna ", "kovács anna"}}, {{room, "101", "101"}, {empty_room, "  ", ""}}},
      {other, {{bela, "Nagy Béla", "nagy béla"}}, {{gym, "Tornaterem", "tornaterem"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, c.project);
    // The snapshot builds its sets by a separate route, so this comparison notices when a rule is
    // changed in one place and not in the other.
    EXPECT_EQ(snapshot.master_sets, _master_sets(s, c.project));
    EXPECT_EQ(snapshot.project_teachers, c.teachers);
    EXPECT_EQ(snapshot.project_rooms, c.rooms);
  }
  const TimetableConflictSnapshot first = load_timetable_conflict_snapshot(s, project);
  // A teacher with several assignments enters once, and one assignment with hours is enough even
  // if an earlier one has 0.0. A teacher with nothing but 0.0 hours stays out, and so does the
  // blank name despite its 3.0 hours.
  EXPECT_EQ(first.master_sets.teachers,
            (std::unordered_set<std::string>{"kovacs anna", "kozos eva", "szabo csaba", "ismetlo ida"}));
  EXPECT_EQ(first.master_sets.rooms, (std::unordered_set<std::string>{"101", "regi terem"}));
}

TEST_F(MasterDataTest, ActiveTargetsAreOrderedByTypeThenKretaNameInCharacterCodeOrder) {
  Session s = session();
  const std::int64_t project = create_workspace(s, "A", "manual_empty").id;
  const std::int64_t other = create_workspace(s, "B", "manual_empty").id;
  // The targets go in unsorted, so order of insertion cannot pass for the expected order.
  add_target(s, project, "split_group", "9.A angol");
  add_target(s, project, "class", "Ötödik");
  add_target(s, project, "class", "10.A");
  add_target(s, project, "class", "9.A");
  add_target(s, project, "technical_group", "Technikai", true);
  add_target(s, project, "class", "8.B", false, false);
  add_target(s, other, "class", "1.A");
  s.commit();
  // The type class sorts before split_group, which puts 9.A angol last. Within a type the text is
  // compared by code: 10.A precedes 9.A because 1 is below 9, and Ötödik follows both because Ö
  // lies above the digits. The inactive 8.B and the other project's 1.A do not appear.
  EXPECT_EQ(schedule_target_names(s, false, project),
            (std::vector<std::string>{"10.A", "9.A", "Ötödik", "9.A angol"}));
  // Passing true lets the technical target in; it comes last because technical_group sorts after
  // split_group.
  EXPECT_EQ(schedule_target_names(s, true, project),
            (std::vector<std::string>{"10.A", "9.A", "Ötödik", "9.A angol", "Technikai"}));
}

}  // namespace
}  // namespace dorvas
