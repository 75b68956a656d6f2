/*
 * Checks the data behind the timetable's conflicts page: which issue groups are listed, how the
 * tabs count and link, and how paging and the reviewed marks behave. The fixture writes conflict
 * rows, a query string becomes a PageRequest, and timetable_conflicts_context returns the JSON
 * that the tests inspect. Rows that describe the same clash appear as one group, so counts refer
 * to groups and not to rows. Marks are set through the issue state and show up in the next context
 * that is built. The last test covers the address to which a review action returns.
 */
#include "app/app/timetable/conflicts_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/app/parameter_error.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Takes the query with its question mark, or an empty string for the bare page; the path is fixed
// to that of the conflicts page.
PageRequest page_request(std::string_view target) {
  return make_page_request(std::string(TIMETABLE_CONFLICTS_PATH), target);
}

// Keeps the order of the tabs and their counts, as a label holds both, for example "Mind (4)".
std::vector<std::string> tab_labels(const json& context) {
  std::vector<std::string> labels;
  for (const json& tab : context["conflict_tabs"]) labels.push_back(tab["label"]);
  return labels;
}

// Gives one id per listed group. The group made of rows 1 and 2 appears as 1.
std::vector<std::int64_t> listed_ids(const json& context) {
  std::vector<std::int64_t> ids;
  for (const json& row : context["conflicts"]) ids.push_back(row["issue_id"]);
  return ids;
}

// Five conflict rows make four groups, which is where "Mind (4)" and the list 1, 3, 4, 5 in the
// tests come from.
class ConflictsPageTest : public testing::TimetablePagesTest {
 protected:
  // Cards 1..8; one teacher collision (rows 1 and 2, a group of two), a missing room on card 5 (row 3),
  // a class overlap pair touching card 5 (row 4), weekly hours (row 5).
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    for (std::int64_t card = 1; card <= 8; ++card) add_card(s, {.id = card});
    // The keys of this row and the next differ in the order of the last two numbers, 11|12 against
    // 12|11. They are the two sides of one clash and therefore fall into one group.
    add_conflict(s, {.id = 1, .type = "teacher_collision", .card = 1, .key = "A|Hétfő|3|minta tanar|11|12"});
    add_conflict(s, {.id = 2, .type = "teacher_collision", .card = 2, .key = "A|Hétfő|3|minta tanar|12|11"});
    add_conflict(s, {.id = 3, .type = "missing_room", .card = 5});
    // A student_collision is counted under the class_overlap tab. Sharing card 5 with the missing
    // room lets the card filter find two groups of different kinds.
    add_conflict(s, {.id = 4, .type = "student_collision", .card = 5, .key = "7|Kedd|2|5|6"});
    // Belongs to no card, so a card filter leaves it out, and it is the one group here that cannot
    // be marked as reviewed.
    add_conflict(s, {.id = 5, .type = "weekly_hours_mismatch", .key = "9", .severity = "Figyelmeztetés"});
    s.commit();
  }

  // Opens a new session on each call, so a context built after mark_reviewed() reflects the mark.
  json context(std::string_view target) {
    Session s = session();
    return timetable_conflicts_context(s, page_request(target), group_keys_);
  }

  // Finds the group by its issue id and marks it by its fingerprint. An id that stands for no
  // group, such as 2, which is merely a member of group 1, marks nothing and reports no error.
  void mark_reviewed(std::int64_t issue_id) {
    Session s = session();
    for (const TimetableIssueGroup& group : _timetable_issue_state(s, project_).groups) {
      if (group.issue_id() == issue_id)
        _set_timetable_issue_reviewed(s, project_, group.review_fingerprint, true);
    }
  }
};

