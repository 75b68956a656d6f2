#include "app/models/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace dorvas {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

using ColumnList = std::vector<std::pair<std::string, Value>>;

// Compared element by element with schema_tables() and with the tables found in a live database,
// so a new table must be entered here at the position where it is created, which has to be after
// each table it refers to.
const std::vector<std::string> kCreationOrder = {
    "app_settings",
    "application_authentication",
    "password_reset_requests",
    "school_year_workspaces",
    "institution_sites",
    "timetable_workspaces",
    "import_batches",
    "students",
    "employees",
    "data_quality_issues",
    "export_logs",
    "import_sources",
    "source_records",
    "student_source_links",
    "employee_source_links",
    "field_values",
    "field_conflicts",
    "entity_merge_suggestions",
    "kreta_master_data",
    "schedule_targets",
    "target_memberships",
    "schedule_target_class_links",
    "parallel_blocks",
    "parallel_block_items",
    "timetable_teaching_assignments",
    "timetable_lesson_cards",
    "timetable_placements",
    "timetable_conflicts",
};

// The school-year tables in the order the scoping walks them.
const std::vector<std::string> kSchoolYearTables = {
    "institution_sites",
    "timetable_workspaces",
    "import_batches",
    "students",
    "employees",
    "data_quality_issues",
    "export_logs",
    "import_sources",
    "source_records",
    "student_source_links",
    "employee_source_links",
    "field_values",
    "field_conflicts",
    "entity_merge_suggestions",
    "kreta_master_data",
    "schedule_targets",
    "target_memberships",
    "schedule_target_class_links",
    "parallel_blocks",
    "parallel_block_items",
    "timetable_teaching_assignments",
    "timetable_lesson_cards",
    "timetable_placements",
    "timetable_conflicts",
};

// Tables that carry a workspace_id column. This list is compared without regard to order, unlike
// the school-year list, so its sequence has no meaning.
const std::vector<std::string> kProjectTables = {
    "import_batches",
    "export_logs",
    "import_sources",
    "source_records",
    "kreta_master_data",
    "schedule_targets",
    "target_memberships",
    "schedule_target_class_links",
    "parallel_blocks",
    "parallel_block_items",
    "timetable_teaching_assignments",
    "timetable_lesson_cards",
    "timetable_placements",
    "timetable_conflicts",
};

// Turns the text-like alternatives of a Value into the string that is bound. Strings pass through
// unchanged; a Value holding null, a bool or a number must not arrive here, because std::get would
// throw std::bad_variant_access. bind_value handles those before it calls this.
std::string stored_text(const Value& value) {
  if (const auto* date = std::get_if<Date>(&value)) {
    char buffer[16];
    // Zero padding gives a fixed width, so text order equals date order: {2026, 9, 1} becomes
    // 2026-09-01, ten characters plus the terminator in a buffer of sixteen.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", date->year, date->month, date->day);
    return buffer;
  }
  if (const auto* stamp = std::get_if<DateTime>(&value)) {
    char buffer[40];
    // The microseconds are written even when they are zero, so {{2026, 9, 1}, 7, 30, 0, 0} becomes
    // "2026-09-01 07:30:00.000000". That is 26 characters plus the terminator, within the 40
    // bytes.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u.%06u", stamp->date.year,
                  stamp->date.month, stamp->date.day, stamp->hour, stamp->minute, stamp->second,
                  stamp->microsecond);
    return buffer;
  }
  return std::get<std::string>(value);
}

// Picks the SQLite storage class from the alternative the Value holds, not from the column's
// declared type. The index counts from 1, as SQLite parameters do.
void bind_value(SQLite::Statement& statement, int index, const Value& value) {
  if (is_null(value)) {
    // Binding with an index and no value stores NULL. Tests depend on this to send an explicit
    // NULL into a not-null column.
    statement.bind(index);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    // SQLite has no boolean storage class. Writing 1 and 0 matches the conditions in the DDL, such
    // as is_headquarters = 0 OR is_active = 1.
    statement.bind(index, *flag ? 1 : 0);
  } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    statement.bind(index, static_cast<int64_t>(*whole));
  } else if (const auto* real = std::get_if<double>(&value)) {
    statement.bind(index, *real);
  } else {
    statement.bind(index, stored_text(value));
  }
}

// A fresh in-memory database holding the whole schema, created from table_ddl with foreign keys on.
// insert() stands in for the data layer: not-null columns the caller leaves out get the column's default,
// a new parent row for a required foreign key, or a fresh dummy value.
class InMemorySchemaDatabase {
 public:
  // Each ":memory:" connection is a separate, empty database, so tests share no rows and can run
  // in any order.
  InMemorySchemaDatabase() : db_(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
    db_.exec("PRAGMA foreign_keys = ON");
    for (const TableDef& table : schema_tables()) {
      // The first statement of table_ddl creates the table and the following ones create its
      // indexes, so they must run in the order given.
      for (const std::string& statement : table_ddl(table)) db_.exec(statement);
    }
  }

  SQLite::Database& db() { return db_; }

