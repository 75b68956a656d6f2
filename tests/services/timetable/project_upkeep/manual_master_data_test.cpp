/*
 * Checks the hand-kept master data of a timetable project: saving, renaming, deactivating and
 * restoring items, and the overview and counts made from them. The helpers insert rows directly
 * and leave the commit to the test, while the saving calls commit on their own; committed reads
 * then show what was stored. A second project and rows without a project show which rows are
 * visible, and a snapshot taken before refused saves shows that they write nothing. The last
 * fixture follows classes and groups on to their schedule targets and conflicts.
 */
#include "app/services/timetable/project_upkeep/manual_master_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/db/school_year_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

class ManualMasterDataTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Tavasz", "manual_empty").id;
    // Rows put into this project must not show up in the first one or be changed through it.
    other_ = create_workspace(s, "Ősz", "manual_empty").id;
    // One batch serves for imported rows of every kind, although it is a class batch.
    batch_ = add_batch(s, project_, "kreta_classes");
    s.commit();
  }

  std::int64_t master(Session& s, std::optional<std::int64_t> project, std::string type, std::string name,
                      bool manual, bool active = true) {
    // The flag sets two marks together: a hand-made row has the manual source in its JSON and no
    // batch, an imported one has an empty object and a batch.
    const std::string raw = manual ? R"({"source_type": "manual"})" : "{}";
    return s.insert(require_table("kreta_master_data"),
                    {{"workspace_id", project ? Value(*project) : Value()},
                     {"import_batch_id", manual ? Value() : Value(batch_)},
                     {"item_type", std::move(type)},
                     {"name", std::move(name)},
                     {"active", active},
                     {"raw_data_json", raw}});
  }
  // Without a source id the target belongs to no master row, which lets a test tell targets and
  // master rows apart in the overview and the counts.
  std::int64_t target(Session& s, std::string type, std::string name, std::optional<std::int64_t> source,
                      bool active = true) {
    return s.insert(require_table("schedule_targets"), {{"workspace_id", project_},
                                                        {"target_type", std::move(type)},
                                                        {"name", name},
                                                        {"kreta_name", name},
                                                        {"source_type", std::string("kreta_classes_export")},
                                                        {"source_id", source ? Value(*source) : Value()},
                                                        {"is_active", active}});
  }
  std::int64_t assignment(Session& s, std::string teacher, std::string subject,
                          std::optional<std::int64_t> target_id = std::nullopt, std::string class_name = "") {
    return s.insert(require_table("timetable_teaching_assignments"),
                    {{"workspace_id", project_},
                     {"teacher_name", std::move(teacher)},
                     {"subject_name", std::move(subject)},
                     {"schedule_target_id", target_id ? Value(*target_id) : Value()},
                     {"class_name", class_name.empty() ? Value() : Value(class_name)},
                     {"weekly_hours", 2.0}});
  }
  std::int64_t card(Session& s, std::string teacher, std::string subject,
                    std::optional<std::int64_t> target_id = std::nullopt, std::string room = "",
                    std::string class_name = "") {
    return s.insert(require_table("timetable_lesson_cards"),
                    {{"workspace_id", project_},
                     {"teacher_name", std::move(teacher)},
                     {"subject_name", std::move(subject)},
                     {"schedule_target_id", target_id ? Value(*target_id) : Value()},
                     {"preferred_room_name", room.empty() ? Value() : Value(room)},
                     {"class_name", class_name.empty() ? Value() : Value(class_name)}});
  }
  // Every placement gets Monday's first period; several for one card differ in id and, if given,
  // in target and room.
  std::int64_t placement(Session& s, std::int64_t card_id, std::optional<std::int64_t> target_id,
                         std::string room = "") {
    return s.insert(require_table("timetable_placements"),
                    {{"workspace_id", project_},
                     {"lesson_card_id", card_id},
                     {"schedule_target_id", target_id ? Value(*target_id) : Value()},
                     {"day", std::string("Hétfő")},
                     {"period", std::int64_t{1}},
                     {"room_name", room.empty() ? Value() : Value(room)}});
  }

  std::vector<std::string> committed_texts(const std::string& sql) const {
    std::vector<std::string> out;
    for (const Row& row : db_.committed(sql)) out.push_back(std::get<std::string>(row.at(0)));
    return out;
  }

  ManualMasterInput input(std::string type, std::string name) const {
    ManualMasterInput in;
    in.item_type = std::move(type);
    in.name = std::move(name);
    return in;
  }

  // Returns a reference into the caller's vector, which must outlive it. An absent kind throws, so
  // no test goes on with a wrong section.
  const ManualMasterSection& section(const std::vector<ManualMasterSection>& sections,
                                     std::string_view kind) {
    for (const ManualMasterSection& s : sections) {
      if (s.item_type == kind) return s;
    }
    throw std::logic_error("no section");
  }

  std::int64_t project_ = 0;
  std::int64_t other_ = 0;
  std::int64_t batch_ = 0;
};

