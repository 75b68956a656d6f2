#include "app/models/row_mapping.h"

#include "app/models/schema.h"

namespace dorvas::row_detail {

bool supplied_when_unset(std::string_view table_name, std::string_view column_name) {
  const TableDef* table = find_table(table_name);
  if (table == nullptr) throw RowMappingError("no table " + std::string(table_name));
  const ColumnDef* column = table->column(column_name);
  if (column == nullptr) {
    throw RowMappingError(std::string(table_name) + ": no column " + std::string(column_name));
  }
  if (table->primary_key == std::vector<std::string>{"id"} && column->name == "id") return true;
  return !column->nullable &&
         (column->default_kind == DefaultKind::Now || column->default_kind == DefaultKind::NowOnChange);
}

}  // namespace dorvas::row_detail
