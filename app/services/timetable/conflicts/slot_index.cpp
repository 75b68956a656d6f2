/*
 * Finds placements by slot or by card through sorted id lists kept beside the placement vector,
 * and falls back to scanning that vector when the lists are not current. The lists hold ids, not
 * pointers, and each id is turned back into a row by binary search, so an index is built only over
 * strictly ascending ids. Building and editing share one step, move_in_slot_index, which also
 * drops the cached values that the changed row fed.
 */
#include "app/services/timetable/conflicts/slot_index.h"

#include <algorithm>
#include <string>
#include <utility>

namespace dorvas {

namespace {

// Needs the rows in ascending id order. The pointer leads into the vector, so it lasts only until
// the vector is changed.
const TimetablePlacement* placement_by_id(const std::vector<TimetablePlacement>& placements,
                                          std::int64_t id) {
  const auto it = std::lower_bound(placements.begin(), placements.end(), id,
                                   [](const TimetablePlacement& row, std::int64_t v) { return row.id < v; });
  return it != placements.end() && it->id == id ? &*it : nullptr;
}

// Equal neighbours count as out of order too: ids 3, 5, 9 pass and 3, 5, 5 do not. An empty vector
// passes.
bool in_id_order(const std::vector<TimetablePlacement>& placements) {
  return std::adjacent_find(placements.begin(), placements.end(),
                            [](const auto& a, const auto& b) { return a.id >= b.id; }) == placements.end();
}

void insert_sorted(std::vector<std::int64_t>& ids, std::int64_t id) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at == ids.end() || *at != id) ids.insert(at, id);
}

void erase_sorted(std::vector<std::int64_t>& ids, std::int64_t id) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at != ids.end() && *at == id) ids.erase(at);
}

// An id without a row is left out, so the result can be shorter than `ids`; its order is that of
// `ids`.
std::vector<const TimetablePlacement*> rows_of(const std::vector<TimetablePlacement>& placements,
                                               const std::vector<std::int64_t>& ids) {
  std::vector<const TimetablePlacement*> out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) {
    if (const TimetablePlacement* row = placement_by_id(placements, id)) out.push_back(row);
  }
  return out;
}

void forget_slot_digest(SlotIndex& index, std::string_view day, std::int64_t period) {
  const auto found = index.digests.find(std::pair<std::string_view, std::int64_t>(day, period));
  if (found != index.digests.end()) index.digests.erase(found);
}

}  // namespace

SlotIndex fresh_slot_index(const std::vector<TimetablePlacement>& placements) {
  SlotIndex index;
  index.built = true;
  index.placements = placements.size();
  // Each row enters as a new placement, with no earlier state to remove.
  for (const TimetablePlacement& placement : placements) move_in_slot_index(index, nullptr, &placement);
  return index;
}

void index_slots(TimetableConflictSnapshot& snapshot) {
  // An index that still agrees is kept along with the digests and keys cached in it.
  if (current_slot_index(snapshot) != nullptr) return;
  // Looked up by halving: a snapshot out of id order (one made by hand) is read by scanning instead.
  if (!in_id_order(snapshot.placements)) {
    snapshot.slot_index.reset();
    return;
  }
  snapshot.slot_index = fresh_slot_index(snapshot.placements);
}

const SlotIndex* current_slot_index(const TimetableConflictSnapshot& snapshot) {
  const SlotIndex& index = snapshot.slot_index;
  // Only the count is compared, so a placement moved in place still passes here; such a change
  // must go through move_in_slot_index or end in a reset.
  return index.built && index.placements == snapshot.placements.size() ? &index : nullptr;
}

