/*
 * Brings a database up to the shape where a school year has delivery sites. One transaction
 * creates the table if it is absent, reads the institution's address settings, and inserts one
 * site for a year that has none. Because both parts test what is already there, a second run adds
 * nothing. The helpers clean the settings text and build the comparison key stored beside the site
 * code.
 */
#include "app/db/migrations/step_0005_multiple_delivery_sites.h"

#include <utf8proc.h>

#include <cstdlib>
#include <optional>

#include "app/core/on_failure.h"
#include "app/core/time.h"
#include "app/db/engine.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/models/schema.h"

namespace dorvas {

namespace {

using migration_detail::int_value;
using migration_detail::table_columns;
using migration_detail::text_value;

// Strips ASCII whitespace at both ends by narrowing the view, so the text is copied once, at the
// end. Text of whitespace alone becomes empty.
std::string trimmed(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The stored global setting `key`, trimmed; empty when missing or NULL.
std::string trimmed_setting(Connection& connection, std::string_view key) {
  const std::vector<Row> rows =
      connection.query("SELECT value FROM app_settings WHERE key = ?", {Value(std::string(key))});
  if (rows.empty()) return "";
  return trimmed(text_value(rows.front().at(0)));
}

Value text_or_null(const std::string& text) { return text.empty() ? Value() : Value(text); }

}  // namespace

std::string migration_site_code_key(std::string_view code) {
  const std::string text = trimmed(code);
  // utf8proc_map allocates the buffer and the caller must release it with free. No terminator is
  // asked for, so the returned length bounds the copy.
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &folded, UTF8PROC_CASEFOLD);
  if (length < 0) return text;  // not valid UTF-8: compared as stored
  std::string result(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
  std::free(folded);
  return result;
}

void run_multiple_delivery_sites(const MigrationStepContext& context) {
  PooledConnection connection = context.engine->connect();
  connection->execute_script("BEGIN");
  OnFailure roll_back([&] {
    // SQLite may already have ended the transaction after an error, and ROLLBACK outside one
    // fails.
    if (connection->in_transaction()) connection->execute_script("ROLLBACK");
  });
  // An empty column list means the table does not exist yet.
  if (table_columns(*connection, "institution_sites").empty()) {
    for (const std::string& statement : table_ddl(require_table("institution_sites")))
      connection->execute_script(statement);
  }
  std::string code = trimmed_setting(*connection, "site_identifier");
  // Whitespace alone also counts as no code. The fallback is stored as "LEGACY" with the key
  // "legacy".
  if (code.empty()) code = "LEGACY";
  const Value postal_code = text_or_null(trimmed_setting(*connection, "postal_code"));
  const Value city = text_or_null(trimmed_setting(*connection, "city"));
  const Value address = text_or_null(trimmed_setting(*connection, "address"));
  const Value now(stored_datetime_text(now_utc()));

  // The ids are collected before the first insert, so the NOT EXISTS test does not run against
  // rows added below.
  const std::vector<Row> years = connection->query(
      "SELECT id FROM school_year_workspaces AS y WHERE NOT EXISTS "
      "(SELECT 1 FROM institution_sites AS s WHERE s.school_year_workspace_id = y.id) ORDER BY id");
  for (const Row& year : years) {
    connection->execute(
        "INSERT INTO institution_sites (school_year_workspace_id, site_code, normalized_code, short_name, "
        "official_name, site_type, postal_code, city, address_line, is_headquarters, is_active, "
        "created_at, updated_at) VALUES (?, ?, ?, NULL, NULL, 'headquarters', ?, ?, ?, 1, 1, ?, ?)",
        {Value(int_value(year.at(0))), Value(code), Value(migration_site_code_key(code)), postal_code, city,
         address, now, now});
  }
  connection->execute_script("COMMIT");
}

}  // namespace dorvas
