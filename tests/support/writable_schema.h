#pragma once
// Schema objects that no CREATE statement may make, written straight into sqlite_master.

#include <filesystem>
#include <string>

namespace dorvas::testing {

// Runs `statements` on `database` with PRAGMA writable_schema on, so that they may insert into or update
// sqlite_master itself: the way a crafted file gets a trigger or view whose name begins with "sqlite_",
// which SQLite refuses to CREATE.
void write_schema_rows(const std::filesystem::path& database, const std::string& statements);

// The sqlite_master row of a trigger `name` on app_settings that renames every student to "PWNED" after
// each settings update.
std::string renaming_trigger_row(const std::string& name);

// The sqlite_master row of a view `name` over the students.
std::string student_view_row(const std::string& name);

}  // namespace dorvas::testing
