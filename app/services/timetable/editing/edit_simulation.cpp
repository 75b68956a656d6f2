/*
 * Works out what a week grid command would do without writing it: a fingerprint of the state it
 * touches, a before and after description, and the new conflicts it would cause.
 * `simulate_command` picks the swap or the general path. Both read the stored conflicts first, get
 * a change set from `_apply`, lay it over the snapshot through `ChangedSnapshot`, compute
 * conflicts there and report those that were not stored before. The snapshot is shared and changed
 * in place, so whatever needs the new state must be read before `ChangedSnapshot` ends and puts
 * the old rows back. Slot digests are kept in the snapshot's slot index between calls.
 */
#include "app/services/timetable/editing/edit_simulation.h"
#include "app/core/unicode_text.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "app/core/bounded_json.h"
#include "app/core/crypto.h"
#include "app/core/normalize.h"
#include "app/core/time.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/slot_index.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

// Binary search, so `rows` must be sorted by ascending id. The pointer goes into the vector itself
// and lasts only until that vector changes; an unknown id gives null.
template <class RowType>
const RowType* find_by_id(const std::vector<RowType>& rows, std::int64_t id) {
  const auto it = std::lower_bound(rows.begin(), rows.end(), id,
                                   [](const RowType& row, std::int64_t v) { return row.id < v; });
  // `lower_bound` stops at the first id not below the wanted one: looking for 7 in 3, 5, 9 stops
  // at 9, so the id has to be compared again before the row is returned.
  return it != rows.end() && it->id == id ? &*it : nullptr;
}

// Scans from the front, so unlike `find_by_id` it does not need the targets sorted. A card without
// a target id gives null, the same as an id that is not in the snapshot.
const ScheduleTarget* find_target(const TimetableConflictSnapshot& snapshot, std::optional<std::int64_t> id) {
  if (!id) return nullptr;
  for (const ScheduleTarget& target : snapshot.targets) {
    if (target.id == *id) return &target;
  }
  return nullptr;
}

// The card's class name, else its group name, else empty text.
std::string card_target_name(const TimetableLessonCard& card) {
  if (card.class_name && !card.class_name->empty()) return *card.class_name;
  if (card.group_name && !card.group_name->empty()) return *card.group_name;
  return "";
}

std::string time_text(const DateTime& value) { return stored_datetime_text(value); }

// An unplace only empties slots, so the callers use this to skip the search for conflicts and to
// describe the target as cleared.
bool is_unplace(EditIntent intent) {
  return intent == EditIntent::unplace || intent == EditIntent::parallel_unplace;
}

// The change set applied to the snapshot for as long as this lives; the rows as they were come back when
// it ends, whatever happened in between.
class ChangedSnapshot {
 public:
  // Builds the undo set from the rows as they are now, so all the lookups must come before
  // `apply_changes`. An update is undone by the old row, an insert by a delete and a delete by an
  // insert of the old row. A changed row whose id the snapshot lacks gets no undo entry.
  ChangedSnapshot(TimetableConflictSnapshot& snapshot, const EditChangeSet& changes) : snapshot_(snapshot) {
    for (const TimetablePlacement& row : changes.placement_updates) {
      if (const TimetablePlacement* original = find_by_id(snapshot.placements, row.id))
        undo_.placement_updates.push_back(*original);
    }
    // Undoing an insert goes by id alone, so the change set must already give the new rows the ids
    // they have in the snapshot.
    for (const TimetablePlacement& row : changes.placement_inserts) undo_.placement_deletes.push_back(row.id);
    for (std::int64_t id : changes.placement_deletes) {
      if (const TimetablePlacement* original = find_by_id(snapshot.placements, id))
        undo_.placement_inserts.push_back(*original);
    }
    for (const TimetableLessonCard& row : changes.card_updates) {
      if (const TimetableLessonCard* original = find_by_id(snapshot.cards, row.id))
        undo_.card_updates.push_back(*original);
    }
    kept_ = snapshot.kept_conflicts;
    // The digests are copied only while the index agrees with the rows. Otherwise `digests_` stays
    // empty and the destructor leaves the index's digests alone.
    if (const SlotIndex* index = current_slot_index(snapshot)) digests_ = index->digests;
    apply_changes(snapshot, changes);
  }
  ChangedSnapshot(const ChangedSnapshot&) = delete;
  ChangedSnapshot& operator=(const ChangedSnapshot&) = delete;
  // Put back, the rows are those the kept conflicts were made of again.
  // The slots' digests are of those rows too.
  ~ChangedSnapshot() {
    // The rows go back first. The kept conflicts and digests are assigned after that, so they end
    // as they were saved, whatever applying the undo set did to them.
    apply_changes(snapshot_, undo_);
    snapshot_.kept_conflicts = std::move(kept_);
    // The saved digests go back only into an index that agrees with the restored rows; without one
    // they are dropped, and `kept_slot_state_digest` computes them again when asked.
    if (digests_ && current_slot_index(snapshot_) != nullptr)
      snapshot_.slot_index.digests = std::move(*digests_);
  }

