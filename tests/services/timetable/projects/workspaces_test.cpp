/*
 * Checks the life of a timetable project: creation, renaming, activation, settings, import
 * sources, deletion and the build from stored sources. Creating or activating a project stores it
 * as the active one and binds it to the session, and later lookups read that state. The tests
 * therefore compare what the session answers with what is committed. Refusals are compared by
 * message, and snapshots show that a refused call left nothing behind. The initialisation tests
 * pass in their own importer, so they can watch, fail or forbid the import step without a
 * workbook.
 */
#include "app/services/timetable/project_upkeep/project_start.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/project_sources.h"
#include "app/services/timetable/projects/projects.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/core/xlsx/workbook_reader.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/project_upkeep/project_deletion.h"
#include "app/services/timetable/project_upkeep/waiting_projects.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// Counts copies of the text, not bytes: "ő" takes two bytes in UTF-8, so 121 copies are 242 bytes
// but 121 code points.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Turns a TimetableError into its message. An action that succeeds gives "(no refusal)", which
// matches no expected message, and an exception of another type passes through and fails the test.
std::string refusal_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const TimetableError& error) {
    return error.message();
  }
  return "(no refusal)";
}

TEST_F(TimetableProjectTest, CreationRefusesNameModeAndDuplicatesInThatOrder) {
  {
    Session s = session();
    create_workspace(s, "tavasz 2027", "manual_empty");
  }
  struct Case {
    std::string name;
    std::string mode;
    std::string_view message;
  };
  // Several rows break more than one rule, and the expected message shows which check comes first.
  // "Tavasz  2027" with mode "bogus" is both a duplicate and a wrong mode, and the mode is
  // reported. The second name has only blanks, among them a no-break space, and counts as empty.
  const Case cases[] = {
      {"", "manual_empty", workspace_messages::NAME_REQUIRED},
      {" \t\u00a0 ", "bogus", workspace_messages::NAME_REQUIRED},
      {repeat("ő", 121), "bogus", workspace_messages::NAME_TOO_LONG},
      {"Új órarend", "bogus", workspace_messages::INVALID_MODE},
      {"Új órarend", "copy", workspace_messages::INVALID_MODE},
      {"Tavasz  2027", "bogus", workspace_messages::INVALID_MODE},
      {"Tavasz  2027", "manual_empty", workspace_messages::DUPLICATE_NAME},
      {" TAVASZ 2027 ", "kreta_imports", workspace_messages::DUPLICATE_NAME},
  };
  const auto before = snapshot();
  for (const Case& c : cases) {
    Session s = session();
    EXPECT_EQ(refusal_of([&] { create_workspace(s, c.name, c.mode); }), c.message)
        << c.name << " / " << c.mode;
    // Commits on purpose after the refusal: a row the refused call had left pending would now be
    // written and change the snapshot.
    s.commit();
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TimetableProjectTest, NamesAreNormalisedCountedInCodePointsAndComparedByFullCaseFolding) {
  Session s = session();
  // 120 letters are the longest name allowed; a limit on bytes would refuse these 240.
  EXPECT_EQ(create_workspace(s, repeat("ő", 120), "manual_empty").name, repeat("ő", 120));
  // Blanks at the ends are dropped, and a run of spaces and tabs inside becomes one space.
  EXPECT_EQ(create_workspace(s, "  Őszi \t  órarend ", "manual_empty").name, "Őszi órarend");
  create_workspace(s, "Straße", "manual_empty");
  // Full case folding turns "ß" into "ss", so both names compare as "strasse". Plain lower-casing
  // would let the second one through.
  EXPECT_EQ(refusal_of([&] { create_workspace(s, "STRASSE", "manual_empty"); }),
            workspace_messages::DUPLICATE_NAME);
  // Accents are part of the name: only letter case is ignored.
  EXPECT_EQ(create_workspace(s, "Tavász", "manual_empty").name, "Tavász");
  // "Tavász" exists by now, but "a" and "á" are different letters in the comparison, so this is
  // not a duplicate.
  EXPECT_EQ(create_workspace(s, "Tavasz", "manual_empty").name, "Tavasz");
}

// The duplicate check looks only at projects of the session's school year, though the two names
// here fold to the same text.
TEST_F(TimetableProjectTest, TheSameNameIsAllowedInAnotherSchoolYear) {
  std::int64_t other_year = 0;
  {
    Session seed = db_.unscoped_session();
    other_year = testing::add_school_year(seed, "2027/2028");
    seed.commit();
  }
  Session s = session();
  create_workspace(s, "tavasz 2027", "manual_empty");
  Session other = db_.session(other_year);
  const TimetableWorkspace project = create_workspace(other, "Tavasz  2027", "manual_empty");
  // The project takes its year id and label from the session it was created in; the caller passes
  // neither.
  EXPECT_EQ(project.school_year_workspace_id, other_year);
  EXPECT_EQ(project.school_year, "2027/2028");
}

// The mode decides the first status and the list of sources still to come. That list is compared
// as stored JSON text, so its order and the space after each comma matter.
TEST_F(TimetableProjectTest, ANewProjectStartsByItsModeAndBecomesTheActiveOne) {
  struct Case {
    const char* mode;
    const char* status;
    const char* pending;
  };
  const Case cases[] = {
      {"manual_empty", "ready", "[]"},
      {"kreta_imports", "awaiting_imports",
       R"(["ttf", "kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"])"},
      {"existing_export", "awaiting_existing_export", R"(["existing_timetable"])"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Session s = session();
    const TimetableWorkspace project = create_workspace(s, "Órarend " + std::to_string(++n), c.mode);
    EXPECT_EQ(project.status, c.status);
    EXPECT_EQ(project.pending_missing_sources_json, c.pending);
    EXPECT_EQ(project.pending_return_route, "/timetable/editor");
    EXPECT_EQ(project.school_year, "2026/2027");
    // The new project is bound to the creating session and also committed as the active one, so
    // later sessions find it too.
    EXPECT_EQ(current_workspace_id(s), project.id);
    EXPECT_EQ(committed_setting(active_key()), std::to_string(project.id));
  }
}

TEST_F(TimetableProjectTest, CreationIsRefusedWhileTheSchoolYearSetupIsOpen) {
  std::int64_t open_year = 0;
  {
    Session seed = db_.unscoped_session();
    // The last argument leaves the setup of this year unfinished, which is what the refusal
    // depends on.
    open_year = testing::add_school_year(seed, "2027/2028", false);
    seed.commit();
  }
  const auto before = snapshot();
  Session s = db_.session(open_year);
  try {
    create_workspace(s, "Tavasz", "manual_empty");
    // Reached only if creation went through; without it a missing refusal would pass unnoticed.
    FAIL() << "created";
  } catch (const WorkspaceAccessError& error) {
    EXPECT_EQ(error.code(), workspace_errors::WORKSPACE_SETUP_INCOMPLETE);
  }
  s.rollback();
  EXPECT_EQ(snapshot(), before);
}

// Success is judged by status and row counts together. The status is compared without regard to
// letter case but is not trimmed, so " Importálva" does not count. For master data one imported
// row is enough, as in 1 of 3, while the subject distribution needs only rows that were read.
TEST_F(TimetableProjectTest, ASourceCountsOnlyWhenItsNewestUsableBatchSucceeded) {
  struct Case {
    const char* key;
    const char* status;
    std::int64_t rows;
    std::int64_t imported;
    bool counts;
  };
  const Case cases[] = {
      {"kreta_classes", "Importálva", 10, 10, true},
      {"kreta_classes", "importálva", 10, 10, true},
      {"kreta_classes", "IMPORTED", 3, 1, true},
      {"kreta_classes", "Importálva", 10, 0, false},  // master data with no imported row
      {"ttf", "Importálva", 10, 0, true},             // the subject distribution counts by its rows
      {"ttf", "Importálva", 0, 0, false},
      {"kreta_rooms", "Feldolgozás alatt", 10, 10, false},
      {"kreta_rooms", "Ellenőrzendő", 10, 10, false},
      {"kreta_rooms", " Importálva", 10, 10, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    Session s = session();
    // Each row gets a new project, so its single batch cannot be hidden by one from an earlier
    // round.
    const TimetableWorkspace project = create_workspace(s, "Órarend " + std::to_string(++n), "kreta_imports");
    add_batch(s, project.id, c.key, c.status, c.rows, c.imported);
    const auto missing = missing_required_sources(s, "kreta_imports", project.id);
    // The lookup returns the sources still missing, so a source counts when its key is not in that
    // list.
    EXPECT_EQ(std::find(missing.begin(), missing.end(), c.key) == missing.end(), c.counts)
        << c.key << " " << c.status << " " << c.rows << "/" << c.imported;
  }
}

// The batches are not added in order of time. The one of 3 September comes first, the one of 2
// September has a higher id but is older, and the one of 5 September is newest but not a success.
// The batch of 4 September has to win.
TEST_F(TimetableProjectTest, TheNewestSuccessfulBatchIsTakenByCreationTimeThenId) {
  Session s = session();
  const TimetableWorkspace project = create_workspace(s, "P", "kreta_imports");
  add_batch(s, project.id, "ttf", "Importálva", 5, 5, DateTime{{2026, 9, 3}, 9, 0, 0, 0});
  const std::int64_t newest =
      add_batch(s, project.id, "ttf", "Importálva", 5, 5, DateTime{{2026, 9, 4}, 9, 0, 0, 0});
  add_batch(s, project.id, "ttf", "Importálva", 5, 5, DateTime{{2026, 9, 2}, 9, 0, 0, 0});
  add_batch(s, project.id, "ttf", "Ellenőrzendő", 5, 5, DateTime{{2026, 9, 5}, 9, 0, 0, 0});
  EXPECT_EQ(latest_successful_project_batch(s, project.id, "ttf")->id, newest);
  // Has the same creation time as the batch that won above, so the higher id decides.
  const std::int64_t tie =
      add_batch(s, project.id, "ttf", "Importálva", 5, 5, DateTime{{2026, 9, 4}, 9, 0, 0, 0});
  EXPECT_EQ(latest_successful_project_batch(s, project.id, "ttf")->id, tie);
  EXPECT_EQ(latest_successful_project_batch(s, project.id, "kreta_rooms"), std::nullopt);
}

// Covers the fallback that runs when no active project is stored, and that its choice is then
// kept.
TEST_F(TimetableProjectTest, TheFirstLookupStoresTheMostRecentlyOpenedProject) {
  std::int64_t older = 0, newer = 0;
  {
    Session s = session();
    older = create_workspace(s, "Régi", "manual_empty").id;
    newer = create_workspace(s, "Új", "manual_empty").id;
    // Opens the older project after the newer one was created, so the order of opening and the
    // order of creation point to different projects.
    activate_workspace(s, older);
    // Empties the stored choice, which makes the next lookup fall back to the project opened last.
    set_setting(s, active_key(), "");
  }
  Session s = session();
  const auto active = get_active_workspace(s);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, older);  // opened last
  // The lookup is not read only here: the project it fell back to is committed as the active one
  // and bound to the session.
  EXPECT_EQ(committed_setting(active_key()), std::to_string(older));
  EXPECT_EQ(current_workspace_id(s), older);
  // A stored id is read with the spaces around it ignored. It wins over the project opened last,
  // and the lookup moves the session's binding along with it.
  set_setting(s, active_key(), " " + std::to_string(newer) + " ");
  EXPECT_EQ(get_active_workspace(s)->id, newer);
  EXPECT_EQ(current_workspace_id(s), newer);
}

// active_workspace_ready judges only the project named in the setting and does not choose another,
// unlike get_active_workspace, which falls back and stores its choice.
TEST_F(TimetableProjectTest, OnlyAStoredActiveProjectThatIsReadyCountsAsReady) {
  Session s = session();
  const std::int64_t id = create_workspace(s, "Kész projekt", "manual_empty").id;
  ASSERT_EQ(get_active_workspace(s)->status, workspace_statuses::READY);
  EXPECT_TRUE(active_workspace_ready(s));

  struct Case {
    std::string stored;
    std::string status;
    bool ready;
  };
  // Besides a wrong status, the rows that are not ready cover a setting that is empty, one that is
  // not a number and one naming a project that does not exist. In those three the only project is
  // ready, so a fallback would give true.
  const Case cases[] = {
      {std::to_string(id), std::string(workspace_statuses::READY), true},
      {" " + std::to_string(id) + " ", std::string(workspace_statuses::READY), true},
      {std::to_string(id), std::string(workspace_statuses::AWAITING_IMPORTS), false},
      {std::to_string(id), std::string(workspace_statuses::ERROR), false},
      {"", std::string(workspace_statuses::READY), false},  // no fallback to another project
      {"x1", std::string(workspace_statuses::READY), false},
      {std::to_string(id + 100), std::string(workspace_statuses::READY), false},
  };
  for (const Case& c : cases) {
    // Sets the status directly, so the check does not depend on the steps that would normally lead
    // to it.
    s.update_row(require_table("timetable_workspaces"), id, {{"status", c.status}});
    s.commit();
    set_setting(s, active_key(), c.stored);
    EXPECT_EQ(active_workspace_ready(s), c.ready) << "'" << c.stored << "' " << c.status;
    // The stored text must be unchanged to the letter, with its spaces or its unusable content.
    EXPECT_EQ(committed_setting(active_key()), c.stored);  // read only
  }
}

TEST_F(TimetableProjectTest, AProjectOfAnotherYearIsNeverTheActiveOne) {
  std::int64_t other_year = 0, foreign = 0;
  {
    Session seed = db_.unscoped_session();
    other_year = testing::add_school_year(seed, "2027/2028");
    seed.commit();
  }
  {
    Session other = db_.session(other_year);
    foreign = create_workspace(other, "Másik év", "manual_empty").id;
  }
  Session s = session();
  // Writes the other year's project straight into the setting, going around activate_workspace.
  // The lookup has to check the year itself, and this year has no project to fall back to.
  set_setting(s, active_key(), std::to_string(foreign));
  EXPECT_EQ(get_active_workspace(s), std::nullopt);
  EXPECT_EQ(current_workspace_id(s), std::nullopt);
  // Activation gives nothing for a project outside the session's year instead of switching years.
  EXPECT_EQ(activate_workspace(s, foreign), std::nullopt);
}

TEST_F(TimetableProjectTest, DeletingTheActiveThenTheLastProjectMovesTheActiveOne) {
  std::int64_t first = 0, second = 0, third = 0;
  {
    Session s = session();
    first = create_workspace(s, "Első", "manual_empty").id;
    second = create_workspace(s, "Második", "manual_empty").id;
    third = create_workspace(s, "Harmadik", "manual_empty").id;
    // Opening the first and then the third leaves the third active and the first opened more
    // recently than the second. This order decides the fallback below.
    activate_workspace(s, first);
    activate_workspace(s, third);
  }
  Session s = session();
  // Deleting the active project chooses the next one, stores and binds it, and returns it.
  const auto fallback = delete_workspace(s, third);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->id, first);  // the most recently opened of those left
  EXPECT_EQ(committed_setting(active_key()), std::to_string(first));
  EXPECT_EQ(current_workspace_id(s), first);
  // An id that is gone gives nullopt, and so does deleting the last project below, so the result
  // alone does not tell the two apart.
  EXPECT_EQ(delete_workspace(s, third), std::nullopt);  // gone already

  // The second project is not the active one, so its deletion leaves the stored choice as it was.
  delete_workspace(s, second);
  EXPECT_EQ(committed_setting(active_key()), std::to_string(first));
  EXPECT_EQ(delete_workspace(s, first), std::nullopt);
  // After the last project the setting is emptied, so it does not keep the id of a deleted row.
  EXPECT_EQ(committed_setting(active_key()), "");
  EXPECT_EQ(current_workspace_id(s), std::nullopt);
  // A new session has no binding left from before, so this shows that the stored state alone gives
  // no active project either.
  Session later = session();
  EXPECT_EQ(get_active_workspace(later), std::nullopt);
  EXPECT_EQ(committed_int("SELECT count(*) FROM timetable_workspaces"), 0);
}

// The duplicate check leaves out the project being renamed; otherwise changing only the capitals
// of a name would be refused.
TEST_F(TimetableProjectTest, RenamingComparesWithTheOtherProjectsOfTheLabel) {
  Session s = session();
  const std::int64_t autumn = create_workspace(s, "Ősz", "manual_empty").id;
  create_workspace(s, "Tavasz", "manual_empty");
  EXPECT_EQ(rename_workspace(s, autumn, "  ŐSZ ").name, "ŐSZ");  // its own name in other capitals
  EXPECT_EQ(refusal_of([&] { rename_workspace(s, autumn, "tavasz"); }), workspace_messages::DUPLICATE_NAME);
  EXPECT_EQ(refusal_of([&] { rename_workspace(s, autumn, ""); }), workspace_messages::NAME_REQUIRED);
  // "tavasz" is taken as well, so this shows that the project is looked up before the name is
  // compared.
  EXPECT_EQ(refusal_of([&] { rename_workspace(s, 9999, "tavasz"); }), workspace_messages::NOT_FOUND);
  // committed_int reads committed data only. The commit also writes anything the refusals might
  // have left pending, and the name must still be "ŐSZ".
  s.commit();
  EXPECT_EQ(committed_int("SELECT count(*) FROM timetable_workspaces WHERE name = 'ŐSZ'"), 1);
}

// The lookup goes from the project's row to the global row and then to the caller's default. An
// empty project value is passed over, but an empty global row is an answer and stops the search
// before "alap". A single space is not empty and is returned as it is.
TEST_F(TimetableProjectTest, AnEmptyProjectSettingFallsBackToTheGlobalValueAsStored) {
  struct Case {
    std::optional<std::string> project_value;
    std::optional<std::string> global_value;  // nullopt: no global row
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "alap"},
      {"", std::nullopt, "alap"},
      {"", "", ""},  // an empty global value stays empty
      {std::nullopt, "globális", "globális"},
      {"saját", "globális", "saját"},
      {" ", "globális", " "},
  };
  Session s = session();
  const std::int64_t project = create_workspace(s, "P", "manual_empty").id;
  for (const Case& c : cases) {
    // Both rows are removed before each round, because a missing row and an empty one give
    // different results.
    s.execute_unscoped_sql("DELETE FROM app_settings WHERE key IN ('timetable_x', ?)",
                           {workspace_setting_key(project, "timetable_x")});
    if (c.project_value) set_workspace_setting(s, project, "timetable_x", *c.project_value);
    // Project id 0 stands for no project, so the value goes under the plain global key.
    if (c.global_value) set_workspace_setting(s, std::int64_t{0}, "timetable_x", *c.global_value);
    EXPECT_EQ(get_workspace_setting(s, project, "timetable_x", "alap"), c.expected)
        << c.project_value.value_or("(none)") << " / " << c.global_value.value_or("(none)");
  }
  EXPECT_EQ(workspace_setting_key(7, "timetable_view_date"), "timetable_workspace:7:timetable_view_date");
}

