/*
 * Exercises the KRETA timetable export end to end: projects, targets, cards and placements go into
 * the database, the export runs, and the workbook and log rows are read back. KretaExportTest
 * supplies the builders, where a placement points at a card and a card may point at a target, plus
 * an export call that allows critical conflicts. KretaExportOutcomeTest extends it and runs one
 * test body over a table of situations. Sheet contents pass through read_sheet and are compared as
 * plain texts. The tests commit their projects and lessons before exporting, and read logs and
 * settings back apart from the exporting session.
 */
#include "app/services/timetable/exports/kreta_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/errors.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/services/exports/export_log.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/views/printable_timetable.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/schedule_target_test_support.h"
#include "tests/support/app_home.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using testing::ScheduleTargetTest;

using Rows = std::vector<std::vector<Value>>;

// Opens the file anew on every call, so it always shows what is on disk now. The index counts from
// 0, where 0 is the main sheet and the lookup sheets follow. Each row is turned into values before
// the next one is requested from the reader.
Rows read_sheet(const fs::path& path, std::size_t index) {
  xlsx::Workbook workbook(path);
  xlsx::SheetReader reader = workbook.open_sheet(index);
  Rows rows;
  while (xlsx::Row* row = reader.next()) rows.push_back(testing::row_values(*row));
  return rows;
}

// Gives exactly one entry per row: an empty row or a first cell that is not text becomes "". A
// sheet with one blank cell therefore yields {""}, which differs from a sheet without rows, which
// yields {}.
std::vector<std::string> column_a(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    const std::string* text = row.empty() ? nullptr : std::get_if<std::string>(&row[0]);
    out.push_back(text ? *text : std::string());
  }
  return out;
}

