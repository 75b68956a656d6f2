#pragma once
// Deleting a timetable project, or one import source of a project with what it produced.
//
// Deletions never trip the foreign keys: a row that the deletion leaves behind but that names a deleted
// row (a placement naming a deleted target, a hand-made card naming a deleted teaching assignment, any
// row naming a deleted import batch) has that reference cleared first. Each operation runs in one
// savepoint: a refusal or a failure leaves every row as it was (and the session's earlier work too).

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// `_delete_project_import_sources`: the project's import sources (of `source_key` only, when given) with
// their source rows and everything referring to those rows. Does not commit.
void _delete_project_import_sources(Session& session, std::int64_t project_id,
                                    std::optional<std::string_view> source_key = std::nullopt);

// `delete_workspace`: std::nullopt, changing nothing, when the project is not visible. Deletes every row of
// the project (conflicts, placements, cards, assignments, memberships, class links, block items, blocks,
// targets, master data, import sources with their rows, batches, export logs, per-project settings, the
// project) and commits. Then activates the remaining project opened most recently and returns it; with
// none left, stores the empty text as the active project and returns std::nullopt.
std::optional<TimetableWorkspace> delete_workspace(Session& session, std::int64_t project_id);

// `delete_project_source`: refuses SOURCE_NOT_FOUND for a missing project or a key outside its mode's
// sources; false, changing nothing, when the project has no batch of the key. Otherwise deletes what the
// source brought ("ttf": its cards with their placements and every teaching assignment;
// "existing_timetable": the imported cards with their placements, and the master rows the import made with
// their targets; a master-data key: the master rows its batches imported with their targets), refusing
// SOURCE_USED_BY_MANUAL_CARDS / SOURCE_USED_BY_CARDS while a card of the project uses one of those targets;
// then the project's conflicts, the key's import sources and batches; refreshes the source state and
// commits. True when deleted.
bool delete_project_source(Session& session, std::int64_t project_id, std::string_view source_key);

}  // namespace dorvas
