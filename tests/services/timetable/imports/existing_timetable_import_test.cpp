/*
 * Checks how a timetable workbook is taken over into a project: what the review reports, what the
 * commit writes or refuses, and how the repair brings hidden imported cards back. Tests build a
 * workbook from Lesson values, pass it to the review or the import in a session, and then read the
 * committed rows through db_, so a change that was never committed is not seen. Refused imports
 * are mostly checked by comparing a snapshot of the database from before with one from after. The
 * later tests add several spellings of one name and a round trip through the KRÉTA export.
 */
#include "app/services/timetable/imports/existing_timetable_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/services/timetable/cards/placed_lessons.h"
#include "app/services/timetable/exports/kreta_export.h"
#include "app/services/timetable/imports/existing_timetable_review.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/projects/import_batches.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/views/printable_timetable.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/app_home.h"
#include "tests/support/process_cpu_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using Cells = std::vector<Value>;
using testing::TimetableProjectTest;

Value text_value(std::string value) { return Value(std::move(value)); }
// An absent value becomes an empty Value, so a lesson without class, group or room has no text in
// that cell. This differs from an empty string, which would still be a text.
Value opt(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }

// One lesson of a test workbook; the defaults make a weekly 9.A lesson valid all year.
struct Lesson {
  std::string teacher = "Kiss Anna";
  std::string subject = "Matematika";
  std::optional<std::string> class_name = "9.A";
  std::optional<std::string> group_name;
  std::string day = "Hétfő";
  // Kept as a Value because it goes into the sheet as it stands: a number stays a number, while
  // the other fields are written as text.
  Value period = Value(std::int64_t{1});
  std::optional<std::string> room = "101";
  std::string week = "Minden héten";
  // These dates lie in 2024/2025, while the project covers 2026.09.01 to 2027.06.18. A test can
  // therefore tell whether a date in the result came from the file or from the project.
  std::string start = "2024.09.02";
  std::string end = "2025.06.13";
};

// The cells have no names, so their order must be that of TIMETABLE_EXPORT_HEADERS, which
// workbook() writes above them. A field moved here without its header would be read as another
// column.
Cells cells_of(const Lesson& lesson) {
  return {text_value(lesson.start),
          text_value(lesson.end),
          text_value(lesson.week),
          text_value(lesson.day),
          lesson.period,
          opt(lesson.class_name),
          opt(lesson.group_name),
          text_value(lesson.subject),
          text_value(lesson.teacher),
          opt(lesson.room)};
}

// A placed lesson as the tests compare them.
using LessonView = std::tuple<std::string, std::int64_t, std::string, std::string, std::string, std::string,
                              std::string>;  // day, period, teacher, subject, target, room, week type

class ExistingTimetableImportTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Átvett órarend", "manual_empty").id;
  }

  // The headers take sheet row 1, so the lesson at index i stands in row i + 2. Tests count on
  // this: excluded_source_rows {2, 3} means the first two lessons. Two calls with the same name
  // give the same path, so a test that needs two files at once must name the second one.
  std::filesystem::path workbook(const std::vector<Lesson>& lessons,
                                 const std::string& name = "orarend.xlsx") {
    std::vector<Cells> rows;
    Cells headers;
    for (std::string_view header : TIMETABLE_EXPORT_HEADERS) headers.emplace_back(std::string(header));
    rows.push_back(std::move(headers));
    for (const Lesson& lesson : lessons) rows.push_back(cells_of(lesson));
    const auto path = dir_.path() / name;
    testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), rows}});
    return path;
  }

  ExistingTimetableReview review(const std::filesystem::path& path, bool create_batch = false) {
    Session s = session();
    ExistingTimetableReview out =
        existing_timetable_import_review(s, path, project_, std::nullopt, create_batch);
    // The review itself only flushes its batch. Without this commit a later import in another
    // session could not be given the batch id.
    s.commit();
    return out;
  }

  ImportBatch import(const std::filesystem::path& path, std::string_view strategy = "replace",
                     const ExistingTimetableAnswers& answers = {}) {
    Session s = session();
    // Passes no batch id, so this helper does not continue a waiting batch from a review. Tests
    // that need that call import_existing_timetable themselves with the id of the reviewed batch.
    return import_existing_timetable(s, path, project_, std::nullopt, strategy, Commit::yes, answers);
  }

  // Turns the result into one text, the refusal message or "imported", so that a table of cases
  // can compare both outcomes in the same way. An exception of another type is not caught and
  // fails the test.
  std::string import_error(const std::filesystem::path& path, const ExistingTimetableAnswers& answers = {},
                           std::string_view strategy = "replace") {
    try {
      import(path, strategy, answers);
    } catch (const TimetableError& e) {
      return e.what();
    }
    return "imported";
  }

  // A master row of the project from a KRÉTA master-data import.
  std::int64_t add_master(const std::string& type, const std::string& name, bool active = true) {
    Session s = session();
    // The batch type is built from the item type, so a teacher gets "kreta_teacher". The row
    // belongs to that batch and not to a timetable takeover, which matters in the tests where the
    // import must leave another source's inactive row as it is.
    const std::int64_t batch = add_batch(s, project_, "kreta_" + type);
    const std::int64_t id = s.insert(require_table("kreta_master_data"), {{"workspace_id", project_},
                                                                          {"import_batch_id", batch},
                                                                          {"item_type", type},
                                                                          {"name", name},
                                                                          {"active", active}});
    s.commit();
    return id;
  }

  // Gives one entry per placement: a card without a placement is missing, and one with two appears
  // twice. The card's own target is taken before the placement's, and a missing target or room
  // becomes an empty text. The source is matched with LIKE, so "%" takes the cards of any source
  // that is not null.
  std::vector<LessonView> lessons(std::int64_t project, const std::string& source = "orarend_import") const {
    std::vector<LessonView> out;
    for (const Row& row :
         db_.committed("SELECT p.day, p.period, c.teacher_name, c.subject_name, COALESCE(t.kreta_name, ''), "
                       "COALESCE(p.room_name, ''), p.week_type FROM timetable_placements p JOIN "
                       "timetable_lesson_cards c "
                       "ON c.id = p.lesson_card_id LEFT JOIN schedule_targets t ON t.id = "
                       "COALESCE(c.schedule_target_id, "
                       "p.schedule_target_id) WHERE p.workspace_id = ? AND c.source_type LIKE ?",
                       {project, source})) {
      out.emplace_back(std::get<std::string>(row.at(0)), std::get<std::int64_t>(row.at(1)),
                       std::get<std::string>(row.at(2)), std::get<std::string>(row.at(3)),
                       std::get<std::string>(row.at(4)), std::get<std::string>(row.at(5)),
                       std::get<std::string>(row.at(6)));
    }
    // Sorting makes the result independent of the order the database returns. Days sort as text
    // and not by weekday, so Csütörtök comes before Hétfő; expected lists must be written in that
    // order.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Returns the raw rows in the order of the query, so a caller that compares two results needs an
  // ORDER BY if the order matters.
  std::vector<std::vector<Value>> values(const std::string& sql) const {
    std::vector<std::vector<Value>> out;
    for (const Row& row : db_.committed(sql)) out.push_back(row.values());
    return out;
  }

  // Counts the imported cards of the whole database, not of project_ alone. That is enough where a
  // test imports into a single project.
  std::int64_t imported_cards() const {
    return committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE source_type = 'orarend_import'");
  }

  testing::TempDir dir_;
  std::int64_t project_ = 0;
};

// ---- Review ----

TEST_F(TimetableProjectTest, TheReviewNeedsAProject) {
  testing::TempDir dir;
  const auto path = dir.path() / "orarend.xlsx";
  // The sheet holds one header cell and no lesson. The expected message speaks of the project,
  // which shows that the missing project is reported before the content is judged.
  testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), {{text_value("Tanár")}}}});
  Session s = session();
  try {
    existing_timetable_import_review(s, path);
    FAIL() << "reviewed";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "Az órarend importálásához válasszon órarendprojektet.");
  }
}

TEST_F(ExistingTimetableImportTest, AWorkbookWithSkippedRowsAloneHasNothingToReview) {
  Lesson saturday;
  // The import takes no Saturday lessons. The sole row is skipped, so nothing is left to review,
  // and the call is refused even though it asked for a batch.
  saturday.day = "Szombat";
  Session s = session();
  try {
    existing_timetable_import_review(s, workbook({saturday}), project_, std::nullopt, true);
    FAIL() << "reviewed";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "Az órarend export nem tartalmaz feldolgozható órarendi sorokat.");
  }
}

