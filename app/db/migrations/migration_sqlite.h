#pragma once
// The few SQLite operations the migration engine needs beyond app/db/connection.h: single values, the
// integrity check and the online backup. Internal to app/db/migrations. Library errors are DatabaseError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connection.h"

namespace dorvas::migration_detail {

// The first column of the first row as an integer, or nullopt without rows or for a value of another
// type. For single-value pragmas and counts.
std::optional<std::int64_t> query_int(Connection& connection, std::string_view sql);

// The text of a value; empty for NULL and for values that are not text.
std::string text_value(const Value& value);
// The integer of a value; 0 for values that are not whole numbers.
std::int64_t int_value(const Value& value);

// The rows of PRAGMA integrity_check; the database is sound only when this is exactly {"ok"}.
std::vector<std::string> integrity_check_rows(Connection& connection);
bool integrity_ok(Connection& connection);

// Whether `error` says that the file is not a database SQLite can read (not a database, or damaged).
bool is_unreadable_database(const DatabaseError& error);

// Copies the whole main database of `source` into a new file `destination` with SQLite's online backup,
// in SQLite's default (rollback) journal mode whatever the source's mode. `source` may be read-only; it is
// never written. Throws DatabaseError.
void online_backup(Connection& source, const std::filesystem::path& destination);

}  // namespace dorvas::migration_detail
