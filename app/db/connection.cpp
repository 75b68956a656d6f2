/*
 * Opens SQLite connections, applies their set-up, and runs SQL on them with values converted both
 * ways. execute and query follow one path: a StatementHandle takes a statement from the
 * connection's cache or compiles one, bind_all fills its parameters, step runs it, and the
 * handle's destructor gives it back. Most failures leave through throw_sqlite_error, which reads
 * the message from the handle and so must run before another call on that handle replaces it. The
 * cache and the handle live in Impl, whose destructor releases both, also when open fails halfway.
 */
#include "app/db/connection.h"

#include <cstdio>

#include "app/core/disk_full_error.h"
#include "app/core/hungarian.h"
#include "app/core/time.h"
#include "app/db/sqlite_statement.h"
// The shared Unicode fold; it moves into the core text module.
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kStatementCacheLimit = 128;

// "file:" URI of `path` with mode=ro; every byte outside the unreserved set and "/" is percent-encoded,
// so "?", "#" and "%" in folder names cannot end the path early.
std::string read_only_uri(const std::filesystem::path& path) {
  // The high four bits pick the first digit and the low four the second: a space, 0x20, becomes
  // "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // The unsigned type matters: a negative char from a non-ASCII byte would index outside kHex.
  for (const unsigned char c : std::filesystem::absolute(path).string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  // Added after the encoding, so this is the one bare "?" and SQLite starts the query part here.
  uri += "?mode=ro";
  return uri;
}

// CASEFOLD(X): X with full Unicode case folding, so that "contains" ignores the case of every letter
// (SQLite's own lower() and LIKE fold only A-Z). NULL stays NULL; a number is folded as its text.
void casefold_sql_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // The text is fetched before its length, because this call may convert the value: the number 42
  // becomes "42", and only then is the byte count 2.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
  const int length = sqlite3_value_bytes(arguments[0]);
  const std::string folded =
      case_fold(std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(length)));
  // SQLITE_TRANSIENT makes SQLite copy the bytes; the local string is gone once the function
  // returns.
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void close_handle(sqlite3* db) noexcept {
  if (db != nullptr) sqlite3_close_v2(db);
}

}  // namespace

// Throws a DatabaseError built from the handle's last error, or from rc alone when there is no
// handle. The low byte of a result code is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is
// 5 (SQLITE_BUSY).
void throw_sqlite_error(sqlite3* db, int rc, std::string_view context) {
  std::string what(context);
  what += ": ";
  what += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  throw DatabaseError(what, rc & 0xFF, extended, db != nullptr ? sqlite3_system_errno(db) : 0);
}

// code_ is compared as a primary code, so one test covers every kind of I/O error; system_errno_
// then tells a lack of room from other I/O faults.
bool DatabaseError::is_disk_full() const noexcept {
  return code_ == SQLITE_FULL || (code_ == SQLITE_IOERR && is_disk_full_errno(system_errno_));
}

// Binds one value by the type it holds; index counts from 1. Binding must come before the first
// step or after a reset, otherwise SQLite refuses it.
void bind_value(sqlite3_stmt* statement, int index, const Value& value) {
  int rc = SQLITE_OK;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          rc = sqlite3_bind_null(statement, index);
        } else if constexpr (std::is_same_v<T, bool>) {
          rc = sqlite3_bind_int(statement, index, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          rc = sqlite3_bind_int64(statement, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          rc = sqlite3_bind_double(statement, index, v);
        } else if constexpr (std::is_same_v<T, Date>) {
          // The text is a local of this branch, so SQLite has to copy it (SQLITE_TRANSIENT).
          const std::string text = stored_date_text(v);
          rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          const std::string text = stored_datetime_text(v);
          rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
        } else {
          // Not copied: the caller's value must stay alive and unchanged until the statement is
          // finished or its bindings are cleared. execute and query meet this because their params
          // outlive the local StatementHandle.
          rc = sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
      },
      value);
  if (rc != SQLITE_OK) throw_sqlite_error(sqlite3_db_handle(statement), rc, "bind");
}

// Converts by storage class, not by declared type: a bool bound as 1 comes back as the integer 1,
// and a date as its stored text.
Value read_column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, index);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      // Blobs take this branch too. The pointer comes before the size, as the conversion to text
      // can change the byte count; building from the size keeps embedded zero bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const int size = sqlite3_column_bytes(statement, index);
      return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
    }
  }
}

