// The conflict writer writes only where the stored rows differ, yet must leave exactly what replacing them
// leaves: the same rows under the same ids in the same order (review marks of a row that is a group of its
// own go by its id), every row stamped with the write's time, other projects' rows untouched.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

  // Every conflict row of the table, in id order, without its time stamp.
  std::vector<std::vector<Value>> stored() const {
    std::vector<std::vector<Value>> out;
    for (const Row& row :
         db_.committed("SELECT id, school_year_workspace_id, workspace_id, severity, conflict_type, title, "
                       "description, "
                       "lesson_card_id, placement_id, related_key FROM timetable_conflicts ORDER BY id")) {
      out.push_back(row.values());
    }
    return out;
  }

  // What replacing the project's rows by `rows` leaves: delete them all, then write into no rows.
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
    }
    s.rollback();
    return out;
  }

  std::int64_t project = 0;
  std::int64_t other = 0;
};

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
      {"everything goes", {A, B, C}, {}},
      {"from no rows", {}, {A, B}},
      {"another project wrote after these rows", {A, B, C}, {A, E, C}, other_rows},
      {"another project wrote after, nothing changed", {A, B}, {A, B}, other_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Session s = session();
      s.execute_unscoped_sql("DELETE FROM timetable_conflicts");
      s.commit();
    }
    write(other, {D});  // a project whose rows lie below
    write(project, c.before);
    if (c.between) c.between(*this);
    const std::vector<std::vector<Value>> expected = replaced_by(c.after);

    write(project, c.after);
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_conflicts WHERE workspace_id = ?", {other}),
              c.between ? 2 : 1);
    if (!c.after.empty()) {
      EXPECT_EQ(committed_int("SELECT COUNT(DISTINCT created_at) FROM timetable_conflicts "
                              "WHERE workspace_id = ?",
                              {project}),
                1);
    }
  }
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