 private:
  // Held by reference and changed in place, so the snapshot must outlive this object, and pointers
  // taken to its rows in between must not be used after it ends.
  TimetableConflictSnapshot& snapshot_;
  EditChangeSet undo_;
  KeptConflicts kept_;
  std::optional<decltype(SlotIndex::digests)> digests_;  // none: the index did not agree with the rows
};

// Lists the room of the card and of the placement for the cards in a room change, with one entry
// per placement. If card 5 has placements 11 and 12 and card 6 has none, the result is two entries
// for card 5 and one for card 6 with placement id 0 and an empty placement room.
std::vector<RoomAssignment> room_assignment_list(const PreparedCommand& prepared) {
  std::vector<RoomAssignment> out;
  for (const TimetableLessonCard& card : prepared.room_cards) {
    const std::string card_room = clean_text(card.preferred_room_name.value_or("")).value_or("");
    bool any = false;
    for (const TimetablePlacement& placement : prepared.room_placements) {
      if (placement.lesson_card_id != card.id) continue;
      any = true;
      out.push_back({card.id, placement.id, card_room, clean_text(placement.room_name.value_or(""))});
    }
    if (!any) out.push_back({card.id, 0, card_room, std::string()});
  }
  return out;
}

// Turns a missing member into the empty `StateValue`, so that "not set" can be compared with a
// real value when the changes are listed.
template <typename T>
StateValue value(const std::optional<T>& member) {
  return member ? StateValue(*member) : StateValue();
}

// A member of `state` as the page reads it: empty where its shape has no such member.
StateValue state_value(const PlacementState& state, StateField field) {
  const PlacementShape shape = state.shape;
  if (shape == PlacementShape::none) return {};
  // A cleared slot shows at most its placement id, day and period. The other fields read as empty
  // even if the struct holds something in them.
  if (shape == PlacementShape::cleared) {
    if (field == StateField::placement_id) return value(state.placement_id);
    if (field == StateField::day) return value(state.day);
    if (field == StateField::period) return value(state.period);
    return {};
  }
  switch (field) {
    case StateField::card_id:
      return state.card_id;
    case StateField::day:
      return value(state.day);
    case StateField::matching_card_count:
      return value(state.matching_card_count);
    case StateField::period:
      return value(state.period);
    case StateField::placement_id:
      return value(state.placement_id);
    case StateField::room_name:
      return value(state.room_name);
    case StateField::subject_name:
      return state.subject_name;
    case StateField::target_id:
      // Teacher and target ids belong to the card shape only. A swap side reads as empty here,
      // although its teacher and target names are shown.
      return shape == PlacementShape::card ? value(state.target_id) : StateValue();
    case StateField::target_name:
      return state.target_name;
    case StateField::teacher_id:
      return shape == PlacementShape::card ? value(state.teacher_id) : StateValue();
    case StateField::teacher_name:
      return value(state.teacher_name);
    case StateField::validity_end:
      return value(state.validity_end);
    case StateField::validity_start:
      return value(state.validity_start);
    case StateField::week_type:
      return state.week_type;
  }
  return {};
}

// The placement each card's last affected pair names.
std::map<std::int64_t, std::optional<std::int64_t>> last_placements(
    const std::vector<AffectedPlacement>& affected) {
  std::map<std::int64_t, std::optional<std::int64_t>> out;
  // A later pair overwrites an earlier one for the same card: the pairs 5 to 11 and 5 to 12 leave
  // 5 with 12.
  for (const AffectedPlacement& pair : affected) out[pair.card_id] = pair.placement_id;
  return out;
}

// Copies the keys out of the rows, so the set stays valid after the rows the pointers lead to are
// gone.
std::set<std::string> keys_of(const std::vector<const ConflictRow*>& rows) {
  std::set<std::string> out;
  for (const ConflictRow* row : rows) out.insert(candidate_key(*row));
  return out;
}

// False also when the card is not in the snapshot or has no known target; its target clashes are
// then reported under the group code.
bool target_is_class(const TimetableConflictSnapshot& snapshot, std::int64_t card_id) {
  const TimetableLessonCard* card = find_by_id(snapshot.cards, card_id);
  const ScheduleTarget* target = card ? find_target(snapshot, card->schedule_target_id) : nullptr;
  return target != nullptr && target->target_type == "class";
}

// Eighteen digits are at most 999999999999999999, which fits in a signed 64-bit number, so `stoll`
// cannot overflow. Longer or non-digit text gives none instead of an error, and leading zeros are
// accepted: "0012" gives 12.
std::optional<std::int64_t> short_digits_value(std::string_view text) {
  if (!all_ascii_digits(text) || text.size() > 18) return std::nullopt;
  return std::stoll(std::string(text));
}

TimetableEditResult base_result(const PreparedCommand& prepared) {
  TimetableEditResult result;
  result.command = prepared.command.intent;
  result.project_id = prepared.project.id;
  result.card_id = prepared.card.id;
  return result;
}

// Conflicts found by a simulation never block by themselves; they only turn "allowed" into
// "warning".
EditStatus status_of(const std::vector<CommandMessage>& warnings) {
  return warnings.empty() ? EditStatus::allowed : EditStatus::warning;
}