  // Inserts one row and returns its rowid. Nullable columns that are not given are left out of the
  // statement and end up NULL, even when the description has a default for them, because the DDL
  // has no DEFAULT clauses. Parents created on the way stay in the database even if this insert
  // then fails, since nothing wraps the steps in a transaction.
  std::int64_t insert(const std::string& table_name, const ColumnList& given = {}) {
    const TableDef* table = find_table(table_name);
    if (table == nullptr) throw std::invalid_argument("no table " + table_name);
    ColumnList values = given;
    // Goes by the presence of the name, not by its value: a column given as Value{} counts as
    // given, is not filled in, and reaches SQLite as NULL. This is how the NOT NULL tests provoke
    // their errors.
    auto is_given = [&](const std::string& name) {
      return std::any_of(given.begin(), given.end(), [&](const auto& pair) { return pair.first == name; });
    };
    for (const ColumnDef& column : table->columns) {
      if (column.nullable || is_given(column.name)) continue;
      // Applies only when the key is the single column id and has no default.
      // application_authentication has the constant default 1 for its id, so that column is filled
      // with 1, and a second row there has to be given another id.
      if (table->primary_key == std::vector<std::string>{"id"} && column.name == "id" &&
          column.default_kind == DefaultKind::None) {
        continue;  // SQLite assigns the row id
      }
      // May call insert() again for a required parent. All values are collected before this row's
      // statement is prepared, so the parent rows exist by the time the child is written.
      values.emplace_back(column.name, fill_value(*table, column));
    }
    // Names and placeholders are built in one pass over values, so the n-th name belongs to the
    // n-th question mark. Two values give "a", "b" and ?, ?. Only names go into the SQL text; the
    // values are bound.
    std::string columns, placeholders;
    for (const auto& [name, value] : values) {
      columns += (columns.empty() ? "\"" : ", \"") + name + "\"";
      placeholders += placeholders.empty() ? "?" : ", ?";
    }
    SQLite::Statement statement(
        db_, "INSERT INTO \"" + table_name + "\" (" + columns + ") VALUES (" + placeholders + ")");
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The vector counts from 0 and the parameters from 1, hence i + 1.
      bind_value(statement, static_cast<int>(i + 1), values[i].second);
    }
    // Throws SQLite::Exception when a constraint refuses the row. Tests that expect this wrap the
    // call in failure_of; elsewhere the exception escapes and fails the test.
    statement.exec();
    // Read after this row's own exec, so it is this row's id and not that of a parent inserted
    // earlier. For tables with a text key, such as app_settings, it is the hidden rowid and not
    // the key, so later statements must select by rowid.
    return db_.getLastInsertRowid();
  }

  // The error text of running `sql`, or "" when it succeeds.
  std::string failure_of(const std::function<void()>& action) {
    // Catches SQLite errors alone. The std::invalid_argument that insert() throws for an unknown
    // table passes through, so a misspelt table name fails the test instead of looking like a
    // refused row.
    try {
      action();
    } catch (const SQLite::Exception& error) {
      return error.what();
    }
    return "";
  }

  // Runs SQL text directly, for updates and deletes that insert() cannot express. An empty result
  // means the statement was accepted, even if it matched no row.
  std::string exec_failure(const std::string& sql) {
    return failure_of([&] { db_.exec(sql); });
  }

 private:
  // Chooses a value for a not-null column the caller left out, in a fixed order: the described
  // default, then a new parent row if the column is a foreign key, then a dummy of the column's
  // type. The default has to come first, because the dummy would hide it.
  Value fill_value(const TableDef& table, const ColumnDef& column) {
    switch (column.default_kind) {
      case DefaultKind::Constant:
        return column.default_value;
      case DefaultKind::Now:
      case DefaultKind::NowOnChange:
        // A fixed time instead of the clock keeps the stored rows the same on each run.
        return DateTime{{2026, 9, 1}, 7, 30, 0, 0};
      case DefaultKind::EmptyObject:
        return std::string("{}");
      case DefaultKind::EmptyList:
        return std::string("[]");
      case DefaultKind::None:
        break;
    }
    // Inserting a parallel_block_items row, for example, creates a parallel_blocks row for
    // parallel_block_id and a schedule_targets row for schedule_target_id. The recursion ends
    // because each referenced table is created before its referrers, so the references cannot form
    // a cycle. Looking at the first column is enough, as the keys refer to single-column primary
    // keys.
    for (const ForeignKeyDef& fk : table.foreign_keys) {
      if (fk.columns.front() == column.name) return insert(fk.ref_table);
    }
    // Advanced once for each dummy and shared by the nested inserts, so generated integers, texts
    // and labels do not repeat within one database. Booleans, floats and dates ignore it and are
    // the same in each row.
    ++counter_;
    switch (column.type) {
      case SqlType::Integer:
        return std::int64_t{counter_};
      case SqlType::Boolean:
        return false;
      case SqlType::Float:
        return 0.0;
      case SqlType::Date:
        return Date{2026, 9, 1};
      case SqlType::DateTime:
        return DateTime{{2026, 9, 1}, 7, 30, 0, 0};
      case SqlType::Varchar:
      case SqlType::Text:
        break;
    }
    // School-year labels must be unique: make each one a distinct valid label.
    if (column.name == "school_year")
      return std::to_string(2000 + counter_) + "/" + std::to_string(2001 + counter_);
    // Gives v1, v2 and so on, which keeps unique text columns from colliding when a test inserts
    // several rows without naming them.
    return "v" + std::to_string(counter_);
  }

  SQLite::Database db_;
  // Belongs to the database object, so numbering starts again at 1 in each test. A first label
  // comes out as 2001/2002 and the next as 2002/2003 if no other dummy is made in between.
  std::int64_t counter_ = 0;
};

// One foreign key as SQLite reports it, with the referential actions as text. Field order matters,
// because the tests fill it by position.
struct ForeignKeyRow {
  std::string from, table, to, on_update, on_delete;
  // A defaulted three-way comparison also brings a memberwise ==, which the unordered matcher
  // needs to pair the rows. All five fields take part, so a key with the right columns but another
  // action does not match.
  auto operator<=>(const ForeignKeyRow&) const = default;
};

std::vector<ForeignKeyRow> foreign_key_list(SQLite::Database& db, const std::string& table) {
  std::vector<ForeignKeyRow> rows;
  SQLite::Statement query(db, "PRAGMA foreign_key_list(\"" + table + "\")");
  while (query.executeStep()) {
    rows.push_back({query.getColumn("from").getString(), query.getColumn("table").getString(),
                    query.getColumn("to").getString(), query.getColumn("on_update").getString(),
                    query.getColumn("on_delete").getString()});
  }
  return rows;
}

struct IndexRow {
  std::string name;
  bool unique = false;
  std::string origin;  // "c" CREATE INDEX, "u" UNIQUE constraint, "pk" primary key
  bool partial = false;
};

// Lists the indexes of one table, including the automatic ones SQLite makes for UNIQUE constraints
// and non-rowid primary keys. An INTEGER primary key on id is the rowid itself and yields no
// entry.
std::vector<IndexRow> index_list(SQLite::Database& db, const std::string& table) {
  std::vector<IndexRow> rows;
  SQLite::Statement query(db, "PRAGMA index_list(\"" + table + "\")");
  while (query.executeStep()) {
    rows.push_back({query.getColumn("name").getString(), query.getColumn("unique").getInt() == 1,
                    query.getColumn("origin").getString(), query.getColumn("partial").getInt() == 1});
  }
  return rows;
}

std::vector<std::string> index_columns(SQLite::Database& db, const std::string& index) {
  std::vector<std::string> columns;
  SQLite::Statement query(db, "PRAGMA index_info(\"" + index + "\")");
  while (query.executeStep()) columns.push_back(query.getColumn("name").getString());
  return columns;
}

std::vector<std::string> names_of(const std::vector<IndexRow>& rows) {
  std::vector<std::string> names;
  for (const IndexRow& row : rows) names.push_back(row.name);
  return names;
}

TEST(Schema, HoldsTheTwentyEightTablesInCreationOrder) {
  std::vector<std::string> names;
  for (const TableDef& table : schema_tables()) names.push_back(table.name);
  EXPECT_THAT(names, ElementsAreArray(kCreationOrder));
}

