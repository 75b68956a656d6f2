#pragma once
// What the timetable pages show of an issue: the detail row of a conflict (Hungarian summary, facts,
// affected lessons and a deep link into the editor), the status badge of a row with its suggested action,
// and the issue payloads of lesson cards that the card table and the editor read.
//
// Every builder loads the project's cards, placements, assignments, targets, links and blocks once and
// resolves every row from these; legacy overlap keys are resolved once per distinct key. Nothing here
// writes, and a malformed key, a missing card, placement, assignment, block or target never fails: it
// gives "—", "Ismeretlen órakártya" or the row's own title and description, and no link.
//
// Projects: the project given, else the current one (the active project of the selected school year);
// without any, the rows that belong to no project. Threads: like the session.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

struct IssueFact {
  std::string label;
  std::string value;

  bool operator==(const IssueFact&) const = default;
};

struct ConflictDetailRow {
  std::int64_t issue_id = 0;  // the row's id
  std::string severity;
  std::string conflict_type;
  std::string type_label;
  std::string summary;
  std::vector<IssueFact> metadata;            // facts with a value ("—" is one)
  std::vector<std::string> affected_lessons;  // distinct, by character codes
  std::string full_description;
  std::vector<std::int64_t> card_ids;  // highlighted cards, ascending
  std::vector<std::int64_t> placement_ids;
  std::string jump_url;  // "" without a link
};

// `_timetable_conflict_detail_rows`: one row per row of `conflicts`, in their order; the other sides of a
// problem are looked for among `related_conflicts` (the given rows when none are given).
std::vector<ConflictDetailRow> _timetable_conflict_detail_rows(
    Session& session, const std::vector<TimetableConflict>& conflicts,
    const std::optional<std::vector<TimetableConflict>>& related_conflicts = std::nullopt,
    std::optional<std::int64_t> project_id = std::nullopt);

struct ConflictStatusPayload {
  std::string label;
  std::string badge_class;
  std::string title;
  std::string message;
  std::optional<std::string> action;  // none for "no row"

  bool operator==(const ConflictStatusPayload&) const = default;
};

// `_conflict_status_payload` of one row; of none ("Elhelyezett", is-ok) for nullptr.
ConflictStatusPayload _conflict_status_payload(const TimetableConflict* conflict);

// `_conflict_action_text`: what the user should do about a row of the type.
std::string_view _conflict_action_text(std::string_view conflict_type);

// (priority, primary title, primary id): missing_room 0, unknown_room 1, the four collisions 2,
// weekly_hours_mismatch 3, other "Kritikus" 4, anything else 6.
struct CardIssueSortKey {
  int priority = 6;
  std::string title;
  std::int64_t id = 0;

  auto operator<=>(const CardIssueSortKey&) const = default;
};

// One issue group as a card sees it: the primary's status payload and the group's detail.
struct CardIssuePayload {
  ConflictStatusPayload status;
  TimetableConflict conflict;  // the primary row
  std::int64_t issue_id = 0;
  bool reviewable = false;
  bool reviewed = false;
  std::string summary;  // the detail row's, else the status message
  std::vector<IssueFact> metadata;
  std::vector<std::string> affected_lessons;
  std::string full_description;
  CardIssueSortKey sort_key;
  std::int64_t count = 0;  // the number of payloads of the card's list this one heads
};

struct CardIssuePayloads {
  std::map<std::int64_t, CardIssuePayload> active;    // card id -> its first unreviewed issue
  std::map<std::int64_t, CardIssuePayload> reviewed;  // card id -> its first reviewed issue
};

// `_card_issue_payloads` of the requested cards: per card the first payload (by sort key) of the groups
// whose members or highlighted cards include it, with the number of such groups. An empty request reads
// nothing.
CardIssuePayloads _card_issue_payloads(Session& session, const std::vector<std::int64_t>& card_ids,
                                       std::optional<std::int64_t> project_id = std::nullopt);

struct ProjectRows;

namespace timetable_pages {
// _card_issue_payloads over the project rows a builder has loaded already (their project).
CardIssuePayloads card_issue_payloads(Session& session, const ProjectRows& rows,
                                      const std::vector<std::int64_t>& card_ids);
}  // namespace timetable_pages

}  // namespace dorvas
