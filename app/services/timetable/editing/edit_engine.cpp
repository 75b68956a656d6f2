/*
 * Checks one edit command against a snapshot of the project and works out the exact rows it
 * changes. _prepare runs a fixed chain of steps over a shared PrepareState; a refusal leaves it as
 * a CommandBlocked exception, otherwise it returns a PreparedCommand with copies of the rows
 * found. _apply turns that into an EditChangeSet without changing the snapshot. The same set is
 * then played onto a snapshot by apply_changes and onto the database by write_changes, so both end
 * with the same rows. Lookups by id are binary searches, so the snapshot's cards and placements
 * must stay sorted by id.
 */
#include "app/services/timetable/editing/edit_engine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/next_row_id.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/services/timetable/conflicts/slot_index.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

constexpr std::string_view ALTERNATING = "alternating_week";
constexpr std::string_view WEEKLY = "weekly";

// Being noreturn, it lets the code after a check such as "found == nullptr" use the pointer at
// once. Each refusal in the steps below leaves through here, so a half-filled PreparedCommand does
// not reach the caller.
[[noreturn]] void block(std::string_view code, std::string_view message) {
  throw CommandBlocked(code, message);
}

// An id of 0 counts as not given, the same as a missing one. A command with placement_id 0 is
// therefore handled as one without a placement.
bool given(const std::optional<std::int64_t>& id) { return id && *id != 0; }

bool is_one_of(EditIntent intent, std::initializer_list<EditIntent> intents) {
  return std::find(intents.begin(), intents.end(), intent) != intents.end();
}

// The key for comparing names without regard to case. Missing and blank texts both give "", so two
// lessons without a room compare as equal; callers that need a real room test for that separately.
std::string fold(const std::optional<std::string>& text) {
  return case_fold(clean_text(text.value_or("")).value_or(""));
}

// A missing or zero weight or length counts as 1.
double unit_or_one(double value) { return value == 0.0 || std::isnan(value) ? 1.0 : value; }

// Needs snapshot.cards sorted by id. The pointer leads into that vector and is good only until the
// vector is changed.
const TimetableLessonCard* find_card(const TimetableConflictSnapshot& snapshot, std::int64_t id) {
  const auto it =
      std::lower_bound(snapshot.cards.begin(), snapshot.cards.end(), id,
                       [](const TimetableLessonCard& card, std::int64_t v) { return card.id < v; });
  return it != snapshot.cards.end() && it->id == id ? &*it : nullptr;
}

// The same rule for placements: sorted by id, and the pointer must be used before a row is
// replaced, inserted or erased.
const TimetablePlacement* find_placement(const TimetableConflictSnapshot& snapshot, std::int64_t id) {
  const auto it =
      std::lower_bound(snapshot.placements.begin(), snapshot.placements.end(), id,
                       [](const TimetablePlacement& placement, std::int64_t v) { return placement.id < v; });
  return it != snapshot.placements.end() && it->id == id ? &*it : nullptr;
}

// Returns copies, not pointers, so the prepared command does not depend on the snapshot's vector.
std::vector<TimetablePlacement> placements_of(const TimetableConflictSnapshot& snapshot,
                                              std::int64_t card_id) {
  std::vector<TimetablePlacement> out;
  for (const TimetablePlacement* placement : placements_of_cards(snapshot, {card_id}))
    out.push_back(*placement);
  return out;
}

bool has_placement(const TimetableConflictSnapshot& snapshot, std::int64_t card_id) {
  return !placements_of_cards(snapshot, {card_id}).empty();
}

// A row without a school year belongs to no other year and passes. With year 7 selected, a row of
// year 6 is foreign, while a row of year 7 or of no year is not.
bool other_year(const std::optional<std::int64_t>& row_year, std::int64_t selected) {
  return row_year && *row_year != selected;
}

// Gives a zero-padded text such as 2025.09.01, ten characters long. _refuse_unchanged_move
// compares these texts with the stored ones, so a different format would make an unchanged move
// look like a change.
std::string date_text(const Date& date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d.%02u.%02u", date.year, date.month, date.day);
  return buffer;
}

// A missing text and one that normalize_date cannot read both come back as nullopt; the callers do
// not tell them apart.
std::optional<Date> read_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return normalize_date(Value(*text));
}

// The week a resolved week type names, for the card's week assignment.
std::string week_letter(std::string_view week_type) { return week_type == week_types::WEEK_A ? "A" : "B"; }

}  // namespace

// Reads a whole-number setting and forces it into the range. An empty, non-numeric or overflowing
// text does not fail: the default is used instead, and the default is clamped too.
int _period_setting(Session& session, std::int64_t project_id, std::string_view key, int default_value,
                    int minimum, int maximum) {
  const std::string stored = get_workspace_setting(session, project_id, key, std::to_string(default_value));
  const std::string text = clean_text(stored).value_or("");
  int value = default_value;
  int parsed = 0;
  // from_chars stops at the first character that is not a digit, so "8a" parses as 8 without an
  // error. Only the check that the end was reached rejects it.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error == std::errc() && end == text.data() + text.size() && !text.empty()) value = parsed;
  // std::clamp is undefined when the lower bound is above the upper one, so the upper bound is
  // raised to the minimum first.
  return std::clamp(value, minimum, std::max(minimum, maximum));
}

// Decides whether the candidate can stand beside the source in the same slot: the same parallel
// block but another target, the same frequency, weight and length, and no conflict with the week
// being placed. week_type is the source's settled week, not the text the command carried.
bool _parallel_profile_matches(const TimetableLessonCard& source, const TimetableLessonCard& candidate,
                               std::string_view week_type) {
  if (!source.parallel_block_id || candidate.parallel_block_id != source.parallel_block_id) return false;
  if (candidate.schedule_target_id == source.schedule_target_id) return false;
  if (candidate.frequency != source.frequency) return false;
  constexpr double TOLERANCE = 0.001;
  // Compared after 0 and NaN have become 1, so a card without a weight matches one of weight 1.
  // Weights 1 and 0.5 differ by 0.5 and do not match.
  if (std::fabs(unit_or_one(source.weekly_weight) - unit_or_one(candidate.weekly_weight)) > TOLERANCE) {
    return false;
  }
  if (std::fabs(unit_or_one(source.lesson_length) - unit_or_one(candidate.lesson_length)) > TOLERANCE) {
    return false;
  }
  // Only an alternating card can contradict the week. A candidate is rejected when its own default
  // week or letter names the opposite week; one that names neither A nor B stays eligible and gets
  // its week when it is placed.
  if (source.frequency == ALTERNATING) {
    const std::string default_week = _canonical_week_type(std::string_view(candidate.default_week_type));
    if ((default_week == week_types::WEEK_A || default_week == week_types::WEEK_B) &&
        default_week != week_type) {
      return false;
    }
    // The letter is compared through two yes/no tests. When week A is placed, "b" gives false
    // against true and rejects the card, while "a" gives true against true and keeps it.
    const std::string assignment =
        lower_case(clean_text(candidate.week_assignment, MissingAsNone::no).value_or(""));
    if ((assignment == "a" || assignment == "b") &&
        (assignment == "a") != (week_type == week_types::WEEK_A)) {
      return false;
    }
  }
  return true;
}

