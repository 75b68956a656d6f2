// The collisions of the cards an edit moves, read through the slot index, which compares them only with
// the lessons of their slot that share something with them: each case is a slot where a lesson meets the
// moved one in a way the index could overlook, and the rows must be those of comparing it with every
// lesson of the slot.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/slot_index.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas::card_collision_cases {
namespace {

constexpr std::int64_t MOVED = 1;  // the card of the edit, placed at placement 101

// The subject differs by id, so two cards of a case have no subject in common. An empty class name
// leaves the field unset, which lets a case build a card that names its class by text alone, by
// target alone, or not at all.
TimetableLessonCard card(std::int64_t id, std::string teacher, std::optional<std::int64_t> target,
                         std::string class_name = "") {
  TimetableLessonCard out;
  out.id = id;
  out.workspace_id = 1;
  out.teacher_name = std::move(teacher);
  out.subject_name = "Tárgy " + std::to_string(id);
  out.schedule_target_id = target;
  if (!class_name.empty()) out.class_name = class_name;
  out.is_placed = true;
  return out;
}

// Day, period and the 2026-09-01 to 2027-06-15 validity are fixed, so placements meet in one slot
// unless a case changes the week or a validity bound. An empty room stays unset instead of
// becoming an empty name.
TimetablePlacement placement(std::int64_t id, std::int64_t card_id, std::string room = "",
                             std::string week = std::string(week_types::EVERY_WEEK)) {
  TimetablePlacement out;
  out.id = id;
  out.workspace_id = 1;
  out.lesson_card_id = card_id;
  out.day = "Hétfő";
  out.period = 3;
  out.week_type = std::move(week);
  if (!room.empty()) out.room_name = room;
  out.validity_start = "2026-09-01";
  out.validity_end = "2027-06-15";
  return out;
}

// The name is copied into one field before it is moved into the other; the other way round would
// copy from a moved-from string.
ScheduleTarget target(std::int64_t id, std::string type, std::string name) {
  ScheduleTarget out;
  out.id = id;
  out.workspace_id = 1;
  out.target_type = std::move(type);
  out.name = name;
  out.kreta_name = std::move(name);
  return out;
}

ScheduleTargetClassLink link(std::int64_t id, std::int64_t group, std::int64_t class_id) {
  ScheduleTargetClassLink out;
  out.id = id;
  out.schedule_target_id = group;
  out.class_target_id = class_id;
  out.relation_type = "group_of_class";
  return out;
}

// Only the education id identifies the member here, so two memberships mean the same student when
// these strings are equal, whatever their own ids are.
TargetMembership member(std::int64_t id, std::int64_t target_id, std::string education_id) {
  TargetMembership out;
  out.id = id;
  out.schedule_target_id = target_id;
  out.education_id = std::move(education_id);
  return out;
}

// Targets 10 and 11 are classes, 20 and 21 groups of class 10 and 22 a group of class 11; 30 an unlinked
// group. The moved card teaches class 10 in room "Fizika 1"; an unrelated lesson of another teacher,
// class and room shares the slot in every case.
TimetableConflictSnapshot school() {
  TimetableConflictSnapshot out;
  out.project_id = 1;
  out.targets = {target(10, "class", "9.a"),       target(11, "class", "9.b"),
                 target(20, "group", "9.a angol"), target(21, "group", "9.a német"),
                 target(22, "group", "9.b angol"), target(30, "group", "szakkör")};
  out.links = {link(1, 20, 10), link(2, 21, 10), link(3, 22, 11)};
  // The moved card and its placement come first in their lists: the cases change them as cards[0]
  // and placements[0].
  out.cards = {card(MOVED, "Kiss Anna", 10), card(9, "Tóth Béla", 11)};
  out.placements = {placement(101, MOVED, "Fizika 1"), placement(109, 9, "Terem 9")};
  return out;
}

struct Case {
  std::string name;
  // Adds to the school: the lessons of the case (cards from 2, placements from 102 but 109).
  std::function<void(TimetableConflictSnapshot&)> add;
  std::set<std::string> types;  // the types of the rows naming the moved card, none for no clash
};

// Both lessons of a clash get a row, and here only the side of the moved card counts. A row
// without a card compares unequal to MOVED and is skipped. The set drops how often a type occurs;
// the test compares the complete rows separately.
std::set<std::string> types_naming_moved(const std::vector<ConflictRow>& rows) {
  std::set<std::string> out;
  for (const ConflictRow& row : rows) {
    if (row.lesson_card_id == MOVED) out.insert(row.conflict_type);
  }
  return out;
}

TEST(CardCollisionsTest, TheIndexedSlotGivesTheRowsOfComparingWithEveryLessonOfTheSlot) {
  const std::vector<Case> cases = {
      {"the same teacher spelt another way",
       [](auto& s) {
         // The spelling differs in case and in spaces only. Class 11 is also the class of card 9,
         // so cards 2 and 9 clash with each other, but their rows don't name the moved card and
         // the teacher stays the one expected type.
         s.cards.push_back(card(2, "  KISS   anna ", 11));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {"teacher_collision"}},
      {"the same room spelt another way",
       [](auto& s) {
         s.cards.push_back(card(2, "Nagy Éva", 11));
         s.placements.push_back(placement(102, 2, "fizika  1"));
       },
       {"room_collision"}},
      {"the same class by the placement's target, the card naming none",
       [](auto& s) {
         s.cards.push_back(card(2, "Nagy Éva", std::nullopt));
         s.placements.push_back(placement(102, 2, "Terem 2"));
         // The class is set on the placement alone, so an index that read only the card's target
         // would miss this lesson.
         s.placements.back().schedule_target_id = 10;
       },
       {"target_collision"}},
      {"the same class by name, neither card naming a target",
       [](auto& s) {
         // With the moved card's target cleared as well, the text "9.a" is all the two lessons
         // have in common.
         s.cards[0].schedule_target_id = std::nullopt;
         s.cards[0].class_name = "9.a";
         s.cards.push_back(card(2, "Nagy Éva", std::nullopt, "9.a"));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {"target_collision"}},
      {"a group of the class, without memberships",
       [](auto& s) {
         // Group 20 is linked to class 10 and nobody's membership is known, so the overlap is
         // merely possible and the expected row is the class-view one, not a student collision.
         s.cards.push_back(card(2, "Nagy Éva", 20));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {"class_view_possible_student_overlap"}},
      {"the moved lesson is a group, the other a sibling group of its class",
       [](auto& s) {
         // Groups 20 and 21 aren't linked to each other; they meet only through class 10, so
         // finding the sibling takes a step up to the class and down again.
         s.cards[0].schedule_target_id = 20;
         s.cards.push_back(card(2, "Nagy Éva", 21));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {"class_view_possible_student_overlap"}},
      {"the moved lesson is a group, the other its class and a group of another class",
       [](auto& s) {
         // Group 20 meets its class 10 in card 2. Card 3 teaches group 22, which belongs to class
         // 11, and must add nothing for the moved card.
         s.cards[0].schedule_target_id = 20;
         s.cards.push_back(card(2, "Nagy Éva", 10));
         s.cards.push_back(card(3, "Szabó Ida", 22));
         s.placements.push_back(placement(102, 2, "Terem 2"));
         s.placements.push_back(placement(103, 3, "Terem 3"));
       },
       {"class_view_possible_student_overlap"}},
      {"an unlinked group sharing a student",
       [](auto& s) {
         // No link leads from group 30 to class 10. Student 222 belongs to both, so the clash can
         // be found only through the members.
         s.memberships = {member(1, 10, "111"), member(2, 10, "222"), member(3, 30, "222"),
                          member(4, 11, "333")};
         s.cards.push_back(card(2, "Nagy Éva", 30));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {"student_collision"}},
      {"an unlinked group sharing no student, another clashing with it",
       [](auto& s) {
         // Student 222 is now in group 30 and class 11: card 2 clashes with card 9, while the
         // moved lesson, whose only student is 111, stays out of it.
         s.memberships = {member(1, 10, "111"), member(2, 30, "222"), member(3, 11, "222")};
         s.cards.push_back(card(2, "Nagy Éva", 30));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {}},
      {"the same teacher in week A against every week",
       [](auto& s) {
         // An every-week lesson also takes place in week A, so the two meet there.
         s.placements[0].week_type = std::string(week_types::WEEK_A);
         s.cards.push_back(card(2, "Kiss Anna", 11));
         s.placements.push_back(placement(102, 2, "Terem 2"));
       },
       {"teacher_collision"}},
      {"the same teacher in weeks A and B",
       [](auto& s) {
         s.placements[0].week_type = std::string(week_types::WEEK_A);
         s.cards.push_back(card(2, "Kiss Anna", 11));
         s.placements.push_back(placement(102, 2, "Terem 2", std::string(week_types::WEEK_B)));
       },
       {}},
      {"the same room in validity ranges that overlap by a day",
       [](auto& s) {
         // The moved lesson ends on 2026-12-02 and the other begins on 2026-12-01, so both are
         // valid on December 1.
         s.placements[0].validity_end = "2026-12-02";
         s.cards.push_back(card(2, "Nagy Éva", 11));
         s.placements.push_back(placement(102, 2, "Fizika 1"));
         s.placements.back().validity_start = "2026-12-01";
       },
       {"room_collision"}},
      {"the same room in validity ranges one after the other",
       [](auto& s) {
         s.placements[0].validity_end = "2026-11-30";
         s.cards.push_back(card(2, "Nagy Éva", 11));
         s.placements.push_back(placement(102, 2, "Fizika 1"));
         s.placements.back().validity_start = "2026-12-01";
       },
       {}},
      {"more lessons of the teacher than a slot may hold",
       [](auto& s) {
         // With the moved lesson the teacher has MAX_SLOT_LESSONS + 2 lessons in the slot, beyond
         // the bound. Targets from 40 up aren't in the school and the rooms are numbered, so the
         // teacher is all these lessons share with the moved one.
         for (std::int64_t i = 0; i < static_cast<std::int64_t>(MAX_SLOT_LESSONS) + 1; ++i) {
           s.cards.push_back(card(2 + i, "Kiss Anna", 40 + i));
           s.placements.push_back(placement(200 + i, 2 + i, "Terem " + std::to_string(i)));
         }
       },
       {"teacher_collision"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimetableConflictSnapshot scanned = school();
    c.add(scanned);
    // Cases append card 2 behind card 9 and placement 102 behind 109. Sorting by id after the case
    // has made its changes, and before the copy, gives both snapshots the same order.
    std::sort(scanned.cards.begin(), scanned.cards.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    std::sort(scanned.placements.begin(), scanned.placements.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    TimetableConflictSnapshot indexed = scanned;
    index_slots(indexed);
    // Both checks are needed for the comparison to mean something: if both snapshots had an index,
    // or neither had, the same path would be compared with itself.
    ASSERT_NE(current_slot_index(indexed), nullptr);
    ASSERT_EQ(current_slot_index(scanned), nullptr);
    const std::vector<ConflictRow> want = compute_card_collisions(scanned, {MOVED});
    // The rows of the plain scan are held against the case first; otherwise two paths that went
    // wrong in the same way would pass as equal.
    EXPECT_EQ(types_naming_moved(want), c.types);
    EXPECT_EQ(compute_card_collisions(indexed, {MOVED}), want);
    // Asked again, with the members the index keeps from the first.
    EXPECT_EQ(compute_card_collisions(indexed, {MOVED}), want);
    // The other lesson's card as the moved one: the index of the other side.
    for (const TimetableLessonCard& other : scanned.cards) {
      EXPECT_EQ(compute_card_collisions(indexed, {other.id}), compute_card_collisions(scanned, {other.id}))
          << "card " << other.id;
    }
  }
}

// Memberships that change after the index kept the targets' members are read again.
TEST(CardCollisionsTest, MembersKeptWithTheIndexFollowAChangedCountOfMemberships) {
  // Student 111 is at first only in class 10 and student 222 only in group 30, so nothing clashes.
  // This first question is what makes the index keep the members.
  TimetableConflictSnapshot snapshot = school();
  snapshot.cards.push_back(card(2, "Nagy Éva", 30));
  snapshot.placements.push_back(placement(102, 2, "Terem 2"));
  snapshot.memberships = {member(1, 10, "111"), member(2, 30, "222")};
  index_slots(snapshot);
  EXPECT_TRUE(types_naming_moved(compute_card_collisions(snapshot, {MOVED})).empty());
  // The slots are not indexed again. The count goes from 2 to 3 and student 111 now belongs to
  // both targets, so an answer from the kept members would still be empty.
  snapshot.memberships.push_back(member(3, 30, "111"));
  EXPECT_EQ(types_naming_moved(compute_card_collisions(snapshot, {MOVED})),
            std::set<std::string>{"student_collision"});
}

}  // namespace
}  // namespace dorvas::card_collision_cases
