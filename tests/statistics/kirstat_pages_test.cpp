// The KIR-STAT preparation pages over a database with the whole schema.

#include "app/statistics/kirstat_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/core/percentage.h"
#include "tests/services/exports_fixture.h"

namespace dorvas {
namespace {

using testing::ExportEnvironment;

// A value as one line: a count, a text in quotes, or "label count percentage; " per grouped entry.
std::string value_line(const KirstatValue& value) {
  // get_if yields null when the variant holds another alternative, so the checks run in turn and
  // the first match returns. Count 0 prints as a bare 0, whereas a text is wrapped in quotes.
  if (const auto* count = std::get_if<std::int64_t>(&value)) return std::to_string(*count);
  if (const auto* text = std::get_if<std::string>(&value)) return "\"" + *text + "\"";
  std::string out;
  // An empty grouping adds nothing and yields an empty string, while an empty text yields two
  // quotes, so the expected values below can tell the two apart. std::get throws if the variant
  // holds yet another alternative.
  for (const GroupingRow& row : std::get<std::vector<GroupingRow>>(value))
    out += row.label + " " + std::to_string(row.count) + " " + share_text(row.percentage) + "; ";
  return out;
}

// The returned reference points into the vector passed as pages, so the caller must keep that
// vector alive while using the item; the result of a direct pages() call would dangle after the
// statement. The first matching title under the given page key wins.
const KirstatItem& item_of(const std::vector<KirstatPage>& pages, std::string_view page,
                           std::string_view title) {
  for (const KirstatPage& p : pages) {
    if (p.key != page) continue;
    for (const KirstatItem& item : p.items)
      if (item.title == title) return item;
  }
  // A missing item is thrown rather than returned, so the running test fails with the page and
  // title in its message and callers need no null check.
  throw std::runtime_error("no item " + std::string(title) + " on " + std::string(page));
}

// A status gets an entry when it first occurs, starting from 0. Comparing the whole map therefore
// also fails on an unexpected status, not just on a wrong number.
std::map<std::string, int> status_counts(const std::vector<KirstatItem>& items) {
  std::map<std::string, int> counts;
  for (const KirstatItem& item : items) ++counts[item.status];
  return counts;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own env_ and
// sees none of the rows another test added.
class KirstatPagesTest : public ::testing::Test {
 protected:
  // Adds one row through its own session. No year is passed to the insert (std::nullopt); the
  // session opened is the sole difference between a row of this year and one of the other year.
  void add(std::string_view table, Assignments values, bool other_year = false) {
    Session s = other_year ? env_.other_year_session() : env_.session();
    testing::insert_minimal_row(s, require_table(table), std::nullopt, std::move(values));
    // The commit has to come before pages() is called, because pages() reads through a separate
    // session.
    s.commit();
  }
  std::vector<KirstatPage> pages() {
    Session s = env_.session();
    return kirstat_pages(s);
  }
  ExportEnvironment env_;
};

// Without any rows the pages must still come out complete: the same keys in the same order, the
// same number of items and the same statuses. Statuses thus describe what an item can offer in
// principle, not whether data has arrived.
TEST_F(KirstatPagesTest, AnEmptyYearKeepsEveryTitleStatusAndFixedList) {
  const std::vector<KirstatPage> result = pages();
  std::vector<std::string> keys;
  std::vector<KirstatItem> all;
  for (const KirstatPage& page : result) {
    keys.push_back(page.key);
    all.insert(all.end(), page.items.begin(), page.items.end());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"osa1int", "osa2felh", "osa4tanu", "alkalmazott", "hianyzo"}));
  // The 33 items are the sum of the four status counts below: 15 + 6 + 5 + 7.
  ASSERT_EQ(all.size(), 33u);
  EXPECT_EQ(status_counts(all), (std::map<std::string, int>{{"Számolható", 15},
                                                            {"Részben számolható", 6},
                                                            {"Kézi ellenőrzés javasolt", 5},
                                                            {"Hiányzó export szükséges", 7}}));
  // The indexes rely on the key order checked above: 2 is osa4tanu with 10 + 2 = 12 items, 0 is
  // osa1int with 2 + 3 + 1 + 1 = 7 items.
  EXPECT_EQ(status_counts(result[2].items),
            (std::map<std::string, int>{{"Számolható", 10}, {"Kézi ellenőrzés javasolt", 2}}));
  EXPECT_EQ(status_counts(result[0].items), (std::map<std::string, int>{{"Számolható", 2},
                                                                        {"Részben számolható", 3},
                                                                        {"Kézi ellenőrzés javasolt", 1},
                                                                        {"Hiányzó export szükséges", 1}}));