// The main sheet's lessons as texts, the period as a number text: compared whole.
std::vector<std::vector<std::string>> lessons_of(const fs::path& path) {
  std::vector<std::vector<std::string>> out;
  const Rows rows = read_sheet(path, 0);
  // Starts at 1 because row 0 holds the headers; a sheet with headers only gives an empty result.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> line;
    for (std::size_t c = 0; c < TIMETABLE_EXPORT_HEADERS.size(); ++c) {
      // A stored row may be shorter than the header row; the absent cells count as empty, so each
      // line has the full number of columns.
      const Value value = c < rows[r].size() ? rows[r][c] : Value();
      if (const auto* text = std::get_if<std::string>(&value)) {
        line.push_back(*text);
      } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
        // The "#" keeps a numeric cell apart from a text cell: the number 3 becomes "#3", the text
        // "3" stays "3".
        line.push_back("#" + std::to_string(*whole));
      } else if (const auto* number = std::get_if<double>(&value)) {
        // A reader may hand over a whole number as a double; 3.0 also becomes "#3". The cast cuts
        // off fractions, so this suits whole periods only.
        line.push_back("#" + std::to_string(static_cast<std::int64_t>(*number)));
      } else {
        line.push_back("");
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Shared builders for the export tests. The insert helpers do not commit, so a test has to call
// s.commit() itself once its rows are in place.
class KretaExportTest : public ScheduleTargetTest {
 protected:
  // Returns the new card's id for use with place(). With a target the export takes the class or
  // group from that target; without one it falls back on the class_name and group_name stored
  // here.
  std::int64_t add_card(Session& s, std::int64_t project, std::optional<std::int64_t> target,
                        std::string teacher, std::string subject = "Matematika",
                        std::optional<std::string> class_name = std::nullopt,
                        std::optional<std::string> group_name = std::nullopt) const {
    TimetableLessonCard card;
    card.workspace_id = project;
    card.schedule_target_id = target;
    card.teacher_name = std::move(teacher);
    card.subject_name = std::move(subject);
    card.class_name = std::move(class_name);
    card.group_name = std::move(group_name);
    return s.insert(require_table("timetable_lesson_cards"), to_insert_values(card));
  }

  // Returns the placement's id. One card may be placed several times, and each placement becomes a
  // row of its own in the main sheet. Passing std::nullopt for the room or the dates leaves those
  // fields unset.
  std::int64_t place(Session& s, std::int64_t project, std::int64_t card, std::string day,
                     std::int64_t period, std::string week = "Minden héten",
                     std::optional<std::string> room = "12", std::optional<std::string> start = "2026.09.01",
                     std::optional<std::string> end = "2027.06.18") const {
    TimetablePlacement placement;
    placement.workspace_id = project;
    placement.lesson_card_id = card;
    placement.day = std::move(day);
    placement.period = period;
    placement.week_type = std::move(week);
    placement.room_name = std::move(room);
    placement.validity_start = std::move(start);
    placement.validity_end = std::move(end);
    return s.insert(require_table("timetable_placements"), to_insert_values(placement));
  }

  // The export as the hub runs it once the user allowed the critical conflicts: to `destination` when
  // given (else a free name in the exports folder), with the validity given.
  fs::path exported(Session& s, std::int64_t project, std::optional<fs::path> destination = std::nullopt,
                    std::string start = "2026.09.01", std::string end = "2027.06.18") const {
    // The two dates are moved into the request and take the place of the dates stored on the
    // placements.
    KretaExportRequest request{.project_id = project,
                               .validity_start = std::move(start),
                               .validity_end = std::move(end),
                               .allow_critical_conflicts = true};
    // The callback is set only when a destination was given; without it the export chooses the
    // file name itself. The lambda holds its own copy of the path.
    if (destination) request.ask_destination = [destination] { return destination; };
    const KretaExportOutcome outcome = export_kreta_timetable(s, request);
    // This does not stop the test on failure; the export's own failure text is printed, and the
    // caller goes on with whatever path the outcome holds.
    EXPECT_EQ(outcome.status, KretaExportStatus::written) << outcome.failure;
    return outcome.path;
  }

  // Reads through a session of its own, not the one that exported, and lists the rows by id, so
  // the first export of a test comes first.
  std::vector<ExportLog> logs() const {
    Session reader = db_.unscoped_session();
    std::vector<ExportLog> out;
    for (const Row& row : reader.select(Query(require_table("export_logs")).order_by("id")))
      out.push_back(from_row<ExportLog>(row.values()));
    return out;
  }

  testing::TempAppHome home_;
};

// The rows are inserted out of order, so insertion order cannot pass as sorted. Within Tuesday's
// second period Ábel must come before Zsigmond. Plain byte order would give the reverse, since "Á"
// starts with a higher byte than "Z" in UTF-8.
TEST_F(KretaExportTest, EveryPlacementIsOneRowInDayPeriodAndTeacherOrder) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t klass = add_target(s, project, "class", "9.A");
  const std::int64_t group = add_target(s, project, "split_group", "9.A angol");
  const std::int64_t zoltan = add_card(s, project, klass, "Zsigmond Zoltán");
  const std::int64_t agnes = add_card(s, project, klass, "Ábel Ágnes", "Fizika");
  // A group lesson whose card still stores its class: only the group is written.
  const std::int64_t english = add_card(s, project, group, "Bodó Béla", "Angol", "9.A", "régi csoport");
  // No target: the card's stored names.
  const std::int64_t loose = add_card(s, project, std::nullopt, "Cseh Csaba", "Ének", "8.B", "kórus");
  place(s, project, zoltan, "Kedd", 2, "Hét A");
  // No room and no dates are stored here: the room cell must stay empty, while the date cells are
  // filled from the request.
  place(s, project, agnes, "Kedd", 2, "Hét B", std::nullopt, std::nullopt, std::nullopt);
  place(s, project, english, "Szombat", 1);
  // "Holnap" is not one of the seven day names. The lesson is still exported, after the known
  // days, although its period is 1.
  place(s, project, loose, "Holnap", 1);
  place(s, project, zoltan, "Péntek", 7);
  place(s, project, agnes, "Hétfő", 3, "Szünet");
  s.commit();

  // The dates given replace every placement's own (2026.09.01-2027.06.18), also the missing ones.
  const fs::path path = exported(s, project, std::nullopt, "2026.09.02", "2027.06.19");
  // The columns are start, end, week, day, period, class, group, subject, teacher and room. The
  // group lesson shows its target's name "9.A angol" with an empty class, and neither the "9.A"
  // nor the "régi csoport" stored on its card. The lesson without a target shows the stored "8.B"
  // and "kórus".
  const std::vector<std::vector<std::string>> expected = {
      {"2026.09.02", "2027.06.19", "Szünet", "Hétfő", "#3", "9.A", "", "Fizika", "Ábel Ágnes", "12"},
      {"2026.09.02", "2027.06.19", "Hét B", "Kedd", "#2", "9.A", "", "Fizika", "Ábel Ágnes", ""},
      {"2026.09.02", "2027.06.19", "Hét A", "Kedd", "#2", "9.A", "", "Matematika", "Zsigmond Zoltán", "12"},
      {"2026.09.02", "2027.06.19", "Minden héten", "Péntek", "#7", "9.A", "", "Matematika", "Zsigmond Zoltán",
       "12"},
      {"2026.09.02", "2027.06.19", "Minden héten", "Szombat", "#1", "", "9.A angol", "Angol", "Bodó Béla",
       "12"},
      {"2026.09.02", "2027.06.19", "Minden héten", "Holnap", "#1", "8.B", "kórus", "Ének", "Cseh Csaba",
       "12"},
  };
  EXPECT_EQ(lessons_of(path), expected);
}

TEST_F(KretaExportTest, SheetsHeadersLookupsAndTheLogRow) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t klass = add_target(s, project, "class", "9.A");
  add_master(s, project, "class", "9.A");
  add_master(s, project, "teacher", "Ábel Ágnes");
  add_master(s, project, "teacher", "Zsigmond Zoltán");
  // A master row that belongs to no project; its teacher must still reach this project's lookup
  // sheet.
  add_master(s, std::nullopt, "teacher", "Közös Kata");
  add_master(s, project, "subject", "Matematika");
  // A teacher who has no master row still appears in the lookup, once.
  const std::int64_t card = add_card(s, project, klass, "Cseh Csaba");
  place(s, project, card, "Hétfő", 1);
  place(s, project, card, "Kedd", 1);
  s.commit();

  const fs::path path = exported(s, project);
  xlsx::Workbook workbook(path);
  std::vector<std::string> names = {std::string(TIMETABLE_EXPORT_SHEET)};
  // The main sheet comes first and the lookup sheets follow in the order of the constant, so the
  // numbers 1 to 7 used below depend on that order.
  names.insert(names.end(), TIMETABLE_EXPORT_LOOKUP_SHEETS.begin(), TIMETABLE_EXPORT_LOOKUP_SHEETS.end());
  EXPECT_EQ(workbook.sheet_names(), names);
  const Rows main = read_sheet(path, 0);
  // One header row and two placements of the same card.
  ASSERT_EQ(main.size(), 3u);
  EXPECT_EQ(column_a(Rows{main[0]}).at(0), TIMETABLE_EXPORT_HEADERS[0]);
  EXPECT_EQ(main[0].size(), TIMETABLE_EXPORT_HEADERS.size());
  EXPECT_TRUE(std::holds_alternative<std::string>(main[1][0]));   // dates stay texts
  EXPECT_FALSE(std::holds_alternative<std::string>(main[1][4]));  // the period is a number
  // The filter covers exactly the used area: ten columns, A to J, and three rows, of which the
  // first is the header.
  EXPECT_EQ(workbook.sheet_layout(0).auto_filter, "A1:J3");

  // The week and day lists are fixed: they hold all values, although the two lessons use just one
  // week type and two days.
  EXPECT_EQ(column_a(read_sheet(path, 1)),
            (std::vector<std::string>{"Minden héten", "Hét A", "Hét B", "Szünet"}));
  EXPECT_EQ(column_a(read_sheet(path, 2)), (std::vector<std::string>{"Hétfő", "Kedd", "Szerda", "Csütörtök",
                                                                     "Péntek", "Szombat", "Vasárnap"}));
  EXPECT_EQ(column_a(read_sheet(path, 3)), (std::vector<std::string>{"9.A"}));
  EXPECT_EQ(column_a(read_sheet(path, 5)), (std::vector<std::string>{"Matematika"}));
  // Cseh Csaba comes from the lessons alone and is listed once despite two placements. He is
  // sorted in among the master names, with "Á" ahead of "C".
  EXPECT_EQ(column_a(read_sheet(path, 6)),
            (std::vector<std::string>{"Ábel Ágnes", "Cseh Csaba", "Közös Kata", "Zsigmond Zoltán"}));
  // No room master rows: the rooms the lessons use.
  EXPECT_EQ(column_a(read_sheet(path, 7)), (std::vector<std::string>{"12"}));
  // No group master rows and no group lesson: one empty styled cell.
  for (const std::size_t empty : {std::size_t{4}}) {
    EXPECT_EQ(column_a(read_sheet(path, empty)), std::vector<std::string>{""}) << empty;
    // Even an empty lookup sheet carries a filter, reduced to its single cell.
    EXPECT_EQ(workbook.sheet_layout(empty).auto_filter, "A1") << empty;
  }

  const std::vector<ExportLog> written = logs();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].export_type, KRETA_TIMETABLE_EXPORT_TYPE);
  EXPECT_EQ(written[0].filename, path.filename().string());
  EXPECT_EQ(written[0].path, path.string());
  EXPECT_EQ(written[0].workspace_id, project);
  // No destination was given, so the file must land in the exports folder under a generated name
  // with a fixed ending.
  EXPECT_EQ(path.parent_path(), exports_dir());
  EXPECT_TRUE(path.filename().string().ends_with("_kreta_orarend_ervenyessegi_idovel.xlsx"));
}

