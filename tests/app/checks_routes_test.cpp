// The checks pages through the real HTTP server: the overview with its filters, counts, order and
// drill-down redirect; the drill-down page and its JSON routes with paging; the two status routes with
// their JSON-or-redirect answers; the safe return address; and the regeneration that keeps decisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/db/session.h"
#include "app/findings/finding_lifecycle.h"
#include "app/models/schema.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Form-encoded query text, with + for spaces and UTF-8 bytes as %XX. It starts with neither "?"
// nor "&", because the tests join it to "/checks" with "?" and to "/checks?severity=Kritikus" with
// "&".
constexpr const char* kDangerToast =
    "toast=A+rekord+%C3%A1llapot%C3%A1nak+m%C3%B3dos%C3%ADt%C3%A1sa+nem+siker%C3%BClt.&toast_type=danger";

// Gives each test its own app with a school year and two logged-in clients. Tests put rows
// straight into the database through app_.db(), then send requests and compare the replies with
// what is stored. browser_ sends plain requests, while api_ is the JSON caller, so the same route
// can be checked for both kinds of answer.
class ChecksRoutes : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so both clients exist before the app is
  // marked as set up. Each client is logged in separately; a test may therefore switch between
  // them freely.
  ChecksRoutes() {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    year_ = app_.add_school_year("2026/2027", true);
    browser_.log_in_as(SessionKind::authenticated);
    api_.log_in_as(SessionKind::authenticated);
  }

  std::int64_t person(const char* table, const std::string& name, const std::string& education_id) {
    Session s = app_.db();
    // The table name is a parameter so that students and employees share this helper. Both take
    // full_name and education_id, and the optional argument is left empty.
    const auto id = testing::insert_minimal_row(s, require_table(table), std::nullopt,
                                                {{"full_name", name}, {"education_id", education_id}});
    // Commit before returning: the server handles the requests that follow in sessions of its own,
    // and this session ends with the function.
    s.commit();
    return id;
  }
  // The defaults create Kiss Anna. A test that needs a second student passes another name and
  // education id, as with "71000000002" for Szabó Béla.
  std::int64_t student(const std::string& name = "Kiss Anna",
                       const std::string& education_id = "71000000001") {
    return person("students", name, education_id);
  }

  // A finding made the way producers make it, then given `severity` (the catalogue's would win) and
  // `status`.
  std::int64_t finding(const char* entity_type, std::optional<std::int64_t> entity_id, const char* check_key,
                       const char* severity, const char* status = "Hiba", const char* field = "gender") {
    Session s = app_.db();
    // The default field "gender" belongs to missing_gender. Calls with another check key therefore
    // have to spell out the status as well, just to reach the last argument, as in "Hiba", "age".
    const auto id = add_finding(s, entity_type, entity_id, check_key, severity, field).id;
    // The overwrite happens in the same session as the insert and is committed once, so no request
    // can see the finding with its catalogue severity.
    s.update_row(require_table("data_quality_issues"), id,
                 {{"severity", std::string(severity)}, {"status", std::string(status)}});
    s.commit();
    return id;
  }

  // Reads the status from the database in a new session instead of trusting a reply, so a test can
  // tell a stored change from one that was merely reported. A missing row gives nullopt, which
  // compares unequal to any expected text.
  std::optional<std::string> stored_status(std::int64_t issue_id) {
    Session s = app_.db();
    const auto row = s.get(require_table("data_quality_issues"), issue_id);
    if (!row) return std::nullopt;
    return std::get<std::string>((*row)["status"]);
  }

  // The order by id is part of the contract: the regeneration test picks rows by index, so
  // gender[0] must be the finding created first.
  std::vector<Row> findings_of(const char* check_key) {
    Session s = app_.db();
    return s.select(Query(require_table("data_quality_issues"))
                        .where_eq("check_key", std::string(check_key))
                        .order_by("id"));
  }

  // app_ has to stay above the clients. Members are initialised in declaration order and both
  // clients are made from app_.client(); in reverse, they are also destroyed before the app.
  TestApp app_;
  TestClient browser_ = app_.client();
  TestClient api_ = app_.client().as_json();
  std::int64_t year_ = 0;
};

// The check keys of the overview's group rows, in page order.
std::vector<std::string> group_keys(const Reply& page) {
  std::vector<std::string> keys;
  const std::string marker = "data-check-key=\"";
  for (std::size_t at = page.body.find(marker); at != std::string::npos; at = page.body.find(marker, at)) {
    // Moving past the marker leaves at on the first character of the value, which also makes the
    // next search start after this match. With the 16-character marker found at 100, at becomes
    // 116; for missing_gender the closing quote is at 130, so 14 characters are taken.
    at += marker.size();
    keys.push_back(page.body.substr(at, page.body.find('"', at) - at));
  }
  return keys;
}

// The headline block of the overview page.
std::string headline(const Reply& page) {
  // Cuts the text from the first "checks-stats" up to the first "checks-chips", so the block can
  // be compared as a whole between pages. If either name is missing the result is empty, and the
  // searches for expected counts in it then fail.
  const auto begin = page.body.find("checks-stats");
  const auto end = page.body.find("checks-chips");
  if (begin == std::string::npos || end == std::string::npos) return "";
  return page.body.substr(begin, end - begin);
}

// Builds the exact markup of one headline count, with no space between the spans. The tags on both
// sides of the number keep stat("Hiba", 1) from matching a count such as 11 or 16.
std::string stat(std::string_view label, int value) {
  return "<span class=\"stat-label\">" + std::string(label) + "</span><span class=\"stat-value\">" +
         std::to_string(value) + "</span>";
}