  struct Case {
    const char* page;
    const char* title;
    const char* value;
  };
  // Three kinds of emptiness appear here. Plain counts are 0, groupings built from the values
  // found have no entries at all, and the fixed two-line lists keep both labels with a count of 0
  // and a share of 0,0%.
  const Case cases[] = {
      {"osa1int", "Intézmény azonosító adatai", "\"Beállításokból tölthető\""},
      {"osa1int", "Gyermekek, tanulók nyitó létszáma", "0"},
      {"osa1int", "Munkaidő szerinti alkalmazotti bontás", ""},
      {"osa1int", "Vezetők és vezetőhelyettesek", "Vezető 0 0,0%; Vezetőhelyettes 0 0,0%; "},
      {"osa1int", "Technikai eszközök, helyiségek, könyvtár", "\"-\""},
      {"osa2felh", "Feladatellátási hely azonosítása", ""},
      {"osa4tanu", "Teljes tanulói létszám", "0"},
      {"osa4tanu", "Születési év szerinti bontás", ""},
      {"osa4tanu", "Szünetelő jogviszony", "0"},
      {"alkalmazott", "Teljes munkaidős / részmunkaidős", "Teljes munkaidős 0 0,0%; Részmunkaidős 0 0,0%; "},
      {"alkalmazott", "Vezetők és helyettesek", "Vezető 0 0,0%; Vezetőhelyettes 0 0,0%; "},
      {"hianyzo", "Alapfokú művészetoktatás", "\"-\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_line(item_of(result, c.page, c.title).value), c.value) << c.title;

  // These references stay valid because result lives until the end of the test.
  const KirstatItem& rooms = item_of(result, "osa1int", "Technikai eszközök, helyiségek, könyvtár");
  EXPECT_EQ(rooms.code, "a01t02-a01t05");
  EXPECT_EQ(rooms.missing_export, "Termek/helyiségek export, eszköz- vagy könyvtári helyi nyilvántartás");
  EXPECT_EQ(rooms.url, "/kirstat");
  const KirstatItem& music = item_of(result, "hianyzo", "Alapfokú művészetoktatás");
  EXPECT_EQ(music.code, "OSA11MUV");
  EXPECT_EQ(music.source_fields, std::vector<std::string>{"Nincs v0.1 export"});
  EXPECT_EQ(music.url, "/imports");
  EXPECT_EQ(result[4].title, "Hiányzó exportok és kézi kitöltési területek");
  // An item that can be computed names no missing export, in contrast to the rooms item above.
  EXPECT_TRUE(item_of(result, "osa4tanu", "Aktív tanulók").missing_export.empty());
}

// The rows overlap on purpose: four students and three employees of this year feed many items at
// once, so a wrong filter shows up as a number that is off by one.
TEST_F(KirstatPagesTest, CountsAndGroupsTheYearsPeople) {
  add("students", {{"relationship_status", "Aktív"},
                   {"gender", "Nő"},
                   {"is_sni", true},
                   {"birth_date", Date{2012, 3, 4}},
                   {"service_type", "Nappali"}});
  add("students", {{"relationship_status", "Aktív"},
                   {"gender", "Nő"},
                   {"is_btmn", true},
                   {"birth_date", Date{2012, 9, 1}},
                   {"hh_hhh_end_date", Date{2026, 1, 1}}});
  // Suspended by its status alone (no pause date), and by a pause date under an active status.
  add("students", {{"relationship_status", "Szünetel"}, {"gender", "Férfi"}, {"guest_student", true}});
  // The status is Inaktív, so this student is not among the two active ones, yet the pause date
  // makes them the second one under Szünetelő jogviszony.
  add("students", {{"relationship_status", "Inaktív"},
                   {"relationship_pause_start", Date{2025, 11, 1}},
                   {"individual_work_schedule", true}});
  // If this row leaked in from the other year, the total would be 5 instead of 4, the active
  // students 3 instead of 2 and the SNI students 2 instead of 1.
  add("students", {{"relationship_status", "Aktív"}, {"is_sni", true}}, /*other_year=*/true);

  add("employees", {{"employment_status", "Aktív"},
                    {"work_time_type", "Teljes munkaidő"},
                    {"weekly_hours", 40.0},
                    {"job_category", "Pedagógus"},
                    {"is_leader", true}});
  // This row has no weekly hours, so it counts as part-time through its work time text. Together
  // with the 20-hour row below that gives the expected 2.
  add("employees", {{"employment_status", "Aktív"},
                    {"work_time_type", "Részmunkaidő"},
                    {"job_category", "Pedagógus"},
                    {"is_deputy_leader", true}});
  // Part-time by its hours alone.
  add("employees", {{"employment_status", "Megszűnt"}, {"weekly_hours", 20.0}});

  const std::vector<KirstatPage> result = pages();
  struct Case {
    const char* page;
    const char* title;
    const char* value;
  };
  // Shares in the groupings are taken over all rows of the year, whatever their status: 1 of 3
  // employees is 33,3%, 3 of 4 students 75,0%. Entries with larger counts come first, and ties
  // here stand in the order the rows were added. The fixed two-line lists show 0,0% even beside a
  // count of 1 or 2. The employee with status Megszűnt still counts in the work time and category
  // items, but not among the active ones.
  const Case cases[] = {
      {"osa1int", "Gyermekek, tanulók nyitó létszáma", "2"},
      {"osa1int", "Főállású pedagógus/oktató állomány előkészítése", "2"},
      {"osa1int", "Munkaidő szerinti alkalmazotti bontás",
       "Teljes munkaidő 1 33,3%; Részmunkaidő 1 33,3%; Nincs adat 1 33,3%; "},
      {"osa1int", "Vezetők és vezetőhelyettesek", "Vezető 1 0,0%; Vezetőhelyettes 1 0,0%; "},
      {"osa2felh", "SNI érintettség feladatellátási helyhez", "1"},
      {"osa2felh", "Szolgáltatás és ellátási hely szerinti tanulói bontások",
       "Nincs adat 3 75,0%; Nappali 1 25,0%; "},
      {"osa4tanu", "Teljes tanulói létszám", "4"},
      {"osa4tanu", "Aktív tanulók", "2"},
      {"osa4tanu", "Nem szerinti bontás", "Nő 2 50,0%; Férfi 1 25,0%; Nincs adat 1 25,0%; "},
      {"osa4tanu", "Születési év szerinti bontás", "2012 2 50,0%; Nincs adat 2 50,0%; "},
      {"osa4tanu", "SNI tanulók", "1"},
      {"osa4tanu", "BTMN tanulók", "1"},
      {"osa4tanu", "Egyéni munkarend", "1"},
      {"osa4tanu", "Vendégtanulók", "1"},
      {"osa4tanu", "Szünetelő jogviszony", "2"},
      {"osa4tanu", "HH/HHH dátummal rendelkezők", "1"},
      {"alkalmazott", "Aktív alkalmazottak", "2"},
      {"alkalmazott", "Teljes munkaidős / részmunkaidős", "Teljes munkaidős 1 0,0%; Részmunkaidős 2 0,0%; "},
      {"alkalmazott", "Munkakör kategória", "Pedagógus 2 66,7%; Nincs adat 1 33,3%; "},
      {"alkalmazott", "Vezetők és helyettesek", "Vezető 1 0,0%; Vezetőhelyettes 1 0,0%; "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_line(item_of(result, c.page, c.title).value), c.value) << c.title;
}

}  // namespace
}  // namespace dorvas
