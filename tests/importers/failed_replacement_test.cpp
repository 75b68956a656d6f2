/*
 * Checks what record_failed_replacement leaves in import_batches when a file could not be
 * imported. The fixture seeds one school year through an unscoped session and commits it; each
 * test then opens a session for that year and makes its calls. Results are read through the
 * database fixture and not through the session, so the first test sees a row only if the function
 * committed it.
 */
#include "app/importers/failed_replacement.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/db/connection.h"
#include "app/db/query.h"
#include "app/models/schema.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::SchemaDatabase;

class FailedReplacementTest : public ::testing::Test {
 protected:
  FailedReplacementTest() {
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2025/2026");
    // The tests open their own sessions on this year, so it has to be committed first.
    seed.commit();
  }

  // Ordered by id, so rows[n] belongs to the n-th call. The assertions read columns by their place
  // in this list: 4 is file_size, 8 the year.
  std::vector<Row> batches() const {
    return db_.committed(
        "SELECT export_type, filename, original_path, stored_path, file_size, row_count, error_count, "
        "status, "
        "school_year_workspace_id FROM import_batches ORDER BY id");
  }

  SchemaDatabase db_;
  testing::TempDir files_;
  std::int64_t year_ = 0;
};

TEST_F(FailedReplacementTest, RecordsTheAttemptInTheSessionsYearAndCommitsIt) {
  const std::filesystem::path pending = files_.path() / "kreta_20260101_101500_tanulok.xlsx";
  std::ofstream(pending, std::ios::binary) << "12345";
  const std::filesystem::path vanished = files_.path() / "gone.xlsx";
  Session session = db_.session(year_);
  record_failed_replacement(session, "kreta_students", pending);
  record_failed_replacement(session, "student", vanished);
  // Joining an empty name leaves a path ending in a separator, whose filename() is empty.
  record_failed_replacement(session, "student", files_.path() / "");

  const std::vector<Row> rows = batches();
  ASSERT_EQ(rows.size(), 3u);
  const auto text = [](const Value& value) { return std::get<std::string>(value); };
  const auto number = [](const Value& value) { return std::get<std::int64_t>(value); };
  EXPECT_EQ(text(rows[0].at(0)), "kreta_students");
  EXPECT_EQ(text(rows[0].at(1)), "kreta_20260101_101500_tanulok.xlsx");
  EXPECT_EQ(text(rows[0].at(2)), pending.string());
  EXPECT_EQ(text(rows[0].at(3)), pending.string());
  EXPECT_EQ(number(rows[0].at(4)), 5);
  EXPECT_EQ(number(rows[0].at(5)), 0);
  EXPECT_EQ(number(rows[0].at(6)), 1);
  EXPECT_EQ(text(rows[0].at(7)), "Feldolgozás sikertelen");
  EXPECT_EQ(number(rows[0].at(8)), year_);
  EXPECT_EQ(number(rows[1].at(4)), 0) << "a file that is gone has no size";
  EXPECT_EQ(text(rows[2].at(1)), "export.xlsx") << "a path without a file name";
}

TEST_F(FailedReplacementTest, AFailureToRecordIsSwallowedAndLeavesTheSessionUsable) {
  // Dropped before the session opens, so the insert has no table to go to.
  sqlite_connection(db_.path()).execute_script("DROP TABLE import_batches;");
  Session session = db_.session(year_);
  EXPECT_NO_THROW(record_failed_replacement(session, "student", files_.path() / "x.xlsx"));
  EXPECT_FALSE(session.in_transaction()) << "the failed attempt was rolled back";
  EXPECT_NO_THROW(session.count(Query(require_table("school_year_workspaces"))));
}

}  // namespace
}  // namespace dorvas
