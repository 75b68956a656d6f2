/*
 * Builds and runs one select per call; cells stand in each row in the order of the columns passed
 * in.
 */
#include "app/services/people/person_columns.h"

#include "app/db/query.h"
#include "app/models/schema.h"

namespace dorvas {

std::vector<Row> read_person_columns(Session& session, std::string_view table,
                                     const std::vector<std::string>& columns) {
  Query query(require_table(table));
  query.select_columns(columns).order_by("id");
  return session.select(query);
}

}  // namespace dorvas
