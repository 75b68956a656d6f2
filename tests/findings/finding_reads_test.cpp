/*
 * Seeds findings through sessions bound to a school year and checks what the read functions
 * return. The fixture creates two years; each test then inserts rows with a shared helper and
 * reads them back through the same session. Expected values separate reads limited to open
 * findings from reads that cover every status.
 */
#include "app/findings/finding_reads.h"

#include <gtest/gtest.h>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

class FindingReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    other_year_ = testing::add_school_year(seed, "2025/2026");
    seed.commit();
  }

  // Sets no school year on the row, so the session passed in decides which year it belongs to.
  // Committing is left to the caller.
  static void add(Session& s, std::string severity, std::string status, std::string title = "Minta") {
    DataQualityIssue finding;
    finding.entity_type = "student";
    finding.check_key = "minta";
    finding.severity = std::move(severity);
    finding.title = std::move(title);
    finding.description = "leírás";
    finding.status = std::move(status);
    s.insert(require_table("data_quality_issues"), to_insert_values(finding));
  }

  testing::SchemaDatabase db_;
  std::int64_t year_ = 0, other_year_ = 0;
};

TEST_F(FindingReadsTest, OpenFindingsAreReadAndCountedByTheStoredStatus) {
  {
    Session other = db_.session(other_year_);
    add(other, "Kritikus", "Hiba");
    other.commit();
  }
  Session s = db_.session(year_);
  add(s, "Kritikus", "Hiba", "Első");
  add(s, "Kritikus", "Elfogadva");  // not open
  // An empty status counts as open, so this title is expected among the heads.
  add(s, "Figyelmeztetés", "", "Második");
  add(s, "Gyanús adat", "Hiba", "Harmadik");
  add(s, "Információ", "Hiba", "Negyedik");

  const std::vector<OpenFindingHead> heads = open_finding_heads(s);
  std::vector<std::string> titles;
  for (const OpenFindingHead& head : heads) titles.push_back(head.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Első", "Második", "Harmadik", "Negyedik"}));
  EXPECT_EQ(heads[0].entity_type, "student");
  EXPECT_EQ(heads[0].check_key, "minta");
  EXPECT_EQ(heads[0].severity, "Kritikus");

  EXPECT_EQ(count_open_findings(s, {Value(std::string("Kritikus"))}), 1);
  EXPECT_EQ(count_open_findings(s, {Value(std::string("Figyelmeztetés")), Value(std::string("Gyanús adat"))}),
            2);
  // Closed findings count here too: Kritikus is 2 with the accepted row, against 1 above.
  EXPECT_EQ(findings_by_severity(s),
            (std::map<std::string, std::int64_t>{
                {"Figyelmeztetés", 1}, {"Gyanús adat", 1}, {"Információ", 1}, {"Kritikus", 2}}));
}

TEST_F(FindingReadsTest, EveryFindingIsVisitedOnceInIdOrderAcrossSlices) {
  Session s = db_.session(year_);
  constexpr int kFindings = 4003;  // two full slices and a part of one
  for (int i = 0; i < kFindings; ++i)
    add(s, i % 3 == 0 ? "Kritikus" : "Figyelmeztetés", i % 2 ? "Hiba" : "Javítva");
  s.commit();
  int visited = 0, critical = 0, fixed = 0;
  for_each_finding_severity(s, [&](const std::string& severity, const std::string& status) {
    if (severity == "Kritikus") {
      // Severity repeats every three inserts, so critical rows must arrive at positions 0, 3, 6
      // and so on; a skipped or repeated row shifts the later ones.
      EXPECT_EQ(visited % 3, 0) << visited;
      ++critical;
    }
    if (status == "Javítva") ++fixed;
    ++visited;
  });
  EXPECT_EQ(visited, kFindings);
  // Rounds up: i = 0, 3, ..., 4002 gives 4005 / 3 = 1335.
  EXPECT_EQ(critical, (kFindings + 2) / 3);
  EXPECT_EQ(fixed, (kFindings + 1) / 2);
}

}  // namespace
}  // namespace dorvas
