#include "app/checks/source_discrepancy_issues.h"

namespace dorvas {

void generate_source_discrepancy_issues(Session& session, Commit commit) {
  if (commit == Commit::yes) session.commit();
}

}  // namespace dorvas
