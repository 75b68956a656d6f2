/*
 * Checks how the statistics are counted, labelled, ordered and linked, partly on hand-built data
 * and partly on rows read from a database. The first tests fill a StatisticsData by hand, pass it
 * to statistics_dashboard or statistics_views and compare each chart or view as one flat string,
 * so labels, counts, shares and row order are checked together. Charts and views are looked up by
 * their exact title. The later tests insert rows through YearDatabase, commit them, and read them
 * back with read_statistics_data in a session bound to one school year.
 */
#include "app/statistics/statistics.h"

#include <gtest/gtest.h>

#include "app/core/percentage.h"
#include "app/models/schema.h"
#include "tests/statistics/statistics_rows.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::RowSet;

// Built on the first call and kept, so all student rows point to the same column list.
// RowSet::make drops a field whose name is not among these columns, so a misspelled name in a test
// shows up as a missing value, not as an error.
const RowSet& student_set() {
  static const RowSet set(STATISTICS_STUDENT_COLUMNS);
  return set;
}
const RowSet& employee_set() {
  static const RowSet set(STATISTICS_EMPLOYEE_COLUMNS);
  return set;
}

// Each row ends with "; ", the last one too, so an expected string needs the trailing space. A
// chart without rows gives an empty string.
std::string chart_rows(const Chart& chart) {
  std::string out;
  for (const ChartRow& row : chart.rows)
    out += row.label + " " + std::to_string(row.count) + " " + share_text(row.percentage) + "; ";
  return out;
}

// Uses the same format as chart_rows, so the expected texts of a chart and a view can be compared
// by eye.
std::string view_rows(const GroupingView& view) {
  std::string out;
  for (const GroupingRow& row : view.rows)
    out += row.label + " " + std::to_string(row.count) + " " + share_text(row.percentage) + "; ";
  return out;
}

// The result points into the dashboard passed in. A temporary dashboard is fine inside a single
// expression, but a reference kept in a variable needs a dashboard that outlives it.
const Chart& chart_titled(const StatisticsDashboard& dashboard, std::string_view title) {
  for (const Chart& chart : dashboard.charts)
    if (chart.title == title) return chart;
  // Throwing ends the test with the missing title in the message, where a null or default chart
  // would only show a confusing mismatch.
  throw std::runtime_error("no chart " + std::string(title));
}

// The same lifetime rule holds as for chart_titled: the view belongs to the vector. The student
// and employee lists are searched separately, so the caller picks the right one.
const GroupingView& view_titled(const std::vector<GroupingView>& views, std::string_view title) {
  for (const GroupingView& view : views)
    if (view.title == title) return view;
  throw std::runtime_error("no view " + std::string(title));
}

TEST(StatisticsDashboard, AnEmptyYearCountsNothing) {
  const StatisticsData empty;
  const StatisticsDashboard dashboard = statistics_dashboard(empty);
  // One sum stands for six counters: as long as none is negative, it is zero only when each of
  // them is.
  EXPECT_EQ(dashboard.hero.students + dashboard.hero.active_students + dashboard.hero.employees +
                dashboard.hero.active_employees + dashboard.hero.imports + dashboard.hero.issues,
            0);
  // ASSERT stops the test here, because the checks below index into the list.
  ASSERT_EQ(dashboard.focus_cards.size(), 4u);
  for (const FocusCard& card : dashboard.focus_cards) EXPECT_EQ(card.value, 0) << card.title;
  EXPECT_EQ(dashboard.focus_cards[0].tone, "success");
  EXPECT_EQ(dashboard.focus_cards[0].hint, "0 figyelmeztetés vagy gyanús adat vár ellenőrzésre.");
  ASSERT_EQ(dashboard.charts.size(), 8u);
  // The flag chart keeps its four rows at zero, and the share of an empty total is 0,0% instead of
  // a division by zero. The other charts must have no rows at all, which the loop below checks.
  EXPECT_EQ(chart_rows(chart_titled(dashboard, "Kiemelt tanulói jelölések")),
            "SNI 0 0,0%; BTMN 0 0,0%; Egyéni munkarend 0 0,0%; HH/HHH dátummal 0 0,0%; ");
  for (const Chart& chart : dashboard.charts) {
    if (chart.title != "Kiemelt tanulói jelölések") {
      EXPECT_TRUE(chart.rows.empty()) << chart.title;
    }
  }

  const StatisticsViews views = statistics_views(empty);
  ASSERT_EQ(views.student.size(), 15u);
  ASSERT_EQ(views.employee.size(), 11u);
  // Yes/no views keep both answers even without students, while a view grouped by a field's
  // values, such as gender, has nothing to list.
  for (const char* title : {"SNI tanulók", "BTMN tanulók", "Egyéni munkarendes tanulók", "Vendégtanulók"})
    EXPECT_EQ(view_rows(view_titled(views.student, title)), "Igen 0 0,0%; Nem 0 0,0%; ") << title;
  EXPECT_TRUE(view_titled(views.student, "Nem szerinti bontás").rows.empty());
  EXPECT_EQ(view_rows(view_titled(views.student, "Szünetelő jogviszonyú tanulók")), "Szünetelő 0 0,0%; ");
}

