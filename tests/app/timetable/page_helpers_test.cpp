/*
 * Checks how the timetable page helpers turn stored settings, import batches, cards, placements
 * and conflicts into display settings, source rows, checklist items and grids. Tests write rows
 * through a Session and then call the helpers on that same session. Several helpers receive
 * nothing but the session, so the project they report on is the one SetUp activates; a second
 * fixture does without that step and shows the results with no project. The stored creation mode
 * decides which sources and checklist items appear, so a test that depends on one stores it before
 * opening its own session. The start mode request tests work on plain text and need no fixture.
 */
#include "app/app/timetable/page_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app/parameter_error.h"
#include "app/db/query.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the order of the rows, so a test can compare the sorting of the sources by their keys
// alone.
std::vector<std::string> keys_of(const std::vector<SourceStatusRow>& rows) {
  std::vector<std::string> keys;
  for (const SourceStatusRow& row : rows) keys.push_back(row.key);
  return keys;
}

// Returns a reference into the given vector, so the rows must be held in a variable for as long as
// the result is used. An unknown key throws, which fails the test with the key in the message
// instead of reading a row that is not there.
const SourceStatusRow& row_of(const std::vector<SourceStatusRow>& rows, std::string_view key) {
  for (const SourceStatusRow& row : rows) {
    if (row.key == key) return row;
  }
  throw std::logic_error("no source row " + std::string(key));
}

// Keeps the checklist order, because the tests below also reach items by their position.
std::vector<std::string> titles_of(const std::vector<ChecklistItem>& items) {
  std::vector<std::string> titles;
  for (const ChecklistItem& item : items) titles.push_back(item.title);
  return titles;
}

// A moment on one fixed day, so that batches made with different hours have a known age order that
// does not depend on the clock.
DateTime at(unsigned hour) { return DateTime{{2026, 9, 1}, hour, 0, 0, 0}; }

class PageHelpersTest : public testing::TimetablePagesTest {
 protected:
  // The base fixture has to run first, since it provides the project_ that is activated here. A
  // failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a project
  // that was not activated.
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, project_));
  }

  // Works in a session of its own and commits, so a session opened afterwards sees the new mode.
  void set_mode(std::string_view mode) {
    Session s = session();
    s.update_row(require_table("timetable_workspaces"), project_, {{"creation_mode", std::string(mode)}});
    s.commit();
  }

  // Inserts without committing; the caller decides when the rows are committed. The row is marked
  // active and tied to project_.
  void add_master(Session& s, const std::string& type, const std::string& name) const {
    s.insert(require_table("kreta_master_data"),
             {{"workspace_id", project_}, {"item_type", type}, {"name", name}, {"active", true}});
  }

  // Adds one row of each of the five kinds that the master data item of the checklist counts,
  // which is enough to turn that item to ready.
  void add_every_master_kind(Session& s) const {
    add_master(s, "teacher", "Kiss Anna");
    add_master(s, "class", "9.A");
    add_master(s, "group", "9.A angol");
    add_master(s, "subject", "Matematika");
    add_master(s, "room", "101");
  }
};

// --- display settings ------------------------------------------------------------------------------

struct PeriodCase {
  // The stored texts, not numbers, since the parsing itself is under test; nullopt stands for a
  // setting without a value of its own.
  std::optional<std::string> first;
  std::optional<std::string> last;
  int want_first;
  int want_last;
};

// The defaults are 1 and 8, both ends are held within 0 to 12, and the last period is never below
// the first. So "15" alone gives 12 to 12: the first is cut to 12 and the default last of 8 is
// raised to meet it. Likewise "3" with "2" gives 3 to 3. Spaces around a number and a plus sign
// are accepted, while "x" and "3.0" are not whole numbers and fall back to the default.
TEST_F(PageHelpersTest, PeriodSettingsFallBackAndClamp) {
  const PeriodCase cases[] = {
      {std::nullopt, std::nullopt, 1, 8},
      {"x", std::nullopt, 1, 8},
      {"-3", std::nullopt, 0, 8},
      {"15", std::nullopt, 12, 12},
      {"3", "2", 3, 3},
      {" 4 ", "+6", 4, 6},
      {"2", "x", 2, 8},
      {"2", "99", 2, 12},
      {"3.0", "7", 1, 7},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.first.value_or("(none)") + " / " + c.last.value_or("(none)"));
    Session s = session();
    // An empty project value reads as none: the (missing) global row and then the default decide.
    set_workspace_setting(s, project_, "timetable_first_period", c.first.value_or(""));
    // Both settings are written in each round, so a value from the previous case cannot leak into
    // this one.
    set_workspace_setting(s, project_, "timetable_last_period", c.last.value_or(""));
    const TimetableSettings settings = _timetable_settings(s);
    EXPECT_EQ(settings.first_period, c.want_first);
    EXPECT_EQ(settings.last_period, c.want_last);
    std::vector<int> periods;
    // The expected list includes both ends, so 3 to 3 is the single period 3 and not an empty
    // list.
    for (int p = c.want_first; p <= c.want_last; ++p) periods.push_back(p);
    EXPECT_EQ(settings.periods, periods);
  }
}

