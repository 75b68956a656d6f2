#pragma once
// PLACEHOLDER for the cross-source reconciliation (source links, field conflicts and discrepancy findings
// between the KIR exports and the other registry sources). The reconciliation is not built yet: this call
// only marks the one place where the KIR import and regenerate_all_issues run it, and does no comparison.
// The reconciliation replaces it under the same name.
//
// Runs on the caller's thread through its Session, like every regeneration.

#include "app/db/commit.h"
#include "app/db/session.h"

namespace dorvas {

// NOT IMPLEMENTED YET: compares nothing and writes nothing; commits with Commit::yes, as the real call
// will.
void generate_source_discrepancy_issues(Session& session, Commit commit = Commit::yes);

}  // namespace dorvas