TEST(StatisticsDashboard, EdgeCasesOfAgesHoursStatusesAndImports) {
  StatisticsData data;
  const RowSet& s = student_set();
  // The ages sit on the edges of the bands. With the student without an age below there are eight:
  // 6 and 0 fall in the youngest band (2 of 8, 25,0%), 7 and 10 in the next, then 11, 18 and 19
  // alone in theirs.
  for (const std::int64_t age : {6, 7, 10, 11, 18, 19, 0})
    data.students.push_back(s.make({{"age", age}, {"relationship_status", "Jogviszonyban áll"}}));
  data.students.push_back(s.make({{"relationship_status", "Megszűnt"}}));  // no age
  data.employees.push_back(employee_set().make({{"weekly_hours", 0.0}}));
  data.employees.push_back(employee_set().make({{"weekly_hours", 22.5}}));
  data.findings.total = 3;
  data.batches = {{"kir_tanulok.xlsx", "Importálva hibákkal", 0},
                  {"rossz.xlsx", "Feldolgozás sikertelen", 0}};

  const StatisticsDashboard dashboard = statistics_dashboard(data);
  EXPECT_EQ(chart_rows(chart_titled(dashboard, "Életkori sávok")),
            "6 éves vagy fiatalabb 2 25,0%; 7-10 év 2 25,0%; 11-14 év 1 12,5%; 15-18 év 1 12,5%; "
            "18 év felett 1 12,5%; Nincs adat 1 12,5%; ");
  // The seven students with "Jogviszonyban áll" are active; the one with "Megszűnt" is not.
  EXPECT_EQ(dashboard.hero.active_students, 7);
  EXPECT_EQ(dashboard.hero.imports, 1);  // "Importálva hibákkal" with no row still counts
  EXPECT_EQ(dashboard.hero.issues, 3);

  const StatisticsViews views = statistics_views(data);
  // Age 0 is handled differently here: the view puts it under "Nincs adat" with the missing age,
  // making 2, while the chart above counts it in the youngest band.
  EXPECT_EQ(view_rows(view_titled(views.student, "Életkor szerinti bontás")),
            "Nincs adat 2 25,0%; 6 1 12,5%; 7 1 12,5%; 10 1 12,5%; 11 1 12,5%; 18 1 12,5%; 19 1 12,5%; ");
  // Zero hours also count as no data, and 22.5 keeps its decimal point although shares are written
  // with a comma.
  EXPECT_EQ(view_rows(view_titled(views.employee, "Heti munkaidő szerint")),
            "Nincs adat 1 50,0%; 22.5 1 50,0%; ");
}

