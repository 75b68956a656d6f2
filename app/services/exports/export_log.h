#pragma once
// The export log: one ExportLog row (table export_logs) per written export file, stamped with the
// selected school year on insert and never changed afterwards. Every call goes through the session's
// query builder, so only the selected school year's rows are read. DatabaseError passes to the caller.
// Single-threaded, like the Session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// The export types of the list exports.
inline constexpr std::string_view STUDENT_EXPORT_TYPE = "tanulok";
inline constexpr std::string_view EMPLOYEE_EXPORT_TYPE = "alkalmazottak";
inline constexpr std::string_view ISSUE_EXPORT_TYPE = "adatminosegi_hibalista";
// The KRÉTA timetable workbook and the timetable archive file.
inline constexpr std::string_view KRETA_TIMETABLE_EXPORT_TYPE = "kreta_timetable";
inline constexpr std::string_view DORVAS_TIMETABLE_EXPORT_TYPE = "dorvas_timetable";

// Adds the row for the file at `path` (its file name and the full path as given); `workspace_id` is the
// timetable project for timetable exports. Does not commit. Returns the new row's id.
std::int64_t add_export_log(Session& session, std::string_view export_type, const std::filesystem::path& path,
                            std::optional<std::int64_t> workspace_id = std::nullopt);

// The row with this id, or none.
std::optional<ExportLog> find_export_log(Session& session, std::int64_t id);

// The newest row (highest id) of `export_type` whose path is exactly `path`, or none.
std::optional<ExportLog> newest_export_log(Session& session, std::string_view export_type,
                                           const std::filesystem::path& path);

// The newest row (highest id) of any export type whose path is exactly `path`, or none: whether a path
// that a page posts back names a file this program wrote in the selected school year.
std::optional<ExportLog> export_log_with_path(Session& session, const std::filesystem::path& path);

// Whether the selected school year holds any row of `export_type`.
bool has_export_of_type(Session& session, std::string_view export_type);

}  // namespace dorvas
