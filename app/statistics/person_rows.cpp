/*
 * Small tests on a person's values: whether a cell holds data and whether the relationship is
 * suspended.
 */
#include "app/statistics/person_rows.h"

#include "app/core/unicode_text.h"
#include "app/statistics/grouping.h"

namespace dorvas {

bool has_value_at(const Row& row, std::size_t column) { return !is_no_data(row.at(column)); }

// A pause start alone is enough, whatever the status; a status that is not text never counts.
bool is_suspended_relationship(const Value& relationship_status, const Value& pause_start) {
  if (!is_null(pause_start)) return true;
  const auto* status = std::get_if<std::string>(&relationship_status);
  return status && lower_case(*status).find("szünet") != std::string::npos;
}

}  // namespace dorvas
