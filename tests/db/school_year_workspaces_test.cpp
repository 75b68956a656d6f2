/*
 * Tests the school-year workspace functions against a fresh SchemaDatabase per test or per table
 * case: access checks, selecting and creating years, per-year settings, completion marks and the
 * takeover of rows that carry no year. Seeding mostly goes through an unscoped session that
 * commits. The call under test then runs on a session from db.session(), with or without a pinned
 * year, and stored results are read back through yet another session, so that pending writes do
 * not count. Two sources decide the year: the pin in the session info and the selected and current
 * ids in the settings table. Many tests set these apart on purpose to show which one wins.
 */
#include "app/db/school_year_workspaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/school_year_scope.h"
#include "app/db/settings.h"
#include "app/services/sites/sites.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

using testing::add_school_year;
using ::testing::ElementsAre;
using testing::insert_minimal_row;
using testing::SchemaDatabase;

// Runs the call and compares code, message and title of the WorkspaceAccessError it throws. An
// exception of another type is not caught here and ends the test as a failure. The title defaults
// to DEFAULT_TITLE, so a refusal with its own title, such as the one for unfinished setup, must
// pass it.
template <class F>
void expect_workspace_refusal(F&& call, std::string_view code, std::string_view message,
                              std::string_view title = workspace_errors::DEFAULT_TITLE) {
  try {
    call();
    // Reached only when the call returned normally. The failure is non-fatal, so the checks after
    // the helper still run.
    ADD_FAILURE() << "expected WorkspaceAccessError " << code;
  } catch (const WorkspaceAccessError& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.title(), title);
  }
}

// A committed setting as stored, nullopt for a missing row.
std::optional<std::string> committed_setting(const SchemaDatabase& db, std::string_view key) {
  // A session of its own sees committed rows only. A write that the session under test has left
  // pending therefore reads as the old value or as a missing row.
  Session check = db.unscoped_session();
  const auto row = check.get(app_settings_table(), std::string(key));
  if (!row) return std::nullopt;
  // Keeps three outcomes apart: nullopt for no row, "<null>" for a row holding NULL, and "" for a
  // stored empty text. The rollback check on setup_last_message depends on this difference.
  return row->get<std::string>("value").value_or("<null>");
}

// Labels of the committed years in id order, so a comparison with a list checks the order of
// creation as well as the content. An empty result means that no year was committed.
std::vector<std::string> committed_labels(const SchemaDatabase& db) {
  Session check = db.unscoped_session();
  std::vector<std::string> labels;
  for (const Row& row : check.select(Query(require_table("school_year_workspaces")).order_by("id")))
    labels.push_back(*row.get<std::string>("school_year"));
  return labels;
}

// Seeds settings, committed; a missing value is stored as NULL.
void seed_settings(SchemaDatabase& db,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& settings) {
  Session seed = db.unscoped_session();
  for (const auto& [key, value] : settings) {
    if (value) {
      write_setting(seed, key, *value);
    } else {
      // write_setting is given a text here, so a NULL value goes in as a raw row. That is how the
      // tests get a key that exists but holds nothing.
      seed.insert(app_settings_table(), {{"key", key}, {"value", Value{}}});
    }
  }
  seed.commit();
}

// A new year starts with the active sites of the current one, which must hold its headquarters.
void add_headquarters(Session& session, std::int64_t year) {
  insert_minimal_row(session, require_table("institution_sites"), year,
                     {{"is_headquarters", true}, {"is_active", true}});
  // Commits the caller's session, so anything else pending in it is committed too. The next
  // creation on the same session then starts without open work.
  session.commit();
}

// Adds a committed year and returns its id. It writes no current-year setting, so a test that
// needs one seeds it separately. With setup_completed false the year still counts as "active" and
// differs only where finished setup is asked for.
std::int64_t seed_year(SchemaDatabase& db, const std::string& label, bool setup_completed = true) {
  Session seed = db.unscoped_session();
  const std::int64_t id = add_school_year(seed, label, setup_completed);
  seed.commit();
  return id;
}

