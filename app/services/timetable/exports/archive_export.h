#pragma once
// The archive export the user asks for: the project's archive file (timetable_archive.h) written and
// recorded in the export log, as the KRÉTA export records its workbook.
//
// Single-threaded, like the Session.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/db/session.h"

namespace dorvas {

// The global setting with the path of the last archive file written, which the export hub opens again.
inline constexpr std::string_view LAST_ARCHIVE_EXPORT_PATH_KEY = "last_dorvas_timetable_export_path";
// The path the last archive export was written to; empty before the first.
std::string last_archive_export_path(Session& session);

// `save_dorvas_timetable_export`: export_dorvas_timetable of the project to `destination`, then its export
// log row (DORVAS_TIMETABLE_EXPORT_TYPE, the project) and the path under LAST_ARCHIVE_EXPORT_PATH_KEY,
// committed together; returns the path written. Any failure (TimetableError NO_PROJECT,
// std::filesystem::filesystem_error, DatabaseError) rolls back, leaves no log row and the last path as it
// was, and passes on.
std::filesystem::path save_dorvas_timetable_export(Session& session, const std::filesystem::path& destination,
                                                   std::int64_t project_id);

}  // namespace dorvas