// The two settings are resolved separately: once the project stores its own first period of 4, the
// last period still comes from the global 5.
TEST_F(PageHelpersTest, ProjectSettingWinsOverTheGlobalOne) {
  Session s = session();
  set_workspace_setting(s, std::nullopt, "timetable_first_period", "2");
  set_workspace_setting(s, std::nullopt, "timetable_last_period", "5");
  EXPECT_EQ(_timetable_settings(s).periods, (std::vector<int>{2, 3, 4, 5}));
  set_workspace_setting(s, project_, "timetable_first_period", "4");
  const TimetableSettings settings = _timetable_settings(s);
  EXPECT_EQ(settings.first_period, 4);
  EXPECT_EQ(settings.last_period, 5);
}

struct ChoiceCase {
  std::string week_type;
  std::string density;
  std::string want_week_type;
  std::string want_density;
};

// A value counts only when it matches a known one exactly, letter case included: "hét a" becomes
// "Minden héten" and "Compact" becomes "normal". The two settings fall back independently, as the
// first and third cases keep both values.
TEST_F(PageHelpersTest, UnknownWeekTypeAndDensityFallBack) {
  const ChoiceCase cases[] = {
      {"Szünet", "compact", "Szünet", "compact"},
      {"Hét C", "Compact", "Minden héten", "normal"},
      {"Hét B", "detailed", "Hét B", "detailed"},
      {"hét a", " normal", "Minden héten", "normal"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.week_type + " / " + c.density);
    Session s = session();
    set_workspace_setting(s, std::nullopt, "timetable_default_week_type", c.week_type);
    set_workspace_setting(s, std::nullopt, "timetable_density", c.density);
    const TimetableSettings settings = _timetable_settings(s);
    EXPECT_EQ(settings.default_week_type, c.want_week_type);
    EXPECT_EQ(settings.density, c.want_density);
  }
}

