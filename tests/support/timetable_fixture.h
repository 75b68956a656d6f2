#pragma once
// A whole timetable project of a made-up school, for tests and benchmarks (no test framework here, so
// bench/ links it too).
//
//   Session session = ...;                                    // pinned to a year whose setup is completed
//   const TimetableFixture school = build_timetable_fixture(session, year, "Minta órarend", FULL_SCHOOL);
//   session.commit();
//
// What a project holds: one successful import batch with its import source per source of the
// "kreta_imports" mode; master rows of classes, groups, subjects and rooms (the project's), teachers (most
// shared by the school year, without a project, a few made by hand in the project); a schedule target per
// class and group (split, club and development groups and one technical group), each group linked to its
// class, some split groups in parallel blocks; memberships (with and without a student row); one teaching
// assignment per class, subject and teacher line, and its lesson cards by the card weights of its hours
// (half-hour cards alternate weeks), a few cards made by hand; placements for most cards, collision-free
// except a few planted teacher and room clashes. Every row goes through the query builder; the same size
// gives the same rows in the same order, so the same ids in a fresh database.
//
// Does not commit. Throws what the session throws (a year without completed setup is refused).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"

namespace dorvas::testing {

struct TimetableFixtureSize {
  int classes = 0;
  int groups = 0;  // among them exactly one technical group when > 0
  int teachers = 0;
  int hand_made_teachers = 0;  // of `teachers`, made in the project
  int subjects = 0;
  int rooms = 0;
  int cards = 0;  // about this many lesson cards
  // Groups of no class ("Énekkar 1", ...), only in the written KRÉTA exports: a school's choir or club is
  // such a group, and the imports must leave its class open for the user to answer.
  int classless_groups = 0;
};

inline constexpr TimetableFixtureSize FULL_SCHOOL{40, 100, 80, 6, 50, 30, 1500};
// Twice the full school, for the benchmarks that show how a cost grows with the project.
inline constexpr TimetableFixtureSize DOUBLE_SCHOOL{80, 200, 160, 12, 50, 60, 3000};
inline constexpr TimetableFixtureSize MEDIUM_SCHOOL{12, 24, 24, 2, 16, 10, 300};
inline constexpr TimetableFixtureSize SMALL_SCHOOL{6, 8, 12, 1, 8, 8, 150, 1};

struct TimetableFixture {
  std::int64_t project_id = 0;
  std::vector<std::int64_t> batch_ids;  // ttf, kreta_classes, kreta_groups, kreta_subjects, kreta_rooms
  std::vector<std::int64_t> class_target_ids;
  std::vector<std::int64_t> group_target_ids;
  std::vector<std::int64_t> shared_teacher_ids;  // master rows without a project
  std::vector<std::int64_t> card_ids;
  std::int64_t placement_count = 0;
  std::int64_t planted_collisions = 0;  // placements put on an occupied teacher or room slot on purpose
};

// Inserts a project named `name` (mode "kreta_imports", status "ready") in `school_year` and fills it.
TimetableFixture build_timetable_fixture(Session& session, std::int64_t school_year, std::string_view name,
                                         const TimetableFixtureSize& size);

// Fills the existing project `project_id` of `school_year` (its rows are added to what it holds).
TimetableFixture fill_timetable_project(Session& session, std::int64_t school_year, std::int64_t project_id,
                                        const TimetableFixtureSize& size);

// The KRÉTA master-data exports of the same school, as the five workbooks a user uploads: their names,
// sheets, headers and rows are those of the exports, and every name is the fixture's own, so importing
// them into a fixture project of the same size finds every row. On purpose they hold what a real export
// holds: the employee export's identifier header with a no-break space ("Oktatási\u00a0azonosító"), the
// class and group "Naplószám" as numbers, a room export with both a "Helyiség" (the building) and a
// "Helyiség név" column, one room whose "Aktív" is "Nem", and in the class export a row of "-" and
// "nincs" cells, which is no data row. The classless groups are rows of the group export and columns of
// the subject distribution (an empty class header), so cards of them are built by the imports.
struct MasterDataWorkbook {
  std::string kind;  // kreta_employees, kreta_classes, kreta_groups, kreta_subjects, kreta_rooms
  std::filesystem::path path;
  int rows = 0;  // data rows
};
std::vector<MasterDataWorkbook> write_master_data_workbooks(const std::filesystem::path& folder,
                                                            const TimetableFixtureSize& size);

}  // namespace dorvas::testing

namespace dorvas::testing {

// The same school's subject-distribution export ("Tantárgyfelosztás"): row 1 the class headers, row 2 the
// group headers (a class column's is the generic "Osztály"), row 3 a caption row, then one row per teacher
// and subject with the weekly hours of each class and group column, about `size.cards` lesson cards in
// all. On purpose it holds what a real export holds: hours as numbers and as texts with a decimal comma
// ("2,5"), a total column ("Összesen") and a few columns of groups no project has ("Ismeretlen csoport"),
// each with one hour cell.
struct SubjectDistributionWorkbook {
  std::filesystem::path path;
  int resolved_cells = 0;    // hour cells whose class or group the fixture project has
  int unresolved_cells = 0;  // hour cells of the unknown groups
  int cards = 0;             // lesson cards the resolved cells make
};
SubjectDistributionWorkbook write_subject_distribution_workbook(const std::filesystem::path& folder,
                                                                const TimetableFixtureSize& size);

}  // namespace dorvas::testing