TEST_F(ManualMasterDataTest, ANewItemIsHandMadeInTheProjectAndTheNameOfADeactivatedOneBringsItBack) {
  Session s = session();
  // Outer spaces are cut from the name before it is stored.
  const SavedMasterItem room = save_manual_master_data(s, input("room", "  101 "), project_);
  EXPECT_FALSE(room.dorvas_reactivated);
  EXPECT_EQ(room.item.name, "101");
  EXPECT_EQ(room.item.workspace_id, project_);
  EXPECT_EQ(room.item.import_batch_id, std::nullopt);
  EXPECT_EQ(room.item.school_year, "");
  // The JSON marks the row as hand-made and names its kind and project; the exact text is
  // compared, so key order matters.
  EXPECT_EQ(room.item.raw_data_json,
            R"({"source_type": "manual", "created_in": "timetable_settings", "item_type": "room", )"
            R"("timetable_workspace_id": )" +
                std::to_string(project_) + "}");

  // A new session per step sees the step before only because the calls commit.
  Session d = session();
  EXPECT_TRUE(deactivate_manual_master_data(d, room.item.id, project_));
  Session again = session();
  const SavedMasterItem back = save_manual_master_data(again, input("room", "101"), project_);
  EXPECT_TRUE(back.dorvas_reactivated);
  // The name 101 belongs to the inactive row, so that row is switched on again with its id and no
  // second one is written, as the count of 1 confirms.
  EXPECT_EQ(back.item.id, room.item.id);
  EXPECT_TRUE(back.item.active);
  EXPECT_EQ(committed_int("SELECT count(*) FROM kreta_master_data"), 1);
}

TEST_F(ManualMasterDataTest, RenamingASubjectOnlyInTheDistributionRenamesItsAssignmentsAndCards) {
  Session s = session();
  assignment(s, "Kiss Éva", "Matek");
  // Differs from Matek in case and outer spaces, yet is renamed with it.
  assignment(s, "Nagy Ádám", "  MATEK ");
  assignment(s, "Nagy Ádám", "Fizika");
  card(s, "Kiss Éva", "matek");
  s.commit();
  ManualMasterInput rename = input("subject", "Matematika");
  // The subject has no master row and so no id; the old name says what to rename.
  rename.original_name = "Matek";
  rename.category = "Reál";
  Session w = session();
  const SavedMasterItem saved = save_manual_master_data(w, rename, project_);
  // No master row is made: the returned item just carries the requested name and category, and the
  // table stays empty.
  EXPECT_FALSE(saved.has_row());
  EXPECT_EQ(saved.item.name, "Matematika");
  EXPECT_EQ(saved.item.category, "Reál");
  EXPECT_EQ(committed_texts("SELECT subject_name FROM timetable_teaching_assignments ORDER BY id"),
            (std::vector<std::string>{"Matematika", "Matematika", "Fizika"}));
  EXPECT_EQ(committed_texts("SELECT subject_name FROM timetable_lesson_cards"),
            (std::vector<std::string>{"Matematika"}));
  EXPECT_EQ(committed_int("SELECT count(*) FROM kreta_master_data"), 0);
}

