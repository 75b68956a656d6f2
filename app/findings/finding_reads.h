#pragma once
// What the counting pages read of the findings store: the open findings' heads, counts of open findings by
// severity, and every finding's stored severity and status. Reads only, through the session (so inside its
// school year).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"

namespace dorvas {

// The columns an open finding is grouped and shown by; a stored none reads as an empty text.
struct OpenFindingHead {
  std::string entity_type, check_key, severity, title;
};

// Every open finding (open_finding_condition), in the store's order.
std::vector<OpenFindingHead> open_finding_heads(Session& session);

// How many open findings have one of `severities`.
std::int64_t count_open_findings(Session& session, std::vector<Value> severities);

// Every finding counted by its stored severity (a stored none under the empty text).
std::map<std::string, std::int64_t> findings_by_severity(Session& session);

// Calls `visit` with every finding's stored severity and status (a none as the empty text), in id order.
// Reads in slices of a fixed size, so a large store is never held at once.
void for_each_finding_severity(
    Session& session,
    const std::function<void(const std::string& severity, const std::string& status)>& visit);

}  // namespace dorvas