// Writing settings is refused with the same kind of error as creating a project while the setup of
// the year is open.
TEST_F(TimetableProjectTest, ProjectSettingsNeedACompletedSetup) {
  std::int64_t open_year = 0;
  {
    Session seed = db_.unscoped_session();
    open_year = testing::add_school_year(seed, "2027/2028", false);
    seed.commit();
  }
  Session s = db_.session(open_year);
  EXPECT_THROW(set_workspace_setting(s, std::int64_t{4}, "timetable_view_date", "2026.10.05"),
               WorkspaceAccessError);
  EXPECT_THROW(set_timetable_start_mode(s, "manual_empty"), WorkspaceAccessError);
  s.rollback();
  // The key is absent, not empty: the refused call wrote no row.
  EXPECT_EQ(committed_setting("timetable_workspace:4:timetable_view_date"), std::nullopt);
}

// The mode is kept under a key that carries the school year's id, so it belongs to the year and
// not to one project.
TEST_F(TimetableProjectTest, StartModeIsSavedForTheSchoolYearAndUnknownModesAreRefused) {
  Session s = session();
  EXPECT_EQ(set_timetable_start_mode(s, "existing_export"), "existing_export");
  EXPECT_EQ(committed_setting("school_year_workspace:" + std::to_string(year_) + ":timetable_start_mode"),
            "existing_export");
  // The message repeats the mode that was refused.
  EXPECT_EQ(refusal_of([&] { set_timetable_start_mode(s, "copy"); }),
            "Unsupported timetable start mode: copy");
  // Resetting stores an empty value; the row itself stays.
  reset_timetable_start_mode(s);
  EXPECT_EQ(committed_setting("school_year_workspace:" + std::to_string(year_) + ":timetable_start_mode"),
            "");
}

