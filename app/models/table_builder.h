#pragma once
// Shorthand for the table definition files of app/models (tables_*.cpp); nothing outside app/models
// includes it. A column starts nullable, without default and without index; the chained calls state what
// differs, so each table reads like its column list:
//   TableBuilder t("students", "Student");
//   t.id();
//   t.school_year_column();
//   t.varchar("full_name").indexed();
//   t.boolean("is_sni").not_null().default_to(false);

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/schema.h"

namespace dorvas::schema_detail {

class TableBuilder;

// Every call is out of line and takes plain arguments, so that the long definition files compile fast.

// Refers to one column of a TableBuilder by position, so it stays valid while more columns are added.
class ColumnBuilder {
 public:
  ColumnBuilder(TableDef& table, std::size_t index) : table_(&table), index_(index) {}

  ColumnBuilder& not_null();
  ColumnBuilder& indexed();       // plain ix_{table}_{column}
  ColumnBuilder& unique_index();  // unique ix_{table}_{column}
  // A foreign key from this column to `ref_table`.`ref_column` (NO ACTION).
  ColumnBuilder& references(std::string_view ref_table, std::string_view ref_column = "id");
  // DefaultKind::Constant, in the alternative of the column's type.
  ColumnBuilder& default_to(bool value);
  ColumnBuilder& default_to(std::int64_t value);
  ColumnBuilder& default_to(double value);
  ColumnBuilder& default_to(const char* value);
  ColumnBuilder& default_now();
  ColumnBuilder& default_now_on_change();
  ColumnBuilder& default_empty_object();
  ColumnBuilder& default_empty_list();

 private:
  ColumnBuilder& constant(Value value);
  ColumnDef& def() { return table_->columns[index_]; }
  TableDef* table_;
  std::size_t index_;
};

using Names = std::initializer_list<std::string_view>;

class TableBuilder {
 public:
  TableBuilder(std::string_view name, std::string_view entity);

  ColumnBuilder column(std::string_view name, SqlType type, int length = 0);
  ColumnBuilder integer(std::string_view name);
  ColumnBuilder varchar(std::string_view name, int length = 0);
  ColumnBuilder text(std::string_view name);
  ColumnBuilder boolean(std::string_view name);
  ColumnBuilder floating(std::string_view name);
  ColumnBuilder date(std::string_view name);
  ColumnBuilder datetime(std::string_view name);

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

  void primary_key(Names columns);
  void unique(std::string_view name, Names columns);
  void index(std::string_view name, Names columns);
  void unique_index(std::string_view name, Names columns, std::string_view where = {});
  void check(std::string_view name, std::string_view expression);

  TableDef build() &&;

 private:
  TableDef table_;
};

// The tables of each area, in creation order. schema_tables() concatenates them in this order.
std::vector<TableDef> registry_tables();   // settings, credentials, school years, sites, people, findings
std::vector<TableDef> source_tables();     // imported source rows and their reconciliation
std::vector<TableDef> timetable_tables();  // timetable master data, targets, cards, placements, conflicts

}  // namespace dorvas::schema_detail