// A check_key in the overview address is a shortcut to a drill-down page. If a finding with that
// key passes the other filters, the answer is a redirect carrying that finding's entity type and
// severity; otherwise the overview itself is shown with 200.
TEST_F(ChecksRoutes, CheckKeyOpensTheFirstFilteredGroupWithTheFiltersAsReturnAddress) {
  const auto anna = student();
  finding("student", anna, "missing_gender", "Kritikus");
  finding("employee", person("employees", "Nagy Béla", "72000000001"), "missing_job_category",
          "Figyelmeztetés", "Hiba", "job_category");
  struct Case {
    const char* target;
    const char* answer;
  };
  // return_to holds a whole address as one query value, so it is encoded once more: the é that is
  // %C3%A9 in the severity filter becomes %25C3%25A9 there. check_key is dropped from that
  // address, while a status filter survives only inside it and does not become a parameter of the
  // drill-down page.
  for (const Case& c : {
           Case{"/checks?check_key=missing_gender&scope=students",
                "303 /checks/detail/missing_gender?entity_type=student&severity=Kritikus"
                "&return_to=%2Fchecks%3Fscope%3Dstudents"},
           Case{
               "/checks?check_key=missing_gender",
               "303 /checks/detail/missing_gender?entity_type=student&severity=Kritikus&return_to=%2Fchecks"},
           Case{"/checks?check_key=missing_job_category&severity=Figyelmeztet%C3%A9s&status=Hiba",
                "303 /checks/detail/missing_job_category?entity_type=employee&severity=Figyelmeztet%C3%A9s"
                "&return_to=%2Fchecks%3Fseverity%3DFigyelmeztet%25C3%25A9s%26status%3DHiba"},
           Case{"/checks?check_key=missing_gender&scope=employees", "200"},  // filtered away: the overview
           Case{"/checks?check_key=missing_gender&status=Nem+hiba", "200"},
           Case{"/checks?check_key=no_such_rule", "200"},
       }) {
    EXPECT_EQ(summary(browser_.get(c.target)), c.answer) << c.target;
  }
}

// Two findings with the same check key but different severities form two groups, so the shortcut
// has to choose one. It goes by the severity as text, F before K, and not by the severity rank
// that orders the groups on the overview.
TEST_F(ChecksRoutes, CheckKeyTakesTheFirstFindingByStoredSeverityThenTitleNotById) {
  const auto anna = student();
  finding("student", anna, "missing_gender", "Kritikus");
  finding("student", student("Szabó Béla", "71000000002"), "missing_gender", "Figyelmeztetés");
  // "Figyelmeztetés" sorts before "Kritikus" as stored text, although its finding is newer.
  EXPECT_EQ(
      summary(browser_.get("/checks?check_key=missing_gender")),
      "303 "
      "/checks/detail/missing_gender?entity_type=student&severity=Figyelmeztet%C3%A9s&return_to=%2Fchecks");
  // With the severity filter just the older finding is left, so the choice changes, and the filter
  // is carried along in the return address.
  EXPECT_EQ(summary(browser_.get("/checks?check_key=missing_gender&severity=Kritikus")),
            "303 /checks/detail/missing_gender?entity_type=student&severity=Kritikus"
            "&return_to=%2Fchecks%3Fseverity%3DKritikus");
}