// Covers the answers for a missing project and for modes and statuses that are not known. The
// project is built in memory and never stored, as these lookups need only its creation mode.
TEST_F(TimetableProjectTest, SourceConfigurationAndLabels) {
  EXPECT_EQ(project_import_tab_label(nullptr), "Adatforrások");
  TimetableWorkspace project;
  project.creation_mode = "kreta_imports";
  EXPECT_EQ(project_import_tab_label(&project), "TTF import");
  // An unknown creation mode still gets a configuration, here with four sources, so pages can be
  // drawn for it. import_requirements differs: it gives an empty list for a mode it does not know.
  project.creation_mode = "no such mode";
  EXPECT_EQ(project_source_config(&project).sources.size(), 4u);
  EXPECT_EQ(import_requirements("existing_export"), std::vector<std::string>{"existing_timetable"});
  EXPECT_TRUE(import_requirements("legacy").empty());
  EXPECT_EQ(status_label("awaiting_existing_export"), "Órarendfájlra vár");
  EXPECT_EQ(status_label("odd"), "odd");
}

}  // namespace

// Needs the fixture's protected helpers.
class TimetableInitialisationTest : public TimetableProjectTest {
 protected:
  // Gives the project a batch for all five required sources, so nothing is missing. Adding batches
  // does not start the build, so the status stays "awaiting_imports" until a test starts it. The
  // commit makes the project visible to status_of.
  std::int64_t waiting(Session& s, const std::string& name) {
    const TimetableWorkspace project = create_workspace(s, name, "kreta_imports");
    for (const char* key : {"ttf", "kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"})
      add_batch(s, project.id, key);
    s.commit();
    return project.id;
  }
  // Reads committed data outside the test's session, so it shows what another session would see.
  // An id without a row makes at(0) throw.
  std::string status_of(std::int64_t id) const {
    return std::get<std::string>(
        db_.committed("SELECT status FROM timetable_workspaces WHERE id = ?", {id}).at(0).at(0));
  }
};