TEST_F(ManualMasterDataTest, RenamingAHandMadeClassKeepsItsTargetAndRenamesTheClassOnItsLessons) {
  Session s = session();
  const std::int64_t row = master(s, project_, "class", "5.a", true);
  // This target is tied to the class row by its source id; the one for 6.a has none and must stay
  // as it is.
  const std::int64_t own = target(s, "class", "5.a", row);
  const std::int64_t other_class = target(s, "class", "6.a", std::nullopt);
  // Lessons hold the class name as text beside the target id, so renaming the target alone would
  // leave the old name on them.
  assignment(s, "Kiss Éva", "Matek", own, "5.a");
  card(s, "Kiss Éva", "Matek", own, "", "5.a");
  card(s, "Kiss Éva", "Matek", other_class, "", "6.a");
  s.commit();
  ManualMasterInput rename = input("class", "5.A emelt");
  rename.item_id = row;
  Session w = session();
  const SavedMasterItem saved = save_manual_master_data(w, rename, project_);
  EXPECT_EQ(saved.item.id, row);
  EXPECT_EQ(saved.item.name, "5.A emelt");
  // The renamed target is still first by id, and there are still two, so it was changed in place.
  EXPECT_EQ(committed_texts("SELECT kreta_name FROM schedule_targets ORDER BY id"),
            (std::vector<std::string>{"5.A emelt", "6.a"}));
  EXPECT_EQ(committed_texts("SELECT class_name FROM timetable_lesson_cards ORDER BY id"),
            (std::vector<std::string>{"5.A emelt", "6.a"}));
  EXPECT_EQ(committed_texts("SELECT class_name FROM timetable_teaching_assignments"),
            (std::vector<std::string>{"5.A emelt"}));
}

// A saved placeholder is no namesake of every name without Latin letters; a name in any script is still
// refused when its person is there already.
TEST_F(ManualMasterDataTest, NamesOfEveryScriptAreTheirOwnAndTheirNamesakesAreRefused) {
  for (const char* name : {"???", "Владимир Иванов", "王小明", "Ελένη Παπαδοπούλου", "Kiss Anna"}) {
    Session s = session();
    EXPECT_EQ(save_manual_master_data(s, input("teacher", name), project_).item.name, name);
  }
  // Upper case, outer spaces and missing Greek accents do not make a new name, and the placeholder
  // is refused as a namesake of itself.
  for (const char* name : {"ВЛАДИМИР ИВАНОВ", " 王小明 ", "ΕΛΕΝΗ ΠΑΠΑΔΟΠΟΥΛΟΥ", "KISS ANNA", "???"}) {
    Session s = session();
    try {
      save_manual_master_data(s, input("teacher", name), project_);
      ADD_FAILURE() << name << " saved";
    } catch (const TimetableError& e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with("Már létezik „")) << e.what();
    }
    s.rollback();
  }
  // Five accepted names, and no row from the five refusals.
  EXPECT_EQ(committed_int("SELECT count(*) FROM kreta_master_data WHERE item_type = 'teacher'"), 5);
}

