#pragma once
// The command that writes a finished installation for the browser tests, so they start on a school with a
// whole timetable instead of walking the setup wizard:
//
//   write_app_folder <folder> [--size small|medium|full] [--workbooks <folder>] [--lock-placed-card]
//                    [--no-project]
//
// It brings the data store up in <folder> (the application folder, LOCALAPPDATA of a later start) as the
// program does, then writes: the institution "Próba Gimnázium" with its headquarters, the school year
// "2026/2027" with both registry imports and its setup completed (selected and current), the password
// APP_FOLDER_PASSWORD, the start mode "kreta_imports" and one ready timetable project of the made-up school
// of timetable_fixture.h in the chosen size (full, about 1,500 lesson cards, by default), with its conflicts
// regenerated and made the active project. With --workbooks, the same school's five KRÉTA master-data
// workbooks and its subject-distribution workbook are written into that folder too (created when missing).
// With --lock-placed-card, the placed card of a class with the lowest placement id is locked (the editor
// must refuse to move it); the report names it as "locked_card" {card_id, placement_id, target_id}.
// With --no-project the year is written without any timetable project (the start mode stays "kreta_imports"),
// so a test can make its own from the workbooks; the report's project_id is then null and its lists empty.
// --no-project with --lock-placed-card is refused (there is no card to lock).
//
// On success it prints one line of JSON to `out` and answers 0:
//   {"folder":…,"school_year_id":1,"school_year":"2026/2027","password":"Tanev2026","project_id":1,
//    "project_name":"Minta órarend","size":"full","cards":1503,"placements":…,"card_ids":[…],
//    "class_target_ids":[…],"group_target_ids":[…],"workbooks":[{"kind":…,"path":…}, …]}
// A wrong command line answers 2 and a folder that already holds a database answers 1, each with a
// message on `err` and nothing written. Runs once per process: it points LOCALAPPDATA at <folder>.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/timetable_fixture.h"

namespace dorvas::testing {

inline constexpr std::string_view APP_FOLDER_PASSWORD = "Tanev2026";
inline constexpr std::string_view APP_FOLDER_SCHOOL_YEAR = "2026/2027";
inline constexpr std::string_view APP_FOLDER_PROJECT_NAME = "Minta órarend";

struct AppFolderRequest {
  std::string folder;
  std::string size_name = "full";
  TimetableFixtureSize size = FULL_SCHOOL;
  std::optional<std::string> workbooks_folder;
  bool lock_placed_card = false;
  bool with_project = true;
};

// The command line without the program name; an error text for a wrong one.
struct ParsedAppFolderRequest {
  std::optional<AppFolderRequest> request;
  std::string error;
};
ParsedAppFolderRequest parse_app_folder_arguments(const std::vector<std::string_view>& arguments);

int run_app_folder_command(std::string_view program, const std::vector<std::string_view>& arguments,
                           std::ostream& out, std::ostream& err);

}  // namespace dorvas::testing