TEST_F(TimetableInitialisationTest, BuildsFromTheNewestSubjectDistributionAndRecordsItsVersion) {
  Session s = session();
  const std::int64_t id = waiting(s, "Tavasz");
  std::vector<std::string> seen;
  // Records the call instead of reading a workbook, and checks the state at the moment of the
  // import.
  const StoredSourceImporter importer = [&](Session& inner, const std::string& path, std::string_view key,
                                            std::int64_t project, std::int64_t) {
    seen.push_back(std::string(key) + " " + path + " " + std::to_string(project));
    EXPECT_EQ(status_of(id), "initializing");  // committed before the import runs
    // The session handed to the importer must be bound to the school year.
    EXPECT_TRUE(inner.info().contains(info_keys::SCHOOL_YEAR_WORKSPACE_ID));
  };
  // The build updates the project passed to it as well as the row, so the checks below can read
  // the version and the pending list from this object.
  TimetableWorkspace project = *find_workspace(s, id);
  EXPECT_TRUE(initialize_workspace_from_sources(s, project, importer));
  // Only the subject distribution goes through the importer, though the project has batches for
  // five sources.
  EXPECT_EQ(seen, std::vector<std::string>{"ttf /stored/ttf.xlsx " + std::to_string(id)});
  EXPECT_EQ(status_of(id), "ready");
  EXPECT_EQ(project.source_version, "2026-09-01T08:15:00");
  EXPECT_TRUE(project.source_initialized_at);
  EXPECT_EQ(project.pending_missing_sources_json, "[]");
}