TEST_F(ManualMasterDataTest, RefusedSavesWriteNothing) {
  Session s = session();
  // A row without a project is visible in this one but cannot be changed from it.
  const std::int64_t shared = master(s, std::nullopt, "teacher", "Kiss Éva", false);
  const std::int64_t others = master(s, other_, "room", "202", true);
  const std::int64_t teacher = master(s, project_, "teacher", "Nagy Ádám", true);
  // An imported room blocks a hand-made one of the same name just as well.
  master(s, project_, "room", "101", false);
  const std::int64_t imported_class = master(s, project_, "class", "5.a", false);
  assignment(s, "Nagy Ádám", "Matek");
  // This teacher exists only in the distribution, without a master row.
  assignment(s, "Szabó Béla", "Fizika");
  s.commit();
  struct Case {
    const char* what;
    ManualMasterInput in;
    std::string message;
  };
  ManualMasterInput unknown = input("building", "A");
  // A lone dash counts as no name.
  ManualMasterInput blank = input("room", " - ");
  ManualMasterInput missing = input("room", "103");
  missing.item_id = 999999;
  // The id exists but belongs to a class, so asking for a room finds nothing.
  ManualMasterInput wrong_kind = input("room", "5.b");
  wrong_kind.item_id = imported_class;
  // Another project's row gives the same message as an id that does not exist.
  ManualMasterInput hidden = input("room", "203");
  hidden.item_id = others;
  ManualMasterInput shared_teacher = input("teacher", "Kiss Éva Mária");
  shared_teacher.item_id = shared;
  ManualMasterInput duplicate = input("room", "  101 ");
  // Matches Szabó Béla without regard to case or accents, while the message quotes the name as
  // typed.
  ManualMasterInput distribution_name = input("teacher", "szabo bela");
  distribution_name.item_id = teacher;
  // A class needs a row to be renamed by; the old name alone is enough for a subject, as the
  // rename test above shows, but not here.
  ManualMasterInput no_class_row = input("class", "7.c");
  no_class_row.original_name = "7.b";
  const std::vector<Case> cases = {
      {"unknown kind", unknown, "Ismeretlen törzsadat típus."},
      {"empty name", blank, "A név megadása kötelező."},
      {"no such row", missing, "A törzsadat nem található."},
      {"a row of another kind", wrong_kind, "A törzsadat nem található."},
      {"another project's row", hidden, "A törzsadat nem található."},
      {"a shared teacher", shared_teacher,
       "Ez a törzsadat nem ehhez az órarendhez tartozik, ezért itt nem módosítható."},
      {"an active namesake", duplicate, "Már létezik „101” nevű terem ebben az órarendben."},
      {"a teacher of the distribution", distribution_name,
       "Már létezik „szabo bela” nevű tanár ebben az órarendben."},
      {"renaming a class without a row", no_class_row,
       "A módosítandó projekt-helyi törzsadat nem található."},
  };
  // Taken after the setup is committed, so it is the state each refusal has to leave.
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session w = session();
    try {
      save_manual_master_data(w, c.in, project_);
      ADD_FAILURE() << "saved";
    } catch (const TimetableError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Drops what the refused save may have left pending; the comparison then shows that it
    // committed nothing before it refused.
    w.rollback();
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ManualMasterDataTest, OnlyVisibleHandMadeRowsAreDeactivatedAndRestoredAndANamesakeBlocksRestoring) {
  Session s = session();
  const std::int64_t imported = master(s, project_, "room", "101", false);
  const std::int64_t others = master(s, other_, "room", "101", true);
  // Inactive, and no active room has its name, so it can come back.
  const std::int64_t own = master(s, project_, "room", "102", true, false);
  const std::int64_t blocked = master(s, project_, "room", "101", true, false);
  s.commit();
  Session w = session();
  // An imported row, another project's row and an unknown id each give false and no exception.
  EXPECT_FALSE(deactivate_manual_master_data(w, imported, project_));
  EXPECT_FALSE(deactivate_manual_master_data(w, others, project_));
  EXPECT_FALSE(deactivate_manual_master_data(w, 999999, project_));
  EXPECT_EQ(restore_manual_master_data(w, imported, project_), std::nullopt);
  const auto restored = restore_manual_master_data(w, own, project_);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->active);
  try {
    // The active namesake is the imported room 101, so imported rows count in this check too.
    restore_manual_master_data(w, blocked, project_);
    ADD_FAILURE() << "restored beside an active namesake";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "Már van aktív, azonos nevű terem ebben az órarendben.");
  }
  // The restored room 102 stays active after this rollback, because the restore had already
  // committed.
  w.rollback();
  EXPECT_EQ(committed_int("SELECT active FROM kreta_master_data WHERE id = ?", {blocked}), 0);
  EXPECT_EQ(committed_int("SELECT active FROM kreta_master_data WHERE id = ?", {own}), 1);
}

