// The timetable checks page and its two actions through the HTTP server: the review mark with its return
// address, refusals and stale-page guard, concurrent marks, and the regeneration that keeps marks and
// leaves other projects alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "tests/app/timetable/timetable_routes_fixture.h"

namespace dorvas {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestClient;

// Written as it stands in the Location header: form encoding, with "+" for a space and UTF-8 bytes
// as percent escapes. It has no leading "?" or "&", because that depends on whether the return
// address already has a query; each expectation adds its own.
constexpr const char* kGoneToast =
    "toast=Az+ellen%C5%91rz%C3%A9si+elem+m%C3%A1r+nem+el%C3%A9rhet%C5%91.&toast_type=warning";

// The helpers open a session of their own on each call, so they read the state as the requests
// before them left it in the database.
class TimetableConflictRoutes : public testing::TimetableRoutesTest {
 protected:
  std::set<std::string> marks(std::int64_t project_id) {
    Session s = app_.db();
    return _reviewed_timetable_issue_keys(s, project_id);
  }

  TimetableIssueState state(std::int64_t project_id) {
    Session s = app_.db();
    return _timetable_issue_state(s, project_id);
  }

  // Compares the group's own issue_id only, so the id of another row held in the group finds
  // nothing. The pointer leads into the issues passed in: a temporary may be passed when the
  // pointer is used within the same expression, but otherwise the state must be kept in a
  // variable.
  const TimetableIssueGroup* group_of(const TimetableIssueState& issues, std::int64_t issue_id) {
    for (const TimetableIssueGroup& group : issues.groups) {
      if (group.issue_id() == issue_id) return &group;
    }
    return nullptr;
  }

  // Two lessons of one teacher in one slot: rows 1 and 2 (one group), and a missing room (row 3).
  std::int64_t collision_project() {
    const std::int64_t id = project("Minta órarend");
    add_card(id, 1);
    add_card(id, 2);
    // The keys of rows 1 and 2 name the same slot and teacher and differ only in the order of the
    // last two parts, 11|12 against 12|11. That makes them two sides of one collision and so one
    // group.
    add_conflict(id, {.id = 1, .type = "teacher_collision", .card = 1, .key = "A|Hétfő|3|minta tanar|11|12"});
    add_conflict(id, {.id = 2, .type = "teacher_collision", .card = 2, .key = "A|Hétfő|3|minta tanar|12|11"});
    add_conflict(id, {.id = 3, .type = "missing_room", .card = 2});
    // This row has no card, so it belongs to the project as a whole, and its type cannot be marked
    // as reviewed.
    add_conflict(id, {.id = 4, .type = "weekly_hours_mismatch", .key = "7"});
    return id;
  }
};

TEST_F(TimetableConflictRoutes, ThePageShowsTheTabsAndTheGroupsOfTheActiveProject) {
  collision_project();
  const Reply page = browser_.get("/timetable/conflicts?type=teacher_collision");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(page.contains("<title>Órarend - Ellenőrzések"));
  // The tab counts groups, not rows: collision rows 1 and 2 give 1.
  EXPECT_TRUE(page.contains("Tanári ütközés (1)"));
  EXPECT_TRUE(page.contains("data-issue-id=\"1\""));
  EXPECT_FALSE(page.contains("data-issue-id=\"3\""));
  EXPECT_TRUE(page.contains("href=\"/timetable/conflicts?type=room_issue#conflict-type-filter\""));
  // The form carries the filter along, so a review leads back to the same tab.
  EXPECT_TRUE(page.contains("name=\"return_to\" value=\"/timetable/conflicts?type=teacher_collision\""));
  EXPECT_FALSE(page.contains("data-navigation-error"));
  EXPECT_TRUE(browser_.get("/timetable/conflicts?navigation_error=stale").contains("data-navigation-error"));
  // A card_id that is not a number is refused instead of being ignored as if no card had been
  // asked for.
  EXPECT_EQ(browser_.get("/timetable/conflicts?card_id=x").status, 422);
}

TEST_F(TimetableConflictRoutes, ReviewingTheSecondRowWarnsWhileThePrimaryMarksAndUnmarksTheGroup) {
  const std::int64_t id = collision_project();
  // Row 2 is in the group but is not its primary row, so its id is treated like one that is gone.
  // The return address already has a query, so the toast is joined to it with "&".
  const Reply second = browser_.post_form("/timetable/conflicts/2/review",
                                          {{"return_to", "/timetable/conflicts?type=teacher_conflict"}});
  EXPECT_EQ(summary(second), std::string("303 /timetable/conflicts?type=teacher_conflict&") + kGoneToast);
  EXPECT_TRUE(marks(id).empty());

  // Without a "reviewed" field the post sets the mark, and without a return address it goes back
  // to the checks page.
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/1/review")), "303 /timetable/conflicts");
  // The mark is the fingerprint of the group and not the id of a row, so it can still be matched
  // after a regeneration has written the rows anew.
  EXPECT_EQ(marks(id), std::set<std::string>{group_of(state(id), 1)->review_fingerprint});
  const Reply reviewed = browser_.get("/timetable/conflicts?reviewed=1");
  EXPECT_TRUE(reviewed.contains("data-issue-id=\"1\""));
  EXPECT_TRUE(reviewed.contains("Ellenőrzött elemek (1)"));
  // A reviewed group leaves the ordinary list and is shown only when reviewed ones are asked for.
  EXPECT_FALSE(browser_.get("/timetable/conflicts?type=teacher_conflict").contains("data-issue-id=\"1\""));

  // Anything but "1" takes the mark away; the group is active again.
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/1/review", {{"reviewed", "0"}})),
            "303 /timetable/conflicts");
  EXPECT_TRUE(marks(id).empty());
  // Taking away the last mark leaves an empty JSON list in the setting.
  EXPECT_EQ(setting(_timetable_reviewed_conflicts_setting_key(id)), "[]");
  EXPECT_TRUE(browser_.get("/timetable/conflicts").contains("data-issue-id=\"1\""));
}