// Seven findings cover the scopes, three severities and both statuses, with one finding already
// reviewed. That one separates counts of open findings from counts of everything.
TEST_F(ChecksRoutes, FilterChipsNarrowTheGroupsButNeverTheHeadlineCounts) {
  const auto anna = student();
  const auto bela = student("Szabó Béla", "71000000002");
  finding("student", anna, "missing_gender", "Kritikus");
  finding("student", bela, "missing_gender", "Kritikus", "Nem hiba");
  finding("student", anna, "unusual_age", "Gyanús adat", "Hiba", "age");
  finding("employee", person("employees", "Nagy Béla", "72000000001"), "missing_job_category",
          "Figyelmeztetés", "Hiba", "job_category");
  finding("student", anna, "field_conflict_birth_date", "Figyelmeztetés", "Hiba", "birth_date");
  finding("timetable", std::nullopt, "timetable_unresolved_schedule_target", "Kritikus", "Hiba",
          "schedule_target");
  Session s = app_.db();
  // The finding below refers to a source record, which in turn needs an import source, so the two
  // rows are made in this order.
  const auto source = testing::insert_minimal_row(s, require_table("import_sources"), std::nullopt,
                                                  {{"source_key", std::string("kreta_students")}});
  const auto row = testing::insert_minimal_row(s, require_table("source_records"), std::nullopt,
                                               {{"import_source_id", source}});
  // The commit has to come before the next finding() call, because that helper writes through a
  // session of its own and would not see uncommitted rows.
  s.commit();
  finding("source_record", row, "kreta_students_student_missing_from_kir", "Figyelmeztetés", "Hiba",
          "education_id");

  const Reply all = browser_.get("/checks");
  ASSERT_EQ(all.status, 200);
  // The unfiltered headline is the baseline. Its numbers are checked once here, and each filtered
  // page below must then repeat the same text exactly.
  const std::string counts = headline(all);
  // Severities count open findings: there are three critical ones, but Béla's is reviewed, which
  // leaves 2. With 3 warnings and 1 suspicious finding that makes the 6 under "Hiba", and Béla's
  // is the 1 under "Nem hiba".
  for (const std::string& expected : {stat("Kritikus", 2), stat("Figyelmeztetés", 3), stat("Gyanús adat", 1),
                                      stat("Hiányzó adat", 3), stat("Hiba", 6), stat("Nem hiba", 1)}) {
    EXPECT_NE(counts.find(expected), std::string::npos) << expected;
  }

  struct Case {
    const char* target;
    // Has three meanings: a name is the chip that must be active, an empty string is the chip
    // without a filter, and nullptr skips the chip check, as for combined filters or an unknown
    // scope.
    const char* active_chip;
    std::vector<std::string> groups;  // sorted
  };
  // Scopes may overlap: field_conflict_birth_date is listed under both students and discrepancies,
  // and the source record finding under both imports and discrepancies. An unknown scope such as
  // "nonsense" filters nothing out.
  for (const Case& c : {
           Case{"/checks",
                "",
                {"field_conflict_birth_date", "kreta_students_student_missing_from_kir", "missing_gender",
                 "missing_job_category", "timetable_unresolved_schedule_target", "unusual_age"}},
           Case{"/checks?scope=students",
                "students",
                {"field_conflict_birth_date", "missing_gender", "unusual_age"}},
           Case{"/checks?scope=employees", "employees", {"missing_job_category"}},
           Case{"/checks?scope=discrepancies",
                "discrepancies",
                {"field_conflict_birth_date", "kreta_students_student_missing_from_kir"}},
           Case{"/checks?scope=timetable", "timetable", {"timetable_unresolved_schedule_target"}},
           Case{"/checks?scope=imports", "imports", {"kreta_students_student_missing_from_kir"}},
           Case{"/checks?severity=Kritikus",
                "critical",
                {"missing_gender", "timetable_unresolved_schedule_target"}},
           Case{"/checks?severity=Figyelmeztet%C3%A9s",
                "warning",
                {"field_conflict_birth_date", "kreta_students_student_missing_from_kir",
                 "missing_job_category"}},
           Case{"/checks?status=Nem+hiba", "not-error", {"missing_gender"}},
           Case{"/checks?scope=students&status=Hiba",
                nullptr,
                {"field_conflict_birth_date", "missing_gender", "unusual_age"}},
           Case{"/checks?scope=nonsense",
                nullptr,
                {"field_conflict_birth_date", "kreta_students_student_missing_from_kir", "missing_gender",
                 "missing_job_category", "timetable_unresolved_schedule_target", "unusual_age"}},
       }) {
    const Reply page = browser_.get(c.target);
    ASSERT_EQ(page.status, 200) << c.target;
    std::vector<std::string> keys = group_keys(page);
    // The page orders groups by importance, which another test covers. Sorting here lets the
    // expected lists be written alphabetically.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.groups) << c.target;
    EXPECT_EQ(headline(page), counts) << c.target;
    if (c.active_chip) {
      EXPECT_TRUE(page.contains("data-chip=\"" + std::string(c.active_chip) + "\" aria-current=\"true\""))
          << c.target;
      // Counts "is-active" from the chips to the end of the page, so a second active chip would be
      // noticed. The same class name used further down the page would be counted too.
      const std::string chips = page.body.substr(page.body.find("checks-chips"));
      std::size_t active = 0;
      for (auto at = chips.find("is-active"); at != std::string::npos; at = chips.find("is-active", at + 1))
        ++active;
      EXPECT_EQ(active, 1u) << c.target;
    }
  }
  // The group link carries the current overview address back.
  EXPECT_TRUE(browser_.get("/checks?scope=students")
                  .contains("/checks/detail/missing_gender?entity_type=student&amp;severity=Kritikus&amp;"
                            "return_to=%2Fchecks%3Fscope%3Dstudents"));
}

// The findings list is exported from the page that lists it, narrowed by the filters the page shows.
TEST_F(ChecksRoutes, TheFindingsListExportIsOfferedNarrowedLikeThePage) {
  finding("student", student(), "missing_gender", "Kritikus");
  struct Case {
    const char* page;
    const char* href;
  };
  // The expected text runs on past the closing quote of the link, so a filter that should not be
  // there makes the check fail. The export address puts scope before status whatever order the
  // page's address had, and its & is escaped as HTML.
  for (const Case& c :
       {Case{"/checks", "/exports/issues"},
        Case{"/checks?severity=Kritikus", "/exports/issues?severity=Kritikus"},
        Case{"/checks?status=Hiba&scope=student", "/exports/issues?scope=student&amp;status=Hiba"}}) {
    const Reply page = browser_.get(c.page);
    ASSERT_EQ(page.status, 200) << c.page;
    EXPECT_TRUE(page.contains(std::string("href=\"") + c.href + "\" data-issues-export>")) << c.page;
  }
  const Reply workbook = browser_.get("/exports/issues?severity=Kritikus");
  ASSERT_EQ(workbook.status, 200);
  // An Excel workbook is a ZIP package, and ZIP files begin with the letters PK. That is enough to
  // tell it from an HTML error page.
  EXPECT_TRUE(workbook.body.starts_with("PK"));
}

// The findings are inserted in a different order from the expected one, starting with the group
// that must come last, so a page that simply followed the ids would fail.
TEST_F(ChecksRoutes, GroupsWithOpenFindingsComeFirstThenBySeverityOpenCountAndTitle) {
  const auto anna = student();
  const auto bela = student("Szabó Béla", "71000000002");
  // Reviewed to the last finding: after every open group, although critical.
  finding("student", anna, "missing_birth_date", "Kritikus", "Nem hiba", "birth_date");
  finding("student", anna, "unusual_age", "Gyanús adat", "Hiba", "age");
  finding("student", anna, "missing_service_type", "Figyelmeztetés", "Hiba", "service_type");
  // Two critical groups: the one with more open findings first.
  finding("student", anna, "missing_gender", "Kritikus");
  finding("student", anna, "missing_full_name", "Kritikus", "Hiba", "full_name");
  finding("student", bela, "missing_full_name", "Kritikus", "Hiba", "full_name");
  // An unknown severity ranks after the four known ones.
  finding("student", anna, "missing_administrative_site", "Egyéb", "Hiba", "administrative_site_id");

  // Open groups first: missing_full_name has two open critical findings and missing_gender one,
  // then come the warning, the suspicious finding and the unknown severity. missing_birth_date is
  // critical but has nothing open, so it closes the list.
  EXPECT_EQ(group_keys(browser_.get("/checks")),
            (std::vector<std::string>{"missing_full_name", "missing_gender", "missing_service_type",
                                      "unusual_age", "missing_administrative_site", "missing_birth_date"}));
}

