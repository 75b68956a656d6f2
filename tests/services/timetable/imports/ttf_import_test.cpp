/*
 * Imports subject distribution workbooks into a project of the test database and checks what is
 * left there. A test writes a small workbook, imports it and then reads assignments, lesson cards,
 * placements and findings back as committed rows. The tests cover how hours are split into cards,
 * how headers find their target, what replace and merge keep, and how a failed import rolls back.
 * The last test needs no workbook: it inserts assignments directly and checks the order in which
 * they are listed.
 */
#include "app/services/timetable/imports/ttf_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/xlsx/workbook_reader.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/values.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::kNone;
using testing::text;
using testing::TimetableProjectTest;

// One lesson card as the tests compare it.
struct CardView {
  std::string subject;
  std::int64_t index = 0;
  double weight = 0;
  std::string frequency;
  std::string week_assignment;
  bool operator==(const CardView&) const = default;
};

// Gives each test one project whose targets are the classes 9.A and 9.B and a split group under
// 9.A, matching the headers that sheet() writes.
class TtfImportTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Órarend", "manual_empty").id;
    class_9a_ = add_target(s, "class", "9.A");
    class_9b_ = add_target(s, "class", "9.B");
    group_ = add_target(s, "split_group", "9.A angol 1", class_9a_);
    // Without this commit the session that import() opens would not find the targets.
    s.commit();
  }

  // A target made from a master row of the project, as the synchronisation makes and keeps it.
  std::int64_t add_target(Session& s, const std::string& type, const std::string& name,
                          std::optional<std::int64_t> parent = std::nullopt) {
    // Any type other than class gets a group master row, so split_group is stored as group there
    // while the target keeps its own type.
    const std::string item_type = type == "class" ? "class" : "group";
    const std::int64_t batch =
        add_batch(s, project_, item_type == "class" ? "kreta_classes" : "kreta_groups");
    // The name is pasted into the JSON text without escaping, so it must not hold quotes or
    // backslashes.
    const std::int64_t master =
        s.insert(require_table("kreta_master_data"),
                 {{"workspace_id", project_},
                  {"import_batch_id", batch},
                  {"item_type", item_type},
                  {"name", name},
                  {"raw_data_json",
                   std::string(item_type == "class" ? R"({"Osztály neve": ")" : R"({"Csoport neve": ")") +
                       name + "\"}"}});
    // The source type and id tie the target to the master row just inserted; without a parent the
    // column stays null.
    return s.insert(require_table("schedule_targets"),
                    {{"workspace_id", project_},
                     {"target_type", type},
                     {"name", name},
                     {"kreta_name", name},
                     {"source_type", std::string("kreta_master_data")},
                     {"source_id", master},
                     {"parent_class_id", parent ? Value(*parent) : Value()}});
  }

  std::filesystem::path workbook(const std::vector<std::vector<Value>>& rows,
                                 const std::string& name = "ttf.xlsx") {
    const auto path = dir_.path() / name;
    testing::write_xlsx(path, {testing::FixtureSheet{"Tantárgyfelosztás", rows}});
    return path;
  }

  // Header rows over columns D, E, F, G: 9.A, 9.A angol 1, 9.B, Összesen.
  std::vector<std::vector<Value>> sheet(std::vector<std::vector<Value>> lines) {
    // Three header rows come first, so the first line lands in sheet row 4 and its fourth value in
    // cell D4; the sixth value of the fourth line is cell F7.
    std::vector<std::vector<Value>> rows = {
        {text("Tanár"), text("Tantárgy"), kNone, text("9.A"), text("9.A"), text("9.B"), kNone},
        {kNone, kNone, kNone, text("Osztály"), text("9.A angol 1"), kNone, text("Összesen")},
        {kNone, kNone, kNone, text("óraszám")}};
    for (auto& line : lines) rows.push_back(std::move(line));
    return rows;
  }

  // Opens a fresh session and does not commit it, so what the tests read afterwards was committed
  // by the import itself.
  ImportBatch import(const std::filesystem::path& path, std::string_view strategy = "replace") {
    Session s = session();
    return import_tantargyfelosztas(s, path, project_, std::nullopt, strategy);
  }

  std::vector<CardView> cards(const std::string& teacher) const {
    std::vector<CardView> out;
    // The query has no project filter, so a teacher's cards from several projects would be mixed.
    // std::get throws when a column is null or of another type, which fails the test instead of
    // hiding the value.
    for (const Row& row :
         db_.committed("SELECT subject_name, card_index, weekly_weight, frequency, week_assignment "
                       "FROM timetable_lesson_cards WHERE teacher_name = ? ORDER BY subject_name, "
                       "card_index",
                       {teacher})) {
      out.push_back({std::get<std::string>(row.at(0)), std::get<std::int64_t>(row.at(1)),
                     std::get<double>(row.at(2)), std::get<std::string>(row.at(3)),
                     std::get<std::string>(row.at(4))});
    }
    return out;
  }

  // One entry per distinct series over all projects; comparing the list before and after an import
  // shows whether series ids were kept.
  std::vector<std::string> series() const {
    std::vector<std::string> out;
    for (const Row& row : db_.committed("SELECT DISTINCT series_id FROM timetable_lesson_cards ORDER BY 1"))
      out.push_back(std::get<std::string>(row.at(0)));
    return out;
  }

  std::int64_t findings() const {
    return committed_int("SELECT COUNT(*) FROM data_quality_issues WHERE check_key = ?",
                         {std::string(UNRESOLVED_TARGET_CHECK)});
  }

  testing::TempDir dir_;
  std::int64_t project_ = 0;
  std::int64_t class_9a_ = 0;
  std::int64_t class_9b_ = 0;
  std::int64_t group_ = 0;
};

