#pragma once
// The columns that old tables may lack (RETROFIT_COLUMNS): the schema retrofit step adds them with
// "ALTER TABLE ... ADD COLUMN <name> <definition>", and version detection accepts an unversioned table
// whose only missing schema columns are these.

#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

struct RetrofitColumn {
  std::string name;
  std::string definition;  // SQL type with its default, e.g. "FLOAT DEFAULT 1"
};

struct RetrofitTable {
  std::string table;
  std::vector<RetrofitColumn> columns;  // in the order they are added
};

// The tables in the order the retrofit step walks them.
const std::vector<RetrofitTable>& retrofit_columns();

// Whether `column` is a retrofit column of `table`.
bool is_retrofit_column(std::string_view table, std::string_view column);

}  // namespace dorvas
