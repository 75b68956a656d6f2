#pragma once
// The timetable checks page: the issue groups of the active project (timetable_issue_groups.h) in category
// tabs, 25 a page, with the detail rows (issue_details.h) of the shown page only, and the reviewed groups in
// a tab of their own.
//
// The page's extra keys are built here, apart from the route, so the tabs, counts and paging can be
// checked without a server. Reading may record the active project (get_active_workspace), which commits;
// nothing else is written. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app/page_request.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"

namespace dorvas {

inline constexpr std::string_view TIMETABLE_CONFLICTS_PATH = "/timetable/conflicts";
inline constexpr std::string_view TIMETABLE_CONFLICTS_TITLE = "Órarend - Ellenőrzések";
inline constexpr std::int64_t TIMETABLE_CONFLICTS_PAGE_SIZE = 25;

// The page's query, as read by the route. `card_id` 0 or absent means no card filter.
struct ConflictsPageQuery {
  std::string type;
  std::int64_t card_id = 0;
  bool reviewed_mode = false;     // `reviewed` = "1"
  bool navigation_error = false;  // `navigation_error` = "stale"
};

// Reads `type`, `card_id`, `reviewed` and `navigation_error` of the request. Throws ParameterError when
// `card_id` is given and is not a whole number.
ConflictsPageQuery read_conflicts_page_query(const PageRequest& request);

// The keys the page adds to the shared context: hide_page_header, hide_page_actions, conflict_tabs,
// active_conflict_type, active_conflict_label, conflicts (each detail row with `reviewable`, `reviewed`
// and the group's `review_fingerprint`, which the review form sends back), conflict_pagination (the
// template form of the pagination state), reviewed_mode, review_return_to, navigation_error and summary.
nlohmann::json timetable_conflicts_context(Session& session, const PageRequest& request,
                                           IssueGroupKeys& keys);

// The review form's return address: `return_to` when it lies under the checks page or the cards page
// (and is a local path), else the checks page.
std::string conflict_review_return_address(std::optional<std::string_view> return_to);

}  // namespace dorvas
