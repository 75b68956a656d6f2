#pragma once
// Many findings at once, for the regenerations that find thousands (the person quality rules, the
// reconciliation of findings): the same rows, texts, statuses and fingerprints as add_finding and
// finding_fingerprint (finding_lifecycle.h) give one by one, with the owners read once per owner table
// instead of once per finding and the rows written through one many-row insert.
//
// Runs on the caller's Session and thread; database failures pass through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// The arguments of one add_finding call. The texts must outlive the call they are handed to.
struct NewFinding {
  std::string_view entity_type;
  std::optional<std::int64_t> entity_id;
  std::string_view check_key;
  std::string_view severity;
  std::optional<std::string_view> field_name;
  Value raw_value;
  Value normalized_value;
};

// add_finding for each of `findings` in order, storing what those calls one by one would store (ids and
// statuses included, a decision of the open scope going to the same finding); each run of findings of
// one entity type goes in through one many-row insert, whose rows share one creation time. Returns the
// rows with their ids, in order.
std::vector<DataQualityIssue> add_findings(Session& session, const std::vector<NewFinding>& findings);

// finding_fingerprint of each of `findings`, in order.
std::vector<std::string> finding_fingerprints(Session& session,
                                              const std::vector<DataQualityIssue>& findings);

}  // namespace dorvas