// Picks the cards to place together with the source, in one of two ways. With a requested list the
// choice is exact, and any listed card that cannot come along refuses the command. With an empty
// list the choice is automatic: cards that do not fit are left out, and one card is kept for each
// target.
std::vector<TimetableLessonCard> _parallel_place_companions(const TimetableConflictSnapshot& snapshot,
                                                            const TimetableLessonCard& source,
                                                            std::string_view week_type,
                                                            const std::vector<std::int64_t>& requested) {
  // The block's items say which targets belong to it now. A source whose target is not among them
  // carries an outdated block, so the command is refused before companions are looked for.
  std::set<std::int64_t> block_targets;
  for (const ParallelBlockItem& item : snapshot.block_items) {
    if (item.parallel_block_id == source.parallel_block_id) block_targets.insert(item.schedule_target_id);
  }
  if (!source.schedule_target_id || !block_targets.contains(*source.schedule_target_id)) {
    block("stale_parallel_group", "Az órakártya párhuzamos csoportja időközben megváltozott.");
  }
  // Any requested list is an exact choice: the history sends the card's own id for "no companion".
  const bool exact = !requested.empty();
  // The source's own id is left out here, which makes "no companion" work: for [source.id] the
  // choice is exact but the set is empty, 0 candidates equal 0 ids, and the result is empty.
  std::set<std::int64_t> exact_ids;
  for (std::int64_t id : requested) {
    if (id > 0 && id != source.id) exact_ids.insert(id);
  }
  std::vector<const TimetableLessonCard*> candidates;
  for (const TimetableLessonCard& card : snapshot.cards) {
    if (card.id == source.id || card.parallel_block_id != source.parallel_block_id) continue;
    if (!card.schedule_target_id || !block_targets.contains(*card.schedule_target_id)) continue;
    if (exact && !exact_ids.contains(card.id)) continue;
    candidates.push_back(&card);
  }
  // An id that is unknown, in another block or on a target outside the block finds no candidate,
  // so the counts differ. The set has already merged repeated ids, so a duplicate in the request
  // does not cause a refusal.
  if (exact && candidates.size() != exact_ids.size()) {
    block("stale_parallel_group", "A párhuzamos társkártyák egyike már nem található.");
  }
  // This runs before the fit is tested. With an automatic choice, a locked card among the block's
  // candidates refuses the whole place, even one that would have been left out below.
  for (const TimetableLessonCard* card : candidates) {
    if (card->is_locked) block("locked_parallel_card", "A párhuzamos társkártyák egyike zárolt.");
  }
  std::vector<const TimetableLessonCard*> compatible;
  // A candidate that is already placed or does not match the profile is dropped. For an automatic
  // choice that is the end of it; for an exact one the smaller count refuses the command below.
  for (const TimetableLessonCard* card : candidates) {
    if (!has_placement(snapshot, card->id) && _parallel_profile_matches(source, *card, week_type)) {
      compatible.push_back(card);
    }
  }
  std::vector<TimetableLessonCard> out;
  if (exact) {
    if (compatible.size() != exact_ids.size()) {
      block("stale_parallel_group", "A párhuzamos társkártyák állapota időközben megváltozott.");
    }
    for (const TimetableLessonCard* card : compatible) out.push_back(*card);
    return out;
  }
  // One per target: the same card index first, then the nearest index, then the lowest id.
  std::map<std::int64_t, std::pair<std::tuple<int, std::int64_t, std::int64_t>, const TimetableLessonCard*>>
      best;
  // The smallest key wins for each target. With source index 2, a card of index 1 and id 10 gets
  // (1, 1, 10) and one of index 3 and id 9 gets (1, 1, 9), so id 9 is chosen; a card of index 2
  // would beat both with (0, 0, id).
  for (const TimetableLessonCard* card : compatible) {
    const std::tuple<int, std::int64_t, std::int64_t> key{card->card_index == source.card_index ? 0 : 1,
                                                          std::llabs(card->card_index - source.card_index),
                                                          card->id};
    const auto [it, inserted] = best.try_emplace(*card->schedule_target_id, key, card);
    if (!inserted && key < it->second.first) it->second = {key, card};
  }
  // The map runs in target id order, so the same snapshot gives the companions, and later their
  // new placement ids, in the same order each time.
  for (const auto& [target, chosen] : best) out.push_back(*chosen.second);
  return out;
}

namespace {

// What the steps of `_prepare` share: the command, the snapshot it is checked against, the school year
// the session selected, the rows found so far (pointers into the snapshot) and the prepared command they
// fill in.
struct PrepareState {
  // The reference members tie the state to the locals and arguments of _prepare, so it must not
  // outlive that call.
  Session& session;
  const TimetableConflictSnapshot& snapshot;
  const TimetableEditCommand& command;
  PreparedCommand& prepared;
  EditIntent intent;
  // Empty when the session has no school year selected. The later year checks are then skipped,
  // which is sound only because check_active_project has refused a project that belongs to a year.
  std::optional<std::int64_t> selected_year;
  // Stays null when the command names no placement. Steps after check_placed_as_the_intent_needs
  // may use it unchecked only for the intents listed there.
  const TimetablePlacement* placement = nullptr;
  // Set by take_card_and_placement and not null from then on; the later steps use it without a
  // test.
  const TimetableLessonCard* card = nullptr;