TEST_F(PageHelpersTest, SettingsWithoutStoredValues) {
  Session s = session();
  const TimetableSettings settings = _timetable_settings(s);
  EXPECT_EQ(settings.default_week_type, "Minden héten");
  EXPECT_EQ(settings.density, "normal");
  EXPECT_THAT(settings.days, ElementsAre("Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"));
  EXPECT_EQ(settings.default_validity_start, "2026.09.01");
  EXPECT_EQ(settings.default_validity_end, "2027.06.18");
  // The JSON view carries the expanded list of periods, so its reader does not have to build it
  // from the first and last.
  const nlohmann::json view = settings_view(settings);
  EXPECT_EQ(view["periods"], nlohmann::json({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(view["density"], "normal");
}

// --- import sources ----------------------------------------------------------------------------------

TEST_F(PageHelpersTest, SubjectDistributionCountsAsLoadedWithRowsReadButNothingImported) {
  // In this mode the subject distribution is among the sources; without its row, row_of would
  // throw below.
  set_mode("kreta_imports");
  Session s = session();
  add_batch(s, project_, "ttf", "Importálva", 40, 0);
  add_batch(s, project_, "kreta_rooms", "Importálva", 40, 0);
  s.commit();
  // Both batches read 40 rows and imported none. That is enough for "ttf", while "kreta_rooms"
  // needs imported rows to count as successful.
  EXPECT_TRUE(_latest_successful_project_batch(s, "ttf", project_));
  EXPECT_FALSE(_latest_successful_project_batch(s, "kreta_rooms", project_));
  const std::vector<SourceStatusRow> rows = _timetable_source_status(s);
  EXPECT_TRUE(row_of(rows, "ttf").available);
  EXPECT_EQ(row_of(rows, "ttf").imported_count, 0);
  EXPECT_FALSE(row_of(rows, "kreta_rooms").available);
  // The status text is that of the batch and is independent of availability: this source still
  // reads "Importálva" although it is not usable.
  EXPECT_EQ(row_of(rows, "kreta_rooms").status, "Importálva");
}

TEST_F(PageHelpersTest, NewestBatchAndNewestSuccessfulBatch) {
  Session s = session();
  // The lower-case status is deliberate input: it must be recognised as a success just like
  // "Importálva". This batch is also newer than the 7 o'clock success inserted after it, so the
  // choice must follow the creation time and not the id.
  const std::int64_t good = add_batch(s, project_, "kreta_rooms", "importálva", 5, 5, at(8));
  const std::int64_t tie_low = add_batch(s, project_, "kreta_rooms", "Hibás", 5, 0, at(9));
  const std::int64_t tie_high = add_batch(s, project_, "kreta_rooms", "Hibás", 5, 0, at(9));
  add_batch(s, project_, "kreta_rooms", "Importálva", 5, 5, at(7));    // older success
  add_batch(s, project_, "kreta_rooms", "Kész import", 5, 5, at(10));  // not "Import..."
  const std::int64_t other =
      s.insert(require_table("timetable_workspaces"), {{"name", std::string("Másik")}});
  // The newest batch of all, but in another project, so both lookups for project_ must pass over
  // it.
  add_batch(s, other, "kreta_rooms", "Importálva", 5, 5, at(11));
  s.commit();
  (void)tie_low;
  // The 10 o'clock batch is the newest whatever its status says, while the successful lookup goes
  // past it and past the two failed ones at 9 back to the one at 8.
  const std::optional<ImportBatch> latest = _latest_project_batch(s, "kreta_rooms", project_);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, "Kész import");
  const std::optional<ImportBatch> success = _latest_successful_project_batch(s, "kreta_rooms", project_);
  ASSERT_TRUE(success);
  EXPECT_EQ(success->id, good);
  EXPECT_FALSE(_latest_project_batch(s, "kreta_groups", project_));

  // Same creation time: the higher id is the newer.
  s.update_row(require_table("import_batches"), latest->id, {{"created_at", at(6)}});
  s.commit();
  // With the former newest batch moved from 10 to 6 o'clock, the two batches of 9 o'clock lead
  // this project and only their ids tell them apart.
  EXPECT_EQ(_latest_project_batch(s, "kreta_rooms", project_)->id, tie_high);
}

TEST_F(PageHelpersTest, StatusTextOfAFailedAttemptOrMissing) {
  set_mode("kreta_imports");
  Session s = session();
  add_batch(s, project_, "kreta_classes", "Hiba: hiányzó oszlop", 0, 0);
  s.commit();
  const std::vector<SourceStatusRow> rows = _timetable_source_status(s);
  // The text of a failed attempt is passed on unchanged, whereas a source that has no batch gets
  // "Hiányzik".
  EXPECT_EQ(row_of(rows, "kreta_classes").status, "Hiba: hiányzó oszlop");
  EXPECT_FALSE(row_of(rows, "kreta_classes").available);
  EXPECT_EQ(row_of(rows, "kreta_groups").status, "Hiányzik");
  EXPECT_EQ(row_of(rows, "kreta_groups").name, "KRÉTA Csoportok minden adata");
  EXPECT_EQ(row_of(rows, "kreta_groups").label, "Csoportok");
  EXPECT_TRUE(row_of(rows, "kreta_groups").required);
}

TEST_F(PageHelpersTest, MissingRequiredSourcesComeFirstLeaderFirst) {
  set_mode("kreta_imports");
  Session s = session();
  // Relies on the default status and counts of add_batch describing a usable import; otherwise the
  // rooms would remain among the missing sources.
  add_batch(s, project_, "kreta_rooms");
  s.commit();
  const std::vector<SourceStatusRow> rows = _timetable_source_status(s);
  EXPECT_THAT(keys_of(rows),
              ElementsAre("ttf", "kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"));
  EXPECT_EQ(rows.back().source_order, 4);

  // Loading the leader moves it behind the missing ones, still ahead of the other loaded one.
  add_batch(s, project_, "ttf");
  s.commit();
  // Sorting works in two groups, missing before loaded, and "ttf" leads within its own group. That
  // is why it lands fourth here, after three missing sources and before the rooms.
  EXPECT_THAT(keys_of(_timetable_source_status(s)),
              ElementsAre("kreta_classes", "kreta_groups", "kreta_subjects", "ttf", "kreta_rooms"));
}

TEST_F(PageHelpersTest, SourceRowsView) {
  Session s = session();
  const std::int64_t batch = add_batch(s, project_, "kreta_classes", "Importálva", 12, 11);
  s.commit();
  // No mode is set here, so there are four sources and no "ttf". The loaded classes also stay at
  // the front, ahead of missing ones, unlike under "kreta_imports".
  const nlohmann::json view = source_status_view(_timetable_source_status(s));
  ASSERT_EQ(view.size(), 4u);
  const nlohmann::json& classes = view[0];
  EXPECT_EQ(classes["key"], "kreta_classes");
  EXPECT_EQ(classes["batch"]["id"], batch);
  EXPECT_EQ(classes["imported_count"], 11);
  EXPECT_EQ(classes["available"], true);
  // A source without a batch has a JSON null here, so a reader must check for it before asking for
  // the batch id.
  EXPECT_EQ(view[1]["batch"], nullptr);
  EXPECT_EQ(view[1]["status"], "Hiányzik");
}

// --- checklist -----------------------------------------------------------------------------------

TEST_F(PageHelpersTest, ChecklistItemsByCreationMode) {
  // The master data, cards and export items are the basic set. "kreta_imports" adds the subject
  // distribution after the master data, and "existing_export" puts the timetable import in place
  // of the master data.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"manual_empty", {"Törzsadatok", "Órakártyák", "Exportkész állapot"}},
      {"kreta_imports", {"Törzsadatok", "Tantárgyfelosztás", "Órakártyák", "Exportkész állapot"}},
      {"existing_export", {"Órarend import", "Órakártyák", "Exportkész állapot"}},
      {"copy", {"Törzsadatok", "Órakártyák", "Exportkész állapot"}},
  };
  for (const auto& [mode, titles] : cases) {
    SCOPED_TRACE(mode);
    set_mode(mode);
    Session s = session();
    EXPECT_EQ(titles_of(_timetable_checklist(s, group_keys_)), titles);
  }
}

TEST_F(PageHelpersTest, ChecklistOfAnEmptyProject) {
  set_mode("kreta_imports");
  Session s = session();
  const std::vector<ChecklistItem> items = _timetable_checklist(s, group_keys_);
  // Stops the test if the number of items differs, because the checks below index into the vector.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0].ok);
  EXPECT_EQ(items[0].status, "Teendő");
  EXPECT_THAT(items[0].facts, ElementsAre("Tanár: 0", "Osztály: 0", "Csoport: 0", "Tantárgy: 0", "Terem: 0"));
  EXPECT_EQ(items[0].action_href, "/timetable/preparation#timetable-project-sources");
  EXPECT_EQ(items[0].action_label, "Hiányzó törzsadatok feltöltése");
  EXPECT_EQ(items[1].action_label, "Tantárgyfelosztás feltöltése");
  EXPECT_THAT(items[1].facts, ElementsAre("TTF sorok: 0", "Órakártyák: 0"));
  EXPECT_EQ(items[2].action_href, "/timetable/cards");
  EXPECT_EQ(items[2].action_label, "Kártyák megnyitása");
  // The export item has its own wording for not ready: "Ellenőrizendő", where the master data item
  // says "Teendő".
  EXPECT_EQ(items[3].status, "Ellenőrizendő");
  EXPECT_EQ(items[3].action_href, "/timetable/export");
  EXPECT_EQ(items[3].action_label, "Export előkészítése");
}

TEST_F(PageHelpersTest, ChecklistExportLinkFollowsCriticalConflicts) {
  Session s = session();
  add_every_master_kind(s);
  // The target's id 7 is what ties both cards to class 9.A.
  add_target(s, 7, "class", "9.A");
  add_card(s, {.id = 1, .target = 7});
  add_card(s, {.id = 2, .target = 7});
  // The arguments after the session are the placement id, the card id, the day and the period.
  // Only card 1 is placed, which leaves one card unplaced for the facts below.
  add_placement(s, 1, 1, "Hétfő", 1);
  s.commit();

  std::vector<ChecklistItem> items = _timetable_checklist(s, group_keys_);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].ok);
  EXPECT_EQ(items[0].status, "Rendben");
  EXPECT_EQ(items[0].action_label, "Órarendi adatforrások");
  // Having cards is enough for this item; the unplaced one holds back only the export item.
  EXPECT_TRUE(items[1].ok);
  EXPECT_THAT(items[1].facts, ElementsAre("Összes kártya: 2", "Elhelyezetlen: 1", "Elhelyezve: 1"));
  // Card 2 is unplaced: not ready, yet the link is the export while no critical conflict exists.
  EXPECT_FALSE(items[2].ok);
  EXPECT_EQ(items[2].action_href, "/timetable/export");

  // No severity is given, and the default counts as critical. The second conflict is a warning, so
  // the facts show one of each, and it is the critical one that turns the link from the export to
  // the conflicts page.
  add_conflict(s, {.id = 1, .type = "teacher_collision", .card = 1, .placement = 1});
  add_conflict(s, {.id = 2, .type = "missing_room", .card = 1, .severity = "Figyelmeztetés"});
  s.commit();
  items = _timetable_checklist(s, group_keys_);
  EXPECT_EQ(items[2].action_href, "/timetable/conflicts");
  EXPECT_EQ(items[2].action_label, "Ütközések megnyitása");
  EXPECT_THAT(items[2].facts, ElementsAre("Kritikus tétel: 1", "Figyelmeztetés: 1"));

  add_placement(s, 2, 2, "Kedd", 1);
  // The query has no condition, so it deletes all conflicts, the warning included. Together with
  // placing card 2 this clears both things that kept the export from being ready.
  s.delete_where(Query(require_table("timetable_conflicts")));
  s.commit();
  // The items are a snapshot of the moment they were built, so the checklist has to be built again
  // after each change.
  items = _timetable_checklist(s, group_keys_);
  EXPECT_TRUE(items[2].ok);
  EXPECT_EQ(items[2].status, "Rendben");
}