// One row of the state fingerprint's placements: a text as its length, a colon and its bytes, a number
// as its digits and a semicolon, a missing field as "n;", so that no two rows write the same text; a row
// ends with a new line.
class StateRow {
 public:
  // Appends to a text owned by the caller. The row is closed by the destructor, so one object
  // stands for one row and must end before the next row begins on the same text.
  explicit StateRow(std::string& out) : out_(out) {}
  StateRow(const StateRow&) = delete;
  StateRow& operator=(const StateRow&) = delete;
  ~StateRow() { out_ += '\n'; }

  // The length comes first, so a text may contain any separator: "ab" is written as "2:ab", and an
  // empty text as "0:", which differs from the "n;" of a missing one.
  StateRow& text(const std::string& value) {
    digits(static_cast<std::int64_t>(value.size()));
    out_ += ':';
    out_ += value;
    return *this;
  }
  StateRow& text(const std::optional<std::string>& value) { return value ? text(*value) : missing(); }
  StateRow& number(std::int64_t value) {
    digits(value);
    out_ += ';';
    return *this;
  }
  StateRow& number(const std::optional<std::int64_t>& value) { return value ? number(*value) : missing(); }
  StateRow& time(const DateTime& value) {
    number(value.date.year).number(value.date.month).number(value.date.day);
    return number(value.hour).number(value.minute).number(value.second).number(value.microsecond);
  }

 private:
  void digits(std::int64_t value) {
    // The longest 64-bit value, the lowest negative one, takes 20 characters, so the buffer always
    // has room and the result needs no error check.
    char buffer[24];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end.ptr);
  }
  StateRow& missing() {
    out_ += "n;";
    return *this;
  }
  std::string& out_;
};

}  // namespace

// Digests the placements of one slot together with the teacher, target and update time of their
// cards, so an edit of the card alone also changes the digest. The rows follow the order
// `placements_in_slot` gives, and that order is part of the result.
std::string slot_state_digest(const TimetableConflictSnapshot& snapshot, std::string_view day,
                              std::int64_t period) {
  std::string rows;
  rows.reserve(4096);
  for (const TimetablePlacement* placement : placements_in_slot(snapshot, day, period)) {
    const TimetableLessonCard* owner = find_by_id(snapshot.cards, placement->lesson_card_id);
    // A placement whose card is not in the snapshot is left out. This comes before the `StateRow`
    // is made, because its destructor would otherwise add an empty line to the text.
    if (owner == nullptr) continue;
    StateRow row(rows);
    row.number(placement->id)
        .number(placement->lesson_card_id)
        .text(placement->day)
        .number(placement->period)
        .text(placement->room_name)
        .text(placement->week_type)
        .text(placement->validity_start)
        .text(placement->validity_end)
        .time(placement->updated_at)
        .number(owner->teacher_id)
        .text(owner->teacher_name)
        .number(owner->schedule_target_id ? owner->schedule_target_id : placement->schedule_target_id)
        .time(owner->updated_at);
  }
  return sha256_hex(rows);
}

// Gives the same text as `slot_state_digest`, but computes it once per slot while the index agrees
// with the rows. Without such an index it computes afresh and keeps nothing, since there is
// nowhere to keep a digest that would still match.
std::string kept_slot_state_digest(const TimetableConflictSnapshot& snapshot, std::string_view day,
                                   std::int64_t period) {
  const SlotIndex* index = current_slot_index(snapshot);
  if (index == nullptr) return slot_state_digest(snapshot, day, period);
  if (const std::string* kept = kept_slot_digest(*index, day, period)) return *kept;
  std::string digest = slot_state_digest(snapshot, day, period);
  keep_slot_digest(*index, day, period, digest);
  return digest;
}

