/*
 * Tests how the conflicts and findings of a timetable project are computed, stored and computed
 * again, and how the snapshot behind them is loaded. The first four tests fill projects through a
 * Session, regenerate, and read the tables back through committed reads, so they see only what has
 * been committed. The last two work on a snapshot: one compares the slot and card computations
 * with the whole computation, the other compares loaded rows with structs written out by hand. The
 * first three keep two projects with the same content side by side, so that a write reaching the
 * wrong one shows. The order of steps matters, because later expectations compare ids and rows
 * remembered from earlier runs.
 */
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
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_fingerprint.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/slot_index.h"
#include "app/services/timetable/project_upkeep/project_deletion.h"
#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::TimetableProjectTest;

// type, card, placement, key, description of a stored conflict row
using StoredConflict = std::tuple<std::string, Value, Value, Value, std::string>;

// Offers builders that write through a given session and readers that go through db_. The builders
// leave committing to the caller, so their rows stay out of conflicts_of, conflict_ids and
// findings_of until the session, or a regeneration that commits, stores them.
class ConflictRegenerationTest : public TimetableProjectTest {
 protected:
  // Returns the id that the other tables hold as workspace_id. It is a different thing from
  // school_year_workspace_id, which conflicts_of compares with year_.
  std::int64_t add_project(Session& s, const std::string& name) {
    return s.insert(require_table("timetable_workspaces"),
                    {{"name", name}, {"school_year", std::string("2026/2027")}});
  }

  // A class "9.A" the KRÉTA lists do not know, two cards of one teacher placed in one slot, and a card
  // without a target named "9.B".
  void fill(Session& s, std::int64_t project) {
    // Both placed cards get this one target, so the pair shares its teacher, its target and its
    // slot.
    const std::int64_t target =
        s.insert(require_table("schedule_targets"), {{"workspace_id", project},
                                                     {"target_type", std::string("class")},
                                                     {"name", std::string("9.A")},
                                                     {"kreta_name", std::string("9.A")}});
    // Day and period are the same in both rounds and only the room differs, "101" and then "102",
    // so the pair does not meet in a room.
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

  // An empty target is stored as NULL. Teacher and subject are the same for each card, so two
  // cards put in one slot share their teacher without further setup.
  std::int64_t add_card(Session& s, std::int64_t project, std::optional<std::int64_t> target,
                        const std::string& class_name) {
    return s.insert(require_table("timetable_lesson_cards"),
                    {{"workspace_id", project},
                     {"schedule_target_id", target ? Value(*target) : Value()},
                     {"teacher_name", std::string("Példa Ede")},
                     {"subject_name", std::string("Matematika")},
                     {"class_name", class_name}});
  }

  // Tests compare the result as a sequence, so the order by id matters. The row id itself is left
  // out, which lets rows that were deleted and written again still compare equal.
  std::vector<StoredConflict> conflicts_of(std::int64_t project) const {
    std::vector<StoredConflict> out;
    for (const Row& row :
         db_.committed("SELECT conflict_type, lesson_card_id, placement_id, related_key, description, "
                       "school_year_workspace_id FROM timetable_conflicts WHERE workspace_id = ? ORDER BY id",
                       {project})) {
      // The school year is checked on each row here and not returned, so a test that reads
      // conflicts checks it as well.
      EXPECT_EQ(row.at(5), Value(year_));
      // Type and description must hold text, since std::get throws on a NULL; card, placement and
      // key stay a Value because they may be NULL.
      out.emplace_back(std::get<std::string>(row.at(0)), row.at(1), row.at(2), row.at(3),
                       std::get<std::string>(row.at(4)));
    }
    return out;
  }

  // Gives the ids that conflicts_of leaves out, for the case where rows must stay untouched and
  // equal contents would not prove it.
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
    // A finding belongs to a project when its normalized_value equals that project's context. A
    // row with NULL there matches no project, because = is never true for NULL.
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

  // Makes the project the session's current one, which a regeneration called without a project id
  // works on. ASSERT_TRUE can stand here because the function returns void; on failure it leaves
  // only this helper, not the calling test.
  void bind(Session& s, std::int64_t project) {
    const auto found = find_workspace(s, project);
    ASSERT_TRUE(found);
    set_workspace_context(s, &*found);
  }
};

// Names the project in both possible ways: through the bound context for A, and by id for B while
// A stays bound. Both are filled alike, so B must get as many rows as A.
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

