// The page frame through the real HTTP server: every page shows its title in the shared top bar.

#include <gtest/gtest.h>

#include <string>

#include "app/app/html_rows.h"
#include "app/models/registry_rows.h"
#include "tests/services/people_fixture.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Reply;
using testing::TestApp;
using testing::TestClient;

class PageFrameFlags : public ::testing::Test {
 protected:
  PageFrameFlags() {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    app_.add_school_year("2025/2026", true);
    user_.log_in_as(SessionKind::authenticated);
    Session s = app_.db();
    Student student;
    student.full_name = "Kiss Anna";
    student_id_ = testing::add_student_row(s, student);
    s.commit();
  }

  TestApp app_;
  TestClient user_ = app_.client();
  std::int64_t student_id_ = 0;
};

// One frame for every page: the title stands in the top bar, and no page repeats it lower down.
TEST_F(PageFrameFlags, EveryPageCarriesItsTitleInTheTopBarAndOnlyThere) {
  struct Case {
    std::string target;
    std::string title;
    std::string own_heading;  // what the page shows under the top bar, if anything of its own
  };
  const Case cases[] = {
      {"/checks", "Ellenőrzések", "<h2 class=\"card-title\">Adatminőségi ellenőrzések</h2>"},
      {"/checks/detail/no_such_rule", "Ellenőrzési ügy", "‹ Vissza az ellenőrzésekhez</a>"},
      {"/imports", "Importközpont", ""},
      {"/students", "Tanulók", ""},
      {"/employees", "Alkalmazottak", ""},
      {"/students/" + std::to_string(student_id_), "Tanuló részletei", ""},
      {"/settings", "Beállítások", ""},
  };
  for (const Case& c : cases) {
    const Reply page = user_.get(c.target);
    ASSERT_EQ(page.status, 200) << c.target;
    EXPECT_TRUE(page.contains("class=\"topbar-heading\"")) << c.target;
    EXPECT_TRUE(page.contains("<h1 class=\"page-title\">" + c.title + "</h1>")) << c.target;
    EXPECT_FALSE(page.contains("<h1 class=\"visually-hidden\">")) << c.target;
    EXPECT_FALSE(page.contains("<p class=\"page-title\"")) << c.target << ": the title is not repeated";
    EXPECT_TRUE(page.contains("class=\"year-chooser\"")) << c.target;
    if (!c.own_heading.empty()) {
      EXPECT_TRUE(page.contains(c.own_heading)) << c.target;
    }
  }
}

// The home page opens with its own greeting card: the top bar keeps the title for screen readers only,
// and its school-year chooser stays.
TEST_F(PageFrameFlags, DashboardKeepsItsTitleForScreenReadersAndGreetsInItsFirstCard) {
  const Reply page = user_.get("/dashboard");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<h1 class=\"visually-hidden\">Kezdőlap</h1>"));
  EXPECT_FALSE(page.contains("class=\"topbar-heading\""));
  EXPECT_FALSE(page.contains("<h1 class=\"page-title\">"));
  EXPECT_TRUE(page.contains("<h2 class=\"card-title\">Üdvözöljük"));
  EXPECT_TRUE(page.contains("class=\"year-chooser\""));
}

// The timetable pages draw their own frame (sub-navigation, project bar) and keep the title for screen
// readers only; the subject distribution page keeps the shared top bar.
TEST_F(PageFrameFlags, TimetablePagesHideTheTopBarTitleButTheSubjectDistribution) {
  struct Case {
    std::string target;
    std::string title;
    bool header_shown;
  };
  const Case cases[] = {
      {"/timetable/ttf", "Órarend - Tantárgyfelosztás", true},
      {"/timetable/cards", "Órarend - Órakártyák", false},
      {"/timetable/editor", "Órarend - Szerkesztő", false},
      {"/timetable/print", "Órarend - Nyomtatás", false},
      {"/timetable/master-data", "Órarend - Törzsadatok", false},
      {"/timetable/overview", "Órarend - Áttekintő", false},
      {"/timetable/overview?range=week", "Órarend - Heti áttekintő", false},
  };
  for (const Case& c : cases) {
    const Reply page = user_.get(c.target);
    ASSERT_EQ(page.status, 200) << c.target;
    // The overviews write characters beyond Latin-1 as references (escape_beyond_latin1).
    std::string title = c.title;
    if (c.target.starts_with("/timetable/overview")) escape_beyond_latin1(title);
    EXPECT_EQ(page.contains("<h1 class=\"page-title\">" + title + "</h1>"), c.header_shown) << c.target;
    EXPECT_EQ(page.contains("<h1 class=\"visually-hidden\">" + title + "</h1>"), !c.header_shown) << c.target;
    EXPECT_TRUE(page.contains("class=\"timetable-subnav\"")) << c.target;
    EXPECT_TRUE(page.contains("class=\"year-chooser\"")) << c.target;
  }
}

}  // namespace
}  // namespace dorvas