TEST_F(TtfImportTest, HalfHoursBecomeAnAlternatingCardOfTheSameSeries) {
  // 4,5 uses a decimal comma. It becomes four weekly cards of weight 1 and a fifth of weight 0.5
  // that alternates by week, so the weights add up to the 4.5 hours.
  const ImportBatch batch =
      import(workbook(sheet({{text("Kovács Éva"), text("Matematika"), kNone, text("4,5")}})));
  EXPECT_EQ(batch.status, "Importálva");
  EXPECT_EQ(batch.export_type, "ttf");
  EXPECT_EQ(batch.workspace_id, project_);
  const std::vector<CardView> expected = {{"Matematika", 1, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 2, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 3, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 4, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 5, 0.5, "alternating_week", "unassigned"}};
  EXPECT_EQ(cards("Kovács Éva"), expected);
  const auto assignment = db_.committed(
      "SELECT id, schedule_target_id, class_name, group_name, weekly_hours, source_sheet, source_cell, "
      "raw_data_json "
      "FROM timetable_teaching_assignments");
  ASSERT_EQ(assignment.size(), 1u);
  const std::int64_t assignment_id = std::get<std::int64_t>(assignment[0].at(0));
  EXPECT_EQ(assignment[0].at(1), Value(class_9a_));
  EXPECT_EQ(assignment[0].at(2), Value(std::string("9.A")));
  // The generic header Osztály means the whole class, so the group column is null, although the
  // raw data below keeps the header's text.
  EXPECT_EQ(assignment[0].at(3), Value());
  EXPECT_EQ(assignment[0].at(4), Value(4.5));
  EXPECT_EQ(assignment[0].at(5), Value(std::string("Tantárgyfelosztás")));
  EXPECT_EQ(assignment[0].at(6), Value(std::string("D4")));
  EXPECT_EQ(assignment[0].at(7),
            Value(std::string(R"({"teacher": "Kovács Éva", "subject": "Matematika", "class": "9.A", )"
                              R"("group": "Osztály", "schedule_target": "9.A", "weekly_hours": 4.5, )"
                              R"("cell": "D4"})")));
  // The series id is built from the project and assignment ids, so a card's series can stay the
  // same as long as its assignment row does.
  const std::string series = "ttf-" + std::to_string(project_) + "-" + std::to_string(assignment_id);
  // Each of the five cards carries the full 4.5 hours of the assignment and its source cell, not
  // its own share.
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE series_id = ? AND source_row = 4 AND "
                    "source_column = 'D4' AND weekly_hours = 4.5",
                    {series}),
      5);
}