  // The two intents that bring an unplaced card onto the grid. They share the rules for the room
  // and for a missing target.
  bool places() const { return intent == EditIntent::place || intent == EditIntent::place_swap; }
};

// The command names a supported intent and the active project, which is ready and in the school year the
// session works in. Returns the project.
TimetableWorkspace check_active_project(PrepareState& state) {
  // Must run first: it fills in selected_year, which the row checks after it read.
  const TimetableEditCommand& command = state.command;
  if (!is_supported_intent(state.intent)) {
    block("malformed_command", "Ismeretlen órarendi módosítási parancs.");
  }
  if (!command.project_id || *command.project_id <= 0) {
    block("workspace_required", "Az aktív órarend azonosítója hiányzik.");
  }
  // Three sources must agree on the project: the command, the session's active project and the
  // snapshot. If the user has switched projects since the page was loaded, the command is refused
  // rather than run on the wrong grid.
  std::optional<TimetableWorkspace> project = get_active_workspace(state.session);
  if (!project || project->id != *command.project_id || state.snapshot.project_id != project->id) {
    block("stale_active_timetable", "Az aktív órarend időközben megváltozott.");
  }
  if (project->status != "ready") {
    block("workspace_not_ready", "Az órarend adatforrásainak előkészítése még nem fejeződött be.");
  }
  // With a year selected, the session needs write access and the project must be of that year or
  // of none. Without one, only a project that has no year can be edited.
  state.selected_year = selected_workspace_id(state.session);
  if (state.selected_year) {
    // The access error is turned into a block with its own code and message, so callers handle one
    // kind of refusal.
    try {
      require_workspace_access(state.session, AccessIntent::write, SetupRequired::yes);
    } catch (const WorkspaceAccessError& error) {
      block(error.code(), error.message());
    }
    if (other_year(project->school_year_workspace_id, *state.selected_year)) {
      block("cross_workspace", "Az órarend nem a kiválasztott tanévi munkatérhez tartozik.");
    }
  } else if (project->school_year_workspace_id) {
    block("workspace_not_selected", "Nem található kiválasztott tanévi munkatér.");
  }
  return std::move(*project);
}

// The card and the placement the command names (the card may be named through its placement).
void take_card_and_placement(PrepareState& state) {
  // The row pointers and copies are stored only after all the checks have passed. The steps that
  // follow rely on state.card and on the full list of the card's placements.
  const TimetableEditCommand& command = state.command;
  const TimetablePlacement* placement = nullptr;
  if (given(command.placement_id)) {
    placement = find_placement(state.snapshot, *command.placement_id);
    if (placement == nullptr) block("stale_placement", "Az elhelyezés már nem létezik ebben az órarendben.");
  }
  // The card id in the command comes first, and the placement's owner fills in when it is missing.
  // If both are given they must agree: card 5 with a placement that belongs to card 8 is refused
  // below.
  std::optional<std::int64_t> card_id =
      given(command.card_id)
          ? command.card_id
          : (placement ? std::optional<std::int64_t>(placement->lesson_card_id) : std::nullopt);
  if (!card_id) block("card_required", "Az órakártya azonosítója hiányzik.");
  const TimetableLessonCard* card = find_card(state.snapshot, *card_id);
  if (card == nullptr) block("cross_project_card", "Az órakártya nem található az aktív órarendben.");
  if (placement && placement->lesson_card_id != card->id) {
    block("placement_card_mismatch", "Az elhelyezés nem ehhez az órakártyához tartozik.");
  }
  // The lock applies to each intent, so a locked card cannot be taken off the grid either.
  if (card->is_locked) block("locked_card", "A zárolt órakártya nem módosítható.");
  const std::optional<std::int64_t>& selected = state.selected_year;
  if (selected && (other_year(card->school_year_workspace_id, *selected) ||
                   (placement && other_year(placement->school_year_workspace_id, *selected)))) {
    block("cross_workspace", "A művelet másik tanévi munkatér adatát célozza.");
  }
  state.card = card;
  state.placement = placement;
  state.prepared.card = *card;
  if (placement) state.prepared.placement = *placement;
  // All placements of the card are collected, not just the named one. The swap checks count them,
  // a place needs the list empty, and a target change rewrites each of them.
  state.prepared.placements = placements_of(state.snapshot, card->id);
}

// A swap of two placements in the same slot exchanges their rooms: the room asked for must be the other
// placement's, and the two rooms must differ. In different slots no room may be asked for.
void check_room_swap(const TimetableEditCommand& command, const TimetablePlacement& placement,
                     const TimetablePlacement& other) {
  // A blank room counts as none. With the two lessons in rooms 12 and 14 of one slot, the only
  // room the command may name is 14, compared without regard to case.
  const std::optional<std::string> room = clean_text(command.room_name.value_or(""));
  // Week types and validity dates play no part here: the slot is the day and the period alone.
  const bool same_slot = placement.day == other.day && placement.period == other.period;
  if (same_slot) {
    if (!room) block("swap_same_slot", "Az órák már ugyanabban az időpontban vannak.");
    // Both lessons must have a room, because exchanging a room for an empty one would leave one
    // lesson without any.
    if (!clean_text(placement.room_name.value_or(""))) {
      block("room_swap_source_missing", "Terem nélküli órával nem végezhető automatikus teremcsere.");
    }
    if (!clean_text(other.room_name.value_or("")) || case_fold(*room) != fold(other.room_name)) {
      block("stale_room_swap_target", "A teremcsere célórája vagy célterme időközben megváltozott.");
    }
    if (fold(placement.room_name) == fold(other.room_name)) {
      block("room_swap_same_room", "A két óra már ugyanazt a termet használja.");
    }
  } else if (room) {
    block("room_swap_different_slot", "Teremcsere csak azonos időpontban lévő két óra között végezhető.");
  }
}

// The placement a swap or a place-by-swap exchanges with, and its card.
void take_swap_rows(PrepareState& state) {
  // Does nothing for the other intents, so swap_card and swap_placement stay unset for them. When
  // it returns for a swap, both pairs of rows are known to exist.
  const bool swap = state.intent == EditIntent::swap;
  const bool place_swap = state.intent == EditIntent::place_swap;
  if (!swap && !place_swap) return;
  const TimetableEditCommand& command = state.command;
  const TimetablePlacement* placement = state.placement;
  if (!given(command.swap_placement_id)) {
    block("swap_placement_required", "A cseréhez pontos cél-elhelyezés szükséges.");
  }
  // A swap starts from a lesson on the grid, a place_swap from a card that is not on it, so the
  // same placement id is required by one and refused by the other.
  if (swap && !placement) block("swap_placement_required", "A cseréhez két pontos elhelyezés szükséges.");
  if (place_swap && placement) {
    block("place_swap_source_placed", "Ez a csere csak elhelyezetlen órakártyával indítható.");
  }
  if (placement && *command.swap_placement_id == placement->id) {
    block("swap_same_placement", "Ugyanaz az óra nem cserélhető fel önmagával.");
  }
  const TimetablePlacement* other = find_placement(state.snapshot, *command.swap_placement_id);
  if (other == nullptr) block("stale_swap_target", "A csere célórája időközben megváltozott.");
  // The other card gets the same lock and year checks as the command's own card, because _apply
  // may write to both.
  const TimetableLessonCard* other_card = find_card(state.snapshot, other->lesson_card_id);
  if (other_card == nullptr || other_card->is_locked) {
    block("swap_target_unavailable", "A csere célórája nem módosítható.");
  }
  if (other_card->id == state.card->id)
    block("swap_same_card", "Ugyanazon órakártya vetületei nem cserélhetők fel.");
  const std::optional<std::int64_t>& selected = state.selected_year;
  if (selected && (other_year(other_card->school_year_workspace_id, *selected) ||
                   other_year(other->school_year_workspace_id, *selected))) {
    block("cross_workspace", "A csere célórája másik tanévi munkatérhez tartozik.");
  }
  // The exchange has to be unambiguous: each swapped card stands on the grid exactly once, and the
  // card of a place_swap not at all. _apply also depends on this when it marks the displaced card
  // as unplaced without counting its remaining placements.
  const std::size_t own_count = state.prepared.placements.size();
  if ((swap && own_count != 1) || (place_swap && own_count != 0) ||
      placements_of(state.snapshot, other_card->id).size() != 1) {
    block("ambiguous_swap", "Többértelmű vagy megosztott elhelyezés nem cserélhető automatikusan.");
  }
  // Only cards that fill a whole slot can change places. A weight of 0 counts as 1 and passes,
  // while 0.5 is refused.
  if (unit_or_one(state.card->weekly_weight) != 1.0 || unit_or_one(other_card->weekly_weight) != 1.0) {
    block("unsafe_swap_span", "Félórás vagy összetett idősáv automatikusan nem cserélhető.");
  }
  if (swap) check_room_swap(command, *placement, *other);
  state.prepared.swap_card = *other_card;
  state.prepared.swap_placement = *other;
}

// The cards and placements a room change covers: the card alone, the exact room assignments the history
// restores, or every card of the same target and subject.
void take_room_group(PrepareState& state) {
  const TimetableEditCommand& command = state.command;
  PreparedCommand& prepared = state.prepared;
  // The starting group is the card with all its placements. A plain room change therefore sets the
  // room on each placement of the card, not only on the named one.
  prepared.room_cards = {*state.card};
  prepared.room_placements = prepared.placements;
  if (state.intent != EditIntent::change_room) return;
  if (!command.room_assignments.empty()) {
    // The sets merge repeated ids: card 5 with placements 12 and 15 has two entries but is taken
    // once. A placement id of 0 stands for a card without a placement and adds only the card.
    std::set<std::int64_t> card_ids;
    std::set<std::int64_t> placement_ids;
    for (const RoomAssignment& entry : command.room_assignments) {
      card_ids.insert(entry.card_id);
      if (entry.placement_id > 0) placement_ids.insert(entry.placement_id);
    }
    prepared.room_cards.clear();
    prepared.room_placements.clear();
    // One missing row refuses the whole change, so a group is not restored in part.
    for (std::int64_t id : card_ids) {
      const TimetableLessonCard* found = find_card(state.snapshot, id);
      if (found == nullptr) block("stale_room_group", "Az egyik érintett órakártya időközben megváltozott.");
      prepared.room_cards.push_back(*found);
    }
    for (std::int64_t id : placement_ids) {
      const TimetablePlacement* found = find_placement(state.snapshot, id);
      if (found == nullptr) block("stale_room_group", "Az egyik érintett órakártya időközben megváltozott.");
      prepared.room_placements.push_back(*found);
    }
  } else if (command.apply_to_matching_cards) {
    // The command's own card also meets the conditions below, so clearing the lists does not lose
    // it.
    const TimetableLessonCard& card = *state.card;
    prepared.room_cards.clear();
    prepared.room_placements.clear();
    std::set<std::int64_t> matching;
    for (const TimetableLessonCard& other : state.snapshot.cards) {
      if (other.schedule_target_id != card.schedule_target_id) continue;
      // A card with a subject id matches by id alone. A card without one matches by exact name,
      // and only among cards that have no id either.
      const bool same_subject = card.subject_id
                                    ? other.subject_id == card.subject_id
                                    : !other.subject_id && other.subject_name == card.subject_name;
      if (!same_subject) continue;
      // One locked card in the group refuses the change for all of them, instead of leaving that
      // card in a different room.
      if (other.is_locked) {
        block("locked_room_group", "Az egyik érintett órakártya zárolt, ezért a terem nem módosítható.");
      }
      prepared.room_cards.push_back(other);
      matching.insert(other.id);
    }
    // Runs after the card loop, because the set of matching ids has to be complete before
    // placements are picked by owner.
    for (const TimetablePlacement& other : state.snapshot.placements) {
      if (matching.contains(other.lesson_card_id)) prepared.room_placements.push_back(other);
    }
  }
}

// The other placements of the parallel group an unplace takes off the grid, and their cards.
void take_parallel_unplace_group(PrepareState& state) {
  // Collects the rest of the group. The named placement stays in state.placement and is kept out
  // of the new lists, so _apply erases it separately.
  if (state.intent != EditIntent::parallel_unplace) return;
  const TimetableEditCommand& command = state.command;
  std::set<std::int64_t> requested;
  for (std::int64_t id : command.related_placement_ids) {
    if (id > 0) requested.insert(id);
  }
  // The set makes it harmless for the named placement to be in the related list as well.
  if (command.placement_id && *command.placement_id > 0) requested.insert(*command.placement_id);
  if (requested.empty() || !state.placement) {
    block("placement_required", "A párhuzamos visszavonáshoz elhelyezésazonosító szükséges.");
  }
  // All requested placements are looked up before any card is tested, so a vanished placement is
  // reported as stale_placement ahead of any card problem.
  std::vector<const TimetablePlacement*> others;
  for (std::int64_t id : requested) {
    const TimetablePlacement* found = find_placement(state.snapshot, id);
    if (found == nullptr) block("stale_placement", "A párhuzamos elhelyezések egyike már nem létezik.");
    if (id != state.placement->id) others.push_back(found);
  }
  std::set<std::int64_t> seen;
  for (const TimetablePlacement* other : others) {
    const TimetableLessonCard* other_card = find_card(state.snapshot, other->lesson_card_id);
    if (other_card == nullptr || other_card->is_locked) {
      block("stale_parallel_group", "A párhuzamos órák egyike már nem módosítható.");
    }
    state.prepared.parallel_placements.push_back(*other);
    // Two placements of one card add two rows to erase but the card only once.
    if (seen.insert(other_card->id).second) state.prepared.parallel_cards.push_back(*other_card);
  }
}

// A place needs an unplaced card; every change of a placement needs the placement.
void check_placed_as_the_intent_needs(const PrepareState& state) {
  // For a place_swap, take_swap_rows has already refused a placed card, so this catches the plain
  // place.
  if (state.places() && !state.prepared.placements.empty()) {
    block("duplicate_placement", "Az órakártya már el van helyezve.");
  }
  // Later steps and _apply use the placement of these intents without a null test. A teacher or
  // target change is not in the list and can run on an unplaced card.
  if (!state.placement && is_one_of(state.intent, {EditIntent::move, EditIntent::swap, EditIntent::unplace,
                                                   EditIntent::change_day, EditIntent::change_room,
                                                   EditIntent::change_time, EditIntent::parallel_unplace})) {
    block("placement_required", "A módosításhoz elhelyezésazonosító szükséges.");
  }
}

// The day and period the command ends on, checked against the week and the project's periods when the
// command sets them.
void settle_slot(PrepareState& state) {
  // Needs prepared.project for the period settings, and for a place_swap the swap placement found
  // earlier.
  const TimetableEditCommand& command = state.command;
  const EditIntent intent = state.intent;
  const TimetablePlacement* placement = state.placement;
  const std::optional<TimetablePlacement>& swap_placement = state.prepared.swap_placement;
  std::optional<std::string> day = clean_text(command.day.value_or(""));
  std::optional<std::int64_t> period = command.period;
  // What the command leaves out is taken from the placement. Moving a lesson from period 3 with
  // only a new day given keeps period 3.
  if (is_one_of(intent, {EditIntent::move, EditIntent::change_day, EditIntent::change_time})) {
    if (!day) day = placement->day;
    if (!period) period = placement->period;
  } else if (intent == EditIntent::place_swap) {
    // A place_swap goes where the other lesson stands. A day or period in the command serves only
    // as a check that the lesson has not moved since the page showed it.
    if (day && *day != swap_placement->day) {
      block("stale_swap_target", "A csere célhelye időközben megváltozott.");
    }
    if (period && *period != swap_placement->period) {
      block("stale_swap_target", "A csere célhelye időközben megváltozott.");
    }
    day = swap_placement->day;
    period = swap_placement->period;
  } else if (placement && intent != EditIntent::place) {
    // These commands do not move the lesson, so a day or period they carry is replaced by the
    // placement's own, and the range check below does not apply to them.
    day = placement->day;
    period = placement->period;
  }
  if (is_one_of(intent, {EditIntent::move, EditIntent::place, EditIntent::change_day, EditIntent::place_swap,
                         EditIntent::change_time})) {
    if (!day || std::find(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end(), *day) == TIMETABLE_DAYS.end()) {
      block("invalid_day", "A kiválasztott nap nem része az órarendnek.");
    }
    const std::int64_t project_id = state.prepared.project.id;
    // The first period is the lower bound when the last one is read. Settings of first 5 and last
    // 3 give last 5, so only period 5 is accepted.
    const int first = _period_setting(state.session, project_id, timetable_settings::FIRST_PERIOD,
                                      DEFAULT_FIRST_PERIOD, 0, 12);
    const int last = _period_setting(state.session, project_id, timetable_settings::LAST_PERIOD,
                                     DEFAULT_LAST_PERIOD, first, 12);
    if (!period || *period < first || *period > last) {
      block("invalid_period", "A kiválasztott tanóra nincs az órarend beállított idősávjai között.");
    }
  }
  state.prepared.day = std::move(day);
  state.prepared.period = period;
}

// The week type from the command, the placement or the card, as the card's frequency allows; a place of
// a card in a parallel block takes its companions for that week along.
void settle_week_type(PrepareState& state) {
  // The source is the command's week, then the placement's, then the card's default. A card with
  // default A whose placement is on B stays on B when the command names no week.
  const TimetableLessonCard& card = *state.card;
  std::string week_source = card.default_week_type;
  if (clean_text(state.command.week_type.value_or(""))) {
    week_source = *state.command.week_type;
  } else if (state.placement && clean_text(state.placement->week_type)) {
    week_source = state.placement->week_type;
  }
  std::string week_type = _canonical_week_type(std::string_view(week_source));
  // A weekly card takes the every-week type whatever was asked; another value in the command is
  // overridden, not refused.
  if (card.frequency == WEEKLY) {
    week_type = std::string(week_types::EVERY_WEEK);
  } else if (card.frequency == ALTERNATING) {
    // An alternating card has to end on A or B. The every-week type, which the card's default may
    // hold, is refused here so that the user has to choose.
    if (week_type != week_types::WEEK_A && week_type != week_types::WEEK_B) {
      block("week_assignment_required", "A félhetes órakártyához válassz A vagy B hetet.");
    }
  } else if (week_type != week_types::WEEK_A && week_type != week_types::WEEK_B &&
             week_type != week_types::EVERY_WEEK) {
    // Cards of any other frequency may use all three week types, and anything else is refused.
    block("invalid_week_type", "A kiválasztott heti minta nem érvényes.");
  }
  state.prepared.week_type = std::move(week_type);
  // The companions are chosen here rather than earlier because the choice depends on the settled
  // week. Only a plain place brings them along; a place_swap places its card alone.
  if (state.intent == EditIntent::place && card.parallel_block_id) {
    state.prepared.parallel_cards = _parallel_place_companions(state.snapshot, card, state.prepared.week_type,
                                                               state.command.related_card_ids);
  }
}

// Validity: the placement's own dates even when empty; the project's defaults only without one.
void settle_validity(PrepareState& state) {
  // The two dates are filled in separately, so a command may change only the end and keep the
  // placement's start.
  const TimetableEditCommand& command = state.command;
  std::optional<std::string> start = clean_text(command.validity_start.value_or(""));
  std::optional<std::string> end = clean_text(command.validity_end.value_or(""));
  if (!start || !end) {
    // A placement with no start or end date is not given the project's default. Unless the command
    // supplies the date, the check below refuses the edit.
    if (state.placement) {
      if (!start) start = state.placement->validity_start;
      if (!end) end = state.placement->validity_end;
    } else {
      const auto [default_start, default_end] = default_validity_dates(state.session);
      if (!start) start = default_start;
      if (!end) end = default_end;
    }
  }
  const std::optional<Date> start_date = read_date(start);
  const std::optional<Date> end_date = read_date(end);
  // The end date is exclusive and must lie after the start. From 2025.09.01 to 2026.06.16, the
  // lesson is valid on 2026.06.15 but not on 2026.06.16, and a period that starts and ends on one
  // day is refused.
  if (!start_date || !end_date || !(*start_date < *end_date)) {
    block("invalid_validity", "Az óra érvényességi időszaka nem megfelelő.");
  }
  // Both dates are written again from the parsed values, so the stored form does not depend on how
  // they were typed.
  state.prepared.validity_start = date_text(*start_date);
  state.prepared.validity_end = date_text(*end_date);
  // The day the user is looking at is optional. When it is missing or unreadable, this check is
  // skipped.
  if (const std::optional<Date> valid_on = read_date(clean_text(command.valid_on.value_or("")))) {
    if (*valid_on < *start_date || !(*valid_on < *end_date)) {
      block("invalid_validity_context", "Az óra nem érvényes a kiválasztott napon.");
    }
  }
}

// The target a target change moves the card to, else the card's own; a place needs one in a school year.
void take_target(PrepareState& state) {
  const std::vector<ScheduleTarget>& targets = state.snapshot.targets;
  if (state.intent == EditIntent::change_target) {
    // A new target must be active. The card's own target, looked up in the other branch, is
    // accepted even when it no longer is.
    const std::optional<std::int64_t>& wanted = state.command.target_id;
    if (!given(wanted)) block("target_identifier_required", "Az órarendi cél azonosítója hiányzik.");
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [&](const ScheduleTarget& t) { return t.id == *wanted && t.is_active; });
    if (found == targets.end()) {
      block("invalid_target", "A kiválasztott osztály vagy csoport nem található ebben az órarendben.");
    }
    state.prepared.target = *found;
  } else if (const std::optional<std::int64_t>& own = state.card->schedule_target_id) {
    const auto found =
        std::find_if(targets.begin(), targets.end(), [&](const ScheduleTarget& t) { return t.id == *own; });
    // An own target that is missing from the snapshot leaves prepared.target empty. That alone
    // refuses nothing; only the check below does, for placing in a selected school year.
    if (found != targets.end()) state.prepared.target = *found;
  }
  if (state.places() && !state.prepared.target && state.selected_year) {
    block("missing_target", "Az órakártyához nincs érvényes osztály vagy csoport rendelve.");
  }
}

