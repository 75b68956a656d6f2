/*
 * Tests the paging arithmetic and the queries that turn stored findings into groups, summaries,
 * pages of records and single record details. Except for the paging test, each case fills a
 * database through helpers that commit in sessions of their own, then reads it through a session
 * pinned to the first of two school years. Rows of the second year, of another severity or with an
 * owner that does not exist are mixed in to show how a query treats them.
 */
#include "app/findings/issue_groups.h"

#include <gtest/gtest.h>

#include "app/findings/check_catalogue.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::add_school_year;
using testing::insert_minimal_row;
using testing::SchemaDatabase;

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// The window holds up to five page numbers around the current page. Near an end it shifts instead
// of shrinking: of 12 pages, page 7 gives 5 to 9, page 1 gives 1 to 5 and page 12 gives 8 to 12.
TEST(IssuePageWindow, ClampsPageAndSizeAndCentresTheWindow) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> size;
    std::int64_t expected_page;
    std::int64_t expected_size;
    std::vector<std::int64_t> numbers;
  };
  // The page count is the total divided by the size, rounded up: 120 rows at 50 make 3 pages. A
  // size of 0 falls back to 50 but a negative one becomes 1, so 3 rows fill 3 pages in the last
  // case.
  for (const Case& c : {
           Case{"12 pages, page 7", 600, 7, 50, 7, 50, range(5, 9)},
           Case{"12 pages, page 1", 600, 1, 50, 1, 50, range(1, 5)},
           Case{"12 pages, page 12", 600, 12, 50, 12, 50, range(8, 12)},
           Case{"3 pages", 150, 2, 50, 2, 50, range(1, 3)},
           Case{"page above the count shows the last", 120, 9, 50, 3, 50, range(1, 3)},
           Case{"page 0 shows the first", 120, 0, 50, 1, 50, range(1, 3)},
           Case{"negative page shows the first", 120, -4, 50, 1, 50, range(1, 3)},
           Case{"missing page and size", 120, std::nullopt, std::nullopt, 1, 50, range(1, 3)},
           Case{"size 500 is cut to 50", 120, 1, 500, 1, 50, range(1, 3)},
           Case{"size 0 means 50", 120, 1, 0, 1, 50, range(1, 3)},
           Case{"negative size is 1", 3, 2, -5, 2, 1, range(1, 3)},
       }) {
    const IssuePagination p = issue_page_window(c.total, c.page, c.size);
    EXPECT_EQ(p.page, c.expected_page) << c.name;
    EXPECT_EQ(p.page_size, c.expected_size) << c.name;
    EXPECT_EQ(p.page_numbers, c.numbers) << c.name;
    EXPECT_EQ(p.has_previous, p.page > 1) << c.name;
    EXPECT_EQ(p.has_next, p.page < p.page_count) << c.name;
  }
  // Rows are numbered from 1. Page 3 starts after 2 * 50 rows, at 101, and its end stops at the
  // total of 120 instead of 150.
  const IssuePagination last = issue_page_window(120, 3, 50);
  EXPECT_EQ(last.start, 101);
  EXPECT_EQ(last.end, 120);
  // No rows still make one page: the requested page 4 becomes 1, the page list holds just 1, and
  // start and end are 0 since there is no row to number.
  const IssuePagination empty = issue_page_window(0, 4, 50);
  EXPECT_EQ(empty, (IssuePagination{1, 50, 1, {1}, 0, 0, 0, false, false}));
}

class IssueGroupsTest : public ::testing::Test {
 protected:
  IssueGroupsTest() {
    Session seed = db_.unscoped_session();
    year_ = add_school_year(seed, "2025/2026");
    other_year_ = add_school_year(seed, "2026/2027");
    seed.commit();
  }

  std::int64_t student(std::optional<std::int64_t> year, const char* name, const char* education_id) {
    Session seed = db_.unscoped_session();
    const auto id =
        insert_minimal_row(seed, require_table("students"), year,
                           {{"full_name", std::string(name)}, {"education_id", std::string(education_id)}});
    seed.commit();
    return id;
  }

