#pragma once
// What the statistics and the KIR-STAT pages both read of people: chosen columns of a person table, and
// the tests their counts share. Each caller keeps its own column list and positions.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/row.h"
#include "app/db/session.h"

namespace dorvas {

// The `columns` of every row of `table` ("students", "employees"), in id order.
std::vector<Row> read_person_columns(Session& session, std::string_view table,
                                     const std::vector<std::string>& columns);

// Whether the value at `column` counts as given (a flag that is set): not "no data" (grouping.h).
bool has_value_at(const Row& row, std::size_t column);

// Whether a student's relationship is suspended: a pause has a start, or the status says "szünet".
bool is_suspended_relationship(const Value& relationship_status, const Value& pause_start);

}  // namespace dorvas
