#include "app/services/timetable/conflicts/slot_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_engine.h"
#include "app/services/timetable/editing/edit_simulation.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"
#include "tests/services/timetable/editing/random_edit_command.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

// The index as data, for comparing two of them (SlotIndex compares equal to any other).
struct IndexRows {
  bool built = false;
  std::size_t placements = 0;
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::int64_t>> by_slot;
  std::map<std::int64_t, std::vector<std::int64_t>> by_card;
  bool operator==(const IndexRows&) const = default;
};

IndexRows rows_of(const SlotIndex& index) {
  IndexRows out{index.built, index.placements, {}, {}};
  out.by_slot.insert(index.by_slot.begin(), index.by_slot.end());
  out.by_card.insert(index.by_card.begin(), index.by_card.end());
  return out;
}

std::vector<std::int64_t> ids_of(const std::vector<const TimetablePlacement*>& placements) {
  std::vector<std::int64_t> out;
  for (const TimetablePlacement* placement : placements) out.push_back(placement->id);
  return out;
}

const TimetablePlacement& placement_of(const TimetableConflictSnapshot& snapshot, std::int64_t id) {
  for (const TimetablePlacement& placement : snapshot.placements) {
    if (placement.id == id) return placement;
  }
  throw std::out_of_range("no placement " + std::to_string(id));
}

// Every slot digest the snapshot keeps, each against one worked out from its rows with no index at all:
// how many were compared.
int expect_kept_digests_fresh(const TimetableConflictSnapshot& snapshot) {
  TimetableConflictSnapshot scanned = snapshot;
  scanned.slot_index.reset();
  int compared = 0;
  for (const auto& [slot, digest] : snapshot.slot_index.digests) {
    EXPECT_EQ(digest, slot_state_digest(scanned, slot.first, slot.second))
        << slot.first << " " << slot.second;
    ++compared;
  }
  return compared;
}

class SlotIndexTest : public EditServiceTest {};

// The snapshot a series of commits keeps between requests carries its index along, change by change:
// after every commit it is the index of a fresh load of the database, as are its placements.
TEST_F(SlotIndexTest, TheKeptSnapshotsIndexEqualsTheIndexOfAFreshLoadAfterEveryCommit) {
  std::mt19937 random(76);
  const std::vector<std::string> intents = {"move",       "swap",        "unplace",
                                            "place",      "change_day",  "change_time",
                                            "place_swap", "change_room", "parallel_unplace"};
  int committed = 0;
  int digests = 0;  // kept slot digests compared
  for (int step = 0; step < 60; ++step) {
    const std::string& intent = intents[static_cast<std::size_t>(step) % intents.size()];
    SCOPED_TRACE("step " + std::to_string(step) + " " + intent);
    Session s = session();
    const TimetableConflictSnapshot now = load_timetable_conflict_snapshot(s, project);
    const TimetableEditCommand command =
        testing::random_edit_command(now, project, intent, random, testing::DrawnSlots::half_taken);
    {
      TimetableEditService edits = service(s);
      const TimetableEditResult shown = edits.preview(command);
      if (!shown.preview_token) continue;
      if (!edits.commit(command, shown.preview_token, true).committed) continue;
    }
    ++committed;
    Session fresh = session();
    const std::optional<SnapshotStamp> stamp = snapshot_stamp(fresh);
    ASSERT_TRUE(stamp);
    const TimetableConflictSnapshot loaded = load_timetable_conflict_snapshot(fresh, project);
    bool read = false;
    ASSERT_TRUE(snapshots.read_kept(project, *stamp, [&](const TimetableConflictSnapshot& kept) {
      read = true;
      ASSERT_NE(current_slot_index(kept), nullptr);
      EXPECT_EQ(kept.placements, loaded.placements);
      EXPECT_EQ(rows_of(kept.slot_index), rows_of(fresh_slot_index(loaded.placements)));
      digests += expect_kept_digests_fresh(kept);
    }));
    EXPECT_TRUE(read);
  }
  EXPECT_GT(committed, 20);
  EXPECT_GT(digests, 0);  // a commit drops the digests of the slots it wrote: those of the others stay
}

