#pragma once
// The raw JSON that targets and master rows carry: a master row's spreadsheet row (keyed by column
// header), a target's payload (a copy of its master row, plus the group's relationship state), and the
// values this unit reads from them.
//
// Unreadable JSON, or JSON that is not an object, reads as an empty object everywhere. Objects keep the
// order of their members (ordered_json) so that writing one back changes only what was changed; they are
// written in the spaced form (app/core/spaced_json.h), non-ASCII kept.
//
// Pure functions; any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/value.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// The key of a group's relationship state in its target payload and master row, and its two values;
// absent means the classes are derived automatically.
inline constexpr std::string_view CLASS_RELATIONSHIP_STATE = "class_relationship_state";
inline constexpr std::string_view RELATIONSHIP_NONE = "none";
inline constexpr std::string_view RELATIONSHIP_MANUAL = "manual";
// The KRÉTA names of the classes a user chose for a group, kept in its master row.
inline constexpr std::string_view LINKED_CLASS_NAMES = "linked_class_names";

// The object `text` holds, else an empty object.
nlohmann::ordered_json raw_json_object(std::string_view text);

// `_master_raw_row`, `_target_raw_payload`.
nlohmann::ordered_json _master_raw_row(const KretaMasterData& master);
nlohmann::ordered_json _target_raw_payload(const ScheduleTarget& target);

// The target's class_relationship_state when it is a text ("none", "manual", ...).
std::optional<std::string> relationship_state(const ScheduleTarget& target);

// The first of `candidates` (column headers, matched by canonical form) whose cell in `row` is not empty
// (clean_text), as a cell value; of two keys with the same canonical form the later one wins.
std::optional<Value> raw_pick(const nlohmann::ordered_json& row,
                              std::initializer_list<std::string_view> candidates);

// `_target_student_count`: "Létszám", "Tanulók száma", "Tagok száma" or "Fő" read as a number (decimal
// point or comma), cut toward zero; none when missing, not a number or not finite.
std::optional<std::int64_t> _target_student_count(const KretaMasterData& master);
// The same from the master row's raw row, already read.
std::optional<std::int64_t> _target_student_count(const nlohmann::ordered_json& raw_row);

}  // namespace dorvas