TEST_F(ChecksRoutes, DrillDownPageShowsTheGroupOrItsLoadErrorAlwaysWith200) {
  const auto anna = student();
  const auto id = finding("student", anna, "missing_gender", "Kritikus");

  // This address names neither entity type nor severity. The page has to take both from the stored
  // finding, as the data attributes checked below show.
  Reply page = browser_.get("/checks/detail/missing_gender?return_to=%2Fchecks%3Fscope%3Dstudents");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<title>Ellenőrzési ügy · DORVAS</title>"));
  EXPECT_TRUE(page.contains("data-entity-type=\"student\""));
  EXPECT_TRUE(page.contains("data-severity=\"Kritikus\""));
  EXPECT_TRUE(page.contains("data-record-id=\"" + std::to_string(id) + "\""));
  EXPECT_TRUE(page.contains("data-selected-id=\"" + std::to_string(id) + "\"")) << "the first record";
  EXPECT_TRUE(page.contains("href=\"/checks?scope=students\">‹ Vissza")) << "the back link";
  EXPECT_TRUE(
      page.contains("href=\"/checks/detail/missing_gender/export?entity_type=student&amp;"
                    "severity=Kritikus\""));
  EXPECT_FALSE(page.contains("Az ellenőrzési ügy betöltése nem sikerült."));
  EXPECT_FALSE(page.contains("Az Excel-export elkészítése nem sikerült."));

  // Three parameters are tried at once: record_status must be passed on to the export link,
  // export_error must bring up the export message, and a return address on another host must be
  // replaced by /checks.
  page = browser_.get(
      "/checks/detail/missing_gender?entity_type=student&severity=Kritikus&record_status=Hiba"
      "&export_error=1&return_to=https%3A%2F%2Fexample.org%2Fchecks");
  EXPECT_TRUE(page.contains("/export?entity_type=student&amp;severity=Kritikus&amp;record_status=Hiba\""));
  EXPECT_TRUE(page.contains("Az Excel-export elkészítése nem sikerült."));
  EXPECT_TRUE(page.contains("data-return-to=\"/checks\"")) << "an absolute return address is refused";

  // An unknown check key and a known key with the wrong entity type both lead to a group without
  // findings. The page still answers 200 and reports the problem in its text.
  for (const char* target :
       {"/checks/detail/no_such_rule", "/checks/detail/missing_gender?entity_type=employee"}) {
    page = browser_.get(target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_TRUE(page.contains("Az ellenőrzési ügy betöltése nem sikerült.")) << target;
  }
  // Text that is not a number is refused with 422, unlike a missing group, which still gets a
  // page.
  EXPECT_EQ(browser_.get("/checks/detail/missing_gender?detail_page=kettő").status, 422);
}

TEST_F(ChecksRoutes, RecordListPagesAndClampsThroughTheDataRoute) {
  {
    Session s = app_.db();
    // The rows are stored as "Kritikus" although "Figyelmeztetés" is passed, because add_finding
    // takes the catalogue's severity; this is why base asks for Kritikus. Each row gets its own
    // value, from "9.0" to "9.599", and they share one commit.
    for (int i = 0; i < 600; ++i)
      add_finding(s, "timetable", std::nullopt, "timetable_conflict_missing_schedule_target",
                  "Figyelmeztetés", "schedule_target", Value{"9." + std::to_string(i)});
    s.commit();
  }
  const std::string base =
      "/checks/detail/timetable_conflict_missing_schedule_target/"
      "data?entity_type=timetable&severity=Kritikus";
  struct Case {
    const char* page;
    int shown;
    std::vector<int> numbers;
    int start;
    int end;
  };
  // 600 records at 50 a page make 12 pages. Page 7 runs from 6 * 50 + 1 = 301 to 350 and sits in
  // the middle of five page numbers, 5 to 9. Near the ends the window shifts instead of shrinking,
  // giving 1 to 5 and 8 to 12. Zero, negative and empty page values become page 1.
  for (const Case& c : {
           Case{"7", 7, {5, 6, 7, 8, 9}, 301, 350},
           Case{"1", 1, {1, 2, 3, 4, 5}, 1, 50},
           Case{"12", 12, {8, 9, 10, 11, 12}, 551, 600},
           Case{"40", 12, {8, 9, 10, 11, 12}, 551, 600},  // above the count: the last page
           Case{"0", 1, {1, 2, 3, 4, 5}, 1, 50},
           Case{"-3", 1, {1, 2, 3, 4, 5}, 1, 50},
           Case{"", 1, {1, 2, 3, 4, 5}, 1, 50},
       }) {
    const Reply reply = api_.get(base + "&detail_page=" + c.page);
    ASSERT_EQ(reply.status, 200) << c.page;
    const nlohmann::json body = reply.json();
    EXPECT_EQ(body["ok"], true);
    const nlohmann::json& p = body["pagination"];
    EXPECT_EQ(p["page"], c.shown) << c.page;
    EXPECT_EQ(p["page_count"], 12) << c.page;
    EXPECT_EQ(p["page_size"], 50) << c.page;
    EXPECT_EQ(p["page_numbers"], nlohmann::json(c.numbers)) << c.page;
    EXPECT_EQ(p["start"], c.start) << c.page;
    EXPECT_EQ(p["end"], c.end) << c.page;
    // Each page is full because 600 is a multiple of 50, so the last page is no exception.
    EXPECT_EQ(body["records"].size(), 50u) << c.page;
    // Without a selected parameter the first record of the current page is chosen, not the first
    // of the whole group.
    EXPECT_EQ(body["selected"]["id"], body["records"][0]["id"]) << c.page;
  }

  // A search without hits: one empty page.
  const nlohmann::json empty = api_.get(base + "&q=nincs+ilyen").json();
  // With nothing found there is still one page, numbered 1, but start and end are 0 instead of 1
  // and 0, so a caller can print the range as it stands.
  EXPECT_EQ(empty["pagination"], (nlohmann::json{{"page", 1},
                                                 {"page_size", 50},
                                                 {"page_count", 1},
                                                 {"page_numbers", {1}},
                                                 {"total", 0},
                                                 {"start", 0},
                                                 {"end", 0},
                                                 {"has_previous", false},
                                                 {"has_next", false}}));
  EXPECT_TRUE(empty["records"].empty());
  EXPECT_TRUE(empty["selected"].is_null());
  // The search narrows the records and the status counts, while the summary goes on describing the
  // whole group of 600.
  EXPECT_EQ(empty["summary"]["affected_count"], 600);
  EXPECT_EQ(empty["status_counts"], (nlohmann::json{{"Hiba", 0}, {"Nem hiba", 0}}));

  // A selected record on the page is selected; the members come in the interface's order.
  const nlohmann::json page2 = api_.get(base + "&detail_page=2").json();
  // Takes the fourth record on purpose: the first one would be selected by default and would prove
  // nothing.
  const std::int64_t wanted = page2["records"][3]["id"];
  const nlohmann::json chosen = api_.get(base + "&detail_page=2&selected=" + std::to_string(wanted)).json();
  EXPECT_EQ(chosen["selected"]["id"], wanted);
  std::vector<std::string> members;
  // nlohmann::json keeps object keys sorted by name, so the order sent by the server would be
  // lost. ordered_json keeps the order in which the keys were read.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(api_.get(base).body);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"ok", "summary", "records", "selected", "status_counts",
                                               "filters", "pagination"}));

  struct Refusal {
    std::string target;
    std::string answer;
  };
  // Malformed or missing parameters give 422 with a "detail" text, whereas a well-formed request
  // for a group that does not exist gives 404 with "ok" false. Note that detail_page=1.5 is
  // refused although an empty detail_page counts as page 1.
  for (const Refusal& r : {
           Refusal{"/checks/detail/timetable_conflict_missing_schedule_target/data?severity=Kritikus",
                   R"(422 {"detail":"A(z) entity_type paraméter hiányzik."})"},
           Refusal{base + "&detail_page=1.5",
                   R"(422 {"detail":"A(z) detail_page paraméter nem egész szám."})"},
           Refusal{base + "&selected=x", R"(422 {"detail":"A(z) selected paraméter nem egész szám."})"},
           Refusal{"/checks/detail/timetable_conflict_missing_schedule_target/"
                   "data?entity_type=timetable&severity=Egy%C3%A9b",
                   R"(404 {"ok":false,"message":"Az ellenőrzési ügy betöltése nem sikerült."})"},
       }) {
    EXPECT_EQ(summary(api_.get(r.target)), r.answer) << r.target;
  }
}

