/*
 * Reads the JSON body of an availability request into the request structure. Small readers fetch
 * one member each and turn a missing or unusable value into an empty one, so bad input yields a
 * request with gaps instead of an error at this point. The top-level function uses them for the
 * request's own members and hands each target object to the candidate reader. Values to be handed
 * back are kept apart from the cleaned ones, in the type they arrived in.
 */
#include "app/app/timetable/availability_request.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/core/normalize.h"

namespace dorvas {

namespace {

using nlohmann::json;

// A whole number, a text holding one, or a fraction cut toward zero; std::nullopt for anything else.
std::optional<std::int64_t> lenient_number(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Casting a double outside the 64-bit range is undefined. The largest such integer is about
    // 9.22e18, so whatever passes this bound fits; 3.9 then gives 3 and -3.9 gives -3.
    if (!std::isfinite(number) || std::fabs(number) >= 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (!value.is_string()) return std::nullopt;
  return lenient_whole_number(value.get_ref<const std::string&>());
}

// A missing member and an unreadable one give the same empty result, so callers cannot tell them
// apart.
std::optional<std::int64_t> number_member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return lenient_number(*found);
}

// The member's text cleaned (clean_text); empty text when missing, null or not a text or number.
std::string text_member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return "";
  if (found->is_string()) return clean_text(found->get_ref<const std::string&>()).value_or("");
  if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
  // Integers were taken above, so this is a fraction, cleaned from its JSON form: 2.0 goes in as
  // "2.0".
  if (found->is_number()) return clean_text(found->dump()).value_or("");
  return "";
}

// The member as it is handed back, else the fallback member, else none; null and "" count as missing.
EchoedValue echo_member(const json& object, const char* key, const char* fallback) {
  // With `row_id` "" and `row_key` "r7" the result is "r7". A 0 or false counts as a value and
  // does not fall through.
  for (const char* name : {key, fallback}) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) continue;
    if (found->is_string() && found->get_ref<const std::string&>().empty()) continue;
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) return found->get<double>();
    if (found->is_boolean()) return found->get<bool>();
    // Objects and arrays are kept as JSON text, marked by their own type so that the answer parses
    // them again instead of quoting them.
    return EchoedJson{found->dump()};
  }
  return std::monostate{};
}

AvailabilityCandidate candidate_from_json(const json& cell) {
  AvailabilityCandidate out;
  out.key = text_member(cell, "key");
  out.kind = text_member(cell, "kind") == "unplace" ? CandidateKind::unplace : CandidateKind::cell;
  out.row_key = text_member(cell, "row_key");
  out.day = text_member(cell, "day");
  out.period = number_member(cell, "period");
  out.room_name = text_member(cell, "room_name");
  out.context_teacher_id = number_member(cell, "context_teacher_id");
  // The fallbacks read the raw members of the cell, not the cleaned texts set above.
  out.row_id = echo_member(cell, "row_id", "row_key");
  out.day_key = echo_member(cell, "day_key", "day");
  out.period_id = echo_member(cell, "period_id", "period");
  return out;
}

}  // namespace

bool availability_compact_answer(const json& body) {
  if (!body.is_object()) return false;
  const auto found = body.find("compact");
  if (found == body.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  // An empty optional does not equal 1, so null, arrays and texts without a number all count as
  // no.
  return lenient_number(*found) == 1;
}

AvailabilityRequest availability_request_from_json(const json& body) {
  AvailabilityRequest out;
  if (!body.is_object()) return out;
  out.project_id = number_member(body, "workspace_id");
  out.card_id = number_member(body, "card_id");
  out.placement_id = number_member(body, "placement_id").value_or(0);
  out.mode = text_member(body, "mode");
  out.source_row_key = text_member(body, "source_row_key");
  out.week_type = text_member(body, "week_type");
  out.validity_start = text_member(body, "validity_start");
  out.validity_end = text_member(body, "validity_end");
  out.valid_on = text_member(body, "valid_on");
  if (const auto targets = body.find("targets"); targets != body.end() && targets->is_array()) {
    // The limit counts entries before they are looked at, so one that is not an object still uses
    // up a place.
    const std::size_t count = std::min(targets->size(), AVAILABILITY_MAX_TARGETS);
    out.targets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!(*targets)[i].is_object()) continue;
      out.targets.push_back(candidate_from_json((*targets)[i]));
      // The place in the page's own list, skipped entries included: for an object, a number and an
      // object the positions are 0 and 2.
      out.targets.back().position = i;
    }
  }
  return out;
}

}  // namespace dorvas
