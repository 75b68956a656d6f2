/*
 * Checks which project, validity dates and view date a timetable call ends up with, and how the
 * project summary is counted. The tests open a session on one school year, create projects through
 * it, write settings or placements and then ask the lookup functions. Those answers come from a
 * chain of sources, so the tests give several sources different values and see which one wins.
 * committed_setting does not see a session's open transaction, which lets the tests tell a stored
 * value from a pending one. Further school years are added through an unscoped session and
 * committed before a session is opened on them.
 */
#include "app/services/timetable/projects/project_scope.h"

#include <gtest/gtest.h>

#include "app/db/school_year_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_summary.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// Adds a way to write placements with chosen validity bounds and card source, the two things the
// view date lookups depend on.
class TimetableScopeTest : public TimetableProjectTest {
 protected:
  // Creates a new card for the placement, so repeated calls give separate lessons although they
  // share a day and period. A missing bound is stored as null, meaning that side is open. Nothing
  // is committed here; the caller's session reads its own pending rows.
  std::int64_t add_placement(Session& s, std::int64_t project, std::optional<std::string> start,
                             std::optional<std::string> end,
                             const std::string& source_type = "orarend_import") {
    // The card goes in first because the placement row has to carry its id.
    const std::int64_t card =
        s.insert(require_table("timetable_lesson_cards"), {{"workspace_id", project},
                                                           {"source_type", source_type},
                                                           {"teacher_name", std::string("T")},
                                                           {"subject_name", std::string("S")}});
    return s.insert(require_table("timetable_placements"),
                    {{"workspace_id", project},
                     {"lesson_card_id", card},
                     {"day", std::string("Hétfő")},
                     {"period", std::int64_t{1}},
                     {"validity_start", start ? Value(*start) : Value()},
                     {"validity_end", end ? Value(*end) : Value()}});
  }
};

// The three sources are made to disagree one after the other, so each expectation shows which of
// them was used.
TEST_F(TimetableScopeTest, AGivenProjectWinsThenTheBoundOneThenTheActiveOne) {
  Session s = session();
  // With no project in the year there is nothing to bind, yet the school year is still known from
  // the session.
  EXPECT_EQ(_workspace_id(s), std::nullopt);
  EXPECT_EQ(_academic_workspace_id(s), year_);
  const std::int64_t active = create_workspace(s, "Aktív", "manual_empty").id;
  const std::int64_t other = create_workspace(s, "Másik", "manual_empty").id;
  // Creating a project also makes it the active one, so at this point the second project is
  // active. Activating the first again shows that the stored choice counts and not the order of
  // creation.
  activate_workspace(s, active);

  // A new session has no project bound yet, so the lookup has to go to the stored active project.
  Session fresh = session();
  EXPECT_EQ(_workspace_id(fresh), active);  // the active project, now bound
  EXPECT_EQ(current_workspace_id(fresh), active);
  // Changes only the binding of this session. The stored active project stays the first one, so
  // the two sources now differ.
  fresh.info().set(info_keys::TIMETABLE_WORKSPACE_ID, other);
  EXPECT_EQ(_workspace_id(fresh), other);                 // the bound one
  EXPECT_EQ(_workspace_id(fresh, std::int64_t{42}), 42);  // a given one, even unknown
  // Project 42 does not exist and so has no school year to offer; the session's own year is the
  // answer.
  EXPECT_EQ(_academic_workspace_id(fresh, std::int64_t{42}), year_);
  EXPECT_EQ(_academic_workspace_id(fresh, active), year_);

  Query query(require_table("timetable_lesson_cards"));
  // Without a project the query gets no condition and is not narrowed at all; with one it gets
  // exactly one condition.
  EXPECT_EQ(_workspace_where(query, std::nullopt).conditions().size(), 0u);
  EXPECT_EQ(_workspace_where(query, active).conditions().size(), 1u);
}

