#include "app/db/migrations/migration_sqlite.h"

#include <variant>

#include "app/db/sqlite_statement.h"

namespace dorvas::migration_detail {

std::optional<std::int64_t> query_int(Connection& connection, std::string_view sql) {
  const std::vector<Row> rows = connection.query(sql);
  if (rows.empty() || rows.front().size() == 0) return std::nullopt;
  const auto* value = std::get_if<std::int64_t>(&rows.front().at(0));
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::string text_value(const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : std::string();
}

std::int64_t int_value(const Value& value) {
  const auto* number = std::get_if<std::int64_t>(&value);
  return number != nullptr ? *number : 0;
}

std::vector<std::string> integrity_check_rows(Connection& connection) {
  std::vector<std::string> rows;
  for (const Row& row : connection.query("PRAGMA integrity_check")) rows.push_back(text_value(row.at(0)));
  return rows;
}

bool integrity_ok(Connection& connection) {
  const std::vector<std::string> rows = integrity_check_rows(connection);
  return rows.size() == 1 && rows.front() == "ok";
}

bool is_unreadable_database(const DatabaseError& error) {
  return error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT;
}

void online_backup(Connection& source, const std::filesystem::path& destination) {
  Connection target = sqlite_connection(destination, ReadOnly::no, EnforceForeignKeys::no);
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) {
    throw_sqlite_error(target.handle(), sqlite3_errcode(target.handle()), "backup " + destination.string());
  }
  // A busy source is retried for about the busy timeout of a connection (5 s), then reported.
  int rc = SQLITE_OK;
  for (int waits = 0; waits < 250; ++waits) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    if (rc != SQLITE_OK) sqlite3_sleep(20);
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw_sqlite_error(target.handle(), rc, "backup " + destination.string());
  if (finished != SQLITE_OK) throw_sqlite_error(target.handle(), finished, "backup " + destination.string());
  // The copy takes over a write-ahead-log source's journal mode; in SQLite's default rollback mode it
  // stays a single file (also after read-only opens) and so does every copy made from it.
  target.execute_script("PRAGMA journal_mode = DELETE");
}

}  // namespace dorvas::migration_detail