// A name without Latin letters, or a placeholder with no letter at all, is a teacher or room like any
// other: the teacher list, the print page's lists (and so "Mind") and the export's lookup sheets all
// carry it, once per person, beside the names the main sheet writes.
TEST_F(KretaExportTest, NamesOfEveryScriptAndPlaceholdersAreInEveryList) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t klass = add_target(s, project, "class", "9.A");
  // Just one teacher and one room get master rows; the other names can reach the lists only
  // through the lessons and assignments below.
  add_master(s, project, "teacher", "Ελένη Παπαδοπούλου");
  add_master(s, project, "room", "Кабинет 5");
  struct Lesson {
    const char* teacher;
    const char* room;
  };
  // Six lessons, but five teachers and three rooms: the second and third lines name the same
  // teacher and room, once in normal spelling and once in capitals.
  const Lesson lessons[] = {{"???", "–"},
                            {"Владимир Иванов", "Кабинет 5"},
                            {"ВЛАДИМИР ИВАНОВ", "КАБИНЕТ 5"},
                            {"Ελένη Παπαδοπούλου", "12"},
                            {"王小明", "–"},
                            {"Kiss Anna", "12"}};
  std::int64_t period = 1;
  for (const Lesson& lesson : lessons) {
    const std::int64_t card = add_card(s, project, klass, lesson.teacher);
    // The period goes up with every lesson, from 1 to 6, so that no two of them share a slot of
    // the class.
    place(s, project, card, "Hétfő", period++, "Minden héten", std::string(lesson.room));
    TimetableTeachingAssignment assignment;
    assignment.workspace_id = project;
    assignment.teacher_name = lesson.teacher;
    assignment.subject_name = "Matematika";
    assignment.class_name = "9.A";
    assignment.weekly_hours = 1.0;
    s.insert(require_table("timetable_teaching_assignments"), to_insert_values(assignment));
  }
  s.commit();
  // The printable functions below take no project argument, so the project has to be made the
  // active one first.
  ASSERT_TRUE(activate_workspace(s, project));

  // The capital spellings are missing here on purpose of the comparison: each list must keep the
  // normal spelling and must not add the other as a second name.
  const std::vector<std::string> teachers = {"???", "Ελένη Παπαδοπούλου", "Kiss Anna", "Владимир Иванов",
                                             "王小明"};
  const std::vector<std::string> rooms = {"–", "12", "Кабинет 5"};
  // Sorts both sides the same way, so the comparisons check which names are present and how often,
  // but not their order. The names are taken by value, and the caller's lists stay unchanged.
  const auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(timetable_available_teacher_names(s, project)), sorted(teachers));
  EXPECT_EQ(sorted(printable_timetable_names(s, "teacher")), sorted(teachers));
  EXPECT_EQ(sorted(printable_timetable_names(s, "room")), sorted(rooms));
  EXPECT_EQ(sorted(timetable_available_room_names(s, project)), sorted(rooms));
  // Every teacher's sheet prints her own lessons: the two spellings of one are one sheet.
  for (const PrintPage& page : printable_timetable_pages(s, "teacher", teachers)) {
    // Владимир Иванов has the lessons of periods 2 and 3, under two spellings, on one page; the
    // remaining teachers have one lesson each.
    EXPECT_EQ(page.lesson_count, page.name == "Владимир Иванов" ? 2.0 : 1.0) << page.name;
  }

  const fs::path path = exported(s, project);
  EXPECT_EQ(sorted(column_a(read_sheet(path, 6))), sorted(teachers));
  EXPECT_EQ(sorted(column_a(read_sheet(path, 7))), sorted(rooms));
}