TEST_F(ManualMasterDataTest, TheOverviewListsRowsWithTheirSourceUsageAndClasses) {
  Session s = session();
  const std::int64_t shared = master(s, std::nullopt, "teacher", "Kiss Éva", false);
  const std::int64_t class_row = master(s, project_, "class", "5.a", false);
  const std::int64_t group_row = master(s, project_, "group", "5.a angol", true);
  master(s, project_, "room", "Zöld terem", true, false);
  master(s, project_, "room", "Kék terem", false, false);  // inactive and imported: not listed
  master(s, other_, "room", "Piros terem", true);
  master(s, project_, "subject", "Ének", true);
  master(s, project_, "subject", "Ábrázolás", false);
  const std::int64_t class_target = target(s, "class", "5.a", class_row);
  const std::int64_t second_class = target(s, "class", "5.b", std::nullopt);
  const std::int64_t group_target = target(s, "group", "5.a angol", group_row);
  const auto link = [&](std::int64_t class_id, std::string confidence) {
    s.insert(require_table("schedule_target_class_links"), {{"workspace_id", project_},
                                                            {"schedule_target_id", group_target},
                                                            {"class_target_id", class_id},
                                                            {"relation_type", std::string("direct")},
                                                            {"confidence", std::move(confidence)}});
  };
  // 5.b is linked with high confidence and 5.a with low, which decides the group's classes below.
  link(second_class, "high");
  link(class_target, "low");
  assignment(s, "kiss éva", "Matek", class_target, "5.a");
  assignment(s, "Nagy Ádám", "Ének", group_target);
  const std::int64_t first = card(s, "Kiss Éva", "Matek", class_target, "Zöld terem");
  card(s, "Nagy Ádám", "Ének", group_target);
  // The room matches by name without regard to case; the second placement names no room.
  placement(s, first, class_target, "zöld terem");
  placement(s, first, class_target);
  s.commit();

  Session r = session();
  const std::vector<ManualMasterSection> sections = manual_master_overview(r, project_);
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_EQ(sections[0].item_type, "class");
  EXPECT_EQ(sections[4].type->label, "Termek");

  const ManualMasterSection& classes = section(sections, "class");
  ASSERT_EQ(classes.rows.size(), 1u);
  const ManualMasterRow& row = classes.rows[0];
  EXPECT_EQ(row.source_label, "Importált");
  // An imported row of the project can be edited but not deleted.
  EXPECT_TRUE(row.editable);
  EXPECT_FALSE(row.deletable);
  EXPECT_EQ(row.linked_class_ids, (std::vector<std::int64_t>{class_target}));
  // Cards: the class's one card; placements: two; relationships: its assignment and the group's link to it.
  EXPECT_EQ(row.usage, (MasterUsage{1, 2, 2, true}));
  // Both class targets are listed here, though only 5.a has a master row and so a line of its own.
  ASSERT_EQ(classes.classes.size(), 2u);

  const ManualMasterSection& groups = section(sections, "group");
  ASSERT_EQ(groups.rows.size(), 1u);
  EXPECT_EQ(groups.rows[0].linked_class_ids, (std::vector<std::int64_t>{second_class}))
      << "only the high link";
  EXPECT_EQ(groups.rows[0].linked_class_id, second_class);
  EXPECT_EQ(groups.rows[0].linked_class_names, (std::vector<std::string>{"5.b"}));
  EXPECT_EQ(groups.manual_count, 1);

  const ManualMasterSection& teachers = section(sections, "teacher");
  std::vector<std::string> teacher_names;
  for (const ManualMasterRow& t : teachers.rows) teacher_names.push_back(t.item.name + "/" + t.source_label);
  // Nagy Ádám has no master row and comes from the lessons, hence TTF; kiss éva in the assignment
  // adds no second line.
  EXPECT_EQ(teacher_names, (std::vector<std::string>{"Kiss Éva/Importált", "Nagy Ádám/TTF"}));
  EXPECT_FALSE(teachers.rows[0].editable) << "a shared teacher";
  EXPECT_EQ(teachers.rows[0].item.id, shared);
  // One card, its two placements, and one assignment as the relationship.
  EXPECT_EQ(teachers.rows[0].usage, (MasterUsage{1, 2, 1, true}));
  // A teacher without a master row shows empty usage, even with an assignment and a card.
  EXPECT_EQ(teachers.rows[1].usage, MasterUsage{});

  const ManualMasterSection& subjects = section(sections, "subject");
  std::vector<std::string> subject_names;
  for (const ManualMasterRow& t : subjects.rows) subject_names.push_back(t.item.name);
  // Á sorts with A and É with E, before M; by character code both would come after it. Matek has
  // no master row and is added from the lessons.
  EXPECT_EQ(subject_names, (std::vector<std::string>{"Ábrázolás", "Ének", "Matek"})) << "Hungarian order";
  EXPECT_EQ(subjects.manual_count, 1);
  // Ábrázolás and Matek, which has no row, are counted as imported.
  EXPECT_EQ(subjects.imported_count, 2);

  const ManualMasterSection& rooms = section(sections, "room");
  // Zöld terem is inactive, Kék terem is inactive and imported, and Piros terem belongs to the
  // other project.
  EXPECT_TRUE(rooms.rows.empty());
  ASSERT_EQ(rooms.inactive_rows.size(), 1u);
  EXPECT_EQ(rooms.inactive_rows[0].item.name, "Zöld terem");
  EXPECT_EQ(rooms.inactive_rows[0].usage, (MasterUsage{1, 1, 0, true}))
      << "the card, and one placement by name";
}