// Covers the project, the cards the command names and the full content of the slots it touches.
// The same state must give the same text, so missing values are written as null rather than left
// out, and the slots are put in a fixed order. Adding or dropping a member changes the fingerprint
// for all commands.
std::string _state_fingerprint(const TimetableConflictSnapshot& snapshot, const PreparedCommand& prepared) {
  using json = nlohmann::json;
  const TimetableLessonCard& card = prepared.card;
  json document;
  document["workspace_id"] = prepared.project.id;
  document["academic_workspace_id"] =
      prepared.project.school_year_workspace_id ? json(*prepared.project.school_year_workspace_id) : json();
  document["workspace_status"] = prepared.project.status;
  const auto id_or_null = [](const std::optional<std::int64_t>& value) {
    return value ? json(*value) : json();
  };
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? json(*value) : json();
  };
  // Shared by the main card and the parallel cards, so both are watched for the same members:
  // update time, teacher, target, placed flag and week settings.
  const auto placed_card = [&](const TimetableLessonCard& row) {
    return json{{"id", row.id},
                {"updated_at", time_text(row.updated_at)},
                {"teacher_id", id_or_null(row.teacher_id)},
                {"target_id", id_or_null(row.schedule_target_id)},
                {"placed", row.is_placed},
                {"week", row.default_week_type},
                {"assignment", row.week_assignment}};
  };
  json card_state = placed_card(card);
  card_state["teacher"] = card.teacher_name;
  document["card"] = std::move(card_state);
  document["swap_card"] = prepared.swap_card
                              ? json{{"id", prepared.swap_card->id},
                                     {"updated_at", time_text(prepared.swap_card->updated_at)},
                                     {"teacher_id", id_or_null(prepared.swap_card->teacher_id)},
                                     {"target_id", id_or_null(prepared.swap_card->schedule_target_id)}}
                              : json();
  json parallel = json::array();
  for (const TimetableLessonCard& row : prepared.parallel_cards) parallel.push_back(placed_card(row));
  document["parallel_cards"] = std::move(parallel);
  json room_cards = json::array();
  for (const TimetableLessonCard& row : prepared.room_cards) {
    // Cards in a room change are watched for their subject, target and preferred room instead of
    // their teacher and week settings.
    room_cards.push_back(json{{"id", row.id},
                              {"updated_at", time_text(row.updated_at)},
                              {"subject_id", id_or_null(row.subject_id)},
                              {"target_id", id_or_null(row.schedule_target_id)},
                              {"preferred_room_id", id_or_null(row.preferred_room_id)},
                              {"preferred_room_name", text_or_null(row.preferred_room_name)}});
  }
  document["room_cards"] = std::move(room_cards);

  // std::string compares UTF-8 bytes, which is code-point order.
  std::set<std::pair<std::string, std::int64_t>> slots;
  const auto add_slot = [&](const TimetablePlacement& placement) {
    // A placement with an empty day stands in no slot, so it adds nothing.
    if (!placement.day.empty()) slots.emplace(placement.day, placement.period);
  };
  for (const TimetablePlacement& placement : prepared.placements) add_slot(placement);
  for (const TimetablePlacement& placement : prepared.parallel_placements) add_slot(placement);
  for (const TimetablePlacement& placement : prepared.room_placements) add_slot(placement);
  if (prepared.swap_placement) add_slot(*prepared.swap_placement);
  // The destination counts even when nothing stands there yet, so a lesson that arrives in it
  // later changes the fingerprint. A move from Monday 2 to Tuesday 3 covers both slots; a room
  // change that stays in its slot names it once, because the set drops duplicates.
  if (prepared.day && !prepared.day->empty() && prepared.period)
    slots.emplace(*prepared.day, *prepared.period);

  // A command touches a few slots: a slot holds a lesson of every class taught then, so its rows are
  // digested once and the digest kept with the snapshot's slot index until the slot changes; the
  // document carries the digest of the slots with theirs.
  std::string rows;
  for (const auto& [day, period] : slots) {
    StateRow row(rows);
    // Day and period are written beside the digest, since two empty slots have the same digest and
    // would otherwise look alike.
    row.text(day).number(period).text(kept_slot_state_digest(snapshot, day, period));
  }
  document["placements"] = sha256_hex(rows);
  return _digest(document);
}

// Describes the lesson before and after the command from the prepared data alone, without
// simulating it. The result is a source state, a target state and the list of fields that differ
// between them.
EditDescription _describe(const TimetableConflictSnapshot& /*snapshot*/, const PreparedCommand& prepared) {
  const EditIntent intent = prepared.command.intent;
  const TimetableLessonCard& card = prepared.card;
  const std::optional<TimetablePlacement>& placement = prepared.placement;
  EditDescription out;
  PlacementState& source = out.source;
  source.shape = PlacementShape::card;
  source.card_id = card.id;
  source.subject_name = card.subject_name;
  source.target_name = card_target_name(card);
  if (placement) {
    source.placement_id = placement->id;
    source.day = placement->day;
    source.period = placement->period;
    source.room_name = placement->room_name;
    source.week_type = placement->week_type;
    source.validity_start = placement->validity_start;
    source.validity_end = placement->validity_end;
  } else {
    // A card that is not placed yet has no week type or validity of its own in the grid, so the
    // card's default week and the command's validity stand in. Its placement id, day, period and
    // room stay empty.
    source.week_type = card.default_week_type;
    source.validity_start = prepared.validity_start;
    source.validity_end = prepared.validity_end;
  }
  source.teacher_id = card.teacher_id;
  source.teacher_name = card.teacher_name;
  source.target_id = card.schedule_target_id;

  if (is_unplace(intent)) {
    // The slot is left empty; every member the lesson had goes.
    out.target.shape = PlacementShape::cleared;
    // Only members that had a value are listed, each going to empty, because the cleared target
    // has no placement id, day or period set.
    for (const auto& [field, name] : STATE_FIELD_NAMES) {
      StateValue before = state_value(source, field);
      if (std::holds_alternative<std::monostate>(before)) continue;
      out.changes.push_back({field, std::move(before), state_value(out.target, field)});
    }
    return out;
  }

  PlacementState& target = out.target;
  // The target starts as a copy, so a member that the intent does not touch compares equal below
  // and gives no change. An intent that none of the branches names therefore yields an empty list
  // of changes.
  target = source;
  if (intent == EditIntent::place) {
    target.day = prepared.day;
    target.period = prepared.period;
    target.room_name = prepared.room_name;
    target.week_type = prepared.week_type;
    target.validity_start = prepared.validity_start;
    target.validity_end = prepared.validity_end;
  } else if (intent == EditIntent::move || intent == EditIntent::change_day ||
             intent == EditIntent::change_time) {
    target.day = prepared.day;
    target.period = prepared.period;
    target.room_name = prepared.room_name;
  } else if (intent == EditIntent::change_room) {
    target.room_name = prepared.room_name;
    target.week_type = prepared.week_type;
    // The group is the same on both sides: it names what the history restores.
    source.room_assignments = room_assignment_list(prepared);
    target.room_assignments = source.room_assignments;
    // Set on the target only, so a room change always lists this count as a change from empty to
    // the number of cards, even when the room stays the same.
    target.matching_card_count = static_cast<std::int64_t>(prepared.room_cards.size());
  } else if (intent == EditIntent::change_teacher) {
    // Without a prepared teacher, both id and name are emptied, which describes taking the teacher
    // off the lesson.
    target.teacher_id = prepared.teacher ? std::optional<std::int64_t>(prepared.teacher->id) : std::nullopt;
    target.teacher_name =
        prepared.teacher ? std::optional<std::string>(prepared.teacher->name) : std::nullopt;
  } else if (intent == EditIntent::change_target) {
    target.target_id = prepared.target ? std::optional<std::int64_t>(prepared.target->id) : std::nullopt;
  }
  for (const auto& [field, name] : STATE_FIELD_NAMES) {
    StateValue before = state_value(source, field);
    StateValue after = state_value(target, field);
    if (before != after) out.changes.push_back({field, std::move(before), std::move(after)});
  }
  return out;
}