// One unfinished year serves all the steps, and only the pin, the requested setup and the recorded
// migration state change between them. Write intent alone passes on an unfinished year; the
// refusal comes from SetupRequired::yes.
TEST(RequireWorkspaceAccess, RefusesWithoutAYearAndGatesSetup) {
  SchemaDatabase db;
  const std::int64_t unfinished = seed_year(db, "2026/2027", /*setup_completed=*/false);
  {
    // Neither a pin nor a selected or current setting exists, so there is no year to resolve,
    // although one is stored. A lone year is not picked automatically.
    Session session = db.session();
    expect_workspace_refusal([&] { require_workspace_access(session); },
                             workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
  }
  {
    Session session = db.session(999);  // an id that names no year
    expect_workspace_refusal([&] { require_workspace_access(session, AccessIntent::write); },
                             workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
  }
  {
    Session session = db.session(unfinished);
    const WorkspaceAccess access = require_workspace_access(session, AccessIntent::write);
    EXPECT_EQ(access.workspace.id, unfinished);
    EXPECT_EQ(access.state, "active");
    // Same session and year as the access just granted. Asking for finished setup turns it into a
    // refusal even for reading.
    expect_workspace_refusal(
        [&] { require_workspace_access(session, AccessIntent::read, SetupRequired::yes); },
        workspace_errors::WORKSPACE_SETUP_INCOMPLETE, workspace_errors::SETUP_INCOMPLETE,
        workspace_errors::SETUP_INCOMPLETE_TITLE);
  }
  // Has to come after the first block: with this state recorded, the same unpinned call answers
  // WORKSPACE_MIGRATION_REQUIRED instead of WORKSPACE_NOT_FOUND.
  seed_settings(db, {{std::string(setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE),
                      std::string(MIGRATION_STATE_AMBIGUOUS)}});
  {
    Session session = db.session();
    expect_workspace_refusal([&] { require_workspace_access(session); },
                             workspace_errors::WORKSPACE_MIGRATION_REQUIRED,
                             workspace_errors::MIGRATION_REQUIRED);
  }
  {
    // Once a year is selected the recorded state has no effect.
    Session session = db.session(unfinished);
    EXPECT_EQ(require_workspace_access(session).workspace.id, unfinished);
  }
}

// One row of the table below: the raw texts stored for the two settings, and the id that must be
// both returned and pinned.
struct SchoolYearPinCase {
  std::optional<std::string> selected;  // nullopt: no row
  std::optional<std::string> current;
  std::optional<std::int64_t> expected;
};

// Surrounding blanks are dropped, so " 7 " gives 7, but the rest must be a number throughout: "4a"
// is not read as 4 and falls through to " 5", which gives 5. Empty, malformed and missing selected
// values all lead to the current one, and if that fails too the result is nullopt. No year is
// seeded, so the id is parsed here without a check that it names a stored year.
TEST(SelectedWorkspaceId, TakesTheSelectedIdElseTheCurrentOneAndPinsTheSession) {
  const std::vector<SchoolYearPinCase> cases = {
      {std::nullopt, std::string("3"), 3},        {std::string(""), std::string("3"), 3},
      {std::string("7"), std::string("3"), 7},    {std::string(" 7 "), std::string("3"), 7},
      {std::string("abc"), std::string("3"), 3},  // letters are ignored, the current year is used
      {std::string("4a"), std::string(" 5"), 5},  {std::string("abc"), std::string("x"), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const SchoolYearPinCase& c : cases) {
    SCOPED_TRACE(c.selected.value_or("<none>") + " / " + c.current.value_or("<none>"));
    SchemaDatabase db;
    std::vector<std::pair<std::string, std::optional<std::string>>> settings;
    // The row is left out altogether for nullopt. Passing nullopt on to seed_settings would store
    // a row with NULL, which is a different case.
    if (c.selected)
      settings.emplace_back(std::string(setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), c.selected);
    if (c.current)
      settings.emplace_back(std::string(setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), c.current);
    seed_settings(db, settings);
    Session session = db.session();
    EXPECT_EQ(selected_workspace_id(session), c.expected);
    // The lookup has a side effect: the id it found is stored in the session info. Where nothing
    // was found, no id may appear there either.
    EXPECT_EQ(session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), c.expected);
  }
}

// The setting says 7 and the pin says 2, so the result shows which source was used. Removing the
// pin makes the same session read the setting again.
TEST(SelectedWorkspaceId, ThePinOfTheSessionWinsOverTheSettings) {
  SchemaDatabase db;
  seed_settings(db, {{std::string(setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), std::string("7")}});
  Session session = db.session(2);
  EXPECT_EQ(selected_workspace_id(session), 2);
  set_session_workspace(session, std::nullopt);
  // Must be checked before the next lookup, because selected_workspace_id pins the session again
  // with what it finds.
  EXPECT_FALSE(session.info().contains(info_keys::SCHOOL_YEAR_WORKSPACE_ID));
  EXPECT_EQ(selected_workspace_id(session), 7);
}

TEST(CurrentSchoolYearWorkspace, ReadsTheCurrentSettingAndIgnoresThePin) {
  SchemaDatabase db;
  const std::int64_t a = seed_year(db, "2025/2026");
  const std::int64_t b = seed_year(db, "2026/2027");
  // The id is padded with blanks, so the current setting is shown to be trimmed in the same way as
  // the selected one.
  seed_settings(
      db, {{std::string(setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), " " + std::to_string(a) + " "}});
  // The pin names the other year. current_school_year_workspace must still give a, while
  // selected_school_year_workspace on the same session gives b.
  Session session = db.session(b);
  EXPECT_EQ(current_school_year_workspace(session)->id, a);
  EXPECT_EQ(selected_school_year_workspace(session)->id, b);
}

// Two selections in a row. The first, without MakeCurrent, writes the selected id and the label
// but no current id; the second, with MakeCurrent::yes, writes all three. The check that the
// current setting is missing therefore has to sit between them.
TEST(SelectSchoolYearWorkspace, WritesTheSelectionMirrorsTheLabelPinsAndCommits) {
  SchemaDatabase db;
  const std::int64_t a = seed_year(db, "2025/2026");
  const std::int64_t b = seed_year(db, "2026/2027");
  DateTime opened_before;
  {
    Session check = db.unscoped_session();
    // Read before the selection, since selecting the year overwrites the stamp it is compared
    // with.
    opened_before = *check.get(require_table("school_year_workspaces"), b)->get<DateTime>("last_opened_at");
  }
  // Starts pinned to a, so finding b in the session info later shows that an existing pin is
  // replaced and not merely filled in when absent.
  Session session = db.session(a);
  const SchoolYearWorkspace selected = select_school_year_workspace(session, b);
  EXPECT_EQ(selected.id, b);
  EXPECT_FALSE(session.in_transaction());  // committed
  EXPECT_EQ(session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), b);
  EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(b));
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), std::nullopt);
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR), "2026/2027");
  {
    Session check = db.unscoped_session();
    EXPECT_GT(*check.get(require_table("school_year_workspaces"), b)->get<DateTime>("last_opened_at"),
              opened_before);
  }

  // Going back to a also moves the mirrored label back to "2025/2026", so SCHOOL_YEAR follows the
  // latest selection and not the newest year.
  select_school_year_workspace(session, a, MakeCurrent::yes);
  EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(a));
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(a));
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR), "2025/2026");
}

