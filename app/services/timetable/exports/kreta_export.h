#pragma once
// The KRÉTA timetable export: one project's placed lessons written as the lesson workbook KRÉTA takes
// (kreta_workbook_layout.h), with its lookup sheets, styled as every list workbook, and recorded in the
// export log. The export decides on its own whether it may go ahead (the validity dates, the critical
// conflicts left, the destination); its caller only turns the outcome into an answer.
//
// Single-threaded, like the Session.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"

namespace dorvas {

// The global setting with the path of the last workbook written, which the export hub opens again.
inline constexpr std::string_view LAST_KRETA_EXPORT_PATH_KEY = "last_timetable_export_path";
// The path the last KRÉTA export was written to; empty before the first.
std::string last_kreta_export_path(Session& session);

// Where the workbook goes, asked only once the export may go ahead; std::nullopt cancels the export.
using KretaExportDestination = std::function<std::optional<std::filesystem::path>()>;

struct KretaExportRequest {
  // The project exported; none: the current one, and without a current one the whole selected school year.
  std::optional<std::int64_t> project_id;
  // The validity every row gets, as typed (any form normalize_date reads).
  std::string validity_start;
  std::string validity_end;
  // The user let the critical conflicts that are left (and not reviewed) go into the export.
  bool allow_critical_conflicts = false;
  // Not set: a free "<local YYYYmmdd_HHMMSS>_kreta_orarend_ervenyessegi_idovel.xlsx" in the exports folder.
  KretaExportDestination ask_destination;
};

enum class KretaExportStatus {
  written,
  invalid_validity,           // a date that does not read as one, or an end before the start
  critical_conflicts_remain,  // an active critical issue group is left and was not allowed
  no_destination,             // the destination was asked for and none was given
  not_written,                // the rows, the file, the log row or the commit failed
};

struct KretaExportOutcome {
  KretaExportStatus status = KretaExportStatus::written;
  std::filesystem::path path;  // the file written and logged: set only when `written`
  std::string failure;         // what failed, for the log: set only when `not_written`
};

// `export_kreta_timetable`, in this order:
// 1. Reads both dates; an unreadable one or an end before the start is `invalid_validity`, changing
//    nothing.
// 2. Resolves the project (_workspace_id); with one, stores the dates ("YYYY.MM.DD") as its export
//    validity settings (set_workspace_setting, committed).
// 3. Regenerates the project's conflicts and commits them.
// 4. Unless allowed, refuses with `critical_conflicts_remain` while _timetable_export_summary counts a
//    critical group (timetable_issue_groups.h: reviewed groups do not count), before any file is touched.
// 5. Asks for the destination; none is `no_destination`.
// 6. Writes the workbook to the destination (kreta_export_destination: its suffix made ".xlsx", its folder
//    created, a file there replaced): every placement of the project is a row, in day, period and teacher
//    order, with the given dates in place of the placements' own. Then adds the export log row, stores the
//    path under LAST_KRETA_EXPORT_PATH_KEY and commits both.
//    A failure in this step (xlsx::WorkbookWriteError, std::filesystem::filesystem_error, DatabaseError,
//    ...) rolls back and is `not_written`, with no log row and the last path as it was.
// Failures before step 6 (the settings' access check, the regeneration, the question) pass on.
KretaExportOutcome export_kreta_timetable(Session& session, const KretaExportRequest& request);

// The path an export to `destination` writes: ".xlsx" in place of its last suffix unless that is already
// ".xlsx" in any letter case; a name without a suffix gets ".xlsx" added.
std::filesystem::path kreta_export_destination(const std::filesystem::path& destination);

}  // namespace dorvas
