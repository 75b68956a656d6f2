/*
 * Turns lesson cards, their placements and the outcomes of timetable edits into the ordered JSON
 * the timetable pages read, and checks a few card form inputs. lesson_card_payloads is the centre:
 * it loads the read context, the fallback placements and the clash rows once for a whole list,
 * then builds one payload per entry in the same order. _timetable_command_payload starts from
 * edit_result_json, gathers the cards and placements the edit touched and sends them down that
 * same path, relying on the kept order to tell the main card from the affected ones. The editor
 * payload goes its own way, from a single view of one card. The warning list, the bundle
 * projection and the form checks work only on the values passed in.
 */
#include "app/app/timetable/lesson_card_payloads.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/cards/card_bundles.h"
#include "app/services/timetable/cards/card_payload_reads.h"
#include "app/services/timetable/cards/card_read_context.h"
#include "app/services/timetable/cards/lesson_cards.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::ordered_json;

// An absent id becomes JSON null, so the member stays in the payload instead of disappearing.
ordered_json id_or_null(const std::optional<std::int64_t>& id) {
  return id ? ordered_json(*id) : ordered_json(nullptr);
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Gives a pointer into the map, so the map must outlive it and stay unchanged while it is used. An
// absent id and an id without a row both give nullptr.
template <class RowType>
const RowType* found_in(const std::unordered_map<std::int64_t, RowType>& rows,
                        const std::optional<std::int64_t>& id) {
  if (!id) return nullptr;
  const auto found = rows.find(*id);
  return found == rows.end() ? nullptr : &found->second;
}

// Only an exact 0.0 takes the fallback; a negative value comes back as it is.
double positive_or(double value, double fallback) { return value != 0.0 ? value : fallback; }

// What the payloads of an answer's cards read, read once for all of them.
struct AnswerReads {
  // A reference, so the context must outlive this struct; lesson_card_payloads keeps both as
  // locals of one call.
  CardReadContext& project;
  // Clash rows by card id; a card without an entry is treated as having no clash.
  std::unordered_map<std::int64_t, std::vector<TimetableConflict>> clashes;
};

constexpr std::string_view kCompatibilityModes[] = {"class", "teacher", "subject"};

// Tries the project's loaded targets first, then a single stored read, then the name
// lesson_target_name gives for the card. Only a target id missing from the loaded map costs the
// extra read.
std::string target_label(CardReadContext& reads, const TimetableLessonCard& card) {
  if (card.schedule_target_id) {
    const auto& targets = reads.targets();
    if (const auto found = targets.find(*card.schedule_target_id); found != targets.end())
      return found->second.kreta_name;
    // A target of another project still names the card: the one read the project's targets leave out.
    if (const auto target = stored_schedule_target(reads.session(), *card.schedule_target_id))
      return target->kreta_name;
  }
  return lesson_target_name(&card);
}

// Builds the payload of one card. A null placement means the card is described as unplaced: the
// placement members are still written, from the card's defaults or as empty text, so both forms
// carry the same keys in the same order.
ordered_json card_payload(AnswerReads& reads, const TimetableLessonCard& card,
                          const TimetablePlacement* placement) {
  ordered_json out;
  out["id"] = card.id;
  out["card_id"] = card.id;
  out["placement_id"] = placement != nullptr ? ordered_json(placement->id) : ordered_json(nullptr);
  out["target_id"] = id_or_null(card.schedule_target_id);
  out["teacher_id"] = id_or_null(card.teacher_id);
  out["subject_name"] = card.subject_name;
  out["teacher_name"] = card.teacher_name;
  out["target_name"] = target_label(reads.project, card);
  out["class_name"] = card.class_name.value_or("");
  out["group_name"] = card.group_name.value_or("");
  // Without a target there is nothing to look up, and the member is still an array.
  out["linked_class_names"] = card.schedule_target_id
                                  ? ordered_json(linked_class_names(reads.project, card.schedule_target_id))
                                  : ordered_json::array();
  out["parallel_block_id"] = id_or_null(card.parallel_block_id);
  // A placed card shows only its placement's values: a placement without a room gives null here,
  // and the card's preferred room does not stand in for it. In the branch for unplaced cards the
  // same members are empty strings where there is no value.
  if (placement != nullptr) {
    out["week_type"] = placement->week_type;
    out["room_name"] = text_or_null(placement->room_name);
    out["day"] = placement->day;
    out["period"] = placement->period;
    out["validity_start"] = text_or_null(placement->validity_start);
    out["validity_end"] = text_or_null(placement->validity_end);
  } else {
    out["week_type"] =
        card.default_week_type.empty() ? std::string(week_types::EVERY_WEEK) : card.default_week_type;
    out["room_name"] = card.preferred_room_name.value_or("");
    out["day"] = "";
    out["period"] = "";
    out["validity_start"] = "";
    out["validity_end"] = "";
  }
  out["note"] = card.note.value_or("");
  // Falls from the hours to the weight to 1.0. With hours 0 and weight 0.5 this gives 0.5; with
  // both 0 it gives 1.0. The lesson length below follows the same chain, starting from its own
  // value.
  out["weekly_hours"] = positive_or(card.weekly_hours, positive_or(card.weekly_weight, 1.0));
  out["weekly_weight"] = positive_or(card.weekly_weight, 1.0);
  out["lesson_length"] = positive_or(card.lesson_length, positive_or(card.weekly_weight, 1.0));
  out["frequency"] = card.frequency;
  out["week_assignment"] = card.week_assignment;
  out["series_id"] = card.series_id.value_or("");
  out["card_index"] = card.card_index;
  // One card at a time over the shared reads: entries of one id may be different versions of the row.
  const std::span<const TimetableLessonCard> one(&card, 1);
  // The result is keyed by card id, and a card that gets no key is written with an empty one.
  const std::map<std::int64_t, std::string> bundle_key = unplaced_card_bundle_keys(reads.project, one);
  const auto key = bundle_key.find(card.id);
  out["bundle_key"] = key == bundle_key.end() ? std::string() : key->second;
  ordered_json compatible = ordered_json::object();
  // Each mode gets its member even when the card has no keys for it, so a reader can index by mode
  // and find an array.
  for (const std::string_view mode : kCompatibilityModes) {
    const std::map<std::int64_t, std::vector<std::string>> keys =
        overview_unplaced_compatibility(reads.project, one, mode);
    const auto entry = keys.find(card.id);
    compatible[std::string(mode)] = entry == keys.end() ? ordered_json::array() : ordered_json(entry->second);
  }
  out["compatible_row_keys"] = std::move(compatible);
  // The null test comes first because the room is read through the placement; an unplaced card is
  // therefore not reported as missing a room. A room name that clean_text reduces to nothing
  // counts as missing.
  out["missing_room"] = placement != nullptr && !clean_text(placement->room_name.value_or(""));

  // The card's clashes; with a placement described, only that placement's.
  std::vector<const TimetableConflict*> clashes;
  // Collects pointers into the shared clash map, which stays unchanged while the payloads are
  // built. A card with clashes on two placements shows just the ones of the placement described
  // here.
  if (const auto found = reads.clashes.find(card.id); found != reads.clashes.end()) {
    for (const TimetableConflict& clash : found->second) {
      if (placement == nullptr || clash.placement_id == placement->id) clashes.push_back(&clash);
    }
  }
  // Both arrays are filled in one loop, so the same index in each means the same clash; two
  // clashes of one type leave their code in the list twice.
  ordered_json codes = ordered_json::array();
  ordered_json conflicts = ordered_json::array();
  for (const TimetableConflict* clash : clashes) {
    codes.push_back(clash->conflict_type);
    ordered_json entry;
    entry["code"] = clash->conflict_type;
    entry["title"] = clash->title;
    entry["message"] = clash->description;
    conflicts.push_back(std::move(entry));
  }
  // The status, the override flag and has_conflict all follow from the same filtered list, so they
  // agree: with no clash left they are "allowed", false and false.
  out["status"] = clashes.empty() ? "allowed" : "conflict";
  out["conflict_codes"] = std::move(codes);
  out["warning_codes"] = ordered_json::array();
  out["override_allowed"] = !clashes.empty();
  out["conflicts"] = std::move(conflicts);
  out["has_conflict"] = !clashes.empty();
  return out;
}

}  // namespace