TEST_F(PageHelpersTest, ExistingTimetableItemNeedsTheSourceAndPlacements) {
  set_mode("existing_export");
  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_card(s, {.id = 1, .target = 7});
  add_placement(s, 1, 1, "Hétfő", 1);
  s.commit();
  // The card is already placed, so the lack of an "existing_timetable" batch is what keeps this
  // item open.
  EXPECT_FALSE(_timetable_checklist(s, group_keys_)[0].ok);
  EXPECT_EQ(_timetable_checklist(s, group_keys_)[0].action_label, "Órarendfájl feltöltése");
  add_batch(s, project_, "existing_timetable", "Importálva", 3, 3);
  s.commit();
  // Copies the item, since the vector returned by the call is gone at the end of this statement
  // and a pointer into it would dangle.
  const ChecklistItem item = _timetable_checklist(s, group_keys_)[0];
  EXPECT_TRUE(item.ok);
  EXPECT_EQ(item.action_label, "Adatforrás megnyitása");
  EXPECT_THAT(item.facts, ElementsAre("Órakártyák: 1", "Elhelyezések: 1"));
}

// --- grid, view names, card editor --------------------------------------------------------------

TEST_F(PageHelpersTest, GridIdentitiesAndSlots) {
  // Ids are built from a simplified name: lower case, without accents, the dot turned into a
  // space. So "9.A" becomes "9 a" and "Hétfő" becomes "hetfo", and a cell id adds the day and
  // period to the row id.
  EXPECT_EQ(editor_row_id("class", "9.A"), "editor:class:9 a");
  EXPECT_EQ(editor_cell_id("editor:class:9 a", "Hétfő", 1), "editor:class:9 a|hetfo|1");

  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_card(s, {.id = 1, .target = 7, .subject = "Matematika"});
  add_card(s, {.id = 2, .target = 7, .subject = "Fizika"});
  add_card(s, {.id = 3, .target = 7, .subject = "Kémia"});
  // Placement 11 is inserted before placement 10 in the same slot, so the order checked below
  // cannot come from the order of insertion.
  add_placement(s, 11, 1, "Kedd", 2);
  add_placement(s, 10, 2, "Kedd", 2);
  add_placement(s, 12, 3, "Hétfő", 0);  // period 0 is not shown from period 1
  add_placement(s, 13, 3, "Szombat", 1);
  s.commit();

  // The empty day list stands for the five school days, so Saturday's placement has no cell to
  // appear in. Only the periods asked for become rows.
  const std::vector<GridRow> grid = _timetable_grid(s, "class", "9.A", "Minden héten", Value{}, {}, {1, 2});
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[0].period, 1);
  ASSERT_EQ(grid[1].cells.size(), 5u);
  // Row 1 is period 2 and cell 1 is Tuesday, the slot that holds two lessons.
  const GridCell& tuesday = grid[1].cells[1];
  EXPECT_EQ(tuesday.day, "Kedd");
  EXPECT_EQ(tuesday.row_id, "editor:class:9 a");
  EXPECT_EQ(tuesday.cell_id, "editor:class:9 a|kedd|2");
  ASSERT_EQ(tuesday.items.size(), 2u);
  EXPECT_EQ(tuesday.items[0].placement.id, 10);  // placed-lessons order: placement id within a slot
  EXPECT_EQ(tuesday.items[1].card.id, 1);
  // Counts the lessons over the whole grid, so a hidden placement that ended up in some other cell
  // would be noticed too: of four placements, only the two on Tuesday may appear.
  std::size_t shown = 0;
  for (const GridRow& row : grid) {
    for (const GridCell& cell : row.cells) shown += cell.items.size();
  }
  EXPECT_EQ(shown, 2u);

  // The same placement of period 0 appears once that period is asked for, so it was left out
  // before by the list of periods alone.
  const std::vector<GridRow> with_zero =
      _timetable_grid(s, "class", "9.A", "Minden héten", Value{}, {"Hétfő"}, {0});
  ASSERT_EQ(with_zero.size(), 1u);
  ASSERT_EQ(with_zero[0].cells.size(), 1u);
  EXPECT_EQ(with_zero[0].cells[0].items.at(0).placement.id, 12);

  // Without days and periods the grid follows the display settings: eight rows for periods 1 to 8
  // and five cells in each. Cell 4 of the first row is therefore Friday, period 1.
  const std::vector<GridRow> defaults = _timetable_grid(s, "teacher", "Minta Tanár", "Minden héten");
  ASSERT_EQ(defaults.size(), 8u);
  EXPECT_EQ(defaults[7].period, 8);
  EXPECT_EQ(defaults[0].cells[4].cell_id, "editor:teacher:minta tanar|pentek|1");
}

