#pragma once
// A database with the whole schema, two school years and sessions with the program's school-year scope
// policy, for the tests of the quality rules and the KIR import; plus small row builders.

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "tests/support/db_fixture.h"
#include "tests/support/row_builders.h"

namespace dorvas::testing {

class RegistryDatabase {
 public:
  // Both years have their setup completed unless told otherwise (timetable rows need it).
  explicit RegistryDatabase(bool setup_completed = true) {
    Session seed = db_.unscoped_session();
    year_ = add_school_year(seed, "2025/2026", setup_completed);
    other_year_ = add_school_year(seed, "2026/2027", true);
    seed.commit();
  }

  // A session pinned to `year` (the first school year by default).
  Session session(std::optional<std::int64_t> year) const { return db_.session(year); }
  Session session() const { return db_.session(year_); }

  std::int64_t year() const { return year_; }
  std::int64_t other_year() const { return other_year_; }

  // The single whole number that `sql` selects, from the committed state.
  std::int64_t committed_count(const std::string& sql) const {
    const auto rows = db_.committed(sql);
    return rows.empty() || is_null(rows.front().at(0)) ? 0 : std::get<std::int64_t>(rows.front().at(0));
  }

 private:
  SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
};

inline std::int64_t add_source_record(Session& s, std::int64_t import_source_id, std::string education_id) {
  SourceRecord row;
  row.import_source_id = import_source_id;
  row.external_key = education_id;
  row.education_id = std::move(education_id);
  row.row_index = 2;
  return s.insert(require_table("source_records"), to_insert_values(row));
}

}  // namespace dorvas::testing
