/*
 * Checks the rows behind the lesson card table and the filters applied to them. The fixture seeds
 * seven cards that differ in target, week, placement, import and issues; _lesson_card_table_rows
 * turns them into sorted rows, and _filter_lesson_card_table_rows then picks from those rows
 * without a session. Two further tests generate whole schools: one compares statement counts
 * between two sizes, the other compares each card's issue with the detail rows of the conflicts
 * page. Conflicts have to be regenerated and the project activated before the rows are read there.
 */
#include "app/app/timetable/lesson_card_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/imports/placement_projection.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;

std::vector<std::int64_t> ids_of(const std::vector<LessonCardTableRow>& rows) {
  std::vector<std::int64_t> out;
  for (const LessonCardTableRow& row : rows) out.push_back(row.id);
  return out;
}

// Returns a reference into rows, so the vector must outlive it and must not be a temporary. An
// unknown id throws, which fails the test at once.
const LessonCardTableRow& row_of(const std::vector<LessonCardTableRow>& rows, std::int64_t id) {
  for (const LessonCardTableRow& row : rows) {
    if (row.id == id) return row;
  }
  throw std::logic_error("no row " + std::to_string(id));
}

class LessonCardTableTest : public testing::TimetablePagesTest {
 protected:
  // Cards: 1 Zoltán, class 9.A, every week, with a missing-room issue and a reviewed one;
  //        2 Ádám, group linked to 9.B and 9.A, week A, two placements;
  //        3 Ádám, group marked as having no class, week B, series of two with 4;
  //        4 zoltán, group with neither links nor mark, unplaced ("Szünet" default);
  //        5 Zoltán, imported and placed on a Saturday; 6 Zoltán, imported and showable; 7 no target.
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, project_));
    add_target(s, 7, "class", "9.A");
    // Class 9.B has the lower id, 6 against 7 for 9.A, so sorting the linked classes by id would
    // give 9.B first where the rows test expects 9.A.
    add_target(s, 6, "class", "9.B");
    add_target(s, 8, "group", "9.AB angol");
    add_target(s, 9, "group", "Énekkar");
    add_target(s, 10, "group", "Szakkör");
    link(s, 8, 7);
    link(s, 8, 6);
    s.update_row(require_table("schedule_targets"), std::int64_t{9},
                 {{"raw_data_json", std::string(R"({"class_relationship_state": "none"})")}});
    add_card(s, {.id = 1, .target = 7, .teacher = "Zoltán", .subject = "Kémia"});
    add_card(s, {.id = 2, .target = 8, .teacher = "Ádám", .subject = "Angol"});
    add_card(s, {.id = 3, .target = 9, .teacher = "Ádám", .subject = "Ének"});
    add_card(s, {.id = 4, .target = 10, .teacher = "zoltán", .subject = "Ének"});
    add_card(s, {.id = 5, .target = 7, .teacher = "Zoltán", .subject = "Fizika"});
    add_card(s, {.id = 6, .target = 7, .teacher = "Zoltán", .subject = "Földrajz"});
    add_card(s, {.id = 7, .teacher = "Zoltán", .subject = "Rajz"});
    for (std::int64_t id : {3, 4}) {
      // Card 3 gets index 1 and card 4 index 2, and the shared series_id makes both report a
      // series of two.
      s.update_row(require_table("timetable_lesson_cards"), id,
                   {{"series_id", std::string("sorozat")}, {"card_index", id - 2}});
    }
    s.update_row(require_table("timetable_lesson_cards"), std::int64_t{4},
                 {{"default_week_type", std::string("Szünet")}});
    for (std::int64_t id : {5, 6}) {
      // Both cards are stored as placed, so a row that says otherwise for card 5 must have worked
      // it out from the placement.
      s.update_row(require_table("timetable_lesson_cards"), id,
                   {{"source_type", std::string("orarend_import")}, {"is_placed", true}});
    }
    add_placement(s, 11, 1, "Hétfő", 1, "Minden héten", std::nullopt);
    // 22 goes in before 21, so taking the last row inserted would not give the highest id.
    add_placement(s, 22, 2, "Kedd", 2, "Hét A", std::string("Nyelvi"));
    add_placement(s, 21, 2, "Hétfő", 5, "Hét A");
    add_placement(s, 31, 3, "Szerda", 1, "Hét B");
    add_placement(s, 51, 5, "Szombat", 1);
    add_placement(s, 61, 6, "Csütörtök", 2);
    add_conflict(s, {.id = 1, .type = "missing_room", .card = 1, .placement = 11});
    add_conflict(s, {.id = 2, .type = "unknown_subject", .card = 1, .title = "Ismeretlen tantárgy"});
    add_conflict(s, {.id = 3, .type = "technical_target_scheduled", .card = 2, .severity = "Figyelmeztetés"});
    s.commit();
    // The groups are read after the commit and picked by position: index 2 has to be the group of
    // conflict 3, which the rows test confirms by finding issue 3 as reviewed on card 2. Adding a
    // conflict above can shift that index.
    const TimetableIssueState state = _timetable_issue_state(s, project_);
    _set_timetable_issue_reviewed(s, project_, state.groups.at(2).review_fingerprint, true);
  }
};

