#pragma once
// The availability request as the editor's and overviews' page scripts send it: a JSON object, every
// member optional (a missing id is refused by the map): workspace_id, card_id, placement_id, mode,
// source_row_key, week_type, validity_start, validity_end, valid_on, and targets, the candidates (key,
// kind, row_key, day, period, room_name, context_teacher_id, and row_id, day_key, period_id handed back,
// else row_key, day and period).
//
// A kind "unplace" is the way back to the unplaced cards, any other a cell. Numbers are read leniently
// (a whole number or a text holding one; a fraction cut toward zero; anything else missing); texts are
// cleaned, a number given for a text read as its digits. Of the targets the first
// AVAILABILITY_MAX_TARGETS entries are read, and of those the objects. Anything but an object is a
// request without ids.

#include <nlohmann/json_fwd.hpp>

#include "app/services/timetable/views/availability_map.h"

namespace dorvas {

AvailabilityRequest availability_request_from_json(const nlohmann::json& body);

// Whether the request asks for the compact answer (availability_answer.h): its member `compact` true,
// or a whole number 1 or a text holding one.
bool availability_compact_answer(const nlohmann::json& body);

}  // namespace dorvas