// The default and the export range have separate fallbacks: both start on 2026.09.01, but the
// first ends on 2027.06.18 and the second on 2027.06.19.
TEST_F(TimetableScopeTest, ValidityDefaultsFallBackToTheirOwnPairs) {
  Session s = session();
  const std::int64_t project = create_workspace(s, "P", "manual_empty").id;
  // An empty stored value counts as not set, so both ends fall through to the fallback dates.
  set_setting(s, "timetable_default_validity_start", "");
  set_setting(s, "timetable_default_validity_end", "");
  EXPECT_EQ(default_validity_dates(s), std::make_pair(std::string("2026.09.01"), std::string("2027.06.18")));
  EXPECT_EQ(export_validity_dates(s), std::make_pair(std::string("2026.09.01"), std::string("2027.06.19")));
  // Spaces around a stored date are dropped on reading: the lookup gives 2027.06.15.
  set_setting(s, "timetable_default_validity_end", "  2027.06.15 ");
  set_workspace_setting(s, project, "timetable_export_validity_start", "nem dátum");
  EXPECT_EQ(default_validity_dates(s).second, "2027.06.15");
  EXPECT_EQ(export_validity_dates(s, project).first, "nem dátum");  // returned as stored, not checked
  EXPECT_EQ(_setting_value(s, "timetable_first_period", "1"), "1");
}

// A database as the program creates it (the global validity rows filled in with the 2026/2027 dates) and
// a project in a school year of each label: every default the callers read follows that year.
TEST_F(TimetableScopeTest, ValidityDefaultsAreThoseOfTheProjectsSchoolYear) {
  struct Case {
    std::string label;
    std::string start, end, export_start, export_end;
  };
  // The export range ends one day after the default one in every row. A label without a year gets
  // the 2026/2027 dates.
  const std::vector<Case> cases = {
      {"2026/2027", "2026.09.01", "2027.06.18", "2026.09.01", "2027.06.19"},
      {"2027/2028", "2027.09.01", "2028.06.18", "2027.09.01", "2028.06.19"},
      {"jövő tanév", "2026.09.01", "2027.06.18", "2026.09.01", "2027.06.19"},  // no year in the label
  };
  for (const Case& c : cases) {
    // The extra school year has to exist and be committed before a session can be opened on it, so
    // it is written outside the scope of a year.
    Session seed = db_.unscoped_session();
    // The fixture's own school year is 2026/2027.
    const std::int64_t year = c.label == "2026/2027" ? year_ : testing::add_school_year(seed, c.label);
    seed.commit();
    ensure_default_settings(seed);
    // The global row holds the 2026 date whatever the label is. In the 2027/2028 round the lookups
    // must therefore pass over it and give 2027.09.01, because it is still the value the database
    // was created with.
    ASSERT_EQ(committed_setting("timetable_default_validity_start"), "2026.09.01");
    Session s = db_.session(year);
    const std::int64_t project = create_workspace(s, "P " + c.label, "manual_empty").id;
    activate_workspace(s, project);
    EXPECT_EQ(validity_school_year(s, project), c.label);
    EXPECT_EQ(default_validity_dates(s, project), std::make_pair(c.start, c.end)) << c.label;
    EXPECT_EQ(export_validity_dates(s, project), std::make_pair(c.export_start, c.export_end)) << c.label;
    EXPECT_EQ(default_validity_dates(s), std::make_pair(c.start, c.end)) << c.label;  // the current project
    // The project has neither a saved view date nor placements, so the three view date lookups all
    // end at the start of the range.
    EXPECT_EQ(timetable_default_view_date(s, project), c.start) << c.label;
    EXPECT_EQ(timetable_recommended_import_view_date(s, project), c.start) << c.label;
    EXPECT_EQ(shown_view_date(s, project, ""), c.start) << c.label;

    // Only the periods are given. The validity dates left out are filled from the project's school
    // year and written under the project's own key, so for 2027/2028 the stored end is 2028.06.18.
    const EditingSettings saved = save_editing_settings(s, {.first_period = 1, .last_period = 8});
    EXPECT_EQ(std::make_pair(saved.validity_start, saved.validity_end), std::make_pair(c.start, c.end));
    EXPECT_EQ(committed_setting(workspace_setting_key(project, "timetable_default_validity_end")), c.end)
        << c.label;
  }
}