TEST_F(ExistingTimetableImportTest, TheReviewMapsNamesAndGroupsAndRecordsAWaitingBatch) {
  add_master("teacher", "Kiss Anna");
  // Both room names reduce to the key "101", as do the two spellings in the file. The file's room
  // therefore has two candidates, and the review cannot choose between them.
  const std::int64_t room_a = add_master("room", "101");
  const std::int64_t room_b = add_master("room", "101.");
  add_master("subject", "Fizika", false);  // inactive: no candidate
  Lesson math;
  Lesson group_lesson;
  group_lesson.subject = "Angol";
  group_lesson.class_name.reset();
  group_lesson.group_name = "Szakkör";
  group_lesson.room = "101.";
  Lesson split;
  split.subject = "Fizika";
  split.group_name = "9.A fizika 1";
  Lesson saturday;
  saturday.day = "Szombat";
  Lesson trip;
  trip.subject = "Erdei iskola";
  // The lessons land in rows 2 to 6, so the Saturday lesson is row 5 and the trip row 6.
  const auto path = workbook({math, group_lesson, split, saturday, trip});

  const ExistingTimetableReview first = review(path, true);
  ASSERT_TRUE(first.batch);
  EXPECT_EQ(first.batch->status, "Ellenőrzendő");
  // The batch counts all the rows read, five, with the Saturday row among them. The review's own
  // row_count below holds the usable rows, which makes four.
  EXPECT_EQ(first.batch->row_count, 5);
  EXPECT_EQ(first.batch->skipped_count, 1);
  EXPECT_EQ(first.batch->export_type, "existing_timetable");
  EXPECT_EQ(first.row_count, 4);
  // The range offered is the project's, not the 2024/2025 one written in the file.
  EXPECT_EQ(first.target_validity,
            (std::vector<std::pair<std::string, std::string>>{{"2026.09.01", "2027.06.18"}}));
  EXPECT_EQ(first.target_school_year, "2026/2027");

  std::vector<std::tuple<std::string, std::string, std::string, std::string>> mappings;
  for (const auto& mapping : first.mappings)
    mappings.emplace_back(mapping.item_type, mapping.source_name, mapping.status, mapping.target_name);
  // The order is part of the result: teachers, subjects, rooms, classes, groups, with the names
  // sorted inside each type. "101" and "101." from the file share one entry. Fizika counts as new
  // because the project's row of that name is inactive.
  EXPECT_EQ(mappings, (std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
                          {"teacher", "Kiss Anna", "Egyezés", "Kiss Anna"},
                          {"subject", "Angol", "Új cél-tanévi adat", "Angol"},
                          {"subject", "Erdei iskola", "Új cél-tanévi adat", "Erdei iskola"},
                          {"subject", "Fizika", "Új cél-tanévi adat", "Fizika"},
                          {"subject", "Matematika", "Új cél-tanévi adat", "Matematika"},
                          {"room", "101", "Döntés szükséges", "Több azonos nevű céladat"},
                          {"class", "9.A", "Új cél-tanévi adat", "9.A"},
                          {"group", "9.A fizika 1", "Új cél-tanévi adat", "9.A fizika 1"},
                          {"group", "Szakkör", "Új cél-tanévi adat", "Szakkör"}}));
  EXPECT_EQ(first.mappings[5].key, "101");
  EXPECT_EQ(first.mappings[5].type_label, "Terem");
  EXPECT_EQ(first.mappings[5].candidates,
            (std::vector<MappingCandidate>{{room_a, "101", ""}, {room_b, "101.", ""}}));

  ASSERT_EQ(first.group_decisions.size(), 2u);
  // Keys are lower case, without accents, and with the dot turned into a space, so "9.A fizika 1"
  // gives "9 a fizika 1". This group is settled by the class on its own row; Szakkör has no class
  // on its row and none in its name, so it stays open.
  EXPECT_EQ(first.group_decisions[0],
            (ExistingTimetableGroupDecision{"9 a fizika 1", "9.A fizika 1", {"9.A"}, true}));
  EXPECT_EQ(first.group_decisions[1], (ExistingTimetableGroupDecision{"szakkor", "Szakkör", {}, false}));
  EXPECT_EQ(first.unresolved_count, 2);
  EXPECT_EQ(first.required_answer_count, 1) << "the room; the group has the commit's own answer";
  EXPECT_FALSE(first.can_commit);
  ASSERT_EQ(first.row_decisions.size(), 1u);
  EXPECT_EQ(first.row_decisions[0].key, "event-erdei-iskola");
  EXPECT_EQ(first.review_counts, (ExistingTimetableReviewCounts{8, 3, 0, 1}));
  ASSERT_EQ(first.snapshot_options.size(), 1u);
  // The file's validity ends on 2025.06.13, and the day recommended is the one before. An end date
  // is thus treated as the first day on which the lesson no longer holds.
  EXPECT_EQ(first.recommended_snapshot_date, "2025.06.12");
  EXPECT_EQ(first.snapshot_options[0].row_count, 3) << "the event row is left out";
  ASSERT_EQ(first.skipped_rows.size(), 1u);
  EXPECT_EQ(first.skipped_rows[0].row_number, 5);

  // The same file reviewed again gives the same review, and the review wrote nothing but its batch.
  ExistingTimetableReview again = review(path);
  EXPECT_FALSE(again.batch);
  // The second review was not asked for a batch. Its field is filled from the first one so that
  // the comparison covers everything else in the two reviews.
  again.batch = first.batch;
  EXPECT_EQ(again, first);
  // The four rows are those the test added itself: a teacher, two rooms and a subject. The names
  // reported as new have not been written by the review.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM kreta_master_data"), 4);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM schedule_targets"), 0);
}

// Every row read is either imported or skipped, and the review tells the figures the log then holds:
// the rows a commit with the review's defaults takes, and why each other one is left.
TEST_F(ExistingTimetableImportTest, TheReviewAndTheLogCountTheSameRowsReadImportedAndSkipped) {
  Lesson autumn;  // one lesson in two validity periods: the later row is taken
  autumn.end = "2024.12.20";
  Lesson spring;
  // Spring begins on the very day autumn ends. The recommended day lies in June, so of the two
  // rows spring is the one that holds then.
  spring.start = "2024.12.20";
  Lesson physics;
  physics.subject = "Fizika";
  physics.day = "Kedd";
  Lesson repeated = physics;  // the same lesson written twice
  Lesson trip;
  trip.subject = "Erdei iskola";
  trip.day = "Szerda";
  Lesson saturday;
  saturday.day = "Szombat";
  const auto path = workbook({autumn, spring, physics, repeated, trip, saturday});

  const ExistingTimetableReview checked = review(path, true);
  // The six rows divide as 6 = 2 + 4. Spring and the first physics lesson are imported. Saturday
  // is unreadable, the trip is left out by default, and the two in other_state are the autumn row
  // and the repeated physics row.
  EXPECT_EQ(checked.outcome,
            (ExistingTimetableRowOutcome{
                .read = 6, .imported = 2, .skipped = 4, .unreadable = 1, .left_out = 1, .other_state = 2}));
  EXPECT_EQ(checked.batch->row_count, 6);

  // The commit as the review page sends it when the user keeps every default.
  ExistingTimetableAnswers answers;
  // The row decisions carry the sheet rows that the review leaves out by default. Here that is row
  // 6, the trip; without this step the commit would take it and import three rows.
  for (const ExistingTimetableRowDecision& decision : checked.row_decisions)
    answers.excluded_source_rows.insert(decision.row_numbers.begin(), decision.row_numbers.end());
  answers.snapshot_date = Value(checked.recommended_snapshot_date);
  Session s = session();
  // Passes the id of the batch the review left waiting, so the counts compared below are those of
  // the same import seen from both ends.
  const ImportBatch batch =
      import_existing_timetable(s, path, project_, checked.batch->id, "replace", Commit::yes, answers);
  EXPECT_EQ(std::make_tuple(batch.row_count, batch.imported_count, batch.skipped_count),
            std::make_tuple(std::int64_t{6}, std::int64_t{2}, std::int64_t{4}));
  EXPECT_EQ(imported_cards(), 2);
}

TEST_F(ExistingTimetableImportTest, AReviewsBatchIsOnlyFlushed) {
  Session s = session();
  const auto review = existing_timetable_import_review(s, workbook({Lesson{}}), project_, std::nullopt, true);
  ASSERT_TRUE(review.batch);
  // No commit has been made yet, so the rollback must take the batch with it. This shows that the
  // review leaves the decision to keep its batch to the caller.
  s.rollback();
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM import_batches"), 0);
}

// A takeover with groups: two classes only the file names (9.A, 10.A), one class the project holds (9.B),
// groups whose names point to those classes or to none, a group whose row names its class, a group that
// only a one-off event row holds, and two states of the file: a group of the earlier state alone is not
// asked, one of the later (recommended) state is.
class GroupQuestionsTest : public ExistingTimetableImportTest {
 protected:
  void SetUp() override {
    ExistingTimetableImportTest::SetUp();
    add_master("class", "9.B");
    Session s = session();
    // A master row alone is not yet a schedule target. The sync creates the target for 9.B, and
    // class_9b_ holds that target's id, not the id of the master row; the class options and
    // answers work with target ids.
    sync_schedule_targets_from_master_data(s, std::nullopt, project_, Commit::yes);
    class_9b_ = std::get<std::int64_t>(
        db_.committed("SELECT id FROM schedule_targets WHERE kreta_name = '9.B'").at(0).at(0));
  }