// One side of a swap, for a lesson that stands in the grid. The `swap_side` shape leaves out the
// teacher and target ids, so they are not filled in.
PlacementState _placement_state(const TimetableLessonCard& card, const TimetablePlacement& placement) {
  PlacementState state;
  state.shape = PlacementShape::swap_side;
  state.card_id = card.id;
  state.placement_id = placement.id;
  state.subject_name = card.subject_name;
  state.teacher_name = card.teacher_name;
  state.target_name = card_target_name(card);
  state.day = placement.day;
  state.period = placement.period;
  state.room_name = placement.room_name;
  state.week_type = placement.week_type;
  state.validity_start = placement.validity_start;
  state.validity_end = placement.validity_end;
  return state;
}

// The side of a swap for a card that is not in the grid yet: no placement id, day or period, the
// card's preferred room, and the week type and validity the command asks for.
PlacementState _unplaced_card_state(const PreparedCommand& prepared) {
  const TimetableLessonCard& card = prepared.card;
  PlacementState state;
  state.shape = PlacementShape::swap_side;
  state.card_id = card.id;
  state.subject_name = card.subject_name;
  state.teacher_name = card.teacher_name;
  state.target_name = card_target_name(card);
  state.room_name = card.preferred_room_name;
  state.week_type = prepared.week_type;
  state.validity_start = prepared.validity_start;
  state.validity_end = prepared.validity_end;
  return state;
}

// Reads the placement ids out of a conflict's related key, which comes in two forms: a JSON object
// with a "placement_ids" list, or parts separated by bars whose last two are ids. The ids come
// back ascending and without duplicates; a key in neither form gives an empty list.
std::vector<std::int64_t> _related_placement_ids(std::string_view conflict_type,
                                                 const std::optional<std::string>& related_key) {
  const std::optional<std::string> key = clean_text(related_key.value_or(""));
  if (!key) return {};
  std::set<std::int64_t> ids;
  // A key that is not JSON is no error here: it simply is not an object and goes on to the form
  // with bars.
  const nlohmann::json parsed = parse_bounded_json(*key, OnBadJson::discard);
  if (parsed.is_object()) {
    const auto list = parsed.find("placement_ids");
    if (list != parsed.end() && list->is_array()) {
      for (const nlohmann::json& item : *list) {
        std::optional<std::int64_t> id;
        // Negative numbers, fractions and other kinds of item are skipped one by one, so the rest
        // of the list still counts.
        if (item.is_number_unsigned() || (item.is_number_integer() && item.get<std::int64_t>() >= 0)) {
          id = item.get<std::int64_t>();
        } else if (item.is_string()) {
          id = short_digits_value(item.get<std::string>());
        }
        if (id) ids.insert(*id);
      }
    }
    // A JSON object is final: even without a usable list it is not tried as a key with bars.
    return {ids.begin(), ids.end()};
  }
  // For these three types only, the last two parts are taken as placement ids. In other types,
  // numbers at the end of the key must not be taken for them.
  if (conflict_type != "room_collision" && conflict_type != "target_collision" &&
      conflict_type != "teacher_collision") {
    return {};
  }
  std::vector<std::string_view> parts;
  std::string_view rest = *key;
  for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
    parts.push_back(rest.substr(0, bar));
  }
  parts.push_back(rest);
  if (parts.size() < 2) return {};
  // Counted from the end, so the number of parts in front does not matter: "x|7|12|15" gives 12
  // and 15. Both parts must be numbers, or neither is used.
  const std::optional<std::int64_t> first = short_digits_value(parts[parts.size() - 2]);
  const std::optional<std::int64_t> second = short_digits_value(parts.back());
  if (!first || !second) return {};
  ids.insert(*first);
  ids.insert(*second);
  return {ids.begin(), ids.end()};
}

