/*
 * Builds the SQL test for an open finding; NULL needs its own branch, because NOT IN is never true
 * for it.
 */
#include "app/findings/open_findings.h"

#include <string>
#include <vector>

#include "app/findings/finding_status.h"

namespace dorvas {

Condition open_finding_condition() {
  std::vector<Value> not_error;
  for (const std::string_view status : PERSISTED_NOT_ERROR_VALUES)
    not_error.emplace_back(std::string(status));
  return Condition::any_of({Condition::is_null("status"), Condition::not_in("status", std::move(not_error))});
}

}  // namespace dorvas