TEST_F(PageHelpersTest, ViewNamesByView) {
  Session s = session();
  add_master(s, "room", "Tornaterem");
  // Added after "Tornaterem" but expected before it. A plain byte comparison of UTF-8 text would
  // put the accented letter after T, so this checks the ordering of accented names.
  add_master(s, "room", "Ábrázoló");
  add_master(s, "teacher", "Kiss Anna");
  add_target(s, 7, "class", "9.B");
  add_target(s, 8, "class", "9.A");
  // A technical target, which must not turn up among the class names below.
  s.insert(require_table("schedule_targets"), {{"id", std::int64_t{9}},
                                               {"workspace_id", project_},
                                               {"target_type", std::string("technical_group")},
                                               {"name", std::string("Technikai")},
                                               {"kreta_name", std::string("Technikai")},
                                               {"is_technical", true}});
  s.commit();
  EXPECT_THAT(_timetable_view_names(s, "room"), ElementsAre("Ábrázoló", "Tornaterem"));
  EXPECT_THAT(_timetable_view_names(s, "teacher"), ElementsAre("Kiss Anna"));
  // No class was added to the master data, so these names come from the schedule targets, sorted
  // although 9.B was inserted first. An unknown view gives the same list.
  EXPECT_THAT(_timetable_view_names(s, "class"), ElementsAre("9.A", "9.B"));
  EXPECT_THAT(_timetable_view_names(s, "bármi"), ElementsAre("9.A", "9.B"));
}