// Identifies a conflict across two computations, which is how one that was there before is told
// from a new one. The control character keeps type and key apart, and a row without a key falls
// back to its description, so rewording a description makes such a conflict look new.
std::string candidate_key(const ConflictRow& row) {
  const std::optional<std::string>& key = row.related_key;
  return row.conflict_type + "\x1f" + (key && !key->empty() ? *key : row.description);
}

// Returns pointers into `rows`, which must outlive the result and stay unchanged. Without a
// placement id, all of the card's rows of the ignorable types match; with one, a row that has no
// placement does not.
std::vector<const ConflictRow*> candidate_rows(const std::vector<ConflictRow>& rows, std::int64_t card_id,
                                               std::optional<std::int64_t> placement_id) {
  std::vector<const ConflictRow*> out;
  for (const ConflictRow& row : rows) {
    if (row.lesson_card_id != card_id) continue;
    if (placement_id && row.placement_id != placement_id) continue;
    if (std::find(IGNORABLE_CONFLICT_TYPES.begin(), IGNORABLE_CONFLICT_TYPES.end(), row.conflict_type) ==
        IGNORABLE_CONFLICT_TYPES.end()) {
      continue;
    }
    out.push_back(&row);
  }
  return out;
}

// Turns the card's conflict rows into warnings, leaving out the keys in `excluded`, which the
// callers fill with the conflicts stored before the command.
std::vector<CommandMessage> _candidate_conflicts(const std::vector<ConflictRow>& rows, std::int64_t card_id,
                                                 std::optional<std::int64_t> placement_id,
                                                 bool target_is_class,
                                                 const std::set<std::string>& excluded) {
  const std::string target_code = target_is_class ? "class_conflict" : "group_conflict";
  std::set<std::string> taken;
  std::set<std::string> shown;  // the text of each warning given
  std::vector<CommandMessage> out;
  for (const ConflictRow* row : candidate_rows(rows, card_id, placement_id)) {
    const std::string key = candidate_key(*row);
    // Skips what was there before, and also a second row with the same key.
    if (excluded.contains(key) || !taken.insert(key).second) continue;
    const std::string& type = row->conflict_type;
    std::string code = type;
    // Clash types are reduced to the two codes. For a class, "target_collision" becomes
    // "class_conflict"; for a group, that type and both "class_conflict" and "group_conflict"
    // become "group_conflict". Student overlaps are always "group_conflict", and other types keep
    // their own name.
    if (type == "target_collision" ||
        (target_code == "group_conflict" && (type == "class_conflict" || type == "group_conflict"))) {
      code = target_code;
    } else if (type == "student_collision" || type == "class_view_possible_student_overlap") {
      code = "group_conflict";
    }
    std::string message = row->title + ": " + row->description;
    // A clash between two classes is stored once per side and under two types ("target_collision" and
    // the class view's overlap); the same text twice is one warning to the user, under its first row's code.
    if (!shown.insert(message).second) continue;
    out.push_back(CommandMessage{code, std::move(message), true, row->title, row->description,
                                 _related_placement_ids(type, row->related_key)});
  }
  // Sorted by code and then text, so the order of the warnings does not follow the order in which
  // the rows were computed.
  std::stable_sort(out.begin(), out.end(), [](const CommandMessage& x, const CommandMessage& y) {
    return std::tie(x.code, x.message) < std::tie(y.code, y.message);
  });
  return out;
}

// Loads the conflicts saved for these cards as the state before the command. They come from the
// database and not from the snapshot, and only with the columns needed to build keys and warnings.
std::vector<ConflictRow> stored_candidate_rows(Session& session, std::int64_t project_id,
                                               const std::vector<std::int64_t>& card_ids) {
  // No cards means no query, so the id condition is never built from an empty list.
  if (card_ids.empty()) return {};
  std::vector<Value> types;
  for (std::string_view type : IGNORABLE_CONFLICT_TYPES) types.emplace_back(std::string(type));
  Query query(table_of<TimetableConflict>());
  query
      .select_columns({"id", "severity", "conflict_type", "title", "description", "lesson_card_id",
                       "placement_id", "related_key"})
      .where_eq("workspace_id", project_id)
      .where_in("conflict_type", std::move(types))
      .where(timetable_tables::ids_where_in(table_of<TimetableConflict>(), "lesson_card_id",
                                            timetable_tables::id_values(card_ids)))
      .order_by("id");
  std::vector<ConflictRow> out;
  for (const Row& row : session.select(query)) {
    ConflictRow conflict;
    conflict.severity = std::get<std::string>(row["severity"]);
    conflict.conflict_type = std::get<std::string>(row["conflict_type"]);
    conflict.title = std::get<std::string>(row["title"]);
    conflict.description = std::get<std::string>(row["description"]);
    // Card, placement and key may be null in the table and then stay unset. The four text columns
    // above are read with `std::get`, which throws on a null.
    if (const auto* id = std::get_if<std::int64_t>(&row["lesson_card_id"])) conflict.lesson_card_id = *id;
    if (const auto* id = std::get_if<std::int64_t>(&row["placement_id"])) conflict.placement_id = *id;
    if (const auto* key = std::get_if<std::string>(&row["related_key"])) conflict.related_key = *key;
    out.push_back(std::move(conflict));
  }
  return out;
}

