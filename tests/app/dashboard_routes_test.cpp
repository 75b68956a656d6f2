// The dashboard through the real HTTP server: the page with its upper part, the lower cards as JSON,
// and the wizard first while setup is unfinished.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// A finished setup, a configured password, a school year and a logged-in session together let
// /dashboard answer 200. gtest builds a new fixture for each test, so changing the setup state in
// one test does not reach the other.
class DashboardRoutes : public ::testing::Test {
 protected:
  DashboardRoutes() {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    app_.add_school_year("2026/2027", true);
    user_.log_in_as(SessionKind::authenticated);
  }

  // Must stay above user_: members are initialized in declaration order, and user_ is made by
  // calling app_.client().
  TestApp app_;
  TestClient user_ = app_.client();
};

TEST_F(DashboardRoutes, ThePageShowsTheNextStepAndTheCardsComeAsJson) {
  const Reply page = user_.get("/dashboard");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("Alap KIR import szükséges"));
  EXPECT_TRUE(page.contains("0 / 5 forrás"));
  EXPECT_TRUE(page.contains("Kiválasztott tanév: 2026/2027"));
  EXPECT_TRUE(page.contains(testing::served_static_root() + "/js/dashboard.js"));

  const Reply cards = user_.get("/dashboard/lower-overview");
  ASSERT_EQ(cards.status, 200);
  EXPECT_TRUE(cards.header("content-type").starts_with("application/json"));
  const nlohmann::json answer = nlohmann::json::parse(cards.body);
  EXPECT_EQ(answer["cards"]["system_status"]["data"]["storage"], "Helyi adatbázis");
  EXPECT_EQ(answer["cards"]["timetables"]["data"]["creation_href"], "/timetable/editor");
}

TEST_F(DashboardRoutes, AnUnfinishedSetupLeadsToTheWizard) {
  // Overrides what the constructor set while the login stays in place, so the 303 below comes from
  // the setup state and not from a lost session.
  app_.set_setup_completed(false);
  const Reply page = user_.get("/dashboard");
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.header("location"), "/setup");
}

}  // namespace
}  // namespace dorvas