TEST(Schema, EveryReferencedTableIsCreatedBeforeItsReferrers) {
  // Holds the tables already passed. A table is added after its own keys are checked, so a
  // self-reference would fail here as well as a reference to a later table; the recursion in
  // fill_value relies on both being absent.
  std::set<std::string> created;
  for (const TableDef& table : schema_tables()) {
    for (const ForeignKeyDef& fk : table.foreign_keys) {
      EXPECT_TRUE(created.count(fk.ref_table) == 1) << table.name << " refers to " << fk.ref_table;
      const TableDef* parent = find_table(fk.ref_table);
      // Stops the test at once, because the next line dereferences the pointer.
      ASSERT_NE(parent, nullptr);
      // SQLite needs a referenced column to be a primary key or otherwise unique. Pointing at the
      // primary key fulfils that and makes the value insert() returns usable as a reference when
      // the key is id.
      EXPECT_EQ(fk.ref_columns, parent->primary_key) << table.name;
      EXPECT_NE(table.column(fk.columns.front()), nullptr) << table.name << "." << fk.columns.front();
    }
    created.insert(table.name);
  }
}

TEST(Schema, FindTableAnswersNullForAnUnknownName) {
  // Fatal on purpose: the next line uses the pointer. The lookups after it show that a name must
  // match in full, as "student" does not find "students".
  ASSERT_NE(find_table("students"), nullptr);
  EXPECT_EQ(find_table("students")->entity, "Student");
  EXPECT_EQ(find_table("student"), nullptr);
  EXPECT_EQ(find_table(""), nullptr);
  EXPECT_EQ(find_table("students")->column("no_such_column"), nullptr);
}

TEST(Schema, RequireTableGivesTheNamedTableAndRefusesAnUnknownName) {
  // Compares addresses, so both functions must hand out the same table object and not equal
  // copies. Code may therefore compare TableDef pointers.
  EXPECT_EQ(&require_table("students"), find_table("students"));
  try {
    require_table("student");
    // Reached only if no exception was thrown. FAIL records the failure and returns, so it does
    // not end up in the handler below. An exception of a type unrelated to std::logic_error would
    // leave the test as an error.
    FAIL() << "an unknown table was answered";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "the schema description has no table student");
  }
}

TEST(Schema, ColumnIndexNameFollowsTheConvention) {
  EXPECT_EQ(column_index_name("students", "full_name"), "ix_students_full_name");
}

TEST(Schema, SchoolYearAndProjectTablesAreTheListedOnes) {
  std::vector<std::string> scoped, projects;
  for (const TableDef& table : schema_tables()) {
    if (table.school_year_scoped) scoped.push_back(table.name);
    if (table.project_scoped) projects.push_back(table.name);
  }
  EXPECT_THAT(scoped, ElementsAreArray(kSchoolYearTables));
  // Pins the number apart from the list. If a table were dropped from both the schema and the
  // list, the comparison above would still pass and this line would fail. The four tables outside
  // the count are app_settings, application_authentication, password_reset_requests and
  // school_year_workspaces.
  EXPECT_EQ(scoped.size(), 24u);
  EXPECT_THAT(projects, UnorderedElementsAreArray(kProjectTables));
  EXPECT_EQ(projects.size(), 14u);
}

TEST(Schema, ScopeColumnsAreIndexedIntegersWithTheirForeignKey) {
  // Pairs a column name with the flag that should announce it. The pointer to member lets one loop
  // body check both scopes by reading table.*flag.
  struct ScopeColumn {
    const char* column;
    const char* ref_table;
    bool TableDef::*flag;
  };
  for (const ScopeColumn& scope :
       {ScopeColumn{"school_year_workspace_id", "school_year_workspaces", &TableDef::school_year_scoped},
        ScopeColumn{"workspace_id", "timetable_workspaces", &TableDef::project_scoped}}) {
    for (const TableDef& table : schema_tables()) {
      const ColumnDef* column = table.column(scope.column);
      // Works in both directions: a flagged table must have the column, and a table with the
      // column must be flagged. It is fatal because the checks after it make no sense once the two
      // disagree.
      ASSERT_EQ(column != nullptr, table.*scope.flag) << table.name << "." << scope.column;
      if (column == nullptr) continue;
      EXPECT_EQ(column->type, SqlType::Integer) << table.name;
      EXPECT_EQ(column->index, ColumnIndex::Plain) << table.name;
      // Only a site must belong to a year; every other row may be unassigned.
      EXPECT_EQ(column->nullable,
                table.name != "institution_sites" || scope.flag != &TableDef::school_year_scoped)
          << table.name;
      // The whole column list is compared, so a composite key that merely contains the scope
      // column would not count.
      const bool has_fk =
          std::any_of(table.foreign_keys.begin(), table.foreign_keys.end(), [&](const auto& fk) {
            return fk.columns == std::vector<std::string>{scope.column} && fk.ref_table == scope.ref_table &&
                   fk.ref_columns == std::vector<std::string>{"id"};
          });
      EXPECT_TRUE(has_fk) << table.name;
    }
  }
}

TEST(Schema, PrimaryKeysAreIdExceptForSettingsAndResetRequests) {
  // The two tables keyed by text instead of a generated id. For these, the rowid returned by
  // insert() cannot serve as a key value.
  const std::map<std::string, std::vector<std::string>> exceptions = {
      {"app_settings", {"key"}}, {"password_reset_requests", {"request_id"}}};
  for (const TableDef& table : schema_tables()) {
    auto it = exceptions.find(table.name);
    const std::vector<std::string> expected =
        it == exceptions.end() ? std::vector<std::string>{"id"} : it->second;
    EXPECT_EQ(table.primary_key, expected) << table.name;
    for (const std::string& key : table.primary_key) {
      ASSERT_NE(table.column(key), nullptr) << table.name;
      // SQLite accepts NULL in a primary key that is not an INTEGER rowid key, unless the column
      // is also declared NOT NULL. The text keys depend on this flag.
      EXPECT_FALSE(table.column(key)->nullable) << table.name;
    }
  }
}

TEST(Schema, StampColumnsDefaultToNow) {
  for (const TableDef& table : schema_tables()) {
    if (const ColumnDef* created = table.column("created_at")) {
      EXPECT_EQ(created->type, SqlType::DateTime) << table.name;
      EXPECT_FALSE(created->nullable) << table.name;
      EXPECT_EQ(created->default_kind, DefaultKind::Now) << table.name;
    }
    if (const ColumnDef* updated = table.column("updated_at")) {
      EXPECT_EQ(updated->type, SqlType::DateTime) << table.name;
      EXPECT_FALSE(updated->nullable) << table.name;
      EXPECT_EQ(updated->default_kind, DefaultKind::NowOnChange) << table.name;
    }
    const bool stamped = table.column("created_at") != nullptr;
    const bool unstamped = table.name == "app_settings" || table.name == "parallel_block_items";
    // Requires exactly one of the two to be true: the two named tables must lack created_at, and
    // each other table must have it. A table without it that is not named here fails with false
    // against false.
    EXPECT_NE(stamped, unstamped) << table.name;
  }
}

