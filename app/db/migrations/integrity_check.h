#pragma once
// SQLite's integrity check of a whole database, in one pass or in parts read side by side. Internal to
// app/db/migrations. Library errors are DatabaseError.
//
// The check's cost grows with the file, and most of it is one thread's work: every row of every table is
// looked up in each of its indexes. The parts divide that work by table: the quick check walks every tree
// and every page of the file (the pages no tree uses, the free list, NOT NULL and CHECK constraints), and
// each table's own check adds what the quick check leaves out, that its indexes hold exactly its rows and
// its unique indexes no value twice. Together they report what the one pass reports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/migrations/schema_validation.h"

namespace dorvas::migration_detail {

// How many connections the check of a file of `file_bytes` takes beside its own on a machine with
// `processors` processors: none for a small file, where the parts' own connections cost more than they
// save, nor on a single processor.
unsigned integrity_check_helpers(std::uintmax_t file_bytes, unsigned processors);

// The rows of the integrity check of `connection`'s database, which lies at `database`: exactly {"ok"}
// when the database is sound, else what the check found, each finding once. With `helpers` 0 this is
// PRAGMA integrity_check on `connection`; otherwise the parts are shared between `connection` and that
// many read-only connections on `database`, each working through them on its own thread.
//
// `connection` must be in a read transaction (BEGIN) and is left in it: its read lock, taken before any
// helper opens, keeps every writer out, so all parts and what the caller reads next see one state. A
// table name outside ASCII letters, digits and underscores leaves the check to the one pass. A part that
// SQLite refuses for any cause but a damaged file (a DatabaseError that is_unreadable_database does not
// name) hands the verdict to the one pass too, so the result never differs from it; the error of a damaged
// file is passed on as the one pass would pass it on.
//
// With `foreign_keys`, PRAGMA foreign_key_check is read too, once every part is taken, on the connection
// that is free first, for the validation that follows the check of a current database (its result and
// errors are kept there, never taken for the check's). In the one pass it is not read.
std::vector<std::string> integrity_check_rows(Connection& connection, const std::filesystem::path& database,
                                              unsigned helpers, ForeignKeyCheckRead* foreign_keys = nullptr);

}  // namespace dorvas::migration_detail
