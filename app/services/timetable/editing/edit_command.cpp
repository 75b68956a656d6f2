/*
 * Turns the enums of an edit command into their texts and back by scanning the name tables, and
 * turns a whole command into one JSON object whose digest identifies it. command_hash runs
 * canonical_payload and then _digest, so two commands with the same payload have the same hash.
 * The underscore helpers pass straight on to the shared JSON and Base64 code. Nothing here keeps
 * state or refuses a command: an unknown value or text gives an empty text, unsupported or
 * nullopt.
 */
#include "app/services/timetable/editing/edit_command.h"

#include <algorithm>

#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/normalize.h"

namespace dorvas {

namespace {

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A missing text and one that clean_text empties both become null, so a room given as "" and no
// room at all hash alike.
nlohmann::json cleaned_json(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  const std::optional<std::string> cleaned = clean_text(*value);
  return cleaned ? nlohmann::json(*cleaned) : nlohmann::json(nullptr);
}

// Room assignments skip the cleaning: they record rooms exactly as they were, so "" and null stay
// apart in the hash.
nlohmann::json raw_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string_view intent_name(EditIntent intent) {
  for (const auto& [value, name] : EDIT_INTENT_NAMES) {
    if (value == intent) return name;
  }
  return "";
}

// An unknown text is not an error here: unsupported travels on in the command until the engine's
// first check refuses it.
EditIntent intent_named(std::string_view text) {
  for (const auto& [value, name] : EDIT_INTENT_NAMES) {
    if (name == text) return value;
  }
  return EditIntent::unsupported;
}

bool is_supported_intent(EditIntent intent) { return intent != EditIntent::unsupported; }

std::string_view status_name(EditStatus status) {
  for (const auto& [value, name] : EDIT_STATUS_NAMES) {
    if (value == status) return name;
  }
  return "";
}

std::string_view field_name(StateField field) {
  for (const auto& [value, name] : STATE_FIELD_NAMES) {
    if (value == field) return name;
  }
  return "";
}

std::optional<EditStatus> edit_status_named(std::string_view text) {
  for (const auto& [value, name] : EDIT_STATUS_NAMES) {
    if (name == text) return value;
  }
  return std::nullopt;
}

nlohmann::json canonical_payload(const TimetableEditCommand& command) {
  nlohmann::json assignments = nlohmann::json::array();
  for (const RoomAssignment& entry : command.room_assignments) {
    // The four items are told apart by position only: card, placement, card room, placement room.
    // Changing the order changes the hash of each command that carries assignments.
    assignments.push_back(nlohmann::json::array(
        {entry.card_id, entry.placement_id, raw_json(entry.card_room), raw_json(entry.placement_room)}));
  }
  // The keys are part of the hash, so renaming one changes it for the same command. The related id
  // lists go in as they stand: [3, 5] and [5, 3] give different hashes.
  return nlohmann::json{{"intent", intent_name(command.intent)},
                        {"workspace_id", optional_json(command.project_id)},
                        {"card_id", optional_json(command.card_id)},
                        {"placement_id", optional_json(command.placement_id)},
                        {"swap_placement_id", optional_json(command.swap_placement_id)},
                        {"day", cleaned_json(command.day)},
                        {"period", optional_json(command.period)},
                        {"room_name", cleaned_json(command.room_name)},
                        {"week_type", cleaned_json(command.week_type)},
                        {"validity_start", cleaned_json(command.validity_start)},
                        {"validity_end", cleaned_json(command.validity_end)},
                        {"valid_on", cleaned_json(command.valid_on)},
                        {"teacher_id", optional_json(command.teacher_id)},
                        {"target_id", optional_json(command.target_id)},
                        {"context_teacher_id", optional_json(command.context_teacher_id)},
                        {"apply_to_matching_cards", command.apply_to_matching_cards},
                        {"room_assignments", std::move(assignments)},
                        {"related_card_ids", command.related_card_ids},
                        {"related_placement_ids", command.related_placement_ids}};
}

std::string command_hash(const TimetableEditCommand& command) { return _digest(canonical_payload(command)); }

std::string _json_bytes(const nlohmann::json& value) { return canonical_json(value); }
std::string _digest(const nlohmann::json& value) { return canonical_json_sha256(value); }
std::string _b64encode(std::string_view bytes) { return base64url_encode(bytes, Base64Padding::without); }
// Accepting missing padding is what lets this read the output of _b64encode, which writes none.
std::optional<std::string> _b64decode(std::string_view text) {
  return base64url_decode(text, MissingPadding::accept);
}

}  // namespace dorvas