TEST_F(KretaExportTest, DestinationsGetTheirSuffixAndFolderAndTwoExportsInOneSecondKeepTheirFiles) {
  struct Case {
    std::string given, written;
  };
  // Only the last extension is replaced, so "orarend.v2.txt" keeps its ".v2". An existing xlsx
  // suffix is recognised in capitals too and left as typed, and folders in the path are kept.
  const Case cases[] = {
      {"orarend.csv", "orarend.xlsx"},       {"ORAREND.XLSX", "ORAREND.XLSX"},
      {"orarend", "orarend.xlsx"},           {"uj/mappa/orarend.xlsx", "uj/mappa/orarend.xlsx"},
      {"orarend.v2.txt", "orarend.v2.xlsx"},
  };
  for (const Case& c : cases) EXPECT_EQ(kreta_export_destination(c.given), fs::path(c.written)) << c.given;

  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  s.commit();
  testing::TempDir out;
  const fs::path existing = out.path() / "orarend.xlsx";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the export replaces the file.
  std::ofstream(existing) << "régi";
  EXPECT_EQ(exported(s, project, out.path() / "orarend.csv"), existing);
  EXPECT_NO_THROW(xlsx::Workbook{existing});  // replaced by a real workbook
  // Neither "a" nor "b" exists yet; the export has to create both before it can save.
  const fs::path nested = exported(s, project, out.path() / "a" / "b" / "orarend");
  EXPECT_EQ(nested, out.path() / "a" / "b" / "orarend.xlsx");
  EXPECT_TRUE(fs::exists(nested));

  // Without destination: the exports folder, and never the same file twice.
  const fs::path first = exported(s, project);
  // Called right after the first, so both names may come from the same second; the second export
  // must still find a free name and not overwrite the first file.
  const fs::path second = exported(s, project);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  // Two exports to chosen paths and two to the exports folder, with one log row each.
  EXPECT_EQ(logs().size(), 4u);
}

