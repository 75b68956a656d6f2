/*
 * Checks the computation of timetable conflicts on small schools built in memory. A test takes the
 * base snapshot, adds cards and then placements to it, runs the computation and compares the rows
 * with the expected ones, often down to text, key and order. Further tests cover the rule that
 * forgives a lesson shared by parallel groups, the refusal of overcrowded slots, and the kept
 * result that is updated after one edit. Targets must have their final names before cards are
 * added, since a card copies its class name from its target at that moment.
 */
#include "app/services/timetable/conflicts/conflict_compute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/services/timetable/vocabulary/name_spellings.h"
#include "tests/support/process_cpu_time.h"

namespace dorvas {
namespace {

// A small project: class 9.A (id 1) with its linked groups 9.A angol (2) and 9.A német (3), a
// teacher "Példa Ede" and "Minta Mari", subjects and rooms known to the master sets.
TimetableConflictSnapshot base_snapshot() {
  TimetableConflictSnapshot s;
  s.project_id = 7;
  // The master sets hold names in canonical form, so a name a test adds has to go through the same
  // folding. A name used by a card but absent here brings an extra row, which breaks the tests
  // that expect an exact list.
  s.master_sets.teachers = {canonical("Példa Ede"), canonical("Minta Mari")};
  s.master_sets.subjects = {canonical("Angol"), canonical("Német"), canonical("Matematika")};
  s.master_sets.rooms = {canonical("101"), canonical("102")};
  s.master_sets.classes = {canonical("9.A")};
  s.master_sets.groups = {canonical("9.A angol"), canonical("9.A német")};
  const auto target = [](std::int64_t id, std::string type, std::string name) {
    ScheduleTarget t;
    t.id = id;
    t.workspace_id = 7;
    t.target_type = std::move(type);
    t.name = name;
    t.kreta_name = name;
    return t;
  };
  s.targets = {target(1, "class", "9.A"), target(2, "split_group", "9.A angol"),
               target(3, "split_group", "9.A német")};
  const auto link = [](std::int64_t id, std::int64_t group, std::int64_t klass) {
    ScheduleTargetClassLink l;
    l.id = id;
    l.schedule_target_id = group;
    l.class_target_id = klass;
    l.relation_type = "auto";
    return l;
  };
  // Groups 2 and 3 both belong to class 1. This is why lessons of the two groups in one slot can
  // give class-view rows even though their targets differ.
  s.links = {link(1, 2, 1), link(2, 3, 1)};
  return s;
}

// The returned reference points into the vector and lasts only until the next card is added, so
// callers change the card at once or take it from the list again later.
TimetableLessonCard& add_card(TimetableConflictSnapshot& s, std::int64_t id, std::int64_t target,
                              std::string teacher = "Példa Ede", std::string subject = "Matematika") {
  TimetableLessonCard card;
  card.id = id;
  card.workspace_id = 7;
  card.schedule_target_id = target;
  card.teacher_name = std::move(teacher);
  card.subject_name = std::move(subject);
  // The class name comes from the target's kreta_name, for groups as well. A target id that isn't
  // in the snapshot leaves it unset, and renaming a target later doesn't reach cards already
  // added.
  for (const ScheduleTarget& t : s.targets) {
    if (t.id == target) card.class_name = t.kreta_name;
  }
  s.cards.push_back(card);
  return s.cards.back();
}

// The defaults put every placement on Monday, third period, room 101, every week, so two cards
// placed without further arguments meet and clash in the room too. A case that wants no room clash
// has to pass another room. The returned reference lasts until the next placement is added.
TimetablePlacement& place(TimetableConflictSnapshot& s, std::int64_t id, std::int64_t card,
                          std::string week_type = "Minden héten", std::string room = "101",
                          std::int64_t period = 3, std::string day = "Hétfő") {
  TimetablePlacement p;
  p.id = id;
  p.workspace_id = 7;
  p.lesson_card_id = card;
  p.week_type = std::move(week_type);
  p.day = std::move(day);
  p.period = period;
  p.room_name = std::move(room);
  s.placements.push_back(p);
  return s.placements.back();
}

// Either identity may be missing, so a case can build a member with an education id alone, with
// both, or with neither.
TargetMembership member(std::int64_t id, std::int64_t target, std::optional<std::string> education_id,
                        std::optional<std::int64_t> student = std::nullopt) {
  TargetMembership m;
  m.id = id;
  m.schedule_target_id = target;
  m.education_id = std::move(education_id);
  m.student_id = student;
  return m;
}

// Severity and title are left out because the test looks them up by type in kTitles.
struct ExpectedConflict {
  std::string type;
  std::optional<std::int64_t> card;
  std::optional<std::int64_t> placement;
  std::optional<std::string> key;
  std::string description;
};

// One line per row, with "-" for a missing card, placement or key, so a failed comparison shows
// which row differs. No rows give an empty string. Severity and title aren't printed, so equal
// texts alone don't prove equal rows.
std::string describe(const std::vector<ConflictRow>& rows) {
  std::string out;
  for (const ConflictRow& row : rows) {
    out += row.conflict_type + " card=" + (row.lesson_card_id ? std::to_string(*row.lesson_card_id) : "-") +
           " placement=" + (row.placement_id ? std::to_string(*row.placement_id) : "-") +
           " key=" + row.related_key.value_or("-") + " | " + row.description + "\n";
  }
  return out;
}

struct ConflictCase {
  std::string name;
  std::function<void(TimetableConflictSnapshot&)> build;
  std::vector<ExpectedConflict> rows;
};

// The severity and title that belong to each type the case table uses. The lookup uses at(), which
// throws for an unknown type, so a case with a new type needs an entry here first.
const std::map<std::string, std::pair<std::string, std::string>> kTitles = {
    {"teacher_collision", {"Kritikus", "Tanári ütközés"}},
    {"target_collision", {"Kritikus", "Órarendi cél ütközés"}},
    {"room_collision", {"Kritikus", "Teremütközés"}},
    {"weekly_hours_mismatch", {"Kritikus", "Heti óraszám eltérés"}},
    {"target_parent_missing", {"Figyelmeztetés", "Csoport osztályhoz rendelhető lenne"}},
    {"parallel_block_time_mismatch", {"Figyelmeztetés", "Párhuzamos blokk eltérő idősávban"}},
    {"student_collision", {"Kritikus", "Tanulói ütközés"}},
    {"class_view_possible_student_overlap", {"Figyelmeztetés", "Lehetséges tanulói átfedés"}},
};

// Two default cards of class 9.A have the same teacher, subject and class, so both halves of the
// text are equal and one string serves the collision rows of such a pair.
const std::string kSides = "Példa Ede - Matematika (9.A); Példa Ede - Matematika (9.A)";

TEST(ConflictComputeTest, EdgeCasesGiveExactlyTheseRows) {
  const std::vector<ConflictCase> cases = {
      {"every-week pair of one teacher keyed A, two rows",
       [](TimetableConflictSnapshot& s) {
         // Two every-week lessons meet in both weeks, but the kinds report it differently: the
         // teacher collision comes once, keyed A, while the class view gives rows for A and again
         // for B. That makes two teacher rows and four class-view rows.
         add_card(s, 10, 1);
         add_card(s, 11, 1);
         s.cards[1].schedule_target_id = 2;  // another target, so only the teacher and room clash
         s.cards[1].class_name.reset();
         s.cards[1].group_name = "9.A angol";
         // The higher id is filed first on purpose. Collision rows and keys put 118 before 240 all
         // the same, whereas the class-view rows follow the filing order and begin with 240.
         place(s, 240, 11);
         place(s, 118, 10, "Minden héten", "102");
       },
       {{"teacher_collision", 10, 118, "A|Hétfő|3|pelda ede|118|240",
         "Példa Ede - Matematika (9.A); Példa Ede - Matematika (9.A angol)"},
        {"teacher_collision", 11, 240, "A|Hétfő|3|pelda ede|118|240",
         "Példa Ede - Matematika (9.A); Példa Ede - Matematika (9.A angol)"},
        // without memberships the class sees its group's lesson beside its own
        {"class_view_possible_student_overlap", 11, 240,
         R"({"card_ids": [10, 11], "class_target_id": 1, "day": "Hétfő", "period": 3, "placement_ids": [118, 240], "week": "A"})",
         "A(z) 9.A osztálynézetben több kapcsolt csoport órája ugyanarra az időpontra került. Tanulói "
         "csoporttagság-import nélkül nem dönthető el biztosan, hogy ez valódi ütközés-e. Érintett órák: "
         "Matematika (9.A angol); Matematika (9.A)."},
        {"class_view_possible_student_overlap", 10, 118,
         R"({"card_ids": [10, 11], "class_target_id": 1, "day": "Hétfő", "period": 3, "placement_ids": [118, 240], "week": "A"})",
         "A(z) 9.A osztálynézetben több kapcsolt csoport órája ugyanarra az időpontra került. Tanulói "
         "csoporttagság-import nélkül nem dönthető el biztosan, hogy ez valódi ütközés-e. Érintett órák: "
         "Matematika (9.A angol); Matematika (9.A)."},
        {"class_view_possible_student_overlap", 11, 240,
         R"({"card_ids": [10, 11], "class_target_id": 1, "day": "Hétfő", "period": 3, "placement_ids": [118, 240], "week": "B"})",
         "A(z) 9.A osztálynézetben több kapcsolt csoport órája ugyanarra az időpontra került. Tanulói "
         "csoporttagság-import nélkül nem dönthető el biztosan, hogy ez valódi ütközés-e. Érintett órák: "
         "Matematika (9.A angol); Matematika (9.A)."},
        {"class_view_possible_student_overlap", 10, 118,
         R"({"card_ids": [10, 11], "class_target_id": 1, "day": "Hétfő", "period": 3, "placement_ids": [118, 240], "week": "B"})",
         "A(z) 9.A osztálynézetben több kapcsolt csoport órája ugyanarra az időpontra került. Tanulói "
         "csoporttagság-import nélkül nem dönthető el biztosan, hogy ez valódi ütközés-e. Érintett órák: "
         "Matematika (9.A angol); Matematika (9.A)."}}},
      {"Hét A and Hét B of one card do not collide",
       [](TimetableConflictSnapshot& s) {
         add_card(s, 10, 1);
         place(s, 1, 10, "Hét A");
         // The spelling "hét-b" has to be read as week B. Taken for week A or for every week, it
         // would meet the first placement in the same slot and room.
         place(s, 2, 10, "hét-b");
       },
       {}},
      {"every week against Hét B collides keyed B, on target and room too",
       [](TimetableConflictSnapshot& s) {
         // The lessons share only week B, so the key begins with B. After it come day, period, the
         // thing shared and the two placement ids in ascending order; the thing shared is the
         // folded teacher name, target id 1 or room 101.
         add_card(s, 10, 1);
         add_card(s, 11, 1);
         place(s, 1, 10);
         place(s, 2, 11, "Hét B");
       },
       {{"teacher_collision", 10, 1, "B|Hétfő|3|pelda ede|1|2", kSides},
        {"teacher_collision", 11, 2, "B|Hétfő|3|pelda ede|1|2", kSides},
        {"target_collision", 10, 1, "B|Hétfő|3|1|1|2", kSides},
        {"target_collision", 11, 2, "B|Hétfő|3|1|1|2", kSides},
        {"room_collision", 10, 1, "B|Hétfő|3|101|1|2", kSides},
        {"room_collision", 11, 2, "B|Hétfő|3|101|1|2", kSides}}},
      {"touching validity ranges do not overlap",
       [](TimetableConflictSnapshot& s) {
         add_card(s, 10, 1);
         add_card(s, 11, 1);
         TimetablePlacement& first = place(s, 1, 10);
         // One range ends on the day the other begins, written with dots here and with hyphens
         // there. Compared as plain text, "2027-02-01" sorts before "2027.02.01" and the ranges
         // would seem to overlap, so the dates must be brought to one form first. The end day
         // itself no longer counts.
         first.validity_start = "2026.09.01";
         first.validity_end = "2027.02.01";
         TimetablePlacement& second = place(s, 2, 11);
         second.validity_start = "2027-02-01";
         second.validity_end = "2027.07.01";
       },
       {}},
      {"a shared block lesson in one room is forgiven; in two rooms only the teacher clashes",
       [](TimetableConflictSnapshot& s) {
         ParallelBlock block;
         block.id = 5;
         block.name = "9.A nyelv";
         s.blocks = {block};
         // Cards 10 and 11 are one lesson for two groups: same block, teacher, subject and room,
         // so neither the teacher nor the room gives a row. Cards 12 and 13 differ from that
         // pattern by their rooms, 101 and 102, which is enough to bring the teacher collision
         // back.
         add_card(s, 10, 2).parallel_block_id = 5;
         add_card(s, 11, 3).parallel_block_id = 5;
         add_card(s, 12, 2, "Minta Mari").parallel_block_id = 5;
         add_card(s, 13, 3, "Minta Mari").parallel_block_id = 5;
         place(s, 1, 10);
         place(s, 2, 11);
         place(s, 3, 12, "Minden héten", "101", 4, "Kedd");
         place(s, 4, 13, "Minden héten", "102", 4, "Kedd");
       },
       {{"teacher_collision", 12, 3, "A|Kedd|4|minta mari|3|4",
         "Minta Mari - Matematika (9.A angol); Minta Mari - Matematika (9.A német)"},
        {"teacher_collision", 13, 4, "A|Kedd|4|minta mari|3|4",
         "Minta Mari - Matematika (9.A angol); Minta Mari - Matematika (9.A német)"}}},
      {"every week and week A against two hours",
       [](TimetableConflictSnapshot& s) {
         TimetableTeachingAssignment assignment;
         assignment.id = 4;
         assignment.teacher_name = "Példa Ede";
         assignment.subject_name = "Matematika";
         assignment.schedule_target_id = 1;
         assignment.weekly_hours = 2;
         s.assignments = {assignment};
         // The every-week placement counts 1 hour and the week-A one 0.5, together 1.5 against the
         // 2 assigned. Periods 1 and 2 keep the lessons from colliding, so the hours row stands
         // alone. It names no card or placement, and its key is the assignment id.
         add_card(s, 10, 1).assignment_id = 4;
         add_card(s, 11, 1).assignment_id = 4;
         place(s, 1, 10, "Minden héten", "101", 1);
         place(s, 2, 11, "Hét A", "101", 2);
       },
       {{"weekly_hours_mismatch", std::nullopt, std::nullopt, "4",
         "Példa Ede - Matematika (9.A): TTF 2 óra, elhelyezve 1.5 óra."}}},
      {"a group named after a class without links",
       [](TimetableConflictSnapshot& s) {
         s.links.clear();
         s.targets[0].kreta_name = "1.A";
         s.master_sets.classes = {canonical("1.A")};
         s.targets[1].kreta_name = "11.A angol";
         // Without the new name in the group list the card would also get a row for a target that
         // can't be exported. The card is never placed, so the expected row has no placement.
         s.master_sets.groups.insert(canonical("11.A angol"));
         add_card(s, 10, 2, "Példa Ede", "Angol");
       },
       {{"target_parent_missing", 10, std::nullopt, "2",
         "A csoport neve alapján osztályhoz köthető lenne, de nincs hozzárendelve: 11.A angol"}}},
      {"a group marked as having no class is left alone",
       [](TimetableConflictSnapshot& s) {
         s.links.clear();
         // The name 9.A angol still contains the name of class 9.A and no link is left; the state
         // in the raw data is what keeps the warning away.
         s.targets[1].raw_data_json = R"({"class_relationship_state": "none"})";
         add_card(s, 10, 2, "Példa Ede", "Angol");
       },
       {}},
      {"with memberships a target meeting itself is a target clash, not a student clash",
       [](TimetableConflictSnapshot& s) {
         // Both lessons have the same target, hence the same two students. Reporting them as
         // student collisions as well would say the same thing twice, so only the target rows are
         // expected.
         s.memberships = {member(1, 1, "7001"), member(2, 1, "7002")};
         add_card(s, 10, 1);
         add_card(s, 11, 1, "Minta Mari");
         place(s, 1, 10, "Minden héten", "101");
         place(s, 2, 11, "Minden héten", "102");
       },
       {{"target_collision", 10, 1, "A|Hétfő|3|1|1|2",
         "Példa Ede - Matematika (9.A); Minta Mari - Matematika (9.A)"},
        {"target_collision", 11, 2, "A|Hétfő|3|1|1|2",
         "Példa Ede - Matematika (9.A); Minta Mari - Matematika (9.A)"}}},
      {"a shared student of two targets, once per week key; a cleared student still counts",
       [](TimetableConflictSnapshot& s) {
         // the second membership's student row was cleared: its education id identifies the member
         s.memberships = {member(1, 1, "7001", 55), member(2, 2, "7001"), member(3, 3, std::nullopt)};
         // Student 7001 is in targets 1 and 2, which gives a row for each of two lessons in each
         // of two weeks, four in all. Group 2 is linked to class 9.A, yet no class-view row
         // appears: with memberships known the real overlap is reported instead of the possible
         // one. The third member has no identity and matches nobody.
         add_card(s, 10, 1);
         add_card(s, 11, 2, "Minta Mari", "Angol");
         place(s, 5, 11, "Minden héten", "102");
         place(s, 6, 10, "Minden héten", "101");
       },
       {{"student_collision", 11, 5,
         R"({"card_ids": [10, 11], "day": "Hétfő", "period": 3, "placement_ids": [5, 6], "week": "A"})",
         "Azonos tanuló két órarendi cél óráján szerepel ugyanabban az idősávban: 9.A angol és 9.A."},
        {"student_collision", 10, 6,
         R"({"card_ids": [10, 11], "day": "Hétfő", "period": 3, "placement_ids": [5, 6], "week": "A"})",
         "Azonos tanuló két órarendi cél óráján szerepel ugyanabban az idősávban: 9.A angol és 9.A."},
        {"student_collision", 11, 5,
         R"({"card_ids": [10, 11], "day": "Hétfő", "period": 3, "placement_ids": [5, 6], "week": "B"})",
         "Azonos tanuló két órarendi cél óráján szerepel ugyanabban az idősávban: 9.A angol és 9.A."},
        {"student_collision", 10, 6,
         R"({"card_ids": [10, 11], "day": "Hétfő", "period": 3, "placement_ids": [5, 6], "week": "B"})",
         "Azonos tanuló két órarendi cél óráján szerepel ugyanabban az idősávban: 9.A angol és 9.A."}}},
      {"two groups of one block in one slot give no class-view row",
       [](TimetableConflictSnapshot& s) {
         // The snapshot holds no block with id 5; the equal id on both cards is enough to treat
         // the groups as taught in parallel.
         add_card(s, 10, 2, "Példa Ede", "Angol").parallel_block_id = 5;
         add_card(s, 11, 3, "Minta Mari", "Német").parallel_block_id = 5;
         place(s, 1, 10, "Hét A", "101");
         place(s, 2, 11, "Hét A", "102");
       },
       {}},
      {"two groups of a block in different slots",
       [](TimetableConflictSnapshot& s) {
         ParallelBlock block;
         block.id = 5;
         block.name = "9.A nyelv";
         s.blocks = {block};
         ParallelBlockItem a, b, c;
         a.id = 1, a.parallel_block_id = 5, a.schedule_target_id = 2;
         b.id = 2, b.parallel_block_id = 5, b.schedule_target_id = 3;
         c.id = 3, c.parallel_block_id = 9, c.schedule_target_id = 1;  // a block that is gone
         s.block_items = {a, b, c};
         // The cards carry no block id here: the block items tie groups 2 and 3 to block 5. Their
         // lessons are in periods 1 and 2, so the block is reported once, keyed by its id and
         // without a card. The item of block 9 must neither give a row nor disturb the others.
         add_card(s, 10, 2, "Példa Ede", "Angol");
         add_card(s, 11, 3, "Minta Mari", "Német");
         place(s, 1, 10, "Hét A", "101", 1);
         place(s, 2, 11, "Hét A", "102", 2);
       },
       {{"parallel_block_time_mismatch", std::nullopt, std::nullopt, "5",
         "Az azonos párhuzamos blokkba tartozó csoportok nem ugyanabban az idősávban vannak: 9.A nyelv. "
         "Érintett csoportok: 9.A angol, 9.A német."}}},
  };
  for (const ConflictCase& c : cases) {
    // A fresh school for every case, so changed links, targets or master sets don't leak into the
    // next one.
    TimetableConflictSnapshot s = base_snapshot();
    c.build(s);
    const TimetableConflictResult result = compute_timetable_conflicts(s);
    std::vector<ConflictRow> expected;
    for (const ExpectedConflict& row : c.rows) {
      const auto [severity, title] = kTitles.at(row.type);
      expected.push_back({severity, row.type, title, row.description, row.card, row.placement, row.key});
    }
    // The texts are compared for a readable failure, the rows themselves for the severity and
    // title that the texts leave out. Both comparisons also fix the order of the rows.
    EXPECT_EQ(describe(result.conflicts), describe(expected)) << c.name;
    EXPECT_EQ(result.conflicts, expected) << c.name;
  }
}

TEST(ConflictComputeTest, SharedBlockLessonInOneRoomGivesNoRowAtAll) {
  TimetableConflictSnapshot s = base_snapshot();
  // Groups 2 and 3 share the teacher, subject, room and block in one slot, so the teacher, the
  // room and the class view all have to stay silent. Comparing with an empty text prints whatever
  // row does appear.
  add_card(s, 10, 2, "Minta Mari").parallel_block_id = 5;
  add_card(s, 11, 3, "Minta Mari").parallel_block_id = 5;
  place(s, 3, 10, "Minden héten", "101", 4, "Kedd");
  place(s, 4, 11, "Minden héten", "101", 4, "Kedd");
  EXPECT_EQ(describe(compute_timetable_conflicts(s).conflicts), "");
}

TEST(ConflictComputeTest, CardAndRoomChecksWithTheirTextsSeveritiesAndFindings) {
  TimetableConflictSnapshot s = base_snapshot();
  // The new targets are copies of base ones with a single trait changed each, apart from id and
  // name: a type the check doesn't know, the technical flag, and the inactive flag.
  ScheduleTarget unknown_kind = s.targets[0];
  unknown_kind.id = 4;
  unknown_kind.target_type = "evfolyam";
  unknown_kind.kreta_name = "9. évfolyam";
  ScheduleTarget technical = s.targets[1];
  technical.id = 5;
  technical.kreta_name = "Ügyelet";
  technical.is_technical = true;
  ScheduleTarget inactive = s.targets[0];
  inactive.id = 6;
  inactive.kreta_name = "10.B";
  inactive.is_active = false;
  s.targets.push_back(unknown_kind);
  s.targets.push_back(technical);
  s.targets.push_back(inactive);
  s.links.clear();
  // Target 6 exists but is inactive, and the card is reported as having no target. The empty
  // teacher counts as unknown too, which is why that row's text ends right after the colon.
  TimetableLessonCard& stranger = add_card(s, 1, 6, "", "Rajz");
  stranger.class_name = "10.B";
  // No target has id 99 and the class name is cleared, so the row's text falls back to the
  // subject, Angol, while the finding for the same card carries an empty name.
  TimetableLessonCard& nameless = add_card(s, 2, 99, "Példa Ede", "Angol");
  nameless.class_name.reset();
  add_card(s, 3, 4);
  add_card(s, 4, 5);
  s.targets[0].kreta_name = "9.C";  // a class the KRÉTA list does not know
  add_card(s, 5, 1);
  // A room of nothing but spaces counts as missing, not as an unknown room.
  place(s, 7, 3, "Minden héten", " ");
  // "Szünet" is no week in which this lesson could meet another: cards 3 and 4 have the same
  // teacher, day and period, and still no teacher collision is expected.
  place(s, 8, 4, "Szünet", "Tornaterem");
  // Card 77 isn't in the snapshot, so its placement is passed over altogether: no unknown-room
  // row, and no room collision with placement 8 in the same slot.
  place(s, 9, 77, "Minden héten", "Tornaterem");  // a card of another project

  const TimetableConflictResult result = compute_timetable_conflicts(s);
  const std::vector<ConflictRow> expected = {
      {"Kritikus", "unknown_teacher", "Ismeretlen tanár",
       "A tanár nincs a TTF-ből vagy a helyi tanártörzsből ismert tanárok között: ", 1, std::nullopt,
       std::nullopt},
      {"Kritikus", "unknown_subject", "Ismeretlen tantárgy",
       "A tantárgy nincs a KRÉTA tantárgy törzsben: Rajz", 1, std::nullopt, std::nullopt},
      {"Kritikus", "missing_schedule_target", "Hiányzó órarendi cél",
       "Az órakártya nem kapcsolódik KRÉTA-ból importált osztályhoz vagy csoporthoz: 10.B.", 1, std::nullopt,
       std::nullopt},
      {"Kritikus", "missing_schedule_target", "Hiányzó órarendi cél",
       "Az órakártya nem kapcsolódik KRÉTA-ból importált osztályhoz vagy csoporthoz: Angol.", 2, std::nullopt,
       std::nullopt},
      {"Kritikus", "non_exportable_schedule_target", "Nem exportálható órarendi cél",
       "Ismeretlen órarendi cél típus: 9. évfolyam", 3, std::nullopt, std::nullopt},
      {"Kritikus", "non_exportable_schedule_target", "Nem exportálható órarendi cél",
       "A csoport nincs a KRÉTA csoportlistában: Ügyelet", 4, std::nullopt, std::nullopt},
      {"Figyelmeztetés", "technical_target_scheduled", "Technikai csoport órarendben",
       "Technikai csoporthoz készült órakártya: Ügyelet", 4, std::nullopt, std::nullopt},
      {"Kritikus", "non_exportable_schedule_target", "Nem exportálható órarendi cél",
       "Az osztály nincs a KRÉTA osztálylistában: 9.C", 5, std::nullopt, std::nullopt},
      {"Kritikus", "missing_room", "Hiányzó helyiség", "Elhelyezett óránál kötelező a helyiség.", 3, 7,
       std::nullopt},
      {"Kritikus", "unknown_room", "Ismeretlen helyiség",
       "A helyiség nincs a KRÉTA terem törzsben: Tornaterem", 4, 8, std::nullopt},
  };
  EXPECT_EQ(result.conflicts, expected) << describe(result.conflicts);
  // Findings accompany only some of the rows: the missing targets and the names absent from the
  // class and group lists. The target of unknown type, 9. évfolyam, gives a row but no finding.
  const std::vector<TimetableConflictFinding> findings = {
      {"timetable_conflict_missing_schedule_target", "10.B"},
      {"timetable_conflict_missing_schedule_target", ""},
      {"timetable_conflict_non_exportable_schedule_target", "Ügyelet"},
      {"timetable_conflict_non_exportable_schedule_target", "9.C"},
  };
  EXPECT_EQ(result.findings, findings);
}

TEST(ConflictComputeTest, SharedLessonPairNeedsEveryCondition) {
  TimetableLessonCard left;
  left.id = 1;
  left.schedule_target_id = 2;
  left.parallel_block_id = 5;
  left.teacher_name = "Példa Ede";
  left.subject_name = "Angol";
  // The right card differs from the left only where a shared lesson must differ, in its id and
  // target, and in spellings that fold to the same teacher and subject.
  TimetableLessonCard right = left;
  right.id = 2;
  right.schedule_target_id = 3;
  right.teacher_name = "pelda-ede";
  right.subject_name = " ANGOL ";
  // An empty week type counts as every week, and an empty room equals a blank one, so the pair
  // holds although neither string is equal to its counterpart.
  EXPECT_TRUE(_parallel_shared_lesson_pair(left, right, "Minden héten", "", "", " "));
  // Each entry breaks one condition. The defaults, "weekly" and no room, match the left side, so a
  // false answer can come only from the change named.
  struct Change {
    std::string name;
    std::function<void(TimetableLessonCard&)> change;
    std::string right_week = "weekly";
    std::string right_room = "";
  };
  const std::vector<Change> changes = {
      {"no block", [](TimetableLessonCard& c) { c.parallel_block_id.reset(); }},
      {"other block", [](TimetableLessonCard& c) { c.parallel_block_id = 6; }},
      {"same card", [](TimetableLessonCard& c) { c.id = 1; }},
      {"same target", [](TimetableLessonCard& c) { c.schedule_target_id = 2; }},
      {"other teacher", [](TimetableLessonCard& c) { c.teacher_name = "Minta Mari"; }},
      {"other teacher id", [](TimetableLessonCard& c) { c.teacher_id = 9; }, "weekly"},
      {"other subject", [](TimetableLessonCard& c) { c.subject_name = "Német"; }},
      {"other frequency", [](TimetableLessonCard& c) { c.frequency = "alternating_week"; }},
      {"other weight", [](TimetableLessonCard& c) { c.weekly_weight = 0.5; }},
      {"other length", [](TimetableLessonCard& c) { c.lesson_length = 2; }},
      {"other week type", [](TimetableLessonCard&) {}, "Hét A"},
      {"other room", [](TimetableLessonCard&) {}, "weekly", "101"},
  };
  for (const Change& c : changes) {
    TimetableLessonCard changed = right;
    c.change(changed);
    TimetableLessonCard base = left;
    // Teacher ids are compared only when both cards have one. Without id 8 on the left, the right
    // card's id 9 would be ignored, the equal names would decide, and the pair would still hold.
    if (c.name == "other teacher id") base.teacher_id = 8;
    EXPECT_FALSE(_parallel_shared_lesson_pair(base, changed, "Minden héten", c.right_week, "", c.right_room))
        << c.name;
  }
  // Ids decide over names when both cards have one.
  TimetableLessonCard by_id = right;
  by_id.teacher_id = 8;
  TimetableLessonCard base = left;
  base.teacher_id = 8;
  // The names now disagree while both ids are 8, so the pair holds only if the ids outrank the
  // names.
  by_id.teacher_name = "Más Név";
  EXPECT_TRUE(_parallel_shared_lesson_pair(base, by_id, "Minden héten", "Minden héten", "101", "101"));
  // Two empty teacher names are equal as text but name no teacher, so they can't make a shared
  // lesson.
  TimetableLessonCard empty_teacher = left;
  empty_teacher.teacher_name = "";
  TimetableLessonCard empty_right = right;
  empty_right.teacher_name = "";
  EXPECT_FALSE(_parallel_shared_lesson_pair(empty_teacher, empty_right, "", "", "", ""));
}

// The computation forgives a teacher collision exactly when _parallel_shared_lesson_pair holds for the
// two lessons, whichever condition fails.
TEST(ConflictComputeTest, TeacherCollisionIsForgivenExactlyForASharedLessonPair) {
  // The change applies to the right-hand card; week and room belong to the placement and are given
  // separately. The defaults describe the same week and room as the left lesson.
  struct Case {
    std::string name;
    std::function<void(TimetableLessonCard&)> change;
    std::string right_week = "weekly";
    std::string right_room = "101";
  };
  const std::vector<Case> cases = {
      {"shared", [](TimetableLessonCard&) {}},
      {"no block", [](TimetableLessonCard& c) { c.parallel_block_id.reset(); }},
      {"other block", [](TimetableLessonCard& c) { c.parallel_block_id = 6; }},
      {"same target", [](TimetableLessonCard& c) { c.schedule_target_id = 2; }},
      {"other teacher id", [](TimetableLessonCard& c) { c.teacher_id = 9; }},
      {"same teacher id, other name", [](TimetableLessonCard& c) { c.teacher_id = 8; }},
      {"other subject", [](TimetableLessonCard& c) { c.subject_name = "Német"; }},
      {"other subject id", [](TimetableLessonCard& c) { c.subject_id = 4; }},
      {"other frequency", [](TimetableLessonCard& c) { c.frequency = "alternating_week"; }},
      {"other weight", [](TimetableLessonCard& c) { c.weekly_weight = 0.5; }},
      {"other length", [](TimetableLessonCard& c) { c.lesson_length = 2; }},
      {"other week type", [](TimetableLessonCard&) {}, "Hét A"},
      {"other room", [](TimetableLessonCard&) {}, "weekly", "102"},
      {"room in other case", [](TimetableLessonCard&) {}, "weekly", " 101 "},
  };
  for (const Case& c : cases) {
    TimetableConflictSnapshot s = base_snapshot();
    TimetableLessonCard& left = add_card(s, 10, 2, "Példa Ede", "Angol");
    // The left card is completed before the next one is added, because growing the list may move
    // the cards and leave this reference dangling.
    left.parallel_block_id = 5;
    left.teacher_id = 8;
    left.subject_id = 3;
    // The right card starts without a teacher id, so the names decide until a case sets one: 9
    // contradicts the left card's 8, and 8 confirms it.
    TimetableLessonCard& right = add_card(s, 11, 3, "pelda ede", " ANGOL ");
    right.parallel_block_id = 5;
    right.subject_id = 3;
    c.change(right);
    place(s, 1, 10, "Minden héten", "101");
    place(s, 2, 11, c.right_week, c.right_room);
    // The rule is asked with the same cards, weeks and rooms that the computation sees, so the two
    // answers can be compared for each case.
    const bool shared = _parallel_shared_lesson_pair(s.cards[0], s.cards[1], "Minden héten", c.right_week,
                                                     "101", c.right_room);
    const auto rows = compute_timetable_conflicts(s).conflicts;
    const auto teacher_rows = std::count_if(rows.begin(), rows.end(), [](const ConflictRow& row) {
      return row.conflict_type == "teacher_collision";
    });
    // An unforgiven pair gives two teacher rows, one per lesson. The collision itself goes by the
    // folded name: with ids 8 and 9 but equal names the rows still come. Other types are left
    // uncounted, since the same slot can bring room, target or class-view rows as well.
    EXPECT_EQ(teacher_rows, shared ? 0 : 2) << c.name << "\n" << describe(rows);
    // Ensures that the forgiven branch is really exercised; if the rule answered false for
    // everything, the count of two could hold throughout and the test would pass.
    if (c.name == "shared") {
      EXPECT_TRUE(shared);
    }
  }
}

TEST(ConflictComputeTest, HoursInShortestForm) {
  // Whole hours carry no decimal point and fractions no trailing zeros; the row about weekly hours
  // shows its numbers in this form, "2 óra" and "1.5 óra".
  EXPECT_EQ(conflict_hours_text(2), "2");
  EXPECT_EQ(conflict_hours_text(1.5), "1.5");
  EXPECT_EQ(conflict_hours_text(0), "0");
  EXPECT_EQ(conflict_hours_text(0.25), "0.25");
}

TEST(ConflictComputeTest, EveryLessonOfACrowdedClassViewSlotIsListedInFilingOrder) {
  TimetableConflictSnapshot s = base_snapshot();
  add_card(s, 10, 1);
  add_card(s, 11, 2, "Minta Mari", "Angol");
  add_card(s, 12, 3, "Kovács Béla", "Német");
  // The third teacher must be known, or an unknown_teacher row would spoil the exact count of two
  // below.
  s.master_sets.teachers.insert(canonical("Kovács Béla"));
  // The placements are filed as 3, 1, 2, unlike their ids, so filing order and id order can be
  // told apart. Rows and the list of lessons in the text follow the filing, 3 before 1, while the
  // ids inside the key are sorted.
  place(s, 3, 12, "Hét A", "101");
  place(s, 1, 10, "Hét A", "102");
  place(s, 2, 11, "Hét B", "101");  // week B: not in the week-A slot
  const auto rows = compute_timetable_conflicts(s).conflicts;
  ASSERT_EQ(rows.size(), 2u) << describe(rows);
  EXPECT_EQ(rows[0].placement_id, 3);
  EXPECT_EQ(rows[1].placement_id, 1);
  EXPECT_EQ(
      rows[0].related_key,
      R"({"card_ids": [10, 12], "class_target_id": 1, "day": "Hétfő", "period": 3, "placement_ids": [1, 3], "week": "A"})");
  EXPECT_NE(rows[0].description.find("Érintett órák: Német (9.A német); Matematika (9.A)."),
            std::string::npos);
}

// A slot holding more lessons of one key than a timetable can: one row per lesson and kind, naming how
// many others share the slot, instead of two per pair.
TEST(ConflictComputeTest, ASlotBeyondTheBoundGivesOneRowPerLesson) {
  TimetableConflictSnapshot s = base_snapshot();
  // All 21 lessons share teacher, target and room in one slot, one more than the bound of 20.
  // Pairs would give 210 pairs with two rows for three kinds, 1260 rows; per lesson it is 21 rows
  // for three kinds, 63.
  for (std::int64_t i = 1; i <= 21; ++i) {
    add_card(s, 100 + i, 1);
    place(s, i, 100 + i);
  }
  const auto rows = compute_timetable_conflicts(s).conflicts;
  ASSERT_EQ(rows.size(), 63u) << describe(rows);
  std::map<std::string, int> per_type;
  for (const ConflictRow& row : rows) ++per_type[row.conflict_type];
  EXPECT_EQ(per_type, (std::map<std::string, int>{
                          {"room_collision", 21}, {"target_collision", 21}, {"teacher_collision", 21}}));
  EXPECT_EQ(rows[0].conflict_type, "teacher_collision");
  EXPECT_EQ(rows[0].placement_id, 1);
  EXPECT_EQ(rows[0].lesson_card_id, 101);
  // Beyond the bound the key ends with the lesson's own placement id instead of a pair of ids, and
  // the text counts the 20 others without naming them.
  EXPECT_EQ(rows[0].related_key, "A|Hétfő|3|pelda ede|1");
  EXPECT_EQ(rows[0].description, "Példa Ede - Matematika (9.A); és további 20 óra ugyanebben az idősávban");
  // At the bound, the pairs as ever: 20 lessons, 190 pairs, two rows each, for each of the three kinds.
  s.cards.pop_back();
  s.placements.pop_back();
  EXPECT_EQ(compute_timetable_conflicts(s).conflicts.size(), 3u * 190u * 2u);
}

// A teacher or room named in another script is a name like any other: the same name in one slot twice is
// a collision, two different names are not, and a name the master data lack is unknown. Folded to Latin
// letters only, every such name had been the same empty name: never a collision, always known.
TEST(ConflictComputeTest, NamesInAnyScriptCollideAndAreKnownByThemselves) {
  // The expected map covers only the teacher and room types counted below, so an empty one doesn't
  // mean that the computation gives no rows at all.
  struct Case {
    std::string name;
    std::string first_teacher;
    std::string second_teacher;
    std::string second_room;
    std::vector<std::string> master_teachers;
    std::map<std::string, int> expected;  // conflict type -> rows
  };
  const std::vector<Case> cases = {
      {"one Cyrillic teacher twice",
       "Владимир Иванов",
       "Владимир Иванов",
       "102",
       {"Владимир Иванов"},
       {{"teacher_collision", 2}}},
      {"one Greek teacher in two spellings",
       "Ελένη Παπαδοπούλου",
       "ΕΛΈΝΗ ΠΑΠΑΔΟΠΟΎΛΟΥ",
       "102",
       {"Ελένη Παπαδοπούλου"},
       {{"teacher_collision", 2}}},
      {"two teachers of other scripts",
       "Владимир Иванов",
       "王小明",
       "102",
       {"Владимир Иванов", "王小明"},
       {}},
      {"a Chinese teacher the master data lack",
       "Владимир Иванов",
       "王小明",
       "102",
       {"Владимир Иванов"},
       {{"unknown_teacher", 1}}},
      {"one room named by a dash",
       "Példa Ede",
       "Minta Mari",
       "–",
       {"Példa Ede", "Minta Mari"},
       {{"room_collision", 2}, {"unknown_room", 2}}},
  };
  for (const Case& c : cases) {
    TimetableConflictSnapshot s = base_snapshot();
    // The base teachers are dropped so that only the names a case lists are known; this is how the
    // Chinese teacher can be missing from the master data.
    s.master_sets.teachers.clear();
    for (const std::string& teacher : c.master_teachers) s.master_sets.teachers.insert(name_key(teacher));
    add_card(s, 11, 2, c.first_teacher, "Angol");
    add_card(s, 12, 3, c.second_teacher, "Német");
    // Only the dash case puts both lessons in one room, and the dash isn't in the room list, so it
    // counts as unknown and as a collision. In the other cases rooms 101 and 102 are known and
    // differ.
    place(s, 1, 11, "Minden héten", c.second_room == "–" ? "–" : "101");
    place(s, 2, 12, "Minden héten", c.second_room);
    std::map<std::string, int> per_type;
    const auto rows = compute_timetable_conflicts(s).conflicts;
    // Groups 2 and 3 of class 9.A share the slot in every case and can give class-view rows, which
    // have nothing to do with names. Only the types listed here are counted.
    static const std::set<std::string> kNamed = {"teacher_collision", "room_collision", "unknown_teacher",
                                                 "unknown_room"};
    for (const ConflictRow& row : rows) {
      if (kNamed.contains(row.conflict_type)) ++per_type[row.conflict_type];
    }
    EXPECT_EQ(per_type, c.expected) << c.name << "\n" << describe(rows);
  }
}

// A card is one lesson: placed in more slots than its weight holds, it is a duplicate placement; an
// every-week card placed once in each week is not.
TEST(ConflictComputeTest, ACardPlacedBeyondItsWeightIsADuplicatePlacement) {
  TimetableConflictSnapshot s = base_snapshot();
  add_card(s, 10, 1).weekly_weight = 1.0;
  // Card 10 weighs 1 but has two every-week placements, 2 in all. Card 11 weighs the same and is
  // placed in week A and in week B, half each, which makes exactly 1. Every placement has its own
  // period, so no collision row can join in.
  place(s, 1, 10, "Minden héten", "101", 1);
  place(s, 2, 10, "Minden héten", "101", 2);
  add_card(s, 11, 1).weekly_weight = 1.0;
  place(s, 3, 11, "Hét A", "102", 4);
  place(s, 4, 11, "Hét B", "102", 5);
  const auto rows = compute_timetable_conflicts(s).conflicts;
  ASSERT_EQ(rows.size(), 1u) << describe(rows);
  EXPECT_EQ(rows[0].conflict_type, "duplicate_placement");
  EXPECT_EQ(rows[0].title, "Dupla elhelyezés");
  EXPECT_EQ(rows[0].severity, "Kritikus");
  EXPECT_EQ(rows[0].lesson_card_id, 10);
  // One row for the card, on the placement that goes beyond the weight: the first fills it, the
  // second is too many. The text still counts both.
  EXPECT_EQ(rows[0].placement_id, 2);
  EXPECT_EQ(rows[0].description,
            "Az órakártya többször van elhelyezve, mint ahány órát jelöl: Példa Ede - Matematika (9.A), 2 "
            "elhelyezés.");
}

// The bound of an import: more than twenty lessons in one slot of one teacher, one target, one room, or one
// class with its linked groups is no school's timetable; twenty of each is.
TEST(ConflictComputeTest, ACrowdedSlotIsRefusedNamingTheSlotWhatCrowdsItAndTheCount) {
  const std::string tail =
      " órája van. Egy idősávban egy tanárnak, osztálynak, csoportnak vagy teremnek legfeljebb 20 órája "
      "lehet; ennyi óra egy iskola órarendjében sem fordul elő.";
  // `lessons` of group 2 and 3 of 9.A in Tuesday's fourth period, each with its own teacher and room unless
  // `same` names what they share ("teacher", "room", "target").
  const auto crowd = [](std::size_t lessons, const std::string& same, std::string week = "Minden héten") {
    // Odd ids go to group 3 and even ids to group 2. With 21 lessons that is 11 and 10, so neither
    // group passes the bound by itself and only the class together with its groups reaches 21.
    TimetableConflictSnapshot s = base_snapshot();
    for (std::size_t i = 0; i < lessons; ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      const std::int64_t target = same == "target" ? 2 : 2 + id % 2;
      add_card(s, id, target, same == "teacher" ? "Példa Ede" : "Tanár " + std::to_string(id));
      place(s, id, id, week, same == "room" ? "101" : "T" + std::to_string(id), 4, "Kedd");
    }
    return s;
  };
  // No text means that the snapshot is accepted, as at exactly 20. In the cases of one teacher,
  // one group or one room, class 9.A with its groups also reaches 21, yet the refusal names the
  // narrower cause. The week is added to the slot only when the lessons aren't held every week.
  const std::vector<std::tuple<std::string, TimetableConflictSnapshot, std::optional<std::string>>> cases = {
      {"20 of one teacher", crowd(20, "teacher"), std::nullopt},
      {"21 of one teacher", crowd(21, "teacher"),
       "Túl zsúfolt órarend: Kedd 4. órájában a(z) Példa Ede tanárnak 21" + tail},
      {"21 of one group in week A", crowd(21, "target", "Hét A"),
       "Túl zsúfolt órarend: Kedd 4. órájában (A hét) a(z) 9.A angol osztálynak vagy csoportnak 21" + tail},
      {"21 in one room", crowd(21, "room"),
       "Túl zsúfolt órarend: Kedd 4. órájában a(z) 101 teremnek 21" + tail},
      {"20 of one class's groups", crowd(20, ""), std::nullopt},
      {"21 of one class's groups", crowd(21, ""),
       "Túl zsúfolt órarend: Kedd 4. órájában a(z) 9.A osztálynak csoportjaival együtt 21" + tail},
  };
  for (const auto& [name, snapshot, expected] : cases)
    EXPECT_EQ(crowded_slot_refusal(snapshot), expected) << name;
}

// Finds one field of the process status, such as "VmRSS:   1234 kB", and gives its number in KiB;
// stol skips the spaces and stops before the unit. The colon must follow the name directly, so a
// longer field name with the same beginning doesn't match. A missing file or field gives 0.
long compute_test_memory_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

// A hundred lessons of one class, teacher and room in each of the 40 slots of a week, as edits on a
// crowded slot could make them: the conflicts, kept for the next edit and brought up to date after one,
// cost time and memory with the lessons (once over a million rows and gigabytes).
TEST(ConflictComputeTest, FourThousandLessonsInFortySlotsCostWhatTheirLessonsDo) {
  static const std::vector<std::string> kDays = {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"};
  TimetableConflictSnapshot s = base_snapshot();
  for (std::int64_t i = 1; i <= 4000; ++i) {
    add_card(s, i, 1);
    // The day changes with each lesson and the period after every five: lesson 1 is Monday's first
    // period, lesson 6 Monday's second, and lesson 41 is back at Monday's first. Each of the 40
    // slots thus gets exactly 100 lessons.
    place(s, i, i, "Minden héten", "101", 1 + (i - 1) / 5 % 8, kDays[static_cast<std::size_t>((i - 1) % 5)]);
  }
  // On Linux, writing 5 here resets the recorded peak of resident memory to the present use, so
  // VmHWM read later shows the peak of the measured part and not of earlier tests. The temporary
  // stream closes at the end of the statement, which flushes the write before measuring starts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = compute_test_memory_kib("VmRSS");
  const auto start = process_cpu_time();
  const KeptConflictResult kept = compute_kept_timetable_conflicts(s);
  TimetableConflictSnapshot after = s;
  // Lesson 1 moves from Monday's first period to the eighth, leaving 99 lessons in one slot and
  // making 101 in the other, so the update has to bring two crowded slots up to date.
  after.placements[0].period = 8;
  ConflictChange change;
  change.placement_ids = {1};
  // The new snapshot no longer shows where the lesson was, so the change carries its old state,
  // taken from the unchanged copy; the slot it left can then be updated too.
  change.placements_before = {s.placements[0]};
  // The memo is dereferenced on the next line, so the test has to stop here if none was kept.
  ASSERT_TRUE(kept.memo);
  const KeptConflictResult updated = update_timetable_conflicts(*kept.memo, after, change);
  const auto took = process_cpu_time() - start;
  // Time and peak memory are read before the checks below, whose computation from scratch would
  // otherwise count towards both limits.
  const long grown_mib = (compute_test_memory_kib("VmHWM") - before) / 1024;
  // Each slot holds 100 lessons, far beyond the bound, so each lesson gets one row for each of
  // teacher, target and room: 12000 rows. By pairs it would be 4950 pairs in each of 40 slots,
  // with two rows for three kinds, 1188000 in all.
  EXPECT_EQ(kept.result.conflicts.size(), 3u * 4000u);
  // The updated result must equal a fresh computation of the changed snapshot, order included;
  // being fast is worth nothing if the kept rows drift from the real ones.
  EXPECT_EQ(updated.result.conflicts, compute_timetable_conflicts(after).conflicts);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_LT(grown_mib, 256);
}

}  // namespace
}  // namespace dorvas
