#include <gtest/gtest.h>

#include <regex>

#include "app/models/schema.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::occurrences;
using testing::Reply;
using testing::summary;
using testing::TestApp;
using testing::TestClient;

struct StatisticsApp {
  TestApp app;
  TestClient browser = app.client();
  std::int64_t year = 0;

  StatisticsApp() {
    app.set_setup_completed(true);
    app.mark_password_configured();
    year = app.add_school_year("2025/2026", true);
    browser.log_in_as(SessionKind::authenticated);
  }

  void add(std::string_view table, Assignments values) {
    Session db = app.db();
    testing::insert_minimal_row(db, require_table(table), year, std::move(values));
    db.commit();
  }
};

TEST(StatisticsPage, AnEmptyYearShowsEveryChartAndViewWithoutData) {
  StatisticsApp env;
  const Reply reply = env.browser.get("/statistics");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_TRUE(reply.contains("<title>Kimutatások"));
  EXPECT_EQ(occurrences(reply.body, "class=\"card stat-chart\""), 8u);
  // Only the fixed rows of the flagged students are drawn.
  EXPECT_EQ(occurrences(reply.body, "<svg class=\"stat-chart-svg\" role=\"group\""), 1u);
  EXPECT_EQ(occurrences(reply.body, "<p class=\"stat-chart-empty\">Nincs adat</p>"), 7u);
  EXPECT_EQ(occurrences(reply.body, "class=\"card stat-view\""), 26u);
  EXPECT_FALSE(reply.contains("dorvas-rows")) << "a marker was left in the page";
  // The page has no menu row.
  EXPECT_FALSE(reply.contains("href=\"/statistics\""));
}

TEST(StatisticsPage, ChartsAndViewsShowTheYearsFiguresAsEscapedMarkup) {
  StatisticsApp env;
  for (int i = 0; i < 15; ++i)
    env.add("students",
            {{"relationship_status", "Jogviszonyban áll"}, {"age", std::int64_t{7}}, {"gender", "Lány"}});
  env.add("students", {{"relationship_status", "<b>Szünetel</b>"},
                       {"age", std::int64_t{12}},
                       {"is_sni", true},
                       {"gender", "Fiú"}});
  env.add("employees", {{"job_category", "Pedagógus & társai"}, {"weekly_hours", 22.5}});

  const Reply reply = env.browser.get("/statistics");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_FALSE(reply.contains("<b>Szünetel</b>"));
  EXPECT_TRUE(reply.contains("&lt;b&gt;Szünetel&lt;/b&gt;"));
  // 1 of 16 students is 6.25%, shown rounded to even.
  EXPECT_TRUE(reply.contains("&lt;b&gt;Szünetel&lt;/b&gt;: 1 (6,2%)")) << "the chart's text alternative";
  EXPECT_TRUE(reply.contains("Jogviszonyban áll: 15 (93,8%)"));
  // A chart is a group named by its heading and described by that text, so its row links stay reachable
  // (inside an image they would be hidden from a screen reader).
  EXPECT_TRUE(reply.contains("role=\"group\" viewBox=\"0 0 500 "));
  EXPECT_TRUE(
      reply.contains("aria-labelledby=\"stat-chart-1-title\" aria-describedby=\"stat-chart-1-desc\"><desc "
                     "id=\"stat-chart-1-desc\">"));
  EXPECT_FALSE(reply.contains("role=\"img\""));
  // The longest bar fills the track; the others are scaled to it.
  EXPECT_TRUE(reply.contains("class=\"stat-chart-bar\" x=\"0\" y=\"20\" width=\"500\""));
  EXPECT_TRUE(reply.contains("class=\"stat-chart-bar\" x=\"0\" y=\"58\" width=\"33\""));
  // View rows link to the list that selects them, with the value form-encoded.
  EXPECT_TRUE(reply.contains("href=\"/students?age_min=12&amp;age_max=12\""));
  EXPECT_TRUE(reply.contains("href=\"/students?relationship_status=Jogviszonyban+%C3%A1ll\""));
  EXPECT_TRUE(reply.contains("href=\"/employees?job_category=Pedag%C3%B3gus+%26+t%C3%A1rsai\""));
  EXPECT_TRUE(reply.contains("href=\"/employees?weekly_hours_min=22.5&amp;weekly_hours_max=22.5\""));
  EXPECT_TRUE(reply.contains("href=\"/students?is_sni=igen&amp;gender=Fi%C3%BA\""));
  EXPECT_TRUE(reply.contains("href=\"/students?quick=suspended\""));
  // The focus cards and the headline figures.
  EXPECT_TRUE(reply.contains("href=\"/employees?quick=leader\""));
  EXPECT_TRUE(std::regex_search(reply.body, std::regex("Tanulók</span><span class=\"stat-value\">16<")));
}

TEST(StatisticsPage, LargeCountsAreWrittenWithThousandsApart) {
  StatisticsApp env;
  {
    Session db = env.app.db();
    std::vector<Assignments> rows(1200,
                                  Assignments{{"school_year_workspace_id", env.year}, {"full_name", "X"}});
    db.insert_many(require_table("students"), rows);
    db.commit();
  }
  const Reply reply = env.browser.get("/statistics");
  ASSERT_EQ(reply.status, 200) << summary(reply);
  EXPECT_TRUE(reply.contains("Tanulók</span><span class=\"stat-value\">1\u202F200<"));
}

}  // namespace
}  // namespace dorvas