// MakeCurrent::yes asks for the most writes, yet the refusal must leave no selected setting, no
// pin and no open transaction, so the session stays usable for the next call.
TEST(SelectSchoolYearWorkspace, UnknownIdIsRefusedAndNothingIsWritten) {
  SchemaDatabase db;
  Session session = db.session();
  expect_workspace_refusal([&] { select_school_year_workspace(session, 42, MakeCurrent::yes); },
                           workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::UNKNOWN_WORKSPACE);
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), std::nullopt);
  EXPECT_FALSE(session.info().contains(info_keys::SCHOOL_YEAR_WORKSPACE_ID));
}

// Keys are built from the year id and the name: for id 1 the key is
// "school_year_workspace:1:import_last_message". The global key with the bare name is a separate
// row that is neither read nor changed by the per-year functions.
TEST(SchoolYearSettings, AreKeptPerYearWithoutFallback) {
  SchemaDatabase db;
  const std::int64_t a = seed_year(db, "2025/2026");
  const std::int64_t b = seed_year(db, "2026/2027");
  EXPECT_EQ(school_year_setting_key(a, "import_last_message"),
            "school_year_workspace:" + std::to_string(a) + ":import_last_message");
  // Covers the kinds of stored value: a global one, an empty and a NULL one for a, and a filled
  // one for b. timetable_start_mode gets no row, which gives the missing case.
  seed_settings(db, {
                        {"import_last_message", std::string("globális")},
                        {school_year_setting_key(a, "import_last_message"), std::string("")},
                        {school_year_setting_key(a, "setup_last_message"), std::nullopt},
                        {school_year_setting_key(b, "import_last_message"), std::string("B üzenete")},
                    });
  Session session = db.session(a);
  // Empty, null and missing per-year values give the default; the global key is never consulted.
  EXPECT_EQ(get_school_year_setting(session, "import_last_message"), "");
  // The stored empty text does not count as a value: the caller's default replaces it, exactly as
  // for NULL and for no row.
  EXPECT_EQ(get_school_year_setting(session, "import_last_message", "alap"), "alap");
  EXPECT_EQ(get_school_year_setting(session, "setup_last_message", "alap"), "alap");
  EXPECT_EQ(get_school_year_setting(session, "timetable_start_mode", "alap"), "alap");

  // No Commit argument, so the write is committed by the call itself and a second session sees it
  // at once.
  set_school_year_setting(session, "import_last_message", "A üzenete");
  EXPECT_EQ(committed_setting(db, school_year_setting_key(a, "import_last_message")), "A üzenete");
  EXPECT_EQ(committed_setting(db, "import_last_message"), "globális");
  EXPECT_EQ(get_school_year_setting(session, "import_last_message"), "A üzenete");

  // Commit::no leaves the write pending in the session.
  set_school_year_setting(session, "setup_last_message", "függőben", Commit::no);
  // The session reads its own uncommitted write, which is why the check must come before the
  // rollback.
  EXPECT_EQ(get_school_year_setting(session, "setup_last_message"), "függőben");
  session.rollback();
  // "<null>" and not nullopt: the row was seeded with NULL, and the rollback brings back that row
  // with its old content.
  EXPECT_EQ(committed_setting(db, school_year_setting_key(a, "setup_last_message")), "<null>");

  // Read after the writes for a, to show that the same name under b kept its own value.
  Session other = db.session(b);
  EXPECT_EQ(get_school_year_setting(other, "import_last_message"), "B üzenete");
}