// The teacher whose timetable the user works in must be the card's; a teacher change names a teacher of
// the project.
void take_teachers(PrepareState& state) {
  const TimetableEditCommand& command = state.command;
  const std::vector<ProjectMasterRow>& teachers = state.snapshot.project_teachers;
  // The check is made only when the command names the teacher whose timetable is open.
  if (given(command.context_teacher_id)) {
    const TimetableLessonCard& card = *state.card;
    // The id decides when the card has one. Otherwise the card's teacher name is looked up among
    // the project's teachers, without regard to case.
    std::optional<std::int64_t> teacher_id = card.teacher_id;
    if (!teacher_id && clean_text(card.teacher_name)) {
      const std::string name = fold(card.teacher_name);
      for (const ProjectMasterRow& teacher : teachers) {  // id order: the lowest first
        if (teacher.folded == name) {
          teacher_id = teacher.id;
          break;
        }
      }
    }
    // No id and no matching name means the owner cannot be determined, which gets its own code,
    // apart from a teacher who is known to be a different one.
    if (!teacher_id) {
      block("teacher_context_unverifiable",
            "Az órakártya tanári hozzárendelése stabil azonosító nélkül nem ellenőrizhető.");
    }
    if (*teacher_id != *command.context_teacher_id) {
      block("teacher_context_mismatch", "Az órakártya nem a kiválasztott tanárhoz tartozik.");
    }
  }
  if (state.intent == EditIntent::change_teacher) {
    if (!given(command.teacher_id))
      block("teacher_identifier_required", "A tanár stabil azonosítója hiányzik.");
    // The whole teacher row is kept, because _apply writes both its id and its name to the card.
    const auto found = std::find_if(teachers.begin(), teachers.end(), [&](const ProjectMasterRow& teacher) {
      return teacher.id == *command.teacher_id;
    });
    if (found == teachers.end()) {
      block("invalid_teacher", "A kiválasztott tanár nem található ebben az órarendben.");
    }
    state.prepared.teacher = *found;
  }
}