// Each end of each range is looked up by itself: the project's row first, then a global row that
// was changed, then the default of the school year. One range can thus mix two sources.
TEST_F(TimetableScopeTest, StoredValidityDatesWinOverTheSchoolYearsDefaults) {
  Session seed = db_.unscoped_session();
  const std::int64_t year = testing::add_school_year(seed, "2027/2028");
  seed.commit();
  ensure_default_settings(seed);
  Session s = db_.session(year);
  const std::int64_t project = create_workspace(s, "Saját", "manual_empty").id;
  const std::int64_t other = create_workspace(s, "Másik", "manual_empty").id;

  // A project's own value is kept even when it is the 2026/2027 default.
  set_workspace_setting(s, project, "timetable_default_validity_start", "2026.09.01");
  set_workspace_setting(s, project, "timetable_export_validity_end", "2028.06.30");
  // The start comes from the project's row and the end from the 2027/2028 default.
  EXPECT_EQ(default_validity_dates(s, project),
            std::make_pair(std::string("2026.09.01"), std::string("2028.06.18")));
  // The stored default start of 2026.09.01 does not carry over to the export range, whose start
  // still follows the school year; only the export end was stored.
  EXPECT_EQ(export_validity_dates(s, project),
            std::make_pair(std::string("2027.09.01"), std::string("2028.06.30")));
  // A global value the user chose (not the one the database was created with) is kept for every project.
  set_setting(s, "timetable_default_validity_end", "2028.06.10");
  // This project has no rows of its own. The changed global end is used, while the global start is
  // still the created 2026.09.01 and so gives way to 2027.09.01.
  EXPECT_EQ(default_validity_dates(s, other),
            std::make_pair(std::string("2027.09.01"), std::string("2028.06.10")));
  // Stored values are read, never rewritten.
  EXPECT_EQ(committed_setting("timetable_default_validity_start"), "2026.09.01");
  EXPECT_EQ(committed_setting(workspace_setting_key(project, "timetable_default_validity_start")),
            "2026.09.01");
}

// Placements of source "manual" count here, unlike in the recommended import date, which leaves
// them out.
TEST_F(TimetableScopeTest, TheViewDateIsTheSavedOneElseTheEarliestPlacementElseTheRangeStart) {
  Session s = session();
  const std::int64_t project = create_workspace(s, "P", "manual_empty").id;
  EXPECT_EQ(timetable_default_view_date(s, project), "2026.09.01");
  add_placement(s, project, "2026.10.05", std::nullopt, "manual");
  // The earliest start is written with dashes and a one-digit month. It has to be read as a date,
  // and comes back in the dotted form as 2026.09.14; the unreadable start of the next placement is
  // skipped.
  add_placement(s, project, "2026-9-14", std::nullopt, "manual");
  add_placement(s, project, "olvashatatlan", std::nullopt, "manual");
  EXPECT_EQ(timetable_default_view_date(s, project), "2026.09.14");
  set_workspace_setting(s, project, "timetable_view_date", "2026-10-05");
  EXPECT_EQ(timetable_default_view_date(s, project), "2026-10-05");  // as saved
  // A saved text that is not a date is passed over, and the lookup goes on to the earliest
  // placement.
  set_workspace_setting(s, project, "timetable_view_date", "holnap");
  EXPECT_EQ(timetable_default_view_date(s, project), "2026.09.14");
}

