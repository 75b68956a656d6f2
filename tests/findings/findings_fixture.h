#pragma once
// A temporary database with the whole schema, two school years, and sessions pinned to one of them
// through a small scope policy that confines reads, updates and deletes of the school-year tables to
// the pinned year and stamps inserts with it (the behaviour the findings model relies on).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/db/session_info.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "tests/support/row_builders.h"
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

class PinnedYearPolicy : public ScopePolicy {
 public:
  void before_statement(Session& session, TableStatement& statement) const override {
    if (!statement.table->school_year_scoped || statement.include_all_workspaces) return;
    const auto year = session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID);
    if (!year) return;
    if (statement.kind == StatementKind::insert) {
      for (auto& [column, value] : statement.values) {
        if (column == "school_year_workspace_id") {
          if (is_null(value)) value = *year;
          return;
        }
      }
      statement.values.emplace_back("school_year_workspace_id", *year);
      return;
    }
    statement.conditions.push_back(Condition::eq("school_year_workspace_id", *year));
  }
};

class FindingsDatabase {
 public:
  FindingsDatabase() : path_(dir_.path() / "findings.db") {
    {
      std::string script = "BEGIN;";  // one transaction: one sync instead of one per statement
      for (const TableDef& table : schema_tables()) {
        for (const std::string& statement : table_ddl(table)) script += statement + ";";
      }
      sqlite_connection(path_).execute_script(script + "COMMIT;");
    }
    engine_ = create_sqlite_engine(path_);
    Session setup = session(std::nullopt);
    year_ = add_year(setup, "2025/2026");
    other_year_ = add_year(setup, "2026/2027");
    setup.commit();
  }

  // A session pinned to `year` (the first school year by default; nullopt: unpinned).
  Session session(std::optional<std::int64_t> year) const {
    Session s(engine_, std::make_shared<PinnedYearPolicy>());
    if (year) s.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, *year);
    return s;
  }
  Session session() const { return session(year_); }

  std::int64_t year() const { return year_; }
  std::int64_t other_year() const { return other_year_; }

  // Rows visible through a fresh raw connection, so only committed rows count.
  std::int64_t committed_count(const std::string& sql) const {
    Connection connection = sqlite_connection(path_, ReadOnly::yes);
    return std::get<std::int64_t>(connection.query(sql).front().at(0));
  }

 private:
  static std::int64_t add_year(Session& s, std::string label) {
    SchoolYearWorkspace year;
    year.institution_name = "Próba Iskola";
    year.school_year = std::move(label);
    return s.insert(require_table("school_year_workspaces"), to_insert_values(year));
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<Engine> engine_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
};

inline std::int64_t add_employee(Session& s, std::optional<std::string> education_id) {
  Employee employee;
  employee.education_id = std::move(education_id);
  employee.full_name = "Nagy Béla";
  return s.insert(require_table("employees"), to_insert_values(employee));
}

inline SourceRecord add_source_record(Session& s, std::int64_t import_source_id, std::string external_key,
                                      std::int64_t row_index, std::string raw_data_json = "{}") {
  SourceRecord row;
  row.import_source_id = import_source_id;
  row.external_key = std::move(external_key);
  row.education_id = "71234567890";
  row.row_index = row_index;
  row.raw_data_json = std::move(raw_data_json);
  row.id = s.insert(require_table("source_records"), to_insert_values(row));
  return row;
}

}  // namespace dorvas::testing