TEST_F(KretaExportTest, ACriticalConflictRefusesWithoutAllowanceAndWritesNothing) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t klass = add_target(s, project, "class", "9.A");
  // Unknown teacher and subject, no room: critical conflicts.
  place(s, project, add_card(s, project, klass, "Senki Sándor"), "Hétfő", 1, "Minden héten", std::nullopt);
  s.commit();
  testing::TempDir out;
  const fs::path destination = out.path() / "orarend.xlsx";
  // The request leaves out allow_critical_conflicts, so this also checks that the default is to
  // refuse.
  const KretaExportOutcome refused =
      export_kreta_timetable(s, {.project_id = project,
                                 .validity_start = "2026.09.01",
                                 .validity_end = "2027.06.18",
                                 .ask_destination = [&] { return destination; }});
  EXPECT_EQ(refused.status, KretaExportStatus::critical_conflicts_remain);
  EXPECT_TRUE(refused.path.empty());
  EXPECT_FALSE(fs::exists(destination));
  // The exports folder may be missing or may exist; it just must not contain anything.
  EXPECT_FALSE(fs::exists(exports_dir()) && !fs::is_empty(exports_dir()));
  EXPECT_TRUE(logs().empty());
  // The regeneration ran and was committed before the refusal.
  EXPECT_GT(committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE severity = 'Kritikus'"), 0);

  // The same project and destination pass once the conflicts are allowed, so the refusal left
  // nothing behind that blocks a later export.
  EXPECT_EQ(exported(s, project, destination), destination);
  EXPECT_EQ(lessons_of(destination).size(), 1u);
  // One row for two attempts: the refused one was not logged.
  EXPECT_EQ(logs().size(), 1u);
}