TEST_F(ManualMasterDataTest, CountsAndSummaryOfAProject) {
  Session s = session();
  master(s, std::nullopt, "teacher", "Kiss Éva", false);
  master(s, project_, "teacher", "Nagy Ádám", true);
  master(s, other_, "teacher", "Szabó Béla", true);
  master(s, project_, "room", "101", true);
  master(s, project_, "room", "102", true, false);
  assignment(s, "KISS ÉVA", "Matek");
  assignment(s, "Tóth Imre", "Fizika");
  const std::int64_t t = target(s, "class", "5.a", std::nullopt);
  target(s, "class", "5.b", std::nullopt, false);
  const std::int64_t placed = card(s, "Kiss Éva", "Matek", t);
  card(s, "Kiss Éva", "Matek", t);
  card(s, "Kiss Éva", "Matek", t);
  s.commit();
  Session r = session();
  // The three teachers are Kiss Éva, Nagy Ádám and, from the distribution, Tóth Imre. KISS ÉVA is
  // the first one again, and Szabó Béla is in the other project. The class target has no master
  // row, subjects named only in the distribution do not count, and room 102 is inactive.
  EXPECT_EQ(master_counts(r, project_),
            (std::map<std::string, std::int64_t>{
                {"teacher", 3}, {"class", 0}, {"group", 0}, {"subject", 0}, {"room", 1}}));
  EXPECT_EQ(timetable_summary(r, project_), (TimetableSummary{1, 2, 3, 0, 3, 0, 0})) << "nothing placed";
  // Both placements belong to the same card, so the placement count goes from 0 to 2 while the
  // unplaced cards go from 3 to 2, not to 1.
  placement(r, placed, t);
  placement(r, placed, t);
  // Inserted through the reading session and not committed, so the summary below has to run in
  // that session too.
  r.insert(require_table("timetable_conflicts"), {{"workspace_id", project_},
                                                  {"severity", std::string("Kritikus")},
                                                  {"conflict_type", std::string("teacher_collision")},
                                                  {"title", std::string("x")},
                                                  {"description", std::string("x")}});
  EXPECT_EQ(timetable_summary(r, project_), (TimetableSummary{1, 2, 3, 2, 2, 1, 0}));
  EXPECT_EQ(timetable_available_teacher_names(r, project_),
            (std::vector<std::string>{"Kiss Éva", "Nagy Ádám", "Tóth Imre"}))
      << "one row per teacher, in the master's spelling";
  EXPECT_EQ(timetable_teacher_ids_by_name(r, project_).size(), 1u) << "only the project's own teacher row";
}

TEST_F(ManualMasterDataTest, TheOverviewRunsTheSameNumberOfStatementsForASmallAndALargeProject) {
  // An equal count for two sizes shows that the overview does not query row by row.
  std::vector<std::uint64_t> counts;
  for (const auto& size : {testing::SMALL_SCHOOL, testing::MEDIUM_SCHOOL}) {
    Session s = session();
    const auto school =
        testing::build_timetable_fixture(s, year_, "Méret " + std::to_string(size.cards), size);
    s.commit();
    // Counts in a session of its own, and from a starting value, so the statements that build the
    // school stay out.
    Session counted = session();
    const std::uint64_t before = counted.statement_count();
    const auto sections = manual_master_overview(counted, school.project_id);
    // Makes sure the overview listed every class, so the count belongs to the full work.
    EXPECT_EQ(section(sections, "class").rows.size(), static_cast<std::size_t>(size.classes));
    counts.push_back(counted.statement_count() - before);
  }
  EXPECT_EQ(counts[0], counts[1]);
}

}  // namespace
}  // namespace dorvas