std::vector<const TimetablePlacement*> placements_in_slot(const TimetableConflictSnapshot& snapshot,
                                                          std::string_view day, std::int64_t period) {
  if (const SlotIndex* index = current_slot_index(snapshot)) {
    const auto found = index->by_slot.find(std::pair<std::string_view, std::int64_t>(day, period));
    // A slot missing from a current index is an answer, not a reason to scan: emptied slots lose
    // their entry.
    if (found == index->by_slot.end()) return {};
    return rows_of(snapshot.placements, found->second);
  }
  std::vector<const TimetablePlacement*> out;
  for (const TimetablePlacement& placement : snapshot.placements) {
    if (placement.period == period && placement.day == day) out.push_back(&placement);
  }
  return out;
}

std::vector<const TimetablePlacement*> placements_of_cards(const TimetableConflictSnapshot& snapshot,
                                                           const std::vector<std::int64_t>& card_ids) {
  std::vector<const TimetablePlacement*> out;
  if (const SlotIndex* index = current_slot_index(snapshot)) {
    std::vector<std::int64_t> ids;
    for (const std::int64_t card : card_ids) {
      if (const auto found = index->by_card.find(card); found != index->by_card.end())
        ids.insert(ids.end(), found->second.begin(), found->second.end());
    }
    // Ids were gathered card by card, so sorting restores the snapshot's order: lists 12, 30 and
    // 15 become 12, 15, 30. Dropping repeats covers a card named twice in `card_ids`.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return rows_of(snapshot.placements, ids);
  }
  for (const TimetablePlacement& placement : snapshot.placements) {
    if (std::find(card_ids.begin(), card_ids.end(), placement.lesson_card_id) != card_ids.end())
      out.push_back(&placement);
  }
  return out;
}

// `before` must carry the old day, period and card, because the entries to remove are found
// through them. A move from period 2 to period 4 takes the id out of the first slot's list, puts
// it into the second's and drops both digests.
void move_in_slot_index(SlotIndex& index, const TimetablePlacement* before, const TimetablePlacement* after) {
  index.shown_state.reset();
  if (before != nullptr) index.lesson_keys.erase(before->id);
  if (after != nullptr) index.lesson_keys.erase(after->id);
  if (before != nullptr) {
    forget_slot_digest(index, before->day, before->period);
    const auto slot =
        index.by_slot.find(std::pair<std::string_view, std::int64_t>(before->day, before->period));
    if (slot != index.by_slot.end()) {
      erase_sorted(slot->second, before->id);
      if (slot->second.empty()) index.by_slot.erase(slot);
    }
    if (const auto card = index.by_card.find(before->lesson_card_id); card != index.by_card.end()) {
      erase_sorted(card->second, before->id);
      if (card->second.empty()) index.by_card.erase(card);
    }
  }
  if (after != nullptr) {
    forget_slot_digest(index, after->day, after->period);
    insert_sorted(index.by_slot[{after->day, after->period}], after->id);
    insert_sorted(index.by_card[after->lesson_card_id], after->id);
  }
}

void forget_card_in_slot_digests(SlotIndex& index, const std::vector<TimetablePlacement>& placements,
                                 std::int64_t card_id) {
  // Dropped before the early return, so it happens for a card without placements as well.
  index.shown_state.reset();
  const auto card = index.by_card.find(card_id);
  if (card == index.by_card.end()) return;
  for (const TimetablePlacement* placement : rows_of(placements, card->second)) {
    forget_slot_digest(index, placement->day, placement->period);
    index.lesson_keys.erase(placement->id);
  }
}

// The pointer leads into the index and is good only until that slot's digest is replaced or
// dropped.
const std::string* kept_slot_digest(const SlotIndex& index, std::string_view day, std::int64_t period) {
  const auto found = index.digests.find(std::pair<std::string_view, std::int64_t>(day, period));
  return found == index.digests.end() ? nullptr : &found->second;
}

void keep_slot_digest(const SlotIndex& index, std::string_view day, std::int64_t period, std::string digest) {
  index.digests.insert_or_assign(std::pair<std::string, std::int64_t>(day, period), std::move(digest));
}

}  // namespace dorvas