// A group is the check key, entity type and severity together. Both findings have the same student
// and check key, so the severity alone puts the second one outside the group.
TEST_F(ChecksRoutes, RecordRouteAnswersOnlyForRecordsOfTheGroup) {
  const auto anna = student();
  const auto inside = finding("student", anna, "missing_gender", "Kritikus");
  const auto other_group = finding("student", anna, "missing_gender", "Figyelmeztetés");
  const std::string group = "?entity_type=student&severity=Kritikus";
  const Reply reply = api_.get("/checks/detail/missing_gender/records/" + std::to_string(inside) + group);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["ok"], true);
  EXPECT_EQ(reply.json()["selected"]["id"], inside);
  EXPECT_EQ(reply.json()["selected"]["record_title"], "Kiss Anna");
  EXPECT_EQ(reply.json()["selected"]["entity_href"], "/students/" + std::to_string(anna));
  // The literal is written as std::int64_t so that both list elements have one type, which the
  // loop's initializer list needs. A record of another group gets the same 404 as an id that does
  // not exist.
  for (const std::int64_t id : {other_group, std::int64_t{987654}}) {
    EXPECT_EQ(summary(api_.get("/checks/detail/missing_gender/records/" + std::to_string(id) + group)),
              R"(404 {"ok":false,"message":"A kiválasztott rekord részletei nem tölthetők be."})");
  }
  // Leaving out the severity is a request error and gives 422, even though the record exists.
  EXPECT_EQ(
      api_.get("/checks/detail/missing_gender/records/" + std::to_string(inside) + "?entity_type=student")
          .status,
      422);
}