// Names one card's target without a read context, at the cost of a stored read on each call when
// the card has a target id. A null card gives an empty string, and a target that is not found
// falls back to the card's own name.
std::string _card_target_label(Session& session, const TimetableLessonCard* card) {
  if (card == nullptr) return "";
  if (card->schedule_target_id) {
    if (const auto target = stored_schedule_target(session, *card->schedule_target_id))
      return target->kreta_name;
  }
  return lesson_target_name(card);
}

// Gives exactly one payload per entry, in the order of the entries, even when a card is listed
// twice; _lesson_card_payload and _timetable_command_payload depend on this. An empty list returns
// before anything is read.
std::vector<ordered_json> lesson_card_payloads(Session& session, std::span<const DescribedCard> cards) {
  std::vector<ordered_json> out;
  if (cards.empty()) return out;
  std::vector<TimetableLessonCard> rows;
  std::vector<std::int64_t> card_ids;
  std::vector<std::int64_t> without_placement;
  // The card pointer of every entry is dereferenced here, so it must not be null; the placement
  // pointer may be.
  for (const DescribedCard& described : cards) {
    rows.push_back(*described.card);
    card_ids.push_back(described.card->id);
    if (described.placement == nullptr) without_placement.push_back(described.card->id);
  }
  CardReadContext project = CardReadContext::for_cards(session, rows);
  const std::optional<std::int64_t> project_id = project.project();
  // Looked up just for entries that came without a placement. The map must live until the loop
  // below ends, since the payloads are built from pointers into it.
  const std::unordered_map<std::int64_t, TimetablePlacement> first =
      first_card_placements(session, without_placement, project_id);
  AnswerReads reads{project, card_clash_rows(session, card_ids, project_id)};

  out.reserve(cards.size());
  for (const DescribedCard& described : cards) {
    // The caller's placement wins over the looked-up one. If neither exists the pointer stays null
    // and the card is described as unplaced, so passing null does not by itself mean "show it
    // unplaced".
    const TimetablePlacement* placement =
        described.placement != nullptr ? described.placement : found_in(first, described.card->id);
    out.push_back(card_payload(reads, *described.card, placement));
  }
  return out;
}

