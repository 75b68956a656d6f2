#pragma once
// Databases with the whole schema for tests, and rows built from the schema description.
//
//   SchemaDatabase db;                                   // temporary file, all 28 tables, an engine
//   Session seed = db.unscoped_session();                // no scope policy: seeds and checks
//   const auto year = add_school_year(seed, "2026/2027");
//   const auto id = insert_minimal_row(seed, require_table("students"), year);
//   Session session = db.session(year);                  // the program's policy, pinned to `year`

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/models/schema.h"
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

// A database file in a fresh temporary folder holding every table of the schema description (table_ddl,
// in creation order), and an engine on it that enforces foreign keys.
class SchemaDatabase {
 public:
  SchemaDatabase();

  const std::filesystem::path& path() const { return path_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }

  // A session with the school-year scope policy; pinned to `school_year` when one is given.
  Session session(std::optional<std::int64_t> school_year = std::nullopt) const;
  // A session without any scope policy.
  Session unscoped_session() const;

  // The rows of `sql` read through a fresh read-only connection, so only committed data are seen.
  std::vector<Row> committed(const std::string& sql, const std::vector<Value>& params = {}) const;

  // The number of committed rows of `table` (a fresh read-only connection); with `school_year`, only
  // those of that year, and with kUnassigned only those without a year.
  static constexpr std::int64_t kUnassigned = -1;
  std::int64_t committed_count(std::string_view table,
                               std::optional<std::int64_t> school_year = std::nullopt) const;

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<Engine> engine_;
};

// Creates every table of the schema description in the database at `path` (created when missing).
void create_schema(const std::filesystem::path& path);

// Inserts a school year with the label, an institution name and the three completion flags all set to
// `setup_completed`; returns its id. Does not commit.
std::int64_t add_school_year(Session& session, const std::string& label, bool setup_completed = true);

// Inserts a minimal valid row into `table` through `session` and returns its id. Columns given in
// `values` are taken as they are. Otherwise every not-null column without a default gets a value of its
// type (texts unique within the process, whole numbers 1, dates 2026-09-01), every not-null foreign key
// a minimal row of the referenced table inserted first the same way (for the same year), nullable columns
// stay NULL, and school_year_workspace_id is `school_year` when one is given, else left out (so a pinned
// session stamps it). Does not commit.
std::int64_t insert_minimal_row(Session& session, const TableDef& table,
                                std::optional<std::int64_t> school_year, Assignments values = {});

}  // namespace dorvas::testing