TEST_F(ChecksRoutes, StatusChangeAnswersJsonCallersAndRedirectsForms) {
  const auto anna = student();
  const auto bela = student("Szabó Béla", "71000000002");
  const auto id = finding("student", anna, "missing_gender", "Kritikus");
  finding("student", bela, "missing_gender", "Kritikus");
  const std::string target = "/checks/issues/" + std::to_string(id) + "/status";

  // A page script, either way it says so.
  for (const Fields& headers :
       {Fields{{"Accept", "application/json"}}, Fields{{"Accept", "text/html, application/json;q=0.9"}},
        Fields{{"X-Requested-With", "xmlhttprequest"}}}) {
    // Sent through browser_ so that the header under test decides the kind of answer. The second
    // and third rounds set a status that is already stored, which must succeed as well.
    const Reply reply = browser_.post_form(target, {{"status", "Nem hiba"}}, headers);
    ASSERT_EQ(reply.status, 200) << headers[0].second;
    const nlohmann::json body = reply.json();
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["record"], (nlohmann::json{{"id", id}, {"status", "Nem hiba"}}));
    EXPECT_EQ(body["summary"]["status_counts"], (nlohmann::json{{"Hiba", 1}, {"Nem hiba", 1}}))
        << "the header already counts the change";
    // One open and one reviewed finding in the group make the mixed state; it is derived from the
    // counts above.
    EXPECT_EQ(body["summary"]["workflow_status"], "Vegyes");
    EXPECT_EQ(body["summary"]["check_key"], "missing_gender");
  }
  EXPECT_EQ(stored_status(id), "Nem hiba");

  // A plain form goes back to its safe return address.
  EXPECT_EQ(
      summary(browser_.post_form(target, {{"status", "Hiba"}, {"return_to", "/checks?scope=students"}})),
      "303 /checks?scope=students");
  // The finding is open again from here on, which is the state that the check after the refusals
  // relies on.
  EXPECT_EQ(stored_status(id), "Hiba");

  struct Refusal {
    std::string target;
    std::string status;
    std::string json_answer;
  };
  const std::string missing_target = "/checks/issues/987654/status";
  // The status is compared exactly, so "nem hiba" in lower case is as invalid as an unknown word.
  // JSON callers get the error code, while forms are sent back to the overview with the failure
  // message.
  for (const Refusal& r : {
           Refusal{target, "nem hiba",
                   R"(400 {"ok":false,"message":"Az ellenőrzés állapota nem érvényes.",)"
                   R"("code":"INVALID_FINDING_STATUS"})"},
           Refusal{target, "Elfogadva",
                   R"(400 {"ok":false,"message":"Az ellenőrzés állapota nem érvényes.",)"
                   R"("code":"INVALID_FINDING_STATUS"})"},
           Refusal{missing_target, "Nem hiba",
                   R"(404 {"ok":false,"message":"Az ellenőrzési találat nem található ebben a tanévben.",)"
                   R"("code":"FINDING_NOT_FOUND"})"},
       }) {
    EXPECT_EQ(summary(api_.post_form(r.target, {{"status", r.status}})), r.json_answer) << r.status;
    EXPECT_EQ(summary(browser_.post_form(r.target,
                                         {{"status", r.status}, {"return_to", "/checks?severity=Kritikus"}})),
              "303 /checks?severity=Kritikus&" + std::string(kDangerToast))
        << r.status;
    // Without a return address the form lands on plain /checks, so the message is attached with
    // "?" instead of "&".
    EXPECT_EQ(summary(browser_.post_form(r.target, {{"status", r.status}})),
              "303 /checks?" + std::string(kDangerToast))
        << r.status;
  }
  EXPECT_EQ(stored_status(id), "Hiba") << "a refused change writes nothing";

  // A finding whose student is gone cannot be reviewed.
  const auto orphan = finding("student", 876543, "missing_gender", "Kritikus");
  // The finding itself exists, so this 404 has a code different from that of an unknown finding
  // id.
  EXPECT_EQ(summary(api_.post_form("/checks/issues/" + std::to_string(orphan) + "/status",
                                   {{"status", "Nem hiba"}})),
            R"(404 {"ok":false,"message":"Az ellenőrzési találathoz tartozó személy nem található.",)"
            R"("code":"FINDING_OWNER_NOT_FOUND"})");
  EXPECT_EQ(api_.post_form(target, {}).status, 422) << "the status field is required";
}

