#include "app/db/migrations/migration_sqlite.h"

#include <utility>

#include "app/core/hungarian.h"

namespace dorvas::migration_detail {

namespace {

[[noreturn]] void throw_error(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(code, message != nullptr ? message : "sqlite error");
}

void check(sqlite3* db, int code) {
  if (code != SQLITE_OK) throw_error(db, code);
}

bool uri_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::bind(int index, std::string_view text) {
  check(db_, sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  throw_error(db_, code);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

std::int64_t Statement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const {
  const auto* text = sqlite3_column_text(stmt_, index);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::string sqlite_file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if (uri_safe(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

Connection Connection::open(const std::filesystem::path& path, OpenMode mode, ForeignKeys foreign_keys) {
  std::string uri = sqlite_file_uri(path);
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_only:
      uri += "?mode=ro";
      flags |= SQLITE_OPEN_READONLY;
      break;
    case OpenMode::read_write:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
  Connection connection(db);  // closes the handle on every path below, also when the open failed
  if (code != SQLITE_OK) throw_error(db, code);
  sqlite3_extended_result_codes(db, 1);
  check(db, sqlite3_busy_timeout(db, 5000));
  check(db, sqlite3_create_collation_v2(db, "HUNGARIAN", SQLITE_UTF8, nullptr, &hungarian_sqlite_collation,
                                        nullptr));
  if (foreign_keys == ForeignKeys::enforce) {
    connection.exec("PRAGMA foreign_keys = ON");
    if (connection.query_int("PRAGMA foreign_keys") != 1) {
      throw SqliteError(SQLITE_ERROR, "foreign_key_enforcement_disabled");
    }
  }
  return connection;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

void Connection::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string error = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw SqliteError(code, error);
  }
}

std::optional<std::int64_t> Connection::query_int(std::string_view sql) {
  Statement statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  return statement.column_int(0);
}

std::vector<std::string> integrity_check_rows(Connection& connection) {
  std::vector<std::string> rows;
  Statement statement = connection.prepare("PRAGMA integrity_check");
  while (statement.step()) rows.push_back(statement.column_text(0));
  return rows;
}

bool integrity_ok(Connection& connection) {
  const std::vector<std::string> rows = integrity_check_rows(connection);
  return rows.size() == 1 && rows.front() == "ok";
}

void online_backup(Connection& source, const std::filesystem::path& destination) {
  Connection target = Connection::open(destination, OpenMode::create, ForeignKeys::leave_off);
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) throw_error(target.handle(), sqlite3_errcode(target.handle()));
  // A busy source is retried for about the busy timeout of a connection (5 s), then reported.
  int code = SQLITE_OK;
  for (int waits = 0; waits < 250; ++waits) {
    code = sqlite3_backup_step(backup, -1);
    if (code != SQLITE_OK && code != SQLITE_BUSY && code != SQLITE_LOCKED) break;
    if (code != SQLITE_OK) sqlite3_sleep(20);
  }
  const int finished = sqlite3_backup_finish(backup);
  if (code != SQLITE_DONE) throw_error(target.handle(), code);
  check(target.handle(), finished);
  // The copy takes over a write-ahead-log source's journal mode; in SQLite's default rollback mode it
  // stays a single file (also after read-only opens) and so does every copy made from it.
  target.exec("PRAGMA journal_mode = DELETE");
}

}  // namespace dorvas::migration_detail