  std::filesystem::path takeover() {
    std::vector<Lesson> lessons;
    const auto add = [&](std::optional<std::string> class_name, std::optional<std::string> group,
                         std::string subject = "Angol", std::string start = "2024.09.02",
                         std::string end = "2025.06.13") {
      Lesson lesson;
      lesson.class_name = std::move(class_name);
      lesson.group_name = std::move(group);
      lesson.subject = std::move(subject);
      lesson.start = std::move(start);
      lesson.end = std::move(end);
      // Each lesson gets the next free period, from 1 to 11, all on Monday. With the same teacher
      // and room throughout, equal periods would put several lessons into one slot and could make
      // rows look like one lesson.
      lesson.period = Value(static_cast<std::int64_t>(lessons.size() + 1));
      lessons.push_back(std::move(lesson));
    };
    add("9.A", std::nullopt, "Matematika");
    add("10.A", std::nullopt, "Matematika");
    add(std::nullopt, "9.A angol 1");
    add(std::nullopt, "9.A angol 2");
    add(std::nullopt, "9.B német");
    add(std::nullopt, "Kórus");
    add(std::nullopt, "Énekkar");
    add("10.A", "10.A fizika", "Fizika");
    // The subject makes this a one-off event row, which the review leaves out by default. Its
    // group occurs in no other row, so a question about it would serve nothing.
    add(std::nullopt, "Erdei csoport", "Erdei iskola");
    // This row and the next split the file into two states that meet on 2024.12.20. The other rows
    // hold in both, so the two groups show how a group of one state alone is treated.
    add(std::nullopt, "Régi csoport", "Angol", "2024.09.02", "2024.12.20");
    add(std::nullopt, "Új csoport", "Angol", "2024.12.20", "2025.06.13");
    return workbook(lessons);
  }

  // Returns the class names of a group as stored after an import, with "none" for a group marked
  // as having no class. An empty result means neither was recorded. The group must already be a
  // target, or at(0) throws; the order is the one the relationship gives, so callers sort where it
  // matters.
  std::vector<std::string> classes_of(const std::string& group) {
    Session s = session();
    const std::int64_t id = std::get<std::int64_t>(
        db_.committed("SELECT id FROM schedule_targets WHERE kreta_name = ?", {group}).at(0).at(0));
    const GroupClassRelationship relationship = group_class_relationship(s, id, project_);
    std::vector<std::string> out;
    if (relationship.no_class) out.emplace_back("none");
    for (const std::int64_t class_id : relationship.class_target_ids) {
      out.push_back(std::get<std::string>(
          db_.committed("SELECT kreta_name FROM schedule_targets WHERE id = ?", {class_id}).at(0).at(0)));
    }
    return out;
  }

  std::int64_t class_9b_ = 0;
};

TEST_F(GroupQuestionsTest, OnlyGroupsWhoseAnswerTheCommitUsesAreAskedWithTheFilesClassesOffered) {
  const ExistingTimetableReview checked = review(takeover());
  ASSERT_EQ(checked.snapshot_options.size(), 2u);
  EXPECT_EQ(checked.recommended_snapshot_date, "2025.06.12");

  // A class that only the file names has no id yet, so its key is "class:" and its reduced name;
  // 9.B exists in the project and is keyed by its target id. The list follows the names as text,
  // which puts 10.A before 9.A.
  EXPECT_EQ(checked.class_options,
            (std::vector<ReviewClassOption>{
                {"class:10 a", "10.A"}, {"class:9 a", "9.A"}, {std::to_string(class_9b_), "9.B"}}));
  struct Expected {
    std::string key;
    bool asked;
    std::string note;                  // why a settled group needs no answer ("": none shown)
    std::vector<std::string> settled;  // its classes after a commit without answers (empty: not settled)
  };
  // Shared by two groups that drop out for different reasons: one stands in an event row alone,
  // the other in the earlier state alone. To the user both are simply in rows that are left out.
  const std::string left_out =
      "Csak az alapértelmezés szerint kimaradó sorokban szerepel, ezért nem kell "
      "dönteni róla.";
  const std::vector<Expected> expected = {
      {"10 a fizika", false, "", {"10.A"}},  // its row names its class
      {"9 a angol 1", false, "A csoport neve megnevezi az osztályát: 9.A.", {"9.A"}},
      {"9 a angol 2", false, "A csoport neve megnevezi az osztályát: 9.A.", {"9.A"}},
      {"9 b nemet", false, "A csoport neve megnevezi az osztályát: 9.B.", {"9.B"}},
      {"enekkar", true, "", {"none"}},
      {"erdei csoport", false, left_out, {}},
      {"korus", true, "", {"none"}},
      {"regi csoport", false, left_out, {}},  // only the earlier state holds it
      {"uj csoport", true, "", {"none"}},
  };
  ASSERT_EQ(checked.group_decisions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExistingTimetableGroupDecision& decision = checked.group_decisions[i];
    SCOPED_TRACE(decision.key);
    EXPECT_EQ(decision.key, expected[i].key);
    EXPECT_EQ(decision.resolved, !expected[i].asked);
    EXPECT_TRUE(decision.proposed_classes.empty());
    EXPECT_EQ(decision.note, expected[i].note);
  }
  // The three are Énekkar, Kórus and Új csoport. The groups that name their class, or whose row
  // does, are settled, and those in left-out rows do not count.
  EXPECT_EQ(checked.unresolved_count, 3);
  EXPECT_EQ(checked.review_counts.decisions, 4) << "three groups and the one-off event";
  // An open group does not block the commit, since the commit has its own answer, no class. Open
  // questions and required answers are therefore separate counts: three and zero here.
  EXPECT_EQ(checked.required_answer_count, 0);

  // The groups nothing tells share one question, answered by default as the commit would answer it.
  EXPECT_EQ(
      checked.group_questions,
      (std::vector<ExistingTimetableGroupQuestion>{{"-", {}, {"none"}, {"enekkar", "korus", "uj csoport"}}}));

  // Without answers the commit links every group the default rows hold as the review said.
  import(takeover());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // An empty list means that nothing is checked for this group, not that it has no class; the
    // latter is written as {"none"}. It applies to the two groups that stand in left-out rows.
    if (expected[i].settled.empty()) continue;
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(classes_of(checked.group_decisions[i].name), expected[i].settled);
  }
}

TEST_F(GroupQuestionsTest, AGroupNamingOnlyAGradeIsAskedWithItsClassesProposed) {
  add_master("class", "9.C");
  Session s = session();
  // The sync in SetUp ran before 9.C was added, so it has to run again for 9.C to become a target
  // that can be proposed.
  sync_schedule_targets_from_master_data(s, std::nullopt, project_, Commit::yes);
  Lesson grade;
  grade.class_name.reset();
  grade.group_name = "9. évfolyam német";
  Lesson klass;
  klass.class_name = "9.A";
  klass.day = "Kedd";
  const ExistingTimetableReview checked = review(workbook({grade, klass}));
  ASSERT_EQ(checked.group_decisions.size(), 1u);
  EXPECT_FALSE(checked.group_decisions[0].resolved);
  // The name gives a grade but no class, so all classes of grade 9 are proposed and the question
  // stays open. 9.A comes from the file's other row, 9.B and 9.C from the project, and the user
  // sees them as one list.
  EXPECT_EQ(checked.group_decisions[0].proposed_classes, (std::vector<std::string>{"9.A", "9.B", "9.C"}));
  ASSERT_EQ(checked.group_questions.size(), 1u);
  EXPECT_EQ(checked.group_questions[0].group_keys, std::vector<std::string>{"9 evfolyam nemet"});
}

TEST_F(ExistingTimetableImportTest, AGroupWithNoClassToChooseIsSettledByItselfAsInformation) {
  Lesson choir;
  choir.class_name.reset();
  // With no class in the file or the project, there is nothing to choose from. The same name
  // becomes a question in GroupQuestionsTest, where classes exist, so the answer depends on the
  // classes around the group and not on its name alone.
  choir.group_name = "Kórus";
  const auto path = workbook({choir});
  const ExistingTimetableReview checked = review(path);
  ASSERT_EQ(checked.group_decisions.size(), 1u);
  EXPECT_TRUE(checked.group_decisions[0].resolved);
  EXPECT_EQ(checked.group_decisions[0].note,
            "Nem kapcsolódik osztályhoz: sem a fájl, sem az órarend nem tartalmaz osztályt.");
  EXPECT_TRUE(checked.class_options.empty());
  EXPECT_TRUE(checked.group_questions.empty());
  EXPECT_EQ(checked.unresolved_count, 0);
  EXPECT_TRUE(checked.can_commit);
  import(path);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE is_placed = 1"), 1);
}