TEST(StatisticsDashboard, ACounterChartKeepsSixRowsWhileTheViewShowsAll) {
  StatisticsData data;
  // Eleven students in seven statuses. Equal counts are expected in order of first appearance, so
  // the order of this list matters: "Megszűnt" comes before "Vendég", and the blank status is
  // last.
  const std::vector<std::pair<std::string, int>> statuses = {
      {"Aktív", 1}, {"Szünetel", 3}, {"Megszűnt", 2}, {"Vendég", 2}, {"Kilépett", 1}, {"Egyéb", 1}, {"", 1}};
  for (const auto& [status, count] : statuses)
    for (int i = 0; i < count; ++i)
      data.students.push_back(student_set().make({{"relationship_status", status}}));

  // The blank status is cut off as the seventh row but stays in the total: 3 of 11 is 27,3%, where
  // 3 of 10 would give 30,0%.
  EXPECT_EQ(
      chart_rows(chart_titled(statistics_dashboard(data), "Tanulói jogviszonykép")),
      "Szünetel 3 27,3%; Megszűnt 2 18,2%; Vendég 2 18,2%; Aktív 1 9,1%; Kilépett 1 9,1%; Egyéb 1 9,1%; ");
  EXPECT_EQ(view_titled(statistics_views(data).student, "Tanulók jogviszony státusz szerint").rows.size(),
            7u);
}

TEST(StatisticsDashboard, FlagsFocusCardsAndTheirHints) {
  StatisticsData data;
  const RowSet& s = student_set();
  // One student with three flags counts once under each. A start date alone is enough for HH/HHH,
  // as is the end date alone of the next student.
  data.students.push_back(
      s.make({{"is_sni", true}, {"is_btmn", true}, {"hh_hhh_start_date", Date{2025, 9, 1}}}));
  data.students.push_back(
      s.make({{"individual_work_schedule", true}, {"hh_hhh_end_date", Date{2026, 6, 1}}}));
  data.students.push_back(s.make({{"is_sni", false}}));
  data.students.push_back(s.make({{"relationship_pause_start", Date{2025, 1, 1}}}));
  // This employee is both leader and deputy, so the view counts the person in both rows, while the
  // focus card counts the person once.
  data.employees.push_back(employee_set().make({{"is_leader", true}, {"is_deputy_leader", true}}));
  data.employees.push_back(employee_set().make({{"is_deputy_leader", true}}));
  data.employees.push_back(employee_set().make({{"employment_status", "Aktív"}}));
  data.findings.total = 5;
  data.findings.open_critical = 2;
  data.findings.open_warnings = 3;

  const StatisticsDashboard dashboard = statistics_dashboard(data);
  const FocusCard& quality = dashboard.focus_cards[0];
  // The card shows the open critical findings, not the total of 5, and its tone is "danger" here
  // where the empty year gives "success". The warnings appear only in the hint.
  EXPECT_EQ(quality.value, 2);
  EXPECT_EQ(quality.tone, "danger");
  EXPECT_EQ(quality.hint, "3 figyelmeztetés vagy gyanús adat vár ellenőrzésre.");
  EXPECT_EQ(dashboard.focus_cards[1].value, 5);  // SNI 1 + BTMN 1 + individual 1 + HH/HHH 2
  EXPECT_EQ(dashboard.focus_cards[3].value, 2);  // each leader once
  EXPECT_EQ(dashboard.focus_cards[3].href, "/employees?quick=leader");
  EXPECT_EQ(dashboard.hero.active_employees, 1);
  // Shares are taken of the four students, not of the flags, so they add up to 125% when students
  // carry several flags.
  EXPECT_EQ(chart_rows(chart_titled(dashboard, "Kiemelt tanulói jelölések")),
            "SNI 1 25,0%; BTMN 1 25,0%; Egyéni munkarend 1 25,0%; HH/HHH dátummal 2 50,0%; ");

  const StatisticsViews views = statistics_views(data);
  // The views checked from here on carry a count but a share of 0, unlike the flag chart, which
  // gives a share for the same HH/HHH students.
  EXPECT_EQ(view_rows(view_titled(views.student, "Szünetelő jogviszonyú tanulók")), "Szünetelő 1 0,0%; ");
  EXPECT_EQ(view_rows(view_titled(views.student, "HH/HHH dátummal rendelkező tanulók")),
            "Van HH/HHH dátum 2 0,0%; ");
  EXPECT_EQ(view_rows(view_titled(views.employee, "Vezetői / vezetőhelyettesi beosztás szerint")),
            "Vezető 1 0,0%; Vezetőhelyettes 2 0,0%; ");
}