// Asking for the shown date can also write: a readable request is saved for the project in the
// form it was asked, and the other cases leave the stored value alone.
TEST_F(TimetableScopeTest, TheShownViewDateIsTheAskedOneStoredElseTheSavedOneElseTheDefault) {
  struct Case {
    std::string saved;      // the project's view date before the page opens ("" for none)
    std::string requested;  // the page's valid_on
    std::string shown;
    std::string stored;  // the project's view date after
  };
  const std::vector<Case> cases = {
      {"", "", "2026.09.01", ""},
      {"2026.10.05", "", "2026.10.05", "2026.10.05"},
      {"2026.10.05", "2026.11.11", "2026.11.11", "2026.11.11"},
      {"", "2026-11-12", "2026-11-12", "2026-11-12"},
      {"2026.10.05", "holnap", "2026.10.05", "2026.10.05"},  // an unreadable ask keeps what was saved
      {"holnap", "", "2026.09.01", "holnap"},                // an unreadable saved date shows the default
  };
  int n = 0;
  for (const Case& c : cases) {
    Session s = session();
    // A new project per row keeps a date saved in one round out of the next. The names are
    // numbered because a name may be used once in a school year.
    const std::int64_t project = create_workspace(s, "P" + std::to_string(++n), "manual_empty").id;
    if (!c.saved.empty()) set_workspace_setting(s, project, "timetable_view_date", c.saved);
    EXPECT_EQ(shown_view_date(s, project, c.requested), c.shown) << c.saved << " / " << c.requested;
    // value_or treats a missing row like an empty one, so "" in the table means that no date was
    // saved. The key is spelled out to pin its stored form.
    EXPECT_EQ(committed_setting("timetable_workspace:" + std::to_string(project) + ":timetable_view_date")
                  .value_or(""),
              c.stored)
        << c.saved << " / " << c.requested;
  }
}

// The autumn lessons end on the day the spring ones start, and the end day must not count. With 3
// and 2 lessons, 2027.02.01 would otherwise hold all 5 and beat the 3 of 2026.09.01.
TEST_F(TimetableScopeTest, TheRecommendedImportDateIsTheDensestDayEarliestOnATie) {
  struct Case {
    int autumn;
    int spring;
    const char* expected;
  };
  const Case cases[] = {{3, 2, "2026.09.01"}, {2, 3, "2027.02.01"}, {2, 2, "2026.09.01"}};
  int n = 0;
  for (const Case& c : cases) {
    Session s = session();
    const std::int64_t project = create_workspace(s, "P" + std::to_string(++n), "manual_empty").id;
    for (int i = 0; i < c.autumn; ++i) add_placement(s, project, "2026.09.01", "2027.02.01");
    for (int i = 0; i < c.spring; ++i) add_placement(s, project, "2027.02.01", "2027.06.18");
    // If this lesson counted, 2027.03.01 would hold 3 lessons in the 2/2 round and win over both
    // expected days.
    add_placement(s, project, "2027.03.01", "2027.03.02", "manual");  // hand-made lessons do not count
    EXPECT_EQ(timetable_recommended_import_view_date(s, project), c.expected) << c.autumn << "/" << c.spring;
  }
  Session s = session();
  const std::int64_t empty = create_workspace(s, "Üres", "manual_empty").id;
  EXPECT_EQ(timetable_recommended_import_view_date(s, empty), "2026.09.01");
  const std::int64_t open = create_workspace(s, "Nyitott", "manual_empty").id;
  // A placement open on both sides names no day to try, so the range start is used. The project's
  // own start is set to 2026.09.02 to tell it from the 2026.09.01 default.
  add_placement(s, open, std::nullopt, std::nullopt);
  set_workspace_setting(s, open, "timetable_default_validity_start", "2026.09.02");
  EXPECT_EQ(timetable_recommended_import_view_date(s, open), "2026.09.02");  // no candidate day
}

