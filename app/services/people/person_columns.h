#pragma once
// Chosen columns of a person table, for the readers that count people (the statistics, the headline counts,
// the KIR-STAT preparation): each caller keeps its own column list and the positions in it.

#include <string>
#include <string_view>
#include <vector>

#include "app/db/row.h"
#include "app/db/session.h"

namespace dorvas {

// The `columns` of every row of `table` ("students", "employees"), in id order.
std::vector<Row> read_person_columns(Session& session, std::string_view table,
                                     const std::vector<std::string>& columns);

}  // namespace dorvas
