#pragma once
// The checks drill-down: one finding group (all findings sharing a rule id, an entity type and a
// severity) with its header, its counts per review status, a searchable, filterable, paged list of
// its records and the detail of one record.
//
// Every query runs through the caller's Session, so only findings, persons and source rows of the
// selected school year are seen. Nothing here writes. A page costs a fixed number of queries whatever
// its size and reads at most DEFAULT_PAGE_SIZE whole findings. A search compares texts case-folded
// (full Unicode case folding on both sides, so "ÉVA" finds "éva"), which SQLite's lower() and LIKE
// cannot do: it reads the searchable texts of the group's findings (and its owners' names and
// identifiers) and matches them here. DatabaseError passes to the caller.
// Single-threaded, like the Session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/findings/finding_display.h"

namespace dorvas {

// Longest search text; a longer query is cut to its first this many characters.
inline constexpr std::size_t ISSUE_QUERY_MAX_CHARS = 120;

struct IssueGroupKey {
  std::string entity_type;
  std::string severity;
  bool operator==(const IssueGroupKey&) const = default;
};

struct StatusCount {
  std::string status;  // "Hiba" or "Nem hiba"
  std::int64_t count = 0;
  bool operator==(const StatusCount&) const = default;
};

struct IssueGroupSummary {
  std::string check_key;
  std::string entity_type;
  std::string severity;
  std::string title;        // the catalogue's title of the group's lowest-id finding
  std::string description;  // its found text
  std::int64_t affected_count = 0;
  std::string category;                    // entity label of the group's entity type
  std::string workflow_status;             // the only status with findings, or "Vegyes"
  std::vector<StatusCount> status_counts;  // always "Hiba", "Nem hiba"
};

struct IssueRecordRow {
  std::int64_t id = 0;
  std::string label;      // the entity info's title
  std::string secondary;  // field label " · " entity info's type
  std::string status;     // canonical status
  // finding_fingerprint of the row: a status change posts it back, so that an id which a regeneration
  // gave to another finding in the meantime is refused instead of marking that finding.
  std::string fingerprint;
  bool operator==(const IssueRecordRow&) const = default;
};

struct SelectedIssueRecord {
  std::int64_t id = 0;
  IssueDetail detail;
  std::string fingerprint;  // as IssueRecordRow::fingerprint
};

struct IssuePagination {
  std::int64_t page = 1;
  std::int64_t page_size = DEFAULT_PAGE_SIZE;
  std::int64_t page_count = 1;
  std::vector<std::int64_t> page_numbers;  // at most five, the current page centred where possible
  std::int64_t total = 0;
  std::int64_t start = 0;  // position of the page's first record from 1; 0 when total is 0
  std::int64_t end = 0;
  bool has_previous = false;
  bool has_next = false;
  bool operator==(const IssuePagination&) const = default;
};

struct IssueGroupFilters {
  std::string query;   // trimmed, cut to ISSUE_QUERY_MAX_CHARS characters
  std::string status;  // "Hiba", "Nem hiba" or "" (no filter)
};

struct IssueGroupPage {
  IssueGroupSummary summary;
  std::vector<IssueRecordRow> records;
  std::optional<SelectedIssueRecord> selected;
  std::vector<StatusCount> status_counts;  // under the search
  IssueGroupFilters filters;
  IssuePagination pagination;
};

// The paging of `total` records: page size missing/0 -> DEFAULT_PAGE_SIZE, clamped to 1..50; page
// missing/0 -> 1, clamped to 1..page count (at least 1 page); the window of page numbers starts at
// max(1, min(page - 2, page_count - 4)) and ends at min(page_count, first + 4).
IssuePagination issue_page_window(std::int64_t total, std::optional<std::int64_t> page,
                                  std::optional<std::int64_t> page_size);

// The entity type and severity of the lowest-id finding with `check_key` (and with `entity_type` and
// `severity` where these are non-empty), or std::nullopt when there is none.
std::optional<IssueGroupKey> resolve_issue_group(Session& session, std::string_view check_key,
                                                 std::string_view entity_type = "",
                                                 std::string_view severity = "");

// The header of the group matched exactly on all three keys; std::nullopt when it has no findings.
std::optional<IssueGroupSummary> issue_group_summary(Session& session, std::string_view check_key,
                                                     std::string_view entity_type, std::string_view severity);

// One page of the group's records; std::nullopt when the group has no findings. `query` (trimmed, cut)
// matches, in LIKE terms "%query%" after case folding both sides ("%" and "_" keep their wildcard
// meaning), the finding's raw value, normalised value or status (a missing one as "Új"), or by the
// group's entity type its student's or employee's full name or education identifier, or its source
// row's display name or education identifier. `status` filters only
// when it is exactly "Hiba" or "Nem hiba"; `selected_issue_id` selects a record when it is on the page,
// else the page's first record is selected.
std::optional<IssueGroupPage> issue_group_page(Session& session, std::string_view check_key,
                                               std::string_view entity_type, std::string_view severity,
                                               std::string_view query = "", std::string_view status = "",
                                               std::optional<std::int64_t> page = 1,
                                               std::optional<std::int64_t> page_size = DEFAULT_PAGE_SIZE,
                                               std::optional<std::int64_t> selected_issue_id = std::nullopt);

// The finding `issue_id` when it belongs to the group (all three keys exact), as a selected record;
// std::nullopt otherwise.
std::optional<SelectedIssueRecord> issue_record_detail(Session& session, std::string_view check_key,
                                                       std::string_view entity_type,
                                                       std::string_view severity, std::int64_t issue_id);

}  // namespace dorvas