  // The defaults place a row in the group missing_gender / student / Kritikus, so a call with only
  // year, entity and status adds to that group. The owner need not exist, and field_name is gender
  // whatever the check, even for timetable findings.
  std::int64_t finding(std::int64_t year, std::optional<std::int64_t> entity_id, const char* status,
                       const char* check_key = "missing_gender", const char* entity_type = "student",
                       const char* severity = "Kritikus", std::optional<std::string> raw = std::nullopt) {
    Session seed = db_.unscoped_session();
    Assignments values = {{"entity_type", std::string(entity_type)},
                          {"check_key", std::string(check_key)},
                          {"severity", std::string(severity)},
                          {"status", std::string(status)},
                          {"field_name", std::string("gender")}};
    values.emplace_back("entity_id", entity_id ? Value{*entity_id} : Value{});
    values.emplace_back("raw_value", raw ? Value{*raw} : Value{});
    const auto id = insert_minimal_row(seed, require_table("data_quality_issues"), year, values);
    seed.commit();
    return id;
  }

  Session session() { return db_.session(year_); }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
};

// The finding with the lowest id decides the entity type and severity that the caller left open.
// An entity type given by the caller narrows the candidates first, so asking for employee skips
// the older student row.
TEST_F(IssueGroupsTest, ResolvesTheLowestIdFindingsGroupWithinTheSchoolYear) {
  // Has the lowest id of all but belongs to the other year. If the year were not applied first,
  // the first lookup would answer employee / Figyelmeztetés, and the third would find a group.
  finding(other_year_, std::nullopt, "Hiba", "missing_gender", "employee", "Figyelmeztetés");
  finding(year_, std::nullopt, "Hiba", "missing_gender", "student", "Kritikus");
  finding(year_, std::nullopt, "Hiba", "missing_gender", "employee", "Kritikus");
  Session s = session();
  EXPECT_EQ(resolve_issue_group(s, "missing_gender"), (IssueGroupKey{"student", "Kritikus"}));
  EXPECT_EQ(resolve_issue_group(s, "missing_gender", "employee"), (IssueGroupKey{"employee", "Kritikus"}));
  EXPECT_EQ(resolve_issue_group(s, "missing_gender", "employee", "Figyelmeztetés"), std::nullopt);
  EXPECT_EQ(resolve_issue_group(s, "unknown_rule"), std::nullopt);
}

// Elfogadva is counted under Nem hiba, so two rows with different stored statuses give one uniform
// workflow status and the counts 0 and 2. Both statuses are listed even at zero.
TEST_F(IssueGroupsTest, SummaryCountsByDatabaseStatusAndNamesTheWorkflowStatus) {
  finding(year_, std::nullopt, "Nem hiba");
  finding(year_, std::nullopt, "Elfogadva");
  Session s = session();
  auto summary = issue_group_summary(s, "missing_gender", "student", "Kritikus");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->workflow_status, "Nem hiba");
  EXPECT_EQ(summary->status_counts, (std::vector<StatusCount>{{"Hiba", 0}, {"Nem hiba", 2}}));
  EXPECT_EQ(summary->title, finding_copy_for_values("student", "missing_gender").title);
  EXPECT_EQ(summary->category, "Tanuló");

  // "ACCEPTED" reads as "Nem hiba" in memory but counts as "Hiba" in the database.
  finding(year_, std::nullopt, "ACCEPTED");
  summary = issue_group_summary(s, "missing_gender", "student", "Kritikus");
  EXPECT_EQ(summary->workflow_status, "Vegyes");
  EXPECT_EQ(summary->affected_count, 3);
  EXPECT_EQ(summary->status_counts, (std::vector<StatusCount>{{"Hiba", 1}, {"Nem hiba", 2}}));
  EXPECT_EQ(issue_group_summary(s, "missing_gender", "student", "Figyelmeztetés"), std::nullopt);
}

