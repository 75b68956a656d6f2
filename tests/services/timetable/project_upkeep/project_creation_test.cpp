/*
 * Creates and starts timetable projects through one call and checks the answer against what the
 * database holds afterwards. A table of requests runs through create_and_start_workspace one by
 * one, each in a session of its own, and the returned status, message and project are compared
 * with the committed data. The cases share one database, so a project made by an earlier row is
 * still there for the later ones. A second test checks that a school year's access error leaves
 * the call as an exception instead of becoming a refused status.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/db/settings.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// A project whose mode builds from sources waits for them; a refusal is told with its text, rolled back
// together with what the request left pending, and creates nothing.
TEST_F(TimetableProjectTest, CreatingAndStartingAProjectTellsWhereItStands) {
  {
    Session s = session();
    // The last case asks for "TAVASZ" and is refused as a duplicate: names are compared without
    // regard to letter case.
    create_workspace(s, "Tavasz", "manual_empty");
  }
  struct Case {
    std::string name;
    std::string mode;
    ProjectCreationStatus status;
    std::string message;         // the refusal's
    std::string project_status;  // of the created project
  };
  const Case cases[] = {
      {"Üres", "manual_empty", ProjectCreationStatus::opened, "", "ready"},
      {"Forrásokból", "kreta_imports", ProjectCreationStatus::waiting_for_sources, "", "awaiting_imports"},
      {"Meglévőből", "existing_export", ProjectCreationStatus::waiting_for_sources, "",
       "awaiting_existing_export"},
      {" ", "manual_empty", ProjectCreationStatus::refused, std::string(workspace_messages::NAME_REQUIRED),
       ""},
      {"Új", "bogus", ProjectCreationStatus::refused, std::string(workspace_messages::INVALID_MODE), ""},
      {"TAVASZ", "kreta_imports", ProjectCreationStatus::refused,
       std::string(workspace_messages::DUPLICATE_NAME), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.mode);
    // Taken before the probe is written, so for a refused case the comparison covers the probe as
    // well as a half-made project.
    const auto before = snapshot();
    Session s = session();
    write_setting(s, "probe", c.name);  // pending in the request's transaction
    const ProjectCreation created = create_and_start_workspace(s, c.name, c.mode);
    EXPECT_EQ(created.status, c.status);
    EXPECT_EQ(created.message, c.message);
    EXPECT_FALSE(s.in_transaction());
    if (c.status == ProjectCreationStatus::refused) {
      EXPECT_FALSE(created.project);
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    ASSERT_TRUE(created.project);
    EXPECT_EQ(created.project->status, c.project_status);
    EXPECT_EQ(committed_setting(active_key()), std::to_string(created.project->id));
  }
}

TEST_F(TimetableProjectTest, CreatingAndStartingPassesTheSchoolYearGuardOn) {
  std::int64_t open_year = 0;
  {
    // The year must exist before a session can be bound to its id.
    Session seed = db_.unscoped_session();
    open_year = testing::add_school_year(seed, "2027/2028", false);
    seed.commit();
  }
  Session s = db_.session(open_year);
  EXPECT_THROW(create_and_start_workspace(s, "Tavasz", "manual_empty"), WorkspaceAccessError);
}

}  // namespace
}  // namespace dorvas
