/*
 * Checks how the stored findings of one school year are summed into headline counts and into
 * groups by rule and entity type. Each test plants rows through an unscoped session, commits them,
 * and reads the overview back through a session bound to the fixture's first year. Rows planted in
 * the second year are there to show up as wrong numbers if the year's limit did not hold. The
 * expected counts follow from the planted rows, so changing a row in plant_year means working out
 * the totals of the tests that use it again.
 */
#include "app/findings/checks_overview.h"

#include <gtest/gtest.h>

#include "app/core/unicode_text.h"
#include "app/findings/check_catalogue.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::add_school_year;
using testing::insert_minimal_row;
using testing::SchemaDatabase;

// Rows are filled by position, so the order of the fields matters. The last two may be left out:
// one finding, with an empty stored title.
struct Planted {
  const char* entity_type;
  const char* check_key;
  const char* severity;
  const char* status;
  int count = 1;
  const char* stored_title = "";
};

class ChecksOverviewTest : public ::testing::Test {
 protected:
  // The years are committed before the constructor ends, so the sessions opened later can see
  // them.
  ChecksOverviewTest() {
    Session seed = db_.unscoped_session();
    year_ = add_school_year(seed, "2025/2026");
    other_year_ = add_school_year(seed, "2026/2027");
    seed.commit();
  }

  // Inserts count identical rows in one transaction and returns the id of the last one, which is
  // the only one when count is 1. With a count of 0 it returns 0.
  std::int64_t plant(std::int64_t year, const Planted& p) {
    Session seed = db_.unscoped_session();
    std::int64_t id = 0;
    for (int n = 0; n < p.count; ++n) {
      id = insert_minimal_row(seed, require_table("data_quality_issues"), year,
                              {{"entity_type", std::string(p.entity_type)},
                               {"check_key", std::string(p.check_key)},
                               {"severity", std::string(p.severity)},
                               {"status", std::string(p.status)},
                               {"title", std::string(p.stored_title)}});
    }
    seed.commit();
    return id;
  }

  // The school year of every test: open and closed findings of five rules in three severities, a rule
  // whose findings are all closed, and a finding of the other year that must not count.
  void plant_year() {
    // Open findings: 3 + 2 + 1 + 1 + 1 = 8. Closed findings: 1 of missing_gender and 1 of
    // missing_full_name, 2 in all.
    for (const Planted& p : {
             Planted{"student", "missing_gender", "Kritikus", "Hiba", 3},
             Planted{"student", "missing_gender", "Kritikus", "Nem hiba", 1},
             Planted{"student", "duplicate_education_id", "Kritikus", "Hiba", 2},
             Planted{"employee", "missing_job_title", "Kritikus", "Hiba", 1},
             Planted{"student", "missing_service_type", "Figyelmeztetés", "Hiba", 1},
             Planted{"student", "unusual_age", "Gyanús adat", "Hiba", 1},
             Planted{"student", "missing_full_name", "Kritikus", "Elfogadva", 1},  // a stored "Nem hiba"
         }) {
      plant(year_, p);
    }
    // If these leaked into the first year, its critical count would be 11 instead of 6.
    plant(other_year_, Planted{"student", "missing_gender", "Kritikus", "Hiba", 5});
  }

  ChecksOverview read(ChecksOverviewFilters filters = {}) {
    Session session = db_.session(year_);
    return read_checks_overview(session, filters);
  }

  SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
};

// The part of a group that the tests compare as a whole; the defaulted comparison lets gtest check
// entire lists, order included.
struct GroupLine {
  std::string check_key;
  std::string entity_type;
  std::int64_t errors;
  std::int64_t not_errors;
  bool operator==(const GroupLine&) const = default;
};

std::vector<GroupLine> lines(const ChecksOverview& overview) {
  std::vector<GroupLine> out;
  for (const ChecksOverviewGroup& g : overview.groups)
    out.push_back({g.check_key, g.entity_type, g.errors, g.not_errors});
  return out;
}

TEST_F(ChecksOverviewTest, CountsEveryFindingOfTheYearAndOrdersTheGroups) {
  plant_year();
  // Two rules without "missing" in their key count as missing data only through a title with "hiány".
  for (const char* key : {"duplicate_education_id", "unusual_age"}) {
    // Guards the expected missing count below: if a catalogue title came to contain "hiány", that
    // rule would count as missing data and the failure would be hard to trace.
    ASSERT_EQ(case_fold(finding_copy_for_values("student", key).title).find("hiány"), std::string::npos)
        << key;
  }
  const ChecksOverview overview = read();
  // Only open findings count here: 3 missing_gender, 2 duplicate_education_id and 1
  // missing_job_title. The two closed critical ones are left out.
  EXPECT_EQ(overview.critical, 6);
  EXPECT_EQ(overview.warnings, 1);
  EXPECT_EQ(overview.suspicious, 1);
  // 3 missing_gender + 1 missing_job_title + 1 missing_service_type. The closed missing_full_name
  // finding does not count.
  EXPECT_EQ(overview.missing, 5);
  EXPECT_EQ(overview.errors, 8);
  EXPECT_EQ(overview.not_errors, 2);
  // Open groups first, by severity, then by open count; the closed group last.
  EXPECT_EQ(lines(overview), (std::vector<GroupLine>{
                                 {"missing_gender", "student", 3, 1},
                                 {"duplicate_education_id", "student", 2, 0},
                                 {"missing_job_title", "employee", 1, 0},
                                 {"missing_service_type", "student", 1, 0},
                                 {"unusual_age", "student", 1, 0},
                                 {"missing_full_name", "student", 0, 1},
                             }));
  // The planted rows have an empty stored title, so this text can only come from the catalogue.
  EXPECT_EQ(overview.groups[0].title, finding_copy_for_values("student", "missing_gender").title);
}

