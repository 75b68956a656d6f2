/*
 * Converts between struct members and Value, and works out which columns an insert may leave to
 * the data layer. Reading goes through assign, which reports a misfit by returning false; the
 * from_values and from_row templates turn that into an exception through refuse. Writing goes
 * through to_value. The schema is consulted by supplied_when_unset while a mapping is built, and
 * is_unset then tests single values at insert time.
 */
#include "app/models/row_mapping.h"

#include "app/models/schema.h"

namespace dorvas::row_detail {

namespace {

// Takes the value only when it already holds a T; NULL is a different alternative and fails too.
// On failure `out` keeps its old content.
template <class T>
bool assign_exact(T& out, const Value& value) {
  if (const T* held = std::get_if<T>(&value)) {
    out = *held;
    return true;
  }
  return false;
}

template <class T>
bool assign_optional(std::optional<T>& out, const Value& value) {
  if (is_null(value)) {
    out.reset();
    return true;
  }
  // The conversion goes into a temporary, so a misfit leaves the old optional alone. The
  // unqualified assign picks the overload for T, which is how an optional bool also takes a stored
  // 1.
  T held{};
  if (!assign(held, value)) return false;
  out = std::move(held);
  return true;
}

template <class T>
Value optional_value(const std::optional<T>& member) {
  return member ? Value(std::in_place_type<T>, *member) : Value();
}

}  // namespace

bool assign(std::int64_t& out, const Value& value) { return assign_exact(out, value); }
bool assign(std::string& out, const Value& value) { return assign_exact(out, value); }
bool assign(Date& out, const Value& value) { return assign_exact(out, value); }
bool assign(DateTime& out, const Value& value) { return assign_exact(out, value); }

bool assign(bool& out, const Value& value) {
  if (assign_exact(out, value)) return true;
  const std::int64_t* whole = std::get_if<std::int64_t>(&value);
  // A stored 1 becomes true and 0 false, but 2 is refused rather than read as true.
  if (whole == nullptr || (*whole != 0 && *whole != 1)) return false;
  out = *whole == 1;
  return true;
}

bool assign(double& out, const Value& value) {
  if (assign_exact(out, value)) return true;
  const std::int64_t* whole = std::get_if<std::int64_t>(&value);
  if (whole == nullptr) return false;
  // 7 becomes 7.0; whole numbers beyond 2^53 may be rounded.
  out = static_cast<double>(*whole);
  return true;
}

bool assign(std::optional<std::int64_t>& out, const Value& value) { return assign_optional(out, value); }
bool assign(std::optional<std::string>& out, const Value& value) { return assign_optional(out, value); }
bool assign(std::optional<bool>& out, const Value& value) { return assign_optional(out, value); }
bool assign(std::optional<double>& out, const Value& value) { return assign_optional(out, value); }
bool assign(std::optional<Date>& out, const Value& value) { return assign_optional(out, value); }
bool assign(std::optional<DateTime>& out, const Value& value) { return assign_optional(out, value); }

Value to_value(const std::int64_t& member) { return Value(std::in_place_type<std::int64_t>, member); }
Value to_value(const std::string& member) { return Value(std::in_place_type<std::string>, member); }
Value to_value(const bool& member) { return Value(std::in_place_type<bool>, member); }
Value to_value(const double& member) { return Value(std::in_place_type<double>, member); }
Value to_value(const Date& member) { return Value(std::in_place_type<Date>, member); }
Value to_value(const DateTime& member) { return Value(std::in_place_type<DateTime>, member); }
Value to_value(const std::optional<std::int64_t>& member) { return optional_value(member); }
Value to_value(const std::optional<std::string>& member) { return optional_value(member); }
Value to_value(const std::optional<bool>& member) { return optional_value(member); }
Value to_value(const std::optional<double>& member) { return optional_value(member); }
Value to_value(const std::optional<Date>& member) { return optional_value(member); }
Value to_value(const std::optional<DateTime>& member) { return optional_value(member); }

bool is_unset(const Value& value) {
  // A zero counts as a mark here for any integer; to_insert_values asks only for fields flagged
  // supplied_when_unset, so an ordinary 0 is still written.
  if (const std::int64_t* whole = std::get_if<std::int64_t>(&value)) return *whole == 0;
  if (const DateTime* stamp = std::get_if<DateTime>(&value)) return *stamp == DateTime{};
  return false;
}

void refuse(std::string_view table, std::string_view column, const Value& value) {
  throw RowMappingError(std::string(table) + "." + std::string(column) + ": " +
                        (is_null(value) ? "NULL in a not-null column" : "value of another type"));
}

bool supplied_when_unset(std::string_view table_name, std::string_view column_name) {
  const TableDef* table = find_table(table_name);
  if (table == nullptr) throw RowMappingError("no table " + std::string(table_name));
  const ColumnDef* column = table->column(column_name);
  if (column == nullptr) {
    throw RowMappingError(std::string(table_name) + ": no column " + std::string(column_name));
  }
  // The key must be exactly this one column; an `id` inside a composite key does not qualify.
  if (table->primary_key == std::vector<std::string>{"id"} && column->name == "id") return true;
  // A nullable stamp is excluded because its empty optional means NULL, which is written as given.
  return !column->nullable &&
         (column->default_kind == DefaultKind::Now || column->default_kind == DefaultKind::NowOnChange);
}

}  // namespace dorvas::row_detail