TEST_F(LessonCardTableTest, RowsFollowCharacterCodesAndTakeTheHighestPlacement) {
  Session s = session();
  // Rows go by teacher first. Within Zoltán the expected ids 5, 6, 1, 7 follow the subjects
  // Fizika, Földrajz, Kémia, Rajz.
  const std::vector<LessonCardTableRow> rows = _lesson_card_table_rows(s);
  // "Zoltán" < "zoltán" < "Ádám" by character code.
  EXPECT_THAT(ids_of(rows), ElementsAre(5, 6, 1, 7, 4, 2, 3));

  const LessonCardTableRow& two = row_of(rows, 2);
  ASSERT_TRUE(two.placement);
  // The table shows the highest placement, 22, whereas the card payload falls back to the lowest;
  // the two must not be swapped.
  EXPECT_EQ(two.placement->id, 22);
  EXPECT_EQ(two.day, "Kedd");
  EXPECT_EQ(two.period, 2);
  EXPECT_EQ(two.room_name, "Nyelvi");
  EXPECT_THAT(two.linked_class_names, ElementsAre("9.A", "9.B"));
  EXPECT_EQ(two.target_type, "group");
  EXPECT_TRUE(two.placed);
  EXPECT_EQ(two.placement_reason, "");
  // A reviewed issue is counted apart, so card 2 has no open conflict although conflict 3 still
  // names it.
  EXPECT_EQ(two.conflict_count, 0);
  EXPECT_EQ(two.reviewed_issue_count, 1);
  ASSERT_TRUE(two.reviewed_issue);
  EXPECT_EQ(two.reviewed_issue->issue_id, 3);

  const LessonCardTableRow& one = row_of(rows, 1);
  EXPECT_EQ(one.conflict_count, 2);
  ASSERT_TRUE(one.primary_issue);
  EXPECT_EQ(one.primary_issue->issue_id, 1);  // missing_room comes first
  EXPECT_EQ(one.primary_issue->count, 2);
  EXPECT_EQ(one.room_name, "");

  const LessonCardTableRow& four = row_of(rows, 4);
  EXPECT_FALSE(four.placed);
  EXPECT_FALSE(four.placement);
  EXPECT_EQ(four.day, "");
  EXPECT_EQ(four.period, std::nullopt);
  EXPECT_EQ(four.week_type, "Szünet");
  EXPECT_EQ(four.series_count, 2);
  EXPECT_EQ(four.series_index, 2);
  EXPECT_EQ(row_of(rows, 1).series_count, 1);
}

TEST_F(LessonCardTableTest, ImportedCardsArePlacedOnlyWhenTheProjectCanShowThem) {
  Session s = session();
  const std::vector<LessonCardTableRow> rows = _lesson_card_table_rows(s);
  const LessonCardTableRow& saturday = row_of(rows, 5);
  EXPECT_FALSE(saturday.placed);
  EXPECT_TRUE(saturday.review_required);
  EXPECT_EQ(saturday.placement_reason, projection_reasons::INVALID_SLOT);
  // The row's copy of the card is changed to match placed, although SetUp stored true.
  EXPECT_FALSE(saturday.card.is_placed);
  const LessonCardTableRow& shown = row_of(rows, 6);
  EXPECT_TRUE(shown.placed);
  EXPECT_FALSE(shown.review_required);
  EXPECT_EQ(shown.placement_reason, projection_reasons::PROJECTABLE);
  // The page saves nothing.
  EXPECT_EQ(committed_int("SELECT is_placed FROM timetable_lesson_cards WHERE id = 5"), 1);
}

