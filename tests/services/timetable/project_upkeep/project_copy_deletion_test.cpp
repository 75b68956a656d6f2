/*
 * Exercises copying a timetable project, deleting one, and deleting a single imported source from
 * one, against a real SQLite database. A test typically builds a sample school, calls the
 * operation through a Session, then checks the outcome with committed reads that go past that
 * session. Success is judged by row counts per project, by which ids the reference columns name,
 * and by SQLite's own foreign key check. Refusals and failures are judged by comparing a snapshot
 * taken before the call with one taken after a commit.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/db/school_year_scope.h"
#include "app/services/timetable/project_upkeep/project_copy.h"
#include "app/services/timetable/project_upkeep/project_deletion.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// The project-scoped tables that a copy carries over.
const char* const kCopiedTables[] = {"import_batches",
                                     "import_sources",
                                     "kreta_master_data",
                                     "schedule_targets",
                                     "schedule_target_class_links",
                                     "parallel_blocks",
                                     "parallel_block_items",
                                     "target_memberships",
                                     "timetable_teaching_assignments",
                                     "timetable_lesson_cards",
                                     "timetable_placements"};

// Turns the refusal into a value, so a test can compare the message in one expectation. The fixed
// text returned when nothing is thrown makes a missing refusal show up as a plain mismatch.
// Exceptions of other types pass through to the test.
std::string refusal_of_source(Session& s, std::int64_t project, std::string_view key) {
  try {
    delete_project_source(s, project, key);
  } catch (const TimetableError& error) {
    return error.message();
  }
  return "(no refusal)";
}

// Adds project-scoped queries and a sample school to the shared fixture. The queries take the
// project id as an argument because most tests compare two projects, or one project before and
// after a call.
class TimetableCopyTest : public TimetableProjectTest {
 protected:
  std::int64_t rows_of(const std::string& table, std::int64_t project) const {
    // SQL cannot bind a table name as a parameter, so it is joined into the text, while the
    // project id is bound. Callers pass table names written in this file.
    return committed_int("SELECT count(*) FROM " + table + " WHERE workspace_id = ?", {project});
  }

  // Ids of `table` in `project`.
  std::set<std::int64_t> ids_in(const std::string& table, std::int64_t project) const {
    std::set<std::int64_t> ids;
    for (const Row& row : db_.committed("SELECT id FROM " + table + " WHERE workspace_id = ?", {project}))
      ids.insert(std::get<std::int64_t>(row.at(0)));
    return ids;
  }

  // Every non-null value of `column` of the project's rows of `table`.
  std::set<std::int64_t> references(const std::string& table, const std::string& column,
                                    std::int64_t project) const {
    std::set<std::int64_t> ids;
    // The null filter is needed because optional references hold NULL, and std::get for an integer
    // would throw on such a value. Repeated references collapse in the set, so the result tells
    // which ids are named, not how often.
    for (const Row& row : db_.committed(
             "SELECT " + column + " FROM " + table + " WHERE workspace_id = ? AND " + column + " IS NOT NULL",
             {project}))
      ids.insert(std::get<std::int64_t>(row.at(0)));
    return ids;
  }

  static bool subset(const std::set<std::int64_t>& part, const std::set<std::int64_t>& whole) {
    // std::includes needs both ranges sorted, which std::set guarantees. An empty part counts as
    // contained in anything, so a caller that wants a meaningful result must also check that part
    // is not empty.
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
  }

  // Holds default values until build() runs, so a test must call build() before it reads
  // project_id or the shared teacher ids.
  testing::TimetableFixture school_ = {};
  void build(const testing::TimetableFixtureSize& size = testing::SMALL_SCHOOL) {
    Session s = session();
    school_ = testing::build_timetable_fixture(s, year_, "Minta", size);
    // Without this commit the school would be lost to the committed reads and to the sessions that
    // the tests open afterwards.
    s.commit();
  }
};

// Equal row counts alone would not reveal a copied row that still points at the source project, so
// this test also follows the reference columns. Deleting the source afterwards proves the
// independence from the other side.
TEST_F(TimetableCopyTest, ACopyNamesOnlyItsOwnRowsAndTheSourceThenDeletesCleanly) {
  build(testing::MEDIUM_SCHOOL);
  Session s = session();
  const TimetableWorkspace copy = duplicate_workspace(s, school_.project_id, "Minta másolat");
  EXPECT_EQ(copy.creation_mode, "copy");
  EXPECT_EQ(copy.status, "ready");
  EXPECT_EQ(copy.pending_return_route, "/timetable/editor");
  EXPECT_EQ(current_workspace_id(s), copy.id);
  // The test has not committed the session itself, so this check requires duplicate_workspace to
  // have stored the new active project, whose id is kept as decimal text.
  EXPECT_EQ(committed_setting(active_key()), std::to_string(copy.id));
  for (const char* table : kCopiedTables)
    EXPECT_EQ(rows_of(table, copy.id), rows_of(table, school_.project_id)) << table;

  // Ids owned by the copy, gathered per table. These sets are what the copy's references may point
  // into.
  const auto batches = ids_in("import_batches", copy.id);
  const auto masters = ids_in("kreta_master_data", copy.id);
  const auto targets = ids_in("schedule_targets", copy.id);
  const auto blocks = ids_in("parallel_blocks", copy.id);
  const auto assignments = ids_in("timetable_teaching_assignments", copy.id);
  const auto cards = ids_in("timetable_lesson_cards", copy.id);
  struct Reference {
    const char* table;
    const char* column;
    // A reference, not a copy, so the id sets declared above must outlive the array built from
    // them.
    const std::set<std::int64_t>& within;
  };
  // Each entry reads as: the ids in this column of this table must lie within this set. A new
  // reference column between copied tables needs an entry here, or a link back to the source
  // project would go unnoticed.
  const Reference own[] = {
      {"import_sources", "import_batch_id", batches},
      {"kreta_master_data", "import_batch_id", batches},
      {"schedule_targets", "source_id", masters},
      {"schedule_targets", "parent_class_id", targets},
      {"schedule_target_class_links", "schedule_target_id", targets},
      {"schedule_target_class_links", "class_target_id", targets},
      {"parallel_blocks", "parent_class_id", targets},
      {"parallel_block_items", "parallel_block_id", blocks},
      {"parallel_block_items", "schedule_target_id", targets},
      {"target_memberships", "schedule_target_id", targets},
      {"timetable_teaching_assignments", "import_batch_id", batches},
      {"timetable_teaching_assignments", "schedule_target_id", targets},
      {"timetable_lesson_cards", "assignment_id", assignments},
      {"timetable_lesson_cards", "schedule_target_id", targets},
      {"timetable_lesson_cards", "parallel_block_id", blocks},
      {"timetable_lesson_cards", "subject_id", masters},
      {"timetable_lesson_cards", "preferred_room_id", masters},
      {"timetable_placements", "lesson_card_id", cards},
      {"timetable_placements", "schedule_target_id", targets},
  };
  for (const Reference& reference : own) {
    const auto named = references(reference.table, reference.column, copy.id);
    // Guards the subset check below, which an empty set would pass. It also means the sample
    // school must fill each listed column at least once, which the medium size is expected to do.
    EXPECT_FALSE(named.empty()) << reference.table << "." << reference.column;
    EXPECT_TRUE(subset(named, reference.within)) << reference.table << "." << reference.column;
  }
  // Teachers shared by the school year stay shared; hand-made ones are the copy's own.
  std::set<std::int64_t> allowed_teachers = masters;
  // A card's teacher may be a master data row of the copy or one of the year's shared teachers.
  // Any other id, such as a hand-made teacher of the source project, fails the check.
  allowed_teachers.insert(school_.shared_teacher_ids.begin(), school_.shared_teacher_ids.end());
  EXPECT_TRUE(subset(references("timetable_lesson_cards", "teacher_id", copy.id), allowed_teachers));
  // Shared teachers are stored with no project id. An unchanged count shows that copying did not
  // duplicate them.
  EXPECT_EQ(committed_int("SELECT count(*) FROM kreta_master_data WHERE workspace_id IS NULL"),
            static_cast<std::int64_t>(school_.shared_teacher_ids.size()));

  // The lambda is called on the spot, so the counts date from before the source is deleted. They
  // follow the order of kCopiedTables, as the later vector does, which lets the two be compared
  // directly.
  const auto copy_rows = [&] {
    std::vector<std::int64_t> counts;
    for (const char* table : kCopiedTables) counts.push_back(rows_of(table, copy.id));
    return counts;
  }();
  Session again = session();
  const auto fallback = delete_workspace(again, school_.project_id);
  // Fatal on failure, because the next line dereferences the result.
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->id, copy.id);
  for (const char* table : kCopiedTables) EXPECT_EQ(rows_of(table, school_.project_id), 0) << table;
  std::vector<std::int64_t> after;
  for (const char* table : kCopiedTables) after.push_back(rows_of(table, copy.id));
  EXPECT_EQ(after, copy_rows);
  // SQLite returns one row per broken reference here, so an empty result means that no row in the
  // database points at a deleted one.
  EXPECT_TRUE(db_.committed("PRAGMA foreign_key_check").empty());
}

TEST_F(TimetableCopyTest, ACopyKeepsNoConflictsExportLogsOrProjectSettings) {
  build();
  {
    Session s = session();
    s.insert(require_table("timetable_conflicts"), {{"workspace_id", school_.project_id},
                                                    {"severity", std::string("Kritikus")},
                                                    {"conflict_type", std::string("teacher_collision")},
                                                    {"title", std::string("Ütközés")},
                                                    {"description", std::string("Ütközés")}});
    set_workspace_setting(s, school_.project_id, "timetable_view_date", "2026.10.05");
  }
  Session s = session();
  const TimetableWorkspace copy = duplicate_workspace(s, school_.project_id, "Másolat");
  EXPECT_EQ(rows_of("timetable_conflicts", copy.id), 0);
  // The two checks differ: the stored setting must be absent altogether, while the getter reports
  // that absence as an empty string.
  EXPECT_EQ(committed_setting(workspace_setting_key(copy.id, "timetable_view_date")), std::nullopt);
  EXPECT_EQ(get_workspace_setting(s, copy.id, "timetable_view_date"), "");
}

TEST_F(TimetableCopyTest, ACopyNeedsAFreeNameAmongAllProjectsOfTheLabel) {
  build();
  Session s = session();
  const auto before = snapshot();
  // The project is called "Minta", so these two spellings show that the comparison ignores letter
  // case and surrounding spaces.
  for (const char* name : {"minta", " MINTA "}) {
    try {
      duplicate_workspace(s, school_.project_id, name);
      // Reached only if the call did not throw. The failure is not fatal, so the second name is
      // still tried.
      ADD_FAILURE() << name;
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.message(), workspace_messages::DUPLICATE_NAME);
    }
  }
  // The name is free this time, so the unknown project id is what must cause the refusal.
  EXPECT_THROW(duplicate_workspace(s, 9999, "Új"), TimetableError);
  // Committing after the refusals is deliberate: a write left pending in the session would become
  // permanent here and show up in the snapshot.
  s.commit();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TimetableCopyTest, DeletingAProjectRemovesEveryRowItHeldAndNothingElse) {
  build();
  std::int64_t other = 0;
  {
    Session s = session();
    // A second project in the same school year serves as the control, and its row counts must come
    // through the deletion unchanged.
    other = testing::build_timetable_fixture(s, year_, "Másik", testing::SMALL_SCHOOL).project_id;
    // Export logs and settings are not in kCopiedTables, so the loops over that list would miss
    // them. They are planted here and checked separately after the deletion.
    s.insert(require_table("export_logs"), {{"export_type", std::string("kreta_timetable")},
                                            {"filename", std::string("a.xlsx")},
                                            {"path", std::string("/x/a.xlsx")},
                                            {"workspace_id", school_.project_id}});
    set_workspace_setting(s, school_.project_id, "timetable_first_period", "0");
  }
  const auto other_before = [&] {
    std::vector<std::int64_t> counts;
    for (const char* table : kCopiedTables) counts.push_back(rows_of(table, other));
    return counts;
  }();
  Session s = session();
  delete_workspace(s, school_.project_id);
  for (const char* table : kCopiedTables) EXPECT_EQ(rows_of(table, school_.project_id), 0) << table;
  EXPECT_EQ(rows_of("export_logs", school_.project_id), 0);
  EXPECT_EQ(committed_setting(workspace_setting_key(school_.project_id, "timetable_first_period")),
            std::nullopt);
  std::vector<std::int64_t> other_after;
  for (const char* table : kCopiedTables) other_after.push_back(rows_of(table, other));
  EXPECT_EQ(other_after, other_before);
  EXPECT_GT(committed_int("SELECT count(*) FROM students"), 0);  // pupils belong to the year, not the project
  EXPECT_TRUE(db_.committed("PRAGMA foreign_key_check").empty());
}

TEST_F(TimetableCopyTest, AFailedDeletionLeavesEveryRowAsItWas) {
  build();
  {
    // The project row goes last, so this failure comes after every other row of the project is gone.
    Session s = session();
    // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger and keeps the
    // earlier changes of the transaction. The rows already deleted therefore come back only if
    // delete_workspace rolls them back itself.
    s.execute_unscoped_sql(
        "CREATE TRIGGER refuse_project_delete BEFORE DELETE ON timetable_workspaces "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Commits the trigger so that it is in force for the session that attempts the deletion.
    s.commit();
  }
  const auto before = snapshot();
  Session s = session();
  // Accepts any exception type, since the failure starts in the database and is not one of the
  // refusals that carry a message for the user.
  EXPECT_ANY_THROW(delete_workspace(s, school_.project_id));
  // Would make a half-finished deletion permanent if any of it were still pending, and the
  // snapshot comparison would then fail.
  s.commit();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TimetableCopyTest, ARefusedSourceDeletionLeavesEveryTableUnchanged) {
  build();
  const auto before = snapshot();
  Session s = session();
  for (const char* key : {"kreta_classes", "kreta_groups"}) {
    try {
      delete_project_source(s, school_.project_id, key);
      ADD_FAILURE() << key;
    } catch (const TimetableError& error) {
      EXPECT_EQ(error.message(), workspace_messages::SOURCE_USED_BY_CARDS) << key;
    }
  }
  // A source this project does not have and a project that does not exist give the same message.
  // The second call uses "ttf", a key that does work for an existing project, so there the project
  // id decides.
  EXPECT_EQ(refusal_of_source(s, school_.project_id, "existing_timetable"),
            workspace_messages::SOURCE_NOT_FOUND);
  EXPECT_EQ(refusal_of_source(s, 9999, "ttf"), workspace_messages::SOURCE_NOT_FOUND);
  s.commit();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TimetableCopyTest, DeletingTheSubjectDistributionKeepsHandMadeCardsAndWaitsForItAgain) {
  build();
  const std::int64_t manual_before =
      committed_int("SELECT count(*) FROM timetable_lesson_cards WHERE source_type = 'manual'");
  // Makes sure that at least one hand-made card starts out linked to an assignment. Otherwise the
  // check that such cards lose the link but survive would prove nothing.
  ASSERT_GT(committed_int("SELECT count(*) FROM timetable_lesson_cards WHERE source_type = 'manual' AND "
                          "assignment_id IS NOT NULL"),
            0);
  Session s = session();
  EXPECT_TRUE(delete_project_source(s, school_.project_id, "ttf"));
  EXPECT_EQ(committed_int("SELECT count(*) FROM timetable_lesson_cards WHERE source_type = 'ttf'"), 0);
  // Compares the unlinked hand-made cards with the earlier total of hand-made cards. With three
  // such cards, one of them linked, the total before is 3 and the unlinked count must rise from 2
  // to 3.
  EXPECT_EQ(committed_int("SELECT count(*) FROM timetable_lesson_cards WHERE source_type = 'manual' AND "
                          "assignment_id IS NULL"),
            manual_before);
  EXPECT_EQ(rows_of("timetable_teaching_assignments", school_.project_id), 0);
  EXPECT_EQ(committed_int("SELECT count(*) FROM import_batches WHERE export_type = 'ttf'"), 0);
  EXPECT_EQ(committed_int("SELECT count(*) FROM import_sources WHERE source_key = 'ttf'"), 0);
  const TimetableWorkspace project = *find_workspace(s, school_.project_id);
  EXPECT_EQ(project.status, "awaiting_imports");
  EXPECT_EQ(project.pending_missing_sources_json, R"(["ttf"])");
  // Repeating the deletion returns false and does not throw, unlike the SOURCE_NOT_FOUND refusals
  // tested above.
  EXPECT_FALSE(delete_project_source(s, school_.project_id, "ttf"));  // nothing imported any more
  EXPECT_TRUE(db_.committed("PRAGMA foreign_key_check").empty());
}

TEST_F(TimetableCopyTest, AMasterDataSourceNoCardUsesIsDeletedWithItsTargets) {
  build();
  const std::int64_t cards = rows_of("timetable_lesson_cards", school_.project_id);
  const std::int64_t placements = rows_of("timetable_placements", school_.project_id);
  Session s = session();
  // Unlike the classes and groups, which are refused because cards use them, the rooms can go
  // while the numbers of cards and placements stay the same.
  EXPECT_TRUE(delete_project_source(s, school_.project_id, "kreta_rooms"));
  EXPECT_EQ(committed_int("SELECT count(*) FROM kreta_master_data WHERE item_type = 'room'"), 0);
  EXPECT_EQ(rows_of("timetable_lesson_cards", school_.project_id), cards);
  EXPECT_EQ(rows_of("timetable_placements", school_.project_id), placements);
  EXPECT_EQ(rows_of("timetable_conflicts", school_.project_id), 0);
  EXPECT_EQ(find_workspace(s, school_.project_id)->pending_missing_sources_json, R"(["kreta_rooms"])");
}

// Builds its project by hand instead of calling build(), as it needs one class target shared by an
// imported card and a hand-made card. Each insert returns the id that later rows refer to, so the
// order runs from master data to target, card and placement.
TEST_F(TimetableCopyTest, ExistingTimetableTargetsUsedByHandMadeCardsStay) {
  std::int64_t project = 0, target = 0;
  {
    Session s = session();
    project = create_workspace(s, "Meglévő", "existing_export").id;
    add_batch(s, project, "existing_timetable");
    const std::int64_t master =
        s.insert(require_table("kreta_master_data"),
                 {{"workspace_id", project},
                  {"item_type", std::string("class")},
                  {"name", std::string("9.a")},
                  {"raw_data_json", std::string(R"({"source_type": "existing_timetable"})")}});
    target = s.insert(require_table("schedule_targets"), {{"workspace_id", project},
                                                          {"target_type", std::string("class")},
                                                          {"name", std::string("9.a")},
                                                          {"kreta_name", std::string("9.a")},
                                                          {"source_id", master}});
    const std::int64_t imported =
        s.insert(require_table("timetable_lesson_cards"), {{"workspace_id", project},
                                                           {"source_type", std::string("orarend_import")},
                                                           {"teacher_name", std::string("T")},
                                                           {"subject_name", std::string("S")},
                                                           {"schedule_target_id", target}});
    s.insert(require_table("timetable_placements"), {{"workspace_id", project},
                                                     {"lesson_card_id", imported},
                                                     {"day", std::string("Kedd")},
                                                     {"period", std::int64_t{2}},
                                                     {"schedule_target_id", target}});
    // This card stands on the same target as the imported one. It is the row that blocks the
    // deletion, because removing the target would leave it without its class.
    s.insert(require_table("timetable_lesson_cards"), {{"workspace_id", project},
                                                       {"source_type", std::string("manual")},
                                                       {"teacher_name", std::string("T")},
                                                       {"subject_name", std::string("S")},
                                                       {"schedule_target_id", target}});
    s.commit();
  }
  const auto before = snapshot();
  Session s = session();
  EXPECT_EQ(refusal_of_source(s, project, "existing_timetable"),
            workspace_messages::SOURCE_USED_BY_MANUAL_CARDS);
  s.commit();
  EXPECT_EQ(snapshot(), before);

  Session again = session();
  // Removes the only obstacle in the same session that then deletes the source, so the second
  // attempt differs from the refused one in just this respect.
  again.execute_unscoped_sql("DELETE FROM timetable_lesson_cards WHERE source_type = 'manual'");
  EXPECT_TRUE(delete_project_source(again, project, "existing_timetable"));
  EXPECT_EQ(committed_int("SELECT count(*) FROM schedule_targets"), 0);
  EXPECT_EQ(committed_int("SELECT count(*) FROM timetable_placements"), 0);
  // A project created from an existing export goes back to waiting for that export, whereas the
  // sample school's project returns to "awaiting_imports" after losing a source.
  EXPECT_EQ(find_workspace(again, project)->status, "awaiting_existing_export");
}

}  // namespace
}  // namespace dorvas
