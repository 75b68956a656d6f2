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
  };
  const Case cases[] = {
      {"/checks", "Ellenőrzések", false},
      {"/checks/detail/no_such_rule", "Ellenőrzési ügy", false},
      {"/imports", "Importközpont", false},
      {"/students", "Tanulók", false},
      {"/employees", "Alkalmazottak", false},
      // Only the actions are hidden here.
      {"/students/" + std::to_string(student_id_), "Tanuló részletei", true},
      {"/settings", "Beállítások", true},
  };
  for (const Case& c : cases) {
    const Reply page = user_.get(c.target);
    ASSERT_EQ(page.status, 200) << c.target;
    EXPECT_EQ(page.contains("class=\"topbar-heading\""), c.header_shown) << c.target;
    EXPECT_EQ(page.contains("<h1 class=\"page-title\">" + c.title + "</h1>"), c.header_shown) << c.target;
    EXPECT_EQ(page.contains("<h1 class=\"visually-hidden\">" + c.title + "</h1>"), !c.header_shown)
        << c.target;
    EXPECT_TRUE(page.contains("class=\"year-chooser\"")) << c.target;
  }
}

}  // namespace
}  // namespace dorvas