// The digests of the slots and the lessons' keys follow every kind of change apply_changes makes, one
// after another: each kept digest equals the digest of the rows as they are then, so a fingerprint built
// of kept digests is the one the rows give, and the cards' collisions read with the kept keys are those
// of the rows.
TEST_F(SlotIndexTest, EveryKeptSlotDigestEqualsOneWorkedOutFromTheRowsAfterRandomChanges) {
  Session s = session();
  TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  index_slots(snapshot);
  std::mt19937 random(28);
  const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
  const auto any_day = [&] { return std::string(TIMETABLE_DAYS[pick(TIMETABLE_DAYS.size())]); };
  const auto any_period = [&] { return static_cast<std::int64_t>(pick(8)) + 1; };
  std::int64_t next_id = snapshot.placements.back().id + 1;
  std::int64_t second = 0;
  int compared = 0;
  std::size_t collisions = 0;  // rows of the cards' collisions compared
  for (int step = 0; step < 300; ++step) {
    // Every slot's digest and every lesson's keys kept.
    for (const std::string_view day : TIMETABLE_DAYS) {
      for (std::int64_t period = 1; period <= 8; ++period) kept_slot_state_digest(snapshot, day, period);
    }
    for (const TimetableLessonCard& card : snapshot.cards) compute_card_collisions(snapshot, {card.id});
    EditChangeSet changes;
    const TimetablePlacement& some = snapshot.placements[pick(snapshot.placements.size())];
    TimetablePlacement changed = some;
    changed.updated_at.second = static_cast<unsigned>(++second % 60);
    const int kind = static_cast<int>(pick(7));
    SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
    if (kind == 0) {  // a move
      changed.day = any_day();
      changed.period = any_period();
      changes.placement_updates = {changed};
    } else if (kind == 1) {  // another lesson's room, or a new one, in the same slot
      changed.room_name = step % 2 ? snapshot.placements[pick(snapshot.placements.size())].room_name
                                   : "Terem " + std::to_string(step);
      changes.placement_updates = {changed};
    } else if (kind == 2) {  // a new week type and validity in the same slot
      changed.week_type = step % 2 ? "A" : "B";
      changed.validity_end = "2027-0" + std::to_string(1 + step % 6) + "-15";
      changes.placement_updates = {changed};
    } else if (kind == 3) {  // the card's teacher and target change, its placements stay
      TimetableLessonCard card = *std::find_if(snapshot.cards.begin(), snapshot.cards.end(),
                                               [&](const auto& c) { return c.id == some.lesson_card_id; });
      card.teacher_name = step % 2 ? snapshot.cards[pick(snapshot.cards.size())].teacher_name
                                   : "Tanár " + std::to_string(step);
      card.teacher_id = step;
      card.schedule_target_id = snapshot.cards[pick(snapshot.cards.size())].schedule_target_id;
      card.updated_at.second = static_cast<unsigned>(++second % 60);
      changes.card_updates = {card};
    } else if (kind == 4) {  // a new placement in a slot with lessons
      TimetablePlacement added = some;
      added.id = next_id++;
      added.period = any_period();
      changes.placement_inserts = {added};
    } else if (kind == 5 && snapshot.placements.size() > 4) {  // a delete
      changes.placement_deletes = {some.id};
    } else {  // a swap of two lessons' slots, with a card change
      TimetablePlacement other = snapshot.placements[pick(snapshot.placements.size())];
      if (other.id == changed.id) continue;
      std::swap(changed.day, other.day);
      std::swap(changed.period, other.period);
      changes.placement_updates = {changed, other};
      TimetableLessonCard card = snapshot.cards[pick(snapshot.cards.size())];
      card.updated_at.second = static_cast<unsigned>(++second % 60);
      changes.card_updates = {card};
    }
    apply_changes(snapshot, changes);
    ASSERT_NE(current_slot_index(snapshot), nullptr);
    compared += expect_kept_digests_fresh(snapshot);
    TimetableConflictSnapshot scanned = snapshot;
    scanned.slot_index.reset();
    for (const TimetableLessonCard& card : snapshot.cards) {
      const std::vector<ConflictRow> rows = compute_card_collisions(scanned, {card.id});
      EXPECT_EQ(compute_card_collisions(snapshot, {card.id}), rows) << "card " << card.id;
      collisions += rows.size();
    }
  }
  EXPECT_GT(compared, 300 * 30);
  EXPECT_GT(collisions, 300u);  // the changes made clashes to compare
}

