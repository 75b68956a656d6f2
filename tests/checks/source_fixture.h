/*
 * Gives a test a committed database with two school years and a temporary folder for workbooks. A
 * test typically writes a workbook under one of the header rows, imports it, and then reads back
 * the committed state. The methods that add rows open their own session on the first year and
 * commit before they return, so a later session or committed read sees their work. A test that
 * holds its own session must commit it before scalar(), rows() or dump() can show its changes.
 * Comparing two dumps shows whether a step changed anything at all.
 */
#pragma once
// A school year with the whole schema for the tests of the source import and the reconciliation: fixture
// workbooks of the generic sources, persons and KIR batches seeded directly, and a byte-exact dump of
// every table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/text_form.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/services/import_registry/source_import.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas::testing {

using SheetRows = std::vector<std::vector<Value>>;

// Header rows of the generic sources, as the source systems write them.
inline std::vector<Value> kreta_students_header() {
  return {std::string("Oktatási azonosító"),
          std::string("Neve"),
          std::string("Osztály"),
          std::string("Tankötelezett"),
          std::string("Anyja születési neve"),
          std::string("Születési hely"),
          std::string("Születési idő")};
}
// Cells of a data row must follow this order, as a sheet row is matched to its header by position.
// The name column here is headed as the birth name, while the KRETA student header has a plain
// name column.
inline std::vector<Value> kirstat_header() {
  return {std::string("Oktatási azonosító"),
          std::string("Születési neve"),
          std::string("Anyja születési neve"),
          std::string("Születési dátuma"),
          std::string("Neme"),
          std::string("Évfolyam neve"),
          std::string("Feladatellátási hely"),
          std::string("Sajátos nevelési igényű"),
          std::string("Beilleszkedési nehézség"),
          std::string("Egyéni munkarend"),
          std::string("Vendégtanuló")};
}
// Two people share a row: the first two columns belong to the pupil, the other four to the
// guardian.
inline std::vector<Value> guardian_header() {
  return {std::string("Oktatási azonosító"),
          std::string("Tanuló neve"),
          std::string("Szülő, törvényes képviselő neve"),
          std::string("Rokonság foka"),
          std::string("Értesítési telefonszám"),
          std::string("Értesítési e-mail cím")};
}
inline std::vector<Value> kreta_employees_header() {
  return {std::string("Oktatási azonosító"),
          std::string("Alkalmazott neve"),
          std::string("Munkakör"),
          std::string("Foglalkoztatási jogviszony"),
          std::string("Pedagógus heti óraszáma"),
          std::string("Anyja születési neve"),
          std::string("Születési idő"),
          std::string("Neme")};
}
// The name is split into family name and given name here, while the employee header above holds it
// in one column.
inline std::vector<Value> employee_contacts_header() {
  return {std::string("Pedagógus oktatási azonosító"), std::string("Vezetékneve"), std::string("Utóneve"),
          std::string("Magán e-mail cím"), std::string("Mobil telefonszám")};
}

class SourceFixture {
 public:
  SourceFixture() {
    // The years do not exist yet, so there is no id to pin a session to; the unscoped session
    // creates them.
    Session seed = db_.unscoped_session();
    year_ = add_school_year(seed, "2025/2026");
    other_year_ = add_school_year(seed, "2026/2027");
    seed.commit();
  }

  Session session() const { return db_.session(year_); }
  std::int64_t year() const { return year_; }
  std::int64_t other_year() const { return other_year_; }
  const SchemaDatabase& db() const { return db_; }

  // A workbook whose first sheet holds `rows`; `more_sheets` names empty sheets after it.
  std::filesystem::path workbook(const std::string& name, const std::string& sheet, SheetRows rows,
                                 const std::vector<std::string>& more_sheets = {}) {
    const std::filesystem::path path = files_.path() / name;
    // The sheet with the rows goes in first, so a sheet named in more_sheets never comes before
    // it.
    std::vector<FixtureSheet> sheets = {{sheet, std::move(rows)}};
    for (const std::string& more : more_sheets) sheets.push_back({more, {}});
    write_xlsx(path, sheets);
    return path;
  }

