/*
 * Turns the availability service's answer into the response text, either in full with a status for
 * each target or compact with only the targets that differ from a free cell. The answer's targets
 * name their status by index into one shared table, which lets both forms build a status once and
 * reuse it. The same helpers write statuses and the source in both forms. The JSON type keeps
 * members in the order they are assigned, so the order of the statements is the order of the
 * output. The reply function runs the service, picks the form and adds the encoding time to the
 * service's timings.
 */
#include "app/app/timetable/availability_answer.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <variant>

#include "app/core/bounded_json.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

namespace {

using nlohmann::ordered_json;

// The value the answer hands back, as the page sent it.
ordered_json echoed(const EchoedValue& value) {
  return std::visit(
      [](const auto& held) -> ordered_json {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<Held, EchoedJson>) {
          // An object or array is held as JSON text; parsing it again hands back the structure
          // instead of one quoted string.
          return parse_bounded_ordered_json(held.text);
        } else {
          return held;
        }
      },
      value);
}

// An empty optional is written as null rather than left out, and a 0 stays a 0.
template <class Number>
ordered_json number_or_null(const std::optional<Number>& number) {
  return number ? ordered_json(*number) : ordered_json(nullptr);
}

// `table` is needed for half_weeks, whose two numbers are indices into it: a pair of 3 and 5
// writes statuses 3 and 5 in full under the two week names. The recursion ends at a status without
// half_weeks, and an index outside the table throws.
ordered_json status_json(const std::vector<AvailabilityStatus>& table, const AvailabilityStatus& status) {
  ordered_json out = ordered_json::object();
  out["status"] = availability_state_name(status.state);
  out["reason"] = status.reason;
  out["primary_reason"] = status.reason;
  ordered_json reasons = ordered_json::array();
  for (const AvailabilityReason& reason : status.reasons) {
    ordered_json one = ordered_json::object();
    one["code"] = availability_code_name(reason.code);
    one["message"] = reason.message;
    one["level"] = availability_state_name(reason.level);
    one["override_allowed"] = reason.override_allowed;
    reasons.push_back(std::move(one));
  }
  out["all_reasons"] = std::move(reasons);
  out["override_allowed"] = status.override_allowed;
  if (status.half_weeks) {
    ordered_json options = ordered_json::object();
    options[std::string(week_types::WEEK_A)] = status_json(table, table.at(status.half_weeks->first));
    options[std::string(week_types::WEEK_B)] = status_json(table, table.at(status.half_weeks->second));
    out["half_week_options"] = std::move(options);
  }
  return out;
}

ordered_json source_json(const AvailabilitySource& source) {
  ordered_json out = ordered_json::object();
  out["card_id"] = source.card_id;
  out["placement_id"] = number_or_null(source.placement_id);
  out["day"] = source.day ? ordered_json(*source.day) : ordered_json(nullptr);
  out["period"] = number_or_null(source.period);
  out["room_name"] = source.room_name;
  out["week_type"] = source.week_type;
  out["validity_start"] = source.validity_start;
  out["validity_end"] = source.validity_end;
  out["teacher_id"] = number_or_null(source.teacher_id);
  out["target_id"] = number_or_null(source.target_id);
  return out;
}

// The default error handler throws on bytes that are not valid UTF-8; with `replace` one broken
// text does not cost the whole answer.
std::string encoded(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Keeps three decimals: 1.23456 becomes 1234.56, is rounded to 1235 and gives 1.235.
double rounded_ms(double ms) { return std::round(ms * 1000.0) / 1000.0; }

}  // namespace

