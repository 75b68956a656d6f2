#include "app/services/timetable/conflicts/conflict_regeneration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_fingerprint.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/project_upkeep/workspace_deletion.h"
#include "app/services/timetable/projects/workspaces.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::TimetableProjectTest;

// type, card, placement, key, description of a stored conflict row
using StoredConflict = std::tuple<std::string, Value, Value, Value, std::string>;

class ConflictRegenerationTest : public TimetableProjectTest {
 protected:
  std::int64_t add_project(Session& s, const std::string& name) {
    return s.insert(require_table("timetable_workspaces"),
                    {{"name", name}, {"school_year", std::string("2026/2027")}});
  }

  // A class "9.A" the KRÉTA lists do not know, two cards of one teacher placed in one slot, and a card
  // without a target named "9.B".
  void fill(Session& s, std::int64_t project) {
    const std::int64_t target =
        s.insert(require_table("schedule_targets"), {{"workspace_id", project},
                                                     {"target_type", std::string("class")},
                                                     {"name", std::string("9.A")},
                                                     {"kreta_name", std::string("9.A")}});
    for (int i = 0; i < 2; ++i) {
      const std::int64_t card = add_card(s, project, target, "9.A");
      s.insert(require_table("timetable_placements"), {{"workspace_id", project},
                                                       {"lesson_card_id", card},
                                                       {"day", std::string("Hétfő")},
                                                       {"period", std::int64_t{2}},
                                                       {"room_name", std::string(i == 0 ? "101" : "102")}});
    }
    add_card(s, project, std::nullopt, "9.B");
  }

  std::int64_t add_card(Session& s, std::int64_t project, std::optional<std::int64_t> target,
                        const std::string& class_name) {
    return s.insert(require_table("timetable_lesson_cards"),
                    {{"workspace_id", project},
                     {"schedule_target_id", target ? Value(*target) : Value()},
                     {"teacher_name", std::string("Példa Ede")},
                     {"subject_name", std::string("Matematika")},
                     {"class_name", class_name}});
  }

  std::vector<StoredConflict> conflicts_of(std::int64_t project) const {
    std::vector<StoredConflict> out;
    for (const Row& row :
         db_.committed("SELECT conflict_type, lesson_card_id, placement_id, related_key, description, "
                       "school_year_workspace_id FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id",
                       {project})) {
      EXPECT_EQ(row.at(5), Value(year_));
      out.emplace_back(std::get<std::string>(row.at(0)), row.at(1), row.at(2), row.at(3),
                       std::get<std::string>(row.at(4)));
    }
    return out;
  }

  std::vector<std::int64_t> conflict_ids(std::int64_t project) const {
    std::vector<std::int64_t> ids;
    for (const Row& row :
         db_.committed("SELECT id FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id", {project}))
      ids.push_back(std::get<std::int64_t>(row.at(0)));
    return ids;
  }

  // id, check key, raw value, status of the findings with the project's context
  std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> findings_of(
      std::int64_t project) const {
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> out;
    for (const Row& row : db_.committed("SELECT id, check_key, raw_value, status FROM data_quality_issues "
                                        "WHERE entity_type = 'timetable' "
                                        "AND normalized_value = ? ORDER BY id",
                                        {timetable_finding_context(project)})) {
      out.emplace_back(std::get<std::int64_t>(row.at(0)), std::get<std::string>(row.at(1)),
                       std::get<std::string>(row.at(2)), std::get<std::string>(row.at(3)));
    }
    return out;
  }

  void bind(Session& s, std::int64_t project) {
    const auto found = find_workspace(s, project);
    ASSERT_TRUE(found);
    set_workspace_context(s, &*found);
  }
};

