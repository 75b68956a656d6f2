/*
 * Fills a row struct with fixed placeholder values around the caller's own, inserts it through the
 * caller's session and gives back the new id.
 */
#include "tests/support/row_builders.h"

#include <utility>

#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"

namespace dorvas::testing {

std::int64_t add_student(Session& s, std::optional<std::string> education_id, std::string full_name,
                         std::optional<std::int64_t> age) {
  Student student;
  student.education_id = std::move(education_id);
  student.full_name = std::move(full_name);
  // The date is fixed and not worked out from `age`, so a test can pass an age, or none, that does
  // not fit it.
  student.birth_date = Date{2015, 3, 4};
  student.age = age;
  return s.insert(require_table("students"), to_insert_values(student));
}

std::int64_t add_import_source(Session& s, std::string source_key) {
  ImportSource source;
  source.source_key = std::move(source_key);
  source.source_name = "Forrás";
  source.filename = "forras.xlsx";
  source.stored_path = "/tmp/forras.xlsx";
  return s.insert(require_table("import_sources"), to_insert_values(source));
}

}  // namespace dorvas::testing
