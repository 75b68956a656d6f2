#include "app/db/migrations/migration_error.h"

#include <array>

namespace dorvas {

namespace {

// The refusals of version detection: the file holds a schema this program does not recognise, so it
// was not touched at all.
constexpr std::array<std::string_view, 10> kUnsupportedCategories = {
    "invalid_migration_metadata",
    "duplicate_or_unordered_migrations",
    "future_schema",
    "unknown_migration",
    "unsupported_old_schema",
    "ambiguous_unversioned_schema",
    "unknown_legacy_columns",
    "unsupported_legacy_shape",
    "unsupported_schema",
    "unexpected_schema_objects",
};

}  // namespace

bool is_unsupported_schema_category(std::string_view category) {
  for (std::string_view unsupported : kUnsupportedCategories) {
    if (unsupported == category) return true;
  }
  return false;
}

DatabaseMigrationError::DatabaseMigrationError(std::string category)
    : DorvasError(std::string(is_unsupported_schema_category(category) ? UNSUPPORTED_SCHEMA_MESSAGE
                                                                       : MIGRATION_ERROR_MESSAGE),
                  category) {}

}  // namespace dorvas
