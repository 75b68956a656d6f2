#pragma once
// app/db internals: the SQLite C API behind Connection. Only app/db .cpp files include this header, so the
// SQLite headers stay out of everything else.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/value.h"
#include "app/db/connection.h"

namespace dorvas {

// Throws DatabaseError for result code `rc` with `context` and the connection's message.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, std::string_view context);

// Binds `value` to parameter `index` (1-based): missing -> NULL, bool -> 0/1, numbers as they are,
// Date and DateTime -> their stored text, text as UTF-8. A text value is bound without a copy, so it must
// outlive the statement's execution.
void bind_value(sqlite3_stmt* statement, int index, const Value& value);

// Column `index` by SQLite storage class.
Value read_column(sqlite3_stmt* statement, int index);

struct Connection::Impl {
  struct CachedEntry {
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
    std::size_t rows_last_run = 0;  // rows of its last read to the end (StatementHandle::record_rows)
  };

  sqlite3* db = nullptr;
  std::filesystem::path path;
  // Prepared statements by SQL text, reused across calls; reset and unbound whenever they are handed back.
  std::unordered_map<std::string, CachedEntry> cache;
  // The `PRAGMA data_version` this connection last reported to its engine (Engine::observe_outside_commits).
  std::int64_t seen_data_version = 0;

  ~Impl();
};

// A prepared statement borrowed from the connection's cache (or prepared for this use alone when the cached
// one is in use, e.g. by an enclosing statement). Hands it back, reset, when destroyed.
class StatementHandle {
 public:
  StatementHandle(Connection& connection, std::string_view sql);
  ~StatementHandle();
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;

  sqlite3_stmt* get() const noexcept { return statement_; }
  void bind_all(const std::vector<Value>& params);
  // Steps once: true for a row, false when done. Throws DatabaseError.
  bool step();
  bool read_only() const noexcept { return sqlite3_stmt_readonly(statement_) != 0; }
  // How many rows the statement of this SQL gave the last time it was read to the end (0 before, and for
  // an uncached statement), and the recording of it; a reader sizes its result by it.
  std::size_t rows_last_run() const noexcept { return entry_ != nullptr ? entry_->rows_last_run : 0; }
  void record_rows(std::size_t rows) noexcept {
    if (entry_ != nullptr) entry_->rows_last_run = rows;
  }

 private:
  Connection::Impl& connection_;
  sqlite3_stmt* statement_ = nullptr;
  Connection::Impl::CachedEntry* entry_ = nullptr;  // nullptr for an uncached statement
};

}  // namespace dorvas
