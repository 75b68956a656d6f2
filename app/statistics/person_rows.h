#pragma once
// The tests the counts of people share between the statistics and the KIR-STAT pages; the rows they test
// are read through the people service (person_columns.h), with each caller's own column list.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/row.h"
#include "app/db/session.h"
#include "app/services/people/person_columns.h"

namespace dorvas {

// Whether the value at `column` counts as given (a flag that is set): not "no data" (grouping.h).
bool has_value_at(const Row& row, std::size_t column);

// Whether a student's relationship is suspended: a pause has a start, or the status says "szünet".
bool is_suspended_relationship(const Value& relationship_status, const Value& pause_start);

}  // namespace dorvas
