#pragma once
// A database as a writer killed in the middle of a transaction leaves it: a hot rollback journal beside a
// file that may already hold some of the transaction's pages.

#include <filesystem>
#include <string>

namespace dorvas::testing {

// A child process opens `database`, begins one transaction, runs `insert` (one statement whose only
// parameter is the row number, 0 to rows - 1) `rows` times and is killed with SIGKILL before it commits.
// Its page cache holds a few pages only, so once the rows fill more than that, SQLite has already written
// changed pages into the database file itself. True when the child got that far before it was killed.
bool kill_writer_mid_transaction(const std::filesystem::path& database, const std::string& insert, int rows);

}  // namespace dorvas::testing