// The room the command ends in; a room asked for by name must be the placement's or one of the project's.
void settle_room(PrepareState& state) {
  const TimetableEditCommand& command = state.command;
  const EditIntent intent = state.intent;
  const TimetablePlacement* placement = state.placement;
  std::optional<std::string>& chosen = state.prepared.room_name;
  // Cleaning makes null and "" look the same in room, so the move branch below has to go back to
  // command.room_name to tell them apart.
  const std::optional<std::string> room = clean_text(command.room_name.value_or(""));
  if (state.places()) {
    // A place without a room in the command takes the card's preferred room, which may be empty
    // too.
    chosen = room ? room : clean_text(state.card->preferred_room_name.value_or(""));
  } else if (intent == EditIntent::move) {
    // For a lesson in room 12, a move with no room given keeps 12, while a move with "" leaves the
    // lesson without a room.
    chosen = command.room_name ? room : placement->room_name;
  } else if (intent == EditIntent::change_room) {
    // Here a blank room means removing the room, whether it came as null or as "".
    chosen = room;
  } else if (room) {
    chosen = room;
  } else {
    // The command names no room, so the lesson keeps the one it has; a card that is not placed
    // shows its preferred room.
    chosen = placement ? placement->room_name : state.card->preferred_room_name;
  }
  // The placement's current room passes even when the project's list no longer has it, so a lesson
  // can be moved without first changing its room. The three intents listed here are known to have
  // a placement by now.
  if (room && is_one_of(intent, {EditIntent::move, EditIntent::swap, EditIntent::change_room})) {
    const std::string wanted = case_fold(*room);
    const std::vector<ProjectMasterRow>& rooms = state.snapshot.project_rooms;
    if (wanted != fold(placement->room_name) &&
        std::none_of(rooms.begin(), rooms.end(),
                     [&](const ProjectMasterRow& row) { return row.folded == wanted; })) {
      block("invalid_room", "A kiválasztott terem nem található ebben az órarendben.");
    }
  }
}

}  // namespace

// The order of the steps matters. The project comes first because the period settings are read by
// its id, the rows come before the values derived from them, and the check for a required
// placement comes before the steps that use it without a test.
PreparedCommand _prepare(Session& session, const TimetableConflictSnapshot& snapshot,
                         const TimetableEditCommand& command) {
  PreparedCommand prepared;
  // The state refers to prepared, so each step fills the command that is returned at the end.
  PrepareState state{session, snapshot, command, prepared, command.intent};
  TimetableWorkspace project = check_active_project(state);
  prepared.command = command;
  prepared.project = std::move(project);
  take_card_and_placement(state);
  take_swap_rows(state);
  take_room_group(state);
  take_parallel_unplace_group(state);
  check_placed_as_the_intent_needs(state);
  settle_slot(state);
  settle_week_type(state);
  settle_validity(state);
  take_target(state);
  take_teachers(state);
  settle_room(state);
  return prepared;
}

