/*
 * Checks the bulk reads behind the cards: rows by id, the first placement and the clashes of cards
 * within one project, and the whole row set of a project. SetUp fills two projects with fixed ids
 * and commits, and each test then reads through a session of its own. Lookups by id ignore the
 * project, while the other reads must keep the two projects apart even when asked for ids from
 * both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/db/tables.h"
#include "app/services/timetable/cards/card_payload_reads.h"
#include "app/services/timetable/cards/project_card_rows.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// Two projects: "ours" with cards 1 (placed twice, with a clash and a remark) and 2 (unplaced, naming the
// other project's target 20); "theirs" with card 3, placed and clashing.
class ProjectCardReadsTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    ours_ = project(s, "Saját");
    theirs_ = project(s, "Másik");
    target(s, 10, ours_, "9.A");
    target(s, 20, theirs_, "10.B");
    card(s, 1, ours_, 10);
    // Card 2 belongs to ours_ but points at a target of theirs_. This cross-project reference is
    // what separates target() from any_target() in the test of the loaded rows.
    card(s, 2, ours_, 20);
    card(s, 3, theirs_, 20);
    // 12 goes in before 11, and both share the same day, period and week type. A read that
    // returned rows in insertion order would therefore give 12 first, while the tests expect 11.
    placement(s, 12, ours_, 1);
    placement(s, 11, ours_, 1);
    placement(s, 31, theirs_, 3);
    conflict(s, 100, ours_, 1, "teacher_collision");
    conflict(s, 101, ours_, 1, "missing_room");  // a remark, not a clash
    conflict(s, 102, theirs_, 3, "room_conflict");
    // The tests open new sessions, so the rows are committed before this one goes out of scope.
    s.commit();
  }

  // Returns the id the insert produced. Projects are the only rows here without a fixed id, so the
  // tests compare against ours_ and theirs_ instead of literals.
  std::int64_t project(Session& s, std::string name) const {
    return s.insert(require_table("timetable_workspaces"),
                    {{"name", std::move(name)}, {"school_year", std::string("2026/2027")}});
  }
  // The name fills two columns, so it is copied into both; moving it into the first could leave
  // the second empty.
  void target(Session& s, std::int64_t id, std::int64_t project, std::string name) const {
    s.insert(require_table("schedule_targets"), {{"id", id},
                                                 {"workspace_id", project},
                                                 {"target_type", std::string("class")},
                                                 {"name", name},
                                                 {"kreta_name", name}});
  }
  void card(Session& s, std::int64_t id, std::int64_t project, std::int64_t target) const {
    s.insert(require_table("timetable_lesson_cards"), {{"id", id},
                                                       {"workspace_id", project},
                                                       {"schedule_target_id", target},
                                                       {"teacher_name", std::string("Minta Tanár")},
                                                       {"subject_name", std::string("Matematika")}});
  }
  // Every placement lands in the same slot, so day and period cannot decide which placement of a
  // card comes first and only the id is left to tell them apart.
  void placement(Session& s, std::int64_t id, std::int64_t project, std::int64_t card) const {
    s.insert(require_table("timetable_placements"), {{"id", id},
                                                     {"workspace_id", project},
                                                     {"lesson_card_id", card},
                                                     {"day", std::string("Hétfő")},
                                                     {"period", std::int64_t{1}},
                                                     {"week_type", std::string("Minden héten")}});
  }
  // The severity is the same for every row. Whether a row counts as a clash can therefore only
  // follow from its type: 100 and 101 both belong to card 1, yet only 100 is expected back.
  void conflict(Session& s, std::int64_t id, std::int64_t project, std::int64_t card,
                std::string type) const {
    s.insert(require_table("timetable_conflicts"), {{"id", id},
                                                    {"workspace_id", project},
                                                    {"severity", std::string("Kritikus")},
                                                    {"conflict_type", std::move(type)},
                                                    {"title", std::string("Cím")},
                                                    {"description", std::string("Leírás.")},
                                                    {"lesson_card_id", card}});
  }

  // Sorts the keys so that a comparison with a literal list does not depend on the iteration order
  // of the map.
  template <typename Map>
  static std::vector<std::int64_t> keys(const Map& map) {
    std::vector<std::int64_t> out;
    for (const auto& entry : map) out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::int64_t ours_ = 0, theirs_ = 0;
};

TEST_F(ProjectCardReadsTest, RowsByIdAreFoundInAnyProjectAndMissingIdsAreAbsent) {
  Session s = session();
  struct TargetCase {
    std::int64_t id;
    std::optional<std::string> name;
  };
  // An absent id is expressed as an empty optional, so found and missing rows go through the same
  // comparison: 99 must give no row at all, not a row with an empty name.
  for (const TargetCase& c : {TargetCase{10, "9.A"}, TargetCase{20, "10.B"}, TargetCase{99, std::nullopt}}) {
    const std::optional<ScheduleTarget> found = stored_schedule_target(s, c.id);
    EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.name) << c.id;
  }
  // The repeated 1 yields one entry and the unknown 99 none. Cards 1 and 3 come from different
  // projects, which shows that the lookup is by id alone.
  EXPECT_EQ(keys(lesson_cards_by_id(s, {3, 1, 99, 1})), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(lesson_cards_by_id(s, {3}).at(3).workspace_id, theirs_);
  EXPECT_EQ(keys(placements_by_id(s, {31, 11, 98})), (std::vector<std::int64_t>{11, 31}));
  EXPECT_TRUE(lesson_cards_by_id(s, {}).empty());
}

TEST_F(ProjectCardReadsTest, PlacementsAndClashesAreThoseOfTheProjectGiven) {
  Session s = session();
  // Each case receives the same card ids, so differences between the results come from the project
  // alone. Without a project both maps must be empty, not hold the rows of all projects.
  struct Case {
    const char* name;
    std::optional<std::int64_t> project;
    std::unordered_map<std::int64_t, std::int64_t> first_placement;  // card -> placement
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> clashes;
  };
  const Case cases[] = {
      {"ours", ours_, {{1, 11}}, {{1, {100}}}},
      {"theirs", theirs_, {{3, 31}}, {{3, {102}}}},
      {"of no project", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unordered_map<std::int64_t, std::int64_t> first;
    // Card 2 has no placement and 99 does not exist; both must be missing from the result, since
    // an entry for either would add a key to the map compared below.
    for (const auto& [card, placement] : first_card_placements(s, {1, 2, 3, 99}, c.project))
      first[card] = placement.id;
    EXPECT_EQ(first, c.first_placement);
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> clashes;
    for (const auto& [card, rows] : card_clash_rows(s, {1, 2, 3, 99}, c.project)) {
      for (const TimetableConflict& row : rows) clashes[card].push_back(row.id);
    }
    EXPECT_EQ(clashes, c.clashes);
  }
}

TEST_F(ProjectCardReadsTest, LoadedProjectRowsFindOnlyTheProjectsOwnAndNameForeignTargets) {
  Session s = session();
  const ProjectRows rows = load_project_rows(s, ours_);
  EXPECT_EQ(rows.project_id, ours_);
  EXPECT_EQ(rows.cards.size(), 2u);
  // Each id is looked up in all four ways. The id ranges of cards, placements and targets do not
  // overlap, so a hit in the wrong column means that a lookup mixed up the kinds of row.
  struct Case {
    std::int64_t id;
    bool card, placement, target, any_target;
  };
  const Case cases[] = {
      {1, true, false, false, false},    // our card
      {3, false, false, false, false},   // their card
      {11, false, true, false, false},   // our placement
      {31, false, false, false, false},  // their placement
      {10, false, false, true, true},    // our target
      {20, false, false, false, true},   // their target, named by our card 2
      {99, false, false, false, false},  // nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(rows.card(c.id) != nullptr, c.card);
    EXPECT_EQ(rows.placement(c.id) != nullptr, c.placement);
    EXPECT_EQ(rows.target(c.id) != nullptr, c.target);
    EXPECT_EQ(rows.any_target(c.id) != nullptr, c.any_target);
  }
  // Stops the test when card 1 has no entry, because at(1) below would throw.
  ASSERT_EQ(rows.placements_by_card.count(1), 1u);
  std::vector<std::int64_t> placed;
  for (const TimetablePlacement* placement : rows.placements_by_card.at(1)) placed.push_back(placement->id);
  // The ids come back ascending although 12 was inserted first, and the unplaced card 2 has no key
  // rather than an empty list.
  EXPECT_EQ(placed, (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(rows.placements_by_card.count(2), 0u);
  EXPECT_EQ(rows.any_target(20)->name, "10.B");
}

}  // namespace
}  // namespace dorvas