  // Regenerating B by id must neither rewrite A's rows, hence the comparison of ids, nor switch
  // the session away from A.
  regenerate_timetable_conflicts(s, b);
  EXPECT_EQ(conflict_ids(a), a_ids);
  EXPECT_EQ(current_workspace_id(s), a);
  const std::vector<StoredConflict> b_rows = conflicts_of(b);
  ASSERT_EQ(b_rows.size(), a_rows.size());
  // The context ties a finding to its project, so it has to differ between the two, or findings_of
  // would mix their rows.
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
  // For placement ids 3 and 4 the key reads A|Hétfő|2|pelda ede|3|4: the day as stored, the
  // period, the teacher in lower case without accents, then the lower placement id first. The
  // leading A is not the project's name, since this key belongs to project B.
  const std::string b_key = "A|Hétfő|2|pelda ede|" + value_text(b_placements.at(0).at(0)) + "|" +
                            value_text(b_placements.at(1).at(0));
  // One clash of two placements gives two rows, and both carry the same key naming the pair.
  EXPECT_THAT(teacher_rows(b_rows), ElementsAre(b_key, b_key));
  // Two cards of the unknown class "9.A", one without a target.
  EXPECT_EQ(findings_of(a).size(), 3u);
  EXPECT_EQ(findings_of(b).size(), 3u);
}

// Follows findings through repeated runs: one that is found again keeps its row id and status, one
// whose cause is gone disappears, and a new one starts as "Hiba".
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
  // Findings come in id order, so entries 0 and 1 belong to the two "9.A" cards and entry 2 to the
  // "9.B" card. The steps below rely on these positions.
  EXPECT_EQ(std::get<1>(a_first[0]), "timetable_conflict_non_exportable_schedule_target");
  EXPECT_EQ(std::get<1>(a_first[2]), "timetable_conflict_missing_schedule_target");
  // A's missing-target finding for "9.B" is marked as not an error.
  s.update_row(require_table("data_quality_issues"), std::get<0>(a_first[2]),
               {{"status", std::string("Nem hiba")}});
  // Committed before reading, because findings_of sees committed rows only; the values taken next
  // are the state with the decision in it.
  s.commit();
  const auto a_marked = findings_of(a);
  const auto b_before = findings_of(b);
  const auto a_rows = conflicts_of(a);

  // B runs first and then A twice in a row, so A's decision has to survive another project's run
  // as well as a repeated one of its own.
  regenerate_timetable_conflicts(s, b);
  regenerate_timetable_conflicts(s, a);
  regenerate_timetable_conflicts(s, a);
  EXPECT_EQ(findings_of(a), a_marked);
  EXPECT_EQ(std::get<3>(findings_of(a)[2]), "Nem hiba");
  EXPECT_EQ(findings_of(b), b_before);
  EXPECT_EQ(std::get<3>(findings_of(b)[2]), "Hiba");
  // Compared without row ids, so the conflict rows may be written anew as long as their contents
  // and order stay.
  EXPECT_EQ(conflicts_of(a), a_rows);

  // The "9.B" card gets a known target: its finding goes, the other one stays with its id.
  {
    const std::int64_t nine_b =
        s.insert(require_table("schedule_targets"), {{"workspace_id", a},
                                                     {"target_type", std::string("class")},
                                                     {"name", std::string("9.B")},
                                                     {"kreta_name", std::string("9.B")}});
    // The filter on workspace_id keeps B's "9.B" card without a target. Neither this nor the
    // insert is committed here; the regeneration that follows runs in the same session and commits
    // them along with its own rows.
    s.update_where(Query(require_table("timetable_lesson_cards"))
                       .where_eq("workspace_id", a)
                       .where_eq("class_name", std::string("9.B")),
                   {{"schedule_target_id", nine_b}});
  }
  regenerate_timetable_conflicts(s, a);
  const auto a_after = findings_of(a);
  // Still three: the missing-target finding of the "9.B" card is gone, but its new target is no
  // class the KRÉTA lists know, so a non-exportable finding takes its place.
  ASSERT_EQ(a_after.size(), 3u);
  EXPECT_EQ(a_after[0], a_marked[0]);
  EXPECT_EQ(a_after[1], a_marked[1]);
  EXPECT_EQ(std::get<1>(a_after[2]), "timetable_conflict_non_exportable_schedule_target");
  EXPECT_EQ(std::get<2>(a_after[2]), "9.B");
  // Another check key makes another finding, so this one starts as "Hiba" under a new id and does
  // not inherit the "Nem hiba" set for the same card.
  EXPECT_EQ(std::get<3>(a_after[2]), "Hiba");
  EXPECT_NE(std::get<0>(a_after[2]), std::get<0>(a_marked[2]));
}

