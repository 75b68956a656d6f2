#pragma once
// The vocabulary of the timetable edit engine: the immutable edit command with its eleven intents, its
// canonical payload and hash, the warning and block messages, the result every engine operation returns
// and the refusal the engine raises while it validates.
//
// The canonical JSON and the Base64 helpers are thin names over app/core (canonical_json.h, crypto.h), so
// the command hash, the state fingerprints and the preview token of the engine share one writer and one
// codec with the rest of the program.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorvas {

// What an edit command asks for. `unsupported` stands for a text the program does not know: the engine
// refuses such a command as malformed.
enum class EditIntent : std::uint8_t {
  place,
  move,
  change_day,
  change_time,
  unplace,
  parallel_unplace,
  change_room,
  change_teacher,
  change_target,
  swap,
  place_swap,
  unsupported,
};

// The intents and the texts the page sends, hashes and shows for them; the one table both ways go through.
inline constexpr std::array<std::pair<EditIntent, std::string_view>, 11> EDIT_INTENT_NAMES = {{
    {EditIntent::place, "place"},
    {EditIntent::move, "move"},
    {EditIntent::change_day, "change_day"},
    {EditIntent::change_time, "change_time"},
    {EditIntent::unplace, "unplace"},
    {EditIntent::parallel_unplace, "parallel_unplace"},
    {EditIntent::change_room, "change_room"},
    {EditIntent::change_teacher, "change_teacher"},
    {EditIntent::change_target, "change_target"},
    {EditIntent::swap, "swap"},
    {EditIntent::place_swap, "place_swap"},
}};

// The supported intents in the table's order.
inline constexpr std::array<EditIntent, 11> SUPPORTED_INTENTS = [] {
  std::array<EditIntent, 11> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = EDIT_INTENT_NAMES[i].first;
  return out;
}();

// The intent's text; "" for unsupported.
std::string_view intent_name(EditIntent intent);
// The intent a text names exactly (case counts); unsupported for any other text.
EditIntent intent_named(std::string_view text);
bool is_supported_intent(EditIntent intent);

// One entry of a room group that the history restores exactly: the card, its placement (0 for the card
// alone), the card's preferred room and the placement's room, as they were.
struct RoomAssignment {
  std::int64_t card_id = 0;
  std::int64_t placement_id = 0;
  std::optional<std::string> card_room;
  std::optional<std::string> placement_room;
  bool operator==(const RoomAssignment&) const = default;
};

// One manual change of a project's week grid. `room_name` keeps null (no room given) and "" (an empty room
// given) apart; the payload does not. The last three members are filled by the history only.
struct TimetableEditCommand {
  EditIntent intent = EditIntent::unsupported;
  std::optional<std::int64_t> project_id;  // sent and hashed as "workspace_id"
  std::optional<std::int64_t> card_id;
  std::optional<std::int64_t> placement_id;
  std::optional<std::int64_t> swap_placement_id;
  std::optional<std::string> day;
  std::optional<std::int64_t> period;
  std::optional<std::string> room_name;
  std::optional<std::string> week_type;
  std::optional<std::string> validity_start;
  std::optional<std::string> validity_end;
  std::optional<std::string> valid_on;
  std::optional<std::int64_t> teacher_id;
  std::optional<std::int64_t> target_id;
  std::optional<std::int64_t> context_teacher_id;
  bool apply_to_matching_cards = false;
  std::vector<RoomAssignment> room_assignments;
  std::vector<std::int64_t> related_card_ids;
  std::vector<std::int64_t> related_placement_ids;

  bool operator==(const TimetableEditCommand&) const = default;
};

// Every field under its own name; the six texts through clean_text (empty and placeholder texts become
// null), the room assignments as four-item lists.
nlohmann::json canonical_payload(const TimetableEditCommand& command);
// The digest of the canonical payload.
std::string command_hash(const TimetableEditCommand& command);

// Canonical JSON bytes (sorted keys, no blanks, non-ASCII as is) and their lower-case hex SHA-256.
std::string _json_bytes(const nlohmann::json& value);
std::string _digest(const nlohmann::json& value);
// URL-safe Base64 without the trailing "="; decoding accepts the missing padding. Invalid text: nullopt.
std::string _b64encode(std::string_view bytes);
std::optional<std::string> _b64decode(std::string_view text);

// A warning (from a conflict: title and description) or a block (code and message only).
struct CommandMessage {
  std::string code;
  std::string message;
  bool ignorable = false;
  std::string title;
  std::string details;
  std::vector<std::int64_t> related_placement_ids;

  bool operator==(const CommandMessage&) const = default;
};

// How a preview or commit ended: allowed, allowed once its warnings are confirmed, or refused.
enum class EditStatus : std::uint8_t { allowed, warning, blocked };

inline constexpr std::array<std::pair<EditStatus, std::string_view>, 3> EDIT_STATUS_NAMES = {{
    {EditStatus::allowed, "allowed"},
    {EditStatus::warning, "warning"},
    {EditStatus::blocked, "blocked"},
}};

