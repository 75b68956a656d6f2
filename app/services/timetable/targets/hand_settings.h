#pragma once
// What the user decided by hand about a target made from master data, kept in the target's payload so that
// it outlasts the synchronisation that rewrites the target from its master row on every page load:
//   - `hand_set`: the fields of the target page's edit that differ from what the master row gives
//     (target_type, target_category, is_technical, parent_class as the class's KRÉTA name or null for "no
//     parent", and is_active, only ever false: a row's own activity is never overruled upwards);
//   - `removed_class_links`: the KRÉTA names of the classes whose links the user removed; the automatic
//     rebuild makes no link to them until the user links the class again by hand.
// Names, not ids, so that the decisions survive an archive round trip and a class that is made again.
// Absent keys mean "from master data"; readers of the payload that look for other keys are not affected.
//
// Pure functions on the payload object; any thread.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/timetable_rows.h"

namespace dorvas {

inline constexpr std::string_view HAND_SET_FIELDS = "hand_set";
inline constexpr std::string_view REMOVED_CLASS_LINKS = "removed_class_links";

// The values a hand-set field holds; an empty member follows the master row.
struct HandSetFields {
  std::optional<std::string> target_type;
  std::optional<std::string> target_category;
  std::optional<bool> is_technical;
  bool parent_set = false;                  // the parent class was chosen by hand
  std::optional<std::string> parent_class;  // its KRÉTA name; none: "no parent" chosen
  bool deactivated = false;                 // made inactive by hand

  bool empty() const {
    return !target_type && !target_category && !is_technical && !parent_set && !deactivated;
  }
  bool operator==(const HandSetFields&) const = default;
};

// Whether the payload text can hold either key at all: spares most payloads a parse.
bool may_hold_hand_settings(const ScheduleTarget& target);

// The hand-set fields of a payload; members of the wrong kind read as absent.
HandSetFields hand_set_fields(const nlohmann::ordered_json& payload);
HandSetFields hand_set_fields(const ScheduleTarget& target);
// Writes the fields under `hand_set`, or removes the key when there are none.
void write_hand_set_fields(nlohmann::ordered_json& payload, const HandSetFields& fields);

// The removed links' class names as stored (texts only).
std::vector<std::string> removed_class_links(const nlohmann::ordered_json& payload);
std::vector<std::string> removed_class_links(const ScheduleTarget& target);
// Adds the class (once by canonical name); removes it (by canonical name), dropping the key when the list
// ends empty. Each returns whether the payload changed.
bool add_removed_class_link(nlohmann::ordered_json& payload, std::string_view class_name);
bool clear_removed_class_link(nlohmann::ordered_json& payload, std::string_view class_name);

// Copies both keys, when present, from a target's old payload into its new one (the master row's copy).
void carry_hand_settings(const nlohmann::ordered_json& from, nlohmann::ordered_json& to);

}  // namespace dorvas