TEST_F(TimetableConflictRoutes, MissingOrUnreviewableGroupsWarnAndChangeNothing) {
  const std::int64_t id = collision_project();
  struct Case {
    const char* path;
    Fields form;
    std::string answer;
  };
  // Three ways to miss a reviewable group: id 99 has no row, row 4 is of a type that cannot be
  // reviewed, and row 2 is not the primary row of its group. The answers also cover both ways of
  // joining the toast, "?" after a bare path and "&" after an existing query.
  const std::vector<Case> cases = {
      {"/timetable/conflicts/99/review", {}, std::string("303 /timetable/conflicts?") + kGoneToast},
      {"/timetable/conflicts/4/review",
       {{"return_to", "/timetable/cards"}},
       std::string("303 /timetable/cards?") + kGoneToast},
      {"/timetable/conflicts/2/review",
       {{"return_to", "/timetable/cards?card_id=2"}},
       std::string("303 /timetable/cards?card_id=2&") + kGoneToast},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(browser_.post_form(c.path, c.form)), c.answer) << c.path;
  EXPECT_TRUE(marks(id).empty());
  // An id that is not a number never gets as far as the toast; the request itself is refused.
  EXPECT_EQ(browser_.post_form("/timetable/conflicts/x/review").status, 422);
}

TEST_F(TimetableConflictRoutes, TheReturnAddressStaysOnTheChecksOrCardsPage) {
  collision_project();
  struct Case {
    const char* return_to;
    const char* location;
  };
  // The first four addresses fall back to the checks page: two lead to another host, one of them
  // by a leading "//", and two name other pages of the application. The accepted ones keep their
  // query and fragment. Group 3 is marked in each round, so this also shows that marking a group
  // again answers with the same plain redirect.
  for (const Case& c :
       {Case{"//elsewhere", "/timetable/conflicts"}, Case{"/students", "/timetable/conflicts"},
        Case{"/timetable/editor?view=class", "/timetable/conflicts"},
        Case{"https://example.org/", "/timetable/conflicts"},
        Case{"/timetable/cards?card_id=1", "/timetable/cards?card_id=1"},
        Case{"/timetable/conflicts?page=2#conflict-details",
             "/timetable/conflicts?page=2#conflict-details"}}) {
    EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/3/review", {{"return_to", c.return_to}})),
              std::string("303 ") + c.location)
        << c.return_to;
  }
}

// The address of a card's problem badge on the cards page, as the browser follows it (without the
// fragment); empty when the card shows no badge link.
std::string badge_href(const Reply& cards, std::int64_t card_id) {
  // Matches the start of the tag letter for letter, so a change in the order of its attributes or
  // in its classes makes the badge look absent.
  const std::string start = "<a class=\"badge badge-danger\" href=\"";
  for (std::size_t at = cards.body.find(start); at != std::string::npos;
       at = cards.body.find(start, at + 1)) {
    const std::size_t from = at + start.size();
    std::string href = cards.body.substr(from, cards.body.find('"', from) - from);
    // The address is still HTML text here, so the "&" after the number is the start of "&amp;".
    // Requiring it keeps card 1 from matching the badge of card 12.
    if (href.find("card_id=" + std::to_string(card_id) + "&") == std::string::npos) continue;
    // Undoes the escaping as a browser would before following the link. Each turn shortens the
    // text by four characters, so the loop ends.
    for (std::size_t amp = href.find("&amp;"); amp != std::string::npos; amp = href.find("&amp;"))
      href.replace(amp, 5, "&");
    // With no "#" in the address, find gives npos and substr returns all of it.
    return href.substr(0, href.find('#'));
  }
  return "";
}