TEST_F(ChecksOverviewTest, FiltersNarrowTheGroupsButNotTheHeadline) {
  plant_year();
  struct Case {
    const char* name;
    ChecksOverviewFilters filters;
    std::vector<GroupLine> groups;
  };
  // The filters are entity group, severity and status, and an empty one does not narrow. A status
  // filter also changes the counts inside a group: missing_gender is 3 open and 1 closed
  // unfiltered, but 3 and 0 under "Hiba" and 0 and 1 under "Nem hiba".
  const Case cases[] = {
      {"employees", {"employees", "", ""}, {{"missing_job_title", "employee", 1, 0}}},
      {"one severity", {"", "Figyelmeztetés", ""}, {{"missing_service_type", "student", 1, 0}}},
      {"closed findings only",
       {"", "", "Nem hiba"},
       {{"missing_full_name", "student", 0, 1}, {"missing_gender", "student", 0, 1}}},
      {"open findings of students with one severity",
       {"students", "Kritikus", "Hiba"},
       {{"missing_gender", "student", 3, 0}, {"duplicate_education_id", "student", 2, 0}}},
      {"an unknown status filters nothing", {"", "Gyanús adat", "talán"}, {{"unusual_age", "student", 1, 0}}},
      {"a severity no finding has", {"", "Nincs ilyen", ""}, {}},
  };
  for (const Case& c : cases) {
    const ChecksOverview overview = read(c.filters);
    std::vector<GroupLine> got = lines(overview);
    std::vector<GroupLine> expected = c.groups;
    // The two groups of that case have different rule keys, so sorting both lists by key gives one
    // fixed order whatever the catalogue's titles are.
    const auto by_key = [](const GroupLine& a, const GroupLine& b) { return a.check_key < b.check_key; };
    if (c.filters.status == "Nem hiba") {  // equal in every sort key but the title
      std::sort(got.begin(), got.end(), by_key);
      std::sort(expected.begin(), expected.end(), by_key);
    }
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(overview.errors, 8) << c.name << ": the headline counts every finding";
    EXPECT_EQ(overview.not_errors, 2) << c.name;
  }
}

TEST_F(ChecksOverviewTest, AnEmptyYearHasNoGroupsAndZeroCounts) {
  // The database is not empty, only the year that is read.
  plant(other_year_, Planted{"student", "missing_gender", "Kritikus", "Hiba", 2});
  const ChecksOverview overview = read();
  EXPECT_TRUE(overview.groups.empty());
  EXPECT_EQ(overview.errors + overview.not_errors + overview.critical + overview.missing, 0);
}

TEST_F(ChecksOverviewTest, ReadsYearsLargerThanOneSliceWhole) {
  // All rows share one rule and entity type, so a slice that was dropped would lower the count,
  // and one that was not merged would add a second group.
  plant(year_, Planted{"student", "missing_gender", "Kritikus", "Hiba", 4500});
  const ChecksOverview overview = read();
  EXPECT_EQ(overview.errors, 4500);
  ASSERT_EQ(overview.groups.size(), 1u);
  EXPECT_EQ(overview.groups[0].errors, 4500);
}

TEST_F(ChecksOverviewTest, TheDrillDownByRuleOpensTheGroupWhoseFirstFindingComesFirst) {
  // The employee's finding has the lower id, the student's the lower stored title.
  const std::int64_t employee =
      plant(year_, {"employee", "suspicious_date_value", "Gyanús adat", "Hiba", 1, "B"});
  const std::int64_t student =
      plant(year_, {"student", "suspicious_date_value", "Gyanús adat", "Hiba", 1, "A"});
  // A decoy: it is more severe and its title "0" sorts before "A", so the lookup must choose by
  // rule and not simply take the first group.
  plant(year_, {"student", "missing_gender", "Kritikus", "Hiba", 1, "0"});
  const ChecksOverview overview = read();
  const ChecksOverviewGroup* first = first_group_with_rule(overview, "suspicious_date_value");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->entity_type, "student");
  EXPECT_EQ(first->first_id, student);
  EXPECT_EQ(first->first_stored_title, "A");
  // Confirms the setup: choosing by lowest id would have given the employee, so the student's
  // group can only have won by its stored title.
  EXPECT_LT(employee, student);
  EXPECT_EQ(first_group_with_rule(overview, "unknown_rule"), nullptr);
  // With the student's group filtered out, the employee's is the only one left for this rule. The
  // temporary overview lasts until the comparison is done, so the pointer is used at once and not
  // kept.
  EXPECT_EQ(first_group_with_rule(read({"employees", "", ""}), "suspicious_date_value")->entity_type,
            "employee")
      << "only the filtered groups are candidates";
}

}  // namespace
}  // namespace dorvas