// The importer writes first and then throws. The half-done write must be undone while the "error"
// status is kept, so the two cannot belong to the same transaction.
TEST_F(TimetableInitialisationTest, AFailedImportIsCommittedAsErrorAndPassedOn) {
  Session s = session();
  const std::int64_t id = waiting(s, "Tavasz");
  TimetableWorkspace project = *find_workspace(s, id);
  const StoredSourceImporter failing = [](Session& inner, const std::string&, std::string_view, std::int64_t,
                                          std::int64_t) {
    inner.execute_unscoped_sql("UPDATE timetable_workspaces SET name = 'half written'");
    throw std::runtime_error("broken file");
  };
  // The caller gets the importer's own exception, not one wrapped in another type.
  EXPECT_THROW(initialize_workspace_from_sources(s, project, failing), std::runtime_error);
  EXPECT_EQ(status_of(id), "error");
  EXPECT_EQ(committed_int("SELECT count(*) FROM timetable_workspaces WHERE name = 'half written'"), 0);
}

// Missing sources are a normal outcome: the call returns false, throws nothing and does not reach
// the importer.
TEST_F(TimetableInitialisationTest, MissingSourcesKeepTheProjectWaitingWithItsList) {
  Session s = session();
  TimetableWorkspace project = create_workspace(s, "Tavasz", "kreta_imports");
  add_batch(s, project.id, "ttf");
  add_batch(s, project.id, "kreta_rooms");
  const StoredSourceImporter never = [](Session&, const std::string&, std::string_view, std::int64_t,
                                        std::int64_t) { ADD_FAILURE() << "imported with sources missing"; };
  EXPECT_FALSE(initialize_workspace_from_sources(s, project, never));
  EXPECT_EQ(project.status, "awaiting_imports");
  // The list holds what is still missing: the five required sources less "ttf" and "kreta_rooms",
  // in their usual order.
  EXPECT_EQ(project.pending_missing_sources_json, R"(["kreta_classes", "kreta_groups", "kreta_subjects"])");
}