TEST_F(ConflictRegenerationTest, ANonCurrentProjectGetsItsOwnRowsAndTheCurrentOnesStay) {
  std::int64_t a = 0, b = 0;
  {
    Session s = session();
    a = add_project(s, "A");
    b = add_project(s, "B");
    fill(s, a);
    fill(s, b);
    s.commit();
  }
  Session s = session();
  bind(s, a);
  regenerate_timetable_conflicts(s);
  const std::vector<std::int64_t> a_ids = conflict_ids(a);
  const std::vector<StoredConflict> a_rows = conflicts_of(a);
  ASSERT_FALSE(a_rows.empty());
  EXPECT_TRUE(conflicts_of(b).empty());

  regenerate_timetable_conflicts(s, b);
  EXPECT_EQ(conflict_ids(a), a_ids);
  EXPECT_EQ(current_workspace_id(s), a);
  const std::vector<StoredConflict> b_rows = conflicts_of(b);
  ASSERT_EQ(b_rows.size(), a_rows.size());
  const std::string context_a = timetable_finding_context(a);
  EXPECT_NE(context_a, timetable_finding_context(b));
  EXPECT_TRUE(is_internal_finding_context(context_a));
  // The teacher clash of project B names B's own placements.
  const auto teacher_rows = [](const std::vector<StoredConflict>& rows) {
    std::vector<std::string> keys;
    for (const auto& row : rows) {
      if (std::get<0>(row) == "teacher_collision") keys.push_back(std::get<std::string>(std::get<3>(row)));
    }
    return keys;
  };
  const auto b_placements =
      db_.committed("SELECT id FROM timetable_placements WHERE workspace_id = ? ORDER BY id", {b});
  const std::string b_key = "A|Hétfő|2|pelda ede|" + value_text(b_placements.at(0).at(0)) + "|" +
                            value_text(b_placements.at(1).at(0));
  EXPECT_THAT(teacher_rows(b_rows), ElementsAre(b_key, b_key));
  // Two cards of the unknown class "9.A", one without a target.
  EXPECT_EQ(findings_of(a).size(), 3u);
  EXPECT_EQ(findings_of(b).size(), 3u);
}

TEST_F(ConflictRegenerationTest, FoundAgainFindingsKeepIdAndDecisionAcrossProjects) {
  std::int64_t a = 0, b = 0;
  {
    Session s = session();
    a = add_project(s, "A");
    b = add_project(s, "B");
    fill(s, a);
    fill(s, b);
    s.commit();
  }
  Session s = session();
  regenerate_timetable_conflicts(s, a);
  regenerate_timetable_conflicts(s, b);
  const auto a_first = findings_of(a);
  ASSERT_EQ(a_first.size(), 3u);
  EXPECT_EQ(std::get<1>(a_first[0]), "timetable_conflict_non_exportable_schedule_target");
  EXPECT_EQ(std::get<1>(a_first[2]), "timetable_conflict_missing_schedule_target");
  // A's missing-target finding for "9.B" is marked as not an error.
  s.update_row(require_table("data_quality_issues"), std::get<0>(a_first[2]),
               {{"status", std::string("Nem hiba")}});
  s.commit();
  const auto a_marked = findings_of(a);
  const auto b_before = findings_of(b);
  const auto a_rows = conflicts_of(a);

  regenerate_timetable_conflicts(s, b);
  regenerate_timetable_conflicts(s, a);
  regenerate_timetable_conflicts(s, a);
  EXPECT_EQ(findings_of(a), a_marked);
  EXPECT_EQ(std::get<3>(findings_of(a)[2]), "Nem hiba");
  EXPECT_EQ(findings_of(b), b_before);
  EXPECT_EQ(std::get<3>(findings_of(b)[2]), "Hiba");
  EXPECT_EQ(conflicts_of(a), a_rows);

  // The "9.B" card gets a known target: its finding goes, the other one stays with its id.
  {
    const std::int64_t nine_b =
        s.insert(require_table("schedule_targets"), {{"workspace_id", a},
                                                     {"target_type", std::string("class")},
                                                     {"name", std::string("9.B")},
                                                     {"kreta_name", std::string("9.B")}});
    s.update_where(Query(require_table("timetable_lesson_cards"))
                       .where_eq("workspace_id", a)
                       .where_eq("class_name", std::string("9.B")),
                   {{"schedule_target_id", nine_b}});
  }
  regenerate_timetable_conflicts(s, a);
  const auto a_after = findings_of(a);
  ASSERT_EQ(a_after.size(), 3u);
  EXPECT_EQ(a_after[0], a_marked[0]);
  EXPECT_EQ(a_after[1], a_marked[1]);
  EXPECT_EQ(std::get<1>(a_after[2]), "timetable_conflict_non_exportable_schedule_target");
  EXPECT_EQ(std::get<2>(a_after[2]), "9.B");
  EXPECT_EQ(std::get<3>(a_after[2]), "Hiba");
  EXPECT_NE(std::get<0>(a_after[2]), std::get<0>(a_marked[2]));
}

