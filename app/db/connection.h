#pragma once
// One SQLite connection with the set-up every connection of the system gets:
//   1. the collation HUNGARIAN (hungarian_compare) and the function CASEFOLD(X) (full Unicode case
//      folding of a text, NULL for NULL; what the query builder's "contains" compares) are registered;
//   2. a locked database is waited for up to 5 seconds (busy timeout) before a statement fails;
//   3. unless the caller asks otherwise, `PRAGMA foreign_keys=ON` is run and read back.
// No other pragma is set: the journal mode stays SQLite's default.
//
// A Connection is used by one thread at a time; it may move between threads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "app/core/value.h"
#include "app/db/row.h"

struct sqlite3;

namespace dorvas {

// A failed SQLite call. Not a user-facing error: the HTTP layer answers it like any other fault, except
// for a full disk (is_disk_full), which it answers with the disk-full message.
// `code` is SQLite's primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...), `extended_code` the
// extended one, `system_errno` the errno of the failed system call behind an I/O error (0 when none);
// what() holds the context and SQLite's message.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& what, int code, int extended_code, int system_errno = 0)
      : std::runtime_error(what), code_(code), extended_code_(extended_code), system_errno_(system_errno) {}
  int code() const noexcept { return code_; }
  int extended_code() const noexcept { return extended_code_; }
  int system_errno() const noexcept { return system_errno_; }
  // SQLITE_FULL (the disk, or the database's page limit, is full), or an I/O error whose system call
  // failed for want of room (is_disk_full_errno).
  bool is_disk_full() const noexcept;

 private:
  int code_;
  int extended_code_;
  int system_errno_;
};

inline constexpr const char* FOREIGN_KEY_PRAGMA_FAILED = "foreign_key_pragma_failed";
inline constexpr const char* FOREIGN_KEY_ENFORCEMENT_DISABLED = "foreign_key_enforcement_disabled";
inline constexpr const char* FOREIGN_KEY_STARTUP_CHECK_FAILED = "foreign_key_startup_check_failed";

// Foreign-key enforcement could not be switched on or does not read back as on. message() and code() are
// the category (one of the three constants above); user_message() is the same for every instance and is
// what the launcher shows when the error ends a start. cause() holds the database error, if any.
class ForeignKeyEnforcementError : public DorvasError {
 public:
  static constexpr const char* USER_MESSAGE =
      "Az adatbázis biztonsági ellenőrzése nem sikerült. A DORVAS nem indult el; kérjük, forduljon a "
      "DORVAS támogatásához.";

  explicit ForeignKeyEnforcementError(const std::string& category, std::string cause = {})
      : DorvasError(category, category), cause_(std::move(cause)) {}

  std::string user_message() const { return USER_MESSAGE; }
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

enum class ReadOnly { no, yes };
enum class EnforceForeignKeys { yes, no };

// Runs on a newly opened raw handle before the set-up above. A seam for tests (to make the set-up fail
// the way a damaged or unusual database would); production code passes none.
using ConnectionHook = std::function<void(sqlite3*)>;

class Connection {
 public:
  // Opens `path` and applies the set-up. ReadOnly::yes opens through the URI form with mode=ro: nothing
  // can be written and a missing file fails instead of being created. ReadOnly::no creates a missing file.
  // Throws DatabaseError when the file cannot be opened, ForeignKeyEnforcementError from step 3.
  static Connection open(const std::filesystem::path& path, ReadOnly read_only = ReadOnly::no,
                         EnforceForeignKeys enforce = EnforceForeignKeys::yes,
                         const ConnectionHook& before_setup = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Closes the connection; an open transaction is rolled back by SQLite.
  ~Connection();

  sqlite3* handle() const noexcept;
  const std::filesystem::path& path() const noexcept;

  // Runs one or more statements without parameters (DDL, BEGIN/COMMIT, pragmas). Throws DatabaseError.
  void execute_script(std::string_view sql);

  // Runs one statement with positional parameters (`?`) and returns the number of rows it changed.
  // Throws DatabaseError.
  std::int64_t execute(std::string_view sql, const std::vector<Value>& params = {});

  // Runs one statement and returns every result row, values by storage class. Throws DatabaseError.
  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});

  // True while a transaction is open (SQLite is not in autocommit mode).
  bool in_transaction() const noexcept;

  std::int64_t last_insert_rowid() const noexcept;

  struct Impl;  // statement cache and handle; app/db internals reach it through sqlite_statement.h

  Impl& impl() noexcept { return *impl_; }

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Switches foreign-key enforcement on and reads the setting back. Throws ForeignKeyEnforcementError:
// FOREIGN_KEY_PRAGMA_FAILED when either statement fails (the database error as cause),
// FOREIGN_KEY_ENFORCEMENT_DISABLED when the read-back gives no row or a value other than 1 (for example
// inside an open transaction, where SQLite ignores the pragma).
void enable_and_verify_foreign_keys(sqlite3* connection);

// The current value of `PRAGMA foreign_keys` (0 or 1). Throws DatabaseError.
int foreign_keys_setting(Connection& connection);

// A scoped raw connection to `path` with the set-up above, closed when it goes out of scope (also on
// failure). The caller commits what it writes; closing rolls back the rest. Used for inspection, integrity
// checks, copies and checkpoints; read-only through the URI form with mode=ro.
Connection sqlite_connection(const std::filesystem::path& path, ReadOnly read_only = ReadOnly::no,
                             EnforceForeignKeys enforce_foreign_keys = EnforceForeignKeys::yes);

}  // namespace dorvas