TEST_F(GroupQuestionsTest, AnAnswerNamesAClassOfTheFileByItsName) {
  // The keys in an answer are the reduced class names without the "class:" prefix that the review
  // puts before them in its options.
  struct Case {
    std::vector<std::string> class_keys;
    std::string outcome;  // "imported" or the refusal
    std::vector<std::string> classes;
  };
  const std::vector<Case> cases = {
      {{"10 a"}, "imported", {"10.A"}},
      {{"10 a", "9 a"}, "imported", {"10.A", "9.A"}},
      {{"11 c"}, "A(z) Kórus csoport osztálykapcsolata nem feleltethető meg.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    ExistingTimetableAnswers answers;
    // The answer has no target ids and does not say "no class"; the class is given by name alone.
    // This is the way to choose 10.A, which has no id until the import creates it.
    answers.group_class_resolutions = {{"korus", {{}, false, c.class_keys}}};
    // Taken anew for each case, because the cases run on one project and the earlier ones change
    // it. The second import replaces the first, so Kórus goes from 10.A to 10.A and 9.A.
    const auto before = snapshot();
    EXPECT_EQ(import_error(takeover(), answers), c.outcome);
    if (c.outcome != "imported") {
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    std::vector<std::string> classes = classes_of("Kórus");
    // The order of the stored classes is not what is tested, so they are sorted as text, in which
    // 10.A precedes 9.A, like in the expected lists.
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, c.classes);
  }
}

// ---- Commit ----

TEST_F(ExistingTimetableImportTest, CardsFollowTheRowsAndTheirWeekTypes) {
  Lesson every;
  Lesson week_a;
  week_a.week = "Hét A";
  week_a.day = "Kedd";
  Lesson week_b;
  // Week A and week B share Tuesday's first period, teacher and room. They are still two cards, as
  // the five rows expected below show.
  week_b.week = "Hét B";
  week_b.day = "Kedd";
  week_b.subject = "Fizika";
  Lesson pause;
  pause.week = "Szünet";
  pause.day = "Szerda";
  Lesson odd;
  odd.week = "Páratlan hét";
  odd.day = "Csütörtök";
  odd.room.reset();
  const ImportBatch batch = import(workbook({every, week_a, week_b, pause, odd}));
  EXPECT_EQ(batch.status, "Importálva");
  EXPECT_EQ(batch.imported_count, 5);
  EXPECT_EQ(batch.skipped_count, 0);
  EXPECT_EQ(batch.row_count, 5);

  // The cards are read in the order of their ids, which the loop below matches with the order of
  // the lessons in the file.
  const auto rows = db_.committed(
      "SELECT c.default_week_type, c.weekly_hours, c.weekly_weight, c.frequency, c.week_assignment, "
      "p.week_type, "
      "c.series_id, c.card_index, c.is_placed, p.validity_start, p.validity_end, c.class_name, c.group_name, "
      "c.teacher_id IS NOT NULL, c.subject_id IS NOT NULL, c.preferred_room_id IS NOT NULL "
      "FROM timetable_lesson_cards c JOIN timetable_placements p ON p.lesson_card_id = c.id ORDER BY c.id");
  ASSERT_EQ(rows.size(), 5u);
  struct Expected {
    std::string week;
    double weight;
    std::string frequency, assignment;
  };
  // An A or B week counts as half a lesson a week, 0.5, and sets the frequency and the assigned
  // letter. The other week types, Páratlan hét among them, keep weight 1.0 and the weekly
  // frequency; their name survives in the week type alone.
  const std::vector<Expected> expected = {{"Minden héten", 1.0, "weekly", "unassigned"},
                                          {"Hét A", 0.5, "alternating_week", "A"},
                                          {"Hét B", 0.5, "alternating_week", "B"},
                                          {"Szünet", 1.0, "weekly", "unassigned"},
                                          {"Páratlan hét", 1.0, "weekly", "unassigned"}};
  std::set<std::string> series;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].week);
    const Row& row = rows[i];
    EXPECT_EQ(std::get<std::string>(row.at(0)), expected[i].week);
    EXPECT_EQ(std::get<double>(row.at(1)), expected[i].weight);
    EXPECT_EQ(std::get<double>(row.at(2)), expected[i].weight);
    EXPECT_EQ(std::get<std::string>(row.at(3)), expected[i].frequency);
    EXPECT_EQ(std::get<std::string>(row.at(4)), expected[i].assignment);
    EXPECT_EQ(std::get<std::string>(row.at(5)), expected[i].week);
    const std::string id = std::get<std::string>(row.at(6));
    EXPECT_TRUE(id.starts_with("existing-" + std::to_string(project_) + "-")) << id;
    // After the prefix with the project id come 32 more characters. The set filled below must end
    // with five entries, so no two cards may share a series.
    EXPECT_EQ(id.size(), std::string("existing-" + std::to_string(project_) + "-").size() + 32);
    series.insert(id);
    EXPECT_EQ(std::get<std::int64_t>(row.at(7)), 1);
    EXPECT_EQ(std::get<std::int64_t>(row.at(8)), 1) << "placed";
    EXPECT_EQ(std::get<std::string>(row.at(9)), "2026.09.01") << "the project's whole range";
    EXPECT_EQ(std::get<std::string>(row.at(10)), "2027.06.18");
    EXPECT_EQ(std::get<std::string>(row.at(11)), "9.A");
    EXPECT_TRUE(is_null(row.at(12)));
    EXPECT_EQ(std::get<std::int64_t>(row.at(13)), 1) << "the teacher's new master row";
    EXPECT_EQ(std::get<std::int64_t>(row.at(14)), 1);
    // The last lesson, index 4, was written without a room, so its card has no room id; the other
    // four point to the room's master row.
    EXPECT_EQ(std::get<std::int64_t>(row.at(15)), i == 4 ? 0 : 1);
  }
  EXPECT_EQ(series.size(), 5u) << "a fresh series per card";
  // The import also moves the project's view date to the first day of its range. The file's own
  // dates, from 2024, lie outside that range.
  EXPECT_EQ(committed_setting("timetable_workspace:" + std::to_string(project_) + ":timetable_view_date"),
            "2026.09.01");
}

TEST_F(ExistingTimetableImportTest, TwoRowsOfOneLessonGiveOneCardFromTheLaterRow) {
  Lesson early;
  early.start = "2024.09.02";
  early.end = "2025.06.13";
  early.room = "101";
  // Same teacher, subject, class, day and period as the early row, and both hold on the
  // recommended day, 2025.06.12. The row that starts later, on 2025.01.06, wins, so the card gets
  // room 102.
  Lesson later = early;
  later.start = "2025.01.06";
  later.room = "102";
  Lesson gone = early;  // not valid on the snapshot day
  gone.subject = "Ének";
  gone.end = "2024.12.20";
  import(workbook({early, later, gone}));
  EXPECT_EQ(lessons(project_),
            (std::vector<LessonView>{{"Hétfő", 1, "Kiss Anna", "Matematika", "9.A", "102", "Minden héten"}}));
  // Just one placement may exist, and it must span the project's whole range. The dates of the row
  // that won, 2025.01.06 to 2025.06.13, are used to choose it and are not carried over.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE validity_start = '2026.09.01' AND "
                          "validity_end = '2027.06.18'"),
            1);
}

TEST_F(ExistingTimetableImportTest, AChosenStateIsTakenAndAStateTheFileLacksIsRefused) {
  Lesson early;
  Lesson later = early;
  later.start = "2025.01.06";
  later.room = "102";
  Lesson autumn = early;
  autumn.subject = "Ének";
  autumn.end = "2024.12.20";
  const auto path = workbook({early, later, autumn});
  ExistingTimetableAnswers missing;
  // All lessons in the file have ended by June 2025, so no state covers this day. The import
  // refuses it and does not move to the nearest state.
  missing.snapshot_date = Value(std::string("2025.08.01"));
  EXPECT_EQ(import_error(path, missing), "A kiválasztott órarendi állapot nem található a forrásfájlban.");
  EXPECT_EQ(imported_cards(), 0);

  ExistingTimetableAnswers answers;
  // On this day the early row and the autumn row hold, while the later one starts only on
  // 2025.01.06. The result therefore has room 101 and two lessons in the same slot. The day is
  // given as a Date here and as text above; both forms are accepted.
  answers.snapshot_date = Value(Date{2024, 10, 1});
  import(path, "replace", answers);
  EXPECT_EQ(lessons(project_),
            (std::vector<LessonView>{{"Hétfő", 1, "Kiss Anna", "Matematika", "9.A", "101", "Minden héten"},
                                     {"Hétfő", 1, "Kiss Anna", "Ének", "9.A", "101", "Minden héten"}}));
}

