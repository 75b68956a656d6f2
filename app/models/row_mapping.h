#pragma once
// The generic mapping between a row struct (registry_rows.h, source_rows.h, timetable_rows.h) and its
// table's column values, so the data layer maps every table the same way and no service maps by hand.
//
// Each row struct has one RowMapping: its table name and one RowField per column, in the table's column
// order, each with a getter and a setter over the member. Member types follow the column's SQL type:
// INTEGER std::int64_t, VARCHAR and TEXT std::string, BOOLEAN bool, FLOAT double, DATE Date, DATETIME
// DateTime, wrapped in std::optional exactly when the column is nullable. Values are the decoded Value
// alternatives of those types (the data layer turns stored text into Date / DateTime); a missing Value is
// SQL NULL.
//
// "Unset" marks on insert: a struct's `id` of 0 means "let SQLite assign the row id" (or apply the
// column's default), and a not-null DATETIME left at DateTime{} (1970-01-01 00:00:00) in a column stamped
// with now_utc means "stamp it". to_insert_values leaves such columns out so the data layer supplies them.
// Every other member starts at its column's insert default (constant, "{}" or "[]"); a not-null column
// without one starts at 0, false or "" and is the caller's to fill before an insert.
//
// Mappings are built once on first use and never change; every call here may run on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/value.h"

