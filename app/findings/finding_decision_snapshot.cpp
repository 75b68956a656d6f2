/*
 * Keeps a first-in, first-out queue of review decisions per fingerprint: record appends to it,
 * take reads from its front.
 */
#include "app/findings/finding_decision_snapshot.h"

#include "app/findings/finding_status.h"

namespace dorvas {

void FindingDecisionSnapshot::record(std::string fingerprint, std::string_view stored_status) {
  statuses_[std::move(fingerprint)].not_error.push_back(canonical_finding_status(stored_status) ==
                                                        NOT_ERROR_STATUS);
  ++remaining_;
}

std::string FindingDecisionSnapshot::take(const std::string& fingerprint) {
  auto it = statuses_.find(fingerprint);
  if (it == statuses_.end()) return std::string(ERROR_STATUS);
  Queue& queue = it->second;
  // A used-up queue stays in the map: after two records, the third take gives ERROR_STATUS and
  // leaves remaining_ at its value.
  if (queue.next == queue.not_error.size()) return std::string(ERROR_STATUS);
  const bool not_error = queue.not_error[queue.next++];
  --remaining_;
  return std::string(not_error ? NOT_ERROR_STATUS : ERROR_STATUS);
}

}  // namespace dorvas
