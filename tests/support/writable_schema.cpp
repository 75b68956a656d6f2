/*
 * Puts rows straight into sqlite_master over a writable connection; the two builders only return
 * INSERT statements, which take effect when passed to write_schema_rows.
 */
#include "tests/support/writable_schema.h"

#include "app/db/connection.h"

namespace dorvas::testing {

void write_schema_rows(const std::filesystem::path& database, const std::string& statements) {
  Connection connection = sqlite_connection(database, ReadOnly::no, EnforceForeignKeys::no);
  // The added semicolon ends the caller's last statement, so the builders' INSERTs, which carry
  // none, fit as they are.
  connection.execute_script("PRAGMA writable_schema = ON;" + statements + ";PRAGMA writable_schema = OFF;");
}

// The trigger's SQL is itself a quoted literal, hence the doubled inner quotes.
std::string renaming_trigger_row(const std::string& name) {
  return "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES ('trigger', '" + name +
         "', 'app_settings', 0, 'CREATE TRIGGER " + name +
         " AFTER UPDATE ON app_settings BEGIN UPDATE students SET full_name = ''PWNED''; END')";
}

std::string student_view_row(const std::string& name) {
  return "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES ('view', '" + name + "', '" +
         name + "', 0, 'CREATE VIEW " + name + " AS SELECT * FROM students')";
}

}  // namespace dorvas::testing