// Refuses a move that would write back the same row. It is separate from _prepare, so the caller
// decides when to apply it, and it does nothing for other intents or without a placement.
void _refuse_unchanged_move(const PreparedCommand& prepared) {
  if (!is_one_of(prepared.command.intent,
                 {EditIntent::move, EditIntent::change_day, EditIntent::change_time}) ||
      !prepared.placement)
    return;
  const TimetablePlacement& placement = *prepared.placement;
  // All six values must be equal, so a move to the same slot with another room, week or date goes
  // through. The room is compared exactly: "a1" against "A1" counts as a change. A stored date
  // that is null does not equal a prepared one.
  if (prepared.day == placement.day && prepared.period == placement.period &&
      prepared.room_name == placement.room_name && prepared.week_type == placement.week_type &&
      std::optional<std::string>(prepared.validity_start) == placement.validity_start &&
      std::optional<std::string>(prepared.validity_end) == placement.validity_end) {
    block("move_unchanged", "Az óra már ebben az időpontban van, az áthelyezés nem változtatna semmit.");
  }
}

namespace {

// The rows a command is writing, keyed by id, each kept once however often it is touched.
class ChangeBuilder {
 public:
  // Keeps a reference to the snapshot, which must outlive the builder and stay unchanged while it
  // is in use.
  ChangeBuilder(const TimetableConflictSnapshot& snapshot, const DateTime& now)
      : snapshot_(snapshot), now_(now) {}

  // The first call copies the row, and later calls return that copy with its edits and ignore the
  // argument's values. The reference stays good while other cards are added, because a std::map
  // does not move its elements.
  TimetableLessonCard& card(const TimetableLessonCard& original) {
    auto [it, inserted] = cards_.try_emplace(original.id, original);
    if (inserted) order_cards_.push_back(original.id);
    return it->second;
  }
  // New rows are looked for first, since they are not in the snapshot; without that, touching a
  // new placement would also record it as an update.
  TimetablePlacement& placement(const TimetablePlacement& original) {
    for (TimetablePlacement& added : inserts_) {
      if (added.id == original.id) return added;
    }
    auto [it, inserted] = placements_.try_emplace(original.id, original);
    if (inserted) order_placements_.push_back(original.id);
    return it->second;
  }
  // The returned reference is good only until the next insert, because the vector may move its
  // rows. The caller in _apply reads just the id from it.
  TimetablePlacement& insert(TimetablePlacement row) {
    row.created_at = now_;
    inserts_.push_back(std::move(row));
    return inserts_.back();
  }
  // Dropping the pending update keeps a row from being both updated and deleted. Its id stays in
  // the order list, and finish skips it there.
  void erase(std::int64_t placement_id) {
    deletes_.insert(placement_id);
    placements_.erase(placement_id);
  }
  // Whether the card has a placement in the project once the command's changes are made.
  bool placed(std::int64_t card_id) const {
    // Looks at the grid as it will be: erased rows are skipped and a row with a new owner counts
    // for that owner. If a card has placements 4 and 9 and 4 is erased, the card still counts as
    // placed because of 9.
    for (const TimetablePlacement& row : snapshot_.placements) {
      if (deletes_.contains(row.id)) continue;
      const auto changed = placements_.find(row.id);
      const std::int64_t owner =
          changed != placements_.end() ? changed->second.lesson_card_id : row.lesson_card_id;
      if (owner == card_id) return true;
    }
    return std::any_of(inserts_.begin(), inserts_.end(),
                       [&](const TimetablePlacement& row) { return row.lesson_card_id == card_id; });
  }

  // Stamps the rows with the one time the builder was given and lists them in the order they were
  // first touched. Deleted ids come out in ascending order.
  EditChangeSet finish() {
    EditChangeSet out;
    for (TimetablePlacement& row : inserts_) {
      row.updated_at = now_;
      out.placement_inserts.push_back(row);
    }
    for (std::int64_t id : order_placements_) {
      const auto it = placements_.find(id);
      // The placement was edited and then erased, so it belongs to the deletes alone.
      if (it == placements_.end()) continue;
      it->second.updated_at = now_;
      out.placement_updates.push_back(it->second);
    }
    out.placement_deletes.assign(deletes_.begin(), deletes_.end());
    for (std::int64_t id : order_cards_) {
      TimetableLessonCard& row = cards_.at(id);
      row.updated_at = now_;
      out.card_updates.push_back(row);
    }
    return out;
  }

 private:
  const TimetableConflictSnapshot& snapshot_;
  DateTime now_;
  std::map<std::int64_t, TimetableLessonCard> cards_;
  // The maps are ordered by id, so these lists are what remembers the order of the edits.
  std::vector<std::int64_t> order_cards_;
  std::map<std::int64_t, TimetablePlacement> placements_;
  std::vector<std::int64_t> order_placements_;
  std::vector<TimetablePlacement> inserts_;
  std::set<std::int64_t> deletes_;
};

// The project's id for a room name, compared without regard to case. It is null for an empty room
// and for a name that the project's list does not have.
std::optional<std::int64_t> room_id(const TimetableConflictSnapshot& snapshot,
                                    const std::optional<std::string>& room) {
  const std::string key = fold(room);
  if (key.empty()) return std::nullopt;
  for (const ProjectMasterRow& row : snapshot.project_rooms) {
    if (row.folded == key) return row.id;
  }
  return std::nullopt;
}

// Replaces the row with the same id or inserts it at its sorted position. This keeps the order
// that find_card and find_placement need.
template <class RowType>
void replace_by_id(std::vector<RowType>& rows, const RowType& row) {
  const auto it = std::lower_bound(rows.begin(), rows.end(), row.id,
                                   [](const RowType& r, std::int64_t id) { return r.id < id; });
  if (it != rows.end() && it->id == row.id) {
    *it = row;
  } else {
    rows.insert(it, row);
  }
}

// The columns a command writes (and the update time): only those, so a column the engine does not own
// is never written back from the snapshot.
constexpr std::array<std::string_view, 9> PLACEMENT_COLUMNS = {
    "lesson_card_id", "schedule_target_id", "week_type",    "day",       "period",
    "room_name",      "validity_start",     "validity_end", "updated_at"};
// Each card field that _apply changes must be named here. One left out would change in the
// snapshot but not in the database.
constexpr std::array<std::string_view, 11> CARD_COLUMNS = {
    "is_placed",         "week_assignment", "default_week_type", "preferred_room_name",
    "preferred_room_id", "teacher_id",      "teacher_name",      "schedule_target_id",
    "class_name",        "group_name",      "updated_at"};

// Filters the row's full list of values down to the named columns. The match is by exact text, so
// a name that fits no column is left out without an error.
template <class RowType, std::size_t N>
Assignments update_values(const RowType& row, const std::array<std::string_view, N>& columns) {
  Assignments values;
  for (auto& [name, value] : to_values(row)) {
    if (std::find(columns.begin(), columns.end(), name) != columns.end())
      values.emplace_back(name, std::move(value));
  }
  return values;
}

}  // namespace