// Reading is lenient and writing is strict: without a year a read returns the default, while a
// write is refused. The setup check depends on the SetupRequired argument of the caller, so the
// same unfinished year refuses one write and accepts another.
TEST(SchoolYearSettings, NeedASelectedYearAndForTimetableKeysAFinishedSetup) {
  SchemaDatabase db;
  {
    Session session = db.session();
    EXPECT_EQ(get_school_year_setting(session, "import_last_message", "alap"), "alap");
    expect_workspace_refusal([&] { set_school_year_setting(session, "import_last_message", "x"); },
                             workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
  }
  const std::int64_t unfinished = seed_year(db, "2026/2027", /*setup_completed=*/false);
  Session session = db.session(unfinished);
  expect_workspace_refusal(
      [&] {
        set_school_year_setting(session, "timetable_start_mode", "manual_empty", Commit::yes,
                                SetupRequired::yes);
      },
      workspace_errors::WORKSPACE_SETUP_INCOMPLETE, workspace_errors::SETUP_INCOMPLETE,
      workspace_errors::SETUP_INCOMPLETE_TITLE);
  // The refusal comes before anything is stored: not even an empty row for the key was committed.
  EXPECT_EQ(committed_setting(db, school_year_setting_key(unfinished, "timetable_start_mode")), std::nullopt);
  // Accepted on the unfinished year because SetupRequired is not passed. Messages about an import
  // have to be storable before setup is done.
  set_school_year_setting(session, "import_last_message", "kész");
  EXPECT_EQ(committed_setting(db, school_year_setting_key(unfinished, "import_last_message")), "kész");
}

// The marks build on each other. Setup can be completed only once both import flags are set, so it
// is tried with none, with one and with both, and refused the first two times. Each accepted call
// returns the updated workspace.
TEST(CompletionMarks, ImportFlagsThenSetup) {
  SchemaDatabase db;
  const std::int64_t year = seed_year(db, "2026/2027", /*setup_completed=*/false);
  Session session = db.session(year);
  expect_workspace_refusal([&] { mark_setup_completed(session); },
                           workspace_errors::WORKSPACE_SETUP_INCOMPLETE, workspace_errors::SETUP_INCOMPLETE,
                           workspace_errors::SETUP_INCOMPLETE_TITLE);

  // An unknown export type is no error: the workspace comes back with both flags still false.
  SchoolYearWorkspace workspace = mark_import_completed(session, "unknown");
  EXPECT_FALSE(workspace.ktan_import_completed || workspace.kped_import_completed);
  workspace = mark_import_completed(session, "student");
  EXPECT_TRUE(workspace.ktan_import_completed);
  EXPECT_FALSE(workspace.kped_import_completed);
  // One of the two flags is not enough; "employee" is still outstanding.
  expect_workspace_refusal([&] { mark_setup_completed(session); },
                           workspace_errors::WORKSPACE_SETUP_INCOMPLETE, workspace_errors::SETUP_INCOMPLETE,
                           workspace_errors::SETUP_INCOMPLETE_TITLE);
  workspace = mark_import_completed(session, "employee");
  EXPECT_TRUE(workspace.kped_import_completed);
  workspace = mark_setup_completed(session);
  EXPECT_TRUE(workspace.setup_completed);

  // The checks so far looked at returned values. A second session shows that the three marks were
  // also committed.
  Session check = db.unscoped_session();
  const auto stored =
      from_row<SchoolYearWorkspace>(check.get(require_table("school_year_workspaces"), year)->values());
  EXPECT_TRUE(stored.ktan_import_completed && stored.kped_import_completed && stored.setup_completed);

  // Even a known type is refused without a year, because there is no row that could take the mark.
  Session unpinned = db.session();
  expect_workspace_refusal([&] { mark_import_completed(unpinned, "student"); },
                           workspace_errors::WORKSPACE_NOT_FOUND, workspace_errors::NO_SELECTED_WORKSPACE);
}

// The pin names the newer year and the current setting the older one, so is_selected and
// is_current must land on different rows. The older year is inserted first, so the expected order
// is not the order of ids.
TEST(SchoolYearWorkspaceSummaryRows, NewestLabelFirstWithStateAndMarks) {
  SchemaDatabase db;
  const std::int64_t older = seed_year(db, "2025/2026", /*setup_completed=*/true);
  const std::int64_t newer = seed_year(db, "2026/2027", /*setup_completed=*/false);
  seed_settings(db, {{std::string(setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(older)}});
  Session session = db.session(newer);
  const auto rows = school_year_workspace_summary_rows(session);
  // Fatal on purpose: the checks below index rows 0 and 1.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].workspace.school_year, "2026/2027");
  EXPECT_EQ(rows[0].state, "active");
  // The state is "active" during setup as well; it is the displayed label that changes with
  // setup_completed. The plain label for "active" applies to the finished year below.
  EXPECT_EQ(rows[0].state_label, "Beállítás alatt");
  EXPECT_TRUE(rows[0].is_selected);
  EXPECT_FALSE(rows[0].is_current);
  EXPECT_EQ(rows[1].workspace.school_year, "2025/2026");
  EXPECT_EQ(rows[1].state_label, "Aktív");
  EXPECT_FALSE(rows[1].is_selected);
  EXPECT_TRUE(rows[1].is_current);
  EXPECT_EQ(workspace_state_labels().at("active"), "Aktív");
}

// The second year must be the first plus one: 1999/2000 passes across the century, 2027/2029 and
// 2027/2027 fail. There is no lower bound, as 0000/0001 is accepted.
TEST(SchoolYearLabel, IsTwoConsecutiveFourDigitYears) {
  for (const char* good : {"2026/2027", "1999/2000", "0000/0001"})
    EXPECT_TRUE(is_school_year_label(good)) << good;
  // The check itself does not trim, so " 2026/2027" fails here, although creation accepts a padded
  // label because it trims first. The last entry uses full-width digits, which shows that only
  // ASCII digits count.
  for (const char* bad : {"2027/2029", "2027-2028", "27/28", "2027/2027", "2028/2027", " 2026/2027",
                          "2026/20270", "2026/202a", "", "２０２６/２０２７"}) {
    EXPECT_FALSE(is_school_year_label(bad)) << bad;
  }
}

// Three malformed labels with a good name, then two blank names with a good label. Both faults
// give the same code and message. A name of blanks is treated like an empty one.
TEST(CreateSchoolYearWorkspace, RefusesABlankNameOrAMalformedLabelAndWritesNothing) {
  struct Case {
    const char* name;
    const char* label;
  };
  for (const Case& c : std::vector<Case>{{"Iskola", "2027/2029"},
                                         {"Iskola", "2027-2028"},
                                         {"Iskola", "27/28"},
                                         {"  ", "2027/2028"},
                                         {"", "2027/2028"}}) {
    SCOPED_TRACE(std::string(c.name) + " | " + c.label);
    SchemaDatabase db;
    Session session = db.session();
    expect_workspace_refusal([&] { create_school_year_workspace(session, c.name, c.label); },
                             workspace_errors::INSTITUTION_DATA_INVALID,
                             workspace_errors::INSTITUTION_DATA_REQUIRED);
    EXPECT_FALSE(session.in_transaction());
    EXPECT_TRUE(committed_labels(db).empty());
  }
}

// The first year needs no headquarters beforehand, since there is no current year to take sites
// from. Name and label are trimmed before they are stored, and the year becomes both selected and
// current without being asked to.
TEST(CreateSchoolYearWorkspace, FirstYearIsCreatedSelectedAndMadeCurrent) {
  SchemaDatabase db;
  Session session = db.session();
  const CreatedSchoolYearWorkspace result =
      create_school_year_workspace(session, "  Próba Iskola ", " 2026/2027 ");
  EXPECT_TRUE(result.created);
  EXPECT_EQ(result.workspace.institution_name, "Próba Iskola");
  EXPECT_EQ(result.workspace.school_year, "2026/2027");
  EXPECT_FALSE(result.workspace.ktan_import_completed || result.workspace.kped_import_completed ||
               result.workspace.setup_completed);
  EXPECT_EQ(session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), result.workspace.id);
  EXPECT_EQ(committed_labels(db), std::vector<std::string>{"2026/2027"});
  EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID),
            std::to_string(result.workspace.id));
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID),
            std::to_string(result.workspace.id));
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR), "2026/2027");
  // The session info outlives the call, so a bypass entry left behind would go on affecting later
  // work on this session.
  EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
}