TEST_F(TimetableProjectTest, TheCommitNeedsAProjectThatExists) {
  testing::TempDir dir;
  const auto path = dir.path() / "orarend.xlsx";
  testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), {{text_value("Tanár")}}}});
  // Leaving the project out and naming one that does not exist are told apart, each with its own
  // message. The sheet again has no lesson, so both refusals come before its content matters.
  for (const auto& [project, message] : std::vector<std::pair<std::optional<std::int64_t>, std::string>>{
           {std::nullopt, "Az órarend importálásához válasszon órarendprojektet."},
           {9999, "A célórarend nem található."}}) {
    Session s = session();
    try {
      import_existing_timetable(s, path, project);
      FAIL() << "imported";
    } catch (const TimetableError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(ExistingTimetableImportTest, AWorkbookWhoseEveryRowIsLeftOutChangesNothing) {
  Lesson second;
  second.day = "Kedd";
  const auto path = workbook({Lesson{}, second});
  const auto before = snapshot();
  ExistingTimetableAnswers answers;
  // Rows 2 and 3 are the file's two lessons. Excluding both leaves nothing to import, and with
  // "replace" a silent success would have emptied the project.
  answers.excluded_source_rows = {2, 3};
  EXPECT_EQ(import_error(path, answers),
            "A kiválasztott döntések után nem maradt importálható órarendi sor.");
  EXPECT_EQ(snapshot(), before);
}

// A workbook no school could have: more lessons of one teacher in one slot than any timetable holds is
// refused at once, naming the slot and the count, and the project keeps what it held; as many as the
// bound allows come in.
TEST_F(ExistingTimetableImportTest, AWorkbookCrowdingASlotBeyondAnySchoolIsRefusedAndChangesNothing) {
  static const std::vector<std::string> kDays = {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"};
  // Fills the slots day by day with eight periods each: slot 0 is Monday's first, slot 39 gives 39
  // / 8 = 4 and 39 % 8 + 1 = 8, Friday's eighth. More than 40 slots would read past the five days.
  // The subjects are numbered so that the lessons of one slot differ and are not merged as
  // repeats.
  const auto crowded = [&](std::size_t per_slot, std::size_t slots) {
    std::vector<Lesson> lessons;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      for (std::size_t i = 0; i < per_slot; ++i) {
        Lesson lesson;
        lesson.subject = "Tárgy " + std::to_string(i + 1);
        lesson.day = kDays[slot / 8];
        lesson.period = Value(static_cast<std::int64_t>(slot % 8) + 1);
        lessons.push_back(std::move(lesson));
      }
    }
    return workbook(lessons, "zsufolt-" + std::to_string(per_slot) + "-" + std::to_string(slots) + ".xlsx");
  };
  const std::string tail =
      " órája van. Egy idősávban egy tanárnak, osztálynak, csoportnak vagy teremnek legfeljebb 20 órája "
      "lehet; ennyi óra egy iskola órarendjében sem fordul elő.";
  // The limit is 20 lessons in a slot, so 21 is the smallest number refused and 20 the largest
  // accepted. With 40 crowded slots the message still names just one, Monday's first period, which
  // comes first in the file.
  const std::vector<std::tuple<std::string, std::filesystem::path, std::string>> cases = {
      {"21 in a slot", crowded(21, 1),
       "Túl zsúfolt órarend: Hétfő 1. órájában a(z) Kiss Anna tanárnak 21" + tail},
      {"4,000 in 40 slots", crowded(100, 40),
       "Túl zsúfolt órarend: Hétfő 1. órájában a(z) Kiss Anna tanárnak 100" + tail},
      {"20 in a slot", crowded(20, 1), "imported"},
  };
  // Reads one field of the process status in KiB. The colon check keeps a field from matching a
  // longer name that starts the same way. std::stol skips the blanks before the number and stops
  // at the unit after it; a field that is not found gives 0.
  const auto memory_kib = [](std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
        return std::stol(line.substr(field.size() + 1));
    }
    return 0L;
  };
  for (const auto& [name, path, expected] : cases) {
    const auto before = snapshot();
    // On Linux, writing 5 here resets the peak resident size to the current one. Without it VmHWM
    // would still hold the peak of an earlier case or test. The temporary stream closes at the end
    // of the statement, so the reset takes effect before the next reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long resident = memory_kib("VmRSS");
    const auto start = process_cpu_time();
    EXPECT_EQ(import_error(path), expected) << name;
    // CPU time is measured instead of elapsed time, so that waiting for other processes on a busy
    // machine does not count. The 4,000-row file must be refused within the same two seconds as
    // the small ones.
    EXPECT_LT(process_cpu_time() - start, std::chrono::seconds(2)) << name;
    // The difference is in KiB and the division drops the remainder: growth of 262,143 KiB gives
    // 255 and passes, while 262,144 gives 256 and fails.
    EXPECT_LT((memory_kib("VmHWM") - resident) / 1024, 256) << name;
    if (expected == "imported") {
      EXPECT_EQ(imported_cards(), 20) << name;
    } else {
      EXPECT_EQ(snapshot(), before) << name;
    }
  }
}

TEST_F(ExistingTimetableImportTest, LeftOutRowsCountAsSkippedAndStillGiveThePeriodRange) {
  Lesson first;
  first.period = Value(std::int64_t{0});
  first.subject = "Kirándulás";
  Lesson last;
  last.period = Value(std::int64_t{9});
  last.subject = "Sportnap";
  Lesson middle;
  middle.period = Value(std::int64_t{4});
  Lesson saturday;
  saturday.day = "Szombat";
  ExistingTimetableAnswers answers;
  answers.excluded_source_rows = {2, 3};
  // Of the four rows, two are excluded by the answers and the Saturday one is skipped in reading.
  // That gives three skipped and one imported.
  const ImportBatch batch = import(workbook({first, last, middle, saturday}), "replace", answers);
  EXPECT_EQ(batch.row_count, 4);
  EXPECT_EQ(batch.imported_count, 1);
  EXPECT_EQ(batch.skipped_count, 3);
  const std::string key = "timetable_workspace:" + std::to_string(project_) + ":";
  // The range runs from 0 to 9, although the one lesson imported is in period 4. The two excluded
  // rows hold the first and last period, so the range must be taken before the exclusions are
  // applied.
  EXPECT_EQ(committed_setting(key + "timetable_first_period"), "0");
  EXPECT_EQ(committed_setting(key + "timetable_last_period"), "9");
  EXPECT_EQ(imported_cards(), 1);
}

TEST_F(ExistingTimetableImportTest, GroupsAreSettledByTheirRowsClassesOrTheirNames) {
  // No row of the file has 9.B in its class column. The class must therefore exist in the project
  // for the mark in "9.B német" to point to it.
  add_master("class", "9.B");
  Lesson with_class;
  with_class.group_name = "9.A angol 1";
  Lesson marked;  // no class on the row: the name's mark
  marked.class_name.reset();
  marked.group_name = "9.B német";
  marked.day = "Kedd";
  Lesson unmarked;  // neither: no class at all, and still shown
  unmarked.class_name.reset();
  unmarked.group_name = "Kórus";
  unmarked.day = "Szerda";
  import(workbook({with_class, marked, unmarked}));

  // Looks the group up by name and gives back class names instead of ids, so the expected values
  // can be written without knowing the ids the import handed out.
  const auto relationship_of = [&](const std::string& name) {
    Session s = session();
    const std::int64_t id = std::get<std::int64_t>(
        db_.committed("SELECT id FROM schedule_targets WHERE kreta_name = ?", {name}).at(0).at(0));
    GroupClassRelationship relationship = group_class_relationship(s, id, project_);
    std::vector<std::string> classes;
    for (const std::int64_t class_id : relationship.class_target_ids) {
      classes.push_back(std::get<std::string>(
          db_.committed("SELECT kreta_name FROM schedule_targets WHERE id = ?", {class_id}).at(0).at(0)));
    }
    return std::make_tuple(relationship.resolved, relationship.no_class, classes);
  };
  using Relationship = std::tuple<bool, bool, std::vector<std::string>>;
  EXPECT_EQ(relationship_of("9.A angol 1"), (Relationship{true, false, {"9.A"}}));
  EXPECT_EQ(relationship_of("9.B német"), (Relationship{true, false, {"9.B"}}));
  EXPECT_EQ(relationship_of("Kórus"), (Relationship{true, true, {}}));
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE is_placed = 1"), 3);
  // The row had no class, yet its card carries 9.B: the class found through the group's name is
  // written to the card as well, not to the relationship alone.
  EXPECT_EQ(std::get<std::string>(
                db_.committed("SELECT class_name FROM timetable_lesson_cards WHERE group_name = '9.B német'")
                    .at(0)
                    .at(0)),
            "9.B");
}

TEST_F(ExistingTimetableImportTest, AnswersForAGroupTakeThePlaceOfItsRowsClasses) {
  add_master("class", "9.B");
  std::int64_t class_9b = 0;
  {
    Session s = session();
    // The answers below name 9.B by its target id, so the target must exist before the import. 9.A
    // needs no such step, since the file's rows bring it.
    sync_schedule_targets_from_master_data(s, std::nullopt, project_, Commit::yes);
    class_9b = std::get<std::int64_t>(
        db_.committed("SELECT id FROM schedule_targets WHERE kreta_name = '9.B'").at(0).at(0));
  }
  Lesson english;
  english.group_name = "9.A angol 1";
  Lesson choir;
  choir.group_name = "9.A kórus";
  choir.day = "Kedd";
  const auto path = workbook({english, choir});

  ExistingTimetableAnswers both;
  // A class and the mark for no class contradict each other. The import refuses the pair instead
  // of letting one of them win, and leaves the database as it was.
  both.group_class_resolutions = {{"9 a angol 1", {{class_9b}, true}}};
  const auto before = snapshot();
  EXPECT_EQ(import_error(path, both),
            "A kapcsolódó osztályok és a „Nem kapcsolódik osztályhoz” nem választhatók együtt.");
  EXPECT_EQ(snapshot(), before);

  ExistingTimetableAnswers answers;
  // Both rows name 9.A in their class column, and both answers go against it: one group gets 9.B,
  // the other no class. An answer thus replaces what the row says and is not added to it.
  answers.group_class_resolutions = {{"9 a angol 1", {{class_9b}, false}}, {"9 a korus", {{}, true}}};
  import(path, "replace", answers);
  Session s = session();
  const auto relationship_of = [&](const char* name) {
    return group_class_relationship(
        s,
        std::get<std::int64_t>(
            db_.committed("SELECT id FROM schedule_targets WHERE kreta_name = ?", {std::string(name)})
                .at(0)
                .at(0)),
        project_);
  };
  EXPECT_EQ(relationship_of("9.A angol 1"), (GroupClassRelationship{true, false, {class_9b}}));
  EXPECT_EQ(relationship_of("9.A kórus"), (GroupClassRelationship{true, true, {}}));
}

TEST_F(ExistingTimetableImportTest, AGroupNamingAClassThatIsNoActiveTargetRefusesTheImport) {
  // The import does not switch an inactive row from another source back on, so 8.C has no active
  // target for the group to be linked to. The other lesson in the file is fine by itself, which
  // shows that one such group refuses the whole import.
  add_master("class", "8.C", false);  // from the KRÉTA import, inactive: left so
  Lesson lesson;
  lesson.class_name = "8.C";
  lesson.group_name = "8.C angol";
  const auto path = workbook({Lesson{}, lesson});
  const auto before = snapshot();
  EXPECT_EQ(import_error(path), "A(z) 8.C angol csoport osztálykapcsolata nem feleltethető meg.");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ExistingTimetableImportTest, AnAmbiguousNameNeedsAnAnswerThatNamesOneOfItsCandidates) {
  add_master("room", "101");
  // The name in the file equals the first room letter for letter, yet this does not settle the
  // choice: both rooms reduce to the same key, so the import asks for an answer.
  const std::int64_t dotted = add_master("room", "101.");
  const auto path = workbook({Lesson{}});
  const auto before = snapshot();
  EXPECT_EQ(import_error(path), "Felhasználói megfeleltetés szükséges: room – 101.");
  ExistingTimetableAnswers wrong;
  // The key joins the item type and the reduced name. An id that is not among the candidates is
  // refused, with a message other than the one for a missing answer.
  wrong.entity_mapping_resolutions = {{"room:101", dotted + 100}};
  EXPECT_EQ(import_error(path, wrong), "Érvénytelen cél-tanévi megfeleltetés: room:101.");
  EXPECT_EQ(snapshot(), before);

  ExistingTimetableAnswers answers;
  answers.entity_mapping_resolutions = {{"room:101", dotted}};
  import(path, "replace", answers);
  EXPECT_EQ(committed_int("SELECT preferred_room_id FROM timetable_lesson_cards"), dotted);
}

TEST_F(ExistingTimetableImportTest, ReplaceRebuildsItsOwnCardsAndLeavesOthersAlone) {
  Lesson tuesday;
  tuesday.day = "Kedd";
  const auto path = workbook({Lesson{}, tuesday});
  {
    // A card of another source in the same project. "replace" may remove the cards of earlier
    // takeovers alone, so this one must still be there after two imports.
    Session s = session();
    TimetableLessonCard hand_made;
    hand_made.workspace_id = project_;
    hand_made.source_type = "manual";
    hand_made.teacher_name = "Nagy Béla";
    hand_made.subject_name = "Rajz";
    s.insert(require_table("timetable_lesson_cards"), to_insert_values(hand_made));
    s.commit();
  }
  // Each imported card gets a fresh series, so the series tell a rebuilt card from a kept one. Row
  // ids would be weaker evidence, since a database may hand out freed ids again.
  const std::string series =
      "SELECT series_id FROM timetable_lesson_cards WHERE source_type = 'orarend_import'";
  import(path);
  const auto first_series = values(series);
  import(path);
  EXPECT_EQ(imported_cards(), 2);
  EXPECT_NE(values(series), first_series) << "rebuilt, not kept";
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE source_type = 'manual'"), 1);
  // Two and not four: the placements of the first import went with their cards. The hand-made card
  // has none.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements"), 2);
}

TEST_F(ExistingTimetableImportTest, MergeRefreshesTheMatchingCardsAndAddsNone) {
  Lesson tuesday;
  tuesday.day = "Kedd";
  import(workbook({Lesson{}, tuesday}), "merge");
  // The first merge ran on an empty project and created both cards. The second must find them by
  // lesson and change them in place, so these ids have to stay the same.
  const auto ids = values("SELECT id FROM timetable_lesson_cards ORDER BY id");
  Lesson moved_room;
  moved_room.room = "205";
  // The Monday lesson now has room 205. The room is not part of what makes two lessons the same,
  // otherwise the merge would have added a card here.
  const ImportBatch second = import(workbook({moved_room, tuesday}, "masodik.xlsx"), "merge");
  EXPECT_EQ(second.imported_count, 2) << "every row counts";
  EXPECT_EQ(values("SELECT id FROM timetable_lesson_cards ORDER BY id"), ids);
  EXPECT_EQ(lessons(project_),
            (std::vector<LessonView>{{"Hétfő", 1, "Kiss Anna", "Matematika", "9.A", "205", "Minden héten"},
                                     {"Kedd", 1, "Kiss Anna", "Matematika", "9.A", "101", "Minden héten"}}));
  // The file brings a room the project did not know. The refreshed card must carry both the new
  // name and the id of the master row created for it, not the id of room 101.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE preferred_room_name = '205' AND "
                          "preferred_room_id = (SELECT id FROM kreta_master_data WHERE name = '205')"),
            1);
}