TEST(StatisticsDashboard, ImportChartShowsOneRowPerFileAtItsNewestBatch) {
  StatisticsData data;
  // Newest first; nine batches, so the oldest is left out.
  data.batches = {{"a.xlsx", "Importálva", 10}, {"b.xlsx", "Importálva", 30}, {"a.xlsx", "Importálva", 50},
                  {"c.xlsx", "Importálva", 5},  {"d.xlsx", "Importálva", 5},  {"e.xlsx", "Importálva", 5},
                  {"f.xlsx", "Importálva", 1},  {"g.xlsx", "Importálva", 0},  {"h.xlsx", "Importálva", 999}};
  const StatisticsDashboard dashboard = statistics_dashboard(data);
  // The older a.xlsx batch of 50 gets no row but stays in the total of 106, so 30 of 106 is 28,3%
  // and the shares do not reach 100%. The ninth batch has 999 rows, so counting it by mistake
  // would change each non-zero share.
  const Chart& chart = chart_titled(dashboard, "Importok adatmennyisége");
  // Total of the eight newest: 106.
  EXPECT_EQ(chart_rows(chart),
            "b.xlsx 30 28,3%; a.xlsx 10 9,4%; c.xlsx 5 4,7%; d.xlsx 5 4,7%; e.xlsx 5 4,7%; "
            "f.xlsx 1 0,9%; ");
  EXPECT_EQ(chart.href, "/imports");
  for (const ChartRow& row : chart.rows) EXPECT_EQ(row.href, "/imports");
}

TEST(StatisticsViews, BirthYearsAndGenderOfTheFlaggedStudents) {
  StatisticsData data;
  const RowSet& s = student_set();
  data.students.push_back(s.make({{"birth_date", Date{2014, 5, 6}}, {"gender", "Lány"}, {"is_sni", true}}));
  data.students.push_back(s.make({{"birth_date", Date{2014, 1, 1}}, {"gender", "Fiú"}, {"is_btmn", true}}));
  data.students.push_back(s.make({{"gender", "Fiú"}, {"is_sni", true}}));
  const StatisticsViews views = statistics_views(data);
  EXPECT_EQ(view_rows(view_titled(views.student, "Születési év szerinti bontás")),
            "2014 2 66,7%; Nincs adat 1 33,3%; ");
  // Shares here are of the flagged students only: two have SNI, one of each gender, so each is
  // 50,0%. Over all three students it would be 33,3%.
  EXPECT_EQ(view_rows(view_titled(views.student, "SNI nem szerint")), "Lány 1 50,0%; Fiú 1 50,0%; ");
  EXPECT_EQ(view_rows(view_titled(views.student, "BTMN nem szerint")), "Fiú 1 100,0%; ");
}

// ---- Links of the view rows -------------------------------------------------------------------------------

std::string link_of(const GroupingView& view, const GroupingRow& row) {
  const auto params = view_row_filters(view, row);
  // "-" marks a row without a link and keeps it apart from an empty filter list, which would give
  // an empty string.
  if (!params) return "-";
  std::string out;
  // Pairs are joined in the order returned and without URL encoding, so expected links contain
  // plain spaces and accented letters.
  for (const auto& [key, value] : *params) out += (out.empty() ? "" : "&") + key + "=" + value;
  return out;
}

