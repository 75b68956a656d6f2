#pragma once
// Records for the statistics tests, built as the query builder hands them over: every row of one set
// shares its columns, and a column not given is missing.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/db/row.h"

namespace dorvas::testing {

using Fields = std::vector<std::pair<std::string, Value>>;

class RowSet {
 public:
  explicit RowSet(std::vector<std::string> columns)
      : columns_(std::make_shared<const std::vector<std::string>>(std::move(columns))) {}

  Row make(const Fields& fields) const {
    std::vector<Value> values(columns_->size());
    for (const auto& [name, value] : fields) {
      for (std::size_t i = 0; i < columns_->size(); ++i)
        if ((*columns_)[i] == name) values[i] = value;
    }
    return Row(columns_, std::move(values));
  }

  // One record per value of `column`.
  std::vector<Row> of(const std::string& column, std::initializer_list<Value> values) const {
    std::vector<Row> rows;
    for (const Value& value : values) rows.push_back(make({{column, value}}));
    return rows;
  }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
};

}  // namespace dorvas::testing