// The findings are created in the reverse order of their students, so sorting by finding id would
// put Nagy first. Sorting by entity id puts Kiss first and the orphan, with entity id 999999,
// last.
TEST_F(IssueGroupsTest, PageListsRecordsWithOwnerInfoInEntityOrder) {
  const auto kiss = student(year_, "Kiss Anna", "71000000001");
  const auto nagy = student(year_, "Nagy Béla", "71000000002");
  const auto second = finding(year_, nagy, "Hiba");
  const auto first = finding(year_, kiss, "Nem hiba");
  // No student has this id, so there is no name to show and the raw value becomes the label.
  const auto orphan = finding(year_, 999999, "Hiba", "missing_gender", "student", "Kritikus", "Árva sor");
  Session s = session();
  const auto page = issue_group_page(s, "missing_gender", "student", "Kritikus");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->records.size(), 3u);
  EXPECT_EQ(page->records[0].id, first);
  EXPECT_EQ(page->records[0].label, "Kiss Anna");
  EXPECT_EQ(page->records[1].id, second);
  EXPECT_EQ(page->records[2].id, orphan);
  EXPECT_EQ(page->records[2].label, "Árva sor");
  EXPECT_EQ(page->records[2].secondary, display_field_label("gender") + " · Tanuló");
  ASSERT_TRUE(page->selected);
  EXPECT_EQ(page->selected->id, first);
  EXPECT_EQ(page->selected->detail.entity_href, "/students/" + std::to_string(kiss));
  EXPECT_EQ(page->selected->detail.record_subtitle, "Tanuló");
  EXPECT_EQ(page->pagination.total, 3);
  EXPECT_EQ(page->pagination.page_numbers, (std::vector<std::int64_t>{1}));
}

TEST_F(IssueGroupsTest, SearchStatusFilterAndSelectionFollowTheRules) {
  const auto kiss = student(year_, "Kiss Anna", "71000000001");
  const auto nagy = student(year_, "Nagy Béla", "71000000002");
  const auto other_year_student = student(other_year_, "Kiss Ottó", "72000000009");
  const auto kiss_finding = finding(year_, kiss, "Hiba");
  const auto nagy_finding = finding(year_, nagy, "Nem hiba");
  // The finding is in the pinned year but its student, also a Kiss, is in the other one. It counts
  // towards the group's 3 findings, yet the search for kiss must not match it through a name from
  // another year.
  finding(year_, other_year_student, "Hiba");
  Session s = session();

  auto page = issue_group_page(s, "missing_gender", "student", "Kritikus", "  kiss ");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->filters.query, "kiss");
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].id, kiss_finding);
  EXPECT_EQ(page->status_counts, (std::vector<StatusCount>{{"Hiba", 1}, {"Nem hiba", 0}}));
  EXPECT_EQ(page->summary.affected_count, 3);

  page = issue_group_page(s, "missing_gender", "student", "Kritikus", "71000000002");
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].id, nagy_finding);

  page = issue_group_page(s, "missing_gender", "student", "Kritikus", "", "Nem hiba");
  EXPECT_EQ(page->filters.status, "Nem hiba");
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->pagination.total, 1);

  // A filter has to be one of the two counted statuses, spelled exactly. Other text is dropped,
  // not matched against nothing, so all 3 records stay; that holds for Elfogadva too, although
  // such rows count as Nem hiba.
  for (const char* not_a_filter : {"hiba", "Elfogadva"}) {
    page = issue_group_page(s, "missing_gender", "student", "Kritikus", "", not_a_filter);
    EXPECT_EQ(page->filters.status, "") << not_a_filter;
    EXPECT_EQ(page->records.size(), 3u) << not_a_filter;
  }

  // The requested record is selected only if it is on the current page. At size 1, page 1 holds
  // the Kiss finding, so the request falls back to that; page 2 holds the requested one as row 2
  // of 3.
  page = issue_group_page(s, "missing_gender", "student", "Kritikus", "", "", 1, 1, nagy_finding);
  EXPECT_EQ(page->selected->id, kiss_finding);  // not on page 1 of size 1
  page = issue_group_page(s, "missing_gender", "student", "Kritikus", "", "", 2, 1, nagy_finding);
  EXPECT_EQ(page->selected->id, nagy_finding);
  EXPECT_EQ(page->pagination.start, 2);
  EXPECT_EQ(page->pagination.end, 2);

  page = issue_group_page(s, "missing_gender", "student", "Kritikus", "nincs ilyen");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->records.empty());
  EXPECT_FALSE(page->selected);
  EXPECT_EQ(page->pagination, (IssuePagination{1, 50, 1, {1}, 0, 0, 0, false, false}));

  EXPECT_FALSE(issue_group_page(s, "unknown_rule", "student", "Kritikus"));
}

