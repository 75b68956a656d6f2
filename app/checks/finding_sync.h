#pragma once
// Bringing the stored findings of a recomputed family of checks to the findings a run wants, for the
// reconciliation steps that recompute their findings as a whole (cross-source findings, field conflicts).
//
// A stored finding equal to a wanted one (same entity, check, field, evidence and copy) stays; its review
// status becomes the decision its fingerprint carries in the open decision-preserving scope, exactly as if
// it had been deleted and added again (taken in the wanted order, so every decision goes to one finding at
// most). Stored findings left over are deleted, wanted ones left over go through add_finding.
//
// Runs on the caller's Session and thread, inside a decision-preserving scope; database failures pass
// through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// One finding a run wants.
struct WantedFinding {
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::string check_key;
  std::string field_name;
  std::optional<std::string> raw_value;
  std::optional<std::string> normalized_value;
};

void sync_findings(Session& session, const std::vector<DataQualityIssue>& existing,
                   const std::vector<WantedFinding>& wanted);

}  // namespace dorvas