TEST_F(ConflictRegenerationTest, FindingsWithoutContextGoWithAnyProjectAndDeletionTakesOnlyItsOwn) {
  std::int64_t a = 0, b = 0;
  {
    Session s = session();
    a = add_project(s, "A");
    b = add_project(s, "B");
    fill(s, a);
    fill(s, b);
    // A finding of an earlier version, with no context.
    s.insert(require_table("data_quality_issues"),
             {{"entity_type", std::string("timetable")},
              {"check_key", std::string("timetable_conflict_missing_schedule_target")},
              {"severity", std::string("Kritikus")},
              {"title", std::string("x")},
              {"description", std::string("x")},
              {"field_name", std::string("schedule_target")},
              {"raw_value", std::string("9.B")}});
    s.commit();
  }
  Session s = session();
  regenerate_timetable_conflicts(s, a);
  regenerate_timetable_conflicts(s, b);
  EXPECT_EQ(committed_int("SELECT count(*) FROM data_quality_issues WHERE normalized_value IS NULL"), 0);
  EXPECT_EQ(findings_of(a).size(), 3u);
  delete_workspace(s, a);
  EXPECT_TRUE(findings_of(a).empty());
  EXPECT_EQ(findings_of(b).size(), 3u);
  EXPECT_EQ(committed_int("SELECT count(*) FROM data_quality_issues"), 3);
}

TEST_F(ConflictRegenerationTest, TheFixtureSchoolIsWrittenAsComputedAndTwiceGivesTheSameRows) {
  std::int64_t project = 0;
  std::int64_t planted = 0;
  {
    Session s = session();
    const testing::TimetableFixture school =
        testing::build_timetable_fixture(s, year_, "Minta", testing::SMALL_SCHOOL);
    project = school.project_id;
    planted = school.planted_collisions;
    s.commit();
  }
  Session s = session();
  const TimetableConflictResult expected =
      compute_timetable_conflicts(load_timetable_conflict_snapshot(s, project));
  ASSERT_FALSE(expected.conflicts.empty());
  regenerate_timetable_conflicts(s, project);
  std::vector<StoredConflict> want;
  for (const ConflictRow& row : expected.conflicts) {
    want.emplace_back(row.conflict_type, row.lesson_card_id ? Value(*row.lesson_card_id) : Value(),
                      row.placement_id ? Value(*row.placement_id) : Value(),
                      row.related_key ? Value(*row.related_key) : Value(), row.description);
  }
  const auto first = conflicts_of(project);
  EXPECT_EQ(first, want);
  const auto first_findings = findings_of(project);
  EXPECT_EQ(first_findings.size(), expected.findings.size());
  regenerate_timetable_conflicts(s, project, Commit::no);
  s.commit();
  EXPECT_EQ(conflicts_of(project), first);
  EXPECT_EQ(findings_of(project), first_findings);
  // The small school is placed without a teacher, target or room clash (its memberships may overlap).
  ASSERT_EQ(planted, 0);
  EXPECT_FALSE(std::any_of(first.begin(), first.end(), [](const StoredConflict& row) {
    const std::string& type = std::get<0>(row);
    return type == "teacher_collision" || type == "target_collision" || type == "room_collision";
  }));
}