TEST_F(PageHelpersTest, CardEditorChoices) {
  Session s = session();
  add_every_master_kind(s);
  add_target(s, 7, "class", "9.A");
  s.commit();
  const CardEditorChoices choices = _card_editor_template_context(s);
  EXPECT_THAT(choices.teachers, ElementsAre("Kiss Anna"));
  EXPECT_THAT(choices.groups, ElementsAre("9.A angol"));
  EXPECT_THAT(choices.rooms, ElementsAre("101"));
  // The week types are a fixed choice, not read from the rows added above.
  EXPECT_THAT(choices.week_types, ElementsAre("Minden héten", "Hét A", "Hét B", "Szünet"));
  ASSERT_EQ(choices.schedule_targets.size(), 1u);
  // The choices are added as keys to a context the caller already has, so it starts as an object.
  nlohmann::json context = nlohmann::json::object();
  add_card_editor_choices(context, choices);
  EXPECT_EQ(context["schedule_targets"][0]["kreta_name"], "9.A");
  EXPECT_EQ(context["subjects"], nlohmann::json({"Matematika"}));
  EXPECT_EQ(context["classes"], nlohmann::json({"9.A"}));
}

// --- start mode ------------------------------------------------------------------------------------

TEST(StartModeRequestTest, OnlyAnObjectWithATextModeIsAccepted) {
  // Only the shape is checked here: an unknown mode such as "bármi" is passed through and extra
  // keys are ignored, so judging the mode is left to the caller.
  EXPECT_EQ(parse_start_mode_request(R"({"mode": "kreta_imports"})").mode, "kreta_imports");
  EXPECT_EQ(parse_start_mode_request(R"({"mode": "bármi", "x": 1})").mode, "bármi");
  for (const std::string_view body :
       {"", "[]", "\"mode\"", "{}", R"({"mode": 3})", R"({"mode": null})", "{"}) {
    SCOPED_TRACE(body);
    // Broken JSON and well-formed JSON of the wrong shape must end in the same ParameterError, so
    // a caller has one exception type to handle.
    EXPECT_THROW(parse_start_mode_request(body), ParameterError);
  }
}