TEST_F(KretaExportTest, AFileThatCannotBeWrittenLeavesNoLogRow) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  s.commit();
  testing::TempDir out;
  // The destination is a folder: the workbook cannot be saved there.
  fs::create_directories(out.path() / "orarend.xlsx");
  const KretaExportOutcome failed =
      export_kreta_timetable(s, {.project_id = project,
                                 .validity_start = "2026.09.01",
                                 .validity_end = "2027.06.18",
                                 .ask_destination = [&] { return out.path() / "orarend.xlsx"; }});
  // A save error comes back as a status with a failure text and not as an exception, so callers
  // have to look at the outcome.
  EXPECT_EQ(failed.status, KretaExportStatus::not_written);
  EXPECT_FALSE(failed.failure.empty());
  EXPECT_TRUE(failed.path.empty());
  EXPECT_TRUE(logs().empty());
  // The export must have ended its transaction on this path as well, leaving the session ready for
  // use.
  EXPECT_FALSE(s.in_transaction());
}

// What decides an export, one case each: which project, its conflicts (with their review marks), the
// user's allowance, the typed dates and the answer to the question where to save.
enum class ExportScope { given, current, none };
// The last three values all start from the same critical lesson and differ in how many of its
// groups are marked reviewed. one_reviewed needs at least two groups, or it would mean the same as
// all_reviewed.
enum class ExportConflicts { none, critical, all_reviewed, one_reviewed };
// With declined the callback returns no path; with folder it returns a path where a directory
// already stands, so that saving fails.
enum class DestinationAnswer { file, declined, folder };

// One line of the case table, with the inputs first and the expected results from status onwards.
// The table fills the fields by position, so a new or moved field has to be matched in every case
// there.
struct KretaOutcomeCase {
  const char* name;
  ExportScope scope;
  // Anything but none needs a project to put the lesson in, so it cannot be combined with
  // ExportScope::none: the test dereferences the project id.
  ExportConflicts conflicts;
  bool allowed;
  // Passed to the export as typed, so it may be unreadable or in another notation; stored_dates
  // holds the form expected afterwards.
  const char* start;
  const char* end;
  DestinationAnswer answer;
  KretaExportStatus status;
  bool asked;                // the destination was asked for
  const char* stored_dates;  // the project's stored export validity "start|end"; "" none
  bool regenerated;          // conflict rows were committed
};

// GoogleTest prints parameters with this operator, so a failing case shows its name.
std::ostream& operator<<(std::ostream& out, const KretaOutcomeCase& c) { return out << c.name; }

// Adds what the case table needs on top of the export helpers: a project tied to a school year, a
// lesson with critical conflicts, review marks and a reader for the stored dates.
class KretaExportOutcomeTest : public KretaExportTest,
                               public ::testing::WithParamInterface<KretaOutcomeCase> {
 protected:
  // The project is linked to the fixture's school year, so that the export can also be tried
  // without a project id and still be expected to use it.
  std::int64_t add_year_project(Session& s) const {
    return s.insert(require_table("timetable_workspaces"), {{"school_year_workspace_id", year_},
                                                            {"name", std::string("Órarend")},
                                                            {"school_year", std::string("2026/2027")}});
  }

  // A lesson of an unknown teacher and subject, placed without a room: more than one critical group.
  void add_critical_lesson(Session& s, std::int64_t project) const {
    const std::int64_t klass = add_target(s, project, "class", "9.A");
    place(s, project, add_card(s, project, klass, "Senki Sándor"), "Hétfő", 1, "Minden héten", std::nullopt);
  }

  // Marks every active critical group reviewed, or only the first of them.
  void review_critical_groups(Session& s, std::int64_t project, bool all) const {
    // Groups are built from conflict rows, and the test has not exported yet, so the conflicts are
    // generated here before the state is read.
    regenerate_timetable_conflicts(s, project);
    std::vector<std::string> critical;
    // The fingerprints are gathered first and marked in a second loop, so no mark is set while the
    // groups are still being walked through.
    for (const TimetableIssueGroup& group : _timetable_issue_state(s, project).active) {
      if (group.primary().severity == conflict_severities::CRITICAL)
        critical.push_back(group.review_fingerprint);
    }
    // Guards the meaning of the "one of several" case. A failed ASSERT leaves only this helper,
    // and the calling test would carry on.
    ASSERT_GE(critical.size(), 2u);
    if (!all) critical.resize(1);
    for (const std::string& fingerprint : critical)
      _set_timetable_issue_reviewed(s, project, fingerprint, true);
  }

  std::string stored_dates(std::optional<std::int64_t> project) const {
    if (!project) {
      // Without a project nothing is stored, not even globally.
      EXPECT_EQ(committed_setting(std::string(timetable_settings::EXPORT_VALIDITY_START_SETTING)),
                std::nullopt);
      return "";
    }
    // The dates are stored per project, under a key made from the project id and the setting name.
    const auto start =
        committed_setting(workspace_setting_key(*project, timetable_settings::EXPORT_VALIDITY_START_SETTING));
    const auto end =
        committed_setting(workspace_setting_key(*project, timetable_settings::EXPORT_VALIDITY_END_SETTING));
    // Neither date stored gives "". If only one is there, the other shows as "?", for example
    // "2026.09.01|?", which matches no expected value and makes a half-written pair visible.
    if (!start && !end) return "";
    return start.value_or("?") + "|" + end.value_or("?");
  }
};