TEST(Schema, ConstantDefaultsAreHeldInTheColumnsOwnType) {
  for (const TableDef& table : schema_tables()) {
    for (const ColumnDef& column : table.columns) {
      const std::string where = table.name + "." + column.name;
      if (column.default_kind != DefaultKind::Constant) {
        // Keeps the two fields in step: a value may be present only with kind Constant, so code
        // that reads default_value for another kind finds null and not a leftover.
        EXPECT_TRUE(is_null(column.default_value)) << where;
        continue;
      }
      // The held alternative matters because bind_value goes by it, and because Value comparison
      // does too. A Float column whose default was the integer 1 would bind as an integer and
      // would not equal 1.0.
      switch (column.type) {
        case SqlType::Boolean:
          EXPECT_TRUE(std::holds_alternative<bool>(column.default_value)) << where;
          break;
        case SqlType::Integer:
          EXPECT_TRUE(std::holds_alternative<std::int64_t>(column.default_value)) << where;
          break;
        case SqlType::Float:
          EXPECT_TRUE(std::holds_alternative<double>(column.default_value)) << where;
          break;
        case SqlType::Varchar:
        case SqlType::Text:
          EXPECT_TRUE(std::holds_alternative<std::string>(column.default_value)) << where;
          break;
        case SqlType::Date:
        case SqlType::DateTime:
          ADD_FAILURE() << where << ": no date column has a constant default";
      }
      if (column.default_kind == DefaultKind::EmptyObject || column.default_kind == DefaultKind::EmptyList) {
        EXPECT_EQ(column.type, SqlType::Text) << where;
      }
    }
  }
}

TEST(Schema, DefaultsOfSelectedColumns) {
  struct Case {
    const char* table;
    const char* column;
    DefaultKind kind;
    Value value;
  };
  // Expected values spell out their type, since two Values are equal only if they hold the same
  // alternative. {} is the null Value and goes with the kinds that carry no constant. The texts
  // are compared byte for byte, accents included.
  const std::vector<Case> cases = {
      {"application_authentication", "id", DefaultKind::Constant, std::int64_t{1}},
      {"password_reset_requests", "status", DefaultKind::Constant, std::string("pending")},
      {"school_year_workspaces", "setup_completed", DefaultKind::Constant, false},
      {"school_year_workspaces", "last_opened_at", DefaultKind::Now, {}},
      {"institution_sites", "site_type", DefaultKind::Constant, std::string("other")},
      {"institution_sites", "is_active", DefaultKind::Constant, true},
      {"timetable_workspaces", "creation_mode", DefaultKind::Constant, std::string("manual_empty")},
      {"timetable_workspaces", "pending_missing_sources_json", DefaultKind::EmptyList, {}},
      {"timetable_workspaces", "source_initialized_at", DefaultKind::None, {}},
      {"import_batches", "status", DefaultKind::Constant, std::string("Feldolgozás alatt")},
      {"import_batches", "file_size", DefaultKind::Constant, std::int64_t{0}},
      {"students", "raw_data_json", DefaultKind::EmptyObject, {}},
      {"data_quality_issues", "status", DefaultKind::Constant, std::string("Hiba")},
      {"import_sources", "status", DefaultKind::Constant, std::string("Importálva")},
      {"student_source_links", "confidence", DefaultKind::Constant, 1.0},
      {"employee_source_links", "match_type", DefaultKind::Constant, std::string("education_id")},
      {"field_conflicts", "severity", DefaultKind::Constant, std::string("Gyanús adat")},
      {"field_conflicts", "values_json", DefaultKind::EmptyList, {}},
      {"entity_merge_suggestions", "confidence", DefaultKind::Constant, 0.0},
      {"entity_merge_suggestions", "status", DefaultKind::Constant, std::string("Ellenőrizendő")},
      {"kreta_master_data", "active", DefaultKind::Constant, true},
      {"schedule_target_class_links", "confidence", DefaultKind::Constant, std::string("medium")},
      {"timetable_teaching_assignments", "weekly_hours", DefaultKind::Constant, 0.0},
      {"timetable_lesson_cards", "source_type", DefaultKind::Constant, std::string("ttf")},
      {"timetable_lesson_cards", "card_index", DefaultKind::Constant, std::int64_t{1}},
      {"timetable_lesson_cards", "lesson_length", DefaultKind::Constant, 1.0},
      {"timetable_lesson_cards", "default_week_type", DefaultKind::Constant, std::string("Minden héten")},
      {"timetable_lesson_cards", "week_assignment", DefaultKind::Constant, std::string("unassigned")},
      {"timetable_placements", "week_type", DefaultKind::Constant, std::string("Minden héten")},
      {"timetable_placements", "day", DefaultKind::None, {}},
  };
  for (const Case& c : cases) {
    const TableDef* table = find_table(c.table);
    ASSERT_NE(table, nullptr) << c.table;
    const ColumnDef* column = table->column(c.column);
    ASSERT_NE(column, nullptr) << c.table << "." << c.column;
    EXPECT_EQ(column->default_kind, c.kind) << c.table << "." << c.column;
    // Checked besides the kind, because a right kind with a wrong constant would otherwise go
    // unnoticed.
    EXPECT_EQ(column->default_value, c.value) << c.table << "." << c.column;
  }
}

TEST(Schema, ColumnTypeSqlWritesTheDeclaredType) {
  struct Case {
    const char* table;
    const char* column;
    const char* type;
  };
  // Covers each column type once, and VARCHAR both with and without a length. SQLite keeps the
  // length in the declared type but does not enforce it, so it is only visible in text such as
  // this.
  for (const Case& c :
       {Case{"app_settings", "key", "VARCHAR"}, Case{"password_reset_requests", "request_id", "VARCHAR(64)"},
        Case{"school_year_workspaces", "school_year", "VARCHAR(9)"}, Case{"app_settings", "value", "TEXT"},
        Case{"students", "is_sni", "BOOLEAN"}, Case{"employees", "weekly_hours", "FLOAT"},
        Case{"students", "birth_date", "DATE"}, Case{"students", "created_at", "DATETIME"},
        Case{"students", "age", "INTEGER"}, Case{"timetable_lesson_cards", "frequency", "VARCHAR(24)"}}) {
    // The result of column() is dereferenced without a check, so a case added here must name an
    // existing column.
    EXPECT_EQ(column_type_sql(*require_table(c.table).column(c.column)), c.type)
        << c.table << "." << c.column;
  }
}