  // Runs in a session of its own and commits, so calling it twice acts like two separate imports
  // of the same or a changed file. Merging has to be asked for.
  SourceImportResult import(const std::filesystem::path& path, std::string_view key,
                            Merge merge = Merge::no) {
    Session s = session();
    return import_generic_source(s, path, key, Commit::yes, merge);
  }

  // A student (committed) without an import batch: a KIR student of earlier data.
  std::int64_t student(std::optional<std::string> education_id, std::string full_name,
                       Assignments extra = {}) {
    Session s = session();
    Student row;
    row.education_id = std::move(education_id);
    row.full_name = std::move(full_name);
    ColumnValues values = to_insert_values(row);
    // The row was never given a school year, so its unset value is taken out of the insert, which
    // runs in a session pinned to year_.
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    const std::int64_t id = s.insert(require_table("students"), values);
    // The extra columns are written as an update of the new row, so they can also override what
    // the insert set. Both steps share one commit, and no reader sees the row half filled.
    if (!extra.empty()) s.update_row(require_table("students"), id, extra);
    s.commit();
    return id;
  }

  // Works as student() does, on the employees table: insert without the year column, update with
  // the extras, then one commit.
  std::int64_t employee(std::optional<std::string> education_id, std::string full_name,
                        Assignments extra = {}) {
    Session s = session();
    Employee row;
    row.education_id = std::move(education_id);
    row.full_name = std::move(full_name);
    ColumnValues values = to_insert_values(row);
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    const std::int64_t id = s.insert(require_table("employees"), values);
    if (!extra.empty()) s.update_row(require_table("employees"), id, extra);
    s.commit();
    return id;
  }

  // A successful global KIR batch of `kind` ("student" or "employee") with its import source.
  std::int64_t kir_batch(const std::string& kind) {
    Session s = session();
    ImportBatch batch;
    batch.export_type = kind;
    batch.filename = kind + ".xlsx";
    // Only a text in the row; no file is created at this path.
    batch.stored_path = "/tmp/" + kind + ".xlsx";
    batch.row_count = 1;
    batch.imported_count = 1;
    batch.status = "Importálva";
    ColumnValues values = to_insert_values(batch);
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    // The new id goes back into the batch because the next call receives the batch and has to
    // refer to the stored row.
    batch.id = s.insert(require_table("import_batches"), values);
    // This call also commits the batch inserted above; there is no other commit in this method.
    record_import_source_metadata(s, batch, std::nullopt, Commit::yes);
    return batch.id;
  }

  // The single whole number (or 0) that `sql` selects from the committed state.
  std::int64_t scalar(const std::string& sql, const std::vector<Value>& params = {}) const {
    const auto rows = db_.committed(sql, params);
    // An aggregate such as SUM over no rows still returns one row, holding NULL, so both the empty
    // result and the NULL have to count as 0.
    if (rows.empty() || is_null(rows.front().at(0))) return 0;
    return std::get<std::int64_t>(rows.front().at(0));
  }

  std::vector<Row> rows(const std::string& sql, const std::vector<Value>& params = {}) const {
    return db_.committed(sql, params);
  }

  // Every committed row of every table, every column in its stored form: equal dumps mean equal bytes.
  std::string dump() const {
    std::string out;
    for (const TableDef& table : schema_tables()) {
      // The heading is written for an empty table too, so each table has its place in the dump.
      out += "== " + table.name + "\n";
      // Without the ORDER BY, SQLite promises no row order, and two dumps of the same data could
      // differ.
      for (const Row& row : db_.committed("SELECT * FROM " + table.name + " ORDER BY rowid")) {
        for (const Value& value : row.values()) out += describe_value(value) + "|";
        out += "\n";
      }
    }
    return out;
  }

 private:
  SchemaDatabase db_;
  TempDir files_;
  std::int64_t year_ = 0;
  // The methods here open no session on this year, so a test can use it to look for rows that
  // landed in the wrong year.
  std::int64_t other_year_ = 0;
};

}  // namespace dorvas::testing