TEST(StatisticsViews, RowsLinkOnlyWhereAListFilterSelectsThem) {
  StatisticsData data;
  const RowSet& s = student_set();
  data.students.push_back(s.make({{"age", std::int64_t{12}},
                                  {"birth_date", Date{2013, 2, 3}},
                                  {"gender", "Lány"},
                                  {"is_sni", true},
                                  {"relationship_status", "Jogviszonyban áll"},
                                  {"service_site_id", " "}}));
  // Besides the negative age, this student supplies the missing birth year and status that the
  // second rows of those views need.
  data.students.push_back(s.make({{"age", std::int64_t{-1}}}));
  data.employees.push_back(employee_set().make({{"weekly_hours", 22.5},
                                                {"work_time_type", "Teljes munkaidő"},
                                                {"employment_duration_type", "Határozatlan"},
                                                {"job_category", "Pedagógus"}}));
  data.employees.push_back(employee_set().make({{"weekly_hours", 40.0}}));
  const StatisticsViews views = statistics_views(data);

  // A row is picked by its position, so the cases depend on the order of the people above. The
  // label is printed on failure to show which row was hit.
  struct Case {
    bool student;
    const char* view;
    std::size_t row;
    const char* link;  // "-" for none
  };
  // A single value is selected by giving a range the same lower and upper end, as in
  // age_min=12&age_max=12. Some rows with a real value still have no link, such as those for the
  // extent of work time and the duration of employment.
  const Case cases[] = {
      {true, "Életkor szerinti bontás", 0, "age_min=12&age_max=12"},
      {true, "Életkor szerinti bontás", 1, "-"},  // a negative age: the filter reads digits only
      {true, "Születési év szerinti bontás", 0, "birth_year=2013"},
      {true, "Születési év szerinti bontás", 1, "-"},  // Nincs adat
      {true, "Tanulók jogviszony státusz szerint", 0, "relationship_status=Jogviszonyban áll"},
      {true, "Tanulók jogviszony státusz szerint", 1, "-"},
      {true, "SNI tanulók", 0, "is_sni=igen"},
      {true, "SNI tanulók", 1, "is_sni=nem"},
      {true, "Vendégtanulók", 1, "guest_student=nem"},
      {true, "SNI nem szerint", 0, "is_sni=igen&gender=Lány"},
      {true, "Szolgáltatási hely szerinti bontás", 0, "-"},  // a blank value filters nothing
      {true, "Szünetelő jogviszonyú tanulók", 0, "quick=suspended"},
      {true, "HH/HHH dátummal rendelkező tanulók", 0, "quick=hh"},
      {false, "Heti munkaidő szerint", 0, "weekly_hours_min=22.5&weekly_hours_max=22.5"},
      {false, "Heti munkaidő szerint", 1, "weekly_hours_min=40.0&weekly_hours_max=40.0"},
      {false, "Munkakör kategória szerint", 0, "job_category=Pedagógus"},
      {false, "Munkakör kategória szerint", 1, "-"},
      {false, "Munkaidő mértéke szerint", 0, "-"},
      {false, "Jogviszony időtartama szerint", 0, "-"},
      {false, "Vezetői / vezetőhelyettesi beosztás szerint", 0, "quick=leader"},
      {false, "Vezetői / vezetőhelyettesi beosztás szerint", 1, "quick=deputy"},
  };
  for (const Case& c : cases) {
    const GroupingView& view = view_titled(c.student ? views.student : views.employee, c.view);
    // An index past the end would be undefined behaviour, so a view with too few rows ends the
    // test here.
    ASSERT_LT(c.row, view.rows.size()) << c.view;
    EXPECT_EQ(link_of(view, view.rows[c.row]), c.link) << c.view << " " << view.rows[c.row].label;
  }
}

// ---- Reading the year ------------------------------------------------------------------------------------

struct YearDatabase {
  // Two school years share one database, so a test can put rows in the second and prove that
  // reading the first leaves them out.
  testing::SchemaDatabase db;
  std::int64_t year = 0;
  std::int64_t other_year = 0;

  YearDatabase() {
    Session seed = db.unscoped_session();
    year = testing::add_school_year(seed, "2025/2026");
    other_year = testing::add_school_year(seed, "2026/2027");
    seed.commit();
  }

  // Each call opens its own session and commits, so the row is visible to the session that reads
  // it later. Callers name only the columns that matter to them; an empty list is allowed.
  void add(std::string_view table, std::int64_t in_year, Assignments values) {
    Session seed = db.unscoped_session();
    testing::insert_minimal_row(seed, require_table(table), in_year, std::move(values));
    seed.commit();
  }

  void add_finding(std::int64_t in_year, std::string severity, std::string status) {
    add("data_quality_issues", in_year,
        {{"entity_type", "student"},
         {"check_key", "missing_gender"},
         {"severity", severity},
         {"status", status}});
  }
};