std::string_view status_name(EditStatus status);
// The status a text names; none for any other text (a token that names none is refused).
std::optional<EditStatus> edit_status_named(std::string_view text);

// A (card, placement) pair a command touched; no placement for a card left unplaced.
struct AffectedPlacement {
  std::int64_t card_id = 0;
  std::optional<std::int64_t> placement_id;
  bool operator==(const AffectedPlacement&) const = default;
};

// What one side of an edit holds, and so which members the page reads and in what order: none (a refused
// command describes nothing), a card with its placement or its unplaced lesson, one card of a swap, or the
// cleared slot an unplaced lesson leaves (placement, day and period, all empty).
enum class PlacementShape : std::uint8_t { none, card, swap_side, cleared };

// One card of a group placed or changed together, as the preview names it.
struct ParallelCard {
  std::int64_t card_id = 0;
  std::string subject_name;
  std::string teacher_name;
  std::string target_name;
  bool operator==(const ParallelCard&) const = default;
};

// A lesson before or after an edit. Unset optionals are empty (null) members; the shape decides which
// members exist. The last four are a target's extras: the room group of a room change (its source carries
// the group too) and the cards of a parallel group.
struct PlacementState {
  PlacementShape shape = PlacementShape::none;
  std::int64_t card_id = 0;
  std::optional<std::int64_t> placement_id;
  std::string subject_name;
  std::string target_name;
  std::optional<std::string> day;
  std::optional<std::int64_t> period;
  std::optional<std::string> room_name;
  std::string week_type;
  std::optional<std::string> validity_start;
  std::optional<std::string> validity_end;
  std::optional<std::int64_t> teacher_id;
  std::optional<std::string> teacher_name;
  std::optional<std::int64_t> target_id;
  std::optional<std::vector<RoomAssignment>> room_assignments;
  std::optional<std::int64_t> matching_card_count;
  std::vector<ParallelCard> parallel_cards;  // none, or the two or more cards placed together
  bool operator==(const PlacementState&) const = default;
};

// The members of a lesson's state that an edit can change, in the order of their names (the order the
// changes are listed in).
enum class StateField : std::uint8_t {
  card_id,
  day,
  matching_card_count,
  period,
  placement_id,
  room_name,
  subject_name,
  target_id,
  target_name,
  teacher_id,
  teacher_name,
  validity_end,
  validity_start,
  week_type,
};

inline constexpr std::array<std::pair<StateField, std::string_view>, 14> STATE_FIELD_NAMES = {{
    {StateField::card_id, "card_id"},
    {StateField::day, "day"},
    {StateField::matching_card_count, "matching_card_count"},
    {StateField::period, "period"},
    {StateField::placement_id, "placement_id"},
    {StateField::room_name, "room_name"},
    {StateField::subject_name, "subject_name"},
    {StateField::target_id, "target_id"},
    {StateField::target_name, "target_name"},
    {StateField::teacher_id, "teacher_id"},
    {StateField::teacher_name, "teacher_name"},
    {StateField::validity_end, "validity_end"},
    {StateField::validity_start, "validity_start"},
    {StateField::week_type, "week_type"},
}};

std::string_view field_name(StateField field);

// A member's value: empty, a number or a text.
using StateValue = std::variant<std::monostate, std::int64_t, std::string>;

// One member that differs between a lesson's state before and after.
struct FieldChange {
  StateField field = StateField::card_id;
  StateValue before;
  StateValue after;
  bool operator==(const FieldChange&) const = default;
};

// A swap's two cards: where each stood and where each goes. A swap's changes are each card's two states.
struct SwapStates {
  PlacementState source_a;
  PlacementState source_b;
  PlacementState target_a;
  PlacementState target_b;
  bool operator==(const SwapStates&) const = default;
};

struct TimetableEditResult {
  EditStatus status = EditStatus::allowed;
  EditIntent command = EditIntent::unsupported;
  // A one-card command: the lesson before and after, and the members that differ.
  PlacementState source;
  PlacementState target;
  std::vector<FieldChange> changes;
  // A swap describes its two cards here instead.
  std::optional<SwapStates> swap;
  std::vector<CommandMessage> warnings;
  std::vector<CommandMessage> blocks;
  std::optional<std::string> preview_token;
  bool committed = false;
  std::optional<std::int64_t> project_id;  // written as both "workspace_id" and "timetable_id"
  std::optional<std::int64_t> card_id;
  std::optional<std::int64_t> placement_id;
  std::vector<AffectedPlacement> affected_placements;
};

// The engine's refusal of a command: a block code and its Hungarian message. (Named without the leading
// underscore: an underscore before a capital letter is reserved to the implementation in C++.)
class CommandBlocked : public std::runtime_error {
 public:
  CommandBlocked(std::string_view code, std::string_view message)
      : std::runtime_error(std::string(message)), code_(code), message_(message) {}
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  // The block this refusal stands for (no title, no details).
  CommandMessage as_message() const { return CommandMessage{code_, message_}; }

 private:
  std::string code_;
  std::string message_;
};

}  // namespace dorvas
