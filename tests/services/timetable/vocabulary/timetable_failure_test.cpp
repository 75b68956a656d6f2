#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

// What the caller's failure branch was given; none when the work's own result came back.
struct Sorted {
  std::string result;
  std::optional<TimetableFailure> failure;
};

Sorted sort_failure_of(const std::function<std::string()>& work) {
  Sorted sorted;
  sorted.result = unless_timetable_failure(work, [&](TimetableFailure failure) {
    sorted.failure = failure;
    return std::string("failed");
  });
  return sorted;
}

TEST(UnlessTimetableFailure, ARefusalAndAFaultBecomeTheCallersOutcome) {
  struct Case {
    const char* name;
    std::function<std::string()> work;
    std::string result;
    std::optional<TimetableFailureKind> kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"done", [] { return std::string("done"); }, "done", std::nullopt, ""},
      {"refused", []() -> std::string { throw TimetableError("Az órarend neve kötelező."); }, "failed",
       TimetableFailureKind::refused, "Az órarend neve kötelező."},
      {"fault", []() -> std::string { throw std::runtime_error("disk I/O error"); }, "failed",
       TimetableFailureKind::fault, "disk I/O error"},
      // Another refusal of the program is no refusal of the timetable: its text is not shown as one.
      {"other refusal", []() -> std::string { throw DorvasError("máshonnan"); }, "failed",
       TimetableFailureKind::fault, "máshonnan"},
      {"database", []() -> std::string { throw DatabaseError("database is locked", 5, 5); }, "failed",
       TimetableFailureKind::fault, "database is locked"},
  };
  for (const Case& c : cases) {
    const Sorted sorted = sort_failure_of(c.work);
    EXPECT_EQ(sorted.result, c.result) << c.name;
    ASSERT_EQ(sorted.failure.has_value(), c.kind.has_value()) << c.name;
    if (!c.kind) continue;
    EXPECT_EQ(sorted.failure->kind, *c.kind) << c.name;
    EXPECT_EQ(sorted.failure->message, c.message) << c.name;
  }
}

// The school year's guard is answered by the web layer alike for every page, so it is never an outcome.
TEST(UnlessTimetableFailure, TheSchoolYearGuardAndWhatIsNoExceptionPassOn) {
  EXPECT_THROW(sort_failure_of([]() -> std::string { throw WorkspaceAccessError::setup_incomplete(); }),
               WorkspaceAccessError);
  EXPECT_THROW(sort_failure_of([]() -> std::string { throw 7; }), int);
}

}  // namespace
}  // namespace dorvas