TEST(Schema, DdlOfASmallTable) {
  // The comparison is exact, down to line breaks, quoting and statement order: the table first,
  // then one index per indexed column in column order. INTEGER together with PRIMARY KEY ("id")
  // makes id the rowid, which is what lets insert() leave it out.
  EXPECT_THAT(
      table_ddl(require_table("parallel_block_items")),
      ElementsAreArray(std::vector<std::string>{
          "CREATE TABLE \"parallel_block_items\" (\n"
          "  \"id\" INTEGER NOT NULL,\n"
          "  \"school_year_workspace_id\" INTEGER,\n"
          "  \"workspace_id\" INTEGER,\n"
          "  \"parallel_block_id\" INTEGER NOT NULL,\n"
          "  \"schedule_target_id\" INTEGER NOT NULL,\n"
          "  PRIMARY KEY (\"id\"),\n"
          "  FOREIGN KEY (\"school_year_workspace_id\") REFERENCES \"school_year_workspaces\" (\"id\"),\n"
          "  FOREIGN KEY (\"workspace_id\") REFERENCES \"timetable_workspaces\" (\"id\"),\n"
          "  FOREIGN KEY (\"parallel_block_id\") REFERENCES \"parallel_blocks\" (\"id\"),\n"
          "  FOREIGN KEY (\"schedule_target_id\") REFERENCES \"schedule_targets\" (\"id\")\n"
          ")",
          "CREATE INDEX \"ix_parallel_block_items_school_year_workspace_id\" ON \"parallel_block_items\" "
          "(\"school_year_workspace_id\")",
          "CREATE INDEX \"ix_parallel_block_items_workspace_id\" ON \"parallel_block_items\" "
          "(\"workspace_id\")",
          "CREATE INDEX \"ix_parallel_block_items_parallel_block_id\" ON \"parallel_block_items\" "
          "(\"parallel_block_id\")",
          "CREATE INDEX \"ix_parallel_block_items_schedule_target_id\" ON \"parallel_block_items\" "
          "(\"schedule_target_id\")",
      }));
}

TEST(Schema, DdlOfInstitutionSitesCarriesItsConstraints) {
  const std::vector<std::string> ddl = table_ddl(require_table("institution_sites"));
  // Fatal, because the following lines read ddl[0], the CREATE TABLE statement. Indexes are
  // separate statements, so they are looked for in the whole list.
  ASSERT_FALSE(ddl.empty());
  EXPECT_THAT(ddl[0], HasSubstr("\"school_year_workspace_id\" INTEGER NOT NULL,\n"));
  EXPECT_THAT(ddl[0], HasSubstr("CONSTRAINT \"uq_institution_site_workspace_code\" UNIQUE "
                                "(\"school_year_workspace_id\", \"normalized_code\")"));
  EXPECT_THAT(ddl[0], HasSubstr("CONSTRAINT \"ck_institution_site_headquarters_active\" CHECK "
                                "(is_headquarters = 0 OR is_active = 1)"));
  // The WHERE clause makes this a limit of one headquarters per year. Without it, the unique index
  // would cover all rows and allow each year a single site.
  EXPECT_THAT(ddl, ::testing::Contains("CREATE UNIQUE INDEX \"uq_institution_site_single_headquarters\" ON "
                                       "\"institution_sites\" (\"school_year_workspace_id\") WHERE "
                                       "is_headquarters = 1"));
  EXPECT_THAT(ddl,
              ::testing::Contains("CREATE INDEX \"ix_institution_sites_workspace_active\" ON "
                                  "\"institution_sites\" (\"school_year_workspace_id\", \"is_active\")"));
}

TEST(Schema, DdlCarriesNoDefaultsNoActionsAndNoAutoincrement) {
  for (const TableDef& table : schema_tables()) {
    for (const std::string& statement : table_ddl(table)) {
      // The search is case-sensitive, so a column called default_week_type does not trip it. With
      // no DEFAULT in the database, whoever writes a row must supply the defaults, as insert()
      // does here.
      EXPECT_THAT(statement, ::testing::Not(HasSubstr("DEFAULT"))) << table.name;
      EXPECT_THAT(statement, ::testing::Not(HasSubstr("ON DELETE"))) << table.name;
      EXPECT_THAT(statement, ::testing::Not(HasSubstr("ON UPDATE"))) << table.name;
      EXPECT_THAT(statement, ::testing::Not(HasSubstr("AUTOINCREMENT"))) << table.name;
    }
  }
}