TEST_F(TtfImportTest, CellsResolveByTheirHeadersAndCountAsTheSheetSays) {
  // These are sheet rows 4 to 8. Row 6 offers a zero, a negative number, 4.3 and a word, and row 8
  // has no subject, so neither yields a lesson. The 9 in row 4 stands under Összesen.
  const ImportBatch batch = import(workbook(sheet({
      {text("Kovács Éva"), text("Angol"), kNone, kNone, std::int64_t{2}, kNone, std::int64_t{9}},
      {text("Kovács Éva"), text("Angol"), kNone, kNone,
       std::int64_t{3}},  // the same key again: the later hours
      {text("Nagy Ádám"), text("Fizika"), kNone, Value(0.0), std::int64_t{-2}, Value(4.3), text("sok")},
      {text("Tóth Béla"), text("Kémia"), kNone, kNone, kNone, text("1")},
      {text("Szabó Kata"), kNone, kNone, std::int64_t{5}},
  })));
  EXPECT_EQ(batch.row_count, 5);
  EXPECT_EQ(batch.imported_count, 3);  // both "Angol" cells and "Kémia"; the total column is skipped
  EXPECT_EQ(batch.skipped_count, 2);
  EXPECT_EQ(findings(), 0);
  const auto assignments = db_.committed(
      "SELECT teacher_name, schedule_target_id, class_name, group_name, weekly_hours, source_cell FROM "
      "timetable_teaching_assignments ORDER BY id");
  // Three cells make two assignments, because E4 and E5 share teacher, subject and target.
  ASSERT_EQ(assignments.size(), 2u);
  // The later cell replaces hours and source: 3 hours from E5, not 2 from E4 and not their sum 5.
  EXPECT_EQ(assignments[0].values(), (std::vector<Value>{text("Kovács Éva"), Value(group_), text("9.A"),
                                                         text("9.A angol 1"), Value(3.0), text("E5")}));
  EXPECT_EQ(assignments[1].values(), (std::vector<Value>{text("Tóth Béla"), Value(class_9b_), text("9.B"),
                                                         Value(), Value(1.0), text("F7")}));
  EXPECT_EQ(cards("Kovács Éva").size(), 3u);
}

TEST_F(TtfImportTest, AnUnresolvedCellRecordsAFindingAndTheImportGoesOn) {
  const auto path =
      workbook({{text("Tanár"), text("Tantárgy"), kNone, text("11.C"), text("12.X")},
                {kNone, kNone, kNone, text("Osztály"), text("Ismeretlen csoport")},
                {},
                {text("Kovács Éva"), text("Matematika"), kNone, std::int64_t{2}, std::int64_t{1}},
                {text("Nagy Ádám"), text("Fizika"), kNone, std::int64_t{1}}});
  // No header names a target of the project. The batch still comes back with zero imported, unlike
  // a file without a usable hour cell, which throws.
  const ImportBatch batch = import(path);
  EXPECT_EQ(batch.imported_count, 0);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_teaching_assignments"), 0);
  // The generic group header gives way to the class header.
  const auto raw =
      db_.committed("SELECT raw_value, severity FROM data_quality_issues WHERE check_key = ? ORDER BY id",
                    {std::string(UNRESOLVED_TARGET_CHECK)});
  // One finding per cell, not per header: 11.C is recorded for D4 and again for D5, and E4 gives
  // its group header.
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0].at(0), text("11.C"));
  EXPECT_EQ(raw[1].at(0), text("Ismeretlen csoport"));
  EXPECT_EQ(raw[2].at(0), text("11.C"));
  EXPECT_EQ(raw[0].at(1), text("Kritikus"));
}