TEST(CreateSchoolYearWorkspace, SameLabelTwiceGivesOneWorkspaceAndTheSecondCallCreatesNothing) {
  SchemaDatabase db;
  Session session = db.session();
  const auto first = create_school_year_workspace(session, "Első", "2027/2028");
  // The next creation takes its sites from the current year, which is this one, so it must have a
  // headquarters by then.
  add_headquarters(session, first.workspace.id);
  // Makes another year current in between. Otherwise the final check that 2027/2028 is current
  // would hold even if the reuse changed nothing.
  create_school_year_workspace(session, "Másik", "2028/2029");
  const auto again = create_school_year_workspace(session, "Új név", "2027/2028");
  EXPECT_TRUE(first.created);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.workspace.id, first.workspace.id);
  // Reuse keeps the id but takes the new name, so "Első" is replaced by "Új név".
  EXPECT_EQ(again.workspace.institution_name, "Új név");
  EXPECT_EQ(committed_labels(db), (std::vector<std::string>{"2027/2028", "2028/2029"}));
  // The reused year becomes selected and current again.
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID),
            std::to_string(first.workspace.id));
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR), "2027/2028");
}

TEST(CreateSchoolYearWorkspace, WithoutCommitTheWorkStaysPendingForTheCaller) {
  SchemaDatabase db;
  Session session = db.session();
  // A write of the caller, still pending when the year is created. It must survive the call and be
  // committed together with the year.
  write_setting(session, "institution_name", "Varázsló írása");
  const auto result = create_school_year_workspace(session, "Iskola", "2026/2027", Commit::no);
  EXPECT_TRUE(session.in_transaction());
  EXPECT_TRUE(find_school_year_workspace(session, result.workspace.id).has_value());
  // The year is visible inside the session but not to another one, so creation has not committed
  // anything on its own.
  EXPECT_TRUE(committed_labels(db).empty());
  session.commit();
  EXPECT_EQ(committed_labels(db), std::vector<std::string>{"2026/2027"});
  // The wizard's text is still there: creating the year with the name "Iskola" does not overwrite
  // the global institution_name setting.
  EXPECT_EQ(committed_setting(db, "institution_name"), "Varázsló írása");
}