namespace dorvas {

// Column name → value, in column order where the list is produced here.
using ColumnValues = std::vector<std::pair<std::string, Value>>;

// The type of a row member, with its std::optional wrapper taken off.
enum class FieldKind { Integer, Text, Boolean, Float, Date, DateTime };

// A value that does not fit its member (a wrong type, or NULL for a not-null column), an unknown column
// name, or a positional row of the wrong width. Raised to the caller: it means the database or the caller
// disagrees with the schema, which is a programming or data fault, not a user error.
class RowMappingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Row>
struct RowField {
  std::string_view name;  // the column name, equal to the member name
  FieldKind kind = FieldKind::Integer;
  bool nullable = false;  // the member is std::optional
  // Left out of to_insert_values while it holds its unset mark (see above).
  bool supplied_when_unset = false;
  Value (*get)(const Row&) = nullptr;
  // Stores `value` in the member; false when it cannot (wrong type, or NULL for a non-optional member).
  // A BOOLEAN member also takes the whole numbers 0 and 1, a FLOAT member any whole number.
  bool (*set)(Row&, const Value&) = nullptr;
  // set() of the value `view` stands for, its text copied straight into the member; the same answer for
  // every value. What the data layer reads rows with.
  bool (*fill)(Row&, const ValueView& view) = nullptr;
};

template <class Row>
struct RowMapping {
  std::string_view table;
  std::vector<RowField<Row>> fields;  // in the table's column order
};

// The mapping of `Row`. Declared for each row struct beside it and defined in that area's .cpp.
template <class Row>
const RowMapping<Row>& row_mapping();

namespace row_detail {

template <class T>
struct Member;
template <>
struct Member<std::int64_t> {
  static constexpr FieldKind kind = FieldKind::Integer;
};
template <>
struct Member<std::string> {
  static constexpr FieldKind kind = FieldKind::Text;
};
template <>
struct Member<bool> {
  static constexpr FieldKind kind = FieldKind::Boolean;
};
template <>
struct Member<double> {
  static constexpr FieldKind kind = FieldKind::Float;
};
template <>
struct Member<Date> {
  static constexpr FieldKind kind = FieldKind::Date;
};
template <>
struct Member<DateTime> {
  static constexpr FieldKind kind = FieldKind::DateTime;
};

template <class T>
struct Unwrap {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class P>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};

// Conversions between a member and its Value, one overload per member type; out of line (row_mapping.cpp)
// so that the per-member accessors below stay one call each. assign() returns false when `value` does not
// fit: another alternative, or NULL for a member that is not optional. A bool also takes the whole
// numbers 0 and 1 (the stored form of BOOLEAN), a double any whole number.
bool assign(std::int64_t& out, const Value& value);
bool assign(std::string& out, const Value& value);
bool assign(bool& out, const Value& value);
bool assign(double& out, const Value& value);
bool assign(Date& out, const Value& value);
bool assign(DateTime& out, const Value& value);
bool assign(std::optional<std::int64_t>& out, const Value& value);
bool assign(std::optional<std::string>& out, const Value& value);
bool assign(std::optional<bool>& out, const Value& value);
bool assign(std::optional<double>& out, const Value& value);
bool assign(std::optional<Date>& out, const Value& value);
bool assign(std::optional<DateTime>& out, const Value& value);

Value to_value(const std::int64_t& member);
Value to_value(const std::string& member);
Value to_value(const bool& member);
Value to_value(const double& member);
Value to_value(const Date& member);
Value to_value(const DateTime& member);
Value to_value(const std::optional<std::int64_t>& member);
Value to_value(const std::optional<std::string>& member);
Value to_value(const std::optional<bool>& member);
Value to_value(const std::optional<double>& member);
Value to_value(const std::optional<Date>& member);
Value to_value(const std::optional<DateTime>& member);

template <auto Pointer>
Value get(const typename MemberPointer<decltype(Pointer)>::Class& row) {
  return to_value(row.*Pointer);
}

template <auto Pointer>
bool set(typename MemberPointer<decltype(Pointer)>::Class& row, const Value& value) {
  return assign(row.*Pointer, value);
}

template <auto Pointer>
bool fill(typename MemberPointer<decltype(Pointer)>::Class& row, const ValueView& value) {
  using Type = typename MemberPointer<decltype(Pointer)>::Type;
  using Held = typename Unwrap<Type>::type;
  Type& member = row.*Pointer;
  if constexpr (std::is_same_v<Held, std::string>) {
    if (const std::string_view* text = std::get_if<std::string_view>(&value)) {
      if constexpr (Unwrap<Type>::optional) {
        if (member) {
          member->assign(*text);
        } else {
          member.emplace(*text);
        }
      } else {
        member.assign(*text);
      }
      return true;
    }
  } else if (const Held* held = std::get_if<Held>(&value)) {
    member = *held;
    return true;
  }
  if (std::holds_alternative<std::monostate>(value)) {
    if constexpr (Unwrap<Type>::optional) member.reset();
    return Unwrap<Type>::optional;
  }
  return assign(member, owned(value));
}

// Whether `value` is an unset mark: the whole number 0 or DateTime{}.
bool is_unset(const Value& value);

// Whether `column` of `table` is one the data layer supplies when the row leaves it unset: the INTEGER
// `id` key and not-null columns stamped with now_utc. Defined in row_mapping.cpp.
bool supplied_when_unset(std::string_view table, std::string_view column);

// Throws the RowMappingError "{table}.{column}: " + the reason `value` does not fit.
[[noreturn]] void refuse(std::string_view table, std::string_view column, const Value& value);

}  // namespace row_detail

// One field of a mapping: `row_field<&Student::full_name>("full_name")`.
template <auto Pointer>
RowField<typename row_detail::MemberPointer<decltype(Pointer)>::Class> row_field(std::string_view name) {
  using Type = typename row_detail::MemberPointer<decltype(Pointer)>::Type;
  using Unwrapped = row_detail::Unwrap<Type>;
  RowField<typename row_detail::MemberPointer<decltype(Pointer)>::Class> field;
  field.name = name;
  field.kind = row_detail::Member<typename Unwrapped::type>::kind;
  field.nullable = Unwrapped::optional;
  field.get = &row_detail::get<Pointer>;
  field.set = &row_detail::set<Pointer>;
  field.fill = &row_detail::fill<Pointer>;
  return field;
}

// Builds the mapping of `Row` for `table` (used by the row_mapping definitions).
template <class Row>
RowMapping<Row> make_row_mapping(std::string_view table, std::vector<RowField<Row>> fields) {
  for (RowField<Row>& field : fields)
    field.supplied_when_unset = row_detail::supplied_when_unset(table, field.name);
  return RowMapping<Row>{table, std::move(fields)};
}

// Every column of `row`, in column order; an empty std::optional gives a missing Value (NULL).
template <class Row>
ColumnValues to_values(const Row& row) {
  const RowMapping<Row>& mapping = row_mapping<Row>();
  ColumnValues values;
  values.reserve(mapping.fields.size());
  for (const RowField<Row>& field : mapping.fields)
    values.emplace_back(std::string(field.name), field.get(row));
  return values;
}

// Like to_values, but without the columns that still hold their unset mark (an `id` of 0, a stamp left at
// DateTime{}), so that the data layer assigns or stamps them.
template <class Row>
ColumnValues to_insert_values(const Row& row) {
  const RowMapping<Row>& mapping = row_mapping<Row>();
  ColumnValues values;
  values.reserve(mapping.fields.size());
  for (const RowField<Row>& field : mapping.fields) {
    Value value = field.get(row);
    if (field.supplied_when_unset && row_detail::is_unset(value)) continue;
    values.emplace_back(std::string(field.name), std::move(value));
  }
  return values;
}

// The row described by `values`, matched by column name in any order; columns not given keep the struct's
// initial values. Throws RowMappingError for an unknown column name or a value that does not fit.
template <class Row>
Row from_values(const ColumnValues& values) {
  const RowMapping<Row>& mapping = row_mapping<Row>();
  Row row{};
  std::size_t hint = 0;  // values usually come in column order: try the next field first
  for (const auto& [name, value] : values) {
    std::size_t found = mapping.fields.size();
    for (std::size_t step = 0; step < mapping.fields.size(); ++step) {
      const std::size_t i = (hint + step) % mapping.fields.size();
      if (mapping.fields[i].name == name) {
        found = i;
        break;
      }
    }
    if (found == mapping.fields.size()) {
      throw RowMappingError(std::string(mapping.table) + ": no column " + name);
    }
    const RowField<Row>& field = mapping.fields[found];
    if (!field.set(row, value)) row_detail::refuse(mapping.table, field.name, value);
    hint = found + 1;
  }
  return row;
}

// The row whose columns are `values`, one per column in column order (SELECT of every column).
// Throws RowMappingError for a different number of values or a value that does not fit.
template <class Row>
Row from_row(std::span<const Value> values) {
  const RowMapping<Row>& mapping = row_mapping<Row>();
  if (values.size() != mapping.fields.size()) {
    throw RowMappingError(std::string(mapping.table) + ": " + std::to_string(values.size()) + " values for " +
                          std::to_string(mapping.fields.size()) + " columns");
  }
  Row row{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const RowField<Row>& field = mapping.fields[i];
    if (!field.set(row, values[i])) row_detail::refuse(mapping.table, field.name, values[i]);
  }
  return row;
}

}  // namespace dorvas
