/*
 * Reads and edits two entries of a target's JSON payload: an object of field overrides and an
 * array of class names. The readers look keys up through member_of and treat a missing or wrongly
 * typed value as absent, and the overloads that take a ScheduleTarget search the raw text before
 * they parse it. The writers change only the payload object handed to them, so storing the result
 * is left to the caller. When a payload is rebuilt, carry_hand_settings copies both entries across
 * without looking inside them.
 */
#include "app/services/timetable/targets/hand_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/core/unicode_text.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"

namespace dorvas {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kType = "target_type";
constexpr std::string_view kCategory = "target_category";
constexpr std::string_view kTechnical = "is_technical";
constexpr std::string_view kParent = "parent_class";
constexpr std::string_view kActive = "is_active";

// The pointer aims into object, so it holds only while that object lives unchanged; the callers
// here copy the value out at once.
const ordered_json* member_of(const ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const ordered_json& object, std::string_view key) {
  const ordered_json* value = member_of(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// A plain substring search, so a key name inside some other value also gives true; the parse that
// follows then settles it. Only false is a final answer.
bool may_hold_hand_settings(const ScheduleTarget& target) {
  if (!target.raw_data_json) return false;
  const std::string& text = *target.raw_data_json;
  return text.find(HAND_SET_FIELDS) != std::string::npos ||
         text.find(REMOVED_CLASS_LINKS) != std::string::npos;
}

HandSetFields hand_set_fields(const ordered_json& payload) {
  HandSetFields out;
  const ordered_json* fields = member_of(payload, HAND_SET_FIELDS);
  if (fields == nullptr || !fields->is_object()) return out;
  out.target_type = text_member(*fields, kType);
  out.target_category = text_member(*fields, kCategory);
  if (const ordered_json* technical = member_of(*fields, kTechnical); technical && technical->is_boolean())
    out.is_technical = technical->get<bool>();
  // JSON null and a missing key differ: null gives parent_set with no parent_class, while a
  // missing key or a number leaves parent_set false.
  if (const ordered_json* parent = member_of(*fields, kParent);
      parent && (parent->is_string() || parent->is_null())) {
    out.parent_set = true;
    if (parent->is_string()) out.parent_class = parent->get<std::string>();
  }
  // A stored true reads the same as no entry, so the next write leaves it out.
  if (const ordered_json* active = member_of(*fields, kActive); active && active->is_boolean())
    out.deactivated = !active->get<bool>();
  return out;
}

HandSetFields hand_set_fields(const ScheduleTarget& target) {
  if (!may_hold_hand_settings(target)) return {};
  return hand_set_fields(_target_raw_payload(target));
}

void write_hand_set_fields(ordered_json& payload, const HandSetFields& fields) {
  if (fields.empty()) {
    // The payload must already be an object here: erase by key throws on other JSON kinds.
    payload.erase(std::string(HAND_SET_FIELDS));
    return;
  }
  // Built from nothing, so a field that is no longer set loses its old entry.
  ordered_json object = ordered_json::object();
  if (fields.target_type) object[std::string(kType)] = *fields.target_type;
  if (fields.target_category) object[std::string(kCategory)] = *fields.target_category;
  if (fields.is_technical) object[std::string(kTechnical)] = *fields.is_technical;
  if (fields.parent_set)
    object[std::string(kParent)] = fields.parent_class ? ordered_json(*fields.parent_class) : ordered_json();
  if (fields.deactivated) object[std::string(kActive)] = false;
  payload[std::string(HAND_SET_FIELDS)] = std::move(object);
}

std::vector<std::string> removed_class_links(const ordered_json& payload) {
  std::vector<std::string> out;
  const ordered_json* list = member_of(payload, REMOVED_CLASS_LINKS);
  if (list == nullptr || !list->is_array()) return out;
  for (const ordered_json& item : *list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> removed_class_links(const ScheduleTarget& target) {
  if (!may_hold_hand_settings(target)) return {};
  return removed_class_links(_target_raw_payload(target));
}

bool add_removed_class_link(ordered_json& payload, std::string_view class_name) {
  // The reader returns only the texts, so storing names below also drops items of other kinds from
  // the array.
  std::vector<std::string> names = removed_class_links(payload);
  const std::string key = canonical(class_name);
  if (key.empty() || std::any_of(names.begin(), names.end(),
                                 [&](const std::string& name) { return canonical(name) == key; }))
    return false;
  names.emplace_back(class_name);
  payload[std::string(REMOVED_CLASS_LINKS)] = names;
  return true;
}

bool clear_removed_class_link(ordered_json& payload, std::string_view class_name) {
  std::vector<std::string> names = removed_class_links(payload);
  const std::string key = canonical(class_name);
  // Takes out every entry with the same canonical form, so one call also clears duplicates.
  const auto removed = std::erase_if(names, [&](const std::string& name) { return canonical(name) == key; });
  if (removed == 0) return false;
  if (names.empty()) {
    payload.erase(std::string(REMOVED_CLASS_LINKS));
  } else {
    payload[std::string(REMOVED_CLASS_LINKS)] = names;
  }
  return true;
}

void carry_hand_settings(const ordered_json& from, ordered_json& to) {
  if (!from.is_object() || !to.is_object()) return;
  for (const std::string_view key : {HAND_SET_FIELDS, REMOVED_CLASS_LINKS}) {
    const auto found = from.find(key);
    if (found == from.end()) {
      // The old payload decides alone: a key it lacks is erased from the new one too.
      to.erase(std::string(key));
    } else {
      to[std::string(key)] = *found;
    }
  }
}

}  // namespace dorvas