TEST(SchemaDatabase, CreatesEveryTableWithForeignKeysOn) {
  InMemorySchemaDatabase schema;
  EXPECT_EQ(schema.db().execAndGet("PRAGMA foreign_keys").getInt(), 1);
  std::vector<std::string> tables;
  // Rows enter sqlite_master as objects are created, so rowid order is creation order. Automatic
  // indexes have the type 'index' and are filtered out.
  SQLite::Statement query(schema.db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  while (query.executeStep()) tables.push_back(query.getColumn(0).getString());
  EXPECT_THAT(tables, ElementsAreArray(kCreationOrder));
}

TEST(SchemaDatabase, DeclaredColumnsReadBackFromTableInfo) {
  InMemorySchemaDatabase schema;
  for (const TableDef& table : schema_tables()) {
    // Name, declared type and NOT NULL flag for each column. Comparing the vectors whole also
    // checks the number and order of the columns.
    std::vector<std::tuple<std::string, std::string, bool>> expected, actual;
    for (const ColumnDef& column : table.columns) {
      expected.emplace_back(column.name, column_type_sql(column), !column.nullable);
    }
    SQLite::Statement query(schema.db(), "PRAGMA table_info(\"" + table.name + "\")");
    while (query.executeStep()) {
      actual.emplace_back(query.getColumn("name").getString(), query.getColumn("type").getString(),
                          query.getColumn("notnull").getInt() == 1);
      EXPECT_TRUE(query.getColumn("dflt_value").isNull()) << table.name;
    }
    EXPECT_EQ(actual, expected) << table.name;
  }
}

TEST(SchemaDatabase, ForeignKeyListsEqualTheDescriptionWithNoAction) {
  InMemorySchemaDatabase schema;
  for (const TableDef& table : schema_tables()) {
    std::vector<ForeignKeyRow> expected;
    for (const ForeignKeyDef& fk : table.foreign_keys) {
      // NO ACTION is what SQLite reports when a key has no ON UPDATE or ON DELETE clause. Deleting
      // a referenced row is then refused; nothing cascades.
      expected.push_back(
          {fk.columns.front(), fk.ref_table, fk.ref_columns.front(), "NO ACTION", "NO ACTION"});
    }
    EXPECT_THAT(foreign_key_list(schema.db(), table.name), UnorderedElementsAreArray(expected)) << table.name;
  }
}

TEST(SchemaDatabase, ForeignKeysOfSelectedTablesAreExactlyTheListedOnes) {
  const ForeignKeyRow year{"school_year_workspace_id", "school_year_workspaces", "id", "NO ACTION",
                           "NO ACTION"};
  const ForeignKeyRow project{"workspace_id", "timetable_workspaces", "id", "NO ACTION", "NO ACTION"};
  auto to = [](const char* from, const char* table) {
    return ForeignKeyRow{from, table, "id", "NO ACTION", "NO ACTION"};
  };
  // Written out by hand, because the comparison with table.foreign_keys cannot notice a key that
  // is missing from the description itself. schedule_target_class_links has two keys to the same
  // table, told apart by their from column.
  const std::vector<std::pair<std::string, std::vector<ForeignKeyRow>>> cases = {
      {"app_settings", {}},
      {"school_year_workspaces", {}},
      {"institution_sites", {year}},
      {"timetable_workspaces", {year}},
      {"import_batches", {year, project}},
      {"students", {year, to("import_batch_id", "import_batches")}},
      {"data_quality_issues", {year}},
      {"export_logs", {year, project}},
      {"source_records", {year, project, to("import_source_id", "import_sources")}},
      {"student_source_links",
       {year, to("student_id", "students"), to("source_record_id", "source_records")}},
      {"field_values", {year, to("source_record_id", "source_records")}},
      {"field_conflicts", {year}},
      {"entity_merge_suggestions", {year, to("source_record_id", "source_records")}},
      {"kreta_master_data", {year, project, to("import_batch_id", "import_batches")}},
      {"target_memberships",
       {year, project, to("schedule_target_id", "schedule_targets"), to("student_id", "students")}},
      {"schedule_target_class_links",
       {year, project, to("schedule_target_id", "schedule_targets"),
        to("class_target_id", "schedule_targets")}},
      {"timetable_lesson_cards",
       {year, project, to("assignment_id", "timetable_teaching_assignments"),
        to("schedule_target_id", "schedule_targets"), to("parallel_block_id", "parallel_blocks")}},
      {"timetable_placements",
       {year, project, to("lesson_card_id", "timetable_lesson_cards"),
        to("schedule_target_id", "schedule_targets")}},
      {"timetable_conflicts", {year, project}},
  };
  InMemorySchemaDatabase schema;
  for (const auto& [table, expected] : cases) {
    EXPECT_THAT(foreign_key_list(schema.db(), table), UnorderedElementsAreArray(expected)) << table;
  }
}

TEST(SchemaDatabase, IndexListNamesOfSelectedTables) {
  // SQLite names automatic indexes sqlite_autoindex_<table>_<n>, numbered per table. They appear
  // for text primary keys, as in app_settings, and for UNIQUE constraints, whose own names are not
  // shown. timetable_workspaces has two such constraints, hence _1 and _2, while students has
  // none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"app_settings", {"sqlite_autoindex_app_settings_1"}},
      {"application_authentication", {"ix_application_authentication_installation_id"}},
      {"password_reset_requests",
       {"sqlite_autoindex_password_reset_requests_1", "ix_password_reset_requests_installation_id",
        "ix_password_reset_requests_status", "ix_password_reset_requests_status_created"}},
      {"school_year_workspaces",
       {"sqlite_autoindex_school_year_workspaces_1", "ix_school_year_workspaces_school_year",
        "ix_school_year_workspaces_setup_completed", "ix_school_year_workspaces_created_at",
        "ix_school_year_workspaces_last_opened_at"}},
      {"institution_sites",
       {"sqlite_autoindex_institution_sites_1", "uq_institution_site_single_headquarters",
        "ix_institution_sites_workspace_active", "ix_institution_sites_school_year_workspace_id",
        "ix_institution_sites_site_type", "ix_institution_sites_is_headquarters",
        "ix_institution_sites_is_active"}},
      {"timetable_workspaces",
       {"sqlite_autoindex_timetable_workspaces_1", "sqlite_autoindex_timetable_workspaces_2",
        "ix_timetable_workspaces_school_year_workspace_id", "ix_timetable_workspaces_name",
        "ix_timetable_workspaces_school_year", "ix_timetable_workspaces_creation_mode",
        "ix_timetable_workspaces_status", "ix_timetable_workspaces_legacy_reimport_required",
        "ix_timetable_workspaces_created_at", "ix_timetable_workspaces_last_opened_at"}},
      {"students",
       {"ix_students_school_year_workspace_id", "ix_students_education_id", "ix_students_full_name",
        "ix_students_relationship_status", "ix_students_workspace_education"}},
      {"kreta_master_data",
       {"ix_kreta_master_data_school_year_workspace_id", "ix_kreta_master_data_workspace_id",
        "ix_kreta_master_data_item_type", "ix_kreta_master_data_name", "ix_kreta_master_data_external_id",
        "ix_kreta_master_project_type_external"}},
      {"timetable_conflicts",
       {"ix_timetable_conflicts_school_year_workspace_id", "ix_timetable_conflicts_workspace_id",
        "ix_timetable_conflicts_severity", "ix_timetable_conflicts_conflict_type",
        "ix_timetable_conflicts_lesson_card_id", "ix_timetable_conflicts_placement_id",
        "ix_timetable_conflicts_related_key"}},
  };
  InMemorySchemaDatabase schema;
  for (const auto& [table, expected] : cases) {
    EXPECT_THAT(names_of(index_list(schema.db(), table)), UnorderedElementsAreArray(expected)) << table;
  }
}

TEST(SchemaDatabase, HeadquartersIndexIsUniqueAndPartial) {
  InMemorySchemaDatabase schema;
  std::map<std::string, IndexRow> by_name;
  for (const IndexRow& row : index_list(schema.db(), "institution_sites")) by_name[row.name] = row;
  // Looking up a missing name adds an empty IndexRow with both flags false, so an absent index
  // fails the two checks below. The reference stays valid during the later lookups, because
  // inserting into a std::map does not move its elements.
  const IndexRow& headquarters = by_name["uq_institution_site_single_headquarters"];
  EXPECT_TRUE(headquarters.unique);
  EXPECT_TRUE(headquarters.partial);
  EXPECT_EQ(headquarters.origin, "c");
  EXPECT_FALSE(by_name["ix_institution_sites_workspace_active"].unique);
  // Origin "u" shows that this index comes from the UNIQUE constraint on year and code, while the
  // headquarters rule is an index of its own, with origin "c".
  EXPECT_EQ(by_name["sqlite_autoindex_institution_sites_1"].origin, "u");
  const std::vector<IndexRow> authentication = index_list(schema.db(), "application_authentication");
  // Guards the [0] accesses below. One entry is all there is, because the integer id is the rowid
  // and needs no index.
  ASSERT_EQ(authentication.size(), 1u);
  EXPECT_EQ(authentication[0].name, "ix_application_authentication_installation_id");
  EXPECT_TRUE(authentication[0].unique);
  EXPECT_EQ(authentication[0].origin, "c");
}

