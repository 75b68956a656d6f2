#pragma once
// The review decisions of the findings that existed when the outermost decision-preserving scope was
// entered, keyed by fingerprint. Regeneration deletes findings and creates them again; each new
// finding takes the oldest remaining decision of its fingerprint, so every stored decision is handed
// out at most once. Lives in one database session's information map while the scope is open; one
// session is used by one thread at a time, so nothing here is locked.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorvas {

class FindingDecisionSnapshot {
 public:
  // Records the decision of one stored finding. Call in the findings' id order: the first recorded
  // status of a fingerprint is the first one handed out. `status` is canonicalised on the way in.
  void record(std::string fingerprint, std::string_view stored_status);

  // Takes the oldest remaining decision of `fingerprint` off its queue: "Hiba" or "Nem hiba";
  // "Hiba" when none is left.
  std::string take(const std::string& fingerprint);

  // The number of decisions not yet handed out.
  std::size_t remaining() const noexcept { return remaining_; }

  // Nesting depth of the decision-preserving scopes sharing this snapshot; 1 when created.
  int depth = 1;

 private:
  // Canonical statuses kept as "is Nem hiba" flags, oldest first; `next` is the first not handed out.
  struct Queue {
    std::vector<bool> not_error;
    std::size_t next = 0;
  };
  std::unordered_map<std::string, Queue> statuses_;
  std::size_t remaining_ = 0;
};

}  // namespace dorvas
