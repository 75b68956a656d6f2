/*
 * Checks the dashboard's JSON models and freshness labels against rows stored in a test database.
 * The fixture commits one school year and the settings that select it; a test then opens a session
 * bound to that year, adds import, finding or project rows through the helpers, and asks the
 * dashboard functions for a model through the same session. The tests do not commit their own
 * rows, so the session that wrote them must also read them. Times come from kNow and day(), which
 * keeps labels and order independent of the clock.
 */
#include "app/statistics/dashboard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::SchemaDatabase;

// 09:00 UTC is 11:00 in Budapest, so the UTC date and the local date agree at this moment.
const DateTime kNow{{2026, 7, 15}, 9, 0, 0, 0};

class DashboardTest : public ::testing::Test {
 protected:
  // The year does not exist yet, so the seed needs a session that is not bound to one. The commit
  // must come before the first session() call, because that opens a separate session which relies
  // on these rows.
  void SetUp() override {
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    set_setting(seed, "setup_completed", "true");
    set_setting(seed, "selected_school_year_workspace_id", std::to_string(year_));
    seed.commit();
  }

  Session session() const { return db_.session(year_); }

  // The caller must pass the table that belongs to RowType. The result is the new row's id, which
  // later rows use to refer to it.
  template <class RowType>
  std::int64_t add(Session& s, const char* table, const RowType& row) const {
    return s.insert(require_table(table), to_insert_values(row));
  }

  // A registry import of `key` with its stored source file (unless `recorded` is false).
  std::int64_t add_import(Session& s, std::string key, std::int64_t imported, DateTime created,
                          std::optional<std::int64_t> project = std::nullopt, bool recorded = true) const {
    ImportBatch batch;
    batch.workspace_id = project;
    batch.export_type = key;
    batch.filename = key + ".xlsx";
    batch.stored_path = "/tárolt/" + batch.filename;
    batch.status = "Importálva";
    // One number fills both counts, so 0 stands for an import that brought in no rows.
    batch.row_count = batch.imported_count = imported;
    batch.created_at = created;
    const std::int64_t id = add(s, "import_batches", batch);
    if (recorded) {
      ImportSource source;
      source.workspace_id = project;
      source.import_batch_id = id;
      source.source_key = key;
      source.source_name = key;
      source.filename = batch.filename;
      source.stored_path = batch.stored_path;
      source.row_count = imported;
      source.created_at = created;
      add(s, "import_sources", source);
    }
    return id;
  }

  // The defaults describe a finding that is still open, status "Hiba"; "Nem hiba" marks a reviewed
  // one. Tests of the grouping pass their own check key and title.
  void add_finding(Session& s, std::string severity, std::string status = "Hiba",
                   std::string check_key = "minta", std::string title = "Minta cím") const {
    DataQualityIssue finding;
    finding.entity_type = "student";
    finding.check_key = std::move(check_key);
    finding.severity = std::move(severity);
    finding.title = std::move(title);
    finding.description = "leírás";
    finding.status = std::move(status);
    add(s, "data_quality_issues", finding);
  }

  // Recent activity depends on these two times: equal ones read as a project created, a later
  // `updated` as one modified.
  std::int64_t add_project(Session& s, std::string name, DateTime created, DateTime updated) const {
    TimetableWorkspace project;
    project.name = std::move(name);
    project.created_at = created;
    project.updated_at = updated;
    project.last_opened_at = created;
    return add(s, "timetable_workspaces", project);
  }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
};

// A larger d means a newer row, and up to day 15 the default hour lies before kNow.
DateTime day(unsigned d, unsigned hour = 8) { return DateTime{{2026, 7, d}, hour, 0, 0, 0}; }

