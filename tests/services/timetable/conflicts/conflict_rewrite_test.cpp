// The conflict writer writes only where the stored rows differ, yet must leave what replacing them leaves:
// the same rows in the same id order, every row read as stamped with the write's time, other projects'
// rows untouched. A row whose content stays keeps its id (review marks of a row that is a group of its own
// go by its id), whatever was added or removed before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/time.h"
#include "app/db/tables.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

ConflictRow clash(std::string type, std::int64_t card, std::int64_t placement, std::string key) {
  return ConflictRow{"Kritikus", std::move(type), "Ütközés",     "Tanár " + std::to_string(card),
                     card,       placement,       std::move(key)};
}

const ConflictRow A = clash("teacher_collision", 1, 11, "A|Hétfő|1|tanar|11|12");
const ConflictRow B = clash("teacher_collision", 2, 12, "A|Hétfő|1|tanar|11|12");
const ConflictRow C = clash("room_collision", 3, 13, "A|Kedd|2|101|13|14");
const ConflictRow D =
    ConflictRow{"Figyelmeztetés", "missing_room", "Hiányzó terem", "Nincs terem", 4, 14, std::nullopt};
const ConflictRow E = ConflictRow{
    "Kritikus", "weekly_hours_mismatch", "Heti óraszám", "3 óra", std::nullopt, std::nullopt, "5"};

TimetableConflictResult result_of(std::vector<ConflictRow> rows) {
  return TimetableConflictResult{std::move(rows), {}};
}