// The slot computation gives exactly the whole computation's slot-comparing rows of the slots where the
// cards are placed, in its order: over the placed cards of a school with planted clashes, with its
// memberships (student collisions) and without them (class-view overlaps), alone and with another card.
TEST_F(ConflictRegenerationTest, SlotCollisionsAreTheWholeComputationsRowsOfTheCardsSlots) {
  std::int64_t project = 0;
  {
    Session s = session();
    project = testing::build_timetable_fixture(s, year_, "Minta", testing::MEDIUM_SCHOOL).project_id;
    s.commit();
  }
  Session s = session();
  TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  // Clashes planted in memory: lessons moved onto a slot of the same teacher (with its room) or target.
  std::map<std::int64_t, const TimetableLessonCard*> card_of;
  for (const TimetableLessonCard& card : snapshot.cards) card_of[card.id] = &card;
  auto& placed = snapshot.placements;
  for (std::size_t i = 0; i < placed.size(); i += 9) {
    const TimetableLessonCard& mine = *card_of.at(placed[i].lesson_card_id);
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const TimetableLessonCard& other = *card_of.at(placed[j].lesson_card_id);
      const bool teacher = i % 2 == 0 && other.teacher_name == mine.teacher_name;
      const bool target = i % 2 == 1 && other.schedule_target_id == mine.schedule_target_id;
      if (other.id == mine.id || (!teacher && !target)) continue;
      placed[i].day = placed[j].day;
      placed[i].period = placed[j].period;
      if (teacher) placed[i].room_name = placed[j].room_name;
      break;
    }
  }
  const std::set<std::string> slot_types = {"teacher_collision", "target_collision", "room_collision",
                                            "student_collision", "class_view_possible_student_overlap"};
  std::map<std::string, int> compared;  // rows compared, by type
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> slot_of;
  for (const TimetablePlacement& placement : snapshot.placements)
    slot_of[placement.id] = {placement.day, placement.period};
  std::vector<ConflictRow> whole;
  const auto check = [&](const std::vector<std::int64_t>& cards) {
    std::set<std::pair<std::string, std::int64_t>> slots;
    for (const TimetablePlacement& placement : snapshot.placements) {
      if (std::find(cards.begin(), cards.end(), placement.lesson_card_id) != cards.end())
        slots.emplace(placement.day, placement.period);
    }
    std::vector<ConflictRow> want;
    for (const ConflictRow& row : whole) {
      if (!slot_types.contains(row.conflict_type) || !row.placement_id) continue;
      if (!slots.contains(slot_of.at(*row.placement_id))) continue;
      want.push_back(row);
      ++compared[row.conflict_type];
    }
    EXPECT_EQ(compute_slot_collisions(snapshot, cards), want);
  };
  for (const bool with_members : {true, false}) {
    SCOPED_TRACE(with_members ? "with memberships" : "without memberships");
    if (!with_members) snapshot.memberships.clear();
    whole = compute_timetable_conflicts(snapshot).conflicts;
    for (std::size_t i = 0; i < snapshot.placements.size(); i += 7) {
      const std::int64_t card = snapshot.placements[i].lesson_card_id;
      check({card});
      check({card, snapshot.placements[(i * 13 + 5) % snapshot.placements.size()].lesson_card_id});
    }
  }
  for (const std::string& type : slot_types) EXPECT_GT(compared[type], 0) << type;
  // A card without a placement, and none at all, have no slot.
  EXPECT_TRUE(compute_slot_collisions(snapshot, {}).empty());
  EXPECT_TRUE(compute_slot_collisions(snapshot, {999999}).empty());
}

}  // namespace
}  // namespace dorvas