TEST_F(TimetableConflictRoutes, ACardsProblemBadgeListsThatCardsProblemsWhoseReviewReturnsToTheCards) {
  collision_project();
  const Reply cards = browser_.get("/timetable/cards");
  ASSERT_EQ(cards.status, 200);
  EXPECT_TRUE(cards.contains("href=\"/timetable/conflicts?card_id=1&amp;from=cards#conflict-details\""));
  const std::string href = badge_href(cards, 1);
  ASSERT_EQ(href, "/timetable/conflicts?card_id=1&from=cards");

  // Followed, the badge shows the card's own group only, and its review buttons point back to the cards.
  const Reply problems = browser_.get(href);
  ASSERT_EQ(problems.status, 200);
  EXPECT_TRUE(problems.contains("data-issue-id=\"1\""));
  EXPECT_FALSE(problems.contains("data-issue-id=\"3\""));  // card 2's missing room
  EXPECT_FALSE(problems.contains("data-issue-id=\"4\""));  // a project-wide row
  EXPECT_TRUE(problems.contains("name=\"return_to\" value=\"/timetable/cards\""));

  // Only the badge's own address returns to the cards; the list reached otherwise keeps its own.
  struct Case {
    const char* path;
    const char* return_to;
  };
  // The three addresses have a card without the origin, the origin without a card, and a card with
  // another origin; none of them is enough to send the review to the cards page. The last expected
  // value is written as the HTML holds it, with the "&" of the address escaped.
  for (const Case& c : {Case{"/timetable/conflicts?card_id=1", "/timetable/conflicts?card_id=1"},
                        Case{"/timetable/conflicts?from=cards", "/timetable/conflicts?from=cards"},
                        Case{"/timetable/conflicts?card_id=1&from=editor",
                             "/timetable/conflicts?card_id=1&amp;from=editor"}}) {
    EXPECT_TRUE(
        browser_.get(c.path).contains(std::string("name=\"return_to\" value=\"") + c.return_to + "\""))
        << c.path;
  }

  // The review lands on the cards page, where the card's badge now says it was reviewed.
  const Reply reviewed =
      browser_.post_form("/timetable/conflicts/1/review", {{"return_to", "/timetable/cards"}});
  ASSERT_EQ(summary(reviewed), "303 /timetable/cards");
  const Reply back = browser_.get(reviewed.location());
  ASSERT_EQ(back.status, 200);
  // A card whose only group is reviewed no longer has the red badge link, so the search finds
  // nothing.
  EXPECT_EQ(badge_href(back, 1), "");
  EXPECT_TRUE(back.contains("Átnézve"));
}

TEST_F(TimetableConflictRoutes, WithoutAProjectTheReviewOnlyGoesBack) {
  // With no project there is nothing to mark, and the redirect carries no toast, unlike the answer
  // for a missing group in an existing project.
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/1/review", {{"return_to", "/timetable/cards"}})),
            "303 /timetable/cards");
  EXPECT_EQ(browser_.get("/timetable/conflicts").status, 200);
}

TEST_F(TimetableConflictRoutes, TheWriteGuardRefusesAYearWhoseSetupIsUnfinished) {
  collision_project();
  Session s = app_.db();
  // The setup is switched back to unfinished after the project has been written and is committed
  // before the posts, so it is the only thing that can make these otherwise valid requests fail.
  s.update_row(require_table("school_year_workspaces"), year_, {{"setup_completed", std::int64_t{0}}});
  s.commit();
  const Reply json_answer = api_.post_form("/timetable/conflicts/1/review");
  EXPECT_EQ(json_answer.status, 409) << json_answer.body;
  EXPECT_EQ(api_.post_form("/timetable/conflicts/regenerate").status, 409);
}