class ConflictRewriteTest : public TimetableProjectTest {
 public:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project = new_project(s, "Órarend");
    other = new_project(s, "Másik");
    s.commit();
  }

  std::int64_t new_project(Session& s, const std::string& name) const {
    return s.insert(
        require_table("timetable_workspaces"),
        {{"name", name}, {"school_year", std::string("2026/2027")}, {"school_year_workspace_id", year_}});
  }

  void write(std::int64_t id, const std::vector<ConflictRow>& rows) const {
    Session s = session();
    write_timetable_conflicts(s, id, result_of(rows));
    s.commit();
  }

  // Every conflict row of the table, in id order, without its time stamp; with `ids`, its id first.
  std::vector<std::vector<Value>> stored(bool ids = true) const {
    std::vector<std::vector<Value>> out;
    for (const Row& row :
         db_.committed("SELECT id, school_year_workspace_id, workspace_id, severity, conflict_type, title, "
                       "description, "
                       "lesson_card_id, placement_id, related_key FROM timetable_conflicts ORDER BY id")) {
      out.push_back(row.values());
      if (!ids) out.back().erase(out.back().begin());
    }
    return out;
  }

  // The ids of the project's rows, in id order.
  std::vector<std::int64_t> project_ids(std::int64_t id) const {
    std::vector<std::int64_t> out;
    for (const Row& row :
         db_.committed("SELECT id FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {id}))
      out.push_back(std::get<std::int64_t>(row.at(0)));
    return out;
  }

  // What replacing the project's rows by `rows` leaves, without the ids: delete them all, then write into
  // no rows.
  std::vector<std::vector<Value>> replaced_by(const std::vector<ConflictRow>& rows) const {
    Session s = session();
    s.execute_unscoped_sql("DELETE FROM timetable_conflicts WHERE workspace_id = ?", {Value(project)});
    write_timetable_conflicts(s, project, result_of(rows));
    // Only to read what it would leave: the database keeps the state under test.
    std::vector<std::vector<Value>> out;
    for (const Row& row : s.query_unscoped_sql(
             "SELECT id, school_year_workspace_id, workspace_id, severity, conflict_type, title, "
             "description, "
             "lesson_card_id, placement_id, related_key FROM timetable_conflicts ORDER BY id")) {
      out.push_back(row.values());
      out.back().erase(out.back().begin());
    }
    s.rollback();
    return out;
  }

  // The time stamps of the project's rows in id order, as stored.
  std::vector<DateTime> stamps() const {
    Session s = session();
    Query query(table_of<TimetableConflict>());
    query.order_by("id");
    std::vector<DateTime> out;
    for (const TimetableConflict& row : rows_as<TimetableConflict>(s, query)) {
      if (row.workspace_id == project) out.push_back(row.created_at);
    }
    return out;
  }

  void clear_conflicts() const {
    Session s = session();
    s.execute_unscoped_sql("DELETE FROM timetable_conflicts");
    s.commit();
  }

  void stamp_all(const std::string& at) const {
    Session s = session();
    s.execute_unscoped_sql("UPDATE timetable_conflicts SET created_at = ? WHERE workspace_id = ?",
                           {Value(at), Value(project)});
    s.commit();
  }

  std::int64_t project = 0;
  std::int64_t other = 0;
};

const DateTime LONG_AGO = DateTime{Date{2020, 1, 1}, 8, 0, 0, 0};

TEST_F(ConflictRewriteTest, WritingOverStoredRowsLeavesWhatReplacingThemLeaves) {
  struct Case {
    std::string name;
    std::vector<ConflictRow> before;
    std::vector<ConflictRow> after;
    std::function<void(ConflictRewriteTest&)> between = {};  // written after `before`
  };
  const auto other_rows = [](ConflictRewriteTest& t) { t.write(t.other, {E, E}); };
  const std::vector<Case> cases = {
      {"nothing changed", {A, B, C, D}, {A, B, C, D}},
      {"a row inserted in the middle shifts the rest", {A, B, C, D}, {A, E, B, C, D}},
      {"a row removed from the middle", {A, B, C, D}, {A, C, D}},
      {"rows appended", {A, B}, {A, B, C, D}},
      {"rows dropped from the end", {A, B, C, D}, {A, B}},
      {"order changed", {A, B, C, D}, {B, A, D, C}},
      {"only a text changed",
       {A, B},
       {A, ConflictRow{B.severity, B.conflict_type, B.title, "Más leírás", B.lesson_card_id, B.placement_id,
                       B.related_key}}},
      {"a key cleared and a card dropped",
       {A, B},
       {A, ConflictRow{B.severity, B.conflict_type, B.title, B.description, std::nullopt, B.placement_id,
                       std::nullopt}}},
      {"texts that read alike once joined",
       {A,
        ConflictRow{B.severity, B.conflict_type, "Ütközés\x1fTanár 2", "terem", B.lesson_card_id,
                    B.placement_id, B.related_key},
        C},
       {A,
        ConflictRow{B.severity, B.conflict_type, "Ütközés", "Tanár 2\x1fterem", B.lesson_card_id,
                    B.placement_id, B.related_key},
        C}},
      {"everything goes", {A, B, C}, {}},
      {"from no rows", {}, {A, B}},
      {"another project wrote after these rows", {A, B, C}, {A, E, C}, other_rows},
      {"another project wrote after, nothing changed", {A, B}, {A, B}, other_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_conflicts();
    write(other, {D});  // a project whose rows lie below
    write(project, c.before);
    if (c.between) c.between(*this);
    const std::vector<std::vector<Value>> expected = replaced_by(c.after);

    const std::vector<std::int64_t> others = project_ids(other);

    const DateTime before = now_utc();
    write(project, c.after);
    EXPECT_EQ(stored(false), expected);
    EXPECT_EQ(project_ids(other), others);
    const std::vector<DateTime> after = stamps();
    ASSERT_EQ(after.size(), c.after.size());
    // The project reads as regenerated now (how each row is stamped: the test below).
    if (!after.empty()) {
      EXPECT_GE(*std::max_element(after.begin(), after.end()), before);
    }
  }
}

// The newest stamp of the project's rows is the time of the write that regenerated it, which is what
// readers show for each of its rows: the rows it writes carry it, no row is left stamped after it (even
// ones that were ahead of the clock), and a write that changes nothing still leaves it. Whether the
// writer reads the stored rows back or is handed what the previous write left.
TEST_F(ConflictRewriteTest, AWriteLeavesTheProjectsNewestStampAtItsTime) {
  struct Case {
    std::string name;
    std::vector<ConflictRow> before;
    std::vector<ConflictRow> after;
    DateTime stored_at;
    std::vector<bool> written;  // per row of `after`: it changed, so it carries the write's time
  };
  const DateTime ahead = DateTime{Date{2999, 1, 1}, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"one row changed in the middle", {A, B, C, D}, {A, E, C, D}, LONG_AGO, {false, true, false, false}},
      {"nothing changed", {A, B, C}, {A, B, C}, LONG_AGO, {false, false, true}},
      {"rows dropped from the end", {A, B, C, D}, {A, B}, LONG_AGO, {false, true}},
      {"a row appended", {A, B}, {A, B, C}, LONG_AGO, {false, false, true}},
      {"stored stamps ahead of the clock", {A, B, C}, {A, E, C}, ahead, {true, true, true}},
  };
  for (const bool handed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (handed ? ", handed the previous write" : ", read back"));
      clear_conflicts();
      KeptConflicts previous;
      {
        Session s = session();
        previous = write_timetable_conflicts(s, project, result_of(c.before));
        s.commit();
      }
      auto memo = std::make_shared<ConflictMemo>();
      memo->rows = c.before;
      previous.memo = std::move(memo);
      stamp_all(stored_datetime_text(c.stored_at));
      previous.stored_at = c.stored_at;
      const DateTime before = now_utc();
      {
        Session s = session();
        const KeptConflicts written =
            write_timetable_conflicts(s, project, result_of(c.after), handed ? previous : KeptConflicts{});
        s.commit();
        ASSERT_TRUE(written.stored_at);
        const std::vector<DateTime> after = stamps();
        ASSERT_EQ(after.size(), c.after.size());
        EXPECT_GE(*written.stored_at, before);
        EXPECT_EQ(*std::max_element(after.begin(), after.end()), *written.stored_at);
        for (std::size_t i = 0; i < after.size(); ++i) {
          SCOPED_TRACE(i);
          EXPECT_EQ(after[i], c.written[i] ? *written.stored_at : c.stored_at);
        }
      }
    }
  }
}