// Labels need not be created in ascending order: 2020/2021 is accepted after 2026/2027 and even
// becomes the current year.
TEST(CreateSchoolYearWorkspace, NoYearIsRefusedForBeingOlderThanAnExistingOne) {
  SchemaDatabase db;
  Session session = db.session();
  const auto newer = create_school_year_workspace(session, "Iskola", "2026/2027");
  add_headquarters(session, newer.workspace.id);
  const auto older = create_school_year_workspace(session, "Iskola", "2020/2021");
  EXPECT_TRUE(older.created);
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID),
            std::to_string(older.workspace.id));
}

// --- Legacy single-year migration ----------------------------------------------------------------------

TEST(MigrateLegacySingleYearData, OneYearTakesEveryUnassignedRowAndFillsOnlyEmptySettings) {
  // With exactly one year there is no doubt where rows without a year belong, so the migration
  // attaches them all to it.
  SchemaDatabase db;
  const std::int64_t year = seed_year(db, "2025/2026");
  {
    Session seed = db.unscoped_session();
    for (const TableDef* t : workspace_scoped_tables()) {
      // Only a table whose year column is nullable can hold a row without a year, so the others
      // are left out of the seeding.
      if (t->column(SCHOOL_YEAR_COLUMN)->nullable) insert_minimal_row(seed, *t, std::nullopt);
    }
    // 77 names no seeded year, but the setting is filled and must be kept. The current setting
    // holds a blank, which counts as empty and is therefore replaced.
    write_setting(seed, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID, "77");
    write_setting(seed, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID, " ");
    write_setting(seed, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE,
                  std::string(MIGRATION_STATE_AMBIGUOUS));
    seed.commit();
  }
  Session session = db.session();
  const auto migrated = migrate_legacy_single_year_data(session);
  ASSERT_TRUE(migrated.has_value());
  EXPECT_EQ(migrated->id, year);
  EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
  // The session is pinned to the migrated year even though the selected setting still says 77.
  EXPECT_EQ(session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), year);
  for (const TableDef* t : workspace_scoped_tables()) {
    EXPECT_EQ(db.committed_count(t->name, SchemaDatabase::kUnassigned), 0) << t->name;
  }
  EXPECT_GE(db.committed_count("students", year), 1);
  // The count for the year equals the count over the whole table, so no student row is left
  // outside the year.
  EXPECT_EQ(db.committed_count("students", year), db.committed_count("students"));
  EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), "77");  // was not empty
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(year));
  // The earlier ambiguous state is overwritten with an empty text; the row itself stays.
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE), "");
}