// The stored value has just the 120 a's, so the record is found only if the ten b's are cut off
// before matching. The second half counts characters, not bytes: é takes two bytes in UTF-8, so
// 120 of them are 240 bytes, and a cut at 120 bytes would keep 60.
TEST_F(IssueGroupsTest, QueryIsCutToItsFirst120Characters) {
  finding(year_, std::nullopt, "Hiba", "missing_gender", "student", "Kritikus", std::string(120, 'a'));
  Session s = session();
  const std::string query = std::string(120, 'a') + std::string(10, 'b');
  const auto page = issue_group_page(s, "missing_gender", "student", "Kritikus", query);
  EXPECT_EQ(page->filters.query, std::string(120, 'a'));
  EXPECT_EQ(page->records.size(), 1u);
  std::string long_accented;
  for (int i = 0; i < 130; ++i) long_accented += "é";
  const auto cut = issue_group_page(s, "missing_gender", "student", "Kritikus", long_accented);
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "é";
  EXPECT_EQ(cut->filters.query, expected);
}

// A valid id is not enough: the record must also match the check, entity type and severity and lie
// in the pinned year. One row differs in severity alone, the other lies in the second year, and
// both give no detail.
TEST_F(IssueGroupsTest, RecordDetailOnlyInsideItsGroup) {
  const auto kiss = student(year_, "Kiss Anna", "71000000001");
  const auto id = finding(year_, kiss, "Hiba");
  const auto elsewhere = finding(year_, kiss, "Hiba", "missing_gender", "student", "Figyelmeztetés");
  const auto other = finding(other_year_, std::nullopt, "Hiba");
  Session s = session();
  const auto detail = issue_record_detail(s, "missing_gender", "student", "Kritikus", id);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->detail.record_title, "Kiss Anna");
  EXPECT_EQ(detail->detail.source_value_label, "KIR-ben szereplő érték");
  EXPECT_FALSE(issue_record_detail(s, "missing_gender", "student", "Kritikus", elsewhere));
  EXPECT_FALSE(issue_record_detail(s, "missing_gender", "student", "Kritikus", other));
}

TEST_F(IssueGroupsTest, SourceRowsShowTheirSourceAndTimetableFindingsHaveNoOwnerLink) {
  Session seed = db_.unscoped_session();
  const auto source = insert_minimal_row(seed, require_table("import_sources"), year_,
                                         {{"source_key", std::string("kreta_students")}});
  const auto named =
      insert_minimal_row(seed, require_table("source_records"), year_,
                         {{"import_source_id", source}, {"display_name", std::string("Szabó Éva")}});
  const auto unnamed =
      insert_minimal_row(seed, require_table("source_records"), year_, {{"import_source_id", source}});
  seed.commit();
  finding(year_, named, "Hiba", "kreta_student_missing_from_kir", "source_record", "Figyelmeztetés");
  finding(year_, unnamed, "Hiba", "kreta_student_missing_from_kir", "source_record", "Figyelmeztetés");
  finding(year_, std::nullopt, "Hiba", "timetable_conflict", "timetable", "Figyelmeztetés", "9.A");
  Session s = session();

  auto page = issue_group_page(s, "kreta_student_missing_from_kir", "source_record", "Figyelmeztetés");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->records.size(), 2u);
  EXPECT_EQ(page->records[0].label, "Szabó Éva");
  EXPECT_EQ(page->records[1].label, "Excel-sor");
  ASSERT_TRUE(page->selected);
  EXPECT_EQ(page->selected->detail.record_subtitle, "KRÉTA Excel-sor");
  EXPECT_EQ(page->selected->detail.source_name, "KRÉTA tanulói export");
  EXPECT_EQ(page->selected->detail.source_value_label, "KRÉTA-ban szereplő érték");
  EXPECT_EQ(page->selected->detail.entity_href, "/imports");
  page = issue_group_page(s, "kreta_student_missing_from_kir", "source_record", "Figyelmeztetés", "szab");
  EXPECT_EQ(page->records.size(), 1u);

  // A timetable finding has no entity: the raw value is its label and the link is empty instead of
  // pointing at a page.
  page = issue_group_page(s, "timetable_conflict", "timetable", "Figyelmeztetés");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].label, "9.A");
  EXPECT_EQ(page->selected->detail.entity_href, "");
  EXPECT_EQ(page->selected->detail.record_subtitle, "Órarend");
}