TEST_F(TimetableConflictRoutes, ConcurrentReviewsKeepEveryMark) {
  const std::int64_t id = project("Minta órarend");
  // The marks of a project are kept together as one list in one setting, so a review has to read
  // the list, add to it and write it back. If two requests did this at the same time without
  // waiting for each other, the later write would drop the mark of the earlier one. Six cards give
  // six separate groups, and so six marks to lose.
  constexpr int kGroups = 6;
  for (int i = 1; i <= kGroups; ++i) {
    add_card(id, i);
    add_conflict(id, {.id = i, .type = "missing_room", .card = i});
  }
  std::vector<TestClient> clients;
  // Clients are created and logged in before any thread starts, so only the review posts overlap,
  // and the vector no longer grows while threads refer to its elements.
  for (int i = 0; i < kGroups; ++i) {
    clients.push_back(app_.client());
    clients.back().log_in_as(SessionKind::authenticated);
  }
  std::vector<int> statuses(kGroups);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGroups; ++i) {
    threads.emplace_back([&, i] {
      // Each thread uses its own client and writes its own element of a vector sized beforehand;
      // the results are read only after every thread has been joined.
      statuses[i] = clients[i].post_form("/timetable/conflicts/" + std::to_string(i + 1) + "/review").status;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int status : statuses) EXPECT_EQ(status, 303);
  // The number of marks shows a lost write even when every request was answered with a redirect.
  EXPECT_EQ(marks(id).size(), static_cast<std::size_t>(kGroups));
  EXPECT_TRUE(state(id).active.empty());
}

// Unlike collision_project, the projects here start without conflict rows; a post to the
// regenerate route has to write them.
class TimetableConflictRegeneration : public TimetableConflictRoutes {
 protected:
  // A project with two lessons of one teacher in one slot (one of them without a room), built from cards
  // and placements so that the regeneration finds the problems itself.
  std::int64_t placed_project(const std::string& name, std::int64_t first_id) {
    // Cards and placements are numbered from first_id, so two projects in one database need starts
    // that are at least two apart, such as 101 and 201.
    const std::int64_t id = project(name);
    add_card(id, first_id);
    add_card(id, first_id + 1);
    add_placement(id, first_id, first_id, "Hétfő", 3);
    add_placement(id, first_id + 1, first_id + 1, "Hétfő", 3, std::nullopt);
    return id;
  }

  // Copies the values out before the session ends and returns whole rows, ids included, so a
  // comparison also notices rows that were deleted and written again under new ids.
  std::vector<std::vector<Value>> rows_of(const std::string& sql, const std::vector<Value>& params) {
    Session s = app_.db();
    std::vector<std::vector<Value>> out;
    for (const Row& row : s.query_unscoped_sql(sql, params)) out.push_back(row.values());
    return out;
  }

  // Goes through the route, as the page does, and then checks the database. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void activate(std::int64_t project_id) {
    EXPECT_EQ(browser_.post_form("/timetable/workspaces/" + std::to_string(project_id) + "/activate").status,
              303);
    Session s = app_.db();
    ASSERT_EQ(get_active_workspace(s)->id, project_id);
  }
};