TEST_F(LessonCardTableTest, AGroupWithoutClassesIsUnclassifiedUnlessMarkedSo) {
  Session s = session();
  const std::vector<LessonCardTableRow> rows = _lesson_card_table_rows(s);
  // Card 1 has a class as its target, 2 has linked classes and 3 carries the mark none, so these
  // are classified. Card 4 has a group with neither, and card 7 has no target at all.
  const std::vector<std::pair<std::int64_t, bool>> expected = {
      {1, false}, {2, false}, {3, false}, {4, true}, {7, true}};
  for (const auto& [id, unclassified] : expected)
    EXPECT_EQ(row_of(rows, id).unclassified, unclassified) << id;
}

TEST_F(LessonCardTableTest, FiltersKeepTheRowsTheyDescribe) {
  Session s = session();
  const std::vector<LessonCardTableRow> rows = _lesson_card_table_rows(s);
  struct Case {
    std::map<std::string, std::string> filters;
    std::vector<std::int64_t> ids;
  };
  // Expected ids keep the table's order. A week the filter does not know, such as x, keeps cards
  // of any week, so the status cases use it to hold card 4 in, which an absent week filter would
  // drop. Hét A keeps the cards of every week and drops 3, which is in week B, and 4. Text matches
  // inside a field and ignores case but not accents: ÁDÁM finds Ádám and adam finds nothing. The
  // target filter 9.a also finds card 2 through its linked class.
  const std::vector<Case> cases = {
      {{}, {5, 6, 1, 7, 2, 3}},  // "Szünet" drops out without a week filter
      {{{"week_type", "Hét A"}}, {5, 6, 1, 7, 2}},
      {{{"week_type", " Hét B "}}, {5, 6, 1, 7, 3}},
      {{{"week_type", "Minden héten"}}, {5, 6, 1, 7, 4, 2, 3}},
      {{{"week_type", "Szünet"}}, {5, 6, 1, 7, 4, 2, 3}},
      {{{"status", "placed"}, {"week_type", "x"}}, {6, 1, 2, 3}},
      {{{"status", "unplaced"}, {"week_type", "x"}}, {5, 7, 4}},
      // An imported card the project cannot show needs attention even without an issue.
      {{{"status", "conflict"}, {"week_type", "x"}}, {5, 1}},
      {{{"status", "reviewed"}, {"week_type", "x"}}, {2}},
      {{{"status", "unclassified"}, {"week_type", "x"}}, {7, 4}},
      {{{"status", "whatever"}, {"week_type", "x"}}, {5, 6, 1, 7, 4, 2, 3}},
      {{{"teacher", " ÁDÁM "}}, {2, 3}},
      {{{"teacher", "adam"}}, {}},
      {{{"subject", "ÉN"}, {"week_type", "x"}}, {4, 3}},
      {{{"target", "9.a"}}, {5, 6, 1, 2}},
      {{{"q", "nyelvi"}}, {2}},
      {{{"q", "9.b"}}, {2}},
      {{{"q", "zoltán kémia"}}, {1}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [key, value] : c.filters) label += key + "=" + value + " ";
    EXPECT_EQ(ids_of(_filter_lesson_card_table_rows(rows, c.filters)), c.ids) << label;
  }
}

class LessonCardTableSizeTest : public ::testing::Test {
 protected:
  // Builds a school of the given size in a database of its own and returns the statements one
  // table read takes. The year is committed before the scoped session is opened for it, and
  // conflicts are generated so that the issue reads are part of the count.
  static std::uint64_t statements_for(const testing::TimetableFixtureSize& size) {
    testing::SchemaDatabase db;
    Session seed = db.unscoped_session();
    const std::int64_t year = testing::add_school_year(seed, "2026/2027");
    seed.commit();
    Session s = db.session(year);
    const testing::TimetableFixture school = testing::build_timetable_fixture(s, year, "Minta", size);
    s.commit();
    regenerate_timetable_conflicts(s, school.project_id);
    activate_workspace(s, school.project_id);
    _lesson_card_table_rows(s);  // settles whatever a first call stores
    const std::uint64_t before = s.statement_count();
    const std::vector<LessonCardTableRow> rows = _lesson_card_table_rows(s);
    // A run that lost cards could look cheap, so the count is tied to a complete table.
    EXPECT_EQ(rows.size(), school.card_ids.size());
    return s.statement_count() - before;
  }
};

