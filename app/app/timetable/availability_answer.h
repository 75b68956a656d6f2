#pragma once
// The availability answer as the editor's and overviews' page scripts read it, a JSON object:
//   {ok true, version 1, state_hash, source {card_id, placement_id, day, period, room_name, week_type,
//    validity_start, validity_end, teacher_id, target_id}, targets: key -> status}
// where a status is {status, reason, primary_reason (the same text), all_reasons [{code, message, level,
// override_allowed}], override_allowed, half_week_options {"Hét A": status, "Hét B": status} for a
// half-week card only, row_id, day_key, period_id (handed back as the page sent them)}; a refusal is
// {ok false, version 1, state_hash "", source {}, targets {}, error: the Hungarian text}.
//
// The compact answer, which the page scripts ask for (availability_compact_answer), says only what
// differs from a free cell: {ok true, version 1, state_hash, source, free: the status of a free cell,
// statuses: the other statuses, each once, differing: [[position, index into statuses], ...]}, where
// position is the candidate's place in the request's list of targets; every other candidate with a key
// among the first AVAILABILITY_MAX_TARGETS entries is free. It hands nothing back (the page finds its
// cells by the positions of its own request); a refusal is written as above.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/services/timetable/views/availability_map.h"

namespace dorvas {

nlohmann::ordered_json availability_answer_json(const AvailabilityAnswer& answer);

enum class AvailabilityForm : std::uint8_t { full, compact };

// The compact answer's text (see above).
std::string compact_availability_text(const AvailabilityAnswer& answer);

// The response body of one request (compact JSON, non-ASCII as it is, bytes that are not UTF-8
// replaced) and the service's phase timings with the body's encoding added to its serialization and
// total.
struct AvailabilityReply {
  std::string body;
  std::vector<std::pair<std::string, double>> timings_ms;
};

AvailabilityReply availability_reply(TimetableAvailabilityService& service,
                                     const AvailabilityRequest& request,
                                     AvailabilityForm form = AvailabilityForm::full);

}  // namespace dorvas
