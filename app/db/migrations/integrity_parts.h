#pragma once
// SQLite's integrity check of a whole database file in parts that run side by side, for the start, which
// otherwise waits for one statement that reads the whole file on one processor. Internal to
// app/db/migrations.
//
// The parts are the quick check, which is the whole check but for the indexes' contents (every tree's pages
// and cells, the free list, every page used exactly once, the NOT NULL and CHECK constraints of every row),
// and, for each table with an index, the whole check of that table and its indexes, which adds that each
// index holds exactly its table's rows and a UNIQUE one no value twice. Together they find what the one
// statement finds; side by side the start waits for its largest table instead of the whole file. When a
// table with an index has a name no statement here may carry, the one statement runs instead.

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/db/connection.h"

namespace dorvas::migration_detail {

struct IntegrityPartsOutcome {
  // Every finding of the parts in their order ({"ok"} when none found anything).
  std::vector<std::string> rows;
  // What `alongside` threw, if anything.
  std::exception_ptr alongside_failure;
};

// Runs the integrity check of `database` in parts on `first` and on further connections from
// `open_connection`, and `alongside` meanwhile on one of those. `first` must already hold a read transaction
// that has read the file, and no writer may be about, so that every connection reads the same state. The
// first part's library error (a file SQLite cannot read as a database) is thrown once every part has ended.
IntegrityPartsOutcome integrity_check_in_parts(Connection& first,
                                               const std::function<Connection()>& open_connection,
                                               const std::function<void(Connection&)>& alongside);

}  // namespace dorvas::migration_detail