// Readiness is the share of the five required sources that are ready, so one gives 20 and two give
// 40. An open critical leaves it at 100 but takes over the health label and the next step. With
// student and employee present no next step is offered, although three sources are still missing.
TEST_F(DashboardTest, NextStepReadinessAndHealth) {
  struct Case {
    const char* label;
    std::vector<std::string> imported;
    std::vector<std::pair<std::string, std::string>> findings;  // severity, status
    // nullptr means that next_step itself must be null, not just its title.
    json next_title;
    int readiness;
    std::string health;
  };
  const std::vector<std::string> all = {"student", "employee", "kreta_students", "kreta_employees",
                                        "kirstat_full"};
  const Case cases[] = {
      {"student only", {"student"}, {}, "Alap KIR import szükséges", 20, "Feltöltés alatt"},
      {"all, information only", all, {{"Információ", "Hiba"}}, nullptr, 100, "Rendezett"},
      {"an open critical",
       all,
       {{"Kritikus", "Hiba"}},
       "Kritikus eltérés található",
       100,
       "Azonnali ellenőrzés"},
      {"a reviewed critical", all, {{"Kritikus", "Nem hiba"}}, nullptr, 100, "Rendezett"},
      {"a warning", {"student", "employee"}, {{"Gyanús adat", "Hiba"}}, nullptr, 40, "Ellenőrzendő"},
  };
  for (const Case& c : cases) {
    // Each case has its own session and rolls back at the end, so its rows do not reach the next
    // case.
    Session s = session();
    for (const std::string& key : c.imported) add_import(s, key, 10, day(1));
    for (const auto& [severity, status] : c.findings) add_finding(s, severity, status);
    const json model = dashboard_view_model(s, get_settings(s));
    if (c.next_title.is_null()) {
      EXPECT_TRUE(model["next_step"].is_null()) << c.label;
    } else {
      EXPECT_EQ(model["next_step"]["title"], c.next_title) << c.label;
    }
    EXPECT_EQ(model["overview"]["readiness"], c.readiness) << c.label;
    EXPECT_EQ(model["overview"]["health_label"], c.health) << c.label;
    EXPECT_EQ(model["missing_imports"].size(), 5 - c.imported.size()) << c.label;
    s.rollback();
  }
}

// A source is ready only when its import brought in rows and has a stored source file. The student
// import fails the first condition and the employee import the second, so ready_count is 0.
TEST_F(DashboardTest, ImportsThatDidNotLandMakeNoSourceReadyAndTheNewestOneCounts) {
  Session s = session();
  add_import(s, "student", 0, day(1));                         // nothing imported
  add_import(s, "employee", 10, day(2), std::nullopt, false);  // no stored source file
  json model = dashboard_view_model(s, get_settings(s));
  EXPECT_EQ(model["overview"]["ready_count"], 0);
  EXPECT_EQ(model["year_info"]["state"], "Előkészítés");
  // Recent activity asks no stored source file, but an import of no rows is not one.
  const json activity = dashboard_lower_overview(s, kNow)["cards"]["recent_activity"]["data"];
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0]["title"], "KIR alkalmazott/pedagógus export importálva");

  add_import(s, "student", 10, day(3));
  // The later import replaces the earlier one and is not added to it: the model shows 12, not 22,
  // and last_import carries this id.
  const std::int64_t again = add_import(s, "student", 12, day(4));
  model = dashboard_view_model(s, get_settings(s));
  EXPECT_EQ(model["import_status"][0]["imported_count"], 12);
  EXPECT_EQ(model["year_info"]["last_import"]["id"], again);
  EXPECT_EQ(model["year_info"]["state"], "Importálás alatt");  // the employee export is still missing
  EXPECT_EQ(model["year_info"]["institution_name"], "Nincs adat");
}

