/*
 * Reads the compile-time KIR tables by export kind or by field name. Tables kept per kind are
 * picked directly, while the derived sets and labels are scanned from the front. A text that
 * matches nothing gives nullopt, false or the name itself.
 */
#include "app/models/kir_columns.h"

#include "app/core/config.h"

namespace dorvas {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view field) {
  return std::find(set.begin(), set.end(), field) != set.end();
}

}  // namespace

std::string_view kind_key(KirKind kind) { return kind == KirKind::student ? "student" : "employee"; }

std::optional<KirKind> parse_kind_key(std::string_view key) {
  if (key == "student") return KirKind::student;
  if (key == "employee") return KirKind::employee;
  return std::nullopt;
}

std::string_view kind_label(KirKind kind) {
  for (const ExportType& type : EXPORT_TYPES) {
    if (type.key == kind_key(kind)) return type.label;
  }
  return UNRECOGNIZED_LABEL;
}

std::span<const KirColumn> column_map(KirKind kind) {
  return kind == KirKind::student ? std::span<const KirColumn>(STUDENT_COLUMN_MAP)
                                  : std::span<const KirColumn>(EMPLOYEE_COLUMN_MAP);
}

std::span<const std::string_view> required_fields(KirKind kind) {
  // The index relies on REQUIRED_FIELDS listing the student first; swapping its rows would give
  // each kind the other's fields.
  return REQUIRED_FIELDS[kind == KirKind::student ? 0 : 1].fields;
}

std::span<const std::string_view> type_discriminator_fields(KirKind kind) {
  return TYPE_DISCRIMINATOR_FIELDS[kind == KirKind::student ? 0 : 1].fields;
}

bool is_date_field(std::string_view field) { return contains(DATE_FIELDS, field); }
bool is_bool_field(std::string_view field) { return contains(BOOL_FIELDS, field); }
bool is_number_field(std::string_view field) { return contains(NUMBER_FIELDS, field); }

std::optional<std::string_view> find_field_label(std::string_view field) {
  for (const FieldLabel& entry : FIELD_LABELS) {
    if (entry.field == field) return entry.label;
  }
  return std::nullopt;
}

// Searches one kind's map only: "is_sni" gives its header for a student but comes back as "is_sni"
// for an employee, while find_field_label knows it without a kind.
std::string_view field_label(KirKind kind, std::string_view field) {
  for (const KirColumn& column : column_map(kind)) {
    if (column.field == field) return column.header;
  }
  return field;
}

}  // namespace dorvas