TEST_F(ExistingTimetableImportTest, ReconciliationKeepsOtherSourcesRowsAndRetiresItsOwn) {
  // An inactive teacher from another source with the name the file uses. The import must neither
  // activate this row nor create a second one beside it, which is why two teacher rows are
  // expected below and not three.
  const std::int64_t kreta_teacher = add_master("teacher", "Kiss Anna", false);
  Lesson by_other;
  by_other.teacher = "Nagy Béla";
  import(workbook({Lesson{}, by_other}));
  import(workbook({Lesson {}}, "masodik.xlsx"));
  const auto teachers = db_.committed(
      "SELECT id, name, active, raw_data_json FROM kreta_master_data WHERE item_type = 'teacher' "
      "ORDER BY id");
  ASSERT_EQ(teachers.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(teachers[0].at(0)), kreta_teacher);
  EXPECT_EQ(std::get<std::int64_t>(teachers[0].at(2)), 0) << "another source's inactive row is left";
  EXPECT_EQ(std::get<std::string>(teachers[0].at(3)), "{}");
  EXPECT_EQ(std::get<std::string>(teachers[1].at(1)), "Nagy Béla");
  EXPECT_EQ(std::get<std::int64_t>(teachers[1].at(2)), 0) << "no longer wanted: deactivated";
  // The mark in raw_data_json tells the rows created by a takeover from others. The second file no
  // longer mentions Nagy Béla, so his marked row is switched off; the unmarked row above keeps its
  // content.
  EXPECT_EQ(std::get<std::string>(teachers[1].at(3)), R"({"source_type": "existing_timetable"})");
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE teacher_id IS NULL"), 1)
      << "Kiss Anna has no active row";
}

