#pragma once
// A schema database with one school year whose setup is completed, for the timetable project tests.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/support/db_fixture.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas::testing {

class TimetableProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session seed = db_.unscoped_session();
    year_ = add_school_year(seed, "2026/2027");
    seed.commit();
  }

  Session session() const { return db_.session(year_); }

  // Every committed row of every table, in row order: equal snapshots mean nothing changed.
  std::map<std::string, std::vector<std::vector<Value>>> snapshot() const {
    std::map<std::string, std::vector<std::vector<Value>>> tables;
    for (const TableDef& table : schema_tables()) {
      auto& rows = tables[table.name];
      for (const Row& row : db_.committed("SELECT * FROM \"" + table.name + "\" ORDER BY rowid"))
        rows.push_back(row.values());
    }
    return tables;
  }

  std::int64_t committed_int(const std::string& sql, const std::vector<Value>& params = {}) const {
    return std::get<std::int64_t>(db_.committed(sql, params).at(0).at(0));
  }

  std::optional<std::string> committed_setting(const std::string& key) const {
    const auto rows = db_.committed("SELECT value FROM app_settings WHERE key = ?", {key});
    if (rows.empty()) return std::nullopt;
    const auto* text = std::get_if<std::string>(&rows[0].at(0));
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  // The group keys the conflict counts of a test keep, as the application keeps its one.
  IssueGroupKeys group_keys_;

  std::string active_key() const { return "active_timetable_workspace_id:" + std::to_string(year_); }

  // An import batch of the project, committed by the caller.
  std::int64_t add_batch(Session& s, std::int64_t project, std::string key, std::string status = "Importálva",
                         std::int64_t rows = 10, std::int64_t imported = 10,
                         DateTime created = DateTime{{2026, 9, 1}, 8, 15, 0, 0}) const {
    ImportBatch batch;
    batch.workspace_id = project;
    batch.export_type = std::move(key);
    batch.filename = batch.export_type + ".xlsx";
    batch.stored_path = "/stored/" + batch.filename;
    batch.row_count = rows;
    batch.imported_count = imported;
    batch.status = std::move(status);
    batch.created_at = created;
    return s.insert(require_table("import_batches"), to_insert_values(batch));
  }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
};

}  // namespace dorvas::testing