// Each query runs against the same three findings, so a case fails on a wrong extra hit as well as
// on a missed one. Queries are matched as case-insensitive patterns against names, education ids,
// raw values and statuses.
TEST_F(IssueGroupsTest, SearchFoldsCaseBeyondAsciiOnBothSides) {
  const auto eva = student(year_, "Szabó Éva", "71000000001");
  const auto odon = student(year_, "NAGY ÖDÖN", "71000000002");
  const auto kiss = student(year_, "Kiss Anna", "71000000003");
  const auto eva_finding = finding(year_, eva, "Hiba");
  const auto odon_finding = finding(year_, odon, "Nem hiba");
  const auto kiss_finding =
      finding(year_, kiss, "", "missing_gender", "student", "Kritikus", std::string("ŐSZI ÁRVÍZTŰRŐ"));
  Session s = session();
  struct Case {
    const char* query;
    std::vector<std::int64_t> found;
  };
  for (const Case& c : {
           Case{"ÉVA", {eva_finding}},          // upper-case query, mixed-case name
           Case{"éva", {eva_finding}},          // lower-case query
           Case{"ödön", {odon_finding}},        // lower-case query, upper-case name
           Case{"őszi árvíz", {kiss_finding}},  // the raw value, all capitals stored
           Case{"új", {kiss_finding}},          // an empty status reads as "Új"
           Case{"NEM HIBA", {odon_finding}},    // the stored status
           Case{"szab_ é_a", {eva_finding}},    // "_" is one character, also a two-byte one
           Case{"nagy%dön", {odon_finding}},    // "%" is any run
           Case{"7100000000_", {eva_finding, odon_finding, kiss_finding}},
           Case{"szabo", {}},  // accents are not dropped
       }) {
    const auto page = issue_group_page(s, "missing_gender", "student", "Kritikus", c.query);
    ASSERT_TRUE(page) << c.query;
    std::vector<std::int64_t> ids;
    for (const IssueRecordRow& row : page->records) ids.push_back(row.id);
    EXPECT_EQ(ids, c.found) << c.query;
    EXPECT_EQ(page->pagination.total, static_cast<std::int64_t>(c.found.size())) << c.query;
  }
}

// Seven findings: six belong to an Érdi Ábel, five of them Hiba and one Elfogadva, and one belongs
// to somebody else. Search narrows the status counts to 5 and 1, the status filter then narrows
// the paged total to 5, and the summary stays at 7.
TEST_F(IssueGroupsTest, SearchCountsAndPagesItsHitsUnderTheStatusFilter) {
  std::vector<std::int64_t> errors;
  for (int i = 0; i < 5; ++i) {
    const auto id = student(year_, "Érdi Ábel", ("7200000000" + std::to_string(i)).c_str());
    errors.push_back(finding(year_, id, "Hiba"));
  }
  finding(year_, student(year_, "ÉRDI ÁBEL", "72000000009"), "Elfogadva");
  finding(year_, student(year_, "Kovács Ede", "72000000010"), "Hiba");
  Session s = session();

  // Five hits at size 2 make 3 pages, and page 2 holds the third and fourth, errors[2] and
  // errors[3]. The requested errors[3] is on that page, so it is selected.
  auto page = issue_group_page(s, "missing_gender", "student", "Kritikus", "érdi", "Hiba", 2, 2, errors[3]);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status_counts, (std::vector<StatusCount>{{"Hiba", 5}, {"Nem hiba", 1}}));
  EXPECT_EQ(page->pagination.total, 5);
  EXPECT_EQ(page->pagination.page_count, 3);
  ASSERT_EQ(page->records.size(), 2u);
  EXPECT_EQ(page->records[0].id, errors[2]);
  EXPECT_EQ(page->records[1].id, errors[3]);
  EXPECT_EQ(page->selected->id, errors[3]);
  EXPECT_EQ(page->summary.affected_count, 7);

  page = issue_group_page(s, "missing_gender", "student", "Kritikus", "ÉRDI", "", 9, 2);
  EXPECT_EQ(page->pagination.page, 3);  // clamped to the last page of the six hits
  EXPECT_EQ(page->pagination.total, 6);
  EXPECT_EQ(page->records.size(), 2u);
}

}  // namespace
}  // namespace dorvas