nlohmann::ordered_json command_message_json(const CommandMessage& message) {
  nlohmann::ordered_json out;
  out["code"] = message.code;
  out["message"] = message.message;
  out["ignorable"] = message.ignorable;
  out["title"] = message.title;
  out["details"] = message.details;
  out["related_placement_ids"] = message.related_placement_ids;
  return out;
}

namespace {

template <typename T>
nlohmann::ordered_json state_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A value holding neither a number nor text becomes JSON null.
nlohmann::ordered_json state_value_json(const StateValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

// A lesson's state under the members its shape has, in the order the page has always read them.
nlohmann::ordered_json placement_state_json(const PlacementState& state) {
  // Set to an object at once, because a default JSON value is null and the shape without members
  // must come out as {}.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (state.shape) {
    // Returns past the room assignments and parallel cards below, so this shape is written empty
    // even if the state has them.
    case PlacementShape::none:
      return out;
    // Only the place is written; the card's own members are left out rather than set to null.
    case PlacementShape::cleared:
      out["placement_id"] = state_or_null(state.placement_id);
      out["day"] = state_or_null(state.day);
      out["period"] = state_or_null(state.period);
      break;
    case PlacementShape::card:
      out["card_id"] = state.card_id;
      out["placement_id"] = state_or_null(state.placement_id);
      out["subject_name"] = state.subject_name;
      out["target_name"] = state.target_name;
      out["day"] = state_or_null(state.day);
      out["period"] = state_or_null(state.period);
      out["room_name"] = state_or_null(state.room_name);
      out["week_type"] = state.week_type;
      out["validity_start"] = state_or_null(state.validity_start);
      out["validity_end"] = state_or_null(state.validity_end);
      out["teacher_id"] = state_or_null(state.teacher_id);
      out["teacher_name"] = state_or_null(state.teacher_name);
      out["target_id"] = state_or_null(state.target_id);
      break;
    // Unlike the card shape, this one carries no teacher or target id, and the teacher name comes
    // before the target name. The JSON keeps insertion order, so moving a line here changes the
    // output.
    case PlacementShape::swap_side:
      out["card_id"] = state.card_id;
      out["placement_id"] = state_or_null(state.placement_id);
      out["subject_name"] = state.subject_name;
      out["teacher_name"] = state_or_null(state.teacher_name);
      out["target_name"] = state.target_name;
      out["day"] = state_or_null(state.day);
      out["period"] = state_or_null(state.period);
      out["room_name"] = state_or_null(state.room_name);
      out["week_type"] = state.week_type;
      out["validity_start"] = state_or_null(state.validity_start);
      out["validity_end"] = state_or_null(state.validity_end);
      break;
  }
  // Tested for presence, not for content: a list that is set but empty is still written as []. The
  // matching count below behaves likewise, so a set count of 0 appears, while an empty list of
  // parallel cards is left out together with its count.
  if (state.room_assignments) {
    // Four-item lists: card, placement (0 for the card alone), the card's room, the placement's room.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RoomAssignment& entry : *state.room_assignments) {
      list.push_back(
          nlohmann::ordered_json::array({entry.card_id, entry.placement_id, state_or_null(entry.card_room),
                                         state_or_null(entry.placement_room)}));
    }
    out["room_assignments"] = std::move(list);
  }
  if (state.matching_card_count) out["matching_card_count"] = *state.matching_card_count;
  if (!state.parallel_cards.empty()) {
    nlohmann::ordered_json cards = nlohmann::ordered_json::array();
    for (const ParallelCard& card : state.parallel_cards) {
      nlohmann::ordered_json entry;
      entry["card_id"] = card.card_id;
      entry["subject_name"] = card.subject_name;
      entry["teacher_name"] = card.teacher_name;
      entry["target_name"] = card.target_name;
      cards.push_back(std::move(entry));
    }
    out["parallel_cards"] = std::move(cards);
    out["parallel_card_count"] = state.parallel_cards.size();
  }
  return out;
}

}  // namespace