// Readers show every row of a project with the newest stamp among the project's rows, each project its own.
TEST_F(ConflictRewriteTest, EachProjectsRowsReadAsTheTimeOfItsLastRegeneration) {
  const auto row = [](std::optional<std::int64_t> project, DateTime at) {
    TimetableConflict out;
    out.workspace_id = project;
    out.created_at = at;
    return out;
  };
  const DateTime early = LONG_AGO;
  const DateTime later = DateTime{Date{2026, 9, 1}, 8, 0, 0, 5};
  const DateTime latest = DateTime{Date{2026, 9, 2}, 7, 0, 0, 0};
  const std::map<std::optional<std::int64_t>, DateTime> newest = newest_conflict_stamps(
      {row(1, early), row(1, later), row(2, latest), row(1, early), row(std::nullopt, early)});
  const std::map<std::optional<std::int64_t>, DateTime> expected = {
      {1, later}, {2, latest}, {std::nullopt, early}};
  EXPECT_EQ(newest, expected);
}

// Ids of the rows that stay, in the order of `after`.
TEST_F(ConflictRewriteTest, RowsWhoseContentStaysKeepTheirIds) {
  const ConflictRow F = clash("room_collision", 6, 16, "A|Szerda|3|102|16|17");
  struct Case {
    std::string name;
    std::vector<ConflictRow> before;
    std::vector<ConflictRow> after;
    std::vector<int> kept;  // per row of `after`: the index in `before` whose id it keeps, or -1
  };
  const std::vector<Case> cases = {
      {"a row inserted first", {A, B, C, D}, {E, A, B, C, D}, {-1, 0, 1, 2, 3}},
      {"a row removed first", {A, B, C, D}, {B, C, D}, {1, 2, 3}},
      {"one removed early, one added late", {A, B, C, D}, {B, C, E, D}, {1, 2, -1, 3}},
      {"a row moved to the end", {A, B, C, D}, {B, C, D, A}, {1, 2, 3, -1}},
      {"several inserted in one place", {A, B}, {A, C, D, E, F, B}, {0, -1, -1, -1, -1, 1}},
      {"a duplicate removed", {A, A, B}, {A, B}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_conflicts();
    write(project, c.before);
    write(other, {D});  // a project whose rows lie above
    const std::vector<std::int64_t> before = project_ids(project);
    write(project, c.after);
    const std::vector<std::int64_t> after = project_ids(project);
    ASSERT_EQ(after.size(), c.kept.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.kept[i] >= 0) {
        EXPECT_EQ(after[i], before[static_cast<std::size_t>(c.kept[i])]);
      } else {
        EXPECT_EQ(std::count(before.begin(), before.end(), after[i]), 0);
      }
    }
  }
}

// Rows added where no id is free between their neighbours: the project's rows are replaced, in order.
TEST_F(ConflictRewriteTest, RowsAddedWhereNoIdIsFreeReplaceTheProjectsRows) {
  write(project, {A, B});
  {
    Session s = session();  // next to each other, as a write of every project at once leaves them
    s.execute_unscoped_sql("UPDATE timetable_conflicts SET id = lesson_card_id");
    s.commit();
  }
  write(other, {D});
  write(project, {A, C, B});
  const std::vector<std::int64_t> ids = project_ids(project);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_GT(ids.front(), project_ids(other).front());
  std::vector<std::vector<Value>> rows = stored(false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][6], Value(std::int64_t{1}));
  EXPECT_EQ(rows[2][6], Value(std::int64_t{3}));
  EXPECT_EQ(rows[3][6], Value(std::int64_t{2}));
}

TEST_F(ConflictRewriteTest, RowsKeepTheirIdsWhenTheirPositionKeepsItsContent) {
  write(other, {D});
  write(project, {A, B, C});
  const std::vector<std::vector<Value>> before = stored();
  write(project, {A, B, E});
  const std::vector<std::vector<Value>> after = stored();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i][0], before[i][0]);  // ids
  EXPECT_EQ(after[3][4], Value(std::string("weekly_hours_mismatch")));
  EXPECT_EQ(after[3][7], Value());  // the card column cleared, not left over from C
}

}  // namespace
}  // namespace dorvas
