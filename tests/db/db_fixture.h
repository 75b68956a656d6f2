/*
 * Describes the test tables twice, once as TableDef for the session layer and once as SQL for
 * SQLite, and wraps both in a ready database. The two descriptions must agree, so a column added
 * to one has to be added to the other. TestDatabase creates the file over a raw connection first
 * and then puts an engine on it; its sessions share that engine, while committed_count goes round
 * it.
 */
#pragma once
// Small hand-made tables for the data-layer tests: one table with a column of every declared type and
// every kind of default, and a child table with a foreign key to it.

#include <filesystem>
#include <memory>
#include <string>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/models/schema.h"
#include "tests/support/db_fixture.h"  // the whole schema: SchemaDatabase, create_schema
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

// With just a name and a type the column is nullable and has no default.
inline ColumnDef column(std::string name, SqlType type, bool nullable = true,
                        DefaultKind default_kind = DefaultKind::None, Value default_value = {}) {
  ColumnDef def;
  def.name = std::move(name);
  def.type = type;
  def.nullable = nullable;
  def.default_kind = default_kind;
  def.default_value = std::move(default_value);
  return def;
}

// Built once, on the first call, and kept until the program ends, so the returned reference can be
// held freely.
inline const TableDef& items_table() {
  static const TableDef table = [] {
    TableDef t;
    t.name = "items";
    t.entity = "Item";
    t.columns = {
        column("id", SqlType::Integer, false),
        column("school_year_workspace_id", SqlType::Integer),
        column("name", SqlType::Varchar),
        column("flag", SqlType::Boolean, false, DefaultKind::Constant, false),
        column("born", SqlType::Date),
        column("seen_at", SqlType::DateTime),
        column("weight", SqlType::Float),
        column("raw_data_json", SqlType::Text, false, DefaultKind::EmptyObject),
        column("tags_json", SqlType::Text, false, DefaultKind::EmptyList),
        column("status", SqlType::Varchar, false, DefaultKind::Constant, std::string("new")),
        column("created_at", SqlType::DateTime, false, DefaultKind::Now),
        column("updated_at", SqlType::DateTime, false, DefaultKind::NowOnChange),
    };
    t.primary_key = {"id"};
    // Needs the school_year_workspace_id column above; parts has neither the column nor the flag.
    t.school_year_scoped = true;
    return t;
  }();
  return table;
}

inline const TableDef& parts_table() {
  static const TableDef table = [] {
    TableDef t;
    t.name = "parts";
    t.entity = "Part";
    t.columns = {column("id", SqlType::Integer, false), column("item_id", SqlType::Integer, false),
                 column("label", SqlType::Varchar)};
    t.primary_key = {"id"};
    // Reads as: item_id here points to id in items.
    t.foreign_keys = {ForeignKeyDef{{"item_id"}, "items", {"id"}}};
    return t;
  }();
  return table;
}

// Contains no DEFAULT clauses. A session insert can leave out flag, status or created_at because
// the TableDef supplies them, but a raw INSERT has to name each NOT NULL column itself, except id,
// which SQLite assigns.
inline constexpr const char* kTestSchema = R"sql(
CREATE TABLE items (
  id INTEGER NOT NULL, school_year_workspace_id INTEGER, name VARCHAR, flag BOOLEAN NOT NULL, born DATE,
  seen_at DATETIME, weight FLOAT, raw_data_json TEXT NOT NULL, tags_json TEXT NOT NULL,
  status VARCHAR NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id));
CREATE TABLE parts (
  id INTEGER NOT NULL, item_id INTEGER NOT NULL, label VARCHAR, PRIMARY KEY (id),
  FOREIGN KEY(item_id) REFERENCES items (id));
)sql";

// A temporary database file with the test tables and an engine on it.
class TestDatabase {
 public:
  TestDatabase() : path_(dir_.path() / "test.db") {
    // The raw connection is a temporary and closes at the end of this statement, before the engine
    // is created.
    sqlite_connection(path_).execute_script(kTestSchema);
    engine_ = create_sqlite_engine(path_);
  }

  const std::filesystem::path& path() const { return path_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }
  // Without a policy the session is not bound to a school year. Each call gives a new session on
  // the shared engine.
  Session session(std::shared_ptr<const ScopePolicy> policy = nullptr) const {
    return Session(engine_, std::move(policy));
  }

  // Counts rows with a fresh raw connection, so only committed rows are seen.
  std::int64_t committed_count(const std::string& table) const {
    auto connection = sqlite_connection(path_, ReadOnly::yes);
    return std::get<std::int64_t>(connection.query("SELECT count(*) FROM " + table).front().at(0));
  }

 private:
  // Must stay the first member: path_ is built from it, and the engine is destroyed before it.
  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace dorvas::testing