TEST_F(TtfImportTest, ImportingAgainKeepsTheProjectsFindingsWithTheirIdsAndReviewMarks) {
  // Both hour cells stand under class headers that the project lacks, so the first import records
  // two findings.
  const auto path =
      workbook({{text("Tanár"), text("Tantárgy"), kNone, text("11.C"), text("12.X")},
                {},
                {},
                {text("Kovács Éva"), text("Matematika"), kNone, std::int64_t{2}, std::int64_t{1}}});
  import(path);
  const auto ids = [&] {
    std::vector<std::int64_t> out;
    for (const Row& row : db_.committed("SELECT id FROM data_quality_issues ORDER BY id"))
      out.push_back(std::get<std::int64_t>(row.at(0)));
    return out;
  };
  const std::vector<std::int64_t> first = ids();
  ASSERT_EQ(first.size(), 2u);
  {
    Session s = session();
    // The check on the committed status below needs this call to commit, as the block does not.
    set_finding_status(s, first[0], "Nem hiba");
  }
  // Another project's import of the same file files its own findings and leaves these alone.
  Session s = session();
  const std::int64_t other = create_workspace(s, "Másik", "manual_empty").id;
  import_tantargyfelosztas(s, path, other);
  import(path);
  import(path, "merge");
  // Two findings per project make four; importing twice more into the first project, by replace
  // and by merge, adds none.
  const std::vector<std::int64_t> after = ids();
  ASSERT_EQ(after.size(), 4u);
  // The lowest two ids are still the first ones, so the rows were kept and not deleted and written
  // again.
  EXPECT_EQ(std::vector<std::int64_t>(after.begin(), after.begin() + 2), first);
  EXPECT_EQ(db_.committed("SELECT status FROM data_quality_issues WHERE id = ?", {first[0]}).at(0).at(0),
            text("Nem hiba"));
  // The other project's finding for the same header does not take over the mark.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM data_quality_issues WHERE status = 'Nem hiba'"), 1);
}

TEST_F(TtfImportTest, MergeLowersHoursWithoutTouchingPlacedCards) {
  const auto three = workbook(sheet({{text("Kovács Éva"), text("Matematika"), kNone, std::int64_t{3}},
                                     {text("Kovács Éva"), text("Biológia"), kNone, std::int64_t{3}}}),
                              "three.xlsx");
  import(three);
  // Card 3 of Matematika and card 2 of Biológia are placed.
  for (const auto& [subject, index] :
       std::vector<std::pair<std::string, int>>{{"Matematika", 3}, {"Biológia", 2}}) {
    Session s = session();
    const std::int64_t card =
        committed_int("SELECT id FROM timetable_lesson_cards WHERE subject_name = ? AND card_index = ?",
                      {subject, std::int64_t{index}});
    // Using the card index as the period keeps the two lessons out of the same slot.
    s.insert(require_table("timetable_placements"), {{"workspace_id", project_},
                                                     {"lesson_card_id", card},
                                                     {"day", std::string("Hétfő")},
                                                     {"period", std::int64_t{index}}});
    // Committed so that the merge, which runs in its own session, finds the placement.
    s.commit();
  }
  const std::vector<std::string> series_before = series();
  // Teacher, subject and column stay the same, so the merge meets the existing assignments with 2
  // hours instead of 3.
  const auto two = workbook(sheet({{text("Kovács Éva"), text("Matematika"), kNone, std::int64_t{2}},
                                   {text("Kovács Éva"), text("Biológia"), kNone, std::int64_t{2}}}),
                            "two.xlsx");
  import(two, "merge");
  // Matematika keeps its placed third card; Biológia loses its unplaced third one.
  const std::vector<CardView> expected = {{"Biológia", 1, 1.0, "weekly", "unassigned"},
                                          {"Biológia", 2, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 1, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 2, 1.0, "weekly", "unassigned"},
                                          {"Matematika", 3, 1.0, "weekly", "unassigned"}};
  // Lowering 3 to 2 makes card 3 surplus in both subjects, but the placed one is kept and the
  // unplaced one removed, which leaves 3 + 2 cards.
  EXPECT_EQ(cards("Kovács Éva"), expected);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements"), 2);
  // Series ids contain the assignment id, so equal lists also mean the assignments were updated
  // and not replaced.
  EXPECT_EQ(series(), series_before);
  EXPECT_EQ(series_before.size(), 2u);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_teaching_assignments"), 2);
}

