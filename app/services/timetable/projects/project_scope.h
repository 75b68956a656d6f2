#pragma once
// Which timetable project and school year a timetable service works on, and the project's settings that
// the vocabulary defines (validity ranges, view dates).
//
// Resolution (`_workspace_id`): a given project id wins; else the project bound to the session slot; else
// the active project of the selected school year (get_active_workspace, which binds it and may store it,
// committing); else none. Without a project, queries run over the whole selected school year and the date
// helpers fall back to the defaults.
//
// Every call takes the request's session first; settings are read through get_workspace_setting
// (project_settings.h). Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/db/query.h"
#include "app/db/session.h"
#include "app/db/tables.h"
#include "app/services/timetable/vocabulary/school_year_validity.h"

namespace dorvas {

std::optional<std::int64_t> _workspace_id(Session& session,
                                          std::optional<std::int64_t> project_id = std::nullopt);

// `_workspace_where`: `query` restricted to workspace_id = project when there is one, else unchanged.
Query& _workspace_where(Query& query, std::optional<std::int64_t> project_id);
// A query over `RowType`'s table, restricted like _workspace_where.
template <class RowType>
Query project_query(std::optional<std::int64_t> project_id) {
  Query query(table_of<RowType>());
  _workspace_where(query, project_id);
  return query;
}

// `_academic_workspace_id`: the resolved project's school year when it has one, else the session's
// selected school year.
std::optional<std::int64_t> _academic_workspace_id(Session& session,
                                                   std::optional<std::int64_t> project_id = std::nullopt);

// `_setting_value`: the current project's setting (per-project, else global), cleaned; `default_value`
// when that leaves nothing.
std::string _setting_value(Session& session, std::string_view key, std::string_view default_value);

// The school year whose dates a project (else the current project) defaults to: the project's school-year
// label, else the selected school year's, else the global school_year setting ("" when none).
std::string validity_school_year(Session& session, std::optional<std::int64_t> project_id = std::nullopt);
// The validity defaults of that school year (school_year_validity).
SchoolYearValidity validity_defaults(Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `default_validity_dates`: the project's (else the current project's) range (start, end): its own
// setting, else the global one, else the school year's defaults (validity_defaults). The global value a
// database is created with (the 2026/2027 dates) counts as the default, not as a stored choice. Returned
// as stored, not checked to be dates.
std::pair<std::string, std::string> default_validity_dates(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);
// `export_validity_dates`: the same for the KRÉTA export of the project (else the current one), with the
// export keys and the school year's export defaults.
std::pair<std::string, std::string> export_validity_dates(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `timetable_default_view_date`: the saved view date as saved when it reads as a date; else the earliest
// readable validity start among the project's placements ("YYYY.MM.DD"); else the project's default
// validity start (default_validity_dates).
std::string timetable_default_view_date(Session& session,
                                        std::optional<std::int64_t> project_id = std::nullopt);

// The view date of the editor, print and overview pages: `requested` (trimmed by the caller), else the
// saved one, else timetable_default_view_date; an unreadable date gives the default. A requested date is
// stored as the project's view date (the default in its place when it did not read), committed at once;
// reading needs read access to the school year (WorkspaceAccessError otherwise).
std::string shown_view_date(Session& session, std::optional<std::int64_t> project_id,
                            std::string_view requested);

// `timetable_recommended_import_view_date`: the day on which most of the project's imported
// ("orarend_import") placements are valid, among their interval starts and last valid days; the earliest
// on a tie. Without such placements the default view date; without a candidate day the default validity
// start.
std::string timetable_recommended_import_view_date(Session& session,
                                                   std::optional<std::int64_t> project_id = std::nullopt);

// Write the project's setting `key` (or its view date) inside the caller's transaction: no commit and no
// school-year write check.
void _set_workspace_setting_without_commit(Session& session, std::int64_t project_id, std::string_view key,
                                           std::string_view value);
void _set_workspace_view_date_without_commit(Session& session, std::int64_t project_id,
                                             std::string_view value);

}  // namespace dorvas