// b_rule is expected before a_rule because it has two findings, although its key sorts later.
// z_rule comes last by its severity, and c_rule drops out because its finding is reviewed.
TEST_F(DashboardTest, TheIssueSummaryOrdersGroupsBySeverityThenSize) {
  Session s = session();
  add_finding(s, "Figyelmeztetés", "Hiba", "b_rule", "B cím");
  add_finding(s, "Figyelmeztetés", "Hiba", "b_rule", "B cím");
  add_finding(s, "Figyelmeztetés", "Hiba", "a_rule", "A cím");
  add_finding(s, "Kritikus", "Hiba", "missing_thing", "Valami");
  add_finding(s, "Egyéb", "Hiba", "z_rule", "Hiányzó adat");
  add_finding(s, "Kritikus", "Nem hiba", "c_rule", "C cím");
  const json summary = dashboard_view_model(s, get_settings(s))["issue_summary"];
  std::vector<std::string> keys;
  for (const json& item : summary["top_items"]) keys.push_back(item["check_key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"missing_thing", "b_rule", "a_rule", "z_rule"}));
  EXPECT_EQ(summary["top_items"][1]["affected_count"], 2);
  EXPECT_EQ(summary["top_items"][1]["href"], "/checks?check_key=b_rule");
  // The reviewed critical is left out, so 1 remains. Warnings count findings, not groups: two of
  // b_rule and one of a_rule. The two missing ones are missing_thing, by its key, and z_rule, by
  // its title.
  EXPECT_EQ(summary["critical"], 1);
  EXPECT_EQ(summary["warnings"], 3);
  EXPECT_EQ(summary["missing"], 2);
}

TEST_F(DashboardTest, FreshnessLabelsCountBudapestCalendarDays) {
  // 23:30 UTC of 14 July is 01:30 of 15 July in Budapest (summer time).
  EXPECT_EQ(freshness_label(DateTime{{2026, 7, 14}, 23, 30, 0, 0}, kNow), "Ma frissítve");
  // 21:30 UTC is 23:30 in Budapest, still 14 July, so this is yesterday although less than twelve
  // hours have passed.
  EXPECT_EQ(freshness_label(DateTime{{2026, 7, 14}, 21, 30, 0, 0}, kNow), "Tegnap frissítve");
  EXPECT_EQ(freshness_label(DateTime{{2026, 7, 5}, 12, 0, 0, 0}, kNow), "10 napja frissítve");
  // A time five days after kNow reads as today, not as a negative number of days.
  EXPECT_EQ(freshness_label(DateTime{{2026, 7, 20}, 12, 0, 0, 0}, kNow), "Ma frissítve");
}

// With all required sources present, the four entries go to the oldest imports, here days 4 to 7,
// required or optional alike. With only the student import present, a missing required source
// leads the list.
TEST_F(DashboardTest, FreshnessListsMissingRequiredSourcesFirstThenTheOldestImports) {
  Session s = session();
  const std::vector<std::string> seven = {"student",          "employee",     "kreta_students",
                                          "kreta_employees",  "kirstat_full", "guardian_contacts",
                                          "employee_contacts"};
  // Imported newest first, so the oldest import is the last key.
  for (std::size_t i = 0; i < seven.size(); ++i)
    add_import(s, seven[i], 5, day(static_cast<unsigned>(10 - i)));
  json cards = dashboard_lower_overview(s, kNow)["cards"];
  std::vector<std::string> keys;
  for (const json& item : cards["source_freshness"]["data"]) keys.push_back(item["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"employee_contacts", "guardian_contacts", "kirstat_full",
                                            "kreta_employees"}));
  s.rollback();

  Session t = session();
  add_import(t, "student", 5, day(3));
  cards = dashboard_lower_overview(t, kNow)["cards"];
  // This reference points into cards, so cards must not be reassigned while it is in use.
  const json& first = cards["source_freshness"]["data"][0];
  EXPECT_EQ(first["key"], "employee");
  EXPECT_EQ(first["badge"], "Hiányzik");
  EXPECT_EQ(first["tone"], "danger");
  for (const json& item : cards["source_freshness"]["data"]) {
    EXPECT_NE(item["key"], "guardian_contacts") << "an optional source never imported is left out";
  }
}

TEST_F(DashboardTest, TheTimetableCardCountsPlacedCardsOnceAndOffersCreationOnlyWithoutProjects) {
  Session s = session();
  json card = dashboard_lower_overview(s, kNow)["cards"]["timetables"];
  EXPECT_EQ(card["status"], "ready");
  EXPECT_TRUE(card["data"]["projects"].empty());
  EXPECT_EQ(card["data"]["creation_href"], "/timetable/editor");

  const std::int64_t project = add_project(s, "Órarend", day(1), day(2));
  TimetableLessonCard lesson;
  lesson.workspace_id = project;
  const std::int64_t placed = add(s, "timetable_lesson_cards", lesson);
  add(s, "timetable_lesson_cards", lesson);  // unplaced
  // Two periods for one lesson card make two placement rows, but placement_count stays 1 because
  // it counts cards that are placed. card_count is 2 since it includes the unplaced one.
  for (const unsigned period : {1u, 2u}) {
    TimetablePlacement placement;
    placement.workspace_id = project;
    placement.lesson_card_id = placed;
    placement.day = "Hétfő";
    placement.period = period;
    add(s, "timetable_placements", placement);
  }
  card = dashboard_lower_overview(s, kNow)["cards"]["timetables"];
  ASSERT_EQ(card["data"]["projects"].size(), 1u);
  EXPECT_EQ(card["data"]["projects"][0]["card_count"], 2);
  EXPECT_EQ(card["data"]["projects"][0]["placement_count"], 1);
  EXPECT_EQ(card["data"]["projects"][0]["type_label"], "Üres órarend");
  EXPECT_EQ(card["data"]["projects"][0]["open_action"],
            "/timetable/workspaces/" + std::to_string(project) + "/activate");
  EXPECT_EQ(card["data"]["creation_href"], "");

  // The project counts in recent activity as changed after it was made.
  const json activity = dashboard_lower_overview(s, kNow)["cards"]["recent_activity"]["data"];
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0]["title"], "Órarend módosítva");
  // The time shown is the project's update on day(2), not its creation on day(1).
  EXPECT_EQ(activity[0]["created_at"], "2026-07-02T08:00:00.000000");
}

