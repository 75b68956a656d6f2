#pragma once
// The schema's tables as the program names them: by name (require_table) or by the row struct that maps
// one (table_of). Both are checked: a table the schema description lacks is a fault of the program, never
// of input, and throws std::logic_error. Code that looks a table up by a name it was given from outside
// (a restored file, a request) uses find_table (app/models/schema.h) and handles the missing one itself.

#include "app/models/row_mapping.h"
#include "app/models/schema.h"

namespace dorvas {

// The table that `RowType` maps (row_mapping.h).
template <class RowType>
const TableDef& table_of() {
  return require_table(row_mapping<RowType>().table);
}

}  // namespace dorvas