TEST_F(ConflictsPageTest, TypeSelectsACategoryByConflictTypeOrByKey) {
  // The query may name a stored conflict type or a category key; active_type is the category key
  // that results, so teacher_collision becomes teacher_conflict. An unknown name falls back to the
  // unfiltered list.
  struct Case {
    const char* query;
    const char* active_type;
    const char* label;
    std::vector<std::int64_t> listed;
  };
  const std::vector<Case> cases = {
      {"?type=teacher_collision", "teacher_conflict", "Tanári ütközés", {1}},
      {"?type=room_issue", "room_issue", "Helyiségek", {3}},
      {"?type=no_such_thing", "", "Minden ellenőrzés", {1, 3, 4, 5}},
      {"", "", "Minden ellenőrzés", {1, 3, 4, 5}},
      // An empty category that is asked for still gets its tab, at 0.
      {"?type=master_data_issue", "master_data_issue", "Törzsadatok", {}},
  };
  for (const Case& c : cases) {
    const json page = context(c.query);
    EXPECT_EQ(page["active_conflict_type"], c.active_type) << c.query;
    EXPECT_EQ(page["active_conflict_label"], c.label) << c.query;
    EXPECT_THAT(listed_ids(page), ElementsAreArray(c.listed)) << c.query;
  }
  EXPECT_THAT(tab_labels(context("?type=master_data_issue")),
              ElementsAre("Mind (4)", "Osztály átfedés (1)", "Helyiségek (1)", "Tanári ütközés (1)",
                          "Óraszám eltérés (1)", "Törzsadatok (0)"));
  // Without the request, a category without active groups has no tab.
  EXPECT_THAT(tab_labels(context("")), ElementsAre("Mind (4)", "Osztály átfedés (1)", "Helyiségek (1)",
                                                   "Tanári ütközés (1)", "Óraszám eltérés (1)"));
}

TEST_F(ConflictsPageTest, TabAddressesCarryTheFiltersButNotThePage) {
  // The mark is needed for the reviewed tab to exist, and it empties the room category that the
  // request asks for.
  mark_reviewed(3);
  const json page = context("?card_id=5&page=2&type=room_issue&page_size=25&navigation_error=stale");
  std::vector<std::pair<std::string, std::string>> tabs;
  for (const json& tab : page["conflict_tabs"]) tabs.emplace_back(tab["key"], tab["href"]);
  // Each address drops page=2, since a page number of one category means nothing in another. The
  // first tab and the reviewed one also drop the type, and the reviewed tab adds reviewed=1.
  EXPECT_THAT(
      tabs,
      ElementsAre(
          std::pair<std::string, std::string>{
              "", "/timetable/conflicts?card_id=5&page_size=25&navigation_error=stale#conflict-type-filter"},
          std::pair<std::string, std::string>{"class_overlap",
                                              "/timetable/conflicts?card_id=5&type=class_overlap&page_size=25"
                                              "&navigation_error=stale#conflict-type-filter"},
          std::pair<std::string, std::string>{"room_issue",
                                              "/timetable/conflicts?card_id=5&type=room_issue&page_size=25"
                                              "&navigation_error=stale#conflict-type-filter"},
          std::pair<std::string, std::string>{"teacher_conflict",
                                              "/timetable/conflicts?card_id=5&type=teacher_conflict"
                                              "&page_size=25&navigation_error=stale#conflict-type-filter"},
          std::pair<std::string, std::string>{"hours_mismatch",
                                              "/timetable/conflicts?card_id=5&type=hours_mismatch"
                                              "&page_size=25&navigation_error=stale#conflict-type-filter"},
          std::pair<std::string, std::string>{"reviewed",
                                              "/timetable/conflicts?card_id=5&page_size=25"
                                              "&navigation_error=stale&reviewed=1#conflict-type-filter"}));
  EXPECT_EQ(page["conflict_tabs"].back()["reviewed"], true);
  EXPECT_EQ(page["conflict_tabs"].front()["reviewed"], false);
  // Collects the active tabs to show that exactly one is active, and that it is the requested one.
  std::vector<std::string> active;
  for (const json& tab : page["conflict_tabs"]) {
    if (tab["is_active"] == true) active.push_back(tab["key"]);
  }
  EXPECT_THAT(active, ElementsAre("room_issue"));
  EXPECT_EQ(page["navigation_error"], true);
  // The reviewed room group left the room tab, which is still shown because it was asked for.
  EXPECT_EQ(page["conflict_tabs"][2]["label"], "Helyiségek (0)");
}

TEST_F(ConflictsPageTest, TheCardFilterNarrowsTheListButNotTheCounts) {
  const json page = context("?card_id=5");
  // Card 5 has the missing room and the class overlap, so two groups are listed and paged while
  // the first tab still counts four.
  EXPECT_THAT(listed_ids(page), ElementsAre(3, 4));
  EXPECT_EQ(page["conflict_tabs"][0]["label"], "Mind (4)");
  EXPECT_EQ(page["conflict_pagination"]["total"], 2);
  // Zero means no card filter, not a search for a card with id 0.
  EXPECT_THAT(listed_ids(context("?card_id=0")), ElementsAre(1, 3, 4, 5));
  // A card of the second row of a collision finds the group too.
  EXPECT_THAT(listed_ids(context("?card_id=2")), ElementsAre(1));
}