Connection::Impl::~Impl() {
  // Statements go before the handle, since sqlite3_close_v2 keeps a connection alive until its
  // last statement is finalized.
  for (auto& [sql, entry] : cache) sqlite3_finalize(entry.statement);
  close_handle(db);
}

// Takes the cached statement for this exact SQL text if it is idle. If an enclosing caller is
// still stepping it, a private one is compiled instead, because sharing would reset the outer
// loop's position. A null entry_ marks a private statement. The handle keeps a reference to Impl
// and must not outlive the connection.
StatementHandle::StatementHandle(Connection& connection, std::string_view sql)
    : connection_(connection.impl()) {
  auto& cache = connection_.cache;
  auto found = cache.find(std::string(sql));
  if (found != cache.end() && !found->second.in_use) {
    entry_ = &found->second;
    entry_->in_use = true;
    statement_ = entry_->statement;
    return;
  }
  const bool cacheable = found == cache.end();
  const int rc = sqlite3_prepare_v3(connection_.db, sql.data(), static_cast<int>(sql.size()),
                                    cacheable ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
  if (rc != SQLITE_OK) {
    // A constructor that throws gets no destructor call, so the clean-up is done here; finalizing
    // null does nothing.
    sqlite3_finalize(statement_);
    throw_sqlite_error(connection_.db, rc, "prepare");
  }
  // SQLite reports success with a null statement when the text is empty or holds only a comment.
  if (statement_ == nullptr) throw DatabaseError("prepare: empty statement", SQLITE_MISUSE, SQLITE_MISUSE);
  if (!cacheable) return;
  // With 128 entries of which 2 are in use, 126 are finalized, and the new statement becomes the
  // third entry.
  if (cache.size() >= kStatementCacheLimit) {
    // Drop every idle entry; the ones in use belong to enclosing statements and stay.
    for (auto it = cache.begin(); it != cache.end();) {
      if (it->second.in_use) {
        ++it;
      } else {
        sqlite3_finalize(it->second.statement);
        it = cache.erase(it);
      }
    }
  }
  // entry_ points into the cache, so the container must keep an element's address stable while
  // others are added or erased.
  entry_ = &cache.emplace(std::string(sql), Connection::Impl::CachedEntry{statement_, true}).first->second;
}

StatementHandle::~StatementHandle() {
  if (entry_ == nullptr) {
    sqlite3_finalize(statement_);
    return;
  }
  // Reset ends the execution but keeps the bindings, so they are cleared separately; text bound
  // without a copy would otherwise leave a pointer to the caller's memory in the cached statement.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  entry_->in_use = false;
}

void StatementHandle::bind_all(const std::vector<Value>& params) {
  // Checked up front because SQLite reads an unbound parameter as NULL, so a missing value would
  // run without an error.
  const int expected = sqlite3_bind_parameter_count(statement_);
  if (expected != static_cast<int>(params.size())) {
    throw DatabaseError("bind: statement takes " + std::to_string(expected) + " parameters, " +
                            std::to_string(params.size()) + " given",
                        SQLITE_RANGE, SQLITE_RANGE);
  }
  for (std::size_t i = 0; i < params.size(); ++i) bind_value(statement_, static_cast<int>(i + 1), params[i]);
}

bool StatementHandle::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset now so the statement releases its locks before the error travels up.
  sqlite3_reset(statement_);
  // The reset reports the failed step's error again, so the handle still holds its message here.
  throw_sqlite_error(connection_.db, rc, "step");
}