// Writes an edit's outcome in one of two forms. For a swap, source and target each hold card_a and
// card_b, and each change is a card with its whole state before and after; otherwise source and
// target are single states and each change names one field. The members after the changes are the
// same for both.
nlohmann::ordered_json edit_result_json(const TimetableEditResult& result) {
  const auto id = [](const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  const auto messages = [](const std::vector<CommandMessage>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const CommandMessage& message : list) out.push_back(command_message_json(message));
    return out;
  };
  nlohmann::ordered_json affected = nlohmann::ordered_json::array();
  for (const AffectedPlacement& pair : result.affected_placements) {
    nlohmann::ordered_json row;
    row["card_id"] = pair.card_id;
    row["placement_id"] = id(pair.placement_id);
    affected.push_back(std::move(row));
  }
  nlohmann::ordered_json out;
  out["status"] = status_name(result.status);
  out["command"] = intent_name(result.command);
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  if (result.swap) {
    const SwapStates& swap = *result.swap;
    nlohmann::ordered_json source;
    source["card_a"] = placement_state_json(swap.source_a);
    source["card_b"] = placement_state_json(swap.source_b);
    nlohmann::ordered_json target;
    target["card_a"] = placement_state_json(swap.target_a);
    target["card_b"] = placement_state_json(swap.target_b);
    // Pairs each side with itself, a before with a after and then b, which gives two entries in
    // that order. Pointers are used so that the states are not copied.
    for (const auto& [before, after] :
         {std::pair{&swap.source_a, &swap.target_a}, {&swap.source_b, &swap.target_b}}) {
      nlohmann::ordered_json entry;
      entry["card_id"] = before->card_id;
      entry["before"] = placement_state_json(*before);
      entry["after"] = placement_state_json(*after);
      changes.push_back(std::move(entry));
    }
    out["source"] = std::move(source);
    out["target"] = std::move(target);
  } else {
    for (const FieldChange& change : result.changes) {
      nlohmann::ordered_json entry;
      entry["field"] = field_name(change.field);
      entry["before"] = state_value_json(change.before);
      entry["after"] = state_value_json(change.after);
      changes.push_back(std::move(entry));
    }
    out["source"] = placement_state_json(result.source);
    out["target"] = placement_state_json(result.target);
  }
  out["changes"] = std::move(changes);
  out["warnings"] = messages(result.warnings);
  out["blocks"] = messages(result.blocks);
  out["preview_token"] =
      result.preview_token ? nlohmann::ordered_json(*result.preview_token) : nlohmann::ordered_json(nullptr);
  out["committed"] = result.committed;
  // The project id goes out under two names, here and as timetable_id, so both must be kept equal.
  out["workspace_id"] = id(result.project_id);
  out["timetable_id"] = id(result.project_id);
  out["card_id"] = id(result.card_id);
  out["placement_id"] = id(result.placement_id);
  out["affected_placements"] = std::move(affected);
  return out;
}