// A card filter that cannot be read raises an error, unlike a page number, where "x" simply gives
// the first page.
TEST_F(ConflictsPageTest, ACardFilterThatIsNoWholeNumberIsRefused) {
  Session s = session();
  EXPECT_THROW(timetable_conflicts_context(s, page_request("?card_id=abc"), group_keys_), ParameterError);
  EXPECT_THROW(timetable_conflicts_context(s, page_request("?card_id=1.5"), group_keys_), ParameterError);
}

TEST_F(ConflictsPageTest, ReviewedModeListsOnlyReviewedGroupsAndShowsItsTabEvenWhenEmpty) {
  // Reviewed mode is asked for before anything is marked, so the tab has to appear with a count of
  // 0.
  json page = context("?reviewed=1");
  EXPECT_EQ(tab_labels(page).back(), "Ellenőrzött elemek (0)");
  EXPECT_TRUE(page["conflicts"].empty());
  EXPECT_EQ(page["active_conflict_type"], "reviewed");
  EXPECT_EQ(page["active_conflict_label"], "Ellenőrzött elemek");
  EXPECT_EQ(page["reviewed_mode"], true);
  // Without marks and without reviewed mode there is no reviewed tab.
  EXPECT_EQ(tab_labels(context("")).back(), "Óraszám eltérés (1)");

  // Marking moves the group from one side to the other: the first tab drops from 4 to 3, and the
  // reviewed tab rises to 1.
  mark_reviewed(1);
  page = context("?reviewed=1");
  EXPECT_THAT(listed_ids(page), ElementsAre(1));
  EXPECT_EQ(page["conflicts"][0]["reviewed"], true);
  EXPECT_EQ(page["conflict_tabs"][0]["label"], "Mind (3)");
  EXPECT_EQ(tab_labels(page).back(), "Ellenőrzött elemek (1)");
  // The category filter holds in reviewed mode too.
  EXPECT_TRUE(context("?reviewed=1&type=room_issue")["conflicts"].empty());
  EXPECT_THAT(listed_ids(context("")), ElementsAre(3, 4, 5));
  EXPECT_EQ(context("")["conflicts"][0]["reviewed"], false);
}

TEST_F(ConflictsPageTest, RowsSayWhetherTheyCanBeReviewedAndCarryTheGroupFingerprint) {
  const json page = context("");
  std::vector<bool> reviewable;
  for (const json& row : page["conflicts"]) reviewable.push_back(row["reviewable"]);
  EXPECT_THAT(reviewable, ElementsAre(true, true, true, false));  // weekly hours cannot be marked
  Session s = session();
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  // Holds because the page lists its groups in the order of the issue state; the first one is the
  // collision with its two member rows.
  EXPECT_EQ(page["conflicts"][0]["review_fingerprint"], state.groups[0].review_fingerprint);
  EXPECT_EQ(page["conflicts"][0]["member_count"], 2);
}

TEST_F(ConflictsPageTest, ReturnAddressAndSummaryFollowTheRequest) {
  const json page = context("?type=room_issue&card_id=5");
  // The return address repeats the query as it was sent, and without a query there is no trailing
  // question mark.
  EXPECT_EQ(page["review_return_to"], "/timetable/conflicts?type=room_issue&card_id=5");
  EXPECT_EQ(context("")["review_return_to"], "/timetable/conflicts");
  EXPECT_EQ(page["navigation_error"], false);
  // Counts the cards of the whole timetable, although the request filters by card 5.
  EXPECT_EQ(page["summary"]["cards"], 8);
  EXPECT_EQ(page["hide_page_header"], true);
  EXPECT_EQ(page["hide_page_actions"], true);
}

// The stats at the top split the very groups the "Mind" tab counts; a reviewed group leaves both.
TEST_F(ConflictsPageTest, TheStatsSplitTheAllTabsCountIntoClashesHoursAndRooms) {
  struct Case {
    std::int64_t reviewed;  // 0: none
    const char* all_tab;
    std::int64_t collisions, hours, rooms;
  };
  // The marks add up from case to case, so the order matters: the third case has groups 3 and 1
  // reviewed. The first splits as 2 + 1 + 1 = 4, with the teacher collision and the class overlap
  // as the two clashes.
  const std::vector<Case> cases = {
      {0, "Mind (4)", 2, 1, 1},
      {3, "Mind (3)", 2, 1, 0},  // the missing room marked as checked
      {1, "Mind (2)", 1, 1, 0},  // and the teacher collision too
  };
  for (const Case& c : cases) {
    if (c.reviewed != 0) mark_reviewed(c.reviewed);
    const json page = context("");
    EXPECT_EQ(page["conflict_tabs"][0]["label"], c.all_tab) << c.all_tab;
    const json& summary = page["summary"];
    EXPECT_EQ(summary["collisions"], c.collisions) << c.all_tab;
    EXPECT_EQ(summary["hours_mismatches"], c.hours) << c.all_tab;
    EXPECT_EQ(summary["rooms_missing"], c.rooms) << c.all_tab;
    EXPECT_EQ(summary["issues"], c.collisions + c.hours + c.rooms) << c.all_tab;
    EXPECT_EQ(summary["has_rooms_missing"], c.rooms > 0) << c.all_tab;
  }
}

