#pragma once
// The migration engine's own thin layer over the SQLite C API: connections with the connection set-up
// every DORVAS connection gets (HUNGARIAN collation, optional foreign-key enforcement read back, 5 s busy
// timeout), prepared statements, the integrity check and the online backup.
//
// Internal to app/db/migrations. Errors of the library surface as SqliteError and pass through the
// engine unchanged unless a step maps them to a category. A Connection is used by one thread at a time.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas::migration_detail {

// An error reported by SQLite: the (extended) result code and SQLite's message.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

enum class OpenMode {
  read_only,   // URI mode=ro: nothing can be written, a missing file is not created
  read_write,  // the file must exist
  create,      // read-write, created when missing
};

enum class ForeignKeys {
  enforce,    // PRAGMA foreign_keys=ON, read back; a read-back other than 1 throws SqliteError
  leave_off,  // SQLite's default (off)
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);  // throws SqliteError
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  Statement& bind(int index, std::string_view text);  // 1-based, like SQLite
  Statement& bind(int index, std::int64_t value);
  // Advances to the next row: true when a row is ready, false when done. Throws SqliteError.
  bool step();

  int column_count() const;
  int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  std::int64_t column_int(int index) const;
  std::string column_text(int index) const;  // empty for NULL

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens `path` and applies the connection set-up. Throws SqliteError when the file cannot be opened
  // (also when a read-only open finds no file) or the set-up fails.
  static Connection open(const std::filesystem::path& path, OpenMode mode, ForeignKeys foreign_keys);

  ~Connection();  // closes; an open transaction is rolled back by SQLite
  Connection(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection& operator=(Connection&&) = delete;

  // Runs one or more statements that return no rows of interest.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // The first column of the first row, or nullopt without rows. For single-value PRAGMAs and counts.
  std::optional<std::int64_t> query_int(std::string_view sql);

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The rows of PRAGMA integrity_check; the database is sound only when this is exactly {"ok"}.
std::vector<std::string> integrity_check_rows(Connection& connection);
bool integrity_ok(Connection& connection);

// Copies the whole main database of `source` into a new file `destination` with SQLite's online backup,
// in SQLite's default (rollback) journal mode whatever the source's mode. `source` may be read-only; it is
// never written. Throws SqliteError.
void online_backup(Connection& source, const std::filesystem::path& destination);

// The "file:" URI of `path` (absolute) with every byte outside the URI-safe set percent-encoded.
std::string sqlite_file_uri(const std::filesystem::path& path);

}  // namespace dorvas::migration_detail