TEST_F(TimetableInitialisationTest, ResumingStopsAtTheFirstFailureAndLeavesTheRestWaiting) {
  Session s = session();
  const std::int64_t second = waiting(s, "Második");
  const std::int64_t first = waiting(s, "Első");  // opened last, so resumed first
  // Has no batch for its required source, so it is passed over without being built and without
  // stopping the run, although it was opened after the other two.
  const std::int64_t incomplete = create_workspace(s, "Hiányos", "existing_export").id;
  // The stored copies of the subject distribution are not there: every initialisation fails, and never
  // as a success.
  EXPECT_THROW(resume_waiting_workspaces(s), xlsx::WorkbookReadError);
  EXPECT_EQ(status_of(first), "error");
  // The failure of the first project ended the run, so this one was not touched and can be resumed
  // later.
  EXPECT_EQ(status_of(second), "awaiting_imports");
  EXPECT_EQ(status_of(incomplete), "awaiting_existing_export");

  Session again = session();
  std::vector<std::int64_t> built;
  // The second run uses an importer that only notes the project, so the stored file is not needed.
  // It picks up the project the first run did not reach.
  const auto resumed =
      resume_waiting_workspaces(again, [&](Session&, const std::string&, std::string_view,
                                           std::int64_t project, std::int64_t) { built.push_back(project); });
  ASSERT_EQ(resumed.size(), 1u);  // the project in "error" is not resumed
  // The result lists only projects that were built; the one with a missing source is not in it.
  EXPECT_EQ(resumed[0].id, second);
  EXPECT_EQ(built, std::vector<std::int64_t>{second});
  EXPECT_EQ(status_of(second), "ready");
}

}  // namespace dorvas