// A fixture without the five rows above, so that the 30 rows of the paging test are the complete
// list.
class ConflictsPagingTest : public testing::TimetablePagesTest {};

TEST_F(ConflictsPagingTest, TwentyFiveAPageWithThePageClampedAndNoOtherSize) {
  Session s = session();
  // Thirty groups at 25 a page fill one page and leave five, ids 26 to 30, for the second.
  for (std::int64_t id = 1; id <= 30; ++id) {
    add_card(s, {.id = id});
    add_conflict(s, {.id = id, .type = "missing_room", .card = id});
  }
  s.commit();
  struct Case {
    const char* query;
    std::int64_t page;
    std::int64_t first;
    std::int64_t last;
  };
  // Page 9 is brought back to the last page, 2, and "x" becomes page 1. The sizes 50 and "all" are
  // ignored, so "all" with page 2 still starts at 26.
  for (const Case& c : {Case{"?page=9", 2, 26, 30}, Case{"", 1, 1, 25}, Case{"?page_size=50", 1, 1, 25},
                        Case{"?page_size=all&page=2", 2, 26, 30}, Case{"?page=x", 1, 1, 25}}) {
    Session read = session();
    const json page = timetable_conflicts_context(read, page_request(c.query), group_keys_);
    std::vector<std::int64_t> expected;
    for (std::int64_t id = c.first; id <= c.last; ++id) expected.push_back(id);
    EXPECT_THAT(listed_ids(page), ElementsAreArray(expected)) << c.query;
    EXPECT_EQ(page["conflict_pagination"]["page"], c.page) << c.query;
    EXPECT_EQ(page["conflict_pagination"]["page_size"], 25) << c.query;
    EXPECT_EQ(page["conflict_pagination"]["page_count"], 2) << c.query;
  }
  Session read = session();
  const json page = timetable_conflicts_context(read, page_request("?type=room_issue"), group_keys_);
  // The link to the next page keeps the type and jumps to the list, whereas the tab links jump to
  // the type filter.
  EXPECT_EQ(page["conflict_pagination"]["next_href"],
            "/timetable/conflicts?type=room_issue&page=2#conflict-details");
  // Must hold before the first option is read on the next line.
  ASSERT_EQ(page["conflict_pagination"]["page_size_options"].size(), 1u);
  EXPECT_EQ(page["conflict_pagination"]["page_size_options"][0]["value"], "25");
}

TEST(ConflictReviewReturnAddress, OnlyTheChecksAndCardsPagesAreFollowed) {
  struct Case {
    std::optional<std::string_view> given;
    std::string_view expected;
  };
  // Accepted addresses come back with their query intact; the others, and a missing one, give the
  // conflicts page. Two leading slashes are refused even before a known path, because a browser
  // reads what follows them as a host name. Backslashes are refused too, as browsers treat them
  // like slashes in web addresses.
  for (const Case& c : {
           Case{std::nullopt, "/timetable/conflicts"},
           Case{"/timetable/conflicts?type=room_issue&page=2", "/timetable/conflicts?type=room_issue&page=2"},
           Case{"/timetable/cards?card_id=4", "/timetable/cards?card_id=4"},
           Case{"//elsewhere", "/timetable/conflicts"},
           Case{"//timetable/conflicts", "/timetable/conflicts"},
           Case{"/timetable/editor", "/timetable/conflicts"},
           Case{"/students", "/timetable/conflicts"},
           Case{"https://example.org/timetable/conflicts", "/timetable/conflicts"},
           Case{"/timetable/conflicts\\..\\x", "/timetable/conflicts"},
       }) {
    EXPECT_EQ(conflict_review_return_address(c.given), c.expected) << c.given.value_or("(none)");
  }
}

}  // namespace
}  // namespace dorvas