// Gives nothing when lesson_card_editor_view finds no view for the card and project; otherwise
// every member is written. Class and group names are null when absent here, where the card
// payloads write an empty string.
std::optional<nlohmann::ordered_json> lesson_card_editor_payload(Session& session, std::int64_t card_id,
                                                                 std::optional<std::int64_t> project_id) {
  using nlohmann::ordered_json;
  const std::optional<LessonCardEditorView> view = lesson_card_editor_view(session, card_id, project_id);
  if (!view) return std::nullopt;
  // This pointer and the references below look into the local view, so they hold only until the
  // function returns.
  const TimetableLessonCard* card = &view->card;
  const std::optional<ScheduleTarget>& target = view->target;
  const std::vector<std::int64_t>& linked = view->linked_class_ids;
  const std::optional<TimetablePlacement>& placement = view->placement;
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
  };
  const auto id_or_null = [](const std::optional<std::int64_t>& id) {
    return id ? ordered_json(*id) : ordered_json(nullptr);
  };

  ordered_json out = ordered_json::object();
  out["id"] = card->id;
  out["subject_name"] = card->subject_name;
  out["teacher_name"] = card->teacher_name;
  out["schedule_target_id"] = id_or_null(card->schedule_target_id);
  out["schedule_target_name"] = target ? target->kreta_name : lesson_target_name(card);
  // The first of the linked classes, repeated as a single value; null when the list beside it is
  // empty.
  out["linked_class_id"] = linked.empty() ? ordered_json(nullptr) : ordered_json(linked.front());
  out["linked_class_ids"] = linked;
  out["class_name"] = text_or_null(card->class_name);
  out["group_name"] = text_or_null(card->group_name);
  out["preferred_room_name"] = card->preferred_room_name.value_or("");
  // The placement decides alone once there is one: a placed card without a room shows null, not
  // its preferred room. Only an unplaced card shows the preferred room, or "".
  out["room_name"] =
      placement ? text_or_null(placement->room_name) : ordered_json(card->preferred_room_name.value_or(""));
  out["week_type"] = placement                         ? placement->week_type
                     : card->default_week_type.empty() ? std::string(week_types::EVERY_WEEK)
                                                       : card->default_week_type;
  out["note"] = card->note.value_or("");
  // Tests for more than zero, so a negative value is passed over too: hours 0 and weight 2 give 2,
  // hours -1 and weight 0 give 1.0.
  out["weekly_hours"] = card->weekly_hours > 0    ? card->weekly_hours
                        : card->weekly_weight > 0 ? card->weekly_weight
                                                  : 1.0;
  out["is_placed"] = placement.has_value();
  out["placement_id"] = placement ? ordered_json(placement->id) : ordered_json(nullptr);
  out["day"] = placement ? placement->day : std::string();
  // Both arms are wrapped as JSON because the period and the empty text of an unplaced card have
  // different types.
  out["period"] = placement ? ordered_json(placement->period) : ordered_json("");
  out["source_type"] = card->source_type;
  out["frequency"] = card->frequency;
  out["week_assignment"] = card->week_assignment;
  out["card_index"] = card->card_index;
  out["series_id"] = card->series_id.value_or("");
  return out;
}

