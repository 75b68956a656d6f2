#include <gtest/gtest.h>

#include <string>

#include "app/models/schema.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// The outcome of an action in one project is told on that project's pages, not on another's.
TEST_F(TimetableProjectTest, ALastMessageIsShownOnlyInItsOwnProject) {
  std::int64_t first = 0;
  std::int64_t second = 0;
  {
    Session s = session();
    first = create_workspace(s, "Első", "manual_empty").id;
    second = create_workspace(s, "Második", "manual_empty").id;
  }
  {
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, first));
    set_timetable_last_message(s, "Az órarend cél-tanévi importálása sikerült (746 sor).");
    EXPECT_FALSE(s.in_transaction());
  }
  EXPECT_EQ(committed_setting(std::string(TIMETABLE_LAST_MESSAGE_PROJECT_KEY)), std::to_string(first));

  struct Case {
    const char* what;
    std::int64_t bound;  // the project the request works on
    std::string shown;
  };
  const Case cases[] = {
      {"its own project", first, "Az órarend cél-tanévi importálása sikerült (746 sor)."},
      {"another project", second, ""},
  };
  for (const Case& c : cases) {
    Session s = session();
    const TimetableWorkspace project = reloaded_workspace(s, c.bound);
    set_workspace_context(s, &project);
    EXPECT_EQ(timetable_last_message(s), c.shown) << c.what;
  }

  // Without a bound project the active one decides, looked up without storing anything.
  {
    Session s = session();
    EXPECT_EQ(timetable_last_message(s), "Az órarend cél-tanévi importálása sikerült (746 sor).");
    ASSERT_TRUE(activate_workspace(s, second));
    set_workspace_context(s, nullptr);
    EXPECT_EQ(timetable_last_message(s), "");
    // The next action in the second project replaces the message and is its own.
    write_timetable_last_message(s, "Órarendi cél frissítve.");
    EXPECT_TRUE(s.in_transaction());
    s.commit();
    EXPECT_EQ(timetable_last_message(s), "Órarendi cél frissítve.");
    const TimetableWorkspace other = reloaded_workspace(s, first);
    set_workspace_context(s, &other);
    EXPECT_EQ(timetable_last_message(s), "");
  }
}

TEST_F(TimetableProjectTest, AMessageOfNoProjectStaysOutOfProjectsAndAnOwnerlessOneShowsEverywhere) {
  {
    Session s = session();
    set_timetable_last_message(s, "Nem érkezett feltölthető fájl.");
    EXPECT_EQ(timetable_last_message(s), "Nem érkezett feltölthető fájl.");
    create_workspace(s, "Első", "manual_empty");
  }
  {
    Session s = session();
    EXPECT_EQ(timetable_last_message(s), "");
    // A message stored before messages named their project has no owner row: it is shown as it is.
    s.delete_row(require_table("app_settings"), std::string(TIMETABLE_LAST_MESSAGE_PROJECT_KEY));
    s.commit();
    EXPECT_EQ(timetable_last_message(s), "Nem érkezett feltölthető fájl.");
  }
}

}  // namespace
}  // namespace dorvas
