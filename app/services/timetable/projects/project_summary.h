#pragma once
// The rows of the project list: each project of the selected school year with its card and placement
// counts, its shown status and whether it is the active one.

#include <cstdint>
#include <string>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// One row of the project list.
struct WorkspaceSummaryRow {
  TimetableWorkspace workspace;
  std::int64_t card_count = 0;       // lesson cards of the project
  std::int64_t placement_count = 0;  // its cards with at least one placement
  std::string status_label;
  bool is_active = false;
};

// `workspace_summary_rows`, in list order. Resolves the active project like get_active_workspace (which
// may store it). Reads each table once, whatever the number of projects.
std::vector<WorkspaceSummaryRow> workspace_summary_rows(Session& session);

}  // namespace dorvas