// Builds the changes from the prepared command and checks nothing again, so it must be given what
// _prepare returned. The second result is the placement the command ends on; it stays empty for an
// unplace, and for a teacher or target change without a placement.
AppliedCommand _apply(Session& session, const TimetableConflictSnapshot& snapshot,
                      const PreparedCommand& prepared, const DateTime& now) {
  const EditIntent intent = prepared.command.intent;
  ChangeBuilder changes(snapshot, now);
  std::optional<std::int64_t> result;
  const auto placed_card = [&](const TimetableLessonCard& card) -> TimetableLessonCard& {
    return changes.card(card);
  };

  if (intent == EditIntent::place) {
    // The ids are worked out here so that the snapshot can hold the new rows before the database
    // does. If the next id is 41, the card gets 41 and two companions get 42 and 43.
    std::int64_t next_id = next_placement_id_unscoped(session);
    const auto new_placement = [&](const TimetableLessonCard& card, std::string room, std::string week_type) {
      TimetablePlacement row;
      row.id = next_id++;
      row.school_year_workspace_id = card.school_year_workspace_id;
      row.workspace_id = prepared.project.id;
      row.lesson_card_id = card.id;
      row.schedule_target_id = card.schedule_target_id;
      row.day = *prepared.day;
      row.period = *prepared.period;
      row.room_name = room.empty() ? std::nullopt : std::optional<std::string>(std::move(room));
      row.week_type = std::move(week_type);
      row.validity_start = prepared.validity_start;
      row.validity_end = prepared.validity_end;
      return changes.insert(std::move(row)).id;
    };
    // Only the command's own card supplies the result; the companions' placements are not
    // returned.
    result = new_placement(prepared.card, prepared.room_name.value_or(""), prepared.week_type);
    placed_card(prepared.card).is_placed = true;
    for (const TimetableLessonCard& companion : prepared.parallel_cards) {
      const bool alternating = companion.frequency == ALTERNATING;
      // A companion shares the day, period and dates but goes to its own preferred room, not to
      // the room the command asked for.
      new_placement(companion, clean_text(companion.preferred_room_name.value_or("")).value_or(""),
                    alternating ? prepared.week_type : std::string(week_types::EVERY_WEEK));
      TimetableLessonCard& row = placed_card(companion);
      row.is_placed = true;
      // Placing an alternating companion also fixes its week on the card, so the card and its
      // placement agree.
      if (alternating) {
        row.week_assignment = week_letter(prepared.week_type);
        row.default_week_type = prepared.week_type;
      }
    }
  } else if (is_one_of(intent, {EditIntent::move, EditIntent::change_day, EditIntent::change_time})) {
    // The room is written even when it is empty, because settle_room has already decided between
    // keeping and clearing it.
    TimetablePlacement& row = changes.placement(*prepared.placement);
    if (prepared.day) row.day = *prepared.day;
    if (prepared.period) row.period = *prepared.period;
    row.room_name = prepared.room_name;
    row.week_type = prepared.week_type;
    row.validity_start = prepared.validity_start;
    row.validity_end = prepared.validity_end;
    result = row.id;
  } else if (intent == EditIntent::unplace) {
    // The erase has to come first, because placed counts what is left. A card with another
    // placement stays marked as placed.
    changes.erase(prepared.placement->id);
    placed_card(prepared.card).is_placed = changes.placed(prepared.card.id);
  } else if (intent == EditIntent::parallel_unplace) {
    // All the erases come before the first placed call. A card with two placements in the group
    // would otherwise still count as placed when only one of them was gone.
    changes.erase(prepared.placement->id);
    for (const TimetablePlacement& other : prepared.parallel_placements) changes.erase(other.id);
    placed_card(prepared.card).is_placed = changes.placed(prepared.card.id);
    for (const TimetableLessonCard& other : prepared.parallel_cards) {
      placed_card(other).is_placed = changes.placed(other.id);
    }
  } else if (intent == EditIntent::change_room) {
    const std::vector<RoomAssignment>& entries = prepared.command.room_assignments;
    // With no entries, each card gets the prepared room. With entries, each card gets back the
    // room recorded for it, taken from the first entry that names the card.
    for (const TimetableLessonCard& card : prepared.room_cards) {
      TimetableLessonCard& row = changes.card(card);
      std::optional<std::string> room = prepared.room_name;
      if (!entries.empty()) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const RoomAssignment& e) { return e.card_id == card.id; });
        room = entry == entries.end() ? std::nullopt : clean_text(entry->card_room.value_or(""));
      }
      // The name and the id are set together so that they do not point to different rooms; an
      // unknown or empty name clears the id.
      row.preferred_room_name = room;
      row.preferred_room_id = room_id(snapshot, room);
    }
    for (const TimetablePlacement& placement : prepared.room_placements) {
      if (entries.empty()) {
        changes.placement(placement).room_name = prepared.room_name;
        continue;
      }
      // Both ids must match, because a card with two placements has one entry for each, and they
      // may hold different rooms. A placement without an entry is left as it is.
      const auto entry = std::find_if(entries.begin(), entries.end(), [&](const RoomAssignment& e) {
        return e.card_id == placement.lesson_card_id && e.placement_id == placement.id;
      });
      if (entry != entries.end()) {
        changes.placement(placement).room_name = clean_text(entry->placement_room.value_or(""));
      }
    }
    // Only the named placement takes the week type; the other placements of the group change their
    // room alone.
    changes.placement(*prepared.placement).week_type = prepared.week_type;
    result = prepared.placement->id;
  } else if (intent == EditIntent::change_teacher) {
    TimetableLessonCard& row = changes.card(prepared.card);
    row.teacher_id = prepared.teacher->id;
    row.teacher_name = prepared.teacher->name;
    if (prepared.placement) result = prepared.placement->id;
  } else if (intent == EditIntent::change_target) {
    const ScheduleTarget& target = *prepared.target;
    // A card carries either a class name or a group name. Setting one clears the other, so the old
    // target's name does not remain.
    const bool is_class = target.target_type == "class";
    TimetableLessonCard& row = changes.card(prepared.card);
    row.schedule_target_id = target.id;
    row.class_name = is_class ? std::optional<std::string>(target.kreta_name) : std::nullopt;
    row.group_name = is_class ? std::nullopt : std::optional<std::string>(target.kreta_name);
    // Each placement stores the target too, so all of the card's placements have to follow the
    // card.
    for (const TimetablePlacement& placement : prepared.placements) {
      changes.placement(placement).schedule_target_id = target.id;
    }
    if (prepared.placement) result = prepared.placement->id;
  } else if (intent == EditIntent::swap) {
    const TimetablePlacement& first = *prepared.placement;
    const TimetablePlacement& second = *prepared.swap_placement;
    // Read from the prepared copies, which the exchange below does not touch.
    const bool same_slot = first.day == second.day && first.period == second.period;
    TimetablePlacement& a = changes.placement(first);
    TimetablePlacement& b = changes.placement(second);
    // The lessons trade day, period and room, while week type and validity dates stay with their
    // own rows. If one is in period 2, room 12 and the other in period 4, room 14, the first ends
    // in period 4, room 14.
    std::swap(a.day, b.day);
    std::swap(a.period, b.period);
    std::swap(a.room_name, b.room_name);
    // In one slot the exchange is about the rooms, so the preferred rooms of the two cards follow.
    // A swap between different slots leaves them as they were.
    if (same_slot) {
      const std::pair<const TimetableLessonCard*, std::optional<std::string>> owners[] = {
          {&prepared.card, a.room_name}, {&*prepared.swap_card, b.room_name}};
      for (const auto& [card, room_text] : owners) {
        TimetableLessonCard& row = changes.card(*card);
        row.preferred_room_name = clean_text(room_text.value_or(""));
        row.preferred_room_id = room_id(snapshot, row.preferred_room_name);
      }
    }
    result = first.id;
  } else if (intent == EditIntent::place_swap) {
    // The existing row is handed to the new card and keeps its id, day and period; no row is
    // deleted or inserted. The displaced card had just this one placement, so it can be marked as
    // unplaced directly.
    TimetablePlacement& row = changes.placement(*prepared.swap_placement);
    row.lesson_card_id = prepared.card.id;
    row.schedule_target_id = prepared.card.schedule_target_id;
    row.room_name = prepared.room_name;
    row.week_type = prepared.week_type;
    row.validity_start = prepared.validity_start;
    row.validity_end = prepared.validity_end;
    changes.card(prepared.card).is_placed = true;
    changes.card(*prepared.swap_card).is_placed = false;
    result = row.id;
  }

  // A swap leaves the week types alone. For the other intents that keep the lesson, this brings
  // the card and the resulting placement to the same week.
  if (intent != EditIntent::swap) {
    const bool removes = intent == EditIntent::unplace || intent == EditIntent::parallel_unplace;
    // Gives the builder's copy of the resulting placement, so that the week type joins the other
    // edits on the same row.
    const auto returned = [&]() -> TimetablePlacement* {
      if (!result) return nullptr;
      if (const TimetablePlacement* original = find_placement(snapshot, *result))
        return &changes.placement(*original);
      // The probe only carries the id. placement() finds the new row among the inserts by that id
      // and returns it, so the probe itself is not stored.
      TimetablePlacement probe;
      probe.id = *result;
      return &changes.placement(probe);  // a new row: found among the inserts
    };
    // This also applies to a teacher or target change: the settled week is written to the
    // alternating card again. Such a command may have no placement, hence the null test.
    if (prepared.card.frequency == ALTERNATING && !removes) {
      TimetableLessonCard& row = changes.card(prepared.card);
      row.week_assignment = week_letter(prepared.week_type);
      row.default_week_type = prepared.week_type;
      if (TimetablePlacement* placement = returned()) placement->week_type = prepared.week_type;
    } else if (prepared.card.frequency == WEEKLY && result) {
      // With a result set, returned() cannot give null, so no test is needed here.
      returned()->week_type = std::string(week_types::EVERY_WEEK);
    }
  }
  return AppliedCommand{changes.finish(), result};
}

