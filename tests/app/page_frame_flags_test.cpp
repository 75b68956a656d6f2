// The page flags through the real HTTP server: pages that draw their own heading leave out the shared
// page header; the others keep it.

#include <gtest/gtest.h>

#include <string>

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

TEST_F(PageFrameFlags, PagesWithTheirOwnHeadingHaveNoPageHeader) {
  struct Case {
    std::string target;
    std::string title;
    bool header_shown;
    std::string own_heading;  // what the page shows in place of a hidden header
  };
  const Case cases[] = {
      {"/checks", "Ellenőrzések", false, "<h2 class=\"card-title\">Adatminőségi ellenőrzések</h2>"},
      {"/checks/detail/no_such_rule", "Ellenőrzési ügy", false, "‹ Vissza az ellenőrzésekhez</a>"},
      {"/imports", "Importközpont", false, "<p class=\"page-title\" aria-hidden=\"true\">Importközpont</p>"},
      {"/students", "Tanulók", false, "<p class=\"page-title\" aria-hidden=\"true\">Tanulók</p>"},
      {"/employees", "Alkalmazottak", false,
       "<p class=\"page-title\" aria-hidden=\"true\">Alkalmazottak</p>"},
      // Only the actions are hidden here.
      {"/students/" + std::to_string(student_id_), "Tanuló részletei", true, ""},
      {"/settings", "Beállítások", true, ""},
  };
  for (const Case& c : cases) {
    const Reply page = user_.get(c.target);
    ASSERT_EQ(page.status, 200) << c.target;
    EXPECT_EQ(page.contains("class=\"topbar-heading\""), c.header_shown) << c.target;
    EXPECT_EQ(page.contains("<h1 class=\"page-title\">" + c.title + "</h1>"), c.header_shown) << c.target;
    EXPECT_EQ(page.contains("<h1 class=\"visually-hidden\">" + c.title + "</h1>"), !c.header_shown)
        << c.target;
    EXPECT_TRUE(page.contains("class=\"year-chooser\"")) << c.target;
    if (!c.own_heading.empty()) {
      EXPECT_TRUE(page.contains(c.own_heading)) << c.target;
    }
  }
}

}  // namespace
}  // namespace dorvas