// What the schema validator demands: every index by name (with its columns and uniqueness), and for every
// unique constraint a unique index on exactly its columns in order.
TEST(SchemaDatabase, EveryDescribedIndexAndUniqueConstraintExists) {
  InMemorySchemaDatabase schema;
  for (const TableDef& table : schema_tables()) {
    const std::vector<IndexRow> actual = index_list(schema.db(), table.name);
    for (const IndexDef& index : table_indexes(table)) {
      auto it = std::find_if(actual.begin(), actual.end(),
                             [&](const IndexRow& row) { return row.name == index.name; });
      ASSERT_NE(it, actual.end()) << table.name << ": " << index.name;
      EXPECT_EQ(it->unique, index.unique) << index.name;
      // An index is partial exactly when its description has a where text, so a lost or an added
      // condition is noticed either way.
      EXPECT_EQ(it->partial, !index.where.empty()) << index.name;
      EXPECT_EQ(index_columns(schema.db(), index.name), index.columns) << index.name;
    }
    for (const UniqueConstraintDef& unique : table.unique_constraints) {
      // The search goes by columns because the automatic index does not carry the constraint's
      // name. Partial indexes are excluded, as they enforce uniqueness on some rows only. The
      // column order must be equal too: (year, code) does not match (code, year).
      const bool found = std::any_of(actual.begin(), actual.end(), [&](const IndexRow& row) {
        return row.unique && !row.partial && index_columns(schema.db(), row.name) == unique.columns;
      });
      EXPECT_TRUE(found) << table.name << ": " << unique.name;
    }
  }
}

TEST(InstitutionSites, SecondHeadquartersInAYearIsRefused) {
  InMemorySchemaDatabase schema;
  const std::int64_t year = schema.insert("school_year_workspaces");
  const std::int64_t other_year = schema.insert("school_year_workspaces");
  // No headquarters row in this test sets is_active to false, so the check constraint holds and
  // the refusal at the end can come only from the unique index.
  schema.insert("institution_sites", {{"school_year_workspace_id", year}, {"is_headquarters", true}});
  // More sites are fine as long as they are not headquarters; another year has its own headquarters.
  schema.insert("institution_sites", {{"school_year_workspace_id", year}});
  schema.insert("institution_sites", {{"school_year_workspace_id", other_year}, {"is_headquarters", true}});

  // For an index on plain columns SQLite names the columns and not the index, and it leaves out
  // the WHERE condition. The message therefore mentions just the year.
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("institution_sites", {{"school_year_workspace_id", year}, {"is_headquarters", true}});
  }),
            "UNIQUE constraint failed: institution_sites.school_year_workspace_id");
}

TEST(InstitutionSites, InactiveHeadquartersIsRefused) {
  InMemorySchemaDatabase schema;
  const std::int64_t year = schema.insert("school_year_workspaces");
  // The check reads is_headquarters = 0 OR is_active = 1. With 1 and 0 both halves are false, so
  // the row is refused. For a CHECK, SQLite reports the constraint's name and not its columns.
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("institution_sites",
                  {{"school_year_workspace_id", year}, {"is_headquarters", true}, {"is_active", false}});
  }),
            "CHECK constraint failed: ck_institution_site_headquarters_active");

  const std::int64_t site =
      schema.insert("institution_sites", {{"school_year_workspace_id", year}, {"is_headquarters", true}});
  // The rule is tested on update as well, since SQLite evaluates a CHECK on each write to the row.
  // Deactivating a headquarters therefore requires clearing is_headquarters in the same statement
  // or before it.
  EXPECT_EQ(
      schema.exec_failure("UPDATE institution_sites SET is_active = 0 WHERE id = " + std::to_string(site)),
      "CHECK constraint failed: ck_institution_site_headquarters_active");
  // An inactive site that is not the headquarters is fine.
  schema.insert("institution_sites", {{"school_year_workspace_id", year}, {"is_active", false}});
}

TEST(InstitutionSites, CodeIsUniqueWithinAYearAndSiteNeedsAYear) {
  InMemorySchemaDatabase schema;
  const std::int64_t year = schema.insert("school_year_workspaces");
  const std::int64_t other_year = schema.insert("school_year_workspaces");
  schema.insert("institution_sites",
                {{"school_year_workspace_id", year}, {"normalized_code", std::string("a1")}});
  schema.insert("institution_sites",
                {{"school_year_workspace_id", other_year}, {"normalized_code", std::string("a1")}});
  // The same code was accepted twice above, once per year; only the repeated pair of year and code
  // is refused. The message lists the columns in the order of the constraint.
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("institution_sites",
                  {{"school_year_workspace_id", year}, {"normalized_code", std::string("a1")}});
  }),
            "UNIQUE constraint failed: institution_sites.school_year_workspace_id, "
            "institution_sites.normalized_code");
  EXPECT_EQ(schema.failure_of([&] {
    // The year is passed as an explicit null. If it were left out, insert() would create a school
    // year for it and the row would be accepted.
    schema.insert("institution_sites", {{"school_year_workspace_id", Value{}}});
  }),
            "NOT NULL constraint failed: institution_sites.school_year_workspace_id");
}

TEST(SchoolYearWorkspaces, DuplicateLabelIsRefused) {
  InMemorySchemaDatabase schema;
  schema.insert("school_year_workspaces", {{"school_year", std::string("2026/2027")}});
  schema.insert("school_year_workspaces", {{"school_year", std::string("2027/2028")}});
  // Labels are compared as whole texts, so 2026/2027 and 2027/2028 stand side by side although
  // they share a year; only the exact repeat fails.
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("school_year_workspaces", {{"school_year", std::string("2026/2027")}});
  }),
            "UNIQUE constraint failed: school_year_workspaces.school_year");
}

TEST(TimetableWorkspaces, ProjectNameIsUniquePerYearButNotAcrossYears) {
  InMemorySchemaDatabase schema;
  const std::int64_t year = schema.insert("school_year_workspaces");
  const std::int64_t other_year = schema.insert("school_year_workspaces");
  const std::string name = "Alap órarend";
  schema.insert("timetable_workspaces", {{"school_year_workspace_id", year}, {"name", name}});
  schema.insert("timetable_workspaces", {{"school_year_workspace_id", other_year}, {"name", name}});
  EXPECT_EQ(
      schema.failure_of([&] {
        // The label school_year is not given here, so the row repeats only the pair of year id and
        // name, and the message names that rule and not the one on the label.
        schema.insert("timetable_workspaces", {{"school_year_workspace_id", year}, {"name", name}});
      }),
      "UNIQUE constraint failed: timetable_workspaces.school_year_workspace_id, timetable_workspaces.name");
  // The year's label is a second key of the same rule.
  schema.insert("timetable_workspaces", {{"school_year", std::string("2026/2027")}, {"name", name}});
  // These two rows leave out school_year_workspace_id, which is nullable and so stays NULL. SQLite
  // treats NULLs as distinct in a unique constraint, so the rule on the year id does not apply and
  // the one on the label answers.
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("timetable_workspaces", {{"school_year", std::string("2026/2027")}, {"name", name}});
  }),
            "UNIQUE constraint failed: timetable_workspaces.school_year, timetable_workspaces.name");
}

