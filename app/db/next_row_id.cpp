/*
 * Computes the next placement id in SQL; COALESCE turns an empty table's NULL into 1.
 */
#include "app/db/next_row_id.h"

namespace dorvas {

std::int64_t next_placement_id_unscoped(Session& session) {
  const std::vector<Row> rows =
      session.query_unscoped_sql("SELECT COALESCE(MAX(id), 0) + 1 FROM timetable_placements");
  return std::get<std::int64_t>(rows.at(0).values().at(0));
}

}  // namespace dorvas