TEST(StatisticsData, ReadsOnlyTheSelectedYearAndFoldsFindingStatuses) {
  YearDatabase env;
  env.add("students", env.year, {{"relationship_status", "Jogviszonyban áll"}});
  env.add("students", env.other_year, {{"relationship_status", "Jogviszonyban áll"}});
  env.add("employees", env.year, {{"job_category", "Pedagógus"}});
  env.add_finding(env.year, "Kritikus", "Hiba");
  env.add_finding(env.year, "Kritikus", "Elfogadva");
  // Differs from the accepted status above in case and a trailing space, and must be folded to the
  // same meaning.
  env.add_finding(env.year, "Kritikus", "elfogadva ");  // not open here, unlike the database-side counts
  env.add_finding(env.year, "Figyelmeztetés", "");
  env.add_finding(env.year, "Gyanús adat", "ACCEPTED");
  env.add_finding(env.year, "Információ", "Hiba");
  env.add_finding(env.other_year, "Kritikus", "Hiba");

  // The year is given to the session, not to read_statistics_data, so the session's scope has to
  // keep the other year out.
  Session session = env.db.session(env.year);
  const StatisticsData data = read_statistics_data(session);
  EXPECT_EQ(data.students.size(), 1u);
  EXPECT_EQ(data.employees.size(), 1u);
  // Accepted findings stay in the total and in the severity chart, where "Kritikus" has 3 of 6;
  // only the open counts below leave them out.
  EXPECT_EQ(data.findings.total, 6);
  EXPECT_EQ(data.findings.open_critical, 1);
  EXPECT_EQ(data.findings.open_warnings, 1);
  EXPECT_EQ(chart_rows(chart_titled(statistics_dashboard(data), "Ellenőrzések súlyosság szerint")),
            "Kritikus 3 50,0%; Figyelmeztetés 1 16,7%; Gyanús adat 1 16,7%; Információ 1 16,7%; ");
}

TEST(StatisticsData, BatchesOfTimetableProjectsCountAndComeNewestFirst) {
  YearDatabase env;
  Session seed = env.db.unscoped_session();
  const std::int64_t project = testing::insert_minimal_row(seed, require_table("timetable_workspaces"),
                                                           env.year, {{"name", "Órarend"}});
  // Committed before the batches are added, because they are written in other sessions and one of
  // them refers to this project.
  seed.commit();
  env.add("import_batches", env.year,
          {{"filename", "regi.xlsx"},
           {"status", "Importálva"},
           {"imported_count", 3},
           {"created_at", DateTime{Date{2025, 9, 1}, 8}}});
  env.add("import_batches", env.year,
          {{"filename", "orarend.xlsx"},
           {"status", "Importálva"},
           {"imported_count", 7},
           {"workspace_id", project},
           {"created_at", DateTime{Date{2025, 10, 1}, 8}}});
  env.add("import_batches", env.year,
          {{"filename", "uj.xlsx"},
           {"status", "Nem felismerhető"},
           {"imported_count", 0},
           {"created_at", DateTime{Date{2025, 10, 1}, 8}}});

  Session session = env.db.session(env.year);
  const StatisticsData data = read_statistics_data(session);
  ASSERT_EQ(data.batches.size(), 3u);
  EXPECT_EQ(data.batches[0].filename, "uj.xlsx");  // same time: the later batch first
  EXPECT_EQ(data.batches[1].filename, "orarend.xlsx");
  EXPECT_EQ(data.batches[2].filename, "regi.xlsx");
  // All three batches are read, but "Nem felismerhető" does not count as an import.
  EXPECT_EQ(statistics_dashboard(data).hero.imports, 2);
}

TEST(StatisticsData, AFixedNumberOfQueriesWhateverTheNumberOfPeople) {
  std::vector<std::uint64_t> counts;
  for (const int people : {1, 30}) {
    YearDatabase env;
    for (int i = 0; i < people; ++i) {
      env.add("students", env.year, {{"age", std::int64_t{7 + i % 5}}});
      env.add("employees", env.year, {});
      env.add_finding(env.year, "Kritikus", "Hiba");
      env.add("import_batches", env.year, {{"filename", "f" + std::to_string(i) + ".xlsx"}});
    }
    Session session = env.db.session(env.year);
    // Taken after the session is open, so only the statements of the read itself are counted.
    const std::uint64_t before = session.statement_count();
    read_statistics_data(session);
    counts.push_back(session.statement_count() - before);
  }
  // The two counts are compared with each other, not with a fixed number: one more query for the
  // whole year passes, one more per person fails.
  EXPECT_EQ(counts[0], counts[1]);
}

}  // namespace
}  // namespace dorvas