TEST_F(TtfImportTest, AReadAgainHalfCardKeepsItsWeekAndTheProjectNeedsNoReimport) {
  // 1,5 hours give one weekly card and one half card; the half one is the card with a week to
  // lose.
  const auto path = workbook(sheet({{text("Kovács Éva"), text("Ének"), kNone, text("1,5")}}));
  import(path);
  {
    Session s = session();
    // Weight 0.5 picks out the half card alone and gives it a week other than the imported
    // default.
    s.update_where(Query(require_table("timetable_lesson_cards")).where_eq("weekly_weight", 0.5),
                   {{"week_assignment", std::string("B")}});
    s.update_row(require_table("timetable_workspaces"), project_, {{"legacy_reimport_required", true}});
    s.commit();
  }
  import(path, "merge");
  // Reading the same hours again leaves both cards as they were, including the week B.
  const std::vector<CardView> expected = {{"Ének", 1, 1.0, "weekly", "unassigned"},
                                          {"Ének", 2, 0.5, "alternating_week", "B"}};
  EXPECT_EQ(cards("Kovács Éva"), expected);
  EXPECT_EQ(
      committed_int("SELECT legacy_reimport_required FROM timetable_workspaces WHERE id = ?", {project_}), 0);
}

TEST_F(TtfImportTest, ReplaceKeepsHandMadeCardsAndTheirPlacements) {
  import(workbook(sheet(
                      {{ text("Kovács Éva"),
                         text("Matematika"),
                         kNone,
                         std::int64_t {
                           2
                         } }}),
                  "first.xlsx"));
  Session s = session();
  // The first import makes two cards from one assignment; the lowest id is one of the two.
  const std::int64_t ttf_card = committed_int("SELECT MIN(id) FROM timetable_lesson_cards");
  const std::int64_t assignment = committed_int("SELECT MIN(id) FROM timetable_teaching_assignments");
  // The hand-made card points at the imported assignment, which the replacing import is about to
  // delete.
  const std::int64_t manual =
      s.insert(require_table("timetable_lesson_cards"), {{"workspace_id", project_},
                                                         {"assignment_id", assignment},
                                                         {"source_type", std::string("manual")},
                                                         {"teacher_name", std::string("Kézi Tanár")},
                                                         {"subject_name", std::string("Rajz")}});
  // One imported and one hand-made card are placed in the same slot, so a single surviving
  // placement shows which kind is kept.
  for (const std::int64_t card : {ttf_card, manual}) {
    s.insert(require_table("timetable_placements"), {{"workspace_id", project_},
                                                     {"lesson_card_id", card},
                                                     {"day", std::string("Kedd")},
                                                     {"period", std::int64_t{1}}});
  }
  s.commit();
  import(workbook(sheet({{ text("Nagy Ádám"), text("Fizika"), kNone, std::int64_t { 1 } }}), "second.xlsx"));
  EXPECT_TRUE(cards("Kovács Éva").empty());
  EXPECT_EQ(cards("Nagy Ádám").size(), 1u);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE lesson_card_id = ?", {manual}), 1);
  // The hand-made card made from a replaced assignment stays, no longer naming it.
  EXPECT_EQ(
      committed_int("SELECT COUNT(*) FROM timetable_lesson_cards WHERE id = ? AND assignment_id IS NULL",
                    {manual}),
      1);
  // The imported card's placement went with its card; the one left belongs to the hand-made card.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements"), 1);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_teaching_assignments"), 1);
}

