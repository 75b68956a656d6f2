/*
 * Holds stored decisions in one queue per fingerprint, so findings sharing a fingerprint take them
 * back in recording order, each once; a fingerprint with nothing left gives the error status, and
 * remaining_ counts untaken entries.
 */
#include "app/services/findings/finding_decision_snapshot.h"

#include "app/services/findings/finding_status.h"

namespace dorvas {

void FindingDecisionSnapshot::record(std::string fingerprint, std::string_view stored_status) {
  statuses_[std::move(fingerprint)].emplace_back(canonical_finding_status(stored_status));
  ++remaining_;
}

std::string FindingDecisionSnapshot::take(const std::string& fingerprint) {
  auto it = statuses_.find(fingerprint);
  if (it == statuses_.end() || it->second.empty()) return std::string(ERROR_STATUS);
  std::string status = std::move(it->second.front());
  it->second.pop_front();
  --remaining_;
  return status;
}

}  // namespace dorvas
