/*
 * Lists the columns that older tables may lack and answers whether a given column is one of them.
 * build_retrofit_columns fills the table once, first with the entries that have their own column
 * lists, then with two groups that share one. is_retrofit_column searches the same table that
 * retrofit_columns hands out, so both work from one list.
 */
#include "app/db/migrations/retrofit_columns.h"

namespace dorvas {

namespace {

std::vector<RetrofitTable> build_retrofit_columns() {
  // Neither column has a default, so rows that exist when they are added hold NULL there.
  const std::vector<RetrofitColumn> project_and_year = {{"workspace_id", "INTEGER"},
                                                        {"school_year_workspace_id", "INTEGER"}};
  const std::vector<RetrofitColumn> year_only = {{"school_year_workspace_id", "INTEGER"}};

  // Both the entries and the columns within them keep this order. SQLite gives existing rows the
  // default of an added column: an old lesson card reads 1 for weekly_hours, 0 for is_locked and
  // NULL for series_id. No definition says NOT NULL, which SQLite would refuse to add without a
  // non-null default.
  std::vector<RetrofitTable> tables = {
      {"timetable_lesson_cards",
       {{"teacher_id", "INTEGER"},
        {"subject_id", "INTEGER"},
        {"schedule_target_id", "INTEGER"},
        {"parallel_block_id", "INTEGER"},
        {"preferred_room_id", "INTEGER"},
        {"room_type", "VARCHAR"},
        {"weekly_hours", "FLOAT DEFAULT 1"},
        {"lesson_length", "FLOAT DEFAULT 1"},
        {"default_week_type", "VARCHAR DEFAULT 'Minden héten'"},
        {"is_locked", "BOOLEAN DEFAULT 0"},
        {"is_placed", "BOOLEAN DEFAULT 0"},
        {"source_row", "INTEGER"},
        {"source_column", "VARCHAR"},
        {"frequency", "VARCHAR(24) DEFAULT 'weekly'"},
        {"week_assignment", "VARCHAR(16) DEFAULT 'unassigned'"},
        {"series_id", "VARCHAR(64)"},
        {"school_year_workspace_id", "INTEGER"}}},
      {"timetable_teaching_assignments",
       {{"schedule_target_id", "INTEGER"},
        {"workspace_id", "INTEGER"},
        {"school_year_workspace_id", "INTEGER"}}},
      {"timetable_placements",
       {{"schedule_target_id", "INTEGER"},
        {"workspace_id", "INTEGER"},
        {"school_year_workspace_id", "INTEGER"}}},
      {"data_quality_issues", {{"status", "VARCHAR DEFAULT 'Új'"}, {"school_year_workspace_id", "INTEGER"}}},
      {"timetable_conflicts", project_and_year},
      {"export_logs", project_and_year},
      {"timetable_workspaces",
       {{"legacy_reimport_required", "BOOLEAN DEFAULT 0"}, {"school_year_workspace_id", "INTEGER"}}},
  };
  // These tables get both columns, workspace_id first.
  for (const char* table :
       {"import_batches", "import_sources", "source_records", "kreta_master_data", "schedule_targets",
        "target_memberships", "schedule_target_class_links", "parallel_blocks", "parallel_block_items"}) {
    tables.push_back({table, project_and_year});
  }
  // These get the school year column alone, so workspace_id is not accepted as a retrofit column
  // of "students".
  for (const char* table : {"students", "employees", "student_source_links", "employee_source_links",
                            "field_values", "field_conflicts", "entity_merge_suggestions"}) {
    tables.push_back({table, year_only});
  }
  return tables;
}

}  // namespace

const std::vector<RetrofitTable>& retrofit_columns() {
  static const std::vector<RetrofitTable> tables = build_retrofit_columns();
  return tables;
}

// Compares names exactly, including case, although SQLite itself ignores case in names.
// ("export_logs", "workspace_id") gives true, ("students", "workspace_id") false, and an unknown
// table false.
bool is_retrofit_column(std::string_view table, std::string_view column) {
  for (const RetrofitTable& entry : retrofit_columns()) {
    if (entry.table != table) continue;
    for (const RetrofitColumn& c : entry.columns) {
      if (c.name == column) return true;
    }
  }
  return false;
}

}  // namespace dorvas