TEST_F(TtfImportTest, ABadFileChangesNothing) {
  import(workbook(sheet(
                      {{ text("Kovács Éva"),
                         text("Matematika"),
                         kNone,
                         std::int64_t {
                           2
                         } }}),
                  "good.xlsx"));
  // A good import comes first, so the failures below meet stored data that they must leave alone.
  const auto before = snapshot();
  const auto broken = dir_.path() / "broken.xlsx";
  testing::write_zip(broken, {{"a.txt", "no workbook"}});
  struct Case {
    std::filesystem::path path;
    // True when the file cannot be read as a workbook, which raises WorkbookReadError; false when
    // it is read but holds no usable hours, which raises TimetableError.
    bool workbook_error;
  };
  // The first workbook has only the three header rows, and the second has a word where hours
  // belong.
  const Case cases[] = {
      {workbook({{text("Tanár"), text("Tantárgy"), kNone, text("9.A")}, {}, {}}, "short.xlsx"), false},
      {workbook(sheet({{text("Kovács Éva"), text("Matematika"), kNone, text("nulla")}}), "none.xlsx"), false},
      {broken, true},
  };
  for (const Case& c : cases) {
    Session s = session();
    // The caller leaves this row uncommitted. If a failed import kept the transaction open, the
    // commit below would write it.
    s.insert(require_table("timetable_conflicts"), {{"workspace_id", project_},
                                                    {"severity", std::string("Kritikus")},
                                                    {"conflict_type", std::string("x")},
                                                    {"title", std::string("uncommitted")},
                                                    {"description", std::string("of the caller")}});
    if (c.workbook_error) {
      EXPECT_THROW(import_tantargyfelosztas(s, c.path, project_), xlsx::WorkbookReadError);
    } else {
      try {
        import_tantargyfelosztas(s, c.path, project_);
        ADD_FAILURE() << c.path << " was imported";
      } catch (const TimetableError& error) {
        EXPECT_EQ(error.what(), std::string(TTF_NO_ROWS_MESSAGE));
      }
    }
    s.commit();  // the caller's pending row went with the rollback
    EXPECT_EQ(snapshot(), before) << c.path;
  }
}

TEST_F(TtfImportTest, TheSubjectDistributionIsListedByTeacherSubjectAndGroup) {
  Session s = session();
  // Inserts an assignment directly, without a workbook or cards, and returns its id.
  const auto assignment = [&](std::int64_t project, std::string teacher, std::string subject,
                              std::optional<std::string> group) {
    TimetableTeachingAssignment row;
    row.workspace_id = project;
    row.teacher_name = std::move(teacher);
    row.subject_name = std::move(subject);
    row.group_name = std::move(group);
    row.weekly_hours = 1;
    return s.insert(require_table("timetable_teaching_assignments"), to_insert_values(row));
  };
  const std::int64_t other = create_workspace(s, "Másik", "manual_empty").id;
  // The rows go in in an order unlike the expected one, so a listing by id alone would fail.
  const std::int64_t kiss_math_b = assignment(project_, "Kiss Anna", "Matematika", "9.B");
  const std::int64_t abel = assignment(project_, "Ábel Béla", "Fizika", std::nullopt);
  const std::int64_t kiss_math_none = assignment(project_, "Kiss Anna", "Matematika", std::nullopt);
  const std::int64_t kiss_art = assignment(project_, "Kiss Anna", "Rajz", "9.A");
  const std::int64_t kiss_math_b_again = assignment(project_, "Kiss Anna", "Matematika", "9.B");
  // Same teacher and subject in another project, to show that the listing keeps to one project.
  const std::int64_t foreign = assignment(other, "Kiss Anna", "Matematika", "9.A");
  s.commit();

  std::vector<std::int64_t> listed;
  for (const TimetableTeachingAssignment& row : project_teaching_assignments(s, project_))
    listed.push_back(row.id);
  // By character code ("Á" after "K"), a missing group first, equal rows in id order.
  EXPECT_EQ(listed,
            (std::vector<std::int64_t>{kiss_math_none, kiss_math_b, kiss_math_b_again, kiss_art, abel}));
  std::vector<std::int64_t> others;
  for (const TimetableTeachingAssignment& row : project_teaching_assignments(s, other))
    others.push_back(row.id);
  EXPECT_EQ(others, (std::vector<std::int64_t>{foreign}));
}

}  // namespace
}  // namespace dorvas
