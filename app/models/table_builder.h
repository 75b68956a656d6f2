#pragma once
// Shorthand for the table definition files of app/models (tables_*.cpp); nothing outside app/models
// includes it. A column starts nullable, without default and without index; the chained calls state what
// differs, so each table reads like its column list:
//   TableBuilder t("students", "Student");
//   t.id();
//   t.school_year_column();
//   t.varchar("full_name").indexed();
//   t.boolean("is_sni").not_null().default_to(false);

#include <string>
#include <vector>

#include "app/models/schema.h"

namespace dorvas::schema_detail {

class TableBuilder;

// Refers to one column of a TableBuilder by position, so it stays valid while more columns are added.
class ColumnBuilder {
 public:
  ColumnBuilder(TableDef& table, std::size_t index) : table_(&table), index_(index) {}

  ColumnBuilder& not_null();
  ColumnBuilder& indexed();       // plain ix_{table}_{column}
  ColumnBuilder& unique_index();  // unique ix_{table}_{column}
  // A foreign key from this column to `ref_table`.`ref_column` (NO ACTION).
  ColumnBuilder& references(const std::string& ref_table, const std::string& ref_column = "id");
  ColumnBuilder& default_to(Value value);  // DefaultKind::Constant
  ColumnBuilder& default_now();
  ColumnBuilder& default_now_on_change();
  ColumnBuilder& default_empty_object();
  ColumnBuilder& default_empty_list();

 private:
  ColumnDef& def() { return table_->columns[index_]; }
  TableDef* table_;
  std::size_t index_;
};

class TableBuilder {
 public:
  TableBuilder(std::string name, std::string entity);

  ColumnBuilder column(std::string name, SqlType type, int length = 0);
  ColumnBuilder integer(std::string name) { return column(std::move(name), SqlType::Integer); }
  ColumnBuilder varchar(std::string name, int length = 0) {
    return column(std::move(name), SqlType::Varchar, length);
  }
  ColumnBuilder text(std::string name) { return column(std::move(name), SqlType::Text); }
  ColumnBuilder boolean(std::string name) { return column(std::move(name), SqlType::Boolean); }
  ColumnBuilder floating(std::string name) { return column(std::move(name), SqlType::Float); }
  ColumnBuilder date(std::string name) { return column(std::move(name), SqlType::Date); }
  ColumnBuilder datetime(std::string name) { return column(std::move(name), SqlType::DateTime); }

  // `id` INTEGER NOT NULL, the primary key (SQLite's row id).
  ColumnBuilder id();
  // `school_year_workspace_id` → school_year_workspaces.id, indexed, nullable; marks the table scoped.
  ColumnBuilder school_year_column();
  // `workspace_id` → timetable_workspaces.id, indexed, nullable; marks the table a project table.
  ColumnBuilder project_column();
  // `created_at` DATETIME NOT NULL, now at insert.
  ColumnBuilder created_at();
  // `updated_at` DATETIME NOT NULL, now at insert and at every change.
  ColumnBuilder updated_at();

  void primary_key(std::vector<std::string> columns);
  void unique(std::string name, std::vector<std::string> columns);
  void index(std::string name, std::vector<std::string> columns);
  void unique_index(std::string name, std::vector<std::string> columns, std::string where = {});
  void check(std::string name, std::string expression);

  TableDef build() && { return std::move(table_); }

 private:
  TableDef table_;
};

// The tables of each area, in creation order. schema_tables() concatenates them in this order.
std::vector<TableDef> registry_tables();   // settings, credentials, school years, sites, people, findings
std::vector<TableDef> source_tables();     // imported source rows and their reconciliation
std::vector<TableDef> timetable_tables();  // timetable master data, targets, cards, placements, conflicts

}  // namespace dorvas::schema_detail