// One entry in gives one payload out, so front() always has an element. With a null placement the
// card's first placement is looked up and used if there is one.
ordered_json _lesson_card_payload(Session& session, const TimetableLessonCard& card,
                                  const TimetablePlacement* placement) {
  const DescribedCard one{&card, placement};
  return std::move(lesson_card_payloads(session, std::span<const DescribedCard>(&one, 1)).front());
}

// Extends the plain edit result with the members a command's caller checks first and, when asked,
// with fresh payloads of the cards concerned.
ordered_json _timetable_command_payload(Session& session, const TimetableEditResult& result,
                                        bool include_card) {
  ordered_json out = edit_result_json(result);
  // With cards requested, success also needs the edit to be committed. An uncommitted warning thus
  // gives ok true without cards and ok false with them, and asks for confirmation in both cases.
  out["ok"] = result.status != EditStatus::blocked && (!include_card || result.committed);
  if (!result.blocks.empty()) out["error"] = result.blocks.front().message;
  if (result.status == EditStatus::warning && !result.committed) out["requires_confirmation"] = true;
  // Ends here without "card" or "cards" members, and without any read, when no cards are wanted or
  // the result names none.
  if (!include_card || !result.card_id) return out;

  // The answer's cards and placements, each read once: the result's own, then every affected pair's.
  std::vector<std::int64_t> card_ids = {*result.card_id};
  std::vector<std::int64_t> placement_ids;
  if (result.placement_id) placement_ids.push_back(*result.placement_id);
  for (const AffectedPlacement& pair : result.affected_placements) {
    card_ids.push_back(pair.card_id);
    if (pair.placement_id) placement_ids.push_back(*pair.placement_id);
  }
  // This map and the placements below own the rows that the described entries point into, so they
  // must stay alive and unchanged until the payloads are built.
  const std::unordered_map<std::int64_t, TimetableLessonCard> cards =
      lesson_cards_by_id(session, std::move(card_ids));
  const std::unordered_map<std::int64_t, TimetablePlacement> placements =
      placements_by_id(session, std::move(placement_ids));

  std::vector<DescribedCard> described;
  const TimetableLessonCard* card = found_in(cards, result.card_id);
  // A card of another project is treated as not found, so "card" comes out as {}. A placement of
  // another project is dropped on its own a few lines below, and the card is then described by its
  // first placement in the lookup, if any.
  if (card && card->workspace_id != result.project_id) card = nullptr;
  if (card) {
    const TimetablePlacement* placement = found_in(placements, result.placement_id);
    if (placement && placement->workspace_id != result.project_id) placement = nullptr;
    // Must be added before the affected cards: the split of the payloads below takes the first one
    // as the main card.
    described.push_back({card, placement});
  }
  // Pairs whose card was not found are skipped, so the "cards" list can be shorter than
  // affected_placements. A pair whose placement was not found is kept with a null placement.
  for (const AffectedPlacement& pair : result.affected_placements) {
    if (const TimetableLessonCard* affected = found_in(cards, pair.card_id))
      described.push_back({affected, found_in(placements, pair.placement_id)});
  }
  std::vector<ordered_json> payloads = lesson_card_payloads(session, described);

  // Steps past the first payload only if the main card was described. With it and two affected
  // cards there are three payloads, the first for "card" and the other two for "cards"; without
  // it, "card" is {} and both payloads go to "cards".
  auto next = payloads.begin();
  out["card"] = card ? std::move(*next++) : ordered_json::object();
  // Depends on the pairs of the result, not on the rows found: with pairs but no cards found,
  // "cards" is written as [].
  if (!result.affected_placements.empty()) {
    ordered_json affected = ordered_json::array();
    for (; next != payloads.end(); ++next) affected.push_back(std::move(*next));
    out["cards"] = std::move(affected);
  }
  return out;
}