TEST(MigrateLegacySingleYearData, TwoYearsWithAnUnassignedRowRecordTheAmbiguityAndAttachNothing) {
  SchemaDatabase db;
  seed_year(db, "2025/2026");
  seed_year(db, "2026/2027");
  {
    Session seed = db.unscoped_session();
    // A single row in one table is enough. With two years nothing tells which one it belongs to,
    // so the migration returns nullopt and leaves the row as it is.
    insert_minimal_row(seed, require_table("timetable_conflicts"), std::nullopt);
    seed.commit();
  }
  Session session = db.session();
  EXPECT_EQ(migrate_legacy_single_year_data(session), std::nullopt);
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE),
            "ambiguous_unassigned_data");
  EXPECT_EQ(db.committed_count("timetable_conflicts", SchemaDatabase::kUnassigned), 1);
  EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
}

TEST(MigrateLegacySingleYearData, TwoYearsWithoutUnassignedRowsClearTheStateAndTakeTheCurrentYear) {
  SchemaDatabase db;
  const std::int64_t older = seed_year(db, "2025/2026");
  seed_year(db, "2026/2027");
  // The recorded state is out of date, because no row without a year exists. It must be cleared,
  // and the current setting then picks the older year although a newer label is stored.
  seed_settings(db, {{std::string(setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE),
                      std::string(MIGRATION_STATE_AMBIGUOUS)},
                     {std::string(setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(older)}});
  Session session = db.session();
  const auto migrated = migrate_legacy_single_year_data(session);
  ASSERT_TRUE(migrated.has_value());
  EXPECT_EQ(migrated->id, older);
  EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE), "");
  // The selected setting had no row, so it is filled with the same year.
  EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(older));
}

TEST(MigrateLegacySingleYearData, WithoutCurrentSettingTheNewestLabelIsTaken) {
  SchemaDatabase db;
  // The older year is seeded as well, so the result shows a choice: without a current setting
  // 2026/2027 wins over 2025/2026 and is then stored as current.
  seed_year(db, "2025/2026");
  const std::int64_t newer = seed_year(db, "2026/2027");
  Session session = db.session();
  EXPECT_EQ(migrate_legacy_single_year_data(session)->id, newer);
  EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID), std::to_string(newer));
}

struct LegacyCase {
  const char* what;
  bool employees;     // an employee row exists besides the student
  const char* setup;  // stored setup_completed
  bool expect_setup;
};

// The import flags are derived from existing rows: a student row sets the first, an employee row
// the second. Setup is taken over only if both are set and the stored text is exactly "true". So
// "true" without employees gives false, and "True" with both gives false too.
TEST(MigrateLegacySingleYearData, NoYearButAStoredLabelCreatesTheYearFromTheLegacyData) {
  const std::vector<LegacyCase> cases = {
      {"students only", false, "true", false},
      {"students and employees, setup stored true", true, "true", true},
      {"students and employees, setup stored True", true, "True", false},
  };
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.what);
    SchemaDatabase db;
    {
      Session seed = db.unscoped_session();
      insert_minimal_row(seed, require_table("students"), std::nullopt);
      if (c.employees) insert_minimal_row(seed, require_table("employees"), std::nullopt);
      // A further table without a year, to show that attaching also works for the year created
      // during the migration.
      insert_minimal_row(seed, require_table("timetable_placements"), std::nullopt);
      // Label and name are padded on purpose; the new year must hold "2025/2026" and "Régi
      // Iskola".
      write_setting(seed, "school_year", "  2025/2026 ");
      write_setting(seed, "institution_name", " Régi Iskola ");
      write_setting(seed, "setup_completed", c.setup);
      seed.commit();
    }
    Session session = db.session();
    const auto migrated = migrate_legacy_single_year_data(session);
    ASSERT_TRUE(migrated.has_value());
    EXPECT_EQ(migrated->school_year, "2025/2026");
    EXPECT_EQ(migrated->institution_name, "Régi Iskola");
    EXPECT_TRUE(migrated->ktan_import_completed);
    EXPECT_EQ(migrated->kped_import_completed, c.employees);
    EXPECT_EQ(migrated->setup_completed, c.expect_setup);
    EXPECT_EQ(committed_labels(db), std::vector<std::string>{"2025/2026"});
    EXPECT_EQ(db.committed_count("students", migrated->id), 1);
    EXPECT_EQ(db.committed_count("timetable_placements", SchemaDatabase::kUnassigned), 0);
    EXPECT_EQ(committed_setting(db, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID),
              std::to_string(migrated->id));
    EXPECT_EQ(committed_setting(db, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID),
              std::to_string(migrated->id));
    EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR), "2025/2026");
    EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE), "");
  }
}