// Ids that SQLite may reuse are never trusted alone from a page: a status post carries the fingerprint
// the page showed, and a mismatch is refused as a stale page.
TEST_F(ChecksRoutes, AStatusChangeFromAStalePageIsRefusedAndAFreshOneLands) {
  const auto anna = student();
  const auto bela = student("Szabó Béla", "71000000002");
  const auto annas = finding("student", anna, "missing_gender", "Kritikus");
  const std::string data = "/checks/detail/missing_gender/data?entity_type=student&severity=Kritikus";
  // Read while Anna's finding is in place; this is the value that an open page would go on sending
  // after the list has changed.
  const std::string shown = api_.get(data).json()["records"][0]["fingerprint"];
  ASSERT_EQ(shown.size(), 64u);
  EXPECT_TRUE(browser_.get("/checks/detail/missing_gender?entity_type=student&severity=Kritikus")
                  .contains("name=\"fingerprint\" value=\"" + shown + "\""))
      << "the page's own forms send it too";

  // A regeneration in the meantime: Anna's finding is gone and Béla's takes its id.
  {
    // SQLite normally gives a new row the highest existing id plus one, so deleting the sole
    // finding frees its id for the next insert. The assertion below stops the test if the id was
    // not reused, since then nothing would be stale.
    Session s = app_.db();
    s.execute_unscoped_sql("DELETE FROM data_quality_issues WHERE id = ?", {Value(annas)});
    ASSERT_EQ(add_finding(s, "student", bela, "missing_gender", "Kritikus", "gender").id, annas);
    s.commit();
  }
  const std::string current = api_.get(data).json()["records"][0]["fingerprint"];
  // Both findings share the id, check key, severity and field and differ in the student, so the
  // fingerprint must take the owner into account.
  ASSERT_NE(current, shown);
  EXPECT_TRUE(
      browser_.get("/students/" + std::to_string(bela)).contains("data-fingerprint=\"" + current + "\""))
      << "the person page's buttons send it";
  const std::string target = "/checks/issues/" + std::to_string(annas) + "/status";
  // The person page has its own status route. It is addressed with Béla as the owner, so that a
  // refusal comes from the fingerprint and not from a wrong owner.
  const std::string person_target =
      "/people/student/" + std::to_string(bela) + "/issues/" + std::to_string(annas) + "/status";
  const std::string stale_json =
      R"(409 {"ok":false,"message":"A találatok listája időközben megváltozott, ezért az állapot nem )"
      R"(módosult. Kérjük, töltse be újra az oldalt.","code":"FINDING_CHANGED"})";

  EXPECT_EQ(summary(api_.post_form(target, {{"status", "Nem hiba"}, {"fingerprint", shown}})), stale_json);
  EXPECT_EQ(summary(browser_.post_form(person_target, {{"status", "Nem hiba"}, {"fingerprint", shown}})),
            stale_json);
  const Reply form = browser_.post_form(
      target, {{"status", "Nem hiba"}, {"fingerprint", shown}, {"return_to", "/checks?scope=students"}});
  EXPECT_EQ(form.status, 303);
  // rfind with position 0 can match only at the start, so this is a prefix test. The message is
  // appended to the return address with its filters intact, and its type is a warning, not the
  // danger used for failed changes.
  EXPECT_EQ(form.location().rfind("/checks?scope=students&toast=A+tal%C3%A1latok+list%C3%A1ja+id%C5%91k", 0),
            0u)
      << form.location();
  EXPECT_TRUE(form.location().ends_with("&toast_type=warning")) << form.location();
  EXPECT_EQ(stored_status(annas), "Hiba") << "a stale page changes nothing";

  struct Fresh {
    std::string target;
    Fields form;
    std::string status;
  };
  // The order matters: the statuses alternate, so each stored value shows that its own post was
  // written. The second entry sends the same fingerprint after the first has changed the status,
  // which means that a status change must not alter the fingerprint.
  for (const Fresh& f : {
           Fresh{target, {{"status", "Nem hiba"}, {"fingerprint", current}}, "Nem hiba"},
           Fresh{person_target, {{"status", "Hiba"}, {"fingerprint", current}}, "Hiba"},
           Fresh{target, {{"status", "Nem hiba"}}, "Nem hiba"},               // no fingerprint: as before
           Fresh{target, {{"status", "Hiba"}, {"fingerprint", ""}}, "Hiba"},  // an empty one is none
       }) {
    EXPECT_EQ(api_.post_form(f.target, f.form).status, 200) << f.target;
    EXPECT_EQ(stored_status(annas), f.status) << f.target;
  }
}

TEST_F(ChecksRoutes, ReturnAddressStaysOnTheOverview) {
  const auto id = finding("student", student(), "missing_gender", "Kritikus");
  const std::string target = "/checks/issues/" + std::to_string(id) + "/status";
  struct Case {
    const char* return_to;
    const char* location;
  };
  // The overview with its filters is accepted, after trimming white space; other values fall back
  // to /checks. "/checksx" shows that matching the beginning is not enough, and "//" would lead to
  // another host. An address with check_key could redirect on to a drill-down page, and a line
  // break could split the Location header.
  for (const Case& c : {
           Case{"/checks", "/checks"},
           Case{"/checks?scope=students&status=Hiba", "/checks?scope=students&status=Hiba"},
           Case{"  /checks?severity=Kritikus \n", "/checks?severity=Kritikus"},
           Case{"", "/checks"},
           Case{"/settings", "/checks"},
           Case{"https://example.org/checks", "/checks"},
           Case{"//example.org/checks?scope=students", "/checks"},
           Case{"/checks?check_key=x", "/checks"},
           Case{"/checks?scope=students&check_key=missing_gender", "/checks"},
           Case{"/checks/detail/missing_gender", "/checks"},
           Case{"/checksx", "/checks"},
           Case{"/checks?scope=a\\b", "/checks"},
           Case{"/checks?scope=a\r\nSet-Cookie: x=1", "/checks"},
       }) {
    // Posts the status that is already stored. The change succeeds each time, so no message is
    // added and the location is the return address alone.
    EXPECT_EQ(summary(browser_.post_form(target, {{"status", "Hiba"}, {"return_to", c.return_to}})),
              std::string("303 ") + c.location)
        << c.return_to;
  }
  EXPECT_EQ(summary(browser_.post_form(target, {{"status", "Hiba"}})), "303 /checks") << "no return_to";
}