// The two writers leave the commit to the caller, so that several settings can be stored or
// dropped together. Project 5 is not created, since the setting rows are addressed by key alone.
TEST_F(TimetableScopeTest, SettingsWrittenWithoutCommitStayInTheCallersTransaction) {
  Session s = session();
  _set_workspace_view_date_without_commit(s, 5, "2026.11.11");
  _set_workspace_setting_without_commit(s, 5, "timetable_last_period", "7");
  // The writing session sees its own pending row, while a read of the committed data finds none
  // until the caller commits.
  EXPECT_EQ(get_workspace_setting(s, std::int64_t{5}, "timetable_view_date"), "2026.11.11");
  EXPECT_EQ(committed_setting("timetable_workspace:5:timetable_view_date"), std::nullopt);
  s.rollback();
  EXPECT_EQ(get_workspace_setting(s, std::int64_t{5}, "timetable_last_period"), "");
}

// The summary must cost the same number of statements for one project as for three, so a query per
// project would fail this test.
TEST_F(TimetableScopeTest, SummaryRowsCountCardsAndPlacedCardsInAFixedNumberOfStatements) {
  std::vector<testing::TimetableFixture> schools;
  {
    Session s = session();
    // The fixture keeps the ids and counts it built, which are compared with the summary below.
    // The commit is needed because the summary is read in another session.
    schools.push_back(testing::build_timetable_fixture(s, year_, "Első", testing::SMALL_SCHOOL));
    s.commit();
  }
  // Measures one call only: the count is taken after a warm-up call, as storing the active project
  // would add statements to the first one.
  const auto statements_of_summary = [&] {
    Session s = session();
    workspace_summary_rows(s);  // the first call may store the active project
    const std::uint64_t before = s.statement_count();
    const auto rows = workspace_summary_rows(s);
    return std::make_pair(s.statement_count() - before, rows);
  };
  const auto [one, one_rows] = statements_of_summary();
  {
    Session s = session();
    schools.push_back(testing::build_timetable_fixture(s, year_, "Második", testing::SMALL_SCHOOL));
    schools.push_back(testing::build_timetable_fixture(s, year_, "Harmadik", testing::MEDIUM_SCHOOL));
    // Writes a status that has no label, to see what the summary shows for it.
    s.execute_unscoped_sql("UPDATE timetable_workspaces SET status = 'odd' WHERE name = 'Második'");
    // A second placement of one card counts once.
    s.execute_unscoped_sql(
        "INSERT INTO timetable_placements (workspace_id, school_year_workspace_id, lesson_card_id, "
        "week_type, day, "
        "period, created_at, updated_at) SELECT workspace_id, school_year_workspace_id, lesson_card_id, "
        "week_type, "
        "'Péntek', 8, created_at, updated_at FROM timetable_placements WHERE workspace_id = ? LIMIT 5",
        {schools[2].project_id});
    // The five extra placements are not in the fixture's placement_count, so the comparison below
    // holds only when placed cards are counted and not placement rows.
    s.commit();
  }
  {
    // Another year's project, with its cards and placements, stays out of this year's rows and counts.
    Session seed = db_.unscoped_session();
    const std::int64_t other_year = testing::add_school_year(seed, "2027/2028");
    seed.commit();
    Session s = db_.session(other_year);
    testing::build_timetable_fixture(s, other_year, "Másik év", testing::MEDIUM_SCHOOL);
    s.commit();
  }
  const auto [three, rows] = statements_of_summary();
  EXPECT_EQ(three, one);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(one_rows.size(), 1u);
  // Projects are matched by id, so the counts do not rely on the order of the rows.
  for (std::size_t i = 0; i < schools.size(); ++i) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const WorkspaceSummaryRow& row) {
      return row.workspace.id == schools[i].project_id;
    });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->card_count, static_cast<std::int64_t>(schools[i].card_ids.size()));
    EXPECT_EQ(it->placement_count, schools[i].placement_count);
  }
  EXPECT_EQ(
      std::count_if(rows.begin(), rows.end(), [](const WorkspaceSummaryRow& row) { return row.is_active; }),
      1);
  EXPECT_EQ(rows[0].status_label, "Kész");
  // A status without a label is shown as it is stored.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const WorkspaceSummaryRow& row) { return row.status_label == "odd"; }),
            1);
}

}  // namespace
}  // namespace dorvas