TEST_P(KretaExportOutcomeTest, TheOutcomeSaysWhetherTheFileAndItsLogRowWereWritten) {
  const KretaOutcomeCase& c = GetParam();
  Session s = session();
  std::optional<std::int64_t> project;
  // For ExportScope::current the project is created too; it is only left out of the request
  // further down.
  if (c.scope != ExportScope::none) project = add_year_project(s);
  if (c.conflicts != ExportConflicts::none) add_critical_lesson(s, *project);
  s.commit();
  if (c.conflicts == ExportConflicts::all_reviewed || c.conflicts == ExportConflicts::one_reviewed)
    review_critical_groups(s, *project, c.conflicts == ExportConflicts::all_reviewed);

  testing::TempDir out;
  const fs::path chosen = out.path() / "valasztott.xlsx";
  // A directory at the chosen path stops the workbook from being saved there, while the path
  // itself looks like any other.
  if (c.answer == DestinationAnswer::folder) fs::create_directories(chosen);
  int asked = 0;
  // Only the given scope passes the id. For the other two the export receives std::nullopt and has
  // to find out by itself what to export.
  KretaExportRequest request{.project_id = c.scope == ExportScope::given ? project : std::nullopt,
                             .validity_start = c.start,
                             .validity_end = c.end,
                             .allow_critical_conflicts = c.allowed,
                             .ask_destination = [&]() -> std::optional<fs::path> {
                               // Counted before the answer is chosen, so a declined question
                               // counts as asked too.
                               ++asked;
                               if (c.answer == DestinationAnswer::declined) return std::nullopt;
                               return chosen;
                             }};
  const KretaExportOutcome outcome = export_kreta_timetable(s, request);

  EXPECT_EQ(outcome.status, c.status) << outcome.failure;
  // Exactly one question at most: a second call would fail the case even if the export succeeded.
  EXPECT_EQ(asked, c.asked ? 1 : 0);
  EXPECT_FALSE(s.in_transaction());
  // The dates count as stored once they are valid, even if the export is then refused, declined or
  // fails on saving.
  EXPECT_EQ(stored_dates(project), c.stored_dates);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts") > 0, c.regenerated);
  // The export must not fall back on the exports folder, neither after a declined question nor
  // after a failed save.
  EXPECT_FALSE(fs::exists(exports_dir()) && !fs::is_empty(exports_dir()));
  // A failure text belongs to not_written alone; refusals and a declined destination are told by
  // the status.
  EXPECT_EQ(outcome.failure.empty(), c.status != KretaExportStatus::not_written);

  const std::vector<ExportLog> written = logs();
  const std::optional<std::string> last_path = committed_setting(std::string(LAST_KRETA_EXPORT_PATH_KEY));
  if (c.status != KretaExportStatus::written) {
    EXPECT_TRUE(outcome.path.empty());
    EXPECT_TRUE(written.empty());
    // Holds for the folder case as well, since a directory is not a regular file.
    EXPECT_FALSE(fs::is_regular_file(chosen));
    EXPECT_EQ(last_path, std::nullopt);
    return;
  }
  EXPECT_EQ(outcome.path, chosen);
  EXPECT_EQ(last_path, chosen.string());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].export_type, KRETA_TIMETABLE_EXPORT_TYPE);
  EXPECT_EQ(written[0].path, chosen.string());
  // Both sides may be empty: an export without any project is logged without a workspace id.
  EXPECT_EQ(written[0].workspace_id, project);
  const std::vector<std::vector<std::string>> rows = lessons_of(chosen);
  // The critical lesson has one placement and so gives one row; without it the sheet holds just
  // its headers.
  EXPECT_EQ(rows.size(), c.conflicts == ExportConflicts::none ? 0u : 1u);
  // The sheet must carry the same dates, in the same notation, as the settings. The case without a
  // project has no rows, so its empty stored_dates is not compared here.
  for (const auto& row : rows) EXPECT_EQ(row[0] + "|" + row[1], c.stored_dates);
}