TEST_F(LessonCardTableSizeTest, ReadsTheSameNumberOfStatementsWhateverTheNumberOfCards) {
  // Each call has its own database, so the order in which the two arguments are evaluated does not
  // matter.
  EXPECT_EQ(statements_for(testing::SMALL_SCHOOL), statements_for(testing::MEDIUM_SCHOOL));
}

// The table writes out the detail only of the issues that head a card: each head must read as the conflicts
// page's detail row of that issue, and every issue of the project must be counted on its cards.
TEST(LessonCardTableIssues, EachRowsIssueReadsAsTheIssuesDetailRow) {
  testing::SchemaDatabase db;
  Session seed = db.unscoped_session();
  const std::int64_t year = testing::add_school_year(seed, "2026/2027");
  seed.commit();
  Session s = db.session(year);
  const testing::TimetableFixture school =
      testing::build_timetable_fixture(s, year, "Minta", testing::MEDIUM_SCHOOL);
  s.commit();
  regenerate_timetable_conflicts(s, school.project_id);
  activate_workspace(s, school.project_id);

  const std::vector<TimetableConflict> conflicts = project_conflict_rows(s, school.project_id);
  const TimetableIssueState state = _timetable_issue_state(s, school.project_id, conflicts);
  // One head conflict per group; the detail rows made from these are keyed by issue_id, which is
  // how the groups and the table rows find them below.
  std::vector<TimetableConflict> primaries;
  for (const TimetableIssueGroup& group : state.groups) primaries.push_back(group.primary());
  std::map<std::int64_t, ConflictDetailRow> details;
  for (ConflictDetailRow& row : _timetable_conflict_detail_rows(s, primaries, conflicts, school.project_id))
    details.emplace(row.issue_id, std::move(row));
  // Per card: the groups whose members or highlighted cards hold it.
  std::map<std::int64_t, std::int64_t> groups_per_card;
  for (const TimetableIssueGroup& group : state.groups) {
    // A set, because a card may be both highlighted by the detail row and held by a member
    // conflict and must count once per group. Members without a card add nothing.
    std::set<std::int64_t> cards(details.at(group.issue_id()).card_ids.begin(),
                                 details.at(group.issue_id()).card_ids.end());
    for (const TimetableConflict& member : group.members) {
      if (member.lesson_card_id) cards.insert(*member.lesson_card_id);
    }
    for (const std::int64_t card : cards) ++groups_per_card[card];
  }

  // Counts the rows that were compared, so the test cannot pass by skipping every one of them.
  std::size_t with_issue = 0;
  for (const LessonCardTableRow& row : _lesson_card_table_rows(s)) {
    const auto expected = groups_per_card.find(row.id);
    // A card outside any group must show zero, and a group that holds several cards counts once on
    // each.
    ASSERT_EQ(row.conflict_count, expected == groups_per_card.end() ? 0 : expected->second) << row.id;
    EXPECT_EQ(row.reviewed_issue_count, 0) << row.id;
    if (!row.primary_issue) continue;
    ++with_issue;
    const CardIssuePayload& issue = *row.primary_issue;
    const ConflictDetailRow& detail = details.at(issue.issue_id);
    // The card's issue may not be left without a summary: where the detail row has none, the
    // status message takes its place.
    EXPECT_EQ(issue.summary, detail.summary.empty() ? issue.status.message : detail.summary) << row.id;
    EXPECT_EQ(issue.metadata, detail.metadata) << row.id;
    EXPECT_EQ(issue.affected_lessons, detail.affected_lessons) << row.id;
    EXPECT_EQ(issue.full_description, detail.full_description) << row.id;
    EXPECT_EQ(issue.count, row.conflict_count) << row.id;
  }
  EXPECT_GT(with_issue, 0u);  // the made-up school has collisions and hour mismatches
}

}  // namespace
}  // namespace dorvas
