#pragma once
// The export hub's list of earlier timetable exports: the export log rows of one kind (the KRÉTA workbook
// or the archive file) of a project. Reads only. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::int64_t TIMETABLE_EXPORT_HISTORY_SIZE = 20;

// The newest `limit` export log rows of `export_type` of the project (none: the rows of no project),
// highest id first.
std::vector<ExportLog> timetable_export_history(Session& session, std::string_view export_type,
                                                std::optional<std::int64_t> project_id,
                                                std::int64_t limit = TIMETABLE_EXPORT_HISTORY_SIZE);

}  // namespace dorvas
