#pragma once
// One result row: column names (shared by every row of one result) and their values; and RowView, the row
// a query builder statement stands on while Session::select_each reads it.
//
// Rows from the query builder carry values converted by the column's declared type (BOOLEAN -> bool,
// DATE -> Date, DATETIME -> DateTime, FLOAT -> double, INTEGER -> int64, texts -> std::string, NULL ->
// missing). Rows from raw SQL carry SQLite's storage classes as they are (INTEGER -> int64, REAL -> double,
// TEXT and BLOB -> std::string, NULL -> missing).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/value.h"
#include "app/models/schema.h"

struct sqlite3_stmt;

namespace dorvas {

class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const noexcept { return values_.size(); }
  const std::vector<std::string>& columns() const noexcept { return *columns_; }
  const std::vector<Value>& values() const noexcept { return values_; }
  const Value& at(std::size_t index) const { return values_.at(index); }

  // True when the row has a column named `column`.
  bool has(std::string_view column) const noexcept { return index_of(column) != npos; }

  // The value of `column`. Throws std::out_of_range when the row has no such column.
  const Value& operator[](std::string_view column) const {
    const std::size_t index = index_of(column);
    if (index == npos) throw std::out_of_range("no column '" + std::string(column) + "' in row");
    return values_[index];
  }

  // The value of `column` as T, or nullopt when it is null. Throws std::out_of_range for an unknown
  // column and std::bad_variant_access when the value holds another type.
  template <class T>
  std::optional<T> get(std::string_view column) const {
    const Value& value = (*this)[column];
    if (is_null(value)) return std::nullopt;
    return std::get<T>(value);
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t index_of(std::string_view column) const noexcept {
    for (std::size_t i = 0; i < columns_->size(); ++i) {
      if ((*columns_)[i] == column) return i;
    }
    return npos;
  }

  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

// The current row of a builder SELECT, valid only inside Session::select_each's callback. Nothing is read
// until asked for, so a reader that fills its own structs makes no intermediate row.
class RowView {
 public:
  RowView(sqlite3_stmt* statement, const std::vector<const ColumnDef*>& columns,
          std::size_t expected_rows = 0) noexcept
      : statement_(statement), columns_(&columns), expected_rows_(expected_rows) {}

  std::size_t size() const noexcept { return columns_->size(); }
  // The schema's description of result column `index` (the query's columns, in its order).
  const ColumnDef& column(std::size_t index) const { return *columns_->at(index); }
  // Result column `index` converted by its declared type, exactly as Session::select gives it.
  Value value(std::size_t index) const { return owned(view(index)); }
  // The same, its text left in the statement's row: valid only until the callback returns.
  ValueView view(std::size_t index) const;
  // How many rows the same statement gave when it last ran (0 when not known): what a reader collecting
  // rows may reserve on the first, since a query is mostly run again over rows of about the same size.
  std::size_t expected_rows() const noexcept { return expected_rows_; }

 private:
  sqlite3_stmt* statement_;
  const std::vector<const ColumnDef*>* columns_;
  std::size_t expected_rows_;
};

}  // namespace dorvas