// A refusal returns early, so the source, statuses and targets are read only when `ok` is set. The
// compact form uses this function for its refusals too.
ordered_json availability_answer_json(const AvailabilityAnswer& answer) {
  ordered_json out = ordered_json::object();
  out["ok"] = answer.ok;
  out["version"] = AVAILABILITY_VERSION;
  out["state_hash"] = answer.state_hash;
  if (!answer.ok) {
    out["source"] = ordered_json::object();
    out["targets"] = ordered_json::object();
    out["error"] = answer.error;
    return out;
  }
  out["source"] = source_json(answer.source);
  // Filled through the object's own storage: the keys are distinct already, and inserting by key
  // searches the members one by one, which for 800 candidates costs more than evaluating them.
  ordered_json targets = ordered_json::object();
  // The ordered object is a vector of pairs, so it can be reserved and appended to. emplace_back
  // makes no duplicate check: a repeated key would be written twice.
  auto& members = targets.get_ref<ordered_json::object_t&>();
  members.reserve(answer.targets.size());
  // Each distinct status is built once; most cells share a handful.
  std::vector<std::optional<ordered_json>> built(answer.statuses.size());
  for (const AvailabilityTarget& target : answer.targets) {
    std::optional<ordered_json>& shared = built.at(target.status);
    if (!shared) shared = status_json(answer.statuses, answer.statuses.at(target.status));
    // Has to be a copy, because the three members set next belong to one candidate; set on the
    // shared status, they would turn up in later cells.
    ordered_json status = *shared;
    status["row_id"] = echoed(target.row_id);
    status["day_key"] = echoed(target.day_key);
    status["period_id"] = echoed(target.period_id);
    members.emplace_back(target.key, std::move(status));
  }
  out["targets"] = std::move(targets);
  return out;
}

// With status 0 the free one and candidates at positions 0 to 3 naming statuses 0, 4, 2, 4,
// `statuses` holds status 4 and then status 2, and `differing` is [[1,0],[2,1],[3,0]].
std::string compact_availability_text(const AvailabilityAnswer& answer) {
  if (!answer.ok) return encoded(availability_answer_json(answer));
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["version"] = AVAILABILITY_VERSION;
  out["state_hash"] = answer.state_hash;
  out["source"] = source_json(answer.source);
  out["free"] = status_json(answer.statuses, availability_free_status());
  // The statuses other than the free one that candidates name, renumbered in the order first named; a
  // free candidate is left out of `differing`.
  const std::size_t none = answer.statuses.size();
  std::vector<std::size_t> renumbered(answer.statuses.size(), none);
  ordered_json statuses = ordered_json::array();
  ordered_json differing = ordered_json::array();
  for (const AvailabilityTarget& target : answer.targets) {
    const std::size_t at = target.status;
    // The free status is recognised by its value, not by its index, and gets no number, so each
    // free candidate comes through this comparison again. The checked at() comes first and covers
    // the plain indexing below it.
    if (renumbered.at(at) == none) {
      if (answer.statuses[at] == availability_free_status()) continue;
      renumbered[at] = statuses.size();
      statuses.push_back(status_json(answer.statuses, answer.statuses[at]));
    }
    // Uses the candidate's place in the request, not the loop count; the two differ once an entry
    // of the request was skipped.
    differing.push_back(ordered_json::array({target.position, renumbered[at]}));
  }
  out["statuses"] = std::move(statuses);
  out["differing"] = std::move(differing);
  return encoded(out);
}

// The clock starts after the service has returned, so the service's own time is not counted twice.
AvailabilityReply availability_reply(TimetableAvailabilityService& service,
                                     const AvailabilityRequest& request, AvailabilityForm form) {
  const AvailabilityAnswer answer = service.map(request);
  const auto started = std::chrono::steady_clock::now();
  AvailabilityReply reply;
  reply.body = form == AvailabilityForm::compact ? compact_availability_text(answer)
                                                 : encoded(availability_answer_json(answer));
  const double encoding =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  reply.timings_ms = service.last_timings_ms();
  // A refusal's timings stay the one total of 0.
  if (answer.ok) {
    for (auto& [phase, ms] : reply.timings_ms) {
      // The encoding belongs to both phases: with 0.5 ms of it, a serialization of 1.2 and a total
      // of 8 become 1.7 and 8.5. The other phases keep their figures.
      if (phase == "serialization" || phase == "total") ms = rounded_ms(ms + encoding);
    }
  }
  return reply;
}

}  // namespace dorvas