// Simulates all commands except the swaps. The description and the stored conflicts are taken
// before the change, the affected placements and new conflicts while it is applied, and the result
// is put together after the snapshot is back as it was.
SimulationOutcome _simulate(Session& session, TimetableConflictSnapshot& snapshot,
                            const PreparedCommand& prepared, const DateTime& now, SimulationScope scope) {
  const EditIntent intent = prepared.command.intent;
  SimulationOutcome out;
  EditDescription description = _describe(snapshot, prepared);

  std::vector<TimetableLessonCard> involved;
  // A room change over several cards judges exactly those cards. Otherwise it is the command's
  // card first, followed by its parallel cards.
  if (intent == EditIntent::change_room && prepared.room_cards.size() > 1) {
    involved = prepared.room_cards;
  } else {
    involved.push_back(prepared.card);
    involved.insert(involved.end(), prepared.parallel_cards.begin(), prepared.parallel_cards.end());
  }
  const bool several = involved.size() > 1;

  // Runs parallel to `involved`: entry i holds the conflicts card i already had. It stays empty
  // for an unplace, which never reads it.
  std::vector<std::set<std::string>> present;
  if (!is_unplace(intent)) {
    std::vector<std::int64_t> ids;
    for (const TimetableLessonCard& card : involved) ids.push_back(card.id);
    const std::vector<ConflictRow> stored = stored_candidate_rows(session, prepared.project.id, ids);
    for (const TimetableLessonCard& card : involved) {
      // The command's card is matched at its present placement, the others at their first parallel
      // placement. A card found in neither way has no placement here, so all its stored conflicts
      // count as already present.
      std::optional<std::int64_t> at;
      if (card.id == prepared.card.id && prepared.placement) {
        at = prepared.placement->id;
      } else {
        for (const TimetablePlacement& placement : prepared.parallel_placements) {
          if (placement.lesson_card_id == card.id) {
            at = placement.id;
            break;
          }
        }
      }
      present.push_back(keys_of(candidate_rows(stored, card.id, at)));
    }
  }

  // Must see the unchanged snapshot, since the change set is worked out against it and laid over
  // it only in the block below.
  out.applied = _apply(session, snapshot, prepared, now);
  TimetableEditResult& result = out.result;
  result = base_result(prepared);
  {
    // The braces set how long the change lasts. Conflicts, affected rows and card names as changed
    // have to be read inside them.
    const ChangedSnapshot changed(snapshot, out.applied.changes);
    result.affected_placements = _affected_placement_rows(snapshot, prepared, out.applied.placement_id);
    if (!is_unplace(intent)) {
      std::vector<ConflictRow> focused;
      // The whole project yields the full conflict result, which is handed out in `out.conflicts`.
      // The narrower scope computes only the collisions of the involved cards and leaves that
      // member empty, but the warnings below are drawn from either in the same way.
      if (scope == SimulationScope::whole_project) {
        out.conflicts = compute_timetable_conflicts(snapshot);
      } else {
        std::vector<std::int64_t> ids;
        for (const TimetableLessonCard& card : involved) ids.push_back(card.id);
        focused = compute_card_collisions(snapshot, ids);
      }
      const std::vector<ConflictRow>& rows = out.conflicts ? out.conflicts->conflicts : focused;
      const auto at = last_placements(result.affected_placements);
      for (std::size_t i = 0; i < involved.size(); ++i) {
        const TimetableLessonCard& card = involved[i];
        // The command's own card is judged where the command put it: a card with several placements
        // lists them all among the affected pairs, and its last one need not be the one that moved.
        const auto found = at.find(card.id);
        std::optional<std::int64_t> placement = found == at.end() ? std::nullopt : found->second;
        if (card.id == prepared.card.id && out.applied.placement_id) placement = out.applied.placement_id;
        std::vector<CommandMessage> warnings =
            _candidate_conflicts(rows, card.id, placement, target_is_class(snapshot, card.id), present[i]);
        const TimetableLessonCard* now_card = find_by_id(snapshot.cards, card.id);
        for (CommandMessage& warning : warnings) {
          if (several) {
            // With several cards the user has to see whose warning it is. For subject "Maths" and
            // class "7A", the text "Clash: Room 12" becomes "Maths · 7A: Clash: Room 12". The
            // names come from the changed card when the snapshot has it.
            warning.message = (now_card ? now_card->subject_name : card.subject_name) + " · " +
                              card_target_name(now_card ? *now_card : card) + ": " + warning.message;
          }
          result.warnings.push_back(std::move(warning));
        }
      }
    }
  }
  if (several) {
    for (const TimetableLessonCard& card : involved) {
      description.target.parallel_cards.push_back(
          {card.id, card.subject_name, card.teacher_name, card_target_name(card)});
    }
  }
  result.status = status_of(result.warnings);
  result.source = std::move(description.source);
  result.target = std::move(description.target);
  result.changes = std::move(description.changes);
  // The placement the card had before the command. For a card that was not placed this is not set,
  // and the new id is found in `out.applied`.
  if (prepared.placement) result.placement_id = prepared.placement->id;
  return out;
}