TEST(StartModeRequestTest, ABodyNestedTooDeepIsRefusedWithItsOwnMessage) {
  // The brackets are balanced and the mode is a valid text, so depth is the only reason to refuse
  // this body: 100,000 levels against a limit of 64.
  const std::string body =
      R"({"mode": "kreta_imports", "x": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  try {
    parse_start_mode_request(body);
    // Reached only if nothing was thrown; without it an accepted body would pass the test
    // unnoticed. The catch is written out, not left to EXPECT_THROW, because the message has to be
    // compared.
    ADD_FAILURE() << "accepted";
  } catch (const ParameterError& error) {
    EXPECT_EQ(error.message(), "A JSON-adat túl mélyen egymásba ágyazott: legfeljebb 64 szint megengedett.");
  }
}

// --- no project ------------------------------------------------------------------------------------

class NoProjectHelpersTest : public testing::TimetableProjectTest {};

TEST_F(NoProjectHelpersTest, SourcesOfNoProjectAndThreeChecklistItems) {
  Session s = session();
  // The batch is given no workspace, so it belongs to no project; that is the kind of batch the
  // source rows report when no project is active.
  ImportBatch shared;
  shared.export_type = "kreta_groups";
  shared.status = "Importálva";
  shared.row_count = 3;
  shared.imported_count = 3;
  s.insert(require_table("import_batches"), to_insert_values(shared));
  s.commit();
  const std::vector<SourceStatusRow> rows = _timetable_source_status(s);
  EXPECT_THAT(keys_of(rows), ElementsAre("kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"));
  // Without a project nothing is required, so the loaded groups keep their second place and are
  // not moved behind the missing sources.
  for (const SourceStatusRow& row : rows) EXPECT_FALSE(row.required);
  EXPECT_TRUE(row_of(rows, "kreta_groups").available);
  EXPECT_FALSE(row_of(rows, "kreta_classes").available);
  EXPECT_THAT(titles_of(_timetable_checklist(s, group_keys_)),
              ElementsAre("Törzsadatok", "Órakártyák", "Exportkész állapot"));
  // The grid still has its rows and cells without a project; only the lessons in them are absent.
  EXPECT_THAT(_timetable_grid(s, "class", "9.A", "Minden héten")[0].cells[0].items, IsEmpty());
}

}  // namespace
}  // namespace dorvas