TEST(TimetableLessonCards, PlacedCardCannotBeDeletedButAConflictMayNameAMissingCard) {
  InMemorySchemaDatabase schema;
  const std::int64_t card = schema.insert("timetable_lesson_cards");
  const std::int64_t placement = schema.insert("timetable_placements", {{"lesson_card_id", card}});
  const std::string delete_card = "DELETE FROM timetable_lesson_cards WHERE id = " + std::to_string(card);
  // With NO ACTION, SQLite refuses to remove a row that is still referenced, and the placement
  // refers to the card.
  EXPECT_EQ(schema.exec_failure(delete_card), "FOREIGN KEY constraint failed");

  // A conflict naming the card and its placement holds no foreign key: both can go, and a conflict may
  // name a card that never existed.
  schema.insert("timetable_conflicts", {{"lesson_card_id", card}, {"placement_id", placement}});
  schema.insert("timetable_conflicts", {{"lesson_card_id", std::int64_t{987654}}});
  schema.db().exec("DELETE FROM timetable_placements WHERE id = " + std::to_string(placement));
  // The same delete now succeeds: the placement was the only row holding a key to the card, and
  // the conflict that still names it does not count.
  EXPECT_EQ(schema.exec_failure(delete_card), "");
  // Both conflicts are left, so deleting the card and the placement did not cascade. Code that
  // reads conflicts must expect ids that lead nowhere.
  EXPECT_EQ(schema.db().execAndGet("SELECT COUNT(*) FROM timetable_conflicts").getInt(), 2);
}

// Every listed foreign key is enforced: a referenced row cannot be deleted until its referrer is gone.
TEST(SchemaDatabase, EveryForeignKeyKeepsItsParentUntilTheReferrerIsRemoved) {
  for (const TableDef& table : schema_tables()) {
    for (const ForeignKeyDef& fk : table.foreign_keys) {
      SCOPED_TRACE(table.name + "." + fk.columns.front() + " -> " + fk.ref_table);
      // A new database for each key keeps rows of earlier rounds from holding on to the parent or
      // clashing with the new ones.
      InMemorySchemaDatabase schema;
      const std::int64_t parent = schema.insert(fk.ref_table);
      // Only the key under test points at parent. Other required keys get new rows of their own,
      // even when they lead to the same table, as in schedule_target_class_links, so removing this
      // child frees the parent completely.
      const std::int64_t child = schema.insert(table.name, {{fk.columns.front(), parent}});
      // Uses rowid instead of a key column, because that is what insert() returns whatever the
      // table's primary key is.
      const std::string delete_parent =
          "DELETE FROM \"" + fk.ref_table + "\" WHERE rowid = " + std::to_string(parent);
      EXPECT_EQ(schema.exec_failure(delete_parent), "FOREIGN KEY constraint failed");
      schema.db().exec("DELETE FROM \"" + table.name + "\" WHERE rowid = " + std::to_string(child));
      EXPECT_EQ(schema.exec_failure(delete_parent), "");
      // And a reference to a row that does not exist is refused on insert.
      EXPECT_EQ(schema.failure_of([&] {
        // Ids start at 1 in a fresh database, so no row has this one. The remaining columns are
        // filled as usual, which leaves the foreign key as the reason for the refusal.
        schema.insert(table.name, {{fk.columns.front(), std::int64_t{987654}}});
      }),
                "FOREIGN KEY constraint failed");
    }
  }
}

TEST(SchemaDatabase, RowsTheSchemaAccepts) {
  // The inserts need no expectations: a refused row throws from insert() and fails the test. An
  // explicit Value{} keeps insert() from filling the column, so the row really is stored without
  // that reference.
  InMemorySchemaDatabase schema;
  // A field value without a source row.
  schema.insert("field_values", {{"source_record_id", Value{}}});
  // A schedule target linked to itself as its own class.
  const std::int64_t target = schema.insert("schedule_targets");
  // Both keys point to the same row. Nothing in the schema forbids that, so code that follows
  // these links must cope with a target that is its own class.
  schema.insert("schedule_target_class_links", {{"schedule_target_id", target}, {"class_target_id", target}});
  // A master-data row outside every project, and a registry import batch outside every project.
  schema.insert("kreta_master_data", {{"workspace_id", Value{}}});
  schema.insert("import_batches", {{"workspace_id", Value{}}});
  // Rows of a school-year table without a year (unassigned rows predate school years).
  schema.insert("students", {{"school_year_workspace_id", Value{}}});
  // A finding that names a person who is not there.
  schema.insert("data_quality_issues",
                {{"entity_type", std::string("student")}, {"entity_id", std::int64_t{42}}});
  EXPECT_EQ(schema.db().execAndGet("SELECT COUNT(*) FROM schedule_target_class_links").getInt(), 1);
}

TEST(SchemaDatabase, RowIdIsAssignedWhenIdIsLeftOut) {
  InMemorySchemaDatabase schema;
  const std::int64_t first = schema.insert("school_year_workspaces");
  const std::int64_t second = schema.insert("school_year_workspaces");
  // The table starts empty, so the rows get 1 and 2. SQLite normally takes the highest rowid plus
  // one, so without AUTOINCREMENT the id of a deleted last row can be used again.
  EXPECT_EQ(second, first + 1);
  // Selecting by rowid and getting the same number back as id shows that the two are one column.
  // Many tests use the result of insert() as a foreign key value and depend on this.
  EXPECT_EQ(schema.db()
                .execAndGet("SELECT id FROM school_year_workspaces WHERE rowid = " + std::to_string(second))
                .getInt64(),
            second);
}

TEST(SchemaDatabase, TextKeysAreRequiredAndUnique) {
  InMemorySchemaDatabase schema;
  schema.insert("app_settings", {{"key", std::string("school_year")}});
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("app_settings", {{"key", std::string("school_year")}});
  }),
            "UNIQUE constraint failed: app_settings.key");
  // This error depends on the NOT NULL in the column's declaration; being a primary key alone
  // would not stop SQLite from storing a NULL in a text key.
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("app_settings", {{"key", Value{}}});
  }),
            "NOT NULL constraint failed: app_settings.key");
  schema.insert("password_reset_requests", {{"request_id", std::string("r1")}});
  EXPECT_EQ(schema.failure_of([&] {
    schema.insert("password_reset_requests", {{"request_id", std::string("r1")}});
  }),
            "UNIQUE constraint failed: password_reset_requests.request_id");
  schema.insert("application_authentication", {{"installation_id", std::string("i1")}});
  EXPECT_EQ(schema.failure_of([&] {
    // The first row received the default id 1. Giving 2 here avoids a clash on the id, so the
    // unique index on installation_id is what refuses the row.
    schema.insert("application_authentication",
                  {{"id", std::int64_t{2}}, {"installation_id", std::string("i1")}});
  }),
            "UNIQUE constraint failed: application_authentication.installation_id");
}

}  // namespace
}  // namespace dorvas