TEST_F(ChecksRoutes, PersonStatusRouteChecksTheOwnerAndAlwaysAnswersJson) {
  const auto anna = student();
  const auto bela = student("Szabó Béla", "71000000002");
  const auto worker = person("employees", "Nagy Béla", "72000000001");
  const auto annas = finding("student", anna, "missing_gender", "Kritikus");
  // An employee's finding is included because the route must accept both person types.
  const auto workers =
      finding("employee", worker, "missing_job_category", "Figyelmeztetés", "Hiba", "job_category");
  auto route = [](const std::string& type, std::int64_t owner, std::int64_t issue) {
    return "/people/" + type + "/" + std::to_string(owner) + "/issues/" + std::to_string(issue) + "/status";
  };
  struct Case {
    std::string target;
    std::string status;
    std::string answer;
  };
  // The order matters: the first entry marks Anna's finding as "Nem hiba", and most refusals after
  // it ask for "Hiba", so one that slipped through would show in the final check. Owner type and
  // id must both match, and an unsupported type is refused without a code.
  for (
      const Case& c : {
          Case{route("student", anna, annas), "Nem hiba",
               R"(200 {"ok":true,"record":{"id":)" + std::to_string(annas) + R"(,"status":"Nem hiba"}})"},
          Case{route("employee", worker, workers), "Nem hiba",
               R"(200 {"ok":true,"record":{"id":)" + std::to_string(workers) + R"(,"status":"Nem hiba"}})"},
          Case{route("student", bela, annas), "Hiba",
               R"(400 {"ok":false,"message":"Az ellenőrzési találat nem ehhez a személyhez tartozik.",)"
               R"("code":"FINDING_OWNER_MISMATCH"})"},
          Case{route("employee", anna, annas), "Hiba",
               R"(400 {"ok":false,"message":"Az ellenőrzési találat nem ehhez a személyhez tartozik.",)"
               R"("code":"FINDING_OWNER_MISMATCH"})"},
          Case{route("source_record", anna, annas), "Hiba",
               R"(400 {"ok":false,"message":"Az érintett személy típusa nem érvényes."})"},
          Case{
              route("student", anna, annas), "nem hiba",
              R"(400 {"ok":false,"message":"Az ellenőrzés állapota nem érvényes.","code":"INVALID_FINDING_STATUS"})"},
          Case{route("student", anna, 987654), "Hiba",
               R"(404 {"ok":false,"message":"Az ellenőrzési találat nem található ebben a tanévben.",)"
               R"("code":"FINDING_NOT_FOUND"})"},
      }) {
    // A plain form of a person page gets JSON too.
    EXPECT_EQ(summary(browser_.post_form(c.target, {{"status", c.status}})), c.answer)
        << c.target << " " << c.status;
  }
  EXPECT_EQ(stored_status(annas), "Nem hiba") << "refusals left the first change alone";
}

TEST_F(ChecksRoutes, RegenerationKeepsReviewDecisions) {
  const auto anna = student();
  const auto bela = student("Szabó Béla", "71000000002");
  const auto cecil = student("Tóth Cecil", "71000000003");
  // The students were stored without a gender, so regenerating must produce one missing_gender
  // finding for each of the three.
  EXPECT_EQ(summary(browser_.post_form("/checks/regenerate")), "303 /checks");
  auto gender = findings_of("missing_gender");
  ASSERT_EQ(gender.size(), 3u);
  ASSERT_EQ(std::get<std::int64_t>(gender[0]["entity_id"]), anna);
  const std::int64_t annas = std::get<std::int64_t>(gender[0]["id"]);
  // Kept for the last step, when Cecil's finding has been removed and its id is posted once more.
  const std::int64_t cecils = std::get<std::int64_t>(gender[2]["id"]);
  EXPECT_EQ(
      api_.post_form("/checks/issues/" + std::to_string(annas) + "/status", {{"status", "Nem hiba"}}).status,
      200);

  // Cecil leaves; the others are checked again.
  {
    Session s = app_.db();
    // Deletes just the student, directly in the database; his finding stays until the next
    // regeneration drops it.
    s.delete_row(require_table("students"), cecil);
    s.commit();
  }
  EXPECT_EQ(summary(browser_.post_form("/checks/regenerate")), "303 /checks");
  gender = findings_of("missing_gender");
  ASSERT_EQ(gender.size(), 2u);
  // Rows are recognised by their student, not by finding id. Béla was not reviewed and must still
  // be open, so the kept decision belongs to Anna's finding alone.
  EXPECT_EQ(std::get<std::int64_t>(gender[0]["entity_id"]), anna);
  EXPECT_EQ(std::get<std::string>(gender[0]["status"]), "Nem hiba") << "the decision survived";
  EXPECT_EQ(std::get<std::int64_t>(gender[1]["entity_id"]), bela);
  EXPECT_EQ(std::get<std::string>(gender[1]["status"]), "Hiba");

  // A page still showing Cecil's finding posts an id that is gone.
  EXPECT_EQ(
      summary(api_.post_form("/checks/issues/" + std::to_string(cecils) + "/status", {{"status", "Hiba"}})),
      R"(404 {"ok":false,"message":"Az ellenőrzési találat nem található ebben a tanévben.",)"
      R"("code":"FINDING_NOT_FOUND"})");
}

TEST_F(ChecksRoutes, RegenerationRefusedWhileTheSchoolYearIsBeingSetUp) {
  app_.add_school_year("2027/2028", false);
  // The student has no gender, so a regeneration that did run would leave a finding behind.
  // Without this row the empty result at the end would prove nothing.
  student();
  const Reply json = api_.post_form("/checks/regenerate");
  EXPECT_EQ(json.status, 409);
  // The code sits inside an "error" object here, unlike the flat "code" member in the answers of
  // the status routes.
  EXPECT_EQ(json.json()["error"]["code"], "WORKSPACE_SETUP_INCOMPLETE");
  EXPECT_EQ(browser_.post_form("/checks/regenerate").status, 303);
  EXPECT_TRUE(findings_of("missing_gender").empty()) << "nothing was regenerated";
}

TEST_F(ChecksRoutes, OverviewAndDrillDownNeedASchoolYear) {
  app_.clear_school_year_selection();
  // No finding with id 1 exists in this test, yet the post answers 409 and not 404: the missing
  // school year is noticed before the finding is looked up.
  EXPECT_EQ(api_.get("/checks").status, 409);
  EXPECT_EQ(api_.post_form("/checks/issues/1/status", {{"status", "Hiba"}}).status, 409);
}

}  // namespace
}  // namespace dorvas
