/*
 * Turns the lesson items of the daily and the several-day overview into JSON objects. Each
 * overload writes the members of its own item type and calls the two shared helpers at fixed
 * points between them. `ordered_json` keeps members in the order they are inserted, so the order
 * of the statements is the order of the output, and moving a line or a helper call moves members
 * in the result.
 */
#include "app/app/timetable/overview_payloads.h"

#include <nlohmann/json.hpp>

namespace dorvas {
namespace {

using nlohmann::ordered_json;

// An absent value becomes JSON null, so the member is still written and a reader finds the key
// either way: an id of 7 gives 7, no id gives null.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The identity members both overviews share, in their common order.
void put_identities(ordered_json& out, const OverviewItemFacts& item) {
  out["projection_id"] = item.projection_id;
  out["projection_type"] = item.projection_type;
  out["projection_key"] = item.projection_key;
  out["row_id"] = item.row_id;
  out["day_key"] = item.day_key;
  out["period_id"] = item.period_id;
  out["room_id"] = or_null(item.room_id);
  out["teacher_id"] = or_null(item.teacher_id);
}

// Called after `week_type` in both overloads, which keeps this block between the display members
// and the closing labels.
void put_status(ordered_json& out, const OverviewItemFacts& item) {
  out["is_half"] = item.is_half;
  out["ab_warning"] = item.ab_warning;
  out["missing_room"] = item.missing_room;
  out["is_conflict"] = item.is_conflict;
  out["conflict_titles"] = item.conflict_titles;
  out["validity_label"] = item.validity_label;
  out["validity_start"] = item.validity_start;
  out["validity_end"] = item.validity_end;
}

}  // namespace

ordered_json overview_item_json(const DailyOverviewItem& item) {
  ordered_json out = ordered_json::object();
  out["card_id"] = item.card_id;
  out["placement_id"] = item.placement_id;
  out["target_id"] = or_null(item.target_id);
  put_identities(out, item);
  out["teacher_name"] = item.teacher_name;
  out["subject_name"] = item.subject_name;
  out["target_name"] = item.target_name;
  out["room_status"] = item.room_status;
  out["room_name"] = item.room_name;
  out["primary"] = item.primary;
  out["secondary"] = item.secondary;
  out["tertiary"] = item.tertiary;
  out["week_type"] = item.week_type;
  put_status(out, item);
  out["full_label"] = item.full_label;
  out["editor_view"] = item.editor_view;
  out["editor_name"] = item.editor_name;
  return out;
}

ordered_json overview_item_json(const WeeklyOverviewItem& item) {
  ordered_json out = ordered_json::object();
  out["card_id"] = item.card_id;
  out["placement_id"] = item.placement_id;
  put_identities(out, item);
  out["teacher_name"] = item.teacher_name;
  out["teacher_short"] = item.teacher_short;
  out["subject_name"] = item.subject_name;
  out["subject_short"] = item.subject_short;
  out["target_name"] = item.target_name;
  // `room_name` comes before `room_status` here, the reverse of the daily item.
  out["room_name"] = item.room_name;
  out["room_status"] = item.room_status;
  out["day"] = item.day;
  out["period"] = item.period;
  out["week_type"] = item.week_type;
  put_status(out, item);
  out["compact_primary"] = item.compact_primary;
  out["compact_secondary"] = item.compact_secondary;
  out["full_label"] = item.full_label;
  return out;
}

}  // namespace dorvas