TEST_F(ExistingTimetableImportTest, TheDispatchTakesEveryRowAndChoosesTheStateItself) {
  Lesson trip;
  trip.subject = "Erdei iskola";
  trip.day = "Péntek";
  Lesson old;
  old.subject = "Ének";
  old.end = "2024.10.01";
  const auto path = workbook({Lesson{}, trip, old});
  {
    // This entry point gets no answers from the caller. The event row is therefore imported,
    // though the review would leave it out by default, and the state is chosen by the import: the
    // lesson that ended on 2024.10.01 is missing from the result.
    Session s = session();
    const TimetableImportResult result = import_timetable_file(
        s, path, std::string_view("existing_timetable"), project_, std::nullopt, "replace");
    EXPECT_EQ(result.batch.status, "Importálva");
    EXPECT_EQ(result.batch.export_type, "existing_timetable");
  }
  EXPECT_EQ(
      lessons(project_),
      (std::vector<LessonView>{{"Hétfő", 1, "Kiss Anna", "Matematika", "9.A", "101", "Minden héten"},
                               {"Péntek", 1, "Kiss Anna", "Erdei iskola", "9.A", "101", "Minden héten"}}));

  // These names differ from the file's in spacing and case alone and reduce to the same key, so
  // the teacher becomes ambiguous. This call has no way to pass an answer, and the import has to
  // stop.
  add_master("teacher", "Kiss  Anna");
  add_master("teacher", "KISS ANNA");
  Session s = session();
  try {
    import_timetable_file(s, path, std::string_view("existing_timetable"), project_, std::nullopt, "replace");
    FAIL() << "imported";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "Felhasználói megfeleltetés szükséges: teacher – Kiss Anna.");
  }
}

// An imported card as an earlier import would have left it, without a placement.
std::int64_t add_imported_card(Session& s, std::int64_t project, const std::string& subject) {
  TimetableLessonCard card;
  card.workspace_id = project;
  card.source_type = "orarend_import";
  card.teacher_name = "Kiss Anna";
  card.subject_name = subject;
  card.class_name = "9.A";
  // Says the card is placed although no placement is written. This is the contradiction that the
  // projection check reports and the repair has to deal with.
  card.is_placed = true;
  return s.insert(require_table("timetable_lesson_cards"), to_insert_values(card));
}

TEST_F(ExistingTimetableImportTest, AnImportedCardTheGridCannotShowRefusesTheWholeImport) {
  {
    Session s = session();
    // Six broken cards, one more than the message lists: Hatodik is missing from the expected
    // text, so the list stops after five.
    for (const char* subject : {"Első", "Második", "Harmadik", "Negyedik", "Ötödik", "Hatodik"})
      add_imported_card(s, project_, subject);
    s.commit();
  }
  const auto path = workbook({Lesson{}});
  Session s = session();
  const ImportBatch batch = _create_batch(s, path, "existing_timetable", 1, {}, {}, project_, Commit::no);
  // The batch is put into the waiting state and committed before the snapshot is taken. The
  // comparison at the end then also proves that the refused import left its status unchanged.
  s.update_row(require_table("import_batches"), batch.id, {{"status", std::string("Ellenőrzendő")}});
  s.commit();
  const auto before = snapshot();
  try {
    // "merge" keeps the imported cards that match no row of the file, so the six are still there
    // when the check runs. "replace" would have removed them first, and there would be nothing to
    // refuse.
    import_existing_timetable(s, path, project_, batch.id, "merge");
    FAIL() << "imported";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(
        e.what(),
        "Az import projekció-ellenőrzése sikertelen: Első: Nincs elhelyezés.; Második: Nincs elhelyezés.; "
        "Harmadik: Nincs elhelyezés.; Negyedik: Nincs elhelyezés.; Ötödik: Nincs elhelyezés.");
  }
  EXPECT_EQ(snapshot(), before) << "every table and the batch as they were";
}

TEST_F(TimetableProjectTest, TheRepairNeedsAProject) {
  Session s = session();
  try {
    repair_hidden_imported_placements(s);
    FAIL() << "repaired";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "Az aktív órarend nem található.");
  }
}

TEST_F(ExistingTimetableImportTest, TheRepairOfAProjectWithoutImportedCardsStillRegenerates) {
  {
    Session s = session();
    // A conflict left from earlier, with no card behind it. It can disappear only if the conflicts
    // are worked out again, even though the repair finds no card to work on.
    s.insert(require_table("timetable_conflicts"), {{"workspace_id", project_},
                                                    {"severity", std::string("Kritikus")},
                                                    {"conflict_type", std::string("teacher_conflict")},
                                                    {"title", std::string("Régi ütközés")},
                                                    {"description", std::string("")}});
    s.commit();
  }
  Session s = session();
  const ImportedPlacementRepair repair = repair_hidden_imported_placements(s, project_);
  EXPECT_EQ(repair.detected, 0);
  EXPECT_EQ(repair.repaired, 0);
  EXPECT_TRUE(repair.unresolved.empty());
  // The test does not commit, so a count of zero in the committed data means that the repair
  // commits by itself.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts"), 0) << "regenerated and committed";
}

TEST_F(ExistingTimetableImportTest, TheRepairReResolvesHiddenImportedCards) {
  Lesson tuesday;
  tuesday.day = "Kedd";
  import(workbook({Lesson{}, tuesday}));
  const std::int64_t hidden = committed_int("SELECT MIN(id) FROM timetable_lesson_cards");
  std::int64_t orphan = 0;
  {
    Session s = session();
    Query card(require_table("timetable_lesson_cards"));
    // Makes the Monday card hidden: not placed, and without teacher or target. Its placement below
    // gets the file's old dates and loses its target too, so the repair must find them again from
    // the names on the card.
    s.update_where(card.where_eq("id", hidden),
                   {{"is_placed", false}, {"teacher_id", Value()}, {"schedule_target_id", Value()}});
    Query placement(require_table("timetable_placements"));
    s.update_where(placement.where_eq("lesson_card_id", hidden),
                   {{"validity_start", std::string("2024.09.02")},
                    {"validity_end", std::string("2025.06.13")},
                    {"schedule_target_id", Value()}});
    orphan = add_imported_card(s, project_, "Elhelyezés nélkül");
    s.commit();
  }
  Session s = session();
  const ImportedPlacementRepair repair = repair_hidden_imported_placements(s, project_);
  // All three imported cards are examined: the hidden one, the untouched Tuesday one and the
  // orphan. Two come out in order, the third has no placement to work with and is reported, so 3 =
  // 2 + 1.
  EXPECT_EQ(repair.detected, 3);
  EXPECT_EQ(repair.repaired, 2);
  EXPECT_EQ(repair.unresolved,
            (std::vector<UnresolvedImportedCard>{{orphan, "Hiányzó elhelyezés vagy céladat."}}));
  const auto card = db_.committed(
      "SELECT c.is_placed, c.teacher_id IS NOT NULL, c.schedule_target_id = p.schedule_target_id, "
      "p.validity_start, p.validity_end FROM timetable_lesson_cards c JOIN timetable_placements p ON "
      "p.lesson_card_id = c.id WHERE c.id = ?",
      {hidden});
  ASSERT_EQ(card.size(), 1u);
  // The old dates move by two years and keep month and day: 2024.09.02 becomes 2026.09.02, and
  // 2025.06.13 becomes 2027.06.13. Both fall inside the project's range, so they are not widened
  // to 2026.09.01 and 2027.06.18 as a fresh import would do.
  EXPECT_EQ(card[0].values(),
            (std::vector<Value>{Value(std::int64_t{1}), Value(std::int64_t{1}), Value(std::int64_t{1}),
                                Value(std::string("2026.09.02")), Value(std::string("2027.06.13"))}));
  // The orphan was stored as placed. The repair cannot give it a placement, so it takes the mark
  // away and the card no longer claims a place in the grid.
  EXPECT_EQ(committed_int("SELECT is_placed FROM timetable_lesson_cards WHERE id = ?", {orphan}), 0);
}

// ---- One teacher, one subject, one room ----

class ExistingTimetableSpellingsTest : public ExistingTimetableImportTest {
 protected:
  testing::TempAppHome home_;
};