namespace {

// SQLite's library-wide settings, made once before its first connection (later the library refuses them,
// and keeps its defaults). SQLite counts every allocation of every connection under one process-wide lock
// for its memory statistics, which nothing here reads; connections working side by side wait on that lock
// (the start's integrity check of a large school, read in parts side by side, took up to a fifth longer).
bool configure_sqlite_library() {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return true;
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, where Impl is incomplete and unique_ptr could not delete
// it.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

sqlite3* Connection::handle() const noexcept { return impl_->db; }
const std::filesystem::path& Connection::path() const noexcept { return impl_->path; }

Connection Connection::open(const std::filesystem::path& path, ReadOnly read_only, EnforceForeignKeys enforce,
                            const ConnectionHook& before_setup) {
  // A function-local static is initialized once, and threads arriving meanwhile wait, so none
  // opens a connection before the setting is made.
  static const bool configured = configure_sqlite_library();
  (void)configured;
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  int rc = SQLITE_OK;
  // NOMUTEX: a connection is used by one thread at a time, so SQLite's per-connection mutex is not needed.
  if (read_only == ReadOnly::yes) {
    rc = sqlite3_open_v2(read_only_uri(path).c_str(), &impl->db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  } else {
    rc = sqlite3_open_v2(path.c_str(), &impl->db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  // SQLite usually provides a handle even when opening fails; the message is read from it first,
  // then impl closes it during unwinding.
  if (rc != SQLITE_OK) throw_sqlite_error(impl->db, rc, "open " + path.string());
  // From here on rc may be an extended code, such as 2067 for a UNIQUE violation;
  // throw_sqlite_error reduces it to 19, SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(impl->db, 1);
  if (before_setup) before_setup(impl->db);

  rc = sqlite3_create_collation_v2(impl->db, "HUNGARIAN", SQLITE_UTF8, nullptr, hungarian_sqlite_collation,
                                   nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(impl->db, rc, "register collation HUNGARIAN");
  // SQLITE_DETERMINISTIC permits the function in index expressions.
  rc = sqlite3_create_function_v2(impl->db, "CASEFOLD", 1,
                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                  casefold_sql_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(impl->db, rc, "register function CASEFOLD");
  rc = sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) throw_sqlite_error(impl->db, rc, "busy timeout");
  if (enforce == EnforceForeignKeys::yes) enable_and_verify_foreign_keys(impl->db);
  return Connection(std::move(impl));
}

void Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string what = "execute: ";
    what += message != nullptr ? message : sqlite3_errstr(rc);
    // SQLite allocated the message, so it is copied into what first and released with
    // sqlite3_free.
    sqlite3_free(message);
    throw DatabaseError(what, rc & 0xFF, sqlite3_extended_errcode(impl_->db),
                        sqlite3_system_errno(impl_->db));
  }
}

std::int64_t Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  StatementHandle statement(*this, sql);
  statement.bind_all(params);
  while (statement.step()) {
  }
  // SQLite counts only INSERT, UPDATE and DELETE here; after another kind of statement the count
  // of the previous such one remains.
  return sqlite3_changes64(impl_->db);
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  StatementHandle statement(*this, sql);
  statement.bind_all(params);
  const int count = sqlite3_column_count(statement.get());
  // One list of names is shared by all rows of the result.
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names->emplace_back(sqlite3_column_name(statement.get(), i));
  std::vector<Row> rows;
  while (statement.step()) {
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(read_column(statement.get(), i));
    rows.emplace_back(names, std::move(values));
  }
  return rows;
}

bool Connection::in_transaction() const noexcept { return sqlite3_get_autocommit(impl_->db) == 0; }

std::int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(impl_->db); }

void enable_and_verify_foreign_keys(sqlite3* db) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string cause = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw ForeignKeyEnforcementError(FOREIGN_KEY_PRAGMA_FAILED, std::move(cause));
  }
  sqlite3_stmt* statement = nullptr;
  // Prepared on the raw handle, as open calls this before a Connection exists.
  rc = sqlite3_prepare_v2(db, "PRAGMA foreign_keys", -1, &statement, nullptr);
  // Stays -1 when there is no row or no integer, which the final check treats as not enabled.
  int value = -1;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      value = sqlite3_column_type(statement, 0) == SQLITE_INTEGER ? sqlite3_column_int(statement, 0) : -1;
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_OK;
    }
  }
  // Copied before sqlite3_finalize, which may change the handle's error.
  std::string cause = rc != SQLITE_OK ? sqlite3_errmsg(db) : "";
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) throw ForeignKeyEnforcementError(FOREIGN_KEY_PRAGMA_FAILED, std::move(cause));
  if (value != 1) throw ForeignKeyEnforcementError(FOREIGN_KEY_ENFORCEMENT_DISABLED);
}

// A missing row or a non-integer value counts as 0, so callers see enforcement as off.
int foreign_keys_setting(Connection& connection) {
  const auto rows = connection.query("PRAGMA foreign_keys");
  if (rows.empty()) return 0;
  const auto* value = std::get_if<std::int64_t>(&rows.front().at(0));
  return value != nullptr ? static_cast<int>(*value) : 0;
}

Connection sqlite_connection(const std::filesystem::path& path, ReadOnly read_only,
                             EnforceForeignKeys enforce_foreign_keys) {
  return Connection::open(path, read_only, enforce_foreign_keys);
}

}  // namespace dorvas
