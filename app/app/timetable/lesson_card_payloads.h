#pragma once
// The JSON documents the editor's and overviews' page scripts read: one lesson card as the scripts see it,
// the outcome of an edit command, and the warnings of a command in the older list form; and what the card
// form and the panels need beside them: the card form check, its number fields, and the bundles of
// interchangeable unplaced cards.
//
// The member names, kinds and empty values of the card and command payloads are the scripts' contract:
// "" and null are not interchangeable (`period` is "" for an unplaced card, `room_name` null for a
// placement without a room), and `warning_codes` is always an empty list.
//
// Projects: the active project (the current one of the selected school year). Nothing here writes or
// raises of its own: a missing target, placement or card leaves its member at the empty value. Threads:
// like the session.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/editing/edit_command.h"

namespace dorvas {

// `_card_target_label`: "" for no card; the KRÉTA name of the card's target when its id names a stored
// target (of any project); else the card's group name, else its class name.
std::string _card_target_label(Session& session, const TimetableLessonCard* card);

// `_lesson_card_payload` of `card`, describing `placement` when one is given, else the card's placement
// with the lowest id in the active project (or none).
nlohmann::ordered_json _lesson_card_payload(Session& session, const TimetableLessonCard& card,
                                            const TimetablePlacement* placement = nullptr);

// A card of an answer and the placement to describe it at (none: as _lesson_card_payload chooses). Both
// are the caller's and must outlive the call; `card` is never null.
struct DescribedCard {
  const TimetableLessonCard* card = nullptr;
  const TimetablePlacement* placement = nullptr;
};

// The `_lesson_card_payload` of every entry, in order. Reads what the cards need of the project (their
// targets and linked classes, those targets' links, their blocks' items, the validity) once, and their
// placements and clash rows in one query each: the number of statements does not grow with the number of
// cards. Use it wherever an answer describes more than one card.
std::vector<nlohmann::ordered_json> lesson_card_payloads(Session& session,
                                                         std::span<const DescribedCard> cards);

// A warning or block: code, message, ignorable, title, details, related_placement_ids.
nlohmann::ordered_json command_message_json(const CommandMessage& message);

// An edit result's fourteen members in this order: status, command, source, target, changes, warnings,
// blocks, preview_token, committed, workspace_id and timetable_id (both the project), card_id,
// placement_id, affected_placements.
nlohmann::ordered_json edit_result_json(const TimetableEditResult& result);

// The card editor's data of one card (members as the editor script reads them: id, names, target, linked
// classes, rooms, week, hours, first placement, stored fields); nullopt for a card not in the project.
std::optional<nlohmann::ordered_json> lesson_card_editor_payload(
    Session& session, std::int64_t card_id, std::optional<std::int64_t> project_id = std::nullopt);

// `_timetable_command_payload`: the result's own members, then `ok` (not blocked and, with
// `include_card`, committed), `error` (the first block's message, when blocked), `requires_confirmation`
// (a warning not committed), and with `include_card` the payload of the result's card as `card` (an empty
// object when the card is gone from the result's project) and of every affected pair as `cards` (pairs
// whose card is gone are left out; a vanished placement gives the card's other or unplaced form).
nlohmann::ordered_json _timetable_command_payload(Session& session, const TimetableEditResult& result,
                                                  bool include_card = false);

// `_legacy_conflict_payload`: one {type, title, message} per warning, in order; blocks are not listed.
nlohmann::ordered_json _legacy_conflict_payload(const TimetableEditResult& result);

struct BundleProjection {
  std::int64_t count = 0;
  bool primary = false;

  bool operator==(const BundleProjection&) const = default;
};

// `_unplaced_bundle_projection`: cards grouped by (section key, bundle key) — a card without a key (or
// with an empty one) alone, as "card:{id}"; with `sections`, a card's section is the last one listing it,
// "" outside every section. Every card gets its group's size, and the lowest id of each group `primary`.
std::map<std::int64_t, BundleProjection> _unplaced_bundle_projection(
    const std::vector<TimetableLessonCard>& cards, const std::map<std::int64_t, std::string>& bundle_keys,
    const std::vector<CardSection>* sections = nullptr);

inline constexpr std::string_view CARD_SUBJECT_REQUIRED =
    "Add meg a tantárgyat. Ha még nincs a listában, vedd fel az Órarend / Törzsadatok alatt.";
inline constexpr std::string_view CARD_TARGET_REQUIRED =
    "Válassz órarendi célt vagy csoportot. Ha még nincs, vedd fel az Órarend / Törzsadatok alatt.";

// `_card_form_validation_error`: the first failing check's message — an empty subject (clean_text, so "-"
// and "nincs" are empty), a missing or 0 target, weekly hours that are not a positive whole or half
// number (WEEKLY_HOURS_MESSAGE) — or "" for a valid form.
std::string _card_form_validation_error(std::string_view subject_name, std::optional<std::int64_t> target_id,
                                        std::string_view weekly_hours);

// `_parse_float_form`: the text with decimal commas as points, read as a decimal number; `fallback` for
// a missing, empty or unreadable text. Never fails.
double _parse_float_form(const std::optional<std::string_view>& text, double fallback = 1.0);

}  // namespace dorvas