// A KRÉTA file may write one teacher, subject or room several ways; the collision check always took
// them for one, and so must the teacher view, the print and the export.
TEST_F(ExistingTimetableSpellingsTest, ATeacherWrittenThreeWaysIsOneTeacherEverywhere) {
  // This local type hides the database Row inside the test, while the sheet rows further down are
  // written as xlsx::Row.
  struct Row {
    const char* teacher;
    const char* subject;
    const char* room;
    const char* day;
    std::int64_t period;
  };
  // The most frequent spelling wins, counted separately for each column. The teacher is written
  // three times in the plain form, twice in capitals and once with a no-break space. The subject
  // has four against two, and so has the room. Changing a row can tip these counts and with them
  // the expected names.
  const Row rows[] = {
      {"Gulyás Zsuzsanna", "Digitális kultúra", "Tornaterem", "Hétfő", 1},
      {"Gulyás Zsuzsanna", "Digitális kultúra", "Tornaterem", "Hétfő", 2},
      {"Gulyás Zsuzsanna", "Digitális Kultúra", "Tornaterem", "Hétfő", 3},
      {"Gulyás\u00a0Zsuzsanna", "Digitális kultúra", "TORNATEREM", "Kedd", 1},
      {"GULYÁS ZSUZSANNA", "Digitális Kultúra", "TORNATEREM", "Szerda", 1},
      {"GULYÁS ZSUZSANNA", "Digitális kultúra", "Tornaterem", "Szerda", 2},
  };
  std::vector<Lesson> lessons_in_file;
  for (const Row& row : rows) {
    Lesson lesson;
    lesson.teacher = row.teacher;
    lesson.subject = row.subject;
    lesson.room = row.room;
    lesson.day = row.day;
    lesson.period = Value(row.period);
    lessons_in_file.push_back(lesson);
  }
  ASSERT_EQ(import(workbook(lessons_in_file)).status, "Importálva");

  for (const LessonView& lesson : lessons(project_)) {
    EXPECT_EQ(std::get<2>(lesson), "Gulyás Zsuzsanna") << "the spelling the file uses most";
    EXPECT_EQ(std::get<3>(lesson), "Digitális kultúra");
    EXPECT_EQ(std::get<5>(lesson), "Tornaterem");
  }
  Session s = session();
  // Asking with either spelling must find all six lessons, so the name asked for is reduced in the
  // same way as the stored ones.
  for (const char* asked : {"Gulyás Zsuzsanna", "GULYÁS ZSUZSANNA"})
    EXPECT_EQ(placed_lessons(s, "teacher", asked, "", Value{}, project_).size(), 6u) << asked;
  EXPECT_EQ(placed_lessons(s, "room", "Tornaterem", "", Value{}, project_).size(), 6u);
  EXPECT_EQ(printable_timetable_names(s, "teacher"), std::vector<std::string>{"Gulyás Zsuzsanna"});
  EXPECT_EQ(printable_timetable_names(s, "subject"), std::vector<std::string>{"Digitális kultúra"});
  EXPECT_EQ(printable_timetable_names(s, "room"), std::vector<std::string>{"Tornaterem"});
  EXPECT_EQ(timetable_available_teacher_names(s, project_), std::vector<std::string>{"Gulyás Zsuzsanna"});

  const KretaExportOutcome written =
      export_kreta_timetable(s, {.project_id = project_,
                                 .validity_start = "2026.09.01",
                                 .validity_end = "2027.06.18",
                                 .allow_critical_conflicts = true,
                                 .ask_destination = [&] { return dir_.path() / "export.xlsx"; }});
  ASSERT_EQ(written.status, KretaExportStatus::written) << written.failure;
  xlsx::Workbook exported(written.path);
  // Gives the first cell of each row, with an empty text for a row without cells. The lookup
  // sheets are compared with a single name below, so a heading or a second spelling would fail the
  // test.
  const auto column_a = [&](std::size_t sheet) {
    std::vector<std::string> out;
    xlsx::SheetReader reader = exported.open_sheet(sheet);
    while (xlsx::Row* row = reader.next()) {
      const std::vector<Value> values = testing::row_values(*row);
      out.push_back(values.empty() ? "" : std::get<std::string>(values[0]));
    }
    return out;
  };
  // The timetable itself is sheet 0, so the lookup sheet at index i is sheet i + 1. A name that is
  // not in the list would give a number past the last lookup sheet.
  const auto sheet_of = [](std::string_view name) {
    const auto at =
        std::find(TIMETABLE_EXPORT_LOOKUP_SHEETS.begin(), TIMETABLE_EXPORT_LOOKUP_SHEETS.end(), name);
    return static_cast<std::size_t>(at - TIMETABLE_EXPORT_LOOKUP_SHEETS.begin()) + 1;
  };
  EXPECT_EQ(column_a(sheet_of("Tanár")), std::vector<std::string>{"Gulyás Zsuzsanna"});
  EXPECT_EQ(column_a(sheet_of("Tantárgy")), std::vector<std::string>{"Digitális kultúra"});
  EXPECT_EQ(column_a(sheet_of("Helyiség")), std::vector<std::string>{"Tornaterem"});
}

// ---- Round trip ----

class ExistingTimetableRoundTripTest : public ExistingTimetableImportTest {
 protected:
  // The small fixture school as a project of its own, which the round trips export.
  std::int64_t fixture_project() {
    Session s = session();
    const std::int64_t id =
        testing::build_timetable_fixture(s, year_, "Minta órarend", testing::SMALL_SCHOOL).project_id;
    // Committed because the export and the queries that follow work in sessions of their own and
    // would not see the project otherwise.
    s.commit();
    return id;
  }
  // `project` written as a KRÉTA timetable workbook for the whole school year.
  KretaExportOutcome exported_workbook(std::int64_t project) {
    Session s = session();
    return export_kreta_timetable(s, {.project_id = project,
                                      .validity_start = "2026.09.01",
                                      .validity_end = "2027.06.18",
                                      .allow_critical_conflicts = true,
                                      .ask_destination = [&] { return dir_.path() / "export.xlsx"; }});
  }

  testing::TempAppHome home_;
};

TEST_F(ExistingTimetableRoundTripTest, AnExportedTimetableComesBackAsTheSameLessons) {
  const std::int64_t source = fixture_project();
  const KretaExportOutcome written = exported_workbook(source);
  ASSERT_EQ(written.status, KretaExportStatus::written) << written.failure;
  const auto& path = written.path;
  // The fixture's cards do not come from a takeover, so the default source would find none. "%"
  // takes them all, and the check that follows keeps two empty lists from passing as equal.
  const std::vector<LessonView> exported = lessons(source, "%");
  ASSERT_FALSE(exported.empty());

  const ExistingTimetableReview checked = review(path, true);
  EXPECT_TRUE(checked.skipped_rows.empty());
  // An empty project knows none of the names, and the export names a group without its class, but in
  // its name: nothing needs choosing.
  for (const auto& mapping : checked.mappings) EXPECT_EQ(mapping.status, "Új cél-tanévi adat") << mapping.key;
  ASSERT_FALSE(checked.group_decisions.empty());
  for (const auto& decision : checked.group_decisions) EXPECT_TRUE(decision.resolved) << decision.key;
  EXPECT_TRUE(checked.group_questions.empty());
  EXPECT_EQ(checked.unresolved_count, 0);
  EXPECT_EQ(checked.review_counts.decisions, 0);
  EXPECT_EQ(checked.required_answer_count, 0);
  Session importer = session();
  // Continues the batch of the review, with no answers given. This works because the review
  // reports no required answer for this file.
  const ImportBatch batch = import_existing_timetable(importer, path, project_, checked.batch->id, "replace");
  EXPECT_EQ(std::make_tuple(batch.row_count, batch.imported_count, batch.skipped_count),
            std::make_tuple(checked.outcome.read, checked.outcome.imported, checked.outcome.skipped));
  // Compared in full, with day, period, teacher, subject, target, room and week type. Whatever the
  // export dropped or the import read differently in one of these would show here.
  EXPECT_EQ(lessons(project_), exported);
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = ? AND is_placed = 0",
                    {project_}),
      0);
}

// The same takeover with one more lesson of a group neither the file nor the project ties to a class:
// that group is the one question, preset to what the commit does without an answer.
TEST_F(ExistingTimetableRoundTripTest, AGroupNothingTiesToAClassIsTheOneQuestionOfTheTakeover) {
  const std::int64_t source = fixture_project();
  const KretaExportOutcome written = exported_workbook(source);
  ASSERT_EQ(written.status, KretaExportStatus::written) << written.failure;
  std::vector<Cells> rows;
  {
    xlsx::Workbook exported(written.path);
    xlsx::SheetReader reader = exported.open_sheet(0);
    while (xlsx::Row* row = reader.next()) rows.push_back(testing::row_values(*row));
  }
  Lesson choir;
  choir.class_name.reset();
  choir.group_name = "Kórus";
  // The default dates of a Lesson belong to 2024/2025 and would form a state of their own beside
  // the exported one. With the export's dates the choir row falls into the same state, so its
  // group is really asked about.
  choir.start = "2026.09.01";
  choir.end = "2027.06.18";
  choir.period = Value(std::int64_t{8});
  rows.push_back(cells_of(choir));
  const auto path = dir_.path() / "kiegeszitett.xlsx";
  testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), rows}});

  const ExistingTimetableReview checked = review(path);
  // The question names no class to propose, has "none" as its preset and holds Kórus alone. The
  // groups from the export stay out of it because their names already tell their class.
  EXPECT_EQ(checked.group_questions,
            (std::vector<ExistingTimetableGroupQuestion>{{"-", {}, {"none"}, {"korus"}}}));
  EXPECT_EQ(checked.unresolved_count, 1);
  EXPECT_EQ(checked.review_counts.decisions, 1);
  EXPECT_EQ(checked.required_answer_count, 0) << "the commit has an answer of its own";
}

}  // namespace
}  // namespace dorvas
