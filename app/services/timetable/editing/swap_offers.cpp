/*
 * Looks for swaps that could replace a command whose preview came back with warnings. The warnings
 * supply the ids of colliding placements, one query narrows them to the command's project, and
 * each one left is turned into a swap command and previewed by the given service. A swap becomes
 * an offer only if its preview is not blocked, carries a token and changes what the timetable
 * shows. The result keeps ascending placement id order.
 */
#include "app/services/timetable/editing/swap_offers.h"

#include <algorithm>
#include <set>
#include <string>

#include <compare>
#include <optional>

#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {
namespace {

// The placements of `project` among `ids`, ascending. One query.
std::set<std::int64_t> project_placements_among(Session& session, const std::set<std::int64_t>& ids,
                                                std::optional<std::int64_t> project) {
  std::set<std::int64_t> found;
  // Without ids or without a project no query runs, so a command that has no project gets no
  // offers.
  if (ids.empty() || !project) return found;
  Query query(table_of<TimetablePlacement>());
  query.where_in("id", std::vector<Value>(ids.begin(), ids.end()))
      .where_eq("workspace_id", *project)
      .select_columns({"id"});
  for (const Row& row : session.select(query)) found.insert(std::get<std::int64_t>(row.at(0)));
  return found;
}

// Only a status of warning qualifies: an allowed command needs no alternative, and a blocked one
// gets none. A room change for all matching cards is left out, because a swap pairs just two
// placements.
bool makes_swap_offers(const TimetableEditCommand& command, const TimetableEditResult& preview) {
  const EditIntent intent = command.intent;
  const bool change_room = intent == EditIntent::change_room;
  if (intent != EditIntent::move && intent != EditIntent::place && !change_room) return false;
  if (preview.status != EditStatus::warning) return false;
  return !(change_room && command.apply_to_matching_cards);
}

// The ids go into a set, so a placement named by several warnings is tried once, and the
// candidates come out in ascending order.
std::set<std::int64_t> swap_candidate_ids(const TimetableEditCommand& command,
                                          const TimetableEditResult& preview) {
  const bool change_room = command.intent == EditIntent::change_room;
  std::set<std::int64_t> candidates;
  for (const CommandMessage& warning : preview.warnings) {
    if (change_room && warning.code != "room_collision") continue;
    for (const std::int64_t id : warning.related_placement_ids) {
      if (id != 0 && id != command.placement_id) candidates.insert(id);
    }
  }
  // Added whatever the warnings say, and even for a room change. The project filter in
  // project_placements_among still applies to it.
  if (command.swap_placement_id) candidates.insert(*command.swap_placement_id);
  return candidates;
}

// The swap of `command`'s lesson with the placement `candidate`.
TimetableEditCommand swap_command(const TimetableEditCommand& command, std::int64_t candidate) {
  const bool place = command.intent == EditIntent::place;
  const bool change_room = command.intent == EditIntent::change_room;
  TimetableEditCommand swap;
  swap.intent = place ? EditIntent::place_swap : EditIntent::swap;
  swap.project_id = command.project_id;
  swap.card_id = command.card_id;
  swap.valid_on = command.valid_on;
  swap.context_teacher_id = command.context_teacher_id;
  // A lesson being placed is identified by card_id, so placement_id is left at its default; a move
  // or room change names the placement that already exists.
  if (!place) swap.placement_id = command.placement_id;
  swap.swap_placement_id = candidate;
  // Only a lesson without a place needs the slot spelled out. A swap of two existing placements
  // leaves these fields at their defaults, so the day and period a move asked for are not passed
  // on.
  if (place) {
    swap.day = command.day;
    swap.period = command.period;
    swap.week_type = command.week_type;
    swap.validity_start = command.validity_start;
    swap.validity_end = command.validity_end;
  }
  // A move's room_name is not carried over either, so its swap command states no room.
  if (place || change_room) swap.room_name = command.room_name;
  return swap;
}

// Keeps the warnings whole and in their order. The list is empty for a candidate that came only
// from the command's swap_placement_id.
std::vector<CommandMessage> warnings_naming(const std::vector<CommandMessage>& warnings,
                                            std::int64_t placement_id) {
  std::vector<CommandMessage> out;
  for (const CommandMessage& warning : warnings) {
    const auto& related = warning.related_placement_ids;
    if (std::find(related.begin(), related.end(), placement_id) != related.end()) out.push_back(warning);
  }
  return out;
}

// What the timetable shows of one lesson in a swap's states: where it stands (no day: unplaced) and what
// it is; the card and placement ids are left out, as no grid shows them.
struct ShownLesson {
  std::optional<std::string> day;
  std::optional<std::int64_t> period;
  std::optional<std::string> room_name;
  std::string subject_name;
  std::optional<std::string> teacher_name;
  std::string target_name;
  std::string week_type;
  std::optional<std::string> validity_start;
  std::optional<std::string> validity_end;
  // The defaulted comparison covers every field in order of declaration. The multisets below need
  // it for sorting and equality, so a field added here also counts as a visible change.
  auto operator<=>(const ShownLesson&) const = default;
};
ShownLesson shown_lesson(const PlacementState& state) {
  return {state.day,         state.period,    state.room_name,      state.subject_name, state.teacher_name,
          state.target_name, state.week_type, state.validity_start, state.validity_end};
}

// Whether the previewed swap leaves the timetable as it shows it: two like lessons ("Testnevelés – 5.a"
// with "Testnevelés – 5.a") would trade places and nothing anyone reads would change.
bool swap_changes_something(const TimetableEditResult& swap) {
  // Without swap states there is nothing to compare, and the offer is kept.
  if (!swap.swap) return true;
  const SwapStates& states = *swap.swap;
  // Multisets ignore which lesson is A or B but still count duplicates. If Maths on Monday 1 and
  // the same Maths on Tuesday 2 trade places, both sets hold the same two entries and the swap is
  // dropped; were the teachers different, the sets would differ.
  std::multiset<ShownLesson> before{shown_lesson(states.source_a), shown_lesson(states.source_b)};
  std::multiset<ShownLesson> after{shown_lesson(states.target_a), shown_lesson(states.target_b)};
  return before != after;
}

}  // namespace

std::vector<SwapOffer> swap_offers(Session& session, TimetableEditService& edits,
                                   const TimetableEditCommand& command, const TimetableEditResult& preview) {
  std::vector<SwapOffer> offers;
  if (!makes_swap_offers(command, preview)) return offers;
  const std::set<std::int64_t> candidates =
      project_placements_among(session, swap_candidate_ids(command, preview), command.project_id);
  std::size_t tried = 0;
  for (const std::int64_t candidate : candidates) {
    // Counts candidates tried, not offers made, so blocked swaps use up the limit too. With a
    // limit of 12 the thirteenth candidate finds `tried` at 12 and ends the loop.
    if (tried++ == MAX_SWAP_CANDIDATES) break;
    TimetableEditCommand swap = swap_command(command, candidate);
    TimetableEditResult result = edits.preview(swap);
    if (result.status == EditStatus::blocked || !result.preview_token) continue;
    if (!swap_changes_something(result)) continue;
    // `swap` and `result` are moved from here and must not be read afterwards. The trigger
    // warnings come from the original command's preview, not from the swap's.
    offers.push_back(SwapOffer{std::move(swap), std::move(result), candidate,
                               command.intent == EditIntent::change_room,
                               warnings_naming(preview.warnings, candidate)});
  }
  return offers;
}

}  // namespace dorvas