TEST(MigrateLegacySingleYearData, ImportFlagsComeFromSuccessfulBatchesWhateverTheirCase) {
  SchemaDatabase db;
  {
    Session seed = db.unscoped_session();
    const TableDef& batches = require_table("import_batches");
    // No student or employee row is seeded, so the flags can come only from the batches. The
    // status in capitals includes an accented letter, so the comparison has to ignore case beyond
    // ASCII.
    insert_minimal_row(seed, batches, std::nullopt,
                       {{"export_type", std::string("student")}, {"status", std::string("IMPORTÁLVA")}});
    insert_minimal_row(seed, batches, std::nullopt,
                       {{"export_type", std::string("employee")}, {"status", std::string("Hibás")}});
    write_setting(seed, "school_year", "2025/2026");
    write_setting(seed, "setup_completed", "true");
    seed.commit();
  }
  Session session = db.session();
  const auto migrated = migrate_legacy_single_year_data(session);
  ASSERT_TRUE(migrated.has_value());
  EXPECT_TRUE(migrated->ktan_import_completed);
  EXPECT_FALSE(migrated->kped_import_completed);
  // The stored "true" is not enough, since the employee batch has the status "Hibás" and its flag
  // stays false.
  EXPECT_FALSE(migrated->setup_completed);
  // No institution_name was stored. The migration accepts an empty name, whereas
  // create_school_year_workspace refuses a blank one.
  EXPECT_EQ(migrated->institution_name, "");
}

TEST(MigrateLegacySingleYearData, NoYearAndNoValidLabelRecordsTheStateOnlyWhenLegacyDataExist) {
  {
    SchemaDatabase db;
    // The hyphen makes the label invalid, so no year can be created from it. As no legacy rows
    // exist either, nothing is pending and the state gets no row at all.
    seed_settings(db, {{"school_year", std::string("2025-2026")}});
    Session session = db.session();
    EXPECT_EQ(migrate_legacy_single_year_data(session), std::nullopt);
    EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE), std::nullopt);
    EXPECT_TRUE(committed_labels(db).empty());
  }
  {
    SchemaDatabase db;
    {
      Session seed = db.unscoped_session();
      // One row without a year and no label to create a year from: now the reason is recorded, so
      // that the data is not passed over silently.
      insert_minimal_row(seed, require_table("timetable_lesson_cards"), std::nullopt);
      seed.commit();
    }
    Session session = db.session();
    EXPECT_EQ(migrate_legacy_single_year_data(session), std::nullopt);
    EXPECT_EQ(committed_setting(db, setting_keys::SCHOOL_YEAR_WORKSPACE_MIGRATION_STATE),
              "school_year_missing");
    EXPECT_TRUE(committed_labels(db).empty());
    EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
  }
}

TEST(MigrateLegacySingleYearData, FailureRollsBackAndRemovesTheBypass) {
  SchemaDatabase db;
  {
    Session seed = db.unscoped_session();
    insert_minimal_row(seed, require_table("students"), std::nullopt);
    write_setting(seed, "school_year", "2025/2026");
    seed.commit();
  }
  // Makes the step that attaches students fail. The trigger fires on updates of the year column,
  // so the migration gets as far as adding the workspace before the error.
  sqlite_connection(db.path()).execute_script(
      "CREATE TRIGGER refuse_attach BEFORE UPDATE OF school_year_workspace_id ON students "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Session session = db.session();
  // The DatabaseError reaches the caller. The rollback and the removal of the bypass are done by
  // the migration itself, as the test does neither.
  EXPECT_THROW(migrate_legacy_single_year_data(session), DatabaseError);
  EXPECT_FALSE(session.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
  EXPECT_FALSE(session.in_transaction());
  EXPECT_TRUE(committed_labels(db).empty());  // the workspace added before the failure was rolled back
  // The student row is still without a year, so a later run would find the same starting data.
  EXPECT_EQ(db.committed_count("students", SchemaDatabase::kUnassigned), 1);
}

}  // namespace
}  // namespace dorvas