// Entries run newest first, from day 3 down to day 1. The import that belongs to a project gets
// the timetable source title, while the one of the year is named after its export. Equal created
// and updated times make the project read as created.
TEST_F(DashboardTest, RecentActivityNamesImportsAndProjectSources) {
  Session s = session();
  const std::int64_t project = add_project(s, "Tavaszi", day(1), day(1));
  add_import(s, "student", 25, day(2));
  add_import(s, "ttf", 7, day(3), project);
  const json activity = dashboard_lower_overview(s, kNow)["cards"]["recent_activity"]["data"];
  ASSERT_EQ(activity.size(), 3u);
  EXPECT_EQ(activity[0]["title"], "Órarendi adatforrás importálva");
  EXPECT_EQ(activity[1]["title"], "KIR tanuló export importálva");
  EXPECT_EQ(activity[1]["detail"], "25 sor feldolgozva");
  EXPECT_EQ(activity[2]["title"], "Órarend létrehozva");
}

// Replacing only the builder leaves the card's key in place, so the error appears under
// recent_activity. That entry carries a general message instead of the exception text.
TEST_F(DashboardTest, AFailingCardReportsItsErrorAndTheOthersStillLoad) {
  Session s = session();
  std::vector<DashboardCard> cards = dashboard_lower_cards();
  cards[0].build = [](Session&, const DateTime&) -> json { throw std::runtime_error("database is locked"); };
  // ordered_json keeps keys in insertion order, which the comparison of keys below depends on;
  // plain json would sort them.
  const nlohmann::ordered_json overview = dashboard_lower_overview(s, kNow, cards);
  std::vector<std::string> keys;
  for (const auto& [key, value] : overview["cards"].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"recent_activity", "system_status", "timetables", "source_freshness"}));
  EXPECT_EQ(overview["cards"]["recent_activity"]["status"], "error");
  EXPECT_EQ(overview["cards"]["recent_activity"]["message"], "Az adatok betöltése nem sikerült.");
  for (const char* key : {"system_status", "timetables", "source_freshness"})
    EXPECT_EQ(overview["cards"][key]["status"], "ready") << key;
  EXPECT_EQ(overview["workspace_id"], year_);
}

}  // namespace
}  // namespace dorvas
