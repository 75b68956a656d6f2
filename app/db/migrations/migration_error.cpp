#include "app/db/migrations/migration_error.h"

#include <array>

namespace dorvas {

namespace {

// The refusals of version detection: the file holds a schema this program does not recognise, so it
// was not touched at all.
constexpr std::array<std::string_view, 9> kUnsupportedCategories = {
    "invalid_migration_metadata",
    "duplicate_or_unordered_migrations",
    "future_schema",
    "unknown_migration",
    "unsupported_old_schema",
    "ambiguous_unversioned_schema",
    "unknown_legacy_columns",
    "unsupported_legacy_shape",
    "unsupported_schema",
};

}  // namespace

bool is_unsupported_schema_category(std::string_view category) {
  for (std::string_view unsupported : kUnsupportedCategories) {
    if (unsupported == category) return true;
  }
  return false;
}

namespace {

std::string_view migration_error_message_for(std::string_view category) {
  if (category == FOREIGN_SCHEMA_OBJECTS_CATEGORY) return FOREIGN_SCHEMA_OBJECTS_MESSAGE;
  return is_unsupported_schema_category(category) ? UNSUPPORTED_SCHEMA_MESSAGE : MIGRATION_ERROR_MESSAGE;
}

}  // namespace

DatabaseMigrationError::DatabaseMigrationError(std::string category, std::string cause)
    : DorvasError(std::string(migration_error_message_for(category)), category), cause_(std::move(cause)) {}

}  // namespace dorvas