// Handles two lessons trading places, and an unplaced card taking the slot of a placed lesson,
// which then leaves the grid. The swap card and its placement must be present, and so must the
// command's own placement for a plain swap, because they are read without a check.
SimulationOutcome _simulate_swap(Session& session, TimetableConflictSnapshot& snapshot,
                                 const PreparedCommand& prepared, const DateTime& now,
                                 SimulationScope scope) {
  const bool place_swap = prepared.command.intent == EditIntent::place_swap;
  const TimetableLessonCard& card = prepared.card;
  const TimetableLessonCard& swap_card = *prepared.swap_card;
  const TimetablePlacement& swap_placement = *prepared.swap_placement;
  const PlacementState state_a =
      place_swap ? _unplaced_card_state(prepared) : _placement_state(card, *prepared.placement);
  const PlacementState state_b = _placement_state(swap_card, swap_placement);

  const std::vector<ConflictRow> stored =
      stored_candidate_rows(session, prepared.project.id, {card.id, swap_card.id});
  // Empty for an unplaced card, in which case all its stored conflicts count as already present.
  const std::optional<std::int64_t> own =
      prepared.placement ? std::optional<std::int64_t>(prepared.placement->id) : std::nullopt;
  const std::set<std::string> keys_a = keys_of(candidate_rows(stored, card.id, own));
  const std::set<std::string> keys_b = keys_of(candidate_rows(stored, swap_card.id, swap_placement.id));

  SimulationOutcome out;
  out.applied = _apply(session, snapshot, prepared, now);
  TimetableEditResult& result = out.result;
  result = base_result(prepared);
  std::vector<CommandMessage> warnings_a;
  std::vector<CommandMessage> warnings_b;
  {
    const ChangedSnapshot changed(snapshot, out.applied.changes);
    result.affected_placements = _affected_placement_rows(snapshot, prepared, out.applied.placement_id);
    std::vector<ConflictRow> focused;
    if (scope == SimulationScope::whole_project) {
      out.conflicts = compute_timetable_conflicts(snapshot);
    } else {
      focused = compute_card_collisions(snapshot, {card.id, swap_card.id});
    }
    const std::vector<ConflictRow>& rows = out.conflicts ? out.conflicts->conflicts : focused;
    warnings_a = _candidate_conflicts(rows, card.id, out.applied.placement_id,
                                      target_is_class(snapshot, card.id), keys_a);
    // After a place swap the second lesson stands in no slot, so it has nothing to clash with and
    // is not checked.
    if (!place_swap) {
      warnings_b = _candidate_conflicts(rows, swap_card.id, swap_placement.id,
                                        target_is_class(snapshot, swap_card.id), keys_b);
    }
  }
  for (CommandMessage& warning : warnings_a) {
    // The prefix is added after sorting, so the warnings of the first lesson come before those of
    // the second, each group in its own order.
    warning.message = card.subject_name + ": " + warning.message;
    result.warnings.push_back(std::move(warning));
  }
  for (CommandMessage& warning : warnings_b) {
    warning.message = swap_card.subject_name + ": " + warning.message;
    result.warnings.push_back(std::move(warning));
  }

  PlacementState target_a = state_a;
  PlacementState target_b = state_b;
  // The unplaced card takes over the other lesson's placement id, day and period, while room, week
  // type and validity come from the command. The lesson pushed out loses its slot and falls back
  // to its card's preferred room.
  if (place_swap) {
    target_a.placement_id = swap_placement.id;
    target_a.day = swap_placement.day;
    target_a.period = swap_placement.period;
    target_a.room_name = prepared.room_name;
    target_a.week_type = prepared.week_type;
    target_a.validity_start = prepared.validity_start;
    target_a.validity_end = prepared.validity_end;
    target_b.placement_id = std::nullopt;
    target_b.day = std::nullopt;
    target_b.period = std::nullopt;
    target_b.room_name = swap_card.preferred_room_name;
  } else {
    // The two lessons trade their slots and rooms.
    target_a.day = state_b.day;
    target_a.period = state_b.period;
    target_a.room_name = state_b.room_name;
    target_b.day = state_a.day;
    target_b.period = state_a.period;
    target_b.room_name = state_a.room_name;
  }
  result.status = status_of(result.warnings);
  result.swap = SwapStates{state_a, state_b, std::move(target_a), std::move(target_b)};
  // In a place swap this is the placement that was taken over, since the command's card had none
  // of its own to name.
  result.placement_id = place_swap ? std::optional<std::int64_t>(swap_placement.id) : own;
  return out;
}

// The entry for all intents. The two swaps need their own path because they report two sides in
// `result.swap` instead of one source, target and list of changes.
SimulationOutcome simulate_command(Session& session, TimetableConflictSnapshot& snapshot,
                                   const PreparedCommand& prepared, const DateTime& now,
                                   SimulationScope scope) {
  const EditIntent intent = prepared.command.intent;
  if (intent == EditIntent::swap || intent == EditIntent::place_swap)
    return _simulate_swap(session, snapshot, prepared, now, scope);
  return _simulate(session, snapshot, prepared, now, scope);
}

}  // namespace dorvas
