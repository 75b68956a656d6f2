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

struct TimetableEditResult {
  EditStatus status = EditStatus::allowed;
  EditIntent command = EditIntent::unsupported;
  nlohmann::ordered_json source = nlohmann::ordered_json::object();
  nlohmann::ordered_json target = nlohmann::ordered_json::object();
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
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