TEST_F(TimetableConflictRegeneration, RegeneratingKeepsMarksAndLeavesOtherProjectsAlone) {
  // This project is alone in the database when the first regeneration runs, so its problems are
  // found before the second project exists.
  const std::int64_t other = placed_project("Másik órarend", 101);
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/regenerate")), "303 /timetable/conflicts");
  const TimetableIssueState other_state = state(other);
  ASSERT_FALSE(other_state.groups.empty());
  EXPECT_EQ(
      browser_
          .post_form("/timetable/conflicts/" + std::to_string(other_state.groups[0].issue_id()) + "/review")
          .status,
      303);
  // The mark setting, the conflict rows and the findings of the other project are recorded before
  // the second project is created, so whatever happens from here on is compared with this state.
  const std::string other_key = _timetable_reviewed_conflicts_setting_key(other);
  const std::string other_marks = setting(other_key);
  const auto other_conflicts =
      rows_of("SELECT * FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {other});
  const auto other_findings =
      rows_of("SELECT * FROM data_quality_issues WHERE normalized_value = ? ORDER BY id",
              {timetable_finding_context(other)});
  ASSERT_FALSE(other_findings.empty());  // the cards have no target: a finding each

  const std::int64_t mine = placed_project("Saját órarend", 201);
  activate(mine);
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/regenerate")), "303 /timetable/conflicts");
  const TimetableIssueState before = state(mine);
  ASSERT_FALSE(before.groups.empty());
  // Refers into "before", a copy read ahead of the second regeneration, so the check below
  // compares the fingerprint found afterwards with the one from before it.
  const TimetableIssueGroup& collision =
      *std::find_if(before.groups.begin(), before.groups.end(),
                    [](const auto& g) { return g.primary().conflict_type == "teacher_collision"; });
  EXPECT_EQ(
      browser_.post_form("/timetable/conflicts/" + std::to_string(collision.issue_id()) + "/review").status,
      303);
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/regenerate")), "303 /timetable/conflicts");

  const TimetableIssueState after = state(mine);
  // The mark has to find its group again among the regenerated rows. The number of groups stays
  // the same because a reviewed group is still counted in groups.
  ASSERT_EQ(after.reviewed.size(), 1u);
  EXPECT_EQ(after.reviewed[0].review_fingerprint, collision.review_fingerprint);
  EXPECT_EQ(after.groups.size(), before.groups.size());

  EXPECT_EQ(setting(other_key), other_marks);
  EXPECT_EQ(rows_of("SELECT * FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {other}),
            other_conflicts);
  EXPECT_EQ(rows_of("SELECT * FROM data_quality_issues WHERE normalized_value = ? ORDER BY id",
                    {timetable_finding_context(other)}),
            other_findings);
}

TEST_F(TimetableConflictRegeneration, AReviewPostWithTheFingerprintOfAnOlderPageChangesNothing) {
  const std::int64_t id = placed_project("Minta órarend", 1);
  EXPECT_EQ(browser_.post_form("/timetable/conflicts/regenerate").status, 303);
  const TimetableIssueState shown = state(id);

  // The problems change: the second lesson moves away and gets a room, so the rows are written anew
  // and old ids name other problems.
  {
    Session s = app_.db();
    // The placement is changed directly in the database, so the conflict rows still describe the
    // old timetable until the next regeneration.
    s.update_row(require_table("timetable_placements"), std::int64_t{2},
                 {{"day", std::string("Kedd")}, {"room_name", std::string("102")}});
    s.commit();
  }
  EXPECT_EQ(browser_.post_form("/timetable/conflicts/regenerate").status, 303);
  const TimetableIssueState now = state(id);
  std::int64_t old_id = 0;
  std::string old_fingerprint;
  const TimetableIssueGroup* renamed = nullptr;
  // Which id is reused for which problem is not fixed here, so the loop searches for one: the id
  // must still name a group, that group must have another fingerprint, and its type must be
  // reviewable. Without the last condition the refusal below could come from the type instead of
  // the fingerprint.
  for (const TimetableIssueGroup& old_group : shown.groups) {
    const TimetableIssueGroup* current = group_of(now, old_group.issue_id());
    if (current && current->review_fingerprint != old_group.review_fingerprint &&
        is_reviewable_conflict_type(current->primary().conflict_type)) {
      old_id = old_group.issue_id();
      old_fingerprint = old_group.review_fingerprint;
      renamed = current;
      break;
    }
  }
  // The posts below need a reused id, and renamed is read through after this line; it leads into
  // "now", which lives to the end of the test.
  ASSERT_NE(renamed, nullptr) << "no old id names another reviewable problem";

  // The id names a group that can be reviewed, so only the old fingerprint can be the reason for
  // the refusal.
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/" + std::to_string(old_id) + "/review",
                                       {{"fingerprint", old_fingerprint}})),
            std::string("303 /timetable/conflicts?") + kGoneToast);
  EXPECT_TRUE(marks(id).empty());
  // The page's own fingerprint is accepted.
  EXPECT_EQ(summary(browser_.post_form("/timetable/conflicts/" + std::to_string(old_id) + "/review",
                                       {{"fingerprint", renamed->review_fingerprint}})),
            "303 /timetable/conflicts");
  EXPECT_EQ(marks(id), std::set<std::string>{renamed->review_fingerprint});
}

TEST_F(TimetableConflictRegeneration, AFailedRegenerationCommitsNothing) {
  const std::int64_t id = placed_project("Minta órarend", 1);
  EXPECT_EQ(browser_.post_form("/timetable/conflicts/regenerate").status, 303);
  const auto before = rows_of("SELECT * FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {id});
  ASSERT_FALSE(before.empty());
  {
    Session s = app_.db();
    // Every write of the rows fails, an insert or an update of the rows kept in place.
    for (const std::string_view write : {"INSERT", "UPDATE"}) {
      // In SQLite, FAIL stops the statement but neither undoes its earlier changes nor ends the
      // transaction, so unchanged rows depend on the regeneration not committing. Deletes are not
      // refused: rows deleted ahead of the failing write would be missing below if they had been
      // committed.
      s.execute_unscoped_sql("CREATE TRIGGER refuse_conflict_" + std::string(write) + " BEFORE " +
                             std::string(write) +
                             " ON timetable_conflicts BEGIN SELECT RAISE(FAIL, 'refused'); END");
    }
    s.commit();
  }
  const Reply failed = browser_.post_form("/timetable/conflicts/regenerate");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(rows_of("SELECT * FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {id}), before);
}

}  // namespace
}  // namespace dorvas