// Joined in the form that stored_dates() returns. The case typed with dashes expects it too, so
// "2026-09-01" has to be stored as "2026.09.01".
constexpr const char* kStoredExportDates = "2026.09.01|2027.06.18";

// Read together, the cases fix the order of the steps. Unusable dates end the export first:
// nothing is stored, no conflicts are generated and no question is asked, even with a critical
// lesson present. Next the dates are kept and conflicts regenerated, and unreviewed critical
// groups stop the export unless allowed. Only then is the destination asked for, so a declined or
// unusable one still leaves dates and conflicts committed. A one-day validity, with equal start
// and end, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, KretaExportOutcomeTest,
    ::testing::Values(
        KretaOutcomeCase{"Clean, dates typed with dashes", ExportScope::given, ExportConflicts::none, false,
                         "2026-09-01", "2027-06-18", DestinationAnswer::file, KretaExportStatus::written,
                         true, kStoredExportDates, false},
        KretaOutcomeCase{"One-day validity", ExportScope::given, ExportConflicts::none, false, "2026.09.01",
                         "2026.09.01", DestinationAnswer::file, KretaExportStatus::written, true,
                         "2026.09.01|2026.09.01", false},
        KretaOutcomeCase{"Unreadable start", ExportScope::given, ExportConflicts::critical, true, "jövő hét",
                         "2027.06.18", DestinationAnswer::file, KretaExportStatus::invalid_validity, false,
                         "", false},
        KretaOutcomeCase{"End before start", ExportScope::given, ExportConflicts::critical, true,
                         "2026.09.15", "2026.09.01", DestinationAnswer::file,
                         KretaExportStatus::invalid_validity, false, "", false},
        KretaOutcomeCase{"Critical, not allowed", ExportScope::given, ExportConflicts::critical, false,
                         "2026.09.01", "2027.06.18", DestinationAnswer::file,
                         KretaExportStatus::critical_conflicts_remain, false, kStoredExportDates, true},
        KretaOutcomeCase{"Critical, allowed", ExportScope::given, ExportConflicts::critical, true,
                         "2026.09.01", "2027.06.18", DestinationAnswer::file, KretaExportStatus::written,
                         true, kStoredExportDates, true},
        KretaOutcomeCase{"Critical, every group reviewed", ExportScope::given, ExportConflicts::all_reviewed,
                         false, "2026.09.01", "2027.06.18", DestinationAnswer::file,
                         KretaExportStatus::written, true, kStoredExportDates, true},
        KretaOutcomeCase{"Critical, one group of several reviewed", ExportScope::given,
                         ExportConflicts::one_reviewed, false, "2026.09.01", "2027.06.18",
                         DestinationAnswer::file, KretaExportStatus::critical_conflicts_remain, false,
                         kStoredExportDates, true},
        KretaOutcomeCase{"Destination declined", ExportScope::given, ExportConflicts::critical, true,
                         "2026.09.01", "2027.06.18", DestinationAnswer::declined,
                         KretaExportStatus::no_destination, true, kStoredExportDates, true},
        KretaOutcomeCase{"Destination is a folder", ExportScope::given, ExportConflicts::critical, true,
                         "2026.09.01", "2027.06.18", DestinationAnswer::folder,
                         KretaExportStatus::not_written, true, kStoredExportDates, true},
        KretaOutcomeCase{"No project given: the current one", ExportScope::current, ExportConflicts::critical,
                         true, "2026.09.01", "2027.06.18", DestinationAnswer::file,
                         KretaExportStatus::written, true, kStoredExportDates, true},
        KretaOutcomeCase{"No project at all: the school year", ExportScope::none, ExportConflicts::none,
                         false, "2026.09.01", "2027.06.18", DestinationAnswer::file,
                         KretaExportStatus::written, true, "", false}));

}  // namespace
}  // namespace dorvas
