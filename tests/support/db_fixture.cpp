/*
 * Gives each test its own database file holding the whole schema, and fills it with rows worked
 * out from the table descriptions. The schema is run once per process into a template file; every
 * SchemaDatabase copies that file into its own folder and opens an engine on the copy. Sessions
 * write through this engine, while the committed readers open a separate read-only connection, so
 * a test must commit before they see its rows. Row building recurses from a table into the tables
 * its required foreign keys refer to.
 */
#include "tests/support/db_fixture.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "app/core/time.h"
#include "app/db/connection.h"
#include "app/db/school_year_scope.h"

namespace dorvas::testing {

namespace {

bool assigns(const Assignments& values, std::string_view column) {
  return std::any_of(values.begin(), values.end(), [&](const auto& entry) { return entry.first == column; });
}

// Finds single-column keys only: a column that is merely part of a composite key yields null and
// gets a plain value.
const ForeignKeyDef* foreign_key_of(const TableDef& table, std::string_view column) {
  for (const ForeignKeyDef& key : table.foreign_keys) {
    if (key.columns.size() == 1 && key.columns.front() == column) return &key;
  }
  return nullptr;
}

// The counter is shared by all columns and tables, so texts stay distinct across databases too: a
// column "name" may get "name-1" and the next "code" gets "code-2".
Value minimal_value(const ColumnDef& column) {
  static std::atomic<std::int64_t> serial{0};
  switch (column.type) {
    case SqlType::Integer:
      return std::int64_t{1};
    case SqlType::Varchar:
    case SqlType::Text:
      return column.name + "-" + std::to_string(++serial);
    case SqlType::Boolean:
      return false;
    case SqlType::Float:
      return 0.0;
    case SqlType::Date:
      return Date{2026, 9, 1};
    case SqlType::DateTime:
      return now_utc();
  }
  return {};
}

}  // namespace

void create_schema(const std::filesystem::path& path) {
  Connection connection = sqlite_connection(path);
  // One transaction around all statements, so the whole schema costs a single commit.
  connection.execute_script("BEGIN");
  for (const TableDef& table : schema_tables()) {
    for (const std::string& statement : table_ddl(table)) connection.execute_script(statement);
  }
  connection.execute_script("COMMIT");
}

// path_ is built from dir_, so dir_ must stay declared before it in the class.
SchemaDatabase::SchemaDatabase() : path_(dir_.path() / "app.db") {
  // Built once per process and copied: creating the schema costs a commit, and commits are the slow part.
  static const TempDir template_dir;
  // The initialiser runs once even when several threads construct databases, and the later ones
  // wait for the finished file.
  static const std::filesystem::path template_path = [] {
    const std::filesystem::path path = template_dir.path() / "schema.db";
    create_schema(path);
    return path;
  }();
  std::filesystem::copy_file(template_path, path_);
  engine_ = create_sqlite_engine(path_);
}

Session SchemaDatabase::session(std::optional<std::int64_t> school_year) const {
  Session session(engine_, school_year_scope_policy());
  if (school_year) session.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, *school_year);
  return session;
}

Session SchemaDatabase::unscoped_session() const { return Session(engine_); }

std::vector<Row> SchemaDatabase::committed(const std::string& sql, const std::vector<Value>& params) const {
  return sqlite_connection(path_, ReadOnly::yes).query(sql, params);
}

std::int64_t SchemaDatabase::committed_count(std::string_view table,
                                             std::optional<std::int64_t> school_year) const {
  // A table name cannot be bound as a parameter and goes into the SQL text, so only names of the
  // schema description pass.
  if (find_table(table) == nullptr) throw std::invalid_argument("no table " + std::string(table));
  Connection connection = sqlite_connection(path_, ReadOnly::yes);
  std::string sql = "SELECT count(*) FROM \"" + std::string(table) + "\"";
  std::vector<Value> params;
  // Tested before the general case, because -1 also counts as a given year. An empty optional
  // equals neither, so no condition is added and all rows count.
  if (school_year == kUnassigned) {
    sql += " WHERE school_year_workspace_id IS NULL";
  } else if (school_year) {
    sql += " WHERE school_year_workspace_id = ?";
    params.emplace_back(*school_year);
  }
  return std::get<std::int64_t>(connection.query(sql, params).front().at(0));
}

std::int64_t add_school_year(Session& session, const std::string& label, bool setup_completed) {
  return session.insert(require_table("school_year_workspaces"),
                        {{"institution_name", std::string("Teszt Iskola")},
                         {"school_year", label},
                         {"ktan_import_completed", setup_completed},
                         {"kped_import_completed", setup_completed},
                         {"setup_completed", setup_completed}});
}

std::int64_t insert_minimal_row(Session& session, const TableDef& table,
                                std::optional<std::int64_t> school_year, Assignments values) {
  for (const ColumnDef& column : table.columns) {
    if (assigns(values, column.name)) continue;
    if (column.name == SCHOOL_YEAR_COLUMN) {
      if (school_year) values.emplace_back(column.name, *school_year);
      continue;
    }
    // A lone integer primary key is left out so that SQLite assigns the id; text and composite
    // keys are filled like other columns.
    const bool is_row_id = table.primary_key.size() == 1 && table.primary_key.front() == column.name &&
                           column.type == SqlType::Integer;
    if (column.nullable || column.default_kind != DefaultKind::None || is_row_id) continue;
    // Must precede minimal_value, whose constant 1 might refer to no row. Each call makes new
    // parents, so rows that should share one need its id passed in `values`; those values do not
    // reach the parents.
    if (const ForeignKeyDef* key = foreign_key_of(table, column.name)) {
      values.emplace_back(column.name,
                          insert_minimal_row(session, require_table(key->ref_table), school_year));
      continue;
    }
    values.emplace_back(column.name, minimal_value(column));
  }
  return session.insert(table, values);
}

}  // namespace dorvas::testing
