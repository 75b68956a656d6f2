#pragma once
// An application folder in a temporary directory (LOCALAPPDATA points at it while the fixture lives), a
// database of the whole schema with two school years, and readers for the written workbooks.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/db/session.h"
#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "tests/support/app_home.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::testing {

class ExportEnvironment {
 public:
  ExportEnvironment() {
    Session seed = db_.unscoped_session();
    year_ = add_school_year(seed, "2025/2026");
    other_year_ = add_school_year(seed, "2026/2027");
    seed.commit();
  }
  ExportEnvironment(const ExportEnvironment&) = delete;
  ExportEnvironment& operator=(const ExportEnvironment&) = delete;

  Session session() const { return db_.session(year_); }
  Session other_year_session() const { return db_.session(other_year_); }
  const SchemaDatabase& db() const { return db_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::int64_t year() const { return year_; }

  void set_export_folder(const std::string& value) const {
    Session s = db_.unscoped_session();
    set_setting(s, "default_export_folder", value);
  }

  // The committed export log rows of the school year, oldest first (read through a fresh session, so
  // only committed rows are seen).
  std::vector<ExportLog> committed_logs() const {
    Session reader = db_.unscoped_session();
    std::vector<ExportLog> logs;
    for (const Row& row : reader.select(Query(require_table("export_logs"))
                                            .where_eq("school_year_workspace_id", year_)
                                            .order_by("id"))) {
      logs.push_back(from_row<ExportLog>(row.values()));
    }
    return logs;
  }

 private:
  TempAppHome home_;  // first: the folder is set before the database and outlives it
  SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
};

inline std::int64_t add_finding(Session& session, DataQualityIssue finding) {
  if (finding.title.empty()) finding.title = "cím";
  if (finding.description.empty()) finding.description = "leírás";
  return session.insert(require_table("data_quality_issues"), to_insert_values(finding));
}

inline DataQualityIssue finding_of(std::string entity_type, std::string check_key, std::string severity,
                                   std::string status = "Hiba", std::string title = "cím") {
  DataQualityIssue finding;
  finding.entity_type = std::move(entity_type);
  finding.entity_id = 1;
  finding.check_key = std::move(check_key);
  finding.severity = std::move(severity);
  finding.status = std::move(status);
  finding.title = std::move(title);
  return finding;
}

// Every row of the first sheet, cells as read back.
inline std::vector<std::vector<Value>> read_first_sheet(const std::filesystem::path& path) {
  xlsx::Workbook workbook(path);
  xlsx::SheetReader reader = workbook.open_sheet(0);
  std::vector<std::vector<Value>> rows;
  while (xlsx::Row* row = reader.next()) rows.push_back(testing::row_values(*row));
  return rows;
}

inline std::string text_of(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

// text_of each cell of a row.
inline std::vector<std::string> texts(const std::vector<Value>& row) {
  std::vector<std::string> out;
  for (const Value& cell : row) out.push_back(text_of(cell));
  return out;
}

}  // namespace dorvas::testing
