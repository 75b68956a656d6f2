#pragma once
// The project pages of the timetable: the preparation page, the target page ("Csoporttérkép") and the block
// state that the master-data page's block editor receives after a save or a delete. Built apart from the
// routes, so their keys can be checked without a server.
//
// Threads: like the session.

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/db/session.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/project_settings.h"

namespace dorvas {

// The preparation page's extra keys: hide_page_header, hide_page_actions, `timetable_sources` (the
// source rows of the active project), `checklist`, `counts` (the five master counts), `summary`,
// `legacy_reimport_required` (the active project's flag, false without one) and `error` as given.
nlohmann::json timetable_preparation_context(Session& session, std::string_view error, IssueGroupKeys& keys);

// The target page's extra keys: `overview` (the target overview of the current project), `categories`
// (pairs of key and label, as objects {key, label}), `summary` (the project counts) and `message` (the
// last message as stored, "" without one). Building the overview runs the target migration, which
// commits.
nlohmann::json timetable_targets_context(Session& session, IssueGroupKeys& keys);

// The block state after a block action: `ok`, `message`, `blocks` (active blocks in Hungarian order of
// name: id, name, target_ids, target_names) and `assignments` (eligible group id as text -> block_id,
// block_name).
nlohmann::ordered_json parallel_block_state(Session& session, bool ok, std::string_view message);

}  // namespace dorvas