// Covers two ways a finding leaves the table: one without a context goes when projects are
// regenerated, and a project's own findings go when the project is deleted.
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
    // The row just added names no normalized_value, so that stays NULL. Its check key and raw
    // value are those of the finding that the "9.B" card causes in both projects, which makes it a
    // stale double of theirs.
    s.commit();
  }
  Session s = session();
  regenerate_timetable_conflicts(s, a);
  regenerate_timetable_conflicts(s, b);
  // Counted after both runs, so the test does not fix which of them removes the row. Zero also
  // shows that the findings just written carry a context.
  EXPECT_EQ(committed_int("SELECT count(*) FROM data_quality_issues WHERE normalized_value IS NULL"), 0);
  EXPECT_EQ(findings_of(a).size(), 3u);
  // No commit follows the deletion, yet the committed reads below must already see its effect.
  delete_workspace(s, a);
  EXPECT_TRUE(findings_of(a).empty());
  EXPECT_EQ(findings_of(b).size(), 3u);
  // The total equals B's three, so nothing of A is left under some other context either.
  EXPECT_EQ(committed_int("SELECT count(*) FROM data_quality_issues"), 3);
}

// Checks the stored rows against the compute functions run on the same project, then regenerates
// again to show that a second run changes nothing these readers can see.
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
  // Computed before the regeneration, so the expected rows owe nothing to the table being tested.
  const TimetableConflictResult expected =
      compute_timetable_conflicts(load_timetable_conflict_snapshot(s, project));
  ASSERT_FALSE(expected.conflicts.empty());
  regenerate_timetable_conflicts(s, project);
  std::vector<StoredConflict> want;
  // An empty optional becomes a default Value, which is how a NULL column reads back, so both
  // sides can be compared with ==.
  for (const ConflictRow& row : expected.conflicts) {
    want.emplace_back(row.conflict_type, row.lesson_card_id ? Value(*row.lesson_card_id) : Value(),
                      row.placement_id ? Value(*row.placement_id) : Value(),
                      row.related_key ? Value(*row.related_key) : Value(), row.description);
  }
  const auto first = conflicts_of(project);
  // The vectors must agree in order too: rows are stored in the order in which they were computed.
  EXPECT_EQ(first, want);
  const auto first_findings = findings_of(project);
  // Only the number of findings is compared here; their ids and contents are held against the
  // second run below.
  EXPECT_EQ(first_findings.size(), expected.findings.size());
  // Commit::no leaves committing to the caller, and the committed reads below depend on it.
  regenerate_timetable_conflicts(s, project, Commit::no);
  s.commit();
  EXPECT_EQ(conflicts_of(project), first);
  EXPECT_EQ(findings_of(project), first_findings);
  // The small school is placed without a teacher, target or room clash (its memberships may overlap).
  ASSERT_EQ(planted, 0);
  // Rows of these three types can be ruled out only because the planted count was asserted to be 0
  // just before.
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
  // All changes below are made to this copy in memory and are not stored.
  TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  // Clashes planted in memory: lessons moved onto a slot of the same teacher (with its room) or target.
  std::map<std::int64_t, const TimetableLessonCard*> card_of;
  // The pointers into snapshot.cards stay valid because no card is added or removed below; only
  // placements and memberships change.
  for (const TimetableLessonCard& card : snapshot.cards) card_of[card.id] = &card;
  auto& placed = snapshot.placements;
  // Every ninth placement moves onto the slot of the first later placement that fits: an even i
  // looks for the same teacher, an odd i for the same target. So 0 and 18 go by teacher, 9 and 27
  // by target. One without a match keeps its slot.
  for (std::size_t i = 0; i < placed.size(); i += 9) {
    const TimetableLessonCard& mine = *card_of.at(placed[i].lesson_card_id);
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const TimetableLessonCard& other = *card_of.at(placed[j].lesson_card_id);
      const bool teacher = i % 2 == 0 && other.teacher_name == mine.teacher_name;
      const bool target = i % 2 == 1 && other.schedule_target_id == mine.schedule_target_id;
      // Other placements of the same card are passed over, since a clash needs two different
      // cards.
      if (other.id == mine.id || (!teacher && !target)) continue;
      placed[i].day = placed[j].day;
      placed[i].period = placed[j].period;
      // Taking over the room as well lets one move give a room clash beside the teacher clash.
      if (teacher) placed[i].room_name = placed[j].room_name;
      break;
    }
  }
  const std::set<std::string> slot_types = {"teacher_collision", "target_collision", "room_collision",
                                            "student_collision", "class_view_possible_student_overlap"};
  std::map<std::string, int> compared;  // rows compared, by type
  // Filled after the moves, so it holds the slots where the planted clashes are. A slot here is
  // day and period alone, without the week type.
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> slot_of;
  for (const TimetablePlacement& placement : snapshot.placements)
    slot_of[placement.id] = {placement.day, placement.period};
  // Result of the current pass. The check lambda captures it by reference and so reads whatever
  // the loop below set last.
  std::vector<ConflictRow> whole;
  // Holds the slot computation, with and without the index, and the card computation against rows
  // picked from the whole result. Picking goes by slot and not by card, so the expected rows
  // include clashes between other cards in the same slots.
  const auto check = [&](const std::vector<std::int64_t>& cards) {
    std::set<std::pair<std::string, std::int64_t>> slots;
    for (const TimetablePlacement& placement : snapshot.placements) {
      if (std::find(cards.begin(), cards.end(), placement.lesson_card_id) != cards.end())
        slots.emplace(placement.day, placement.period);
    }
    std::vector<ConflictRow> want;
    for (const ConflictRow& row : whole) {
      // The placement id is tested before slot_of is asked for it; a row without one cannot be
      // tied to a slot.
      if (!slot_types.contains(row.conflict_type) || !row.placement_id) continue;
      if (!slots.contains(slot_of.at(*row.placement_id))) continue;
      want.push_back(row);
      ++compared[row.conflict_type];
    }
    EXPECT_EQ(compute_slot_collisions(snapshot, cards), want);
    // With the slot index the same rows; the cards' own comparisons give every row naming the cards,
    // and no row the slots do not give, in their order.
    TimetableConflictSnapshot indexed = snapshot;
    // The index is built on a copy, so snapshot stays as it was and both ways of reading are tried
    // on the same data.
    index_slots(indexed);
    EXPECT_EQ(compute_slot_collisions(indexed, cards), want);
    // Keeps the rows whose own lesson_card_id is one of the cards. The card computation may also
    // return the row of the other card in a clash, so full equality is asked of this part only.
    const auto naming = [&](const std::vector<ConflictRow>& rows) {
      std::vector<ConflictRow> out;
      for (const ConflictRow& row : rows) {
        if (row.lesson_card_id && std::find(cards.begin(), cards.end(), *row.lesson_card_id) != cards.end())
          out.push_back(row);
      }
      return out;
    };
    for (const TimetableConflictSnapshot* read : {&snapshot, &indexed}) {
      const std::vector<ConflictRow> of_cards = compute_card_collisions(*read, cards);
      EXPECT_EQ(naming(of_cards), naming(want));
      // The search only moves forward, so the card rows must be a subsequence of the expected
      // ones. With r1, r2, r3 expected, r1, r3 passes, while r3, r1 fails because the search for
      // r1 starts after r3. Stepping past a match keeps one expected row from answering for two.
      auto next = want.begin();
      for (const ConflictRow& row : of_cards) {
        next = std::find(next, want.end(), row);
        ASSERT_NE(next, want.end()) << row.conflict_type << " " << row.description;
        ++next;
      }
    }
  };
  // The pass with memberships has to come first, since clearing them is not undone, and the whole
  // result is computed anew after the clearing.
  for (const bool with_members : {true, false}) {
    SCOPED_TRACE(with_members ? "with memberships" : "without memberships");
    if (!with_members) snapshot.memberships.clear();
    whole = compute_timetable_conflicts(snapshot).conflicts;
    for (std::size_t i = 0; i < snapshot.placements.size(); i += 7) {
      const std::int64_t card = snapshot.placements[i].lesson_card_id;
      check({card});
      // The second card is picked by arithmetic: i = 0 gives placement 5 and i = 7 gives placement
      // 96, each modulo the number of placements. It can be the same card again, and then the list
      // names it twice.
      check({card, snapshot.placements[(i * 13 + 5) % snapshot.placements.size()].lesson_card_id});
    }
  }
  // Keeps the comparison from passing on nothing: each type must have been expected at least once
  // over both passes. For a type never counted, operator[] gives 0.
  for (const std::string& type : slot_types) EXPECT_GT(compared[type], 0) << type;
  // A card without a placement, and none at all, have no slot.
  EXPECT_TRUE(compute_slot_collisions(snapshot, {}).empty());
  EXPECT_TRUE(compute_slot_collisions(snapshot, {999999}).empty());
}

