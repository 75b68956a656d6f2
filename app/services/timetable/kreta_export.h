#pragma once
// The KRÉTA timetable export: one project's placed lessons written as the lesson workbook KRÉTA takes
// (kreta_workbook_layout.h), with its lookup sheets, styled as every list workbook, and recorded in the
// export log.
//
// Single-threaded, like the Session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/session.h"

namespace dorvas {

// The message of an export refused for a critical conflict.
inline constexpr std::string_view CRITICAL_CONFLICT_REMAINS = "Kritikus órarendi ütközés maradt.";

// `export_kreta_timetable`: regenerates and commits the project's conflicts first; while a "Kritikus"
// conflict row remains and `allow_conflicts` is false, throws TimetableError CRITICAL_CONFLICT_REMAINS
// before any file is touched. Writes to `destination` (its suffix made ".xlsx", its folder created, a file
// there replaced), else to a free "<local YYYYmmdd_HHMMSS>_kreta_orarend_ervenyessegi_idovel.xlsx" in
// the exports folder; every placement of the project is a row, in day, period and teacher order; the
// given validity dates replace the placements' own in every row. The export log row is added only after
// the file is saved, then the session commits. A failure to write the file or to commit rolls back and
// passes on (xlsx::WorkbookWriteError, std::filesystem::filesystem_error, DatabaseError).
std::filesystem::path export_kreta_timetable(
    Session& session, bool allow_conflicts = false,
    const std::optional<std::filesystem::path>& destination = std::nullopt,
    std::optional<std::int64_t> project_id = std::nullopt,
    const std::optional<std::string>& validity_start = std::nullopt,
    const std::optional<std::string>& validity_end = std::nullopt);

// The path an export to `destination` writes: ".xlsx" in place of its last suffix unless that is already
// ".xlsx" in any letter case; a name without a suffix gets ".xlsx" added.
std::filesystem::path kreta_export_destination(const std::filesystem::path& destination);

}  // namespace dorvas
