#include "app/db/migrations/migration_journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/db/connection.h"
#include "app/db/migrations/migration_error.h"

namespace dorvas::migration_detail {
namespace {

// The one place a migration failure is sorted: each kind of failure has its journal category, and what is
// none of them is an unexpected error.
TEST(MigrationFailureCategory, SortsEachKindOfFailure) {
  struct Case {
    std::exception_ptr failure;
    std::string category;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(DatabaseMigrationError("migration_sequence_gap")), "migration_sequence_gap"},
      {std::make_exception_ptr(ForeignKeyEnforcementError(FOREIGN_KEY_PRAGMA_FAILED)),
       FOREIGN_KEY_PRAGMA_FAILED},
      {std::make_exception_ptr(DatabaseError("disk I/O error", SQLITE_IOERR, SQLITE_IOERR_WRITE)),
       "DatabaseError"},
      {std::make_exception_ptr(std::filesystem::filesystem_error(
           "cannot copy", std::make_error_code(std::errc::no_space_on_device))),
       "filesystem_error"},
      {std::make_exception_ptr(std::runtime_error("anything else")), "unexpected_error"},
      {std::make_exception_ptr(42), "unexpected_error"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_category(c.failure), c.category) << c.category;
}

}  // namespace
}  // namespace dorvas::migration_detail
