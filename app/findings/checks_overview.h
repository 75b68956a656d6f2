#pragma once
// The checks overview: every finding of the school year in groups, with the headline counts.
//
// A group is the findings sharing entity type, rule id, stored severity and catalogue title. The
// headline counts go over every finding of the year, whatever the filters; the groups hold only the
// findings that pass them. Every finding is read once, through the caller's Session (so only the
// selected school year is seen), in slices by id; the catalogue is asked once per combination of entity
// type, rule id, severity and field, of which a year holds few. Nothing is written. DatabaseError passes
// to the caller. Single-threaded, like the Session.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

// The overview's filters; an empty one lets everything pass. `scope` is one of finding_scope.h's
// scopes, `severity` a stored severity, `status` "Hiba" or "Nem hiba" (any other text filters nothing).
struct ChecksOverviewFilters {
  std::string scope;
  std::string severity;
  std::string status;
};

struct ChecksOverviewGroup {
  std::string entity_type;
  std::string check_key;
  std::string severity;
  std::string title;  // the catalogue's title
  std::int64_t errors = 0;
  std::int64_t not_errors = 0;
  // The place of the group's first finding in the order of stored severity, stored title and id.
  std::string first_stored_title;
  std::int64_t first_id = 0;
  bool operator==(const ChecksOverviewGroup&) const = default;
};

struct ChecksOverview {
  // Open findings ("Hiba") of each severity and those that count as missing data (a rule id with
  // "missing", or a catalogue title with "hiány"), then every open and every closed finding.
  std::int64_t critical = 0, warnings = 0, suspicious = 0, missing = 0, errors = 0, not_errors = 0;
  // Groups with at least one filtered finding: those with an open finding first; then severity order;
  // open count, largest first; title in code-point order; then the place of the first finding.
  std::vector<ChecksOverviewGroup> groups;
};

ChecksOverview read_checks_overview(Session& session, const ChecksOverviewFilters& filters);

// The group a drill-down by rule id alone opens: of the groups with `check_key`, the one whose first
// finding comes first in stored severity, stored title and id order; none when no group has it.
const ChecksOverviewGroup* first_group_with_rule(const ChecksOverview& overview, std::string_view check_key);

}  // namespace dorvas