// Plays the change set onto the snapshot in memory and keeps the rows sorted by id. Kept conflicts
// are dropped at the start, since the rows are about to change.
void apply_changes(TimetableConflictSnapshot& snapshot, const EditChangeSet& changes) {
  snapshot.kept_conflicts = {};
  // The slot index moves with each placement the change writes; one that did not agree stays dropped.
  const bool indexed = current_slot_index(snapshot) != nullptr;
  if (!indexed) snapshot.slot_index.reset();
  SlotIndex& index = snapshot.slot_index;
  for (const auto* rows : {&changes.placement_updates, &changes.placement_inserts}) {
    for (const TimetablePlacement& row : *rows) {
      // The old row has to be looked up before replace_by_id overwrites it, because the index
      // needs both the old and the new position. For a new placement the lookup gives null.
      if (indexed) move_in_slot_index(index, find_placement(snapshot, row.id), &row);
      replace_by_id(snapshot.placements, row);
    }
  }
  // Deleted placements leave the index while their rows still exist; after the erase below,
  // find_placement could no longer supply them.
  if (indexed) {
    for (const std::int64_t id : changes.placement_deletes)
      move_in_slot_index(index, find_placement(snapshot, id), nullptr);
  }
  std::erase_if(snapshot.placements, [&](const TimetablePlacement& row) {
    return std::find(changes.placement_deletes.begin(), changes.placement_deletes.end(), row.id) !=
           changes.placement_deletes.end();
  });
  // The index carries the number of placements, which has to follow the inserts and deletes just
  // made.
  if (indexed) index.placements = snapshot.placements.size();
  for (const TimetableLessonCard& row : changes.card_updates) {
    // Comes after the placement changes, so the card's digests are forgotten for the placements it
    // has now.
    if (indexed) forget_card_in_slot_digests(index, snapshot.placements, row.id);
    replace_by_id(snapshot.cards, row);
  }
}

// Collects the ids an edit touches and the rows as they were. The snapshot must be the one from
// before apply_changes, or the "before" lists would hold the new rows. Placing card 5 as placement
// 41 gives placement id 41 with no earlier row, and card id 5 with its old row.
ConflictChange conflict_change(const TimetableConflictSnapshot& before, const EditChangeSet& changes) {
  ConflictChange out;
  for (const TimetablePlacement& row : changes.placement_inserts) out.placement_ids.push_back(row.id);
  for (const TimetablePlacement& row : changes.placement_updates) {
    out.placement_ids.push_back(row.id);
    if (const TimetablePlacement* old = find_placement(before, row.id)) out.placements_before.push_back(*old);
  }
  for (const std::int64_t id : changes.placement_deletes) {
    out.placement_ids.push_back(id);
    if (const TimetablePlacement* old = find_placement(before, id)) out.placements_before.push_back(*old);
  }
  for (const TimetableLessonCard& row : changes.card_updates) {
    out.card_ids.push_back(row.id);
    if (const TimetableLessonCard* old = find_card(before, row.id)) out.cards_before.push_back(*old);
  }
  return out;
}

// Writes the set in a fixed order: deletes, updates, inserts, then cards. Updates send only the
// owned columns, while inserts send the full row.
void write_changes(Session& session, const EditChangeSet& changes) {
  const TableDef& placements = table_of<TimetablePlacement>();
  const TableDef& cards = table_of<TimetableLessonCard>();
  for (std::int64_t id : changes.placement_deletes) session.delete_row(placements, id);
  for (const TimetablePlacement& row : changes.placement_updates) {
    session.update_row(placements, row.id, update_values(row, PLACEMENT_COLUMNS));
  }
  for (const TimetablePlacement& row : changes.placement_inserts) {
    const std::int64_t id = session.insert(placements, to_values(row));
    // The snapshot and the result already use the computed id, so a different one from the
    // database must stop the edit. The exception leaves earlier writes in the session, so the
    // caller has to roll back.
    if (id != row.id) throw std::logic_error("a new placement did not get the id computed for it");
  }
  for (const TimetableLessonCard& row : changes.card_updates)
    session.update_row(cards, row.id, update_values(row, CARD_COLUMNS));
}

// Lists the cards and placements the edit touched. The snapshot after the edit is read only for
// the intents that reach the general case at the end; the others are answered from the prepared
// command.
std::vector<AffectedPlacement> _affected_placement_rows(const TimetableConflictSnapshot& after,
                                                        const PreparedCommand& prepared,
                                                        std::optional<std::int64_t> placement_id) {
  const EditIntent intent = prepared.command.intent;
  std::vector<AffectedPlacement> out;
  if (intent == EditIntent::swap) {
    // Each card keeps its own placement row in a swap, so the pairs are the same as before the
    // edit.
    out.push_back({prepared.card.id, placement_id});
    out.push_back({prepared.swap_card->id, prepared.swap_placement->id});
    return out;
  }
  if (intent == EditIntent::place_swap) {
    out.push_back({prepared.card.id, placement_id});
    // The displaced card is named without a placement, because its row now belongs to the other
    // card.
    out.push_back({prepared.swap_card->id, std::nullopt});
    return out;
  }
  if (intent == EditIntent::parallel_unplace) {
    // These placements are already off the grid. Their ids are taken from the prepared command to
    // show what was removed.
    out.push_back({prepared.card.id, prepared.placement->id});
    for (const TimetablePlacement& other : prepared.parallel_placements)
      out.push_back({other.lesson_card_id, other.id});
    return out;
  }
  if (intent == EditIntent::change_room) {
    // Each card of the group appears once for each of its placements, and a card without any
    // appears once with none, since its preferred room changed too.
    for (const TimetableLessonCard& card : prepared.room_cards) {
      bool any = false;
      for (const TimetablePlacement& placement : prepared.room_placements) {
        if (placement.lesson_card_id != card.id) continue;
        out.push_back({card.id, placement.id});
        any = true;
      }
      if (!any) out.push_back({card.id, std::nullopt});
    }
    return out;
  }
  // Covers the card and any companions placed with it. All their placements are listed in id
  // order, including ones the command did not touch.
  std::set<std::int64_t> cards{prepared.card.id};
  for (const TimetableLessonCard& companion : prepared.parallel_cards) cards.insert(companion.id);
  for (const TimetablePlacement& placement : after.placements) {
    if (cards.contains(placement.lesson_card_id)) out.push_back({placement.lesson_card_id, placement.id});
  }
  // After the card's last placement was removed nothing matches, so the card is still named, with
  // the placement id the caller passed.
  if (out.empty()) out.push_back({prepared.card.id, placement_id});
  return out;
}

// Reads the saved row back from the database. It gives nullopt for a result that was not committed
// or has no placement, as after an unplace, and for a row that is not in the result's project.
std::optional<TimetablePlacement> committed_placement(Session& session, const TimetableEditResult& result) {
  if (!result.committed || !result.placement_id) return std::nullopt;
  Query query(table_of<TimetablePlacement>());
  query.where_eq("id", *result.placement_id)
      .where_eq("workspace_id", result.project_id ? Value(*result.project_id) : Value());
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<TimetablePlacement>(row->values());
}

}  // namespace dorvas