// `value` with its alternative, for a failure message: 2 and 2.0, "" and NULL read apart.
std::string shown(const Value& value) {
  // The case numbers follow the order of the alternatives in Value, and a std::get that does not
  // fit the index throws, so a change of that order must be made here too. The integer 2 reads
  // "whole 2" and 2.0 reads "real 2.000000"; differences beyond the sixth decimal do not show.
  switch (value.index()) {
    case 1:
      return std::get<bool>(value) ? "bool true" : "bool false";
    case 2:
      return "whole " + std::to_string(std::get<std::int64_t>(value));
    case 3:
      return "real " + std::to_string(std::get<double>(value));
    case 4:
      return "date " + stored_date_text(std::get<Date>(value));
    case 5:
      return "time " + stored_datetime_text(std::get<DateTime>(value));
    case 6:
      return "text \"" + std::get<std::string>(value) + "\"";
    default:
      return "NULL";
  }
}

// Every field of the cards, placements and targets a snapshot holds, as they are stored: NULLs, empty
// texts, accented and longer texts, whole numbers under FLOAT and BOOLEAN, times with a full, a short and
// no fraction and with a "T". The rows are written by plain SQL so that the stored forms are exactly
// these, and the snapshot is compared with structs spelled out here; rows of another project, and a
// placement whose card is another project's, stay out.
TEST_F(ConflictRegenerationTest, TheSnapshotHoldsEveryStoredFieldAsStored) {
  Session s = session();
  const std::int64_t project = add_project(s, "Órarend");
  const std::int64_t other = add_project(s, "Másik");
  // Builds one INSERT from the given columns; id and name give ("id","name") VALUES (?,?). Names,
  // marks and parameters grow in the same loop and so stay in step. A column that is not given is
  // left to the table's default.
  const auto store = [&](const std::string& table, const ColumnValues& values) {
    std::string columns;
    std::string marks;
    std::vector<Value> params;
    for (const auto& [name, value] : values) {
      columns += (columns.empty() ? "\"" : ",\"") + name + "\"";
      marks += marks.empty() ? "?" : ",?";
      params.push_back(value);
    }
    s.execute_unscoped_sql("INSERT INTO \"" + table + "\" (" + columns + ") VALUES (" + marks + ")", params);
  };
  const Value null;
  // Wraps the literal in a std::string so that Value takes its text alternative; the next lambda
  // does the same for integers through std::int64_t.
  const auto text = [](const char* t) { return Value(std::string(t)); };
  const auto whole = [](std::int64_t n) { return Value(n); };
  const std::string long_note = "Árvíztűrő tükörfúrógép\nmásodik sor 📅";

  // parent_class_id is 2^53 + 1, the first whole number a double cannot hold: read by way of a
  // double it would come back as 9007199254740992. The empty kreta_name and the student_count of 0
  // must both stay distinct from NULL.
  store("schedule_targets", {{"id", whole(7)},
                             {"school_year_workspace_id", year_},
                             {"workspace_id", project},
                             {"target_type", text("class")},
                             {"name", text("9.Á")},
                             {"kreta_name", text("")},
                             {"source_type", text("kreta")},
                             {"source_id", whole(-3)},
                             {"parent_class_id", whole(9007199254740993)},
                             {"target_category", text("osztály")},
                             {"student_count", whole(0)},
                             {"is_technical", whole(1)},
                             {"is_active", whole(0)},
                             {"raw_data_json", text(R"({"név": "9.Á"})")},
                             {"created_at", text("2026-09-01 08:15:30.000123")},
                             {"updated_at", text("2027-02-28 23:59:59")}});
  store("schedule_targets", {{"id", whole(8)},
                             {"school_year_workspace_id", year_},
                             {"workspace_id", project},
                             {"target_type", text("group")},
                             {"name", text("")},
                             {"kreta_name", text("9.Á angol haladó csoport")},
                             {"source_type", null},
                             {"source_id", null},
                             {"parent_class_id", null},
                             {"target_category", null},
                             {"student_count", null},
                             {"is_technical", whole(0)},
                             {"is_active", whole(1)},
                             {"raw_data_json", null},
                             {"created_at", text("2024-02-29T00:00:00.5")},
                             {"updated_at", text("2024-02-29 00:00:00.000000")}});
  store("schedule_targets", {{"id", whole(9)},
                             {"school_year_workspace_id", year_},
                             {"workspace_id", other},
                             {"target_type", text("class")},
                             {"name", text("10.B")},
                             {"kreta_name", text("10.B")},
                             {"is_technical", whole(0)},
                             {"is_active", whole(1)},
                             {"created_at", text("2026-09-01 08:00:00")},
                             {"updated_at", text("2026-09-01 08:00:00")}});
  // A card with every nullable column NULL and the other not-null texts empty; one with a value in each.
  store("timetable_lesson_cards", {{"id", whole(11)},
                                   {"school_year_workspace_id", year_},
                                   {"workspace_id", project},
                                   {"source_type", text("")},
                                   {"card_index", whole(0)},
                                   {"teacher_name", text("")},
                                   {"subject_name", text("")},
                                   {"weekly_hours", whole(2)},
                                   {"weekly_weight", whole(0)},
                                   {"lesson_length", whole(1)},
                                   {"default_week_type", text("")},
                                   {"frequency", text("")},
                                   {"week_assignment", text("")},
                                   {"is_locked", whole(0)},
                                   {"is_placed", whole(1)},
                                   {"created_at", text("2026-09-01 07:30:05")},
                                   {"updated_at", text("2024-02-29T23:59:59.5")}});
  // Holds real numbers where the card before has whole ones in the same columns. assignment_id and
  // parallel_block_id are NULL here as well, and group_name is empty, not NULL.
  store("timetable_lesson_cards", {{"id", whole(12)},
                                   {"school_year_workspace_id", year_},
                                   {"workspace_id", project},
                                   {"assignment_id", null},
                                   {"teacher_id", whole(41)},
                                   {"subject_id", whole(-1)},
                                   {"schedule_target_id", whole(7)},
                                   {"parallel_block_id", null},
                                   {"source_type", text("manual")},
                                   {"card_index", whole(3)},
                                   {"series_id", text("sorozat-ő-1")},
                                   {"teacher_name", text("Kovács Éva Mária Zsófia")},
                                   {"subject_name", text("Ének-zene")},
                                   {"class_name", text("9.Á")},
                                   {"group_name", text("")},
                                   {"preferred_room_id", whole(5)},
                                   {"preferred_room_name", text("Díszterem")},
                                   {"room_type", text("tornaterem")},
                                   {"weekly_hours", Value(0.5)},
                                   {"weekly_weight", Value(1.25)},
                                   {"lesson_length", Value(2.0)},
                                   {"default_week_type", text("A hét")},
                                   {"frequency", text("biweekly")},
                                   {"week_assignment", text("A")},
                                   {"is_locked", whole(1)},
                                   {"is_placed", whole(0)},
                                   {"note", Value(long_note)},
                                   {"source_row", whole(17)},
                                   {"source_column", text("Ö")},
                                   {"created_at", text("2026-09-01 08:15:30.000123")},
                                   {"updated_at", text("2031-12-31 00:00:01.000007")}});
  // Serves twice: it must not appear among the loaded cards, and placement 22 below points to it.
  store("timetable_lesson_cards", {{"id", whole(13)},
                                   {"school_year_workspace_id", year_},
                                   {"workspace_id", other},
                                   {"source_type", text("ttf")},
                                   {"card_index", whole(1)},
                                   {"teacher_name", text("Más Tanár")},
                                   {"subject_name", text("Fizika")},
                                   {"weekly_hours", Value(1.0)},
                                   {"weekly_weight", Value(1.0)},
                                   {"lesson_length", Value(1.0)},
                                   {"default_week_type", text("Minden héten")},
                                   {"frequency", text("weekly")},
                                   {"week_assignment", text("unassigned")},
                                   {"is_locked", whole(0)},
                                   {"is_placed", whole(0)},
                                   {"created_at", text("2026-09-01 08:00:00")},
                                   {"updated_at", text("2026-09-01 08:00:00")}});
  // The placement's own target is 8 while its card's target is 7, so mixing up the two columns
  // would show.
  store("timetable_placements", {{"id", whole(21)},
                                 {"school_year_workspace_id", year_},
                                 {"workspace_id", project},
                                 {"lesson_card_id", whole(12)},
                                 {"schedule_target_id", whole(8)},
                                 {"week_type", text("A hét")},
                                 {"day", text("Csütörtök")},
                                 {"period", whole(0)},
                                 {"room_name", text("")},
                                 {"validity_start", text("2026-09-01")},
                                 {"validity_end", text("2027-06-20")},
                                 {"created_at", text("2026-09-01 08:15:30.1")},
                                 {"updated_at", text("2026-09-01T08:15:31")}});
  // Its workspace_id is that of the loaded project, so a filter on the placement's project alone
  // would let it through; the card's project has to count too.
  store("timetable_placements", {{"id", whole(22)},
                                 {"school_year_workspace_id", year_},
                                 {"workspace_id", project},
                                 {"lesson_card_id", whole(13)},  // another project's card
                                 {"week_type", text("Minden héten")},
                                 {"day", text("Hétfő")},
                                 {"period", whole(1)},
                                 {"created_at", text("2026-09-01 08:00:00")},
                                 {"updated_at", text("2026-09-01 08:00:00")}});
  store("timetable_placements", {{"id", whole(23)},
                                 {"school_year_workspace_id", year_},
                                 {"workspace_id", project},
                                 {"lesson_card_id", whole(11)},
                                 {"schedule_target_id", null},
                                 {"week_type", text("")},
                                 {"day", text("Péntek")},
                                 {"period", whole(-2)},
                                 {"room_name", text("Ő-12")},
                                 {"validity_start", null},
                                 {"validity_end", null},
                                 {"created_at", text("2026-09-01 08:00:00.999999")},
                                 {"updated_at", text("2026-09-01 08:00:00.000001")}});
  s.commit();

  ScheduleTarget class_target;
  class_target.id = 7;
  class_target.school_year_workspace_id = year_;
  class_target.workspace_id = project;
  class_target.target_type = "class";
  class_target.name = "9.Á";
  class_target.kreta_name = "";
  class_target.source_type = "kreta";
  class_target.source_id = -3;
  class_target.parent_class_id = 9007199254740993;
  class_target.target_category = "osztály";
  class_target.student_count = 0;
  class_target.is_technical = true;
  class_target.is_active = false;
  class_target.raw_data_json = R"({"név": "9.Á"})";
  // The last number of a DateTime counts microseconds, so the stored .000123 becomes 123.
  class_target.created_at = DateTime{{2026, 9, 1}, 8, 15, 30, 123};
  class_target.updated_at = DateTime{{2027, 2, 28}, 23, 59, 59, 0};
  // Columns stored as NULL are not set here; the comparison relies on the struct starting out with
  // them empty.
  ScheduleTarget group_target;
  group_target.id = 8;
  group_target.school_year_workspace_id = year_;
  group_target.workspace_id = project;
  group_target.target_type = "group";
  group_target.name = "";
  group_target.kreta_name = "9.Á angol haladó csoport";
  group_target.is_technical = false;
  group_target.is_active = true;
  // A short fraction is filled up on the right: .5 means 500000 microseconds, not 5.
  group_target.created_at = DateTime{{2024, 2, 29}, 0, 0, 0, 500000};
  group_target.updated_at = DateTime{{2024, 2, 29}, 0, 0, 0, 0};

  TimetableLessonCard bare;
  bare.id = 11;
  bare.school_year_workspace_id = year_;
  bare.workspace_id = project;
  bare.source_type = "";
  bare.card_index = 0;
  bare.teacher_name = "";
  bare.subject_name = "";
  // Stored as the whole number 2 and expected as a double; the flags below were likewise stored as
  // 0 and 1.
  bare.weekly_hours = 2.0;
  bare.weekly_weight = 0.0;
  bare.lesson_length = 1.0;
  bare.default_week_type = "";
  bare.frequency = "";
  bare.week_assignment = "";
  bare.is_locked = false;
  bare.is_placed = true;
  bare.created_at = DateTime{{2026, 9, 1}, 7, 30, 5, 0};
  bare.updated_at = DateTime{{2024, 2, 29}, 23, 59, 59, 500000};
  TimetableLessonCard full;
  full.id = 12;
  full.school_year_workspace_id = year_;
  full.workspace_id = project;
  full.teacher_id = 41;
  full.subject_id = -1;
  full.schedule_target_id = 7;
  full.source_type = "manual";
  full.card_index = 3;
  full.series_id = "sorozat-ő-1";
  full.teacher_name = "Kovács Éva Mária Zsófia";
  full.subject_name = "Ének-zene";
  full.class_name = "9.Á";
  full.group_name = "";
  full.preferred_room_id = 5;
  full.preferred_room_name = "Díszterem";
  full.room_type = "tornaterem";
  full.weekly_hours = 0.5;
  full.weekly_weight = 1.25;
  full.lesson_length = 2.0;
  full.default_week_type = "A hét";
  full.frequency = "biweekly";
  full.week_assignment = "A";
  full.is_locked = true;
  full.is_placed = false;
  full.note = long_note;
  full.source_row = 17;
  full.source_column = "Ö";
  full.created_at = DateTime{{2026, 9, 1}, 8, 15, 30, 123};
  full.updated_at = DateTime{{2031, 12, 31}, 0, 0, 1, 7};

  TimetablePlacement dated;
  dated.id = 21;
  dated.school_year_workspace_id = year_;
  dated.workspace_id = project;
  dated.lesson_card_id = 12;
  dated.schedule_target_id = 8;
  dated.week_type = "A hét";
  dated.day = "Csütörtök";
  dated.period = 0;
  dated.room_name = "";
  // The validity dates stay text in the struct, unlike created_at and updated_at, which are
  // parsed.
  dated.validity_start = "2026-09-01";
  dated.validity_end = "2027-06-20";
  dated.created_at = DateTime{{2026, 9, 1}, 8, 15, 30, 100000};
  dated.updated_at = DateTime{{2026, 9, 1}, 8, 15, 31, 0};
  TimetablePlacement undated;
  undated.id = 23;
  undated.school_year_workspace_id = year_;
  undated.workspace_id = project;
  undated.lesson_card_id = 11;
  undated.week_type = "";
  undated.day = "Péntek";
  undated.period = -2;
  undated.room_name = "Ő-12";
  undated.created_at = DateTime{{2026, 9, 1}, 8, 0, 0, 999999};
  undated.updated_at = DateTime{{2026, 9, 1}, 8, 0, 0, 1};

  // A new session, so that the load depends on the committed rows and not on anything the writing
  // session may hold.
  Session reader = session();
  const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(reader, project);
  // Column by column, so that a difference names its column.
  const auto columns = [](const auto& rows) {
    // Turns each struct into pairs of column name and shown text, by the same to_values on both
    // sides. The lambda is generic because the three vectors hold different types.
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& row : rows) {
      auto& cells = out.emplace_back();
      for (const auto& [name, value] : to_values(row)) cells.emplace_back(name, shown(value));
    }
    return out;
  };
  // The expected rows stand in order of id, so these comparisons also fix the order in which the
  // snapshot lists them.
  EXPECT_EQ(columns(snapshot.cards), columns(std::vector{bare, full}));
  EXPECT_EQ(columns(snapshot.placements), columns(std::vector{dated, undated}));
  EXPECT_EQ(columns(snapshot.targets), columns(std::vector{class_target, group_target}));
  // Comparing the structs themselves can catch what the text hides, such as a double that differs
  // only after the sixth decimal.
  EXPECT_TRUE(snapshot.cards == (std::vector{bare, full}));
  EXPECT_TRUE(snapshot.placements == (std::vector{dated, undated}));
  EXPECT_TRUE(snapshot.targets == (std::vector{class_target, group_target}));
}

}  // namespace
}  // namespace dorvas
