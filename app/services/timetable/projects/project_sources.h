#pragma once
// The import sources a timetable project waits for: each creation mode's configuration (which sources,
// which required, their labels), the newest successful batch of a source in a project, and the project's
// stored pending list and waiting status, brought up to date with its batches.
//
// Threads: like the session, one thread at a time; no locks are taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// One import source of a mode's configuration.
struct ProjectSource {
  std::string_view key;
  bool required = false;
  std::string_view label;
};
struct ProjectSourceConfig {
  std::string_view tab_label;
  std::vector<ProjectSource> sources;
};

// `project_source_config` of a creation mode, or of a project: "manual_empty"'s for no project and for an
// unknown mode.
const ProjectSourceConfig& project_source_config(std::string_view creation_mode);
const ProjectSourceConfig& project_source_config(const TimetableWorkspace* project);
// `project_import_tab_label`.
std::string project_import_tab_label(const TimetableWorkspace* project);
// `IMPORT_REQUIREMENTS`: the required source keys of a mode, in configuration order.
std::vector<std::string> import_requirements(std::string_view creation_mode);

// The status of a project of `creation_mode` while sources are missing: "awaiting_existing_export" for
// existing_export, else "awaiting_imports".
std::string_view waiting_status(std::string_view creation_mode);

// The newest successful import batch of `source_key` in the project: status beginning with "Import" in
// any letter case, row_count above 0 and, except for "ttf", imported_count above 0; newest by created_at,
// then id.
std::optional<ImportBatch> latest_successful_project_batch(Session& session, std::int64_t project_id,
                                                           std::string_view source_key);

// The newest import batch of `source_key` in the project (for no project: the batches of no project),
// newest created_at first, the higher id on a tie; any status.
std::optional<ImportBatch> _latest_project_batch(Session& session, std::string_view source_key,
                                                 std::optional<std::int64_t> project_id);
// The newest successful batch as latest_successful_project_batch reads it, for no project among the batches
// of no project. A subject distribution that read rows counts even when it imported nothing.
std::optional<ImportBatch> _latest_successful_project_batch(Session& session, std::string_view source_key,
                                                            std::optional<std::int64_t> project_id);

// The stored form of a pending list: a JSON array of the keys in order (["ttf", "kreta_classes"], "[]").
std::string pending_sources_json(const std::vector<std::string>& keys);

// `missing_required_sources`: the mode's required keys without a successful batch in the project (all of
// them without a project).
std::vector<std::string> missing_required_sources(Session& session, std::string_view creation_mode,
                                                  std::optional<std::int64_t> project_id);

// `refresh_workspace_source_state`: stores the missing list as the pending list; some missing: status
// "awaiting_existing_export" (existing_export) or "awaiting_imports", initialisation marks cleared; none
// missing: "ready", source_initialized_at set unless set. Commits or leaves it pending; updates `project`.
std::vector<std::string> refresh_workspace_source_state(Session& session, TimetableWorkspace& project,
                                                        Commit commit = Commit::yes);

}  // namespace dorvas