// Lists only the warnings, each with a label looked up from its code; blocks are not included. No
// warnings give an empty array.
ordered_json _legacy_conflict_payload(const TimetableEditResult& result) {
  ordered_json out = ordered_json::array();
  for (const CommandMessage& warning : result.warnings) {
    ordered_json entry;
    entry["type"] = warning.code;
    entry["title"] = _conflict_type_label(warning.code);
    entry["message"] = warning.message;
    out.push_back(std::move(entry));
  }
  return out;
}

// Tells for each card how many cards share its bundle within its section, and which one leads. Say
// 7 and 3 share a key and 9 has none, all in one section: 3 gets count 2 and leads, 7 gets count 2
// and does not, and 9 gets count 1 and leads.
std::map<std::int64_t, BundleProjection> _unplaced_bundle_projection(
    const std::vector<TimetableLessonCard>& cards, const std::map<std::int64_t, std::string>& bundle_keys,
    const std::vector<CardSection>* sections) {
  std::map<std::int64_t, std::string> section_of;
  if (sections != nullptr) {
    for (const CardSection& section : *sections) {
      // A card listed in several sections counts for the last one. Without sections, every card
      // falls under the empty section key, so bundles are formed over the whole list.
      for (const TimetableLessonCard& card : section.cards) section_of[card.id] = section.key;
    }
  }
  std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>> groups;
  for (const TimetableLessonCard& card : cards) {
    const auto key = bundle_keys.find(card.id);
    // A missing or empty key is replaced by one made from the card's id, such as "card:9";
    // otherwise all cards without a bundle would be grouped together.
    std::string bundle =
        key != bundle_keys.end() && !key->second.empty() ? key->second : "card:" + std::to_string(card.id);
    const auto section = section_of.find(card.id);
    groups[{section == section_of.end() ? std::string() : section->second, std::move(bundle)}].push_back(
        card.id);
  }
  std::map<std::int64_t, BundleProjection> out;
  for (auto& [key, ids] : groups) {
    // Sorting makes the smallest id the leader, whatever order the cards came in.
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i)
      out[ids[i]] = BundleProjection{static_cast<std::int64_t>(ids.size()), i == 0};
  }
  return out;
}

// Returns the first problem found, in the order subject, target, hours, or "" when the form
// passes. A target id of 0 counts as no target.
std::string _card_form_validation_error(std::string_view subject_name, std::optional<std::int64_t> target_id,
                                        std::string_view weekly_hours) {
  if (!clean_text(subject_name)) return std::string(CARD_SUBJECT_REQUIRED);
  if (!target_id || *target_id == 0) return std::string(CARD_TARGET_REQUIRED);
  try {
    // Called only for its check: the parsed value is dropped, and the error's text becomes the
    // message. Exceptions of other types pass through to the caller.
    parse_weekly_hours(Value(std::string(weekly_hours)));
  } catch (const TimetableError& error) {
    return error.what();
  }
  return "";
}

// Reads a number with either a decimal comma or a point, and gives the fallback for absent, blank
// or partly numeric text. " 1,5 " gives 1.5, while "1,5 h" gives the fallback.
double _parse_float_form(const std::optional<std::string_view>& text, double fallback) {
  if (!text) return fallback;
  std::string value(trim_space(*text));
  if (value.empty()) return fallback;
  std::replace(value.begin(), value.end(), ',', '.');
  // strtod also reads hexadecimal forms, which a form's number field never means.
  if (value.find_first_of("xX") != std::string::npos) return fallback;
  char* end = nullptr;
  const double parsed = std::strtod(value.c_str(), &end);
  // The whole text must be consumed. "1,234.5" becomes "1.234.5", where reading stops at the
  // second point, so the fallback is returned instead of 1.234.
  if (end != value.c_str() + value.size()) return fallback;
  return parsed;
}

}  // namespace dorvas
