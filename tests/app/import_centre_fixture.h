#pragma once
// The import-centre tests' common ground: an installed application (setup completed, a password, the
// school year 2026/2027 selected) with a logged-in browser, KIR export workbooks as upload bytes, and
// readers of what a refusal must leave untouched (the backup log, the uploads folder, the row counts).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/kir_columns.h"
#include "app/models/schema.h"
#include "app/services/backups/backups.h"
#include "tests/support/http_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::testing {

using Overrides = std::map<std::string_view, Value>;

// Person n of a KIR export, free of findings, with `overrides` written over it (a missing Value leaves
// the cell empty).
inline std::vector<Value> kir_person_row(KirKind kind, int n, const Overrides& overrides = {}) {
  std::vector<Value> row;
  for (const KirColumn& column : column_map(kind)) {
    Value value = kir_sample_value(kind, column.field, n);
    if (column.field == "relationship_end_date") value = Value();  // an active person has no end date
    if (const auto it = overrides.find(column.field); it != overrides.end()) value = it->second;
    row.push_back(std::move(value));
  }
  return row;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The bytes of a workbook with the sheets given.
inline std::string workbook_bytes(const std::vector<FixtureSheet>& sheets) {
  TempDir folder;
  const std::filesystem::path path = folder.path() / "fixture.xlsx";
  write_xlsx(path, sheets);
  return read_bytes(path);
}

// A KIR export of `kind` with persons 1..`persons` under the full header (or the header of `fields`).
inline std::string kir_export(KirKind kind, int persons) {
  std::vector<std::vector<Value>> rows = {kir_header_row(kind)};
  for (int n = 1; n <= persons; ++n) rows.push_back(kir_person_row(kind, n));
  return workbook_bytes({{"Oldal1", rows}});
}

inline std::string kir_export_rows(KirKind kind, std::vector<std::vector<Value>> data_rows) {
  data_rows.insert(data_rows.begin(), kir_header_row(kind));
  return workbook_bytes({{"Oldal1", data_rows}});
}

class ImportCentreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    year_ = app_.add_school_year("2026/2027", true);
    browser_.log_in_as(SessionKind::authenticated);
  }

  Reply upload(std::string_view key, const std::string& filename, const std::string& content,
               const Fields& fields = {{"return_to", "imports"}}) {
    return browser_.post_multipart("/uploads/" + std::string(key), fields, {{"file", filename, content}});
  }

  Reply import(std::string_view key, const Fields& fields = {{"return_to", "imports"}}) {
    return browser_.post_form("/imports/" + std::string(key) + "/import", fields);
  }

  std::int64_t count(std::string_view table) {
    Session session = app_.db();
    return session.count(Query(require_table(table)).include_all_workspaces());
  }

  // Rows of every table but the settings (which hold the messages), committed state.
  std::map<std::string, std::int64_t> data_counts() {
    std::map<std::string, std::int64_t> counts;
    for (const TableDef& table : schema_tables())
      if (table.name != "app_settings") counts[table.name] = count(table.name);
    return counts;
  }

  std::string setting(std::string_view key) {
    Session session = app_.db();
    return get_setting(session, key);
  }

  std::string year_setting(std::string_view key) {
    Session session = app_.db();
    return get_setting(session, school_year_setting_key(year_, key));
  }

  std::vector<std::string> backup_reasons() {
    std::vector<std::string> reasons;
    for (const BackupLogEntry& entry : backup_log_entries(1000))
      reasons.insert(reasons.begin(), entry.reason);
    return reasons;
  }

  std::vector<std::string> uploaded_files() {
    std::vector<std::string> names;
    const std::filesystem::path folder = app_dirs().uploads_dir;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename());
    return names;
  }

  // The import centre's page; the one-shot message is consumed by it.
  Reply centre(std::string_view query = "") { return browser_.get("/imports" + std::string(query)); }

  TestApp app_;
  TestClient browser_ = app_.client();
  std::int64_t year_ = 0;
};

}  // namespace dorvas::testing