namespace dorvas {
namespace {

// Hand-made classes and groups through their whole road: the target synchronisation makes their targets,
// a saved group settles its classes, deactivating a class takes its target out at once, and every change
// regenerates the project's conflicts.
class ManualMasterTargetsTest : public ManualMasterDataTest {
 protected:
  // Works on committed data, so the save must have committed the target along with the master row.
  std::int64_t target_of(std::int64_t master_id) const {
    return committed_int("SELECT id FROM schedule_targets WHERE source_id = ?", {master_id});
  }
};

TEST_F(ManualMasterTargetsTest, AGroupSavedWithTwoClassesGetsBothWithTheLowestAsPrimary) {
  Session s = session();
  // 7.B is saved before 3.A to give it the lower id, though its name sorts later.
  const std::int64_t first = save_manual_master_data(s, input("class", "7.B"), project_).item.id;
  const std::int64_t second = save_manual_master_data(s, input("class", "3.A"), project_).item.id;
  const std::int64_t seven = target_of(first);
  const std::int64_t three = target_of(second);
  ASSERT_LT(seven, three);
  ManualMasterInput group = input("group", "Vegyes kórus");
  // Passed with the higher id first; the stored order must come from the ids.
  group.linked_class_ids = std::vector<std::int64_t>{three, seven};
  const std::int64_t group_row = save_manual_master_data(s, group, project_).item.id;
  const std::int64_t group_target = target_of(group_row);
  const GroupClassRelationship relationship = group_class_relationship(s, group_target, project_);
  EXPECT_TRUE(relationship.resolved);
  EXPECT_FALSE(relationship.no_class);
  EXPECT_EQ(relationship.class_target_ids, (std::vector<std::int64_t>{seven, three}));
  // The saved master row names both classes, lowest id first, so the choice outlasts synchronisation.
  EXPECT_EQ(
      db_.committed("SELECT raw_data_json FROM kreta_master_data WHERE id = ?", {group_row}).at(0).at(0),
      Value(std::string(R"({"source_type": "manual", "created_in": "timetable_settings", "item_type": )"
                        R"("group", "timetable_workspace_id": )") +
            std::to_string(project_) + R"(, "linked_class_names": ["7.B", "3.A"]})"));
  // Primary goes to the lowest target id, neither to the first one passed nor to the first by
  // name.
  EXPECT_EQ(
      committed_int("SELECT class_target_id FROM schedule_target_class_links WHERE schedule_target_id = ? "
                    "AND is_primary = 1",
                    {group_target}),
      seven);

  // Saved without a class, the group belongs to none, and the next synchronisation keeps that.
  ManualMasterInput alone = input("group", "Napközi 1");
  const std::int64_t alone_target = target_of(save_manual_master_data(s, alone, project_).item.id);
  // The save has already made the target; this further run checks that synchronising again does
  // not undo the choice.
  sync_schedule_targets_from_master_data(s, std::nullopt, project_);
  const GroupClassRelationship none = group_class_relationship(s, alone_target, project_);
  // Resolved and without a class is a settled answer, which is why two separate flags are checked.
  EXPECT_TRUE(none.resolved);
  EXPECT_TRUE(none.no_class);
  EXPECT_TRUE(none.class_target_ids.empty());
}

TEST_F(ManualMasterTargetsTest, ADeactivatedClassTakesItsTargetOutAndItsCardsCountAsWithoutTarget) {
  Session s = session();
  const std::int64_t row = save_manual_master_data(s, input("class", "5.C"), project_).item.id;
  const std::int64_t own = target_of(row);
  const std::int64_t lesson = card(s, "Kiss Éva", "Matek", own, "", "5.C");
  s.commit();
  // Reads the table anew each time, because the calls in between regenerate the conflicts.
  const auto missing_target_rows = [&] {
    return committed_int(
        "SELECT COUNT(*) FROM timetable_conflicts WHERE conflict_type = 'missing_schedule_target' AND "
        "lesson_card_id = ?",
        {lesson});
  };
  ASSERT_TRUE(deactivate_manual_master_data(s, row, project_));
  EXPECT_EQ(committed_int("SELECT is_active FROM schedule_targets WHERE id = ?", {own}), 0);
  // The card still names the inactive target, so restoring the class is enough to give it a valid
  // target again.
  EXPECT_EQ(committed_int("SELECT schedule_target_id FROM timetable_lesson_cards WHERE id = ?", {lesson}),
            own);
  // The test does not regenerate conflicts itself, so this row comes from the deactivation.
  EXPECT_EQ(missing_target_rows(), 1);
  ASSERT_TRUE(restore_manual_master_data(s, row, project_));
  EXPECT_EQ(committed_int("SELECT is_active FROM schedule_targets WHERE id = ?", {own}), 1);
  EXPECT_EQ(missing_target_rows(), 0);
}

}  // namespace
}  // namespace dorvas