// apply_changes moves each written placement in the index; the index then equals one built from the
// rows, and every lookup answers as a scan of the rows does.
TEST_F(SlotIndexTest, ApplyingAChangeSetKeepsTheIndexEqualToOneBuiltFromTheRows) {
  Session s = session();
  const TimetableConflictSnapshot loaded = load_timetable_conflict_snapshot(s, project);
  const TimetablePlacement first = placement_of(loaded, pa);
  const TimetablePlacement second = placement_of(loaded, pm1);
  TimetablePlacement moved = first;
  moved.day = "Péntek";
  moved.period = 7;
  TimetablePlacement other_card = second;
  other_card.lesson_card_id = e;  // a placement that changes its card
  TimetablePlacement added = first;
  added.id = loaded.placements.back().id + 10;
  added.day = "Kedd";
  added.period = 1;  // among the lessons already there

  struct Case {
    std::string name;
    EditChangeSet changes;
  };
  std::vector<Case> cases(6);
  cases[0].name = "a placement moves to an empty slot";
  cases[0].changes.placement_updates = {moved};
  cases[1].name = "a placement stays in its slot";
  cases[1].changes.placement_updates = {first};
  cases[2].name = "a placement changes its card";
  cases[2].changes.placement_updates = {other_card};
  cases[3].name = "a new placement in a taken slot";
  cases[3].changes.placement_inserts = {added};
  cases[4].name = "a placement is deleted, the last of its slot";
  cases[4].changes.placement_deletes = {pe};
  cases[5].name = "a swap of two slots with a delete";
  {
    TimetablePlacement a_there = first;
    TimetablePlacement b_here = second;
    std::swap(a_there.day, b_here.day);
    std::swap(a_there.period, b_here.period);
    cases[5].changes.placement_updates = {a_there, b_here};
    cases[5].changes.placement_deletes = {pl};
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimetableConflictSnapshot snapshot = loaded;
    index_slots(snapshot);
    ASSERT_NE(current_slot_index(snapshot), nullptr);
    apply_changes(snapshot, c.changes);
    ASSERT_NE(current_slot_index(snapshot), nullptr);
    EXPECT_EQ(rows_of(snapshot.slot_index), rows_of(fresh_slot_index(snapshot.placements)));

    TimetableConflictSnapshot scanned = snapshot;
    scanned.slot_index.reset();
    for (const TimetablePlacement& placement : scanned.placements) {
      EXPECT_EQ(ids_of(placements_in_slot(snapshot, placement.day, placement.period)),
                ids_of(placements_in_slot(scanned, placement.day, placement.period)));
      EXPECT_EQ(ids_of(placements_of_cards(snapshot, {placement.lesson_card_id})),
                ids_of(placements_of_cards(scanned, {placement.lesson_card_id})));
    }
    EXPECT_TRUE(placements_in_slot(snapshot, "Hétfő", 8).empty());
  }
}

// A change of the rows that bypasses apply_changes leaves an index that no longer agrees with them: it
// is not used, and the lookups read the rows themselves.
TEST_F(SlotIndexTest, AnIndexThatNoLongerAgreesWithThePlacementsIsNotUsed) {
  Session s = session();
  TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
  index_slots(snapshot);
  TimetablePlacement extra = snapshot.placements.front();
  extra.id = snapshot.placements.back().id + 1;
  extra.day = "Péntek";
  extra.period = 6;
  snapshot.placements.push_back(extra);
  EXPECT_EQ(current_slot_index(snapshot), nullptr);
  EXPECT_EQ(ids_of(placements_in_slot(snapshot, "Péntek", 6)), std::vector<std::int64_t>{extra.id});
  // An index that did not agree is dropped by the next change rather than brought up to date.
  apply_changes(snapshot, {});
  EXPECT_FALSE(snapshot.slot_index.built);
  index_slots(snapshot);
  EXPECT_EQ(rows_of(snapshot.slot_index), rows_of(fresh_slot_index(snapshot.placements)));
}

}  // namespace
}  // namespace dorvas
